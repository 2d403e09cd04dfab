// The chat's steps of the pass: the chat view kept in step with the player and the settings,
// its turn and cards polled, jobs that ended while the window was elsewhere, its repaint
// cadence; and after the full-window state, what its jobs made (files, subtitles, a file to
// open, a comparison and its refusal, a preset) and the player's own settings changes.
#include <algorithm>
#include <system_error>

#include "app/application/app.h"
#include "app/ui/action_card/action_card.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/files_view/files_view.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/safety.h"

namespace cw::app {

namespace {

namespace shell = ui::shell;
using ui::chat_view::VideoFacts;

constexpr const char* kTarget = "Clipwright::app";

// Equality used to decide whether the chat's facts are still current. Tracks are compared position
// by position, so the same tracks in another order count as different. Two companion files match
// by path components; any other pair must have equal sources.
bool same_subtitles(const std::vector<player::tracks::SubtitleTrack>& a,
                    const std::vector<player::tracks::SubtitleTrack>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].label != b[i].label) return false;
        const auto* fa = std::get_if<player::tracks::Companion>(&a[i].source);
        const auto* fb = std::get_if<player::tracks::Companion>(&b[i].source);
        if (fa && fb) {
            if (!paths::same_components(fa->path, fb->path)) return false;
        } else if (!(a[i].source == b[i].source)) {
            return false;
        }
    }
    return true;
}

// A file whose modification time can't be read gives no stamp, while one whose size can't be read
// still gives a stamp without the size. Both calls report through the error code, so a file that
// vanishes meanwhile doesn't throw.
std::optional<ui::chat_view::FileStamp> stamp_of(const fs::path& path) {
    std::error_code ec;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    ui::chat_view::FileStamp s{modified, std::nullopt};
    const auto size = fs::file_size(path, ec);
    if (!ec) s.size = size;
    return s;
}

}  // namespace

void App::keep_chat_in_step() {
    ui::ChatView& chat = main->chat;
    ui::PlayerView& player = main->player;
    // While a preview is up, its working file stands in for the player's video. The early return
    // leaves markers, companions and facts as an earlier pass set them.
    if (preview) {
        chat.set_loaded_video(preview->working);
        chat.set_capture_source(player.media ? player.media->ffmpeg : std::nullopt, preview->position);
        if (chat_actions) chat_actions->folder.follow(preview->working);
        chat.set_video_opening(false);
        return;
    }
    const std::optional<fs::path> media = player.media ? std::optional(player.media->path) : std::nullopt;
    chat.set_loaded_video(media);
    ui::player_view::Duration position{};
    if (!player.media) {
        // With no media, "nothing loaded" and "still opening" look alike, so the player's status
        // tells them apart.
        chat.set_video_opening(player.status().kind == ui::player_view::PlayerStatus::Kind::Opening);
    } else {
        chat.set_video_opening(false);
        position = position_of(*player.media).value_or(ui::player_view::Duration{});
    }
    chat.set_capture_source(player.media ? player.media->ffmpeg : std::nullopt, position);
    if (chat_actions) chat_actions->folder.follow(media);
    // Without media the markers are replaced with empty ones, so a closed video leaves no in or
    // out point behind.
    chat.set_markers(player.media ? player::markers::Markers{player.media->in_marker, player.media->out_marker}
                                  : player::markers::Markers{});
    if (chat_actions) chat.set_companions(chat_actions->companions(), chat_actions->folder.companions_known);
    if (!player.media) {
        chat.set_video_facts(nullptr);
        return;
    }
    const ui::player_view::Media& m = *player.media;
    // The facts are rebuilt only when path, audio tracks or subtitle tracks differ. Building them
    // reads the file's stamp from disk, which an unchanged video is spared on each call. Metadata
    // and stamp are not compared; they are those of the moment of building.
    const VideoFacts* facts = chat.facts();
    if (facts && paths::same_components(facts->path, m.path) && facts->audio == m.tracks.audio &&
        same_subtitles(facts->subtitles, m.tracks.subtitles))
        return;
    chat.set_video_facts(std::make_shared<const VideoFacts>(
        VideoFacts{m.path, m.metadata, m.tracks.audio, m.tracks.subtitles, stamp_of(m.path)}));
}

void App::chat_settings() {
    ui::ChatView& chat = main->chat;
    chat.set_speech_setting(settings.whisper_model_name, settings.whisper_folder);
    chat.set_presets(settings.presets);
}

void App::chat_work(shell::Frame& frame) {
    ui::ChatView& chat = main->chat;
    const shell::Waker waker = frame.waker;
    // The waker is captured by value, so this callback holds no reference to the frame.
    chat.poll_in_pass([waker] { waker.repaint(); });
    chat.poll_cards();
    chat.raise_notices(frame.window.focused, [&frame] { frame.push({shell::CommandKind::Attention, {}, {}}); });
    // Timed repaints bring the next poll around without user input: 100 ms while cards are busy,
    // 50 ms while history loads.
    if (chat.cards_busy()) waker.repaint_after(std::chrono::milliseconds(100));
    if (chat.history_loading()) waker.repaint_after(std::chrono::milliseconds(50));
}

