/*
 * Draws YUV 4:2:0 video pictures with OpenGL inside an ImGui draw list, converting them to RGB in
 * a fragment shader. install() builds one VideoSurface and stores it, or the fact that building
 * failed, in a Cell. While the interface is being laid out, VideoSurface::callback() merely queues
 * a draw callback. When the list is rendered, that callback has the shared Resources upload the
 * picture if its serial is new, then paints the three planes over the picture's box. GL calls here
 * need the context that was current at creation, and a render state reset is queued after the
 * custom drawing because it leaves GL state changed.
 */
#include "app/ui/player_view/video_surface.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "core/log.h"

namespace cw::app::ui::video_surface {

namespace {

constexpr const char* kTarget = "Clipwright::ui::video_surface";
// Used both when link_program() ties the Colour block to a binding point and when draw_planes()
// attaches the buffer, so the two stay in step.
constexpr GLuint kColourBinding = 4;

// One triangle over the whole clip space, picture rows from the top down.
constexpr const char* kVertexShader = R"(#version 330 core
out vec2 uv;
void main() {
    vec2 corner = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    uv = corner * vec2(0.5, -0.5) + vec2(0.5, 0.5);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";

// The three planes through the colour block; the chroma planes, half size, cover the same uv.
// The conversion for an sRGB target is compiled in only for one (TO_LINEAR defined): a software
// driver spends a launch's milliseconds compiling what would never run.
constexpr const char* kFragmentVersion = "#version 330 core\n";
// Goes between the version line and the body, since GLSL wants #version ahead of everything but
// comments and white space.
constexpr const char* kToLinear = "#define TO_LINEAR 1\n";
// Each RGB channel is the dot product of (y, u, v, 1) with one row of the colour block, so the
// fourth column is a constant offset. Clamping comes before the linear conversion, which keeps the
// base of pow from being negative.
constexpr const char* kFragmentShader = R"(
in vec2 uv;
out vec4 shown;
uniform sampler2D plane_y;
uniform sampler2D plane_u;
uniform sampler2D plane_v;
layout(std140) uniform Colour { vec4 colour[4]; };
#ifdef TO_LINEAR
vec3 linear_from_gamma(vec3 c) {
    vec3 low = c / 12.92;
    vec3 high = pow((c + 0.055) / 1.055, vec3(2.4));
    return mix(high, low, vec3(lessThan(c, vec3(0.04045))));
}
#endif
void main() {
    vec4 s = vec4(texture(plane_y, uv).r, texture(plane_u, uv).r, texture(plane_v, uv).r, 1.0);
    vec3 rgb = clamp(vec3(dot(colour[0], s), dot(colour[1], s), dot(colour[2], s)), 0.0, 1.0);
#ifdef TO_LINEAR
    if (colour[3].x > 0.5) rgb = linear_from_gamma(rgb);
#endif
    shown = vec4(rgb, 1.0);
}
)";

// The limited-range coefficients of the two standards.
struct Matrix {
    // Each name gives the output channel, then the chroma plane it is scaled from: rv is V's share
    // of red. Red takes nothing from U and blue nothing from V, so four numbers are enough.
    float rv, gu, gv, bu;
};
constexpr Matrix kBt601{1.596027f, -0.391762f, -0.812968f, 2.017232f};
constexpr Matrix kBt709{1.792741f, -0.213249f, -0.532909f, 2.112402f};
constexpr float kLuma = 1.164384f;    // 255 / 219
// The black offset after scaling by kLuma: 16/255 * 255/219. Luma 16 thus gives 0, and 235 gives
// 1.073059 - 0.073059 = 1.
constexpr float kBlack = 0.0730594f;  // 16 / 219
// Chroma is stored around 128, so this level stands for no colour difference.
constexpr float kMid = 0.5019608f;    // 128 / 255

// Reads the log of a program or of a shader, which GL queries through separate functions. The
// reported length counts the terminating null but the written length does not, hence the final
// resize.
std::string info_log(GLuint object, bool program) {
    GLint n = 0;
    if (program) glGetProgramiv(object, GL_INFO_LOG_LENGTH, &n);
    else glGetShaderiv(object, GL_INFO_LOG_LENGTH, &n);
    std::string text(static_cast<std::size_t>(std::max(n, 0)), '\0');
    GLsizei got = 0;
    if (program) glGetProgramInfoLog(object, n, &got, text.data());
    else glGetShaderInfoLog(object, n, &got, text.data());
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

// Joins the sources in order into one shader; the null length array means they are
// null-terminated. On success the caller owns the shader, on failure it is deleted here once its
// log has been read.
Result<GLuint, std::string> compile(GLenum kind, std::initializer_list<const char*> sources) {
    GLuint s = glCreateShader(kind);
    std::vector<const char*> parts(sources);
    glShaderSource(s, static_cast<GLsizei>(parts.size()), parts.data(), nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return s;
    std::string why = info_log(s, false);
    glDeleteShader(s);
    return err("the shader does not compile: " + why);
}

// Returns a linked program owned by the caller, with its samplers and colour block already
// assigned. The srgb choice is fixed at this point, so the colour block's flag has to come from
// the same value.
Result<GLuint, std::string> link_program(bool srgb) {
    auto vs = compile(GL_VERTEX_SHADER, {kVertexShader});
    if (!vs) return err(vs.error());
    auto fs = srgb ? compile(GL_FRAGMENT_SHADER, {kFragmentVersion, kToLinear, kFragmentShader})
                   : compile(GL_FRAGMENT_SHADER, {kFragmentVersion, kFragmentShader});
    if (!fs) {
        glDeleteShader(*vs);
        return err(fs.error());
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, *vs);
    glAttachShader(p, *fs);
    glLinkProgram(p);
    // Deleting an attached shader just marks it; GL frees it when the program goes.
    glDeleteShader(*vs);
    glDeleteShader(*fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        std::string why = info_log(p, true);
        glDeleteProgram(p);
        return err("the program does not link: " + why);
    }
    // The planes on units 0 to 2, the colour block on its binding.
    GLint previous = 0;
    // glUniform1i writes to the program in use, so this one is made current for a moment and the
    // earlier one put back.
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(p);
    glUniform1i(glGetUniformLocation(p, "plane_y"), 0);
    glUniform1i(glGetUniformLocation(p, "plane_u"), 1);
    glUniform1i(glGetUniformLocation(p, "plane_v"), 2);
    glUseProgram(static_cast<GLuint>(previous));
    const GLuint block = glGetUniformBlockIndex(p, "Colour");
    if (block == GL_INVALID_INDEX) {
        glDeleteProgram(p);
        return err(std::string("the program has no colour block"));
    }
    glUniformBlockBinding(p, block, kColourBinding);
    return p;
}

// Allocates a one-channel, 8-bit texture without contents and leaves it bound on the active unit.
// Limiting it to level 0 makes it complete without mipmaps.
GLuint plane_texture(std::uint32_t w, std::uint32_t h) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RED,
                 GL_UNSIGNED_BYTE, nullptr);
    return t;
}

// Clears the names after deletion; GL ignores zero names, so a second call does no harm.
void delete_planes(PlaneTextures& p) {
    glDeleteTextures(3, p.textures.data());
    p.textures = {};
}

// Leaves its row length set, so prepare() returns it to 0 after the last plane. The unpack
// alignment is also the caller's to set.
void write_plane(GLuint texture, const std::uint8_t* data, std::uint32_t row, std::uint32_t w, std::uint32_t h) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows as long as the extent are the default; a longer row (odd widths) is given.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row == w ? 0 : static_cast<GLint>(row));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RED,
                    GL_UNSIGNED_BYTE, data);
}

