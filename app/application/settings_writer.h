// Keeps the settings file off the interface thread: a "settings-writer" thread gathers the
// copies handed to it, writes only the newest after a quiet half second, answers whoever
// asked, and makes sure the user hears once per failure that changes are not being saved.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/channel.h"
#include "core/settings.h"

namespace cw::app::settings_bridge {

namespace fs = std::filesystem;

// Asks the window to be drawn again; callable from any thread.
using Repaint = std::function<void()>;

// The writer waits this long after the last order before it writes.
inline constexpr std::chrono::milliseconds kQuietPeriod{500};

// The answer to one order: true saved, false not saved. Always answered: destroyed
// unanswered it sends false. Destroying it, answered or not, asks for a repaint.
class Reply {
public:
    Reply(Sender<bool> answer, Repaint repaint) : answer_(std::move(answer)), repaint_(std::move(repaint)) {}
    Reply(Reply&& o) noexcept
        : answer_(std::exchange(o.answer_, std::nullopt)), repaint_(std::exchange(o.repaint_, nullptr)) {}
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    ~Reply();

    void answer(bool saved);

private:
    std::optional<Sender<bool>> answer_;
    Repaint repaint_;
};

struct Order {
    settings::Settings settings;
    std::optional<Reply> reply;
};

// Shared between the interface thread and the writer; every field under `mu`.
struct Refusals {
    std::mutex mu;
    std::optional<Repaint> repaint;  // filled in by the window's first frame
    bool failed = false;  // the last save failed, or an order could not be handed on
    bool raised = false;  // the user has been told about the current failure
    bool notice = false;  // a notice is waiting to be shown

    // Tells the user once per failure: sets raised and notice, then asks for a repaint.
    void raise();
};

// The time the writer counts its quiet period on: the steady clock, or one that a test moves
// by hand, so that the period ends where the test says whatever holds the writer's thread up.
struct QuietClock {
    using Clock = std::chrono::steady_clock;
    virtual ~QuietClock() = default;
    virtual Clock::time_point now() = 0;
    // The next order, or TimedOut once the clock reads `until`, or Disconnected.
    virtual Recv<Order> next_until(Receiver<Order>& orders, Clock::time_point until) = 0;
};

class SettingsWriter {
public:
    // `clock`: none for the steady clock.
    explicit SettingsWriter(fs::path settings_path, std::shared_ptr<QuietClock> clock = nullptr);
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    // Hands an order without reply; a failure to hand it raises. Never blocks.
    void send(settings::Settings settings);
    // Hands an order whose outcome arrives on the returned receiver (false at once when
    // it could not be handed on). Never blocks.
    Receiver<bool> send_reporting(settings::Settings settings, Repaint repaint);
    // True when the order is in the channel; otherwise it is dropped.
    bool hand(Order order);

    std::optional<Sender<Order>> orders;  // absent when the thread could not start
    std::shared_ptr<Refusals> refusals;
    std::optional<std::jthread> thread;

private:
    std::shared_ptr<std::atomic<bool>> ended_well_;
};

}  // namespace cw::app::settings_bridge
