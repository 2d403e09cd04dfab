// The sound card's sink and the controller's clock, without a device: what each buffer gets
// and what the shared record publishes.
#include <gtest/gtest.h>

#include <thread>

#include "core/player/audio_pipe_clock.h"
#include "support/freed_memory.h"
#include "support/log_capture.h"

using namespace cw::player::audio_pipe;

namespace {

// A feed whose ring holds `samples` (1, 2, 3, ...).
AudioFeed feed_with(std::uint64_t generation, std::size_t samples, Duration start = {}) {
    AudioFeed f{generation, std::make_shared<Ring>(), start};
    for (std::size_t i = 0; i < samples; ++i) f.ring->samples[i] = static_cast<float>(i + 1);
    f.ring->written = samples;
    return f;
}

struct Card {
    std::unique_ptr<PcmSink> sink;
    AudioClock clock;
    Card() : Card(audio_output()) {}
    explicit Card(std::pair<std::unique_ptr<PcmSink>, AudioClock> p) : sink(std::move(p.first)), clock(p.second) {}
    std::vector<float> fill(std::size_t n, std::uint64_t ahead = 0) {
        std::vector<float> out(n, -9.0f);
        sink->fill(out, ahead);
        return out;
    }
    ClockShared& shared() { return *clock.shared(); }
};

std::vector<float> counting(std::size_t from, std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(from + i);
    return v;
}

}  // namespace

TEST(PcmSink, ShortRingPlaysWhatItHoldsThenSilence) {
    Card card;
    auto f = feed_with(0, 300);
    auto ring = f.ring;
    card.clock.feed(std::move(f));
    auto out = card.fill(1024);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 300), counting(1, 300));
    EXPECT_EQ(std::count(out.begin() + 300, out.end(), 0.0f), 724);
    EXPECT_EQ(card.shared().read().position, 150u);
    EXPECT_EQ(ring->read.load(), 300u);

    // The ring is dry: silence, and the position stands still.
    EXPECT_EQ(card.fill(64), std::vector<float>(64, 0.0f));
    EXPECT_EQ(card.shared().read().position, 150u);
}

TEST(PcmSink, OddBufferPlaysWholeFramesOnly) {
    Card card;
    card.clock.feed(feed_with(0, 100));
    EXPECT_EQ(card.fill(5), (std::vector<float>{1, 2, 3, 4, 0}));
    EXPECT_EQ(card.shared().read().position, 2u);
}

