// A bounded single-producer single-consumer queue whose operations never wait, never lock
// and never free: the channels between the sound card's callback and the clock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace cw::player {

template <class T, std::size_t N>
class FeedQueue {
public:
    // Moves `v` in unless the queue is full; `v` is left as it was when this gives false.
    bool try_push(T& v) {
        const auto tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= N) return false;
        slots_[tail % N] = std::move(v);
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    std::optional<T> try_pop() {
        const auto head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
        std::optional<T> v(std::move(slots_[head % N]));
        head_.store(head + 1, std::memory_order_release);
        return v;
    }

    // Whether the consumer still takes values; cleared once when it goes away.
    std::atomic<bool> consumer_alive{true};

private:
    std::array<T, N> slots_{};
    std::atomic<std::size_t> head_{0}, tail_{0};
};

}  // namespace cw::player