// Screen points to framebuffer pixels, as x, y (from the bottom), width and height.
std::array<GLint, 4> framebuffer_box(const ImVec4& r) {
    const ImDrawData* dd = ImGui::GetDrawData();
    const ImVec2 off = dd ? dd->DisplayPos : ImVec2(0, 0);
    const ImVec2 scale = dd ? dd->FramebufferScale : ImVec2(1, 1);
    const float fb_h = dd ? dd->DisplaySize.y * scale.y : 0.0f;
    // Edges are rounded, not sizes, so boxes sharing an edge in points share it in pixels. With a
    // display 600 points high at scale 2 and position 0, the rectangle (10, 20)-(110, 70) becomes
    // x 20, y 1200 - 140 = 1060, width 200, height 100.
    const auto x0 = std::lround((r.x - off.x) * scale.x), y0 = std::lround((r.y - off.y) * scale.y);
    const auto x1 = std::lround((r.z - off.x) * scale.x), y1 = std::lround((r.w - off.y) * scale.y);
    return {static_cast<GLint>(x0), static_cast<GLint>(std::lround(fb_h) - y1), static_cast<GLint>(std::max(0L, x1 - x0)),
            static_cast<GLint>(std::max(0L, y1 - y0))};
}

void draw_planes(const Resources& r, const PlaneTextures& planes) {
    glDisable(GL_BLEND);
    glUseProgram(r.program);
    // The core profile refuses to draw without a vertex array, even though the vertex shader works
    // from gl_VertexID alone and reads no attributes.
    glBindVertexArray(r.vertex_array);
    for (GLuint i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, planes.textures[i]);
        // A bound sampler overrides the texture's own filter and wrap settings, which is why
        // plane_texture() sets neither.
        glBindSampler(i, r.sampler);
    }
    glBindBufferBase(GL_UNIFORM_BUFFER, kColourBinding, r.uniforms);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // The toolkit's own drawing samples unit 0 with the texture's parameters.
    for (GLuint i = 0; i < 3; ++i) glBindSampler(i, 0);
    glActiveTexture(GL_TEXTURE0);
}

