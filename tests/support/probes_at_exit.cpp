// A hardware-encoder test started by a card's check runs on a detached thread that touches
// process-wide lists when it ends. The program itself leaves through _Exit; a test process
// returns from main and destroys those lists, so it first waits for such threads to end.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/chat/card_cost.h"

namespace {

struct ProbesEnded : ::testing::Environment {
    void TearDown() override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                std::lock_guard lk(cw::chat::card_cost::HW_PROBES_IN_FLIGHT.mu);
                if (cw::chat::card_cost::HW_PROBES_IN_FLIGHT.paths.empty()) return;
            }
            if (std::chrono::steady_clock::now() >= until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

[[maybe_unused]] const auto* const kProbesEnded = ::testing::AddGlobalTestEnvironment(new ProbesEnded);

}  // namespace
