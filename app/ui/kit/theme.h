// The two themes of the window and their palettes, read once from the embedded design tokens
// (assets/design/tokens.json).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

struct ImGuiContext;
struct ImDrawList;
struct ImVec2;

namespace cw::app::ui {

// Pearl is the light theme, graphite the dark one.
enum class ThemeKind { Pearl, Graphite };

namespace theme {

// 8-bit sRGB channels with red, green and blue premultiplied by alpha, as the tokens are.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Color&, const Color&) = default;
};

// Every colour and relief factor a view draws with, in the tokens' order.
struct Palette {
    Color ground;
    Color ground_top;
    Color ground_bottom;
    Color surface;
    Color surface_top;
    Color surface_bottom;
    Color raised;
    Color raised_top;
    Color raised_bottom;
    Color raised_hover;
    Color raised_hover_top;
    Color raised_hover_bottom;
    Color shade;
    Color glow;
    Color contact;
    Color lip;
    Color rim;
    Color brand_shade;
    Color inset_shade;
    Color inset_light;
    Color engrave;
    float engrave_dy = 0.0f;
    float sheen = 0.0f;
    float dusk = 0.0f;
    Color sunken;
    Color sunken_top;
    Color sunken_bottom;
    Color screen_top;
    Color screen_bottom;
    Color line;
    Color text;
    Color text_secondary;
    Color muted;
    Color brand;
    Color accent;
    Color accent_hover;
    Color accent_pressed;
    Color on_accent;
    Color control_on;
    Color control_on_top;
    Color control_on_bottom;
    Color control_on_hollow_bottom;
    Color on_control;
    Color on_edge;
    Color track_edge;
    Color brand_ink;
    Color screen_ink;
    Color focus;
    Color info;
    Color info_soft;
    Color info_soft_top;
    Color info_soft_bottom;
    Color danger;
    Color danger_soft;
    Color danger_soft_top;
    Color danger_soft_bottom;
    Color danger_soft_hover;
    Color danger_soft_hover_top;
    Color danger_soft_hover_bottom;
    Color success;
    Color success_soft;
    Color success_soft_top;
    Color success_soft_bottom;
    Color success_soft_hover;
    Color success_soft_hover_top;
    Color success_soft_hover_bottom;
    Color gauge_edge;
    Color trough_top;
    Color trough_bottom;
    Color water_top;
    Color water_bottom;
    Color gauge_halo;

    // The palette of a theme named in the tokens ("pearl", "graphite"); a missing or broken
    // token is a fatal error naming it.
    static Palette read(std::string_view theme);
};

// The parsed token document, parsed on the first call and kept for the process.
const nlohmann::json& tokens();

// A colour of the tokens: document, then section, key and theme.
Color token(std::string_view section, std::string_view key, std::string_view theme);
// A relief factor: document, then "relief", key and theme.
float relief(std::string_view key, std::string_view theme);

// Installs both palettes into the toolkit's styles on the first call for a context, then only
// switches the context to the kind's style: every frame, cheap after the first.
void apply(ImGuiContext* ctx, ThemeKind kind);
// The kind last applied to the current context (pearl before any): the choice rule of every
// view that draws.
ThemeKind current();
const Palette& current_palette();
// The window ground under everything else: flat for pearl, a vertical gradient for graphite.
void paint_ground(ImDrawList* painter, const ImVec2& min, const ImVec2& max, ThemeKind kind);
// The mix of two colours per channel, alpha included: a * (1 - t) + b * t, half up, within 0-255.
Color mix(Color a, Color b, float t);

// The kind's palette, read on the first call and never again.
const Palette& palette(ThemeKind kind);
std::string_view theme_name(ThemeKind kind);

// The one conversion from a premultiplied colour to the toolkit's straight-alpha colour
// (ImU32: red in the low byte).
std::uint32_t to_u32(Color c);

// A colour string of the tokens: "#rrggbb", "#rrggbbaa" or "rgba(r,g,b,a)", premultiplied.
// The error is empty: the caller names the token.
Result<Color, std::string> parse_color(std::string_view text);

// Reading from a given document; the fatal texts are the same. For tests of broken documents.
Color token_in(const nlohmann::json& doc, std::string_view section, std::string_view key, std::string_view theme);
float relief_in(const nlohmann::json& doc, std::string_view key, std::string_view theme);
Palette read_in(const nlohmann::json& doc, std::string_view theme);
// Parses a token document; text that is not JSON is a fatal error.
nlohmann::json parse_tokens(std::string_view text);

}  // namespace theme
}  // namespace cw::app::ui
