#include "app/ui/player_view.h"

#include <imgui.h>

#include "app/ui/title.h"
#include "core/paths.h"

namespace cw::app::ui::player_view {

float gain_of(std::uint8_t volume) {
    float v = static_cast<float>(volume < kMaxVolume ? volume : kMaxVolume) / 100.0f;
    return v * v * v;
}

PlayerView PlayerView::empty(std::uint8_t volume) {
    PlayerView p;
    p.volume = volume < kMaxVolume ? volume : kMaxVolume;
    p.gain = gain_of(p.volume);
    return p;
}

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

void PlayerView::close_media() {
    media.reset();
    displayed.reset();
}

void PlayerView::refuse(std::string text) {
    close_media();
    opening.reset();
    transport.clear();
    refusal = std::move(text);
}

// Loading the track's text comes with the player's own work.
bool PlayerView::add_created_subtitle_for(const fs::path& file, const std::optional<fs::path>& video) {
    if (!media) return false;
    if (video && !paths::same_components(file.parent_path(), video->parent_path())) return false;
    auto index = media->tracks.add_companion(file);
    if (!index) return false;
    (void)media->tracks.select_subtitle(index);
    return true;
}

void PlayerView::show() { view_title("Player.Empty"); }

}  // namespace cw::app::ui::player_view
