// The application object: it owns every view, the settings and their writer, the key store
// and the receiving end of every channel on which a worker answers the window. The window's
// creation builds it once; the shell then calls `logic` and `ui` for every frame and
// `on_exit` once when the window closes, and drops it, its fields from the last declared up.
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
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/startup/head_start.h"
#include "app/startup/instance.h"
#include "app/startup/perf.h"
#include "app/platform/appearance.h"
#include "app/platform/audio_thread.h"
#include "app/platform/picker.h"
#include "app/script/script.h"
#include "app/application/legacy_import.h"
#include "app/application/open_check.h"
#include "app/application/preview_session.h"
#include "app/application/settings_writer.h"
#include "app/application/update_check.h"
#include "app/startup/startup.h"
#include "app/ui/main_view/log_view.h"
#include "app/ui/main_view/main_view.h"
#include "app/ui/onboarding_view/onboarding_view.h"
#include "app/ui/main_view/palette.h"
#include "app/ui/player_view/player_view.h"
#include "app/ui/settings_view/settings_view.h"
#include "app/ui/shell/shell.h"
#include "app/ui/kit/theme.h"
#include "app/ui/main_view/toast.h"
#include "app/ui/main_view/update_banner.h"
#include "core/channel.h"
#include "core/chat/dispatcher.h"
#include "core/chat/preview.h"
#include "core/i18n.h"
#include "core/legacy_keys.h"
#include "core/runtime.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/update.h"
#include "core/wait_clock.h"

namespace cw::app {

namespace fs = std::filesystem;
using Instant = std::chrono::steady_clock::time_point;
// The answer of a system picker: the chosen path, cancelled, or failed (taken as cancelled).
using PathAnswer = Receiver<platform::picker::PickAnswer>;

// The running first-start key check: the providers that hold a stored key.
struct OnboardingCheck {
    Receiver<std::vector<std::string>> providers;
    std::optional<Sender<Repaint>> context;
};

// Where the answer to a command of the model goes in the chat: the conversation that asked
// (its first message) and the message the answer follows.
struct ReplyPlace {
    std::uint64_t first = 0;
    std::uint64_t anchor = 0;
    bool operator==(const ReplyPlace&) const = default;
};

// How a program command ended, as the chat is told: the command's summary, or why it failed,
// kept as key and arguments so that the note reads in the language of the frame that draws it.
struct CommandOutcome {
    bool ok = false;
    i18n::Text text;
};

// A program command waiting for a folder check, and one waiting for the writer's save reply.
struct AskedFolder {
    std::optional<ReplyPlace> place;
    Receiver<bool> check;
    std::string summary;
    std::string_view command;  // "open_folder" or "refresh_files"
};
struct AskedSetting {
    std::optional<ReplyPlace> place;
    Receiver<bool> saved;
    std::string summary;
};

// A monitor in points.
struct ScreenRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const ScreenRect&) const = default;
};

using Toast = ui::toast::Toast;

// Whether the file's name says video or audio: only those are opened.
bool video_or_audio(const fs::path& path);

struct App {
    // ---- plain values ----
    bool exit_after_first_frame = false;
    bool first_frame_done = false;
    bool perf_playing = false;  // the playing measurement has started
    std::optional<perf::Perf> perf;
    std::optional<Instant> started;
    Instant process_started{};  // the first-picture measurement counts from it
    bool ffmpeg_search_pending = false;
    bool browse_folder_pending = false;
    bool open_settings_once = false;
    bool remember_geometry = false;
    bool remember_video = false;
    bool settings_unusable = false;
    bool new_sound_wanted = false;
    // The player's requests kept past the pass that took them: its preview banner's leave
    // (dropped by an open or a leave before it is carried out) and the notice that videos play
    // without sound (shown once no full-window page hides it).
    bool leave_preview_asked = false;
    std::optional<std::string> sound_notice;
    std::optional<ui::ThemeKind> theme_override;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> window_size;
    std::optional<std::pair<std::int32_t, std::int32_t>> window_position;
    std::optional<std::pair<std::int32_t, std::int32_t>> window_position_px;
    bool shrink_checked = false;    // the one shrink of a window larger than its screen was looked at
    bool position_settled = false;  // the window was seen on a screen, or moved back once
    std::optional<Instant> video_remembered_at;  // when `last_video` was last changed
    ui::shell::Waker waker;
    // The monotonic clock, and the test of the open and restore checks: whether the path names
    // a regular file, links followed. Replaced by tests.
    std::function<Instant()> monotonic = [] { return std::chrono::steady_clock::now(); };
    std::function<bool(const fs::path&)> names_regular_file = regular_file;
    // The clock the exit counts its deadlines on (it outlives the exit). Replaced by tests.
    wait_clock::WaitClock* exit_clock = &wait_clock::steady();

