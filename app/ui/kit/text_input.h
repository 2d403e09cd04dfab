// The kit's text fields, drawn as a sunken well: the single-line field, its secret form for API
// keys, and the chat composer's multi-line field. Both edit a text owned by the caller, in place,
// once a frame, through our own editor (editor.h), never through the toolkit's InputText, which
// loses characters above U+FFFF on 16-bit builds and cannot wrap. The cursor, selection, undo
// history and scroll offset live in per-widget memory, dropped (and wiped) once a field is not
// drawn for a frame.
#pragma once

#include <string>
#include <string_view>

#include <imgui.h>

#include "app/ui/kit/editor.h"
#include "app/ui/kit/widgets.h"

namespace cw::app::ui::text_input {

inline constexpr float kHeight = 34;
inline constexpr float kFontSize = 15;
inline constexpr float kRadius = 10;

// The response of a field's text edit.
struct Response : widgets::Response {
    bool lost_focus = false;
    bool entered = false;    // Enter ended a single-line editing; the field gave up the focus
    bool composing = false;  // an input method's composition is open: Enter and Escape are its own
    bool cut = false;        // a paste was longer than the field takes (4,096 or 100,000 code
                             // points) and only its start went in
};

// The composer's output: its response, the cursor and the laid-out text.
struct Output {
    Response response;
    int cursor = 0;          // in code points
    int rows = 1;            // laid-out rows of the text, wrapped as shown
    float row_height = kFontSize;
};

// The single-line field over the full available width, 34 high.
Response text_input(std::string& text, std::string_view hint);
// As text_input, for an API key: bullets shown and recorded (the key itself while `revealed`),
// nothing copied or cut out, no undo history, no composition shown; the buffers that held the
// key are wiped when they are freed.
Response secret_input(std::string& key, std::string_view hint, bool revealed = false);
// The multi-line composer over the caller's rectangle, keeping `right_reserve` free at the
// well's right edge for the caller's buttons. With `submit`, a plain Enter hands it the text
// as typed up to that key, in the order the frame's keys came (Shift+Enter breaks the line);
// without, Enter breaks the line too.
Output composer(ImVec2 min, ImVec2 max, std::string& text, std::string_view hint, float right_reserve,
                const editor::Field::Submit& submit = {});

// The composer's right text margin: 10 + the reserve, to the nearest point, at most 127.
float right_margin(float right_reserve);
// The composer hint's wrap width in a well `width` wide: at least 1.
float hint_wrap_width(float width, float right_reserve);

// Whether a field holds the keyboard focus: the focused control is a field that had it when it
// was last drawn. Views that act on keys before the fields are drawn ask it.
bool field_focused();

// Called by the kit at the end of every frame: drops (and wipes) the state of fields not drawn
// in it, and ends a composition that no focused field shows.
void end_frame();
// Drops every field's state: the window calls it when it closes.
void forget_all();

}  // namespace cw::app::ui::text_input