// Files, subtitles, the open request, the comparison and the preset are handled in that order.
// Requests are moved out with std::exchange, which leaves them empty, so a later pass doesn't
// carry them out again.
void App::take_job_requests(const shell::Waker& waker, ui::chat_view::Outbox& out,
                            std::optional<std::string> compare_notice) {
    ui::PlayerView& player = main->player;
    // Navigating to the folder already shown lists it again, which brings in files the jobs made.
    if (out.files_changed && main->files.folder)
        main->files.navigate(fs::path(*main->files.folder), waker);
    bool added = false;
    for (auto& [file, video] : std::exchange(out.created_subtitles, {}))
        added |= player.add_created_subtitle_for(file, video);
    if (added) waker.repaint();
    if (auto file = std::exchange(out.open_request, std::nullopt)) {
        // Goes through the same command path as the palette and the model, so it is logged and
        // repainted alike.
        chat::app_actions::AppAction open_video{chat::app_actions::AppAction::Kind::OpenVideo, {}, file->string(), {}};
        run_app_action(waker, open_video);
    }
    // A refusal now, or else a probe that answered without a usable result in this frame.
    if (auto asked = std::exchange(out.compare_request, std::nullopt))
        if (auto refused = player.compare(asked->first, asked->second)) compare_notice = std::move(refused);
    if (compare_notice) {
        ui::toast::take_notice(toast, compare_notice, monotonic());
        waker.repaint();
    }
    if (auto preset = std::exchange(out.preset_request, std::nullopt)) {
        // Settings are sent for writing only if the preset was accepted; a refused one is just
        // logged.
        if (settings.set_preset(preset->name, preset->command)) {
            send_settings();
            log::info(kTarget, "chat: preset saved");
        } else {
            log::warn(kTarget, "chat: preset refused");
        }
    }
}

void App::take_player_settings() {
    ui::PlayerView& player = main->player;
    // The folder of the file last opened becomes the browser's and the picker's start folder
    // once the file shows; a file that did not open leaves the remembered one. A file waiting
    // for ffmpeg is still on its way.
    if (opening && !player.opening_under_way() && !player.waiting_for_ffmpeg) {
        if (player.media && !player.refusal && settings.last_browsed_path != opening) {
            settings.last_browsed_path = *opening;
            send_settings();
        }
        // Cleared whether or not the file showed, so each opening is judged once, after it has
        // settled.
        opening.reset();
    }
    // The comparison keeps an unchanged volume from sending the settings on every pass.
    if (player.volume && *player.volume != settings.volume) {
        settings.volume = *player.volume;
        send_settings();
    }
    // A folder the user chose that holds working tools is where the next start looks first.
    if (auto folder = std::exchange(player.ffmpeg_setup.found_folder, std::nullopt);
        folder && settings.ffmpeg_folder != folder) {
        settings.ffmpeg_folder = std::move(*folder);
        send_settings();
    }
}

}  // namespace cw::app

namespace cw::app {

// Runs over several passes: one starts the folder picker, later ones poll its channel, and the
// pass that finds an answer points the waiting card at the new folder and checks it again.
void App::take_save_elsewhere(const ui::shell::Waker& waker, std::optional<std::uint64_t> asked) {
    ui::ChatView& chat = main->chat;
    if (asked) pick_save_folder(waker, *asked);
    if (!save_folder_picked) return;
    auto got = save_folder_picked->try_recv();
    if (got.status == RecvStatus::Empty) return;
    // The receiver is dropped before the answer is examined, so a cancelled dialog, a failed
    // channel and a refused folder all end the wait.
    save_folder_picked.reset();
    if (!got.ok()) return;
    std::optional<fs::path> folder = chosen(*got.value);
    if (!folder) return;
    auto granted = safety::grant_picked(std::move(*folder));
    if (!granted) {
        log::warn("Clipwright::app", "the folder chosen for the output cannot be used ({})", granted.error().message());
        return;
    }
    // The card is looked up again by id, because it may have gone while the dialog was open.
    ui::ActionCard* card = chat.find_card([&](const ui::ActionCard& c) { return c.id == save_folder_card; });
    if (!card) {
        log::info("Clipwright::app", "chat: the card a folder was chosen for is gone");
        return;
    }
    ui::ActionCard& c = *card;
    if (!std::holds_alternative<ui::action_card::work::Ffmpeg>(c.work)) return;
    // Only the folder changes. An output of /a/cut.mp4 with /b picked becomes /b/cut.mp4; if the
    // path has no file name, the action's own output name is used.
    const fs::path name = c.request.output.filename();
    c.request.output = granted.value() / (name.empty() ? fs::path(c.request.action.output) : name);
    c.command_line = ui::action_card::card_command_line(c.request, c.video);
    // Earlier verdicts were reached for the old output path, so they are dropped before the check
    // starts anew. The command line above is rebuilt for the same reason, so that the card shows
    // what would run.
    c.validated.reset();
    c.hw_recheck.reset();
    if (c.ffmpeg) {
        c.phase = ui::action_card::check(c.request, c.video, *c.ffmpeg, c.duration, c.catalogs, waker);
    } else {
        c.phase = ui::action_card::phase::Blocked{i18n::Text::of("Card.NoFfmpeg")};
    }
    waker.repaint();
}

}  // namespace cw::app
