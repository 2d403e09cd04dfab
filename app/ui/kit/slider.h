// The kit's horizontal slider over a double. It does not own the value: it answers what the user
// asked for this frame in four slots, so a caller can preview a drag and commit it when it ends.
#pragma once

#include <optional>
#include <string>

#include <imgui.h>

namespace cw::app::ui::slider {

struct Params {
    std::string value_text;  // the value as the user reads it, for accessibility
    double min = 0, max = 1;
    std::string label;       // accessible label, part of the id
    double value = 0;
    double step = 1;
    bool enabled = true;
};

struct Outcome {
    std::optional<double> dragging;  // the value under the pointer during a drag
    std::optional<double> clicked;   // the value at a click's release
    std::optional<double> tapped;    // a press and release inside one frame that was no click
    std::optional<double> keyed;     // the value after this frame's keys
};

// Draws the slider in `min`-`max` (the caller chooses the rectangle; nothing is allocated).
Outcome slider(ImVec2 min, ImVec2 max, const Params& params);

// The value under a horizontal position in a slider rectangle.
double value_at(float x, ImVec2 min, ImVec2 max, double lo, double hi);

}  // namespace cw::app::ui::slider
