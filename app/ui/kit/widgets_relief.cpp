// Relief painting: every face, rim and ring is the toolkit's own anti-aliased mesh of a white
// shape, recoloured vertex by vertex; the vertices' alpha is the edge's coverage.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <unordered_map>

#include <imgui_internal.h>

#include "app/ui/kit/widgets.h"

namespace cw::app::ui::widgets {
namespace {

using theme::Color;

constexpr float kDeepShade[] = {1.0f, 0.75f, 0.52f, 0.34f, 0.2f, 0.1f, 0.04f};
constexpr float kDeepLight[] = {0.9f, 0.45f, 0.15f};
constexpr float kSmallShade[] = {0.9f, 0.55f, 0.3f, 0.12f};
constexpr float kSmallLight[] = {0.8f, 0.3f};

Color covered(Color c, unsigned coverage) {
    auto ch = [&](std::uint8_t v) { return static_cast<std::uint8_t>((unsigned(v) * coverage + 127) / 255); };
    return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

unsigned coverage_of(const ImDrawVert& v) { return v.col >> IM_COL32_A_SHIFT & 0xFF; }

// Every vertex recoloured from its position, times its coverage.
template <class F>
Shape recoloured(Shape s, F colour_at) {
    for (auto& v : s.vtx) v.col = theme::to_u32(covered(colour_at(v.pos), coverage_of(v)));
    return s;
}

float weight(std::span<const float> list, std::size_t i) { return i < list.size() ? list[i] : 0.0f; }

}  // namespace

const Inset DEEP_INSET{kDeepShade, kDeepLight};
const Inset SMALL_INSET{kSmallShade, kSmallLight};

Color scale(Color c, float k) {
    auto ch = [k](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::clamp(float(v) * k + 0.5f, 0.0f, 255.0f));
    };
    return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

namespace {

// The toolkit's mesh of a white shape, in a scratch list reused from call to call.
const ImDrawList& scratch_mesh(const ImDrawListSharedData* data, ImDrawListFlags flags, ImVec2 min, ImVec2 max,
                               float radius, Outline outline, float blur) {
    static ImDrawList* scratch = nullptr;
    if (!scratch || scratch->_Data != data) {
        delete scratch;
        scratch = new ImDrawList(const_cast<ImDrawListSharedData*>(data));
    }
    ImDrawList& dl = *scratch;
    dl._ResetForNewFrame();
    // Lines as geometry, not the texture path, so that coverage lands in the vertices' alpha.
    dl.Flags = flags & ~ImDrawListFlags_AntiAliasedLinesUseTex;
    dl.PushClipRect(ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f));
    dl.PushTextureID(ImGui::GetIO().Fonts->TexID);
    if (outline == Outline::Fill) {
        dl._FringeScale = std::max(blur, 1.0f);
        dl.AddRectFilled(min, max, IM_COL32_WHITE, radius);
    } else {
        dl.AddRect(min, max, IM_COL32_WHITE, radius, 0, 1.0f);
    }
    return dl;
}

// A white mesh depends only on the shape's size, corners, blur and the painter's anti-aliasing,
// and on where it lies within a pixel: everything else is a shift. Controls keep their sizes from
// frame to frame, so each mesh is tessellated once and shifted into place after that.
struct MeshKey {
    const ImDrawListSharedData* data;
    float circle_error;  // the shared data's tessellation of corners
    ImDrawListFlags flags;
    Outline outline;
    float w, h, fx, fy, radius, blur;
    bool operator==(const MeshKey&) const = default;
};

struct MeshKeyHash {
    std::size_t operator()(const MeshKey& k) const {
        std::size_t h = std::hash<const void*>()(k.data);
        auto mix = [&h](float v) { h = h * 1000003u ^ std::hash<float>()(v); };
        for (float v : {k.circle_error, k.w, k.h, k.fx, k.fy, k.radius, k.blur}) mix(v);
        return h * 31u + std::size_t(k.flags) * 2u + std::size_t(k.outline);
    }
};

// A cached mesh, its positions relative to the whole-pixel corner it was made at.
struct Mesh {
    ImVec2 origin;
    Shape shape;
};

// The cache is bounded: past this many shapes (a window dragged through many sizes) it starts over.
constexpr std::size_t kMeshesKept = 4096;

struct Placed {
    const Shape& shape;
    ImVec2 shift;  // added to every position
    MeshKey key;
};

Placed cached_mesh(const ImDrawListSharedData* data, ImDrawListFlags flags, ImVec2 min, ImVec2 max, float radius,
                   Outline outline, float blur) {
    static std::unordered_map<MeshKey, Mesh, MeshKeyHash> meshes;
    flags &= ~ImDrawListFlags_AntiAliasedLinesUseTex;
    if (outline != Outline::Fill) blur = 1.0f;
    const ImVec2 corner(std::floor(min.x), std::floor(min.y));
    const MeshKey key{data, data->CircleSegmentMaxError, flags, outline, max.x - min.x, max.y - min.y,
                      min.x - corner.x, min.y - corner.y, radius, blur};
    auto it = meshes.find(key);
    if (it == meshes.end()) {
        if (meshes.size() >= kMeshesKept) meshes.clear();
        const ImDrawList& dl = scratch_mesh(data, flags, min, max, radius, outline, blur);
        Mesh m{corner, {}};
        m.shape.vtx.assign(dl.VtxBuffer.begin(), dl.VtxBuffer.end());
        m.shape.idx.assign(dl.IdxBuffer.begin(), dl.IdxBuffer.end());
        it = meshes.emplace(key, std::move(m)).first;
    }
    return {it->second.shape, corner - it->second.origin, key};
}

Shape copied(const Placed& mesh) {
    Shape s{mesh.shape.vtx, mesh.shape.idx};
    for (auto& v : s.vtx) v.pos += mesh.shift;
    return s;
}

// How a mesh is coloured: what its colour function reads besides the position within the
// shape (a kind, colours and factors), so that the colours of a shape painted the same way
// again are kept with it.
struct Paint {
    std::array<std::uint32_t, 7> words{};
    bool operator==(const Paint&) const = default;
};

std::uint32_t word(Color c) { return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24; }
std::uint32_t word(float f) { return std::bit_cast<std::uint32_t>(f); }

struct PaintKey {
    MeshKey mesh;
    Paint paint;
    bool operator==(const PaintKey&) const = default;
};

struct PaintKeyHash {
    std::size_t operator()(const PaintKey& k) const {
        std::size_t h = MeshKeyHash()(k.mesh);
        for (std::uint32_t w : k.paint.words) h = h * 1000003u ^ w;
        return h;
    }
};

// The colour of every vertex of the mesh, times its coverage.
template <class F>
std::vector<ImU32> colours_of(const Placed& mesh, F colour_at) {
    std::vector<ImU32> out;
    out.reserve(mesh.shape.vtx.size());
    // Neighbouring vertices mostly share colour and coverage: convert once for a run of them.
    Color last{};
    unsigned last_coverage = 256;
    ImU32 packed = 0;
    for (const auto& v : mesh.shape.vtx) {
        Color c = colour_at(v.pos + mesh.shift);
        unsigned coverage = coverage_of(v);
        if (coverage != last_coverage || !(c == last)) {
            packed = theme::to_u32(covered(c, coverage));
            last = c;
            last_coverage = coverage;
        }
        out.push_back(packed);
    }
    return out;
}

// Appends the mesh to the painter in place with the colours `paint` gives it, kept from the
// last time the same shape was painted the same way.
template <class F>
void emit(ImDrawList* painter, const Placed& mesh, const Paint& paint, F colour_at) {
    if (mesh.shape.idx.empty()) return;
    static std::unordered_map<PaintKey, std::vector<ImU32>, PaintKeyHash> painted;
    const PaintKey key{mesh.key, paint};
    auto it = painted.find(key);
    if (it == painted.end()) {
        if (painted.size() >= kMeshesKept) painted.clear();
        it = painted.emplace(key, colours_of(mesh, colour_at)).first;
    }
    const std::vector<ImU32>& cols = it->second;
    painter->PrimReserve(int(mesh.shape.idx.size()), int(mesh.shape.vtx.size()));
    auto base = static_cast<ImDrawIdx>(painter->_VtxCurrentIdx);
    const ImVec2 uv = painter->_Data->TexUvWhitePixel;
    for (std::size_t i = 0; i < mesh.shape.vtx.size(); ++i)
        painter->PrimWriteVtx(mesh.shape.vtx[i].pos + mesh.shift, uv, cols[i]);
    for (auto i : mesh.shape.idx) painter->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

Placed mesh_for(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, Outline outline, float blur = 1.0f) {
    return cached_mesh(painter->_Data, painter->Flags, min, max, radius, outline, blur);
}

}  // namespace

Shape tessellate(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, Outline outline, float blur) {
    return copied(mesh_for(painter, min, max, radius, outline, blur));
}

void add(ImDrawList* painter, const Shape& shape) {
    if (shape.idx.empty()) return;
    painter->PrimReserve(int(shape.idx.size()), int(shape.vtx.size()));
    auto base = static_cast<ImDrawIdx>(painter->_VtxCurrentIdx);
    for (const auto& v : shape.vtx) painter->PrimWriteVtx(v.pos, painter->_Data->TexUvWhitePixel, v.col);
    for (auto i : shape.idx) painter->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

namespace {

struct SoftRect {
    ImVec2 offset;
    float blur;
    Color colour;
};

// Glow, shade and contact of a raised shape, in painting order.
std::array<SoftRect, 3> shadow_specs(const theme::Palette& p, std::optional<Color> shade, float hover, float strength) {
    const float h = std::clamp(hover, 0.0f, 1.0f);
    const float shade_blur = std::min(std::round((5 * h + 10) * 0.6f), 255.0f);
    return {{
        {ImVec2(-1.8f, -1.8f), 4, scale(p.glow, strength)},
        {ImVec2((1.5f * h + 4) * 0.6f, (2 * h + 5) * 0.6f), shade_blur, scale(shade.value_or(p.shade), strength)},
        {ImVec2(1, 1), 3, scale(p.contact, strength)},
    }};
}

float shadow_radius(ImVec2 min, ImVec2 max, float radius) {
    return std::max(std::round(std::min(radius, std::min(max.x - min.x, max.y - min.y) * 0.5f)), 0.0f);
}

Placed shadow_mesh(const SoftRect& s, ImVec2 min, ImVec2 max, float radius) {
    ImDrawListFlags flags = ImGui::GetStyle().AntiAliasedFill ? ImDrawListFlags_AntiAliasedFill : 0;
    return cached_mesh(ImGui::GetDrawListSharedData(), flags, min + s.offset, max + s.offset,
                        shadow_radius(min, max, radius), Outline::Fill, s.blur);
}

auto gradient(ImVec2 min, ImVec2 max, Color top, Color bottom) {
    const float height = std::max(max.y - min.y, 1.0f);
    return [=](ImVec2 pos) { return theme::mix(top, bottom, std::clamp((pos.y - min.y) / height, 0.0f, 1.0f)); };
}

auto rim_colours(const theme::Palette& p, ImVec2 min, ImVec2 max, float radius, float strength) {
    const float reach = 0.8f * radius + 1;
    return [=, &p](ImVec2 pos) {
        float top = std::clamp(1 - (pos.y - min.y) / reach, 0.0f, 1.0f);
        float bottom = std::clamp(1 - (max.y - pos.y) / reach, 0.0f, 1.0f);
        return top >= bottom ? scale(p.lip, top * strength) : scale(p.rim, bottom * strength);
    };
}

// Ring i of a hollow, coloured against the outer rectangle.
auto ring_colours(const theme::Palette& p, ImVec2 min, ImVec2 max, float radius, const Inset& weights, std::size_t i,
                  float strength) {
    const float shade_w = weight(weights.shade, i), light_w = weight(weights.light, i);
    return [=, &p](ImVec2 pos) {
        float e = (std::min(max.x - pos.x, max.y - pos.y) - std::min(pos.x - min.x, pos.y - min.y)) / (radius + 3) + 0.5f;
        e = std::clamp(e, 0.0f, 1.0f);
        return e >= 0.5f ? scale(p.inset_shade, shade_w * strength * (2 * e - 1))
                         : scale(p.inset_light, light_w * strength * (1 - 2 * e));
    };
}

std::size_t ring_count(const Inset& weights) { return std::max(weights.shade.size(), weights.light.size()); }

Placed ring_mesh(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, std::size_t i) {
    const float d = float(i);
    return mesh_for(painter, min + ImVec2(d, d), max - ImVec2(d, d), std::max(radius - d, 0.0f), Outline::InnerStroke);
}

template <class F>
Shape shape_of(const Placed& mesh, F colour_at) {
    return recoloured(copied(mesh), colour_at);
}

void paint_inset(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, float radius,
                 const Inset& weights, float strength) {
    for (std::size_t i = 0; i < ring_count(weights); ++i)
        emit(painter, ring_mesh(painter, min, max, radius, i),
             Paint{{3, word(p.inset_shade), word(p.inset_light), word(radius),
                    word(weight(weights.shade, i) * strength), word(weight(weights.light, i) * strength),
                    static_cast<std::uint32_t>(i)}},
             ring_colours(p, min, max, radius, weights, i, strength));
}

}  // namespace

std::vector<Shape> shadows(const theme::Palette& p, ImVec2 min, ImVec2 max, float radius,
                           std::optional<Color> shade, float hover, float strength) {
    std::vector<Shape> out;
    for (const auto& s : shadow_specs(p, shade, hover, strength))
        out.push_back(shape_of(shadow_mesh(s, min, max, radius), [c = s.colour](ImVec2) { return c; }));
    return out;
}

void raised_card(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, const RaisedCard& card) {
    if (card.overhang > 0) {
        const ImVec4 clip = painter->_ClipRectStack.back();
        painter->PushClipRect(ImVec2(clip.x - card.overhang, clip.y), ImVec2(clip.z + card.overhang, clip.w), false);
    }
    for (const auto& s : shadows(p, min, max, card.radius, card.shade, card.hover, 1)) add(painter, s);
    if (card.overhang > 0) painter->PopClipRect();
    paint_face(painter, min, max, card.radius, card.top, card.bottom);
    add(painter, rims(painter, p, min, max, card.radius, 1));
}

Shape face(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, Color top, Color bottom) {
    return shape_of(mesh_for(painter, min, max, radius, Outline::Fill), gradient(min, max, top, bottom));
}

Shape rims(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, float radius, float strength) {
    return shape_of(mesh_for(painter, min, max, radius, Outline::InnerStroke), rim_colours(p, min, max, radius, strength));
}

std::vector<Shape> inset(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, float radius,
                         const Inset& weights, float strength) {
    std::vector<Shape> rings;
    for (std::size_t i = 0; i < ring_count(weights); ++i)
        rings.push_back(shape_of(ring_mesh(painter, min, max, radius, i), ring_colours(p, min, max, radius, weights, i, strength)));
    return rings;
}

void paint_face(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, Color top, Color bottom) {
    emit(painter, mesh_for(painter, min, max, radius, Outline::Fill), Paint{{1, word(top), word(bottom)}},
         gradient(min, max, top, bottom));
}

void paint_hollow(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, float radius,
                  const Inset& weights, float strength) {
    paint_inset(painter, p, min, max, radius, weights, strength);
}

void well(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, float radius, const Inset& weights) {
    paint_face(painter, min, max, radius, p.sunken_top, p.sunken_bottom);
    paint_inset(painter, p, min, max, radius, weights, 1.0f);
    painter->AddRect(min, max, theme::to_u32(p.track_edge), radius, 0, 1.0f);
}

void ring_around(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius) {
    const theme::Palette& p = theme::current_palette();
    // The ring lies outside the control, where the clip of the control's own area (a field's
    // floating window, a scroll area's or a card's inner rectangle) would cut it to corners or an
    // edge: it may reach its own width past that clip, no further, so that a control scrolled
    // half out of view does not ring over its neighbours.
    const ImVec4 c = painter->_ClipRectStack.empty() ? ImVec4(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX)
                                                     : painter->_ClipRectStack.back();
    constexpr float kReach = 5;  // the outer stroke's 4 pixels and its smoothed edge
    ImRect clip(min - ImVec2(kReach, kReach), max + ImVec2(kReach, kReach));
    clip.ClipWithFull(ImRect(c.x - kReach, c.y - kReach, c.z + kReach, c.w + kReach));
    painter->PushClipRect(clip.Min, ImMax(clip.Min, clip.Max), false);
    painter->AddRect(min - ImVec2(1, 1), max + ImVec2(1, 1), theme::to_u32(p.surface), radius + 1, 0, 2.0f);
    painter->AddRect(min - ImVec2(3, 3), max + ImVec2(3, 3), theme::to_u32(p.focus), std::min(radius + 3, 255.0f), 0,
                     2.0f);
    painter->PopClipRect();
}

std::pair<ImVec2, ImVec2> raised_control(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max,
                                         float radius, Color top, Color bottom, std::optional<Color> shade,
                                         State state) {
    const float fade = 1 - state.press;
    const ImVec2 down(0, state.press);
    const ImVec2 fmin = min + down, fmax = max + down;
    if (fade > 0)
        for (const auto& s : shadow_specs(p, shade, state.hover, fade * state.opacity))
            emit(painter, shadow_mesh(s, min, max, radius), Paint{{4, word(s.colour)}},
                 [c = s.colour](ImVec2) { return c; });
    Color t = scale(theme::mix(top, bottom, state.press), state.opacity);
    Color b = scale(theme::mix(bottom, top, state.press), state.opacity);
    paint_face(painter, fmin, fmax, radius, t, b);
    if (fade > 0)
        emit(painter, mesh_for(painter, fmin, fmax, radius, Outline::InnerStroke),
             Paint{{2, word(p.lip), word(p.rim), word(radius), word(fade * state.opacity)}},
             rim_colours(p, fmin, fmax, radius, fade * state.opacity));
    if (state.press > 0) paint_inset(painter, p, fmin, fmax, radius, SMALL_INSET, state.press * state.opacity);
    return {fmin, fmax};
}

Flow flow(std::span<const float> widths, float available, float item_height, float gap_x, float gap_y) {
    Flow f;
    float x = 0, y = 0;
    for (float w : widths) {
        if (x > 0 && x + w > available) {
            y += item_height + gap_y;
            x = 0;
        }
        f.items.emplace_back(x, y, x + w, y + item_height);
        x += w + gap_x;
    }
    f.height = widths.empty() ? 0 : y + item_height;
    return f;
}

}  // namespace cw::app::ui::widgets
