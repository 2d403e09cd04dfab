// The preview session: a card's five-second render played in the player in place of the
// working video, left on request or when it ends, and the renders the player no longer shows
// dropped with their folders.
#include <variant>

#include "app/application/app.h"
#include "app/ui/chat_view/chat_view.h"
#include "core/log.h"
#include "core/paths.h"

namespace cw::app {

namespace {

namespace shell = ui::shell;
using ui::player_view::PlayerStatus;
using ui::player_view::Transport;

constexpr const char* kTarget = "Clipwright::app";

}  // namespace

void App::take_preview(const shell::Waker& waker) {
    ui::chat_view::PreviewRequest asked = main->chat.take_preview_request();
    if (std::holds_alternative<ui::chat_view::LeavePreview>(asked)) leave_preview(waker);
    else if (auto* render = std::get_if<chat::preview::Preview>(&asked)) play_preview(waker, std::move(*render));
    if (std::exchange(leave_preview_asked, false)) leave_preview(waker);
    follow_preview(waker);
    prune_previews();
}

void App::play_preview(const shell::Waker& waker, chat::preview::Preview render) {
    ui::PlayerView& player = main->player;
    if (open_check || !player.media) {
        log::info(kTarget, "chat: the preview is dropped, no video is open");
        return;  // its folder goes with it
    }
    if (preview) {
        // A second preview of the same session: the working video and its position stay.
        preview->set_aside(previews);
    } else {
        preview.emplace(PreviewSession{player.media->path, std::nullopt,
                                       position_of(*player.media).value_or(player::media_time::Duration{})});
    }
    log::info(kTarget, "chat: the preview plays in place of the working video");
    new_sound_wanted = sound_wanted();
    player.open(render.file, settings.ffmpeg_folder);
    if (player.opening_under_way()) player.after_open = {Transport{Transport::Kind::Play, {}, 0, std::nullopt}};
    player.previewing = true;
    preview->render.emplace(std::move(render));
    waker.repaint();
}

void App::follow_preview(const shell::Waker& waker) {
    ui::PlayerView& player = main->player;
    if (preview) {
        const PlayerStatus status = player.status();
        if (preview->render) {
            const bool shows = player.media && paths::same_components(player.media->path, preview->render->file);
            const bool ended = shows && player::player::is<player::player::Ended>(player.media->controller.player.state);
            if (ended || status.kind == PlayerStatus::Kind::Failed) {
                log::info(kTarget, "chat: the preview ended, back to the working video");
                leave_preview(waker);
            }
        } else if (player.media ? paths::same_components(player.media->path, preview->working)
                                : status.kind == PlayerStatus::Kind::Empty || status.kind == PlayerStatus::Kind::Failed) {
            preview.reset();
        }
    }
    player.previewing = preview && preview->render;
    if (!player.previewing) leave_preview_asked = false;
}

void App::prune_previews() {
    if (previews.empty()) return;
    const ui::PlayerView& player = main->player;
    std::vector<chat::preview::Preview> kept;
    for (chat::preview::Preview& p : previews)
        if (player.media && paths::same_components(p.file, player.media->path)) kept.push_back(std::move(p));
    previews = std::move(kept);  // the others' folders go with them
}

}  // namespace cw::app
