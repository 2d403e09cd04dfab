// The per-frame pass: the workers' answers first, then the theme and the palette's keys, one
// full-window state, and then what the views asked for, always in this order.
#include <algorithm>

#include <SDL.h>
#include <SDL_keycode.h>
#include <imgui.h>

#include "app/application/app.h"
#include "app/startup/window_geometry.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/files_view/files_view.h"
#include "app/ui/kit/title.h"
#include "core/ffmpeg/locate.h"
#include "core/i18n.h"
#include "core/log.h"

namespace cw::app {

namespace {

namespace shell = ui::shell;
using platform::picker::PickAnswer;

constexpr const char* kTarget = "Clipwright::app";

// One poll of a picker's answer: the field is forgotten once it answered or closed.
// Nothing yet: none, and the field stays.
std::optional<std::optional<fs::path>> take_pick(std::optional<PathAnswer>& field) {
    if (!field) return std::nullopt;
    auto got = field->try_recv();
    if (got.status == RecvStatus::Empty) return std::nullopt;
    field.reset();
    if (!got.ok()) return std::optional<fs::path>{};
    return chosen(*got.value);
}

}  // namespace

ui::ThemeKind App::theme_kind() const {
    if (theme_override) return *theme_override;
    if (settings.theme == "light") return ui::ThemeKind::Pearl;
    if (settings.theme == "dark") return ui::ThemeKind::Graphite;
    const bool dark = appearance && appearance->scheme() == platform::appearance::Scheme::Dark;
    return dark ? ui::ThemeKind::Graphite : ui::ThemeKind::Pearl;
}

void App::hand_context(const shell::Waker& waker) {
    // The key writes wake the window through the order's copy of the repaint.
    if (!key_order.context) key_order.context = [waker] { waker.repaint(); };
    if (writer) {
        std::lock_guard lk(writer->refusals->mu);
        if (!writer->refusals->repaint) writer->refusals->repaint = [waker] { waker.repaint(); };
    }
}

void App::take_ffmpeg_answers(const shell::Waker& waker) {
    ui::FfmpegSetup& setup = main->player.ffmpeg_setup;
    if (std::exchange(ffmpeg_search_pending, false))
        setup.spawn_search(ffmpeg::locate::Candidates::from_system(settings.ffmpeg_folder), std::nullopt,
                           std::nullopt, waker);
    auto picked = take_pick(ffmpeg_folder_picked);
    if (!picked || !*picked) return;
    const fs::path& folder = **picked;
    if (setup.download) {
        log::info(kTarget, "the folder {} is ignored: ffmpeg is being downloaded", shown(folder));
        return;
    }
    setup.spawn_search(ui::ffmpeg_setup::only(folder), folder,
                       i18n::Text::of("FfmpegSetup.NotInFolder"), waker);
}

void App::take_browse_answers(const shell::Waker& waker) {
    if (std::exchange(browse_folder_pending, false)) main->files.start(settings.last_browsed_path, waker);
    auto picked = take_pick(browse_folder_picked);
    if (picked && *picked) main->files.navigate(**picked, waker);
}

void App::take_open_check(const shell::Waker& waker) {
    if (!open_check) return;
    const std::optional<bool> there = open_check->answered();
    if (!there) return;
    OpenCheck check = std::move(*open_check);
    open_check.reset();
    if (*there) open_checked(waker, check.path, std::move(check.commands), std::move(check.opened));
    else refuse_open(check.path);
}

bool App::take_files_to_open(shell::Frame& frame) {
    bool opened = false;
    if (auto file = std::exchange(start_file, std::nullopt)) {
        open(frame.waker, std::move(*file));
        opened = true;
    }
    take_instance(frame);
    auto picked = take_pick(video_picked);
    if (picked && *picked) {
        open(frame.waker, std::move(**picked));
        opened = true;
    }
    return opened;
}

void App::take_subtitle_answer(const shell::Waker& waker) {
    auto picked = take_pick(subtitle_picked);
    if (!picked || !*picked) return;
    ui::PlayerView& player = main->player;
    if (player.add_created_subtitle_for(**picked, std::nullopt)) {
        waker.repaint();
    } else if (player.media && !player.previewing) {
        notify(std::string(i18n::text_at(i18n::CURRENT.load(), "Player.SubtitleUnsupported")));
    }
}

void App::keep_sound() {
    const bool lost = main->player.wants_sound();
    const bool wanted = std::exchange(new_sound_wanted, false);
    if (!lost && !wanted) return;
    log::info(kTarget, "the sound output is lost or absent: opening a new one");
    open_sound();
}

ui::player_view::Outbox App::take_player_outbox() {
    ui::player_view::Outbox out = main->player.take_outbox();
    if (std::exchange(out.leave_preview, false)) leave_preview_asked = true;
    if (out.sound_notice) sound_notice = std::exchange(out.sound_notice, std::nullopt);
    return out;
}

void App::palette_keys(shell::Frame& frame) {
    if (palette.keys(frame.keys)) frame.waker.repaint();
}

void App::settings_requests(const shell::Waker& waker) {
    if (std::exchange(open_settings_once, false)) open_settings_at(ui::settings_view::Tab::General);
    if (!script) return;
    switch (std::exchange(script->settings_request, script::SettingsRequest::None)) {
    case script::SettingsRequest::None: return;
    case script::SettingsRequest::General: open_settings_at(ui::settings_view::Tab::General); break;
    case script::SettingsRequest::About: open_settings_at(ui::settings_view::Tab::About); break;
    }
    waker.repaint();
}

void App::keep_geometry(shell::Frame& frame) {
    namespace g = window_geometry;
    const shell::WindowInfo& w = frame.window;
    const bool normal = !w.minimised && !w.maximised && !w.full_screen;
    if (w.inner.w <= 0 || w.inner.h <= 0) return;
    // Pixels of the monitors in the window's points.
    const double scale = w.drawable.w > 0 ? double(w.drawable.w) / double(w.inner.w) : 1.0;
    std::optional<g::Size> monitor;
    if (w.monitor >= 0 && std::size_t(w.monitor) < w.monitors.size())
        monitor = g::Size{w.monitors[std::size_t(w.monitor)].size.w / scale, w.monitors[std::size_t(w.monitor)].size.h / scale};
    if (!shrink_checked && monitor) {
        shrink_checked = true;
        if (auto size = g::shrunk({double(w.inner.w), double(w.inner.h)}, *monitor, normal)) {
            log::info(kTarget, "the window is larger than the screen, it is shrunk to {} \u00d7 {}", size->first,
                      size->second);
            frame.push({shell::CommandKind::InnerSize, {int(size->first), int(size->second)}, {}});
        }
    }
    if (!remember_geometry || !normal) return;
    window_size = std::pair{g::to_u32(w.inner.w), g::to_u32(w.inner.h)};
    // Where the window system keeps positions to itself (Wayland), SDL says 0, 0: the saved
    // position is kept rather than replaced by that.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!w.shown || (driver && std::string_view(driver) == "wayland")) return;
    // The frame counts: a window whose title bar alone shows is on screen, and a window moved
    // back is centred frame and all.
    const int ow = std::max(w.outer.w, w.inner.w), oh = std::max(w.outer.h, w.inner.h);
    const g::Rect outer{double(w.outer_position.x), double(w.outer_position.y), double(w.outer_position.x) + ow,
                        double(w.outer_position.y) + oh};
    std::vector<g::Rect> rects;
    for (const ScreenRect& r : screens) rects.push_back({r.x0, r.y0, r.x1, r.y1});
    const g::Placement p = g::place(outer, rects, monitor);
    if (p.on_screen) {
        position_settled = true;
        window_position = std::pair{g::to_i32(outer.x0), g::to_i32(outer.y0)};
        window_position_px.reset();
        return;
    }
    if (std::exchange(position_settled, true)) return;
    log::info(kTarget, "the restored window position is off the screen, the window is moved back");
    frame.push({shell::CommandKind::OuterPosition, {}, {p.target.first, p.target.second}});
    window_position.reset();
    window_position_px.reset();
}

void App::pass(shell::Frame& frame) {
    const shell::Waker waker = frame.waker;
    // KEYS: the key import's answer, the first-start check and the first-run page.
    take_legacy_keys(waker);
    take_onboarding_check(waker);
    // CONTEXT: the window's, for the threads that wait to wake it.
    hand_context(waker);
    // SAVES: key writes and refusals, save replies and their notices.
    take_key_writes();
    take_save_feedback();
    // FOLDERS: the FFmpeg search and its folder picker; the file browser's first listing and
    // its folder picker.
    take_ffmpeg_answers(waker);
    take_browse_answers(waker);
    // OPENS: the files to open, the last video of the previous run, and the open check (after
    // the opens, so that a check the launch made already is taken in the same pass).
    const bool opened = take_files_to_open(frame);
    restore_step(waker, opened);
    take_open_check(waker);
    // SUBTITLE AND SOUND: the subtitle picker's answer; a lost or absent sound output.
    take_subtitle_answer(waker);
    keep_sound();
    // THEME AND KEYS: the theme, the palette's keys, the settings window asked for without a click.
    ui::theme::apply(ImGui::GetCurrentContext(), theme_kind());
    palette_keys(frame);
    settings_requests(waker);
    // ASSISTANT'S ASKS: the folders it asked for; its pending video open settled.
    take_asked_folders();
    settle_model_open();
    // CHAT: kept in step with the player and the settings, its turns and cards,
    // jobs that ended unseen, its repaint cadence.
    keep_chat_in_step();
    chat_settings();
    chat_work(frame);
    // FULL WINDOW: exactly one full-window state, the first-run page, the settings window, the log
    // window, or the main screen.
    if (onboarding && onboarding->open) show_onboarding(frame);
    else if (settings_view && settings_view->open) show_settings(frame);
    else if (log && log->open) log->show();
    else show_main(frame);
    // OUTBOXES: what the chat and the player left for the application in this frame, each taken
    // once; the assistant's findings on the position slider.
    ui::chat_view::Outbox chat_out = main->chat.take_outbox();
    ui::player_view::Outbox player_out = take_player_outbox();
    show_findings(waker, player_out.just_opened, chat_out.measures);
    // PALETTE: its dialog and the command it runs.
    palette_step(waker);
    // LOG AND NOTICES: log events and the notices they raise; the notice drawn.
    take_log_events(waker, std::move(chat_out.log_events), std::move(player_out.marker_notice));
    draw_toast(waker);
    // REQUESTS: the views' requests and the dispatch of the chat's answer.
    view_requests(frame);
    // COMMANDS: those the assistant gave; what its jobs made and asked for.
    take_model_commands(waker);
    take_job_requests(waker, chat_out, std::move(player_out.compare_notice));
    // AFTER THE CHAT: a card's save-elsewhere folder; the preview session; the player's settings changes:
    // its own, then the last video and its position.
    take_save_elsewhere(waker, chat_out.save_elsewhere);
    take_preview(waker);
    take_player_settings();
    remember_last_video(false);
    // FFMPEG FOLDER: the FFmpeg setup's folder request.
    if (player_out.choose_ffmpeg_folder) pick_ffmpeg_folder(waker);
    // GEOMETRY: a window larger than its screen; the geometry record and the off-screen rescue.
    keep_geometry(frame);
    // PICKERS: the player's requests to choose a video file and a subtitle file.
    if (player_out.open_requested) pick_file(waker);
    if (player_out.subtitle_pick_requested) pick_subtitle_file(waker);
}

}  // namespace cw::app
