// The "audio-output" thread: waiting for the previous output, reporting once, keeping the
// output open, and a handle dropped while the device is still opening.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/platform/audio_thread.h"
#include "support/alsa_home.h"
#include "support/log_capture.h"
#include "support/wait.h"

using namespace cw::app::platform::audio;
using namespace std::chrono_literals;
using cw::RecvStatus;

namespace {

OpenFn failing(std::string text) {
    return [text]() -> cw::Result<AudioOutput, std::string> { return cw::err(text); };
}

}  // namespace

TEST(OutputThread, FailedOpeningSendsTheEmptyValueAndIsLost) {
    auto& logs = cw::test::fresh_log_capture();
    auto [handle, result] = OutputThread::spawn_keeping(failing("no card"));
    auto got = result.recv_timeout(cw::test::kPatience);
    ASSERT_EQ(got.status, RecvStatus::Value);
    EXPECT_FALSE(got.value->has_value());
    EXPECT_TRUE(handle.opened());
    EXPECT_TRUE(handle.failed());
    EXPECT_TRUE(handle.is_lost());
    EXPECT_TRUE(logs.has(cw::log::Level::Warn, kTarget, "the sound output could not open (no card): the video plays muted"));
}

TEST(OutputThread, PreviousOutputThatNeverClosesDelaysTheOpeningByTwoSeconds) {
    auto& logs = cw::test::fresh_log_capture();
    auto [never_tx, never_rx] = cw::make_channel<Signal>();
    const auto t0 = std::chrono::steady_clock::now();
    auto [handle, result] = OutputThread::spawn_keeping(OutputThread::spawn_after(std::move(never_rx), failing("x")));
    ASSERT_EQ(result.recv_timeout(cw::test::kPatience).status, RecvStatus::Value);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(logs.has(cw::log::Level::Warn, kTarget, "the previous sound output did not close within 2s: opening anyway"));

    // A previous output that has closed (its sender gone) lets the next open at once.
    logs.clear();
    never_tx.reset();
    auto [closed_tx, closed_rx] = cw::make_channel<Signal>();
    closed_tx.reset();
    auto [next, next_result] = OutputThread::spawn_keeping(OutputThread::spawn_after(std::move(closed_rx), failing("x")));
    ASSERT_EQ(next_result.recv_timeout(cw::test::kPatience).status, RecvStatus::Value);
    EXPECT_EQ(logs.count("the previous sound output did not close within 2s: opening anyway"), 0u);
}

TEST(OutputThread, HandleDroppedWhileOpeningDoesNotWait) {
    auto& logs = cw::test::fresh_log_capture();
    std::promise<void> release;
    auto released = release.get_future().share();
    auto token = std::make_shared<std::atomic<bool>>(false);  // set once the opening has ended
    std::weak_ptr<std::atomic<bool>> alive = token;
    // The opening ends when the test releases it, or on its own after the test's patience, so
    // a drop that waited for it fails below instead of hanging.
    OpenFn slow = [released, token]() -> cw::Result<AudioOutput, std::string> {
        released.wait_for(cw::test::kPatience);
        *token = true;
        return cw::err(std::string("late"));
    };
    {
        auto [handle, result] = OutputThread::spawn_keeping(std::move(slow));
        { OutputThread dropped = std::move(handle); }
        EXPECT_FALSE(*token) << "the drop returned while the opening was still waiting";
        token.reset();
    }
    EXPECT_TRUE(logs.has(cw::log::Level::Info, kTarget, "the sound output is still opening: its thread ends on its own"));
    release.set_value();
    EXPECT_TRUE(cw::test::wait_until([&] { return alive.expired(); }));  // the thread finished and let go of what it held
}

TEST(OutputThread, OpensTheDefaultDeviceAndKeepsItUntilDropped) {
    cw::test::AlsaHome home(cw::test::paced_default("FLOAT_LE", 2, 2));
    auto [handle, result] = OutputThread::spawn(std::nullopt);
    auto got = result.recv_timeout(cw::test::kPatience);
    ASSERT_EQ(got.status, RecvStatus::Value);
    ASSERT_TRUE(got.value->has_value());
    EXPECT_FALSE(handle.is_lost());
    auto clock = std::move(**got.value);
    EXPECT_FALSE(clock.shared()->gone);

    // A second output whose receiver is dropped: the stream stays open, the handle is lost.
    auto [second, second_result] = OutputThread::spawn_keeping([] { return open_default(); });
    { auto gone = std::move(second_result); }
    // The answer's send fails once the opening is done; that marks the handle failed.
    EXPECT_TRUE(cw::test::wait_until([&] { return second.failed(); }));
    EXPECT_TRUE(second.opened());
    EXPECT_TRUE(second.is_lost());
}