void warm_callback(const ImDrawList*, const ImDrawCmd* cmd) {
    if (auto* r = static_cast<Resources*>(cmd->UserCallbackData)) r->warm();
}

// Runs when the toolkit renders the draw list, not when the callback is queued. The upload comes
// first, so a picture whose box turns out empty is still uploaded.
void draw_callback(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* cb = static_cast<const Callback*>(cmd->UserCallbackData);
    if (!cb || !cb->resources || !cb->picture) return;
    cb->resources->prepare(*cb->picture);
    const auto view = framebuffer_box(cb->rect);
    const auto clip = framebuffer_box(cmd->ClipRect);
    if (view[2] <= 0 || view[3] <= 0 || clip[2] <= 0 || clip[3] <= 0) return;
    // The viewport spans the whole picture and the scissor just its visible part, so a partly
    // hidden picture is cut off rather than squeezed.
    glViewport(view[0], view[1], view[2], view[3]);
    glEnable(GL_SCISSOR_TEST);
    glScissor(clip[0], clip[1], clip[2], clip[3]);
    cb->resources->paint();
}

}  // namespace

// The serial is drawn from an atomic counter and identifies this wrapping, not the frame: wrapping
// one frame twice gives two serials and so two uploads. Reusing the Picture avoids that.
std::shared_ptr<const Picture> Picture::of(std::shared_ptr<const Frame> frame) {
    auto p = std::make_shared<Picture>();
    p->frame = std::move(frame);
    p->serial = SERIAL.fetch_add(1) + 1;
    return p;
}

// Heights from 720 up use the BT.709 coefficients, lower ones BT.601. The last column folds the
// black and mid-level offsets into one constant: for red, -0.0730594 - 1.596027 * 0.5019608 =
// -0.874202 with BT.601. The rows follow the shader's std140 vec4 array, which has no padding
// between elements.
ColourBlock colour_block(std::uint32_t picture_height, bool srgb) {
    const Matrix& m = picture_height >= 720 ? kBt709 : kBt601;
    return {{
        {kLuma, 0.0f, m.rv, -kBlack - m.rv * kMid},
        {kLuma, m.gu, m.gv, -kBlack - m.gu * kMid - m.gv * kMid},
        {kLuma, m.bu, 0.0f, -kBlack - m.bu * kMid},
        {srgb ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f},
    }};
}

// True when GL will encode written colours to sRGB, which needs both the enable flag and an sRGB
// attachment; the shader must then output linear light. The default framebuffer names its
// attachment differently from a framebuffer object, hence the two queries.
bool framebuffer_converts() {
    if (!glIsEnabled(GL_FRAMEBUFFER_SRGB)) return false;
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    GLint encoding = GL_LINEAR;
    if (bound == 0)
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_BACK_LEFT,
                                              GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    else
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                              GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    return encoding == GL_SRGB;
}

