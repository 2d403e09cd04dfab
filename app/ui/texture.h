// Textures of the window's GL context, made from RGBA pixels, for pictures the kit draws, and
// freed again when a picture leaves the window.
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

// Frees a texture made by the maker; a null id is ignored.
using Freer = std::function<void(ImTextureID id)>;

void destroy(ImTextureID id);

// The freer in use (destroy unless a test installed another).
const Freer& freer();
void set_freer(Freer f);

}  // namespace cw::app::ui::texture
