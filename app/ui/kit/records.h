// What the kit painted this frame, kept for scripted runs: Dear ImGui's draw data holds only
// triangles, so every kit widget writes down its texts, the rectangles that sense clicks and the
// named textures it drew.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace cw::app::ui::records {

// Background: the main window's panels and central area. Foreground: modal cards, palettes,
// overlays, toasts.
enum class Layer { Background, Foreground };

struct Rect {
    ImVec2 min, max;
    bool contains(ImVec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
};

struct Text {
    std::string text;
    ImVec2 centre;  // of the laid-out text's bounding rectangle, in screen points
    Rect clip;
    Layer layer = Layer::Background;
    Rect rect{};  // the laid-out text's bounding rectangle, in screen points
};

struct Widget {
    Rect rect{};
    bool enabled = true;
    Layer layer = Layer::Background;
};

struct Texture {
    std::string name;
    ImTextureID id = nullptr;
};

// Empties the records; the kit calls it at the start of every frame.
void begin_frame();

// A text laid out over `rect`, drawn clipped to `clip`.
void text(std::string_view text, Rect rect, Rect clip);
// The painter's current clip rectangle (everything when it has none).
Rect clip_of(const ImDrawList* painter);
void widget(Rect rect, bool enabled);
// A named texture drawn this frame (the compare view's "compare-0" and "compare-1", say); a
// texture drawn twice is kept once.
void texture(std::string_view name, ImTextureID id);
// Draws the texture over [min, max] and records it under its name.
void draw_texture(ImDrawList* painter, std::string_view name, ImTextureID id, ImVec2 min, ImVec2 max);

// In paint order.
const std::vector<Text>& texts();
// In paint order: search from the back for "latest first".
const std::vector<Widget>& widgets();
// In the order first drawn.
const std::vector<Texture>& textures();

// The layer that records made now go to.
Layer layer();
// Records made while it lives go to `l` (modal cards and overlays).
struct LayerScope {
    explicit LayerScope(Layer l);
    ~LayerScope();
    LayerScope(const LayerScope&) = delete;
    LayerScope& operator=(const LayerScope&) = delete;
    Layer previous;
};

}  // namespace cw::app::ui::records