Resources::~Resources() {
    // The names die with their context; they are deleted only while it is current.
    if (!context || SDL_GL_GetCurrentContext() != context) return;
    if (planes) delete_planes(*planes);
    glDeleteProgram(program);
    glDeleteVertexArrays(1, &vertex_array);
    glDeleteSamplers(1, &sampler);
    glDeleteBuffers(1, &uniforms);
}

// Makes the plane textures and colour block match the picture, doing nothing if its serial was the
// last one uploaded. A picture without a frame, or whose byte count does not fit its size, returns
// early and leaves the previous planes for paint() to show.
void Resources::prepare(const Picture& picture) {
    {
        std::lock_guard lk(serial_mu);
        if (last_serial == picture.serial) return;
    }
    if (!picture.frame) return;
    const Frame& f = *picture.frame;
    const std::size_t w = f.width, h = f.height, n = f.yuv420p.size();
    const std::size_t luma = w * h, chroma = luma / 4;
    // For 1920x1080 the planes take 2073600 + 2 * 518400 = 3110400 bytes. The test for zero also
    // rejects empty pictures, whose expected size would match.
    if (n == 0 || n != luma + 2 * chroma) return;
    const auto ew = static_cast<std::uint32_t>(w & ~std::size_t{1}), eh = static_cast<std::uint32_t>(h & ~std::size_t{1});

    std::lock_guard planes_lock(planes_mu);
    GLint alignment = 4, unit = GL_TEXTURE0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glActiveTexture(GL_TEXTURE0);
    // Textures are kept while the size stays the same, so successive pictures of a video just
    // overwrite their contents.
    if (!planes || planes->width != ew || planes->height != eh) {
        if (planes) delete_planes(*planes);
        PlaneTextures made{ew, eh, {}};
        // An extent of 1 rounds down to 0, so the minimum of 1 keeps the texture itself valid.
        made.textures[0] = plane_texture(std::max(ew, 1u), std::max(eh, 1u));
        made.textures[1] = plane_texture(std::max(ew / 2, 1u), std::max(eh / 2, 1u));
        made.textures[2] = plane_texture(std::max(ew / 2, 1u), std::max(eh / 2, 1u));
        planes = made;
        ++counts.texture_sets;
    }
    // Rows of odd widths are not four-byte aligned: unpacked byte by byte.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const std::uint8_t* bytes = f.yuv420p.data();
    write_plane(planes->textures[0], bytes, ew, ew, eh);
    write_plane(planes->textures[1], bytes + luma, static_cast<std::uint32_t>(w / 2), ew / 2, eh / 2);
    write_plane(planes->textures[2], bytes + luma + chroma, static_cast<std::uint32_t>(w / 2), ew / 2, eh / 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glActiveTexture(static_cast<GLenum>(unit));

    const ColourBlock block = colour_block(f.height, srgb);
    glBindBuffer(GL_UNIFORM_BUFFER, uniforms);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof block, block.data());
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    ++counts.uploads;
    // Recorded last, so a picture that returned early above is not taken for uploaded. This lock
    // nests inside planes_mu; the check at the top releases serial_mu before planes_mu is taken,
    // so the two are not acquired in opposite orders.
    std::lock_guard serial_lock(serial_mu);
    last_serial = picture.serial;
}

// Draws nothing until a first picture has been uploaded. The viewport and scissor are the caller's
// to set.
void Resources::paint() {
    std::lock_guard lk(planes_mu);
    if (planes) draw_planes(*this, *planes);
}

// Draws once with throwaway textures so that the driver does its deferred work before the first
// real picture. The empty scissor box keeps the draw from touching any pixel.
void Resources::warm() {
    if (std::exchange(warmed, true)) return;
    // Planes of sizes that are no powers of two, as pictures' planes mostly are: some drivers
    // build other code for those.
    PlaneTextures warm{6, 6, {plane_texture(6, 6), plane_texture(3, 3), plane_texture(3, 3)}};
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 0, 0);
    draw_planes(*this, warm);
    delete_planes(warm);
}

// Takes planes_mu because prepare() changes the counters while holding it.
Counts Resources::counts_now() {
    std::lock_guard lk(planes_mu);
    return counts;
}

