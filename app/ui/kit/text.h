// The kit's text rules. Outside text (model answers, file names, server and child output) is data:
// it is drawn only through these calls, never as a format string or a widget id, with its
// invisible controls made visible so that it cannot hide or reorder what it shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace cw::app::ui::text {

// The text with C0 and C1 controls (other than line feed and tab), DEL, and the characters that
// draw as nothing or as a plain space while being something else (the bidi embeddings,
// overrides, isolates and marks, zero-width and other format characters, fillers, the no-break
// and other spaces than U+0020) made visible: C0 as the control pictures (U+2400 block), DEL as
// U+2421, the others as "<U+XXXX>". Invalid UTF-8 shows as U+FFFD.
std::string shown(std::string_view text);

// The text wrapped at `width` into at most `max_rows` rows; when it does not fit, the last row
// ends in "…". Rows keep the text's own line breaks. max_rows 0: no limit.
std::vector<std::string> wrap(ImFont* font, float size, std::string_view text, float width, std::size_t max_rows);

// Draws one run of text (no format, no id) and records it for scripted runs. The painter's
// current clip rectangle is the recorded clip.
void draw(ImDrawList* painter, ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text);

// The text as a plain item of the current window (TextUnformatted), recorded as drawn.
void label(std::string_view text);

// The text as a label of the current window wrapped at its right edge (the current wrap width),
// recorded as drawn.
void wrapped(std::string_view text);

// The laid-out size of one line of text, without wrapping.
ImVec2 measure(ImFont* font, float size, std::string_view text);

}  // namespace cw::app::ui::text
