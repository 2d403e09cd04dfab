// Waiting for an event in a test. The limit is only against a hang: far above what the event
// takes on a loaded machine, so no test depends on the machine's speed (timing figures belong
// in bench/).
#pragma once

#include <chrono>
#include <thread>

namespace cw::test {

inline constexpr std::chrono::seconds kPatience{30};

// Checks `done` until it holds (true) or `limit` has passed (false, after one last check).
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = kPatience,
                std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace cw::test
