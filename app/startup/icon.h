// The window icon, the PNG picture "icon/icon-128.png" embedded at build time.
#pragma once

#include "core/media/png.h"

namespace cw::app::icon {

inline constexpr const char* kName = "icon/icon-128.png";

using Pixels = media::png::Pixels;

// The embedded icon, decoded once.
const Pixels& window_icon();

}  // namespace cw::app::icon
