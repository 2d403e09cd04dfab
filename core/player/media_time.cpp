/*
 * Does duration arithmetic in 128-bit nanoseconds, so sums and differences cannot wrap before they
 * are cut to the valid range.
 */
#include "core/player/media_time.h"

#include <fmt/format.h>

namespace cw::player::media_time {

Duration from_nanos(u128 nanos) {
    const u128 secs = nanos / 1'000'000'000u;
    if (secs > UINT64_MAX) return kMax;
    return {static_cast<std::uint64_t>(secs), static_cast<std::uint32_t>(nanos % 1'000'000'000u)};
}

Duration add(Duration a, Duration b) { return from_nanos(nanos_of(a) + nanos_of(b)); }

Duration sub(Duration a, Duration b) {
    const u128 x = nanos_of(a), y = nanos_of(b);
    return x <= y ? Duration{} : from_nanos(x - y);
}

// The zero padding carries the value: 62 s and 5000000 ns give 62.005000.
std::string seek_text(Duration d) { return fmt::format("{}.{:06}", d.secs, d.nanos / 1000); }

}  // namespace cw::player::media_time
