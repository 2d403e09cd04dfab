// Work that outlives a test on a detached thread: a hardware-encoder test started by a card's
// check, the program's named workers (support/workers.h), and tasks on the shared runtime (a
// model turn's task ends after its last event, and drops what it held). The program itself leaves through _Exit; a test process returns from
// main and destroys process-wide statics, so it first waits for such work to end.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/chat/card_cost.h"
#include "core/runtime.h"
#include "support/workers.h"

namespace {

bool probes_ended() {
    std::lock_guard lk(cw::chat::card_cost::HW_PROBES_IN_FLIGHT.mu);
    return cw::chat::card_cost::HW_PROBES_IN_FLIGHT.paths.empty();
}

struct WorkersEnded : ::testing::Environment {
    void TearDown() override {
        cw::test::quiet_workers_at_exit();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(probes_ended() && cw::runtime::idle())) {
            if (std::chrono::steady_clock::now() >= until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

[[maybe_unused]] const auto* const kWorkersEnded = ::testing::AddGlobalTestEnvironment(new WorkersEnded);

// OpenSSL frees its tables at exit; a worker the waits above gave up on (a history writer still
// saving, its digest) would then run into freed locks. The program never runs exit handlers
// (_Exit); a test process keeps OpenSSL's tables to its end the same way.
[[maybe_unused]] const int kOpensslKept = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

}  // namespace
