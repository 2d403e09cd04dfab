// Readability checks of a subtitle document: five rules, counted per rule.
#pragma once

#include <cstdint>

#include "core/subtitles/subtitles.h"

namespace cw::subtitles::qa {

struct Issues {
    std::uint64_t long_lines = 0;  // a line over 42 characters
    std::uint64_t many_lines = 0;  // more than 2 lines
    std::uint64_t too_fast = 0;    // over 17 characters per second
    std::uint64_t overlaps = 0;    // starts before the previous cue ends
    std::uint64_t too_short = 0;   // under 700 ms
    bool operator==(const Issues&) const = default;
};

Issues check(const Subtitles& doc);

}  // namespace cw::subtitles::qa
