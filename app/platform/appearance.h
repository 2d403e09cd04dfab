// The desktop's light or dark preference. SDL2 cannot tell the two apart, so it is read from
// the desktop portal's settings ("org.freedesktop.appearance", "color-scheme") on a thread of
// its own, which then follows the portal's SettingChanged signal. No portal, no answer or a
// value other than dark or light means no preference.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

namespace cw::app::platform::appearance {

inline constexpr const char* kThread = "cwr-appearance";

enum class Scheme { None, Dark, Light };

std::string_view debug_name(Scheme s);  // "None", "Dark", "Light"

// The portal's number: 1 prefers dark, 2 prefers light, anything else has no preference.
Scheme scheme_of(std::uint32_t value);

class Watcher {
public:
    // Starts the thread. `changed` runs on it after each answer that changed the scheme (the
    // window passes its Waker's repaint). A thread that cannot start leaves no preference.
    static std::unique_ptr<Watcher> start(std::function<void()> changed);
    ~Watcher();  // stops following and joins, within the bus's call limit
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    Scheme scheme() const { return scheme_.load(std::memory_order_acquire); }

    struct Loop;

private:
    Watcher() = default;
    void run();
    void follow();
    void take(Scheme s);

    std::function<void()> changed_;
    std::atomic<Scheme> scheme_{Scheme::None};
    Loop* loop_ = nullptr;
    std::jthread thread_;
};

}  // namespace cw::app::platform::appearance
