#include "app/application/app.h"

#include <time.h>

#include <cstdio>
#include <system_error>

#include "app/platform/desktop.h"
#include "app/script/checks.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/files_view/files_view.h"
#include "app/ui/kit/brand.h"
#include "app/ui/player_view/player_view.h"
#include "core/chat/card_assemble.h"
#include "core/chat/history_store.h"
#include "core/chat/history_writer.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/jobs/journal.h"
#include "core/log.h"
#include "core/media/thumbs_cache.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cw::app {

namespace {

namespace shell = ui::shell;
using ui::chat_view::ChatView;
using ui::files_view::FilesView;
using ui::player_view::PlayerView;

constexpr const char* kTarget = "Clipwright::app";
constexpr std::chrono::seconds kExitWait{2};

shell::WindowCommand command(shell::CommandKind kind) { return shell::WindowCommand{kind, {}, {}}; }

void start_picker_detection() {
    // Without a thread the cached answer stays unknown and every picker is tried.
    if (auto probe = files::start_picker_detection()) probe->detach();
}

// The maker's site, asked for by the brand button: the kit knows no desktop and hands it up.
void open_site(std::string_view url) {
    auto r = platform::launch({platform::kOpener, {std::string(url)}});
    if (!r) log::warn(kTarget, "the site could not be opened: {}", r.error().message());
}

ui::main_view::State build_main(const settings::Settings& s) {
    return ui::main_view::State(PlayerView::empty(s.volume),
                                FilesView(ui::files_view::start_thread, std::make_shared<files::SystemTrash>()),
                                ChatView(ui::chat_view::find_notifier(), ui::chat_view::Target::from_settings(s)));
}

}  // namespace

std::unique_ptr<App> App::create(Startup startup, bool exit_after_first_frame, std::optional<script::Script> script,
                                 Instant started, shell::Waker waker) {
    auto app = std::make_unique<App>();
    App& a = *app;
    a.waker = waker;
    a.script = std::move(script);
    a.exit_after_first_frame = exit_after_first_frame;
    ui::brand::set_opener(open_site);

    // PICKERS: learn once, off the window's thread, whether a native file picker exists.
    start_picker_detection();

    // SETTINGS, and the interface language they name.
    a.settings = std::move(startup.settings);
    a.settings_path = std::move(startup.settings_path);
    i18n::set_language(a.settings.language);

    // MEASUREMENT: the start-up measurement asked for.
    a.perf = perf::from_environment();

    // MAIN WINDOW: its state, with the player, the file browser (not listing yet) and the
    // chat. The chat's workers can wake the window before its first poll.
    a.main.emplace(build_main(a.settings));
    a.main->player.waker = waker;
    a.main->chat.set_repaint([waker] { waker.repaint(); });

    // SETTINGS WRITER, when there is a file to save to.
    if (a.settings_path) {
        a.writer = std::make_unique<settings_bridge::SettingsWriter>(*a.settings_path);
        if (!a.writer->orders) a.writer.reset();  // its warning is logged
    }

    // OTHER VIEWS AND RECORDS.
    a.settings_view.emplace();
    a.onboarding.emplace();
    a.chat_actions.emplace();
    a.chat_actions->data_dir = paths::data_dir();
    a.chat_actions->checks = chat::card_assemble::checks([waker] { waker.repaint(); });
    a.log.emplace(std::chrono::steady_clock::now(), [](const fs::path& p) { platform::open(p); });
    a.open_output = platform::audio::OutputThread::spawn;
    a.appearance = platform::appearance::Watcher::start([waker] { waker.repaint(); });

    // FLAGS.
    const bool ordinary = !exit_after_first_frame && !a.script;
    a.remember_geometry = a.settings_path && ordinary;
    a.remember_video = a.remember_geometry && !a.perf;
    a.open_settings_once = a.script && a.script->scenario == script::Scenario::Settings;
    if (a.settings.reopen_last_video && a.settings.last_video && ordinary && !a.perf) a.restore = a.settings.last_video;
    a.settings_unusable = startup.settings_unusable;
    a.window_size = a.settings.window_size;
    a.window_position = a.settings.window_position;
    a.window_position_px = a.settings.window_position_px;
    if (a.perf) a.started = started;
    a.process_started = started;

    // UPDATE CHECK: automatic, only in runs that may touch the user's state.
    if (!a.perf && ordinary) a.start_update_check();

    // EARLIER EDITION: its folders, for its API keys.
    a.legacy_dirs = std::move(startup.legacy_dirs);

    // KEY IMPORT: the one-time import of the earlier edition's API keys (its own key store).
    if (!a.settings.legacy_keys_imported) a.start_legacy_import();

    // KEY STORE: the shared one; the first-start key check unless an import runs.
    a.secrets = std::make_shared<secrets::SecretStore>(secrets::SecretStore::system());
    a.main->chat.attach_keys(a.secrets);
    a.settings_view->key_store = a.secrets;
    a.onboarding->store = a.secrets;
    if (!a.legacy_keys) a.start_onboarding_check();

    // DATA FOLDER: what lives in it, the chat history, the markers and the undo journal.
    if (auto data = paths::data_dir()) {
        ChatView& chat = a.main->chat;
        chat::history_store::HistoryStore store(*data / "history");
        auto writer = chat::history_writer::HistoryWriter::spawn_notifying(store, [waker] { waker.repaint(); });
        if (writer) {
            chat.set_history(std::move(store), std::move(writer.value()));
        } else {
            log::warn("Clipwright::ui::chat_view", "chat history disabled: its thread did not start ({})",
                      writer.error().message());
        }
        a.main->player.markers_store = player::markers::MarkersStore::in_data_folder(*data);
        jobs::journal::Journal journal(*data / "undo.json");
        chat.set_journal(std::move(journal), std::make_shared<files::SystemTrash>());
    }

    // SOUND OUTPUT, last.
    a.open_sound();

    // FIRST PASS: it starts the FFmpeg search and lists the last browsed folder.
    a.ffmpeg_search_pending = true;
    a.browse_folder_pending = true;
    // The search's tools reach the browser's thumbnails: they do not search again.
    a.main->files.gallery_locates = false;
    return app;
}

