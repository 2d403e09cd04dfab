// Textures of the window's GL context, made from RGBA pixels, for pictures the kit draws, and
// freed again when a picture leaves the window.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace cw::app::ui::texture {

// Makes an RGBA texture (straight alpha, rows top first); null when no GL context is current.
using Maker = std::function<ImTextureID(int w, int h, std::span<const std::uint8_t> rgba)>;
// Frees a texture that the maker in use made.
using Releaser = std::function<void(ImTextureID id)>;

ImTextureID create_rgba(int w, int h, std::span<const std::uint8_t> rgba);

// The textures create_rgba made since the last call: GL may give a freed name again, so a
// name already on screen can stand for new pixels. The window redraws whatever shows them.
// Too many to keep (nobody took them) reads as `overflow`.
struct Made {
    std::vector<ImTextureID> ids;
    bool overflow = false;
};
Made take_made();
// Deletes a texture of create_rgba; nothing without a current GL context (its end frees them).
void delete_rgba(ImTextureID id);

// The maker in use (create_rgba unless a test installed another); a test that installs one
// installs its releaser too.
const Maker& maker();
void set_maker(Maker m);
// The releaser in use (delete_rgba unless a test installed another), and a null-safe call of it.
const Releaser& releaser();
void set_releaser(Releaser r);
void release(ImTextureID id);

}  // namespace cw::app::ui::texture
