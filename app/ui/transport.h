// The transport bar under the picture, as far as the player view keeps it between frames:
// the assistant's findings marked on the position slider, kept sorted by start. The bar's
// layout, drawing and requests come with the transport bar's own work.
#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "core/player/media_time.h"

namespace cw::app::ui::transport {

using Duration = player::media_time::Duration;

// A span the assistant found: its start and, unless it is a point, its end.
struct Finding {
    Duration start;
    std::optional<Duration> end;
    bool operator==(const Finding&) const = default;
};

struct Bar {
    std::vector<Finding> findings;  // sorted by start

    // Replaces the findings, sorted by start (stable), and forgets the per-media state.
    void set_findings(std::vector<Finding> list) {
        std::stable_sort(list.begin(), list.end(), [](const Finding& a, const Finding& b) { return a.start < b.start; });
        findings = std::move(list);
        reset_media();
    }
    // What the bar keeps of one media (its drag, presses and hover tile): nothing yet.
    void reset_media() {}
};

}  // namespace cw::app::ui::transport
