// The kit's segmented control: a sunken strip of equal segments, one of them chosen and raised
// in the "on" colours; the others rise while hovered or pressed. Each segment is a focusable
// control of its own, identified by ("segment", index) in the current id scope, so the labels
// are never ids.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace cw::app::ui::segmented {

inline constexpr float kHeight = 34;
inline constexpr float kInset = 3;  // around each segment's face, which is 28 high
inline constexpr float kLabelSize = 14;

// The strip's width for `count` segments of `segment` each.
inline float strip_width(std::size_t count, float segment) { return float(count) * segment + 2 * kInset; }

struct Options {
    float strip_radius = 12;
    float face_radius = 9;
    // The left and right arrows on a focused segment move the choice by one, clamped to the
    // ends; both in one frame move nothing.
    bool arrows = false;
    // The chosen face takes a 1 px rim in the "on-edge" colour (where the theme has one) and
    // lightens at hover; a hovered segment's label is in the primary ink.
    bool rimmed = false;
};

// Draws the strip at the cursor; the index of the segment clicked (or reached by an arrow)
// this frame (it may be the chosen one), or nothing.
std::optional<std::size_t> segmented(std::span<const std::string_view> labels, std::size_t chosen, float segment,
                                     const Options& options = {});

}  // namespace cw::app::ui::segmented
