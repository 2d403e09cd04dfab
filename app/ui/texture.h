// Textures of the window's GL context, made from RGBA pixels, for pictures the kit draws.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include <imgui.h>

namespace cw::app::ui::texture {

// Makes an RGBA texture (straight alpha, rows top first); null when no GL context is current.
using Maker = std::function<ImTextureID(int w, int h, std::span<const std::uint8_t> rgba)>;

ImTextureID create_rgba(int w, int h, std::span<const std::uint8_t> rgba);

// Draws the texture over [min, max] and records it under its name for scripted runs.
void draw(ImDrawList* painter, std::string_view name, ImTextureID id, ImVec2 min, ImVec2 max);

// The maker in use (create_rgba unless a test installed another).
const Maker& maker();
void set_maker(Maker m);

}  // namespace cw::app::ui::texture
