// The pieces a card is drawn with, apart from the card itself: its buttons (what each one
// does, how it looks), the sunken blocks of lines, the strip of the passages a cut list keeps,
// an assembly's list of inputs and the text of FFmpeg's details. Everything but the drawing
// calls is plain data, tested without a window.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/kit/records.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "core/ffmpeg/segments.h"

namespace cw::app::ui::action_card {

struct Assembly;

// What a card's button does; the numbers are the buttons' codes.
enum class Action : std::uint8_t {
    Read = 0,
    Compare = 1,
    Open = 2,
    ShowInFolder = 3,
    Run = 4,  // Run, Run anyway, Replace, Confirm run
    DownloadModel = 5,
    Preview = 6,
    Edit = 7,
    Copy = 8,
    SaveElsewhere = 9,
    Reencode = 10,
    SavePreset = 11,
    Cancel = 12,
};

// One button of a card's row.
struct CardButtonSpec {
    std::string label;  // from the string tables
    Action action = Action::Cancel;
    bool secondary = true;  // the plain kind; the main kind starts work
    bool enabled = true;
    bool operator==(const CardButtonSpec&) const = default;
};

// The widget of a spec: the kit's main button, or its plain one when secondary. Disabled, it
// is dimmed and ignores clicks and keys.
struct CardButton {
    std::string_view label;
    bool secondary = true;

    widgets::Response show(bool enabled) const;
};

// A result button (Read, Compare, Open, Show in folder) is disabled while the file is not
// known to be there, and says so on hover.
bool about_result(Action action);

// The most of an outside text (a title, a command) a card lays out each frame; past it, "…".
inline constexpr std::size_t kShownMaxBytes = 16 * 1024;
// The text made visible as data (text::shown) and cut at kShownMaxBytes, then "…".
std::string shown_bounded(std::string_view text);

// A block on the well's colour (8 points of margin, corner radius 8, no stroke) over the full
// available width, with `body` drawn inside it.
void sunken(const std::function<void()>& body);
// A sunken block of lines, each its own 13-point label in ink-1, wrapped at the block's width,
// each made visible and bounded as shown_bounded does.
void sunken_lines(std::span<const std::string> lines);
void sunken_lines(std::span<const std::string_view> lines);

// The text drawn as data in `size` points of `font` and `colour`, wrapped at the available
// width; it takes its place in the layout.
void paint_label(ImFont* font, float size, theme::Color colour, std::string_view text);

// A frame painted behind what `body` draws, `width` points wide: the fill, a 1-point stroke
// when given, the corner radius and the inner margin on every side. Inside it, the content's
// right edge is the frame's, less the margin. The frame's rectangle.
records::Rect framed(float width, float margin, float radius, theme::Color fill, std::optional<theme::Color> stroke,
                     const std::function<void()>& body);

// ---- an assembly's inputs ----

// The lines of an assembly's block: each input by its file name (with " — " and its duration
// when known), as "Background: …" and "Inset: …" in a picture-in-picture, else numbered from
// 1; then "Output: …".
std::vector<std::string> assembly_lines(const Assembly& assembly);

// ---- a cut list's passages ----

struct Passage {
    std::chrono::nanoseconds start{}, end{};
    bool kept = false;
    bool operator==(const Passage&) const = default;
};

// The kept spans, in order, and the removed passages between, before and after them up to
// the video's total; nothing without spans or total.
std::vector<Passage> passages(std::span<const ffmpeg::segments::Span> kept, std::chrono::nanoseconds total);
// Each passage's width in a strip `width` wide: a share of the width by its length, and at
// least min(2, width / count), so that a short passage still shows.
std::vector<float> passage_widths(std::span<const Passage> list, float width);
// "HH:MM:SS.mmm-HH:MM:SS.mmm" of each passage of that kind, joined by ", ".
std::string passages_text(std::span<const Passage> list, bool kept);
// "Kept passages: ….", then " Removed passages: …." when any was removed.
std::string strip_text(std::span<const Passage> list);
// Draws the 12-point-high strip over the available width (it senses hover only) and gives its
// accessible text.
std::string passage_strip(std::span<const Passage> list);

// ---- FFmpeg's details ----

// The details' largest text; a longer one is cut there and ends in "…".
inline constexpr std::size_t kDetailsMaxBytes = 64 * 1024;
// The details' scroll area shows at most this many rows.
inline constexpr int kDetailsRows = 12;

// The lines joined by line feeds, their controls made visible (they are data), at most
// kDetailsMaxBytes and then "…".
std::string details_text(std::span<const std::string> lines);

}  // namespace cw::app::ui::action_card