    // ---- fields that own something, dropped from the last up (C++ drops a record's fields in
    // the reverse of their order): the script first, the desktop's appearance watcher last ----
    // The desktop's light or dark preference, followed for the theme "auto".
    std::unique_ptr<platform::appearance::Watcher> appearance;
    // Renders a session played, kept while the player still shows their file.
    std::vector<chat::preview::Preview> previews;
    std::optional<PreviewSession> preview;
    perf::Counter pass_count = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::optional<UpdateCheck> update_check;
    std::optional<Toast> toast;
    std::optional<ui::log_view::Log> log;
    ui::UpdateBanner banner;
    std::vector<ScreenRect> screens;
    std::optional<OpenCheck> open_check;
    std::optional<Receiver<std::pair<settings::LastVideo, bool>>> restore_check;
    std::optional<settings::LastVideo> restore;
    std::vector<fs::path> queued_opens;
    std::optional<Receiver<instance::Message>> instance_messages;
    std::vector<Receiver<bool>> save_replies;
    std::vector<AskedSetting> asked_settings;
    std::vector<AskedFolder> asked_folders;
    std::vector<std::optional<ReplyPlace>> model_open_waiters;
    std::optional<fs::path> model_open;
    ui::Palette palette;
    std::optional<chat::dispatcher::ChatActions> chat_actions;
    std::shared_ptr<secrets::SecretStore> secrets;
    std::vector<std::string> providers_with_keys;
    std::vector<ui::settings_view::KeyTicket> refusal_tickets;
    std::vector<ui::settings_view::KeyTicket> write_tickets;
    ui::settings_view::KeyOrder key_order;
    std::optional<ui::settings_view::PendingKeyWrite> key_write;
    std::optional<OnboardingCheck> onboarding_check;
    std::optional<ui::OnboardingView> onboarding;
    std::optional<ui::SettingsView> settings_view;
    std::function<std::pair<platform::audio::OutputThread, platform::audio::ClockReceiver>(
        std::optional<Receiver<platform::audio::Signal>>)>
        open_output;
    std::optional<platform::audio::OutputThread> sound;
    std::optional<fs::path> opening;
    std::uint64_t save_folder_card = 0;  // the card that asked for the save-elsewhere folder
    std::optional<PathAnswer> save_folder_picked;
    std::optional<PathAnswer> browse_folder_picked;
    std::optional<PathAnswer> ffmpeg_folder_picked;
    std::optional<PathAnswer> subtitle_picked;
    std::optional<PathAnswer> video_picked;
    // The launch's work on the start file, begun before the window: its existence check and
    // its open, taken by the next open (used when it is of that file).
    std::optional<head_start::HeadStart> head_start;
    std::optional<fs::path> start_file;
    std::optional<LegacyKeys> legacy_keys;
    std::vector<fs::path> legacy_dirs;
    std::optional<fs::path> settings_path;
    std::unique_ptr<settings_bridge::SettingsWriter> writer;
    settings::Settings settings;
    std::optional<ui::main_view::State> main;
    std::optional<script::Script> script;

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

    // Whether the path names a regular file, links followed (a folder, device, socket, FIFO
    // or a missing path does not).
    static bool regular_file(const fs::path& path);
    // The start file with the launch's work on it: the FFmpeg search's answer goes to the set-up
    // (no search of its own at the first pass), the rest waits for the open of that file.
    void take_head_start(head_start::HeadStart head, const ui::shell::Waker& waker);

    // Requests from a second copy: raise the window, open a file, close.
    void take_instance(ui::shell::Frame& frame);
    // The automatic update check on the shared runtime, ten seconds after launch, while the
    // last check was not today.
    void start_update_check();
    // The answers of the automatic update check, given to the banner.
    void take_update_answers();
    // The About tab's manual check answered: the day counted as checked, the banner told.
    void take_about_check();
    // The first-start key check.
    void start_onboarding_check();
    // A new sound output, started after the previous one has closed; the old one closes on
    // "cwr-sound-close".
    void open_sound();
    // Whether a new sound output is wanted: the player's sound is not attached and the current
    // output is lost (its flag, no thread, or its thread ended).
    bool sound_wanted() const;
    // The per-frame pass, and its steps in their order.
    void pass(ui::shell::Frame& frame);
    void hand_context(const ui::shell::Waker& waker);
    void take_ffmpeg_answers(const ui::shell::Waker& waker);
    void take_browse_answers(const ui::shell::Waker& waker);
    void take_open_check(const ui::shell::Waker& waker);
    // True when it opened the start-up file or a picked file.
    bool take_files_to_open(ui::shell::Frame& frame);
    void take_subtitle_answer(const ui::shell::Waker& waker);
    void keep_sound();
    void palette_keys(ui::shell::Frame& frame);
    // The one shrink of a window larger than its screen, the geometry kept for the exit and
    // an off-screen window moved back once.
    void keep_geometry(ui::shell::Frame& frame);
    // The main window in the central area, and the full-screen command it asked for.
    void show_main(ui::shell::Frame& frame);
    // The player's outbox, taken once a pass after its frame: the parts that wait beyond the
    // pass kept, the rest handed back for the steps that route them.
    ui::player_view::Outbox take_player_outbox();
    void settings_requests(const ui::shell::Waker& waker);
    // The theme to draw in: `--theme`, else the settings' "light" or "dark", else graphite
    // only when the desktop prefers dark.
    ui::ThemeKind theme_kind() const;
    // Opens the settings window at that tab, refilled from the settings.
    void open_settings_at(ui::settings_view::Tab tab);
    // The settings window's frame and what it asked for.
    void show_settings(ui::shell::Frame& frame);
    void carry_out(ui::settings_view::Action action, ui::shell::Frame& frame);
    // The settings writer's replies to the window's saves.
    void take_save_replies();

