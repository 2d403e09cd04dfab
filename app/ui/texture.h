// Textures of the window's GL context, made from RGBA pixels, for pictures the kit draws.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include <imgui.h>

namespace cw::app::ui::texture {

// Makes an RGBA texture (straight alpha, rows top first); null when no GL context is current.
using Maker = std::function<ImTextureID(int w, int h, std::span<const std::uint8_t> rgba)>;

ImTextureID create_rgba(int w, int h, std::span<const std::uint8_t> rgba);

// The maker in use (create_rgba unless a test installed another).
const Maker& maker();
void set_maker(Maker m);

}  // namespace cw::app::ui::texture
