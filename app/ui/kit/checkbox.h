// The kit's check box: a small hollow on the kit's relief that fills with the accent and a
// tick once ticked, its label beside it; the box and the label sense the click together.
#pragma once

#include <string_view>

#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"

namespace cw::app::ui::checkbox {

inline constexpr float kBox = 18;
inline constexpr float kGap = 8;

// One check box row at the cursor, `id` its own (never the label: a label may carry a count
// that changes, or outside text). `value` flips on a click, or on Enter or Space while it has
// the keyboard focus; the response's `changed` tells that it did. The label is drawn as data,
// `size` points high in `colour`, and reported with the box's state for accessibility.
widgets::Response check_box(std::string_view id, std::string_view label, bool& value, float size,
                            theme::Color colour);

}  // namespace cw::app::ui::checkbox
