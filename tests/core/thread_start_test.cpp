// What a thread that the system refuses to start leaves behind: an error that says why, its
// body dropped unrun, and the work that wanted it answering with that error.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "core/channel.h"
#include "core/io_error.h"
#include "core/player/tracks_load.h"
#include "core/process.h"
#include "core/thread.h"
#include "support/refused_threads.h"
#include "support/tempdir.h"

using namespace cw;

namespace {

const std::string kRefusal = IoError::from_errno(EAGAIN).message();

// Each way of starting a thread, as a start of a body that must not run.
struct Form {
    const char* name;
    std::function<Result<void, IoError>(std::function<void()>)> start;
};

const Form kForms[] = {
    {"joinable",
     [](std::function<void()> body) -> Result<void, IoError> {
         auto t = thread::start("cwr-refused", std::move(body));
         if (!t) return err(std::move(t).error());
         t->join();
         return {};
     }},
    {"detached", [](std::function<void()> body) { return thread::start_detached("cwr-refused", std::move(body)); }},
    {"launch", [](std::function<void()> body) { return thread::launch_detached("cwr-refused", std::move(body)); }},
};

}  // namespace

TEST(ThreadStart, ARefusedStartSaysWhyAndDropsItsBody) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        std::atomic<bool> ran{false};
        auto [tx, rx] = make_oneshot<int>();
        Result<void, IoError> started;
        {
            test::RefusedThreads refused;
            started = form.start([&ran, tx = std::make_shared<Sender<int>>(std::move(tx))] { ran = true; });
        }
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().is(std::errc::resource_unavailable_try_again)) << started.error().message();
        EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected) << "the body, and what it holds, is gone";
        EXPECT_FALSE(ran);

        // Once the system agrees again, the same form starts.
        auto [again_tx, again_rx] = make_oneshot<int>();
        ASSERT_TRUE(form.start([tx = std::make_shared<Sender<int>>(std::move(again_tx))] { (void)tx->send(1); }));
        EXPECT_TRUE(again_rx.recv().ok());
    }
}

// Work whose helper thread cannot start answers with the refusal instead of throwing it at
// its caller.
TEST(ThreadStart, WorkWhoseHelperCannotStartAnswersWithTheRefusal) {
    test::TempDir dir;
    const struct {
        const char* helper;
        std::function<std::optional<std::string>()> work;  // the error text; none on success
    } cases[] = {
        {"the reader of a watched command",
         [] {
             auto r = process::run_command_watching(process::command("/bin/true"), std::chrono::seconds(30));
             return r ? std::nullopt : std::optional(r.error().message());
         }},
        {"the time limit of a subtitle extraction",
         [&] {
             auto r = player::tracks::load_subtitle(player::tracks::Stream{0}, "ffmpeg", dir / "film.mkv", dir / "work",
                                                    ffmpeg::run::CancelToken{});
             return r ? std::nullopt : std::optional(r.error());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.helper);
        std::optional<std::string> failure;
        {
            test::RefusedThreads refused;
            EXPECT_NO_THROW(failure = c.work());
        }
        EXPECT_NE(failure.value_or("").find(kRefusal), std::string::npos) << failure.value_or("(no error)");
    }
}