    // ---- key import, first-start key check, save feedback ----
    // The "legacy-keys" thread, started at creation when the settings do not record the import.
    void start_legacy_import();
    // The import's answer: the settings record it, then the first-start check starts.
    void take_legacy_keys(const ui::shell::Waker& waker);
    // The check's answer and whether the first-run page opens.
    void take_onboarding_check(const ui::shell::Waker& waker);
    // The first-run page's key write, refusals told once the pages are closed, and the notice
    // that the settings file could not be read.
    void take_key_writes();
    // The writer's replies, the settings the assistant changed, and the notice that the
    // settings are kept for this session only.
    void take_save_feedback();
    // Shows "Settings.KeyNotSaved" for these tickets (and those it already stands for).
    void say_keys_refused(std::vector<ui::settings_view::KeyTicket> tickets);
    // Whether the toast shows one of the key refusal texts.
    bool says_keys_refused() const;
    // Whether the live notice says the settings file cannot be used, in any language.
    bool says_settings_unusable() const;
    // Forgets refusals a newer write replaced; takes the key notice down when none is left.
    void drop_stale_key_refusals();
    // A notice is on screen (its instant still ahead).
    bool toast_live() const;
    // The settings window, the first-run page and the log window are all closed.
    bool pages_closed() const;
    // Hands a copy of the settings to the writer, when there is one.
    void send_settings();
    // Gives the chat the provider and model the settings name now, with the key store.
    void retarget_chat();

    // Opening files. `open` checks the kind, then the file's existence on "cwr-open-check";
    // `open_checked` opens a file known to exist; `refuse_open` tells the user it is not opened.
    void open(const ui::shell::Waker& waker, fs::path path);
    void open_checked(const ui::shell::Waker& waker, const fs::path& path, Transports commands,
                      std::optional<Receiver<ui::player_view::OpenAnswer>> opened = std::nullopt);
    void refuse_open(const fs::path& path);
    // The system file picker for a video, on "file-picker".
    void pick_file(const ui::shell::Waker& waker);
    // The last video of the previous run: the check started, its answer, or its cancellation
    // because this pass opened another file.
    void restore_step(const ui::shell::Waker& waker, bool opened_other);
    // Records the last video and its position in the settings: a moving position of the same
    // file at most every 20 s, another file at once, and always at the exit.
    // (`remember_video`, the flag, says whether this run records it at all.)
    void remember_last_video(bool exit);
    // Ends the playing preview and opens the working video again at its position.
    void leave_preview(const ui::shell::Waker& waker);
    // ---- program commands ----
    // Carries out one command (palette, model, a file the chat asks to open); repaints.
    void run_app_action(const ui::shell::Waker& waker, const chat::app_actions::AppAction& action);
    // Applies a theme, language, provider or model command to the settings record.
    void change_setting(const chat::app_actions::AppAction& action);
    // The model's commands of this frame, carried out and answered (at once or later).
    void take_model_commands(const ui::shell::Waker& waker);
    // Where this frame's answers to the model go; none while the chat shows no message.
    std::optional<ReplyPlace> reply_place() const;
    // A command's outcome as a note of the conversation that asked, and the log line.
    void report_action(const std::optional<ReplyPlace>& place, std::string_view name, CommandOutcome outcome);
    // A setting change answered once the writer tells whether it was saved.
    void report_setting(const std::optional<ReplyPlace>& place, std::string summary, bool saved);
    // The readability check of a folder a command opened, on "cwr-asked-folder".
    void check_asked_folder(const ui::shell::Waker& waker, fs::path folder, std::string_view command,
                            std::string summary, std::optional<ReplyPlace> place);
    void take_asked_folders();
    // The model's open settled against what the player shows, when it can be.
    void settle_model_open();
    // A pending model-requested open answered as replaced when another file opens.
    void replace_model_open(const fs::path& path);
    void report_model_open(CommandOutcome outcome);
    // A new conversation, the stored one removed; refused while work of it runs.
    void clear_conversation();

