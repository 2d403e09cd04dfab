/*
 * Turns the player's optional fields into one status and a volume into a gain. Opening a file
 * clears the media, the displayed path and the refusal before it stores the new path, so the
 * status turns to opening at once.
 */
#include "app/ui/player_view.h"

#include <imgui.h>

#include "app/ui/title.h"

namespace cw::app::ui::player_view {

float gain_of(std::uint8_t volume) {
    // Volume 50 becomes 0.5 and then a gain of 0.125; anything above 100 counts as 100.
    float v = static_cast<float>(volume < kMaxVolume ? volume : kMaxVolume) / 100.0f;
    return v * v * v;
}

PlayerView PlayerView::empty(std::uint8_t volume) {
    PlayerView p;
    p.volume = volume < kMaxVolume ? volume : kMaxVolume;
    p.gain = gain_of(p.volume);
    return p;
}

// The order decides: a refusal hides everything else, and media with nothing displayed still
// counts as opening.
PlayerStatus PlayerView::status() const {
    if (refusal) return {PlayerStatus::Kind::Failed, *refusal};
    if (opening) return {PlayerStatus::Kind::Opening, {}};
    if (media) return {displayed ? PlayerStatus::Kind::Showing : PlayerStatus::Kind::Opening, {}};
    return {};
}

std::optional<player::media_time::Duration> PlayerView::shown_picture_time() const {
    if (!media || status().kind != PlayerStatus::Kind::Showing) return std::nullopt;
    const auto& p = media->playback.player;
    if (!p.current || p.current->generation != p.seeks) return std::nullopt;
    return p.current->pts;
}

// The open on its own thread comes with the player's own work: until then the file is only
// marked as being opened.
void PlayerView::open(const fs::path& path, const std::optional<fs::path>&) {
    media.reset();
    displayed.reset();
    refusal.reset();
    opening = path;
}

void PlayerView::show() { view_title("Player.Empty"); }

}  // namespace cw::app::ui::player_view
