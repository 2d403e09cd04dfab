#include "core/player/frame.h"

namespace cw::player::frame {

std::optional<Planes> Frame::planes() const {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    const std::size_t q = n / 4;
    if (yuv420p.size() != n + 2 * q || yuv420p.empty()) return std::nullopt;
    auto all = yuv420p.bytes();
    return Planes{all.subspan(0, n), all.subspan(n, q), all.subspan(n + q, q)};
}

std::uint64_t time_of(std::uint64_t i, Rate rate) {
    if (rate.num == 0) return UINT64_MAX;
    using u128 = unsigned __int128;
    // i < 2^64 and den × 10^9 < 2^62, so the product fits in 128 bits.
    const u128 t = static_cast<u128>(i) * rate.den * 1'000'000'000u / rate.num;
    return t > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(t);
}

Duration picture_start(Duration at, Rate rate) {
    if (rate.num == 0 || rate.den == 0) return at;
    using u128 = unsigned __int128;
    // Picture k begins in millisecond ⌊k × den × 1000 / num⌋; the last one not after `at`'s
    // millisecond t is the largest k with k × den × 1000 < (t + 1) × num. Every product stays below 2^107.
    const u128 t = media_time::nanos_of(at) / 1'000'000u;
    const u128 per = static_cast<u128>(rate.den) * 1000u;
    const u128 k = ((t + 1) * rate.num - 1) / per;
    return media_time::from_nanos(k * per / rate.num * 1'000'000u);
}

}  // namespace cw::player::frame
