// Times of a video written as text: read from what a person or the model writes (90, 1:30,
// 00:01:30.5, 1.02:03:04 with a day count) and written as HH:MM:SS.mmm or HH:MM:SS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ffmpeg/probe.h"

namespace cw::media::timecode {

using Duration = ffmpeg::probe::Duration;

// The largest whole-second count a timecode may give.
inline constexpr std::uint64_t kMaxSeconds = 922'337'203'685;

// Nothing for a text outside the grammar; white space at both ends is ignored.
std::optional<Duration> parse(std::string_view text);
// HH:MM:SS.mmm (hours not wrapped, milliseconds truncated).
std::string format(const Duration& d);
// HH:MM:SS (the fraction truncated).
std::string format_short(const Duration& d);
// A non-empty run of ASCII digits that fits 64 bits.
std::optional<std::uint64_t> digits(std::string_view field);

}  // namespace cw::media::timecode