TEST(PcmSink, FeedStartIsPublishedWhenTakenAndVolumeScales) {
    Card card;
    card.shared().volume = 0.5f;
    card.clock.feed(feed_with(4, 4, {2, 0}));
    EXPECT_EQ(card.fill(8), (std::vector<float>{0.5f, 1, 1.5f, 2, 0, 0, 0, 0}));
    EXPECT_EQ(card.shared().start_frame.load(), 96'000u);
    EXPECT_EQ(card.shared().read().position, 96'002u);
    EXPECT_EQ(card.shared().read().feed_generation, 4u);
    EXPECT_EQ(start_frame_of({UINT64_MAX, 0}), UINT64_MAX);
}

TEST(PcmSink, HoldPlaysSilenceAndKeepsThePositionButStillSwitches) {
    Card card;
    card.shared().hold = true;
    auto f = feed_with(1, 100, {1, 0});
    auto ring = f.ring;
    card.clock.feed(std::move(f));
    const auto seq = card.shared().seq.load();
    EXPECT_EQ(card.fill(10), std::vector<float>(10, 0.0f));
    EXPECT_EQ(ring->read.load(), 0u);
    EXPECT_EQ(card.shared().read().position, 48'000u);  // the switch was published
    EXPECT_EQ(card.shared().seq.load(), seq + 2);
    card.fill(10);
    EXPECT_EQ(card.shared().seq.load(), seq + 2);  // nothing more
    card.shared().hold = false;
    EXPECT_EQ(card.fill(4), (std::vector<float>{1, 2, 3, 4}));
}

TEST(PcmSink, OlderThanPlayableIsSilentUntilTheNewFeedArrives) {
    Card card;
    card.clock.feed(feed_with(6, 100));
    card.fill(4);
    card.shared().playable = 7;
    EXPECT_EQ(card.fill(4), std::vector<float>(4, 0.0f));
    card.clock.feed(feed_with(7, 100, {0, 500'000'000}));
    EXPECT_EQ(card.fill(4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(card.shared().read().feed_generation, 7u);
    EXPECT_EQ(card.shared().read().position, 24'002u);
}

TEST(PcmSink, SwitchesThroughWaitingFeedsAndRetiresThemBoundedly) {
    Card card;
    for (std::uint64_t g = 1; g <= 3; ++g) card.clock.feed(feed_with(g, 100, {g, 0}));
    EXPECT_EQ(card.fill(2), (std::vector<float>{1, 2}));
    EXPECT_EQ(card.shared().read().feed_generation, 3u);
    EXPECT_EQ(card.clock.collect_retired(), 2u);

    // Nobody collects: four go back, one waits in the sink, and newer feeds stay queued.
    auto feeds = std::make_shared<FeedChannel>(), retired = std::make_shared<FeedChannel>();
    auto shared = std::make_shared<ClockShared>();
    PcmSink sink(feeds, retired, shared);
    std::vector<float> out(2);
    auto push = [&](std::uint64_t g) {
        auto f = feed_with(g, 100);
        ASSERT_TRUE(feeds->try_push(f));
    };
    for (std::uint64_t g = 1; g <= 4; ++g) push(g);
    sink.fill(out, 0);
    push(5);
    push(6);
    sink.fill(out, 0);
    EXPECT_EQ(shared->read().feed_generation, 6u);
    push(7);
    sink.fill(out, 0);
    EXPECT_EQ(shared->read().feed_generation, 6u);  // 5 waits to go back, so 7 waits too
    EXPECT_EQ(out, (std::vector<float>{3, 4}));  // feed 6 plays on
    std::vector<std::uint64_t> back;
    while (auto f = retired->try_pop()) back.push_back(f->generation);
    EXPECT_EQ(back, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    sink.fill(out, 0);
    EXPECT_EQ(shared->read().feed_generation, 7u);
}

TEST(AudioClock, FifthWaitingFeedIsDroppedWithAWarning) {
    auto& logs = cw::test::fresh_log_capture();
    Card card;
    for (std::uint64_t g = 1; g <= 5; ++g) card.clock.feed(feed_with(g, 10));
    EXPECT_EQ(logs.count("the sound card takes no new feed: this one is dropped"), 1u);
    card.fill(2);
    EXPECT_EQ(card.shared().read().feed_generation, 4u);

    // With the sink gone, feeds are dropped without a word.
    logs.clear();
    card.sink.reset();
    auto f = feed_with(9, 10);
    std::weak_ptr<Ring> ring = f.ring;
    card.clock.feed(std::move(f));
    EXPECT_TRUE(ring.expired());
    EXPECT_EQ(logs.records().size(), 0u);
}

TEST(PcmSink, CallbackNeitherAllocatesNorFrees) {
    Card card;
    for (std::uint64_t g = 1; g <= 3; ++g) card.clock.feed(feed_with(g, 1000));
    std::vector<float> out(512);
    cw::test::AllocWatch watch;
    for (int i = 0; i < 10; ++i) card.sink->fill(out, 960);
    EXPECT_EQ(watch.allocations, 0);
    EXPECT_EQ(watch.releases, 0);
}

TEST(PcmSink, PositionLeavesOutWhatTheDeviceStillHolds) {
    Card card;
    auto f = feed_with(1, 40'000);
    card.clock.feed(std::move(f));
    // Periods of 480 frames into a device that holds two periods before this one.
    std::vector<float> out(960);
    card.sink->fill(out, 480 * 3);
    EXPECT_EQ(card.shared().read().position, 0u);
    card.sink->fill(out, 480 * 3);
    card.sink->fill(out, 480 * 3);
    EXPECT_EQ(card.shared().read().position, 0u);
    card.sink->fill(out, 480 * 3);
    EXPECT_EQ(card.shared().read().position, 480u);  // the first period has been heard
    // Paused: the periods already queued are still heard, then the position stands.
    card.shared().hold = true;
    for (int i = 0; i < 3; ++i) card.sink->fill(out, 480 * 3);
    EXPECT_EQ(card.shared().read().position, 4u * 480);
    card.sink->fill(out, 480 * 3);
    EXPECT_EQ(card.shared().read().position, 4u * 480);
}

TEST(ClockShared, ReadersNeverSeeATornPublication) {
    ClockShared shared;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t g = 1; !done; ++g) shared.publish(g, g * 1000, g);
    });
    std::uint64_t reads = 0, torn = 0, last = 0, backwards = 0;
    // Reads while the writer publishes: until it has published 100,000 times under them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((reads < 100'000 || last < 100'000) && std::chrono::steady_clock::now() < until) {
        const auto p = shared.read();
        if (p.position != p.feed_generation * 1001) ++torn;
        if (p.feed_generation < last) ++backwards;
        last = p.feed_generation;
        ++reads;
    }
    done = true;
    writer.join();
    EXPECT_GE(reads, 100'000u);
    EXPECT_GE(last, 100'000u) << "the writer published while the reads went on";
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(backwards, 0u);
}

// A joining feed (another track of the same playback) waits while the current one plays up to
// its start, then takes over inside the same buffer: the samples go on without a gap and the
// published position goes on along one time line. A feed of a new generation (a seek) still
// replaces both at once.
TEST(PcmSink, AJoiningFeedTakesOverAtItsStartOnTheSameTimeLine) {
    Card card;
    card.clock.feed(feed_with(3, 1000));  // frames 0 to 499 at 0 s
    auto joining = feed_with(3, 400, {0, 2'500'000});  // starts at frame 120
    joining.joins = true;
    for (std::size_t i = 0; i < 400; ++i) joining.ring->samples[i] = -static_cast<float>(i + 1);
    auto first = card.fill(100);  // frames 0 to 49: the current feed alone
    EXPECT_EQ(first, counting(1, 100));
    card.clock.feed(std::move(joining));
    auto second = card.fill(200);  // frames 50 to 149: 70 of the current feed, then the new one
    EXPECT_EQ(std::vector<float>(second.begin(), second.begin() + 140), counting(101, 140));
    EXPECT_EQ(second[140], -1.0f);
    EXPECT_EQ(second[199], -60.0f);
    EXPECT_EQ(card.shared().read().position, 150u);
    EXPECT_EQ(card.shared().read().feed_generation, 3u);
    EXPECT_EQ(card.fill(20)[0], -61.0f);
    EXPECT_EQ(card.shared().read().position, 160u);

    // A seek's feed replaces the current and a joining one still waiting for its start.
    auto waiting = feed_with(3, 100, {1, 0});
    waiting.joins = true;
    card.clock.feed(std::move(waiting));
    EXPECT_EQ(card.fill(2)[0], -81.0f) << "the join is a second away";
    card.clock.feed(feed_with(4, 100, {5, 0}));
    EXPECT_EQ(card.fill(4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(card.shared().read().position, 240'002u);
    EXPECT_EQ(card.shared().read().feed_generation, 4u);
}
