// The FFmpeg setup the player view owns: what is known of the ffmpeg and ffprobe programs, the
// searches for them (each on its own "ffmpeg-locate" thread, answered in the order they were
// started), the running download of the pinned build, and the panel that stands in the player
// area while the programs are missing. The player view polls it every frame and draws the
// panel; the window's pass starts the first search and answers "Choose a folder…".
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include <imgui.h>

#include "app/ui/shell/shell.h"
#include "core/channel.h"
#include "core/ffmpeg/download.h"
#include "core/ffmpeg/locate.h"
#include "core/ffmpeg/pins.h"
#include "core/i18n.h"
#include "core/result.h"
#include "core/runtime.h"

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
    std::optional<i18n::Text> failure;
};

// The running download: its answer, its cancellation (dropping it stops the task, and a
// stopped task sends nothing), the fraction done as a double's bits, written by the task and
// read by the panel, and the task's handle on the shared runtime.
using DownloadAnswer = Result<ffmpeg::download::Installed, ffmpeg::download::DownloadError>;
struct Download {
    Receiver<DownloadAnswer> answer;
    std::stop_source stop;
    std::shared_ptr<std::atomic<std::uint64_t>> progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::optional<runtime::Task<std::monostate>> task;

    Download(Receiver<DownloadAnswer> a, std::stop_source s) : answer(std::move(a)), stop(std::move(s)) {}
    Download(Download&&) noexcept = default;
    Download& operator=(Download&& o) noexcept {
        stop.request_stop();  // the download replaced stops
        answer = std::move(o.answer);
        stop = std::move(o.stop);
        progress = std::move(o.progress);
        task = std::move(o.task);
        return *this;
    }
    ~Download() { stop.request_stop(); }
};

struct NotYetKnown {};
struct Missing {};
struct Found {
    Tools tools;
};
using ToolsState = std::variant<NotYetKnown, Missing, Found>;

// Where the download comes from: this system's pin, the download's client settings and the data
// folder (tests serve a pin of their own on 127.0.0.1).
struct Source {
    std::function<ffmpeg::pins::Pin()> pin = [] { return ffmpeg::pins::current(); };
    ffmpeg::download::Config config;
    std::function<std::optional<fs::path>()> data_folder;  // empty: the system's data folder
};

struct FfmpegSetup {
    std::optional<Search> search;  // the search whose answer comes next
    std::optional<Download> download;
    std::deque<Search> queued;     // later searches, answered after `search`, in order
    std::optional<i18n::Text> failure;  // drawn in the frame's language
    std::optional<fs::path> found_folder;  // a chosen folder that holds working tools
    ToolsState tools = NotYetKnown{};
    bool choose_folder = false;     // "Choose a folder…" was clicked
    bool no_auto_download = false;
    Source source;

    // Searches the candidates on a thread of its own; `folder` and `failure` as in Search.
    // Without a thread: a warning, and the tools count as missing.
    void spawn_search(Candidates candidates, std::optional<fs::path> folder, std::optional<i18n::Text> failure,
                      const shell::Waker& waker);
    // Starts the download of the pinned build unless a download or a search runs.
    void start_download(const shell::Waker& waker);
    // Drops the running download (the user's Cancel): no automatic download after it.
    void cancel_download();
    // The player view's per-frame step: at most one search answer, the download's answer, and
    // the automatic download (at most once a run).
    void poll(const shell::Waker& waker);
    // The download's fraction done, 0..1 (0 while none runs or for a value that is no number).
    double fraction() const;
    bool searching() const { return search.has_value(); }
};

// Draws the panel centred in [min, max]; its requests stay in `setup`.
void show(FfmpegSetup& setup, ImVec2 min, ImVec2 max, const shell::Waker& waker);

// The panel's sizes; the progress bar's width in a player area `area_width` wide.
inline constexpr float kBarWidth = 260, kBarHeight = 8, kButtonHeight = 34;
float bar_width(float area_width);
inline constexpr const char* kLinkId = "ffmpeg-choose-folder";

// What a search answers: the first folder's tools that answer -version, else none (logged).
// Blocking: the search thread's body.
std::optional<Tools> search_answer(const Candidates& candidates);

// The candidates of one folder the user chose, alone.
Candidates only(const fs::path& folder);

}  // namespace cw::app::ui::ffmpeg_setup

namespace cw::app::ui {
using ffmpeg_setup::FfmpegSetup;
}
