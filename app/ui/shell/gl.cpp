/*
 * Sets up the window's OpenGL 3.3 core context and copies drawn frames back into memory. SDL reads
 * the attributes while it makes the window, so set_gl_attributes comes first, then the window,
 * then create_gl, which leaves the new context current. The Mesa query and read_back_buffer name
 * no context: both work on the one current on the calling thread.
 */
#include <SDL.h>
#include <SDL_syswm.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>

#include <cstring>

#include "app/ui/shell/parts.h"

namespace cw::app::ui::shell {

void set_gl_attributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
}

namespace {

// GLX_MESA_query_renderer's "accelerated", when the window draws through GLX and Mesa has it.
std::optional<bool> mesa_accelerated(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo checks the version filled in here and fails without it.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    Display* display = info.info.x11.display;
    if (!display || !epoxy_has_glx(display) || !glXGetCurrentContext()) return std::nullopt;
    if (!epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_MESA_query_renderer")) return std::nullopt;
    unsigned int value = 0;
    // The query asks about the current context, so create_gl calls this only after making its own
    // current. No value means unknown, not software drawing.
    if (!glXQueryCurrentRendererIntegerMESA(GLX_RENDERER_ACCELERATED_MESA, &value)) return std::nullopt;
    return value != 0;
}

}  // namespace

Result<Gl, std::string> create_gl(SDL_Window* window) {
    Gl gl;
    gl.context = SDL_GL_CreateContext(window);
    if (!gl.context) return err(std::string("no OpenGL 3.3 context: ") + SDL_GetError());
    SDL_GL_MakeCurrent(window, gl.context);
    // Vertical sync where the driver has it; a frame is drawn only when something changed anyway.
    SDL_GL_SetSwapInterval(1);
    // glGetString can return null, which a std::string must not be assigned.
    if (const GLubyte* r = glGetString(GL_RENDERER)) gl.renderer = reinterpret_cast<const char*>(r);
    gl.accelerated = mesa_accelerated(window);
    return gl;
}

Screenshot read_back_buffer(Size drawable, unsigned framebuffer) {
    Screenshot shot;
    if (drawable.w <= 0 || drawable.h <= 0) return shot;
    shot.size = drawable;
    std::size_t row = static_cast<std::size_t>(drawable.w) * 4;
    shot.rgba.resize(row * static_cast<std::size_t>(drawable.h));
    // Rows must arrive unpadded to fit the buffer: at an alignment of 8, a row 3 pixels wide would
    // take 16 bytes instead of 12.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadBuffer(framebuffer ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    glReadPixels(0, 0, drawable.w, drawable.h, GL_RGBA, GL_UNSIGNED_BYTE, shot.rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // GL's first row is the bottom one.
    std::vector<std::uint8_t> tmp(row);
    // Swaps rows from the outside in: with 5 rows, 0 and 4, then 1 and 3, while row 2 stays.
    for (int top = 0, bottom = drawable.h - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* a = shot.rgba.data() + row * top;
        std::uint8_t* b = shot.rgba.data() + row * bottom;
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    return shot;
}

}  // namespace cw::app::ui::shell
