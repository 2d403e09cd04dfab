// Saturating conversions: a float that does not fit clamps to the target's range; NaN is 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace cw {

template <class I, class F>
I saturating_cast(F f) {
    static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
    if (std::isnan(f)) return 0;
    // Compare in long double so the bounds themselves are exact.
    long double v = f;
    if (v <= static_cast<long double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (v >= static_cast<long double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(f);  // truncates toward zero
}

template <class T>
T saturating_add(T a, T b) {
    static_assert(std::is_unsigned_v<T>);
    T r = a + b;
    return r < a ? std::numeric_limits<T>::max() : r;
}

}  // namespace cw
