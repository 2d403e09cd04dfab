/*
 * Turns RGBA pixels into GL textures and frees them again, through a maker and a releaser that can
 * be swapped. create_rgba also notes each texture it makes in a list, which the window's loop
 * empties every frame through take_made to find what to redraw. That list and the two functions
 * are unlocked statics, shared by all callers.
 */
#include "app/ui/shell/texture.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <utility>


namespace cw::app::ui::texture {
namespace {

Maker& current() {
    static Maker m = create_rgba;
    return m;
}

Releaser& current_releaser() {
    static Releaser r = delete_rgba;
    return r;
}

constexpr std::size_t kMadeKept = 1024;

Made& made() {
    static Made m;
    return m;
}

}  // namespace

Made take_made() { return std::exchange(made(), Made{}); }

ImTextureID create_rgba(int w, int h, std::span<const std::uint8_t> rgba) {
    // Widened to size_t before multiplying, so large sides do not overflow int; a 2 by 3 picture
    // needs 24 bytes.
    if (w <= 0 || h <= 0 || rgba.size() < std::size_t(w) * h * 4) return nullptr;
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) return nullptr;
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Puts the caller's binding back, so that making a texture in mid-frame disturbs no other
    // drawing.
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    auto texture = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id));
    Made& m = made();
    // With 1024 names untaken, the next texture empties the list and sets the flag, which stays
    // until take_made; the frame is then drawn whole.
    if (m.ids.size() >= kMadeKept) {
        m.ids.clear();
        m.overflow = true;
    }
    if (!m.overflow) m.ids.push_back(texture);
    return texture;
}

void delete_rgba(ImTextureID id) {
    if (!id || !SDL_GL_GetCurrentContext()) return;
    GLuint name = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
    glDeleteTextures(1, &name);
}

const Maker& maker() { return current(); }
// An empty function brings the default back, so the stored one can always be called.
void set_maker(Maker m) { current() = m ? std::move(m) : Maker(create_rgba); }
const Releaser& releaser() { return current_releaser(); }
void set_releaser(Releaser r) { current_releaser() = r ? std::move(r) : Releaser(delete_rgba); }
void release(ImTextureID id) {
    if (id) current_releaser()(id);
}


}  // namespace cw::app::ui::texture
