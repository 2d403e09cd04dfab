// Five-second previews of an ffmpeg action: the same command limited to five seconds of
// output, checked again by the gate, rendered into a private folder of the user's and
// removed when the preview is dropped.
//   <runtime folder, else the data folder's "cache">/clipwright-preview/<pid>-<n>/preview.<ext>
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/gate_validated.h"
#include "core/result.h"

namespace cw::chat::preview {

namespace fs = std::filesystem;

inline constexpr const char* kFolderName = "clipwright-preview";
inline constexpr std::chrono::seconds kRunLimit{180};
inline constexpr std::chrono::milliseconds kTurn{20};
inline constexpr unsigned kFolderNames = 1000;

// A preview folder made and not yet filled; dropping it removes the folder unless a
// Preview took it over.
struct Prepared {
    ffmpeg::gate::Validated command;
    fs::path folder;
    fs::path file;
    bool handed_over = false;

    Prepared(ffmpeg::gate::Validated c, fs::path d, fs::path f)
        : command(std::move(c)), folder(std::move(d)), file(std::move(f)) {}
    Prepared(Prepared&& o) noexcept;
    Prepared& operator=(Prepared&&) = delete;
    ~Prepared();
};

// A finished preview; dropping it removes its folder.
struct Preview {
    fs::path folder;
    fs::path file;

    Preview(fs::path d, fs::path f) : folder(std::move(d)), file(std::move(f)) {}
    Preview(Preview&& o) noexcept;
    Preview& operator=(Preview&&) = delete;
    ~Preview();
};

// The folder previews go in: "clipwright-preview" in the user's runtime folder
// ($XDG_RUNTIME_DIR when it is an absolute folder of this user's), else in the data folder's
// "cache"; none when neither is known.
std::optional<fs::path> folder();

// Nothing when the command copies its video stream (no preview is needed).
Result<std::optional<Prepared>, std::string> prepare_with(const std::string& arguments, const std::string& output,
                                                          const fs::path& video,
                                                          const std::vector<ffmpeg::gate::Duration>& starts,
                                                          const ffmpeg::catalog::Catalog& catalog);
// The same with the previews' folder given.
Result<std::optional<Prepared>, std::string> prepare_in(const fs::path& previews, const std::string& arguments,
                                                        const std::string& output, const fs::path& video,
                                                        const std::vector<ffmpeg::gate::Duration>& starts,
                                                        const ffmpeg::catalog::Catalog& catalog);

// Blocks until ffmpeg has ended, at most three minutes; the cancel flag is read every 20 ms.
Result<Preview, std::string> run(Prepared prepared, const fs::path& ffmpeg, const CancelFlag& cancel);

// One removal attempt here; retries on a "preview-removal" thread.
void remove_folder(const fs::path& folder);

// Removes the folders of this user's ended processes; links and other users' entries stay.
void purge_stale(const fs::path& previews);

// Makes (or checks) the private folder: a real folder, not a link, owned by this user,
// mode 0700.
Result<void, std::string> ensure_private(const fs::path& previews);

}  // namespace cw::chat::preview
