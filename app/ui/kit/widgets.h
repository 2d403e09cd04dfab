// The kit's controls and the relief they are painted in: raised controls with soft shadows, a
// domed face and lit rims that sink in when pressed; hollows for fields and tracks. Each control
// is an immediate-mode widget: called once a frame, it takes its space, animates on the kit's
// clock, paints in the palette of the current theme, records itself for scripted runs and
// accessibility, and answers a Response.
#pragma once

#include <functional>
#include <utility>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/theme.h"

namespace cw::app::ui::widgets {

// What a control answers for this frame.
struct Response {
    ImGuiID id = 0;
    ImVec2 min, max;         // the allocated rectangle
    bool enabled = true;
    bool hovered = false;
    bool held = false;       // the pointer button is down on it
    bool clicked = false;    // a primary click, or a click made from the keyboard
    bool changed = false;    // a toggle switched by the user
    bool focused = false;
    bool gained_focus = false;
    bool keyed = false;         // the click came from Enter or Space
    bool pointer_over = false;  // the pointer is over it, enabled or not (hover texts show on disabled controls)
    bool visible = false;       // not clipped away: worth painting
};

// One clickable of the window, whatever it looks like: where it is, its id, how it reads to
// accessibility and which presses it senses.
struct Clickable {
    ImGuiID id = 0;
    ImVec2 min, max;
    access::Node node;           // its role and label; the step fills in enabled, focused and id
    bool enabled = true;         // besides not being inside a BeginDisabled block
    bool takes_space = true;     // the rectangle is laid out in the window (else drawn over others)
    int button_flags = 0;        // ImGuiButtonFlags: which presses count
    bool senses_drags = false;   // a slider or a divider: the arrows are its own while focused
    bool flips = false;          // a check box: a click flips the record's `on` and is a change
};

// The one interaction step of every clickable: its space, its stop in the Tab order (even when
// clipped, so that Tab scrolls it into view), the pointer's behaviour, its accessibility record
// and the rectangle recorded for scripted runs. A click is a primary press, or Enter or Space
// while it has the focus. Views paint after it from the Response and end with `finish`.
Response interact(Clickable c);
// The kit's own controls: a `size` rectangle at the window's cursor, its id that of `label`.
Response interact(std::string_view label, ImVec2 size, access::Node node);
// After painting: scrolled into view when it gained the focus, the focus ring of `radius`, the
// hand pointer over it while enabled.
void finish(const Response& r, float radius);

struct State {
    float hover = 0;    // 0..1, how far the hover has risen
    float press = 0;    // 0..1, the press envelope
    float opacity = 1;  // applied to every colour of the control

    // The animation state of an enabled control; may ask for repaints while it moves.
    static State of(const Response& response);
};

inline constexpr State kDisabled{0, 0, 0.55f};

struct Inset {
    std::span<const float> shade;  // ring weights, outermost first
    std::span<const float> light;
};
extern const Inset DEEP_INSET;
extern const Inset SMALL_INSET;

// A recoloured mesh, ready to append to a painter.
struct Shape {
    std::vector<ImDrawVert> vtx;
    std::vector<ImDrawIdx> idx;
};

// The scaled colour: every premultiplied channel times k, half up, within 0-255.
theme::Color scale(theme::Color c, float k);

// The hover animation, linear over `seconds`, in our own per-widget memory.
float animate_bool(ImGuiID id, bool target, float seconds);

// Paints the relief of a raised control and gives the face rectangle (the control's moved down
// by `press`), in which the caller draws the label.
std::pair<ImVec2, ImVec2> raised_control(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, float radius,
                       theme::Color top, theme::Color bottom, std::optional<theme::Color> shade, State state);

// How a card rises off the window: its corner radius, its face's top and bottom colours, its
// shadows' shade (none: the palette's own) and their lift while hovered (0 to 1), and how far the
// shadows may reach past the clip at either side (a card that fills a column, its shadows beside it).
struct RaisedCard {
    float radius = 20;
    theme::Color top{}, bottom{};
    std::optional<theme::Color> shade = std::nullopt;
    float hover = 0;
    float overhang = 0;
};
// A card painted raised over min..max: soft shadows, a face shaded from top to bottom, lit rims.
void raised_card(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, const RaisedCard& card);

// Glow, shade and contact: three soft rectangles.
std::vector<Shape> shadows(const theme::Palette& p, ImVec2 min, ImVec2 max, float radius,
                           std::optional<theme::Color> shade, float hover, float strength);
Shape face(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, theme::Color top, theme::Color bottom);
Shape rims(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, float radius, float strength);
std::vector<Shape> inset(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, float radius,
                         const Inset& weights, float strength);
void well(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, float radius, const Inset& weights);
void ring_around(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius);
// face() and inset() painted straight into the painter, without the shapes in between.
void paint_face(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, theme::Color top, theme::Color bottom);
void paint_hollow(ImDrawList* painter, const theme::Palette& p, ImVec2 min, ImVec2 max, float radius,
                  const Inset& weights, float strength);

// What the toolkit would draw for a white shape, with the painter's anti-aliasing and no clip:
// coverage is in the vertices' alpha.
enum class Outline { Fill, InnerStroke };
Shape tessellate(ImDrawList* painter, ImVec2 min, ImVec2 max, float radius, Outline outline, float blur = 1.0f);
// Appends a shape to the painter.
void add(ImDrawList* painter, const Shape& shape);

struct Flow {
    std::vector<ImVec4> items;  // x0, y0, x1, y1 relative to the flow's top-left corner
    float height = 0;
};
Flow flow(std::span<const float> widths, float available, float item_height, float gap_x, float gap_y);

// The grey dome of plain buttons and chips at a hover factor: its top and bottom colours.
std::pair<theme::Color, theme::Color> plain_face(const theme::Palette& p, float hover);

enum class Kind { Main, Plain, Danger };

Response button(std::string_view label, Kind kind, float min_width);
float button_width(std::string_view label, float min_width);
Response chip(std::string_view label);
float chip_width(std::string_view label);
float segment_width(std::span<const std::string_view> labels, float min_width);
// `label` is for accessibility only; the caller flips its value when the response is changed.
Response toggle(std::string_view label, bool value);
using IconPainter = std::function<void(ImDrawList*, ImVec2 min, ImVec2 max, ImU32 colour)>;
Response icon_button(std::string_view label, const IconPainter& icon);
// A plain raised square of `side` points with an icon in the ink colour (muted when disabled);
// `label` is its hover text and accessibility label.
Response square_button(std::string_view label, float side, float radius, const IconPainter& icon);
// The send icon: an upward arrow of three strokes around the face's centre.
void send_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 colour);
// The gear icon: two rings and eight spokes around the face's centre.
void gear_icon(ImDrawList* painter, ImVec2 min, ImVec2 max, ImU32 colour);

}  // namespace cw::app::ui::widgets
