// Arithmetic on numbers from outside (child output, server answers, files): saturating
// conversions, where a float that does not fit clamps to the target's range and NaN is 0,
// and checked sums and products, which give nothing when the exact result does not fit.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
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

template <class T>
std::optional<T> checked_add(T a, T b) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    T r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

template <class T>
std::optional<T> checked_sub(T a, T b) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    T r;
    if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
    return r;
}

template <class T>
std::optional<T> checked_mul(T a, T b) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    T r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// The same for durations of one integral representation.
template <class Rep, class Period>
std::optional<std::chrono::duration<Rep, Period>> checked_add(std::chrono::duration<Rep, Period> a,
                                                              std::chrono::duration<Rep, Period> b) {
    auto r = checked_add(a.count(), b.count());
    if (!r) return std::nullopt;
    return std::chrono::duration<Rep, Period>(*r);
}

template <class Rep, class Period>
std::optional<std::chrono::duration<Rep, Period>> checked_sub(std::chrono::duration<Rep, Period> a,
                                                              std::chrono::duration<Rep, Period> b) {
    auto r = checked_sub(a.count(), b.count());
    if (!r) return std::nullopt;
    return std::chrono::duration<Rep, Period>(*r);
}

}  // namespace cw
