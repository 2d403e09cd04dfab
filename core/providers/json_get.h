// Lookups in answers from a server: a missing member or one of another JSON type reads as
// absent, never as an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_strict.h"

namespace cw::providers::json_get {

using nlohmann::json;

// The member `key` of an object, or null.
inline const json* at(const json* v, std::string_view key) {
    if (!v || !v->is_object()) return nullptr;
    auto it = v->find(key);
    return it == v->end() ? nullptr : &*it;
}
inline const json* at(const json& v, std::string_view key) { return at(&v, key); }

// The first element of an array, or null.
inline const json* first(const json* v) {
    if (!v || !v->is_array() || v->empty()) return nullptr;
    return &(*v)[0];
}

inline std::optional<std::string_view> text(const json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_ref<const json::string_t&>());
}

// A non-empty string.
inline std::optional<std::string_view> filled(const json* v) {
    auto t = text(v);
    if (!t || t->empty()) return std::nullopt;
    return t;
}

// An integer that is not negative.
inline std::optional<std::uint64_t> count(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

inline bool is_true(const json* v) { return v && v->is_boolean() && v->get<bool>(); }

// Whether a value nests deeper than `limit` levels, found without recursion: copying or
// writing such a value (both recursive) could exhaust the stack.
inline bool deeper_than(const json& v, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> todo{{&v, 1}};
    while (!todo.empty()) {
        auto [at, depth] = todo.back();
        todo.pop_back();
        if (!at->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& child : *at) todo.push_back({&child, depth + 1});
    }
    return false;
}

// Parsed text, or a discarded value when it is not JSON or nests deeper than the strict
// reader's limit.
inline json parse(std::string_view data) {
    auto v = json_strict::parse(data, json_strict::lenient());
    return v ? std::move(*v) : json(json::value_t::discarded);
}

}  // namespace cw::providers::json_get