// The fields go from the last declared up, as C++ drops them: their order in app.h is the
// drop's, and none needs a reset of its own.
App::~App() = default;

void App::start_update_check() { update_check = UpdateCheck::start(settings.update_last_checked, waker); }

void App::take_update_answers() {
    if (!update_check) return;
    for (update::CheckResult& answer : update_check->answers.drain())
        if (ui::update_banner::receive(banner, settings, answer, local_date_today())) send_settings();
}

void App::take_about_check() {
    if (!settings_view) return;
    std::optional<ui::settings_view::about_view::Settled> settled = settings_view->about.settle();
    if (!settled) return;
    if (settled->answered() && update_check) update_check->checked_today();
    if (settled->answer && ui::update_banner::receive(banner, settings, *settled->answer, local_date_today()))
        send_settings();
    waker.repaint();
}

void App::logic(shell::Frame& frame) {
    take_instance(frame);
    take_about_check();
    take_update_answers();
}

void App::tick_script(shell::Frame& frame) {
    // Frames made without a window have no plug-ins; the pointer then reaches nothing.
    static shell::InputPlugins no_window;
    shell::InputPlugins& plugins = frame.plugins ? *frame.plugins : no_window;
    ui::main_view::State& m = *main;
    script::World world{m.player, m.files, m.chat, settings.ffmpeg_folder, script::Painted::this_frame(),
                        script::Mouse::of(plugins), frame.waker};
    script->tick(frame, world);
}

void App::ui(shell::Frame& frame) {
    pass_count->fetch_add(1);
    const shell::WindowInfo& w = frame.window;
    if (remember_geometry) {
        float scale = w.inner.w > 0 && w.drawable.w > 0 ? static_cast<float>(w.drawable.w) / static_cast<float>(w.inner.w) : 1.0f;
        screens.clear();
        for (const shell::Monitor& m : w.monitors)
            screens.push_back({m.position.x / scale, m.position.y / scale, (m.position.x + m.size.w) / scale,
                               (m.position.y + m.size.h) / scale});
    }
    pass(frame);
    if (script) tick_script(frame);
    if (!first_frame_done) report_first_frame(frame);
    if (perf && perf->kind == perf::Perf::Kind::Playing && !perf_playing) start_playing_measure();
    if (perf && perf->kind == perf::Perf::Kind::FirstPicture && !perf_playing && main &&
        main->player.pictures_shown->load() > 0) {
        // The picture went to the screen in this frame: the window closes after it.
        perf_playing = true;
        std::printf("first-picture %llu\n",
                    static_cast<unsigned long long>(perf::elapsed_millis(process_started, std::chrono::steady_clock::now())));
        std::fflush(stdout);
        frame.push(command(shell::CommandKind::Close));
    }
}

