// A preview render playing in place of the working video: the working video, the render
// played (none while the working video opens again; dropping it removes its folder) and the
// working video's position, where it opens again.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/chat/preview.h"
#include "core/player/media_time.h"

namespace cw::app {

struct PreviewSession {
    std::filesystem::path working;
    std::optional<chat::preview::Preview> render;
    player::media_time::Duration position{};

    // The render played, if any, moved to `kept`: the renders kept while the player may still
    // show their file.
    void set_aside(std::vector<chat::preview::Preview>& kept) {
        if (render) kept.push_back(std::move(*render));
        render.reset();
    }
};

}  // namespace cw::app
