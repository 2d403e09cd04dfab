// Result<T, E>: a value or an error, for operations that can fail in expected ways.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace cw {

template <class E>
struct Err {
    E error;
};
// Decay strips references and const, so an lvalue such as built.error() is copied into the Err and
// the source stays intact.
template <class E>
Err<std::decay_t<E>> err(E&& e) { return {std::forward<E>(e)}; }

// Alternatives are reached by index, not by type, so T and E may be the same type. Test
// has_value() first: value() on an error, or error() on a value, throws std::bad_variant_access.
template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Accepts an Err of another type as long as E can be constructed from it.
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G>>>
    Result(Err<G> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

    // The fallback argument is evaluated even when a value is present.
    template <class U>
    T value_or(U&& fallback) const& { return has_value() ? value() : T(std::forward<U>(fallback)); }

private:
    std::variant<T, E> v_;
};

// Success carries no data, so a flag replaces the variant. E must be default-constructible, and
// error() after success returns that default instead of throwing.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G>>>
    Result(Err<G> e) : ok_(false), e_(std::move(e.error)) {}

    bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const {}
    E& error() & { return e_; }
    const E& error() const& { return e_; }
    E&& error() && { return std::move(e_); }

private:
    bool ok_ = true;
    E e_{};
};

}  // namespace cw
