// The line of one queued or running job inside a chat card: its label with its state, and a
// Cancel button at the right end. It keeps no state; the card calls `JobsView::row` once per
// job of its queue and cancels the job whose button was clicked, after drawing all rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cw::app::ui {

struct JobsView {
    // One row, 34 high over the available width, the text in `colour` (the toolkit's 32-bit
    // colour); true when its Cancel button was clicked in this frame.
    static bool row(std::string_view label, std::string_view state, std::uint32_t colour);
};

namespace jobs_view {

inline constexpr float kRowHeight = 34;

// The running job's state: its fraction as a whole percent ("42 %"), within 0 to 100 (a fraction
// that is not a number counts as 0), or the text of "Jobs.RunningState" without a fraction.
std::string running_state(std::optional<double> fraction);

}  // namespace jobs_view

}  // namespace cw::app::ui
