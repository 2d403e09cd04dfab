// The FFmpeg setup the player view owns: what is known of the ffmpeg and ffprobe programs, the
// searches for them (each on its own "ffmpeg-locate" thread, answered in the order they were
// started), the running download of the pinned build, and the panel's requests. The panel,
// the download and the polling come with the setup panel's own work; the window's pass starts
// the searches.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "app/ui/shell.h"
#include "core/channel.h"
#include "core/ffmpeg/download.h"
#include "core/ffmpeg/locate.h"
#include "core/result.h"

namespace cw::app::ui::ffmpeg_setup {

namespace fs = std::filesystem;
using ffmpeg::locate::Candidates;
using ffmpeg::locate::Tools;

inline constexpr const char* kTarget = "Clipwright::ui::ffmpeg_setup";
inline constexpr const char* kThread = "ffmpeg-locate";

// One search: its answer (none: not found), the folder the user chose that it checks, and
// the text to show when it finds nothing.
struct Search {
    Receiver<std::optional<Tools>> answer;
    std::optional<fs::path> folder;
    std::optional<std::string> failure;
};

// The running download: its answer, its cancellation and the fraction done (a double's bits),
// written by the task and read by the panel.
struct Download {
    Receiver<Result<ffmpeg::download::Installed, ffmpeg::download::DownloadError>> answer;
    std::stop_source stop;
    std::shared_ptr<std::atomic<std::uint64_t>> progress = std::make_shared<std::atomic<std::uint64_t>>(0);

    Download(Receiver<Result<ffmpeg::download::Installed, ffmpeg::download::DownloadError>> a, std::stop_source s)
        : answer(std::move(a)), stop(std::move(s)) {}
    Download(Download&&) noexcept = default;
    Download& operator=(Download&&) noexcept = default;
    ~Download() { stop.request_stop(); }  // a stopped task sends nothing
};

struct NotYetKnown {};
struct Missing {};
struct Found {
    Tools tools;
};
using ToolsState = std::variant<NotYetKnown, Missing, Found>;

struct FfmpegSetup {
    std::optional<Search> search;  // the search whose answer comes next
    std::optional<Download> download;
    std::deque<Search> queued;     // later searches, answered after `search`, in order
    std::optional<std::string> failure;
    std::optional<fs::path> found_folder;  // a chosen folder that holds working tools
    ToolsState tools = NotYetKnown{};
    bool choose_folder = false;     // "Choose a folder…" was clicked
    bool no_auto_download = false;

    // Searches the candidates on a thread of its own; `folder` and `failure` as in Search.
    // Without a thread: a warning, and the tools count as missing.
    void spawn_search(Candidates candidates, std::optional<fs::path> folder, std::optional<std::string> failure,
                      const shell::Waker& waker);
};

// The candidates of one folder the user chose, alone.
Candidates only(const fs::path& folder);

}  // namespace cw::app::ui::ffmpeg_setup

namespace cw::app::ui {
using ffmpeg_setup::FfmpegSetup;
}