void App::start_playing_measure() {
    // Once the opened video shows its first picture: play it, then count.
    if (!main || main->player.status().kind != ui::player_view::PlayerStatus::Kind::Shown) return;
    perf_playing = true;
    // The size the pictures are decoded at, for a reference that shows the same ones.
    if (const auto& m = main->player.media; m && m->feed) {
        std::printf("playing-picture %ux%u\n", m->feed->width, m->feed->height);
        std::fflush(stdout);
    }
    main->player.queued.push_back({ui::player_view::Transport::Kind::Toggle, {}});
    shell::Waker w = waker;
    perf::Idle measure{pass_count, main->player.pictures_shown, perf->idle_seconds, [w] { w.close(); }};
    measure.playing = true;
    perf::start_idle(std::move(measure));
}

void App::report_first_frame(shell::Frame& frame) {
    first_frame_done = true;
    auto since = std::exchange(started, std::nullopt);
    if (since && perf) {
        if (perf->kind == perf::Perf::Kind::FirstFrame) {
            std::printf("first-frame %llu\n", static_cast<unsigned long long>(
                                                  perf::elapsed_millis(*since, std::chrono::steady_clock::now())));
            std::fflush(stdout);
        } else if (perf->kind == perf::Perf::Kind::Idle) {
            shell::Waker w = waker;
            perf::start_idle(perf::Idle{pass_count, main->player.pictures_shown, perf->idle_seconds,
                                        [w] { w.close(); }});
        }
    }
    if (exit_after_first_frame) frame.push(command(shell::CommandKind::Close));
}

void App::on_exit() {
    wait_clock::WaitClock& clock = *exit_clock;
    const auto exit_began = clock.now();
    if (perf && perf->kind == perf::Perf::Kind::Playing) {
        // How the run's frames were drawn, start-up included.
        const shell::DrawCounts d = shell::draw_counts();
        std::printf("frames-whole %llu\nframes-partial %llu\nframes-kept %llu\npartial-pixels %lld\n",
                    static_cast<unsigned long long>(d.whole), static_cast<unsigned long long>(d.partial),
                    static_cast<unsigned long long>(d.kept), d.partial_pixels);
        std::fflush(stdout);
    }
    // The local-model job stopped first: its installer gets the longest to end.
    if (settings_view) settings_view->ollama.stop();
    // Window geometry, saved when it changed.
    if (remember_geometry && (window_size != settings.window_size || window_position != settings.window_position ||
                              window_position_px != settings.window_position_px)) {
        settings.window_size = window_size;
        settings.window_position = window_position;
        settings.window_position_px = window_position_px;
        if (writer) writer->send(settings.clone());
    }
    // The last video and its position.
    remember_last_video(true);
    // The cards: every one told to stop first, then their previews and runs waited for under
    // one deadline for all of them. What is still running then dies with the program.
    if (main) {
        main->chat.stop_cards(clock.now() + ui::action_card::kExitWait, clock);
    }
    // The chat history: a conversation being carried over to its video is given two seconds
    // to read what that video's file kept, then the writer is flushed within the same deadline.
    if (main) main->chat.settle_history_at_exit(clock);
    // The local-model jobs, until a second and a half after the exit began; then let go.
    if (settings_view) {
        settings_view->ollama.wait_for_installers(exit_began + ui::settings_view::ollama_section::kInstallerExitWait,
                                                  clock);
        settings_view->ollama.installers.clear();
    }
    // The thumbnail cache's temporaries still being written (a scrub sheet's worker is detached
    // and will not finish): removed now rather than by the hour-old prune of a later run.
    media::thumbs::remove_listed_temporaries();
}

}  // namespace cw::app