    // ---- the pass after its full-window state ----
    // The first-run page: its test's answer, its drawing and what it answered.
    void show_onboarding(ui::shell::Frame& frame);
    void take_onboarding_action(const ui::shell::Waker& waker, ui::onboarding_view::Action action);
    // The assistant's findings handed to the position slider: those of a video just opened,
    // and the measures a turn added to in this frame.
    void show_findings(const ui::shell::Waker& waker, bool just_opened,
                       const std::optional<ui::chat_view::VideoMeasures>& changed);
    // The cards' log events and the chat's own into the log, and the notices they raise; the
    // player's marker notice and its sound notice once no page hides it.
    void take_log_events(const ui::shell::Waker& waker, std::vector<ui::log_view::Event> chat_events,
                         std::optional<std::string> marker_notice);
    // The palette's dialog and the command chosen in it.
    void palette_step(const ui::shell::Waker& waker);
    // The notice drawn over the main screen, a frame asked for when it goes.
    void draw_toast(const ui::shell::Waker& waker);
    // The files dropped this frame and those a second copy handed over, routed in one go.
    void take_dropped(ui::shell::Frame& frame);
    // The main window's views' requests: open, folder pick, drops, the answer's dispatch.
    void view_requests(ui::shell::Frame& frame);
    // The chat's finished answer carried out; true when it changed anything.
    bool dispatch(const ui::shell::Waker& waker);

    // ---- the chat's steps ----
    // The chat view told the loaded video, capture source, markers, companions and facts.
    void keep_chat_in_step();
    // The speech-model setting and the presets the chat reads.
    void chat_settings();
    // The turn and the cards polled, jobs that ended unseen noticed, the repaint cadence.
    void chat_work(ui::shell::Frame& frame);
    // What the jobs made and what the chat asked for: files, subtitles, an open, a
    // comparison, a preset (taken from this frame's outbox); the comparison's notice, the
    // player's from this frame or the refusal of the one asked now.
    void take_job_requests(const ui::shell::Waker& waker, ui::chat_view::Outbox& out,
                           std::optional<std::string> compare_notice);
    // A card's save-elsewhere folder: the picker asked for, its answer given to the card.
    void take_save_elsewhere(const ui::shell::Waker& waker, std::optional<std::uint64_t> asked);
    // The player's settings changes (its volume) saved.
    void take_player_settings();

    // ---- the preview session ----
    // The chat's and the player's preview requests, the session followed, and the renders
    // the player no longer shows dropped with their folders.
    void take_preview(const ui::shell::Waker& waker);
    // A render played in place of the working video; dropped while no video is open.
    void play_preview(const ui::shell::Waker& waker, chat::preview::Preview render);
    // A session whose preview ended or failed left; one whose working video is back ended.
    void follow_preview(const ui::shell::Waker& waker);
    void prune_previews();

    // ---- pickers ----
    void start_picker(const ui::shell::Waker& waker, std::optional<PathAnswer>& field, const char* thread,
                      platform::picker::PickRequest request);
    void pick_browse_folder(const ui::shell::Waker& waker);
    void pick_save_folder(const ui::shell::Waker& waker, std::uint64_t card);
    void pick_ffmpeg_folder(const ui::shell::Waker& waker);
    void pick_subtitle_file(const ui::shell::Waker& waker);
    // The notice that no system picker exists (a folder or a file was wanted).
    void say_picker_unavailable(const ui::shell::Waker& waker, bool folder);
    // The notice at the top of the window, for four seconds from now.
    void notify(std::string text);
    // A scripted run's frame, after the pass, over the main screen's views.
    void tick_script(ui::shell::Frame& frame);
    // The first `ui` call's measurement, then the close of a first-frame run.
    void report_first_frame(ui::shell::Frame& frame);
    void start_playing_measure();
};

// Brings the window forward: visible, not minimised, focused, and the user's attention asked.
void raise(ui::shell::Frame& frame);

// The chosen path of a picker's answer; none when cancelled or failed.
std::optional<fs::path> chosen(const platform::picker::PickAnswer& answer);

// Every span of the assistant's measures, in order, for the position slider.
std::vector<ui::transport::Finding> findings_of(const ui::chat_view::VideoMeasures& measures);

// A path as it stands in a log line.
std::string shown(const fs::path& path);

// Where the media's player stands, when it can tell: not before it is loaded, nor after an
// error.
std::optional<player::media_time::Duration> position_of(const ui::player_view::Media& media);

}  // namespace cw::app
