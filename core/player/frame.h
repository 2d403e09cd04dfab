// A decoded picture of a picture pipe: its bytes (packed rgba or planar yuv420p), its
// presentation time and generation, and the time of the n-th picture at a rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/player/media_time.h"

namespace cw::player::frame {

using media_time::Duration;

// Bytes of one picture, allocated once and never zeroed (the decoder writes every byte).
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(std::size_t size) : data_(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
    Buffer(Buffer&& o) noexcept : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)) {}
    Buffer& operator=(Buffer&& o) noexcept {
        data_ = std::move(o.data_);
        size_ = std::exchange(o.size_, 0);
        return *this;
    }

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// Pictures per second as a fraction; the numerator is never 0 in a valid rate.
struct Rate {
    std::uint32_t num = 25;
    std::uint32_t den = 1;
    bool operator==(const Rate&) const = default;
};

struct Planes {
    std::span<const std::uint8_t> y, u, v;
};

struct Frame {
    Buffer rgba;     // 4 bytes a pixel, rows top to bottom, no padding
    Buffer yuv420p;  // luma, then the two quarter-size chroma planes, limited range
    Duration pts;
    std::uint64_t generation = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // The three planes of a yuv420p picture; nothing unless the buffer is exactly n + 2(n/4).
    std::optional<Planes> planes() const;
};

// i × den × 10^9 / num nanoseconds, rounded down, cut to the largest 64-bit count (also
// for a numerator of 0).
std::uint64_t time_of(std::uint64_t i, Rate rate);

// Where a picture pipe starts for a position: the start of the last picture of the grid of
// `rate` at or before `at`. The pipe times its pictures from its start on, so a start
// between two pictures would time every picture up to one period wrong. Both are in whole
// milliseconds, as the player's positions and many containers' times are: a picture that
// begins less than a millisecond after `at` counts as begun (a step to the next picture
// of a 29.97 fps file lands on it). A numerator of 0 gives `at`.
Duration picture_start(Duration at, Rate rate);

}  // namespace cw::player::frame
