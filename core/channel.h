// Channel<T>: multi-producer, single-consumer queue between threads.
// A receiver sees "disconnected" once every sender is gone and the queue is empty;
// a send fails once the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace cw {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mu;
    std::condition_variable cv;      // receiver waits for items or disconnection
    std::condition_variable space;   // bounded senders wait for room
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::size_t bound = 0;           // 0: unbounded
};
}  // namespace detail

enum class RecvStatus { Value, Empty, Disconnected, TimedOut };

template <class T>
struct Recv {
    RecvStatus status = RecvStatus::Empty;
    std::optional<T> value;
    bool ok() const { return status == RecvStatus::Value; }
};

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {
        std::lock_guard lk(s_->mu);
        ++s_->senders;
    }
    Sender(const Sender& o) : s_(o.s_) {
        if (!s_) return;
        std::lock_guard lk(s_->mu);
        ++s_->senders;
    }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept { std::swap(s_, o.s_); return *this; }
    ~Sender() { reset(); }

    // False when the receiver is gone (the value is dropped).
    bool send(T v) const {
        if (!s_) return false;
        std::unique_lock lk(s_->mu);
        if (s_->bound) s_->space.wait(lk, [&] { return !s_->receiver_alive || s_->items.size() < s_->bound; });
        if (!s_->receiver_alive) return false;
        s_->items.push_back(std::move(v));
        lk.unlock();
        s_->cv.notify_one();
        return true;
    }
    // Non-blocking send for bounded channels: false when full or the receiver is gone.
    bool try_send(T v) const {
        if (!s_) return false;
        std::unique_lock lk(s_->mu);
        if (!s_->receiver_alive || (s_->bound && s_->items.size() >= s_->bound)) return false;
        s_->items.push_back(std::move(v));
        lk.unlock();
        s_->cv.notify_one();
        return true;
    }
    bool receiver_alive() const {
        if (!s_) return false;
        std::lock_guard lk(s_->mu);
        return s_->receiver_alive;
    }
    void reset() {
        if (!s_) return;
        {
            std::lock_guard lk(s_->mu);
            --s_->senders;
        }
        s_->cv.notify_all();
        s_.reset();
    }
    explicit operator bool() const { return s_ != nullptr; }

private:
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) { reset(); s_ = std::move(o.s_); }
        return *this;
    }
    ~Receiver() { reset(); }

    // Never blocks: Value, Empty or Disconnected.
    Recv<T> try_recv() {
        if (!s_) return {RecvStatus::Disconnected, std::nullopt};
        std::unique_lock lk(s_->mu);
        return take(lk, RecvStatus::Empty);
    }
    // Never blocks: every value queued now, oldest first.
    std::vector<T> drain() {
        std::vector<T> out;
        if (!s_) return out;
        {
            std::lock_guard lk(s_->mu);
            out.reserve(s_->items.size());
            for (auto& v : s_->items) out.push_back(std::move(v));
            s_->items.clear();
        }
        s_->space.notify_all();
        return out;
    }
    // Blocks until a value arrives or every sender is gone.
    Recv<T> recv() {
        if (!s_) return {RecvStatus::Disconnected, std::nullopt};
        std::unique_lock lk(s_->mu);
        s_->cv.wait(lk, [&] { return !s_->items.empty() || s_->senders == 0; });
        return take(lk, RecvStatus::Disconnected);
    }
    // Blocks at most `timeout`: Value, Disconnected or TimedOut.
    template <class Rep, class Period>
    Recv<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
    }
    Recv<T> recv_until(std::chrono::steady_clock::time_point deadline) {
        if (!s_) return {RecvStatus::Disconnected, std::nullopt};
        std::unique_lock lk(s_->mu);
        s_->cv.wait_until(lk, deadline, [&] { return !s_->items.empty() || s_->senders == 0; });
        return take(lk, RecvStatus::TimedOut);
    }
    void reset() {
        if (!s_) return;
        {
            std::lock_guard lk(s_->mu);
            s_->receiver_alive = false;
            s_->items.clear();
        }
        s_->space.notify_all();
        s_.reset();
    }
    explicit operator bool() const { return s_ != nullptr; }

private:
    Recv<T> take(std::unique_lock<std::mutex>& lk, RecvStatus when_empty) {
        if (!s_->items.empty()) {
            Recv<T> r{RecvStatus::Value, std::move(s_->items.front())};
            s_->items.pop_front();
            lk.unlock();
            s_->space.notify_one();
            return r;
        }
        if (s_->senders == 0) return {RecvStatus::Disconnected, std::nullopt};
        return {when_empty, std::nullopt};
    }
    std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

// bound 0 means unbounded. A one-shot channel is a channel used for one send.
template <class T>
Channel<T> make_channel(std::size_t bound = 0) {
    auto s = std::make_shared<detail::ChannelState<T>>();
    s->bound = bound;
    Channel<T> c{Sender<T>(s), Receiver<T>(s)};
    return c;
}

template <class T>
Channel<T> make_oneshot() { return make_channel<T>(0); }

}  // namespace cw
