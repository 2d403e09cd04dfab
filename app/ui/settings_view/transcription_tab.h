// The Transcription tab: the speech model with its file state and download, the transcription
// language and the consent to cloud transcription. The choices are edits of the window, handed
// over at Save; the download acts at once. A download runs as a task on the shared runtime
// through the shared speech-model download, so the tab and an action card asking for the same
// file follow one transfer; it goes on while the window is closed and shows again at the next
// opening.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "core/i18n.h"
#include "core/whisper/download.h"
#include "core/whisper/models.h"

namespace cw::app::ui::settings_view {

namespace fs = std::filesystem;

// The fraction of a download, shared with its progress callback.
struct DownloadProgress {
    std::mutex mu;
    double fraction = 0;
    void set(double f);
    double get();
};

using DownloadAnswer = Result<fs::path, whisper::DownloadError>;  // the installed file, or why not

// The running model download; dropping it cancels the task.
struct Download {
    runtime::Task<DownloadAnswer> task;
    std::shared_ptr<DownloadProgress> progress;
    std::string_view model;  // short name
};

struct DownloadState {
    enum class Kind { Downloading, Done, Failed };
    Kind kind = Kind::Downloading;
    std::string_view model{};  // Done: the model installed
    std::optional<i18n::Text> why = std::nullopt;  // Failed: what went wrong and what to do, when known
};

struct ModelRow {
    std::string_view name;
    std::uint64_t megabytes = 0;  // of 1,000,000 bytes, rounded up
    bool present = false;
};

// Downloads one row into the folder, reporting fractions; the shared speech-model download.
using ModelFetch = std::function<DownloadAnswer(const whisper::models::Model& model, fs::path folder,
                                                std::function<void(double)> on_progress)>;

// "42 % (62.1 MB / 147.9 MB)" with a known total that is not 0, else the megabytes done alone.
std::string download_line(std::uint64_t done, std::optional<std::uint64_t> total);

struct Transcription {
    std::optional<Download> download;
    std::optional<DownloadState> download_state;
    std::optional<fs::path> folder;  // the speech models' folder; none without a data folder
    std::vector<ModelRow> model_rows;
    std::string model = "base";  // a short name of the model table
    std::string language = "auto";
    std::string cloud_provider = "openai";
    bool cloud_consent = false;

    // The model table and the download; tests give rows of their own and a local server.
    std::span<const whisper::models::Model> rows = whisper::models::table();
    ModelFetch fetch;

    // Filled from the settings: the model the settings name (else "base"), one of the six
    // languages exactly (else "auto"), the consent with its service, and the rows' file states.
    // A running download and the last outcome are kept.
    void reload(const settings::Settings& s);
    // Reads which model files are in the folder.
    void refresh();
    // The row of a name (short or file name, trimmed, any case), or none.
    const whisper::models::Model* find(std::string_view name) const;

    void start_download(std::string_view name, const std::function<void()>& wake);
    // Takes the download's answer; called every frame the window is open.
    void poll_download();
    bool downloading() const {
        return download_state && download_state->kind == DownloadState::Kind::Downloading;
    }
    // Draws the tab's card at the cursor over the available width.
    void show(const std::function<void()>& wake, std::string_view lang);
};

}  // namespace cw::app::ui::settings_view
