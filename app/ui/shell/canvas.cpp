#include <epoxy/gl.h>

#include "app/ui/shell/parts.h"

namespace cw::app::ui::shell {

namespace {

// The window's own encoding, so that what is drawn into the canvas is stored as it would be in
// the window and the copy to the window is a plain one.
bool window_is_srgb() {
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    GLint encoding = GL_LINEAR;
    glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING,
                                          &encoding);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(bound));
    return encoding == GL_SRGB;
}

}  // namespace

bool ensure_canvas(Canvas& c, Size drawable) {
    if (c.broken) return false;
    if (c.framebuffer && c.size.w == drawable.w && c.size.h == drawable.h) return false;
    release_canvas(c);
    if (drawable.w <= 0 || drawable.h <= 0) return false;
    GLint previous = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
    GLuint rb = 0, fb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, window_is_srgb() ? GL_SRGB8_ALPHA8 : GL_RGBA8, drawable.w, drawable.h);
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    c.colour = rb;
    c.framebuffer = fb;
    c.size = drawable;
    if (!complete) {
        // Drawn straight into the window from now on, every frame whole.
        release_canvas(c);
        c.broken = true;
        return false;
    }
    return true;
}

void release_canvas(Canvas& c) {
    if (c.framebuffer) glDeleteFramebuffers(1, &c.framebuffer);
    if (c.colour) glDeleteRenderbuffers(1, &c.colour);
    c.framebuffer = c.colour = 0;
    c.size = {};
}

void present_canvas(const Canvas& c) {
    if (!c.framebuffer) return;
    const GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    // A copy as stored: no conversion on the way, no scissor.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, c.framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, c.size.w, c.size.h, 0, 0, c.size.w, c.size.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    if (scissor) glEnable(GL_SCISSOR_TEST);
}

}  // namespace cw::app::ui::shell
