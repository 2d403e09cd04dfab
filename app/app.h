// The application object: it owns every view, the settings and their writer, the key store
// and the receiving end of every channel on which a worker answers the window. The window's
// creation builds it once; the shell then calls `logic` and `ui` for every frame and
// `on_exit` once when the window closes, and drops it in the order of its fields.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/instance.h"
#include "app/perf.h"
#include "app/platform/audio_thread.h"
#include "app/script.h"
#include "app/settings_bridge.h"
#include "app/startup.h"
#include "app/ui/log_view.h"
#include "app/ui/main_view.h"
#include "app/ui/onboarding_view.h"
#include "app/ui/palette.h"
#include "app/ui/settings_view.h"
#include "app/ui/shell.h"
#include "app/ui/theme.h"
#include "app/ui/update_banner.h"
#include "core/channel.h"
#include "core/chat/dispatcher.h"
#include "core/legacy_keys.h"
#include "core/runtime.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/update.h"

namespace cw::app {

namespace fs = std::filesystem;
using Instant = std::chrono::steady_clock::time_point;
using PathAnswer = Receiver<std::optional<fs::path>>;

// The running one-time import of the earlier edition's API keys.
struct LegacyKeys {
    Receiver<legacy_keys::Outcome> outcome;
};

// The running first-start key check: the providers that hold a stored key.
struct OnboardingCheck {
    Receiver<std::vector<std::string>> providers;
};

// A program command waiting for a folder check, and one waiting for the writer's save reply.
struct AskedFolder {
    std::uint64_t id = 0;
    Receiver<bool> answer;
    std::string text;
};
struct AskedSetting {
    std::uint64_t id = 0;
    Receiver<bool> answer;
    std::string text;
};

// A preview render playing in place of the working video.
struct PreviewSession {
    fs::path working;
    std::optional<std::pair<fs::path, fs::path>> render;  // its folder, its file
};

// A finished five-second render that a preview session may play.
struct Preview {
    fs::path folder;
    fs::path file;
};

// The automatic update check: its task on the shared runtime, its answers, and the date of
// the last answered check, shared with the task.
struct UpdateCheck {
    struct LastChecked {
        std::mutex mu;
        std::optional<std::string> date;  // local "%Y-%m-%d"
    };
    runtime::Task<std::monostate> task;
    Receiver<update::CheckResult> answers;
    std::shared_ptr<LastChecked> last_checked;
};

// A monitor in points.
struct ScreenRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct Toast {
    std::string text;
    Instant until;
};

struct App {
    // ---- fields that own something, dropped in this order (see ~App) ----
    std::optional<script::Script> script;
    std::optional<ui::main_view::State> main;
    settings::Settings settings;
    std::unique_ptr<settings_bridge::SettingsWriter> writer;
    std::optional<fs::path> settings_path;
    std::vector<fs::path> legacy_dirs;
    std::optional<LegacyKeys> legacy_keys;
    std::optional<fs::path> start_file;
    std::optional<PathAnswer> video_picked;
    std::optional<PathAnswer> subtitle_picked;
    std::optional<PathAnswer> ffmpeg_folder_picked;
    std::optional<PathAnswer> browse_folder_picked;
    std::optional<PathAnswer> save_folder_picked;
    std::optional<fs::path> opening;
    std::optional<platform::audio::OutputThread> sound;
    std::function<std::pair<platform::audio::OutputThread, platform::audio::ClockReceiver>(
        std::optional<Receiver<platform::audio::Signal>>)>
        open_output;
    std::optional<ui::SettingsView> settings_view;
    std::optional<ui::OnboardingView> onboarding;
    std::optional<OnboardingCheck> onboarding_check;
    std::optional<Receiver<bool>> key_write;
    std::shared_ptr<std::atomic<std::uint64_t>> key_order = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::vector<std::uint64_t> write_tickets;
    std::vector<std::uint64_t> refusal_tickets;
    std::vector<std::string> providers_with_keys;
    std::shared_ptr<secrets::SecretStore> secrets;
    std::optional<chat::dispatcher::ChatActions> chat_actions;
    ui::palette::State palette;
    std::optional<fs::path> model_open;
    std::vector<std::uint64_t> model_open_waiters;
    std::vector<AskedFolder> asked_folders;
    std::vector<AskedSetting> asked_settings;
    std::vector<Receiver<bool>> save_replies;
    std::optional<Receiver<instance::Message>> instance_messages;
    std::vector<fs::path> queued_opens;
    std::optional<settings::LastVideo> restore;
    std::optional<Receiver<std::pair<settings::LastVideo, bool>>> restore_check;
    std::optional<std::pair<fs::path, Receiver<bool>>> open_check;
    std::vector<ScreenRect> screens;
    ui::UpdateBanner banner;
    std::optional<ui::log_view::Log> log;
    std::optional<Toast> toast;
    std::optional<UpdateCheck> update_check;
    perf::Counter pass_count = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::optional<PreviewSession> preview;
    std::vector<Preview> previews;

    // ---- plain values ----
    bool exit_after_first_frame = false;
    bool first_frame_done = false;
    std::optional<perf::Perf> perf;
    std::optional<Instant> started;
    bool ffmpeg_search_pending = false;
    bool browse_folder_pending = false;
    bool open_settings_once = false;
    bool remember_geometry = false;
    bool remember_video = false;
    bool settings_unusable = false;
    bool new_sound_wanted = false;
    std::optional<ui::ThemeKind> theme_override;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size;
    std::optional<std::pair<std::int32_t, std::int32_t>> window_position;
    std::optional<std::pair<std::int32_t, std::int32_t>> window_position_px;
    ui::shell::Waker waker;

    // Builds the application in its fixed order of steps; `waker` asks the window for
    // repaints on behalf of the workers it starts. (`new` is a C++ keyword.)
    static std::unique_ptr<App> create(Startup startup, bool exit_after_first_frame,
                                       std::optional<script::Script> script, Instant started, ui::shell::Waker waker);
    App() = default;
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    void logic(ui::shell::Frame& frame);
    void ui(ui::shell::Frame& frame);
    void on_exit();

    // Requests from a second copy: raise the window, open a file, close.
    void take_instance(ui::shell::Frame& frame);
    // The automatic update check on the shared runtime, ten seconds after launch, while the
    // last check was not today.
    void start_update_check();
    // The answers of the automatic update check.
    void take_update_answers();
    // The first-start key check.
    void start_onboarding_check();
    // A new sound output, started after the previous one has closed.
    void open_sound();
    // The per-frame pass.
    void pass(ui::shell::Frame& frame);
    // Opens the settings window at that tab.
    void open_settings_at(ui::settings_view::SettingsTab tab);
    // The first `ui` call's measurement, then the close of a first-frame run.
    void serve_first_frame(ui::shell::Frame& frame);
};

}  // namespace cw::app