// Needs a current GL context, which is remembered so that the destructor can tell whether the
// names may be deleted. The program is linked first, so a failure returns before any other object
// exists.
Result<VideoSurface, std::string> VideoSurface::create(bool srgb) {
    auto program = link_program(srgb);
    if (!program) return err(program.error());
    auto r = std::make_shared<Resources>();
    r->context = SDL_GL_GetCurrentContext();
    r->program = *program;
    r->srgb = srgb;
    glGenVertexArrays(1, &r->vertex_array);
    glGenSamplers(1, &r->sampler);
    glSamplerParameteri(r->sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(r->sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(r->sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(r->sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(r->sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameterf(r->sampler, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(r->sampler, GL_TEXTURE_MAX_LOD, 32.0f);
    glGenBuffers(1, &r->uniforms);
    GLint previous = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &previous);
    glBindBuffer(GL_UNIFORM_BUFFER, r->uniforms);
    // Reserves storage without contents; prepare() fills it with glBufferSubData, which cannot
    // enlarge a buffer.
    glBufferData(GL_UNIFORM_BUFFER, sizeof(ColourBlock), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(previous));
    VideoSurface s;
    s.resources_ = std::move(r);
    return s;
}

// Queues the picture for drawing between min and max, in screen points. The draw list holds a bare
// pointer, so in_flight_ owns the Callback, and through it the picture and resources, until a
// later frame. At frame 10, entries from frame 9 are dropped while others from frame 10 stay, so
// several pictures can be queued in one frame.
void VideoSurface::callback(ImDrawList* painter, ImVec2 min, ImVec2 max, std::shared_ptr<const Picture> picture) const {
    if (!painter || !picture) return;
    auto cb = std::make_unique<Callback>(Callback{resources_, std::move(picture), ImVec4(min.x, min.y, max.x, max.y)});
    const int frame = ImGui::GetFrameCount();
    {
        std::lock_guard lk(in_flight_->mu);
        auto& list = in_flight_->callbacks;
        // The toolkit drew every earlier frame before this one began.
        std::erase_if(list, [frame](const auto& e) { return e.first < frame; });
        // The callback's clip is the picture itself: the window redraws that box for every
        // frame, and only that box when nothing else changed.
        painter->PushClipRect(min, max, true);
        painter->AddCallback(draw_callback, cb.get());
        painter->PopClipRect();
        // Moving the unique_ptr does not move the Callback, so the pointer already given to the
        // painter stays valid.
        list.emplace_back(frame, std::move(cb));
    }
    painter->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

// May queue more than one callback before the first is rendered; warm() itself lets just the first
// do the work.
void VideoSurface::warm_up(ImDrawList* painter) const {
    if (!painter || resources_->warmed) return;
    // The resources live as long as the surface, which the cell keeps for the process.
    painter->AddCallback(warm_callback, resources_.get());
    painter->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

// The first call wins, even with a null surface: null is stored as a value, distinct from a cell
// that was never set.
bool Cell::set(std::shared_ptr<VideoSurface> surface) {
    std::lock_guard lk(mu_);
    if (value_) return false;
    value_ = std::move(surface);
    return true;
}

// An empty optional means nothing has been decided yet; an optional holding null means there is no
// surface to use.
std::optional<std::shared_ptr<VideoSurface>> Cell::get() const {
    std::lock_guard lk(mu_);
    return value_;
}

// Folds both of those cases into null, for callers that just need to know whether they can draw.
std::shared_ptr<VideoSurface> Cell::surface() const {
    std::lock_guard lk(mu_);
    return value_ ? *value_ : nullptr;
}

// Must run with the GL context current and the target framebuffer bound, since
// framebuffer_converts() reads the current state to choose the shader variant.
void install(Cell& cell) {
    if (cell.get()) return;
    auto made = VideoSurface::create(framebuffer_converts());
    if (!made) {
        log::warn(kTarget, "no GPU video surface ({}): pictures are drawn as textures", made.error());
        // Storing null marks the attempt as made, so later calls return at the top instead of
        // compiling and warning again.
        cell.set(nullptr);
        return;
    }
    cell.set(std::make_shared<VideoSurface>(std::move(made).value()));
}

}  // namespace cw::app::ui::video_surface
