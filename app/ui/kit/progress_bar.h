// A thin sunken bar that fills with the accent as work advances, or sweeps a block across when the
// amount is unknown, with an optional short text at its right end. It senses nothing.
#pragma once

#include <optional>
#include <string_view>

#include <imgui.h>

namespace cw::app::ui::progress_bar {

struct Drawn {
    std::optional<int> percent;  // reported to accessibility: the clamped fraction in whole percent
    float bar_right = 0;         // where the bar ends (the text stands to its right)
    bool swept = false;          // an indeterminate block was drawn
    bool repaint_asked = false;  // the sweep asked for its next frame
};

// `fraction` absent: indeterminate. NaN counts as 0.
Drawn progress_bar(ImVec2 min, ImVec2 max, std::string_view label, std::optional<float> fraction,
                   std::optional<std::string_view> text);

// The sweeping block's span over a bar [left, left + width] at input time t, before clipping.
std::pair<float, float> sweep(float left, float width, double t);

}  // namespace cw::app::ui::progress_bar
