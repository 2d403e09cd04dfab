// Media times of the playback engine: unsigned seconds and nanoseconds whose sums saturate
// at the largest duration, and the position text the decoder command lines use.
#pragma once

#include <cstdint>
#include <string>

#include "core/ffmpeg/probe.h"

namespace cw::player::media_time {

using Duration = ffmpeg::probe::Duration;
using u128 = unsigned __int128;

inline constexpr Duration kMax{UINT64_MAX, 999'999'999};

inline u128 nanos_of(Duration d) { return static_cast<u128>(d.secs) * 1'000'000'000u + d.nanos; }
// Cut to kMax when larger.
Duration from_nanos(u128 nanos);
Duration add(Duration a, Duration b);
// Below zero counts as zero.
Duration sub(Duration a, Duration b);

// Whole seconds, a point and the microseconds (cut, not rounded) in six digits: 62.500000.
std::string seek_text(Duration d);

}  // namespace cw::player::media_time
