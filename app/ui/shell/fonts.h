// The interface's fonts: five embedded faces (Manrope's three weights, Noto Sans CJK JP and
// Symbola) arranged into four families, each tried in order for every glyph. Latin is baked at
// start; every other glyph is added when text that needs it is first seen, in batches at most
// every 100 ms, the new atlas built off the window thread and swapped in before the next frame.
// The first of these rebuilds also bakes the families at the sizes the views draw text at (Latin
// and punctuation only), so that small text is not a scaled-down 16-pixel bake; a whole size
// first drawn later is baked with the next rebuild. Bakes under 16 pixels give a space at least
// 3 pixels: the font's own 2 would run words together there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

struct ImGuiIO;
struct ImFont;

namespace cw::app::ui::fonts {

// One embedded font, registered whole under its name.
struct Font {
    std::string_view name;  // "display", "regular", "strong", "fallback-jp", "fallback-emoji"
    std::span<const std::uint8_t> bytes;
    int collection_index = 0;  // face number inside a collection (.ttc)
};

enum class Family { Proportional, Monospace, Display, Strong };

struct FamilyDefinition {
    Family family;
    std::string_view name;                 // "proportional", "monospace", "display", "strong"
    float size = 0;                        // pixels
    std::vector<std::string_view> fonts;   // font names, tried in this order for every glyph
};

struct Definitions {
    std::vector<Font> fonts;
    std::vector<FamilyDefinition> families;
};

// The font set: the five fonts and the four families.
Definitions definitions();

// Starts building the start atlas on a thread of its own ("cwr-start-fonts"): it needs no window,
// so it is built while the window is being made, and the next install() takes it instead of
// building one. Without a thread, nothing (install() builds it).
void prepare();
// Builds the families into io.Fonts with the FreeType builder (replacing the built-in font) and
// starts the glyph service. Window thread, once per window, after the ImGui context exists.
void install(ImGuiIO& io);
// Stops the glyph service (joins its builder) and forgets the fonts. The shell calls it after the
// loop, before the ImGui context goes.
void uninstall();
// How the glyph service wakes the window (a repaint after the given delay, 0 for now); the shell
// sets it before the window's creation hook runs.
void set_repaint(std::function<void(std::chrono::nanoseconds)> repaint_after);
// The family's font in the current atlas; nullptr before install().
ImFont* family(Family family);
// The family's font, else (before install) the toolkit's current font: what views draw with.
ImFont* font_of(Family family);
// The font to draw `text` with in `font`'s family at `size` pixels: the family baked at that size
// when it is and holds every character of the text, else `font` itself (drawn scaled; a whole
// size not baked yet is asked for). Measure and draw a text with the same choice.
ImFont* sized(ImFont* font, float size, std::string_view text);
// A size text of a family was drawn at that can have no bake of its own (a fractional size, one
// out of the baked range or past the bound on bakes): it draws scaled.
struct UnbakedSize {
    Family family;
    float size;
};
// Those sizes since the last install(), each once.
std::vector<UnbakedSize> unbaked_sizes();
// Asks for the glyphs of `text` that the atlas lacks. Window thread; cheap when none are missing.
void note_text(std::string_view text);
// Window thread, before NewFrame (the shell calls it): starts a due rebuild, swaps in a finished
// atlas and renews the GL font texture. True when a new atlas was swapped in.
bool before_frame();
// True while glyphs asked for are not in the current atlas yet.
bool pending();
// True when the toolkit holds every code point (built from source with 32-bit characters); on the
// fallback build code points above U+FFFF draw as the fallback glyph, the text itself unchanged.
bool full_unicode();

}  // namespace cw::app::ui::fonts
