// The cost estimate of a checked command and the hardware test it starts.
#include "core/chat/card_cost.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/chat/card_check.h"
#include "core/i18n.h"
#include "support/counted_tools.h"
#include "support/env_var.h"
#include "support/gate_catalog.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::chat::card_cost {
namespace {

using namespace std::chrono_literals;
using executor::FfmpegRequest;

TEST(DecimalText, OneDecimalInTheInterfaceLanguage) {
    const std::pair<double, const char*> english[] = {
        {-0.04, "0.0"}, {-23.46, "-23.5"}, {1.04, "1.0"}, {0, "0.0"}, {12345.67, "12345.7"},
    };
    i18n::CURRENT = i18n::ENGLISH;
    for (const auto& [x, want] : english) EXPECT_EQ(decimal_text(x), want) << x;
    EXPECT_EQ(decimal_text(std::nan("")), "nan") << "no point: unchanged";
    EXPECT_EQ(decimal_text(-INFINITY), "-inf");
    i18n::CURRENT = i18n::FRENCH;
    EXPECT_EQ(decimal_text(-0.04), "0,0");
    EXPECT_EQ(decimal_text(-23.46), "-23,5");
    i18n::CURRENT = i18n::SPANISH;
    EXPECT_EQ(decimal_text(1.04), "1,0");
    // The language is a global that outlives this test, so English goes back before later tests
    // compare their own texts.
    i18n::CURRENT = i18n::ENGLISH;
}

// The gate's catalogue without hardware encoders: no test is ever pending for it.
ffmpeg::catalog::Catalog software_only() {
    auto c = test::allowed_catalog();
    // The names are collected before the erase, since the predicate searches them while the
    // encoder list is being changed.
    const auto hardware = ffmpeg::hw::known(c);
    std::erase_if(c.encoders, [&](const ffmpeg::catalog::Entry& e) {
        return std::find(hardware.begin(), hardware.end(), e.name) != hardware.end();
    });
    return c;
}

// The clip holds a single byte, so the lengths in these tests come from the arguments handed to
// cost and not from the file. The two catalogues differ only in their hardware encoders: with the
// software one no encoder test can be pending, while with the full one cost may have to start one.
struct Cost : ::testing::Test {
    test::TempDir dir{"cw-cost"};
    fs::path video = dir / "clip.mp4";
    catalogs::Shared software = std::make_shared<const ffmpeg::catalog::Catalog>(software_only());
    catalogs::Shared with_hardware = std::make_shared<const ffmpeg::catalog::Catalog>(test::allowed_catalog());
    void SetUp() override { test::write_bytes(video, "v"); }

    // With a batch the output is a pattern with {name}, otherwise one fixed file. The pattern is
    // chosen before batch is moved into the request, because the test on batch must still see its
    // value. The same text serves as the written output and, under dir, as the resolved path.
    FfmpegRequest request(std::string arguments, std::optional<std::vector<std::string>> batch = {}) {
        const std::string output = batch ? "{name}-out.mp4" : "out.mp4";
        return FfmpegRequest{{std::move(arguments), output, std::nullopt, std::move(batch), std::nullopt},
                             dir / output, std::nullopt};
    }
    // This decides against the software catalogue. Tests about hardware encoders call the
    // request's own decide with the full catalogue instead.
    policy::Decision decide(const FfmpegRequest& r) {
        auto d = r.decide(video, *software);
        return d;
    }
};

TEST_F(Cost, OnlyASingleRunOfALoadedVideoOfKnownLengthHasAnEstimate) {
    // This command has a bitrate and no sound, so with a loaded video and a length its size would
    // be known. Each of the next three checks takes away one of those conditions, which shows that
    // the missing one alone removes the estimate.
    const auto run = decide(request("-c:v libx264 -b:v 800k -an"));
    ASSERT_EQ(run.kind, policy::Decision::Kind::Run) << run.refusal;
    const fs::path ffmpeg = "/nonexistent/ffmpeg";
    EXPECT_EQ(cost(run, std::nullopt, 20s, std::nullopt, ffmpeg, software).estimate.size_kind, SizeKind::None);
    EXPECT_EQ(cost(run, video, std::nullopt, std::nullopt, ffmpeg, software).estimate.size_kind, SizeKind::None);
    // A length of zero counts as no length at all.
    EXPECT_EQ(cost(run, video, 0s, std::nullopt, ffmpeg, software).estimate.size_kind, SizeKind::None);
    const auto refused = decide(request("-y"));
    ASSERT_EQ(refused.kind, policy::Decision::Kind::Refused);
    // The whole estimate is compared with a default one, so a refused command may not leave a time
    // or any other field filled in.
    EXPECT_EQ(cost(refused, video, 20s, std::nullopt, ffmpeg, software).estimate, CostEstimate{});
    test::write_bytes(dir / "b.mp4", "b");
    // The 20 s passed to cost describe one loaded video, while this batch has two inputs, so it
    // gets no size although the command itself is accepted.
    const auto batch = decide(request("-an", std::vector<std::string>{"clip.mp4", "b.mp4"}));
    ASSERT_EQ(batch.kind, policy::Decision::Kind::Batch) << batch.refusal;
    EXPECT_EQ(cost(batch, video, 20s, std::nullopt, ffmpeg, software).estimate.size_kind, SizeKind::None);

    // Starting 30 s into a 20 s video leaves nothing to estimate.
    const auto late = decide(request("-ss 30 -i clip.mp4 -c:v libx264 -b:v 800k -an"));
    ASSERT_EQ(late.kind, policy::Decision::Kind::Run) << late.refusal;
    EXPECT_EQ(cost(late, video, 20s, std::nullopt, ffmpeg, software).estimate.size_kind, SizeKind::None);
    // This is the boundary: a seek to 30 s in a 30 s video leaves exactly zero seconds, which is
    // treated like a seek past the end.
    EXPECT_EQ(cost(late, video, 30s, std::nullopt, ffmpeg, software).estimate.size_kind, SizeKind::None);
}

// At 800 kbit/s a second of output takes 100,000 bytes, and -an leaves no sound to add. So 20 s
// give 2,000,000 bytes, a seek to 5 s leaves 15 s and 1,500,000 bytes, and -t 3 gives 300,000. A
// cut list's length replaces the video's length, even when it is the longer one: 30 s give
// 3,000,000 bytes although the video was said to last 20 s.
TEST_F(Cost, TheOutputLengthFollowsTheSeekTheLengthAndTheCutList) {
    const fs::path ffmpeg = "/nonexistent/ffmpeg";
    const struct {
        const char* arguments;
        std::optional<std::chrono::nanoseconds> cut;
        std::uint64_t bytes;  // 800 kbit/s over the output's length
    } cases[] = {
        {"-c:v libx264 -b:v 800k -an", std::nullopt, 2'000'000},                // 20 s
        {"-ss 5 -i clip.mp4 -c:v libx264 -b:v 800k -an", std::nullopt, 1'500'000},  // 15 s after the seek
        {"-ss 5 -i clip.mp4 -c:v libx264 -b:v 800k -an -t 3", std::nullopt, 300'000},
        {"-c:v libx264 -b:v 800k -an -ss 4 -t 2", std::nullopt, 200'000},  // output options
        {"-c:v libx264 -b:v 800k -an", 4s, 400'000},                       // a cut list keeps 4 s
        {"-c:v libx264 -b:v 800k -an", 30s, 3'000'000},                    // ... longer than the player knew
    };
    for (const auto& c : cases) {
        const auto d = decide(request(c.arguments));
        ASSERT_EQ(d.kind, policy::Decision::Kind::Run) << c.arguments << ": " << d.refusal;
        const auto e = cost(d, video, 20s, c.cut, ffmpeg, software).estimate;
        EXPECT_EQ(e.size_kind, SizeKind::Known) << c.arguments;
        EXPECT_EQ(e.size, c.bytes) << c.arguments;
        EXPECT_GT(e.time, 0s);
    }
    // A quality setting such as -crf fixes no bitrate, so no size can be worked out. That is
    // Unknown, an estimate without a size, and differs from None, which stands for no estimate.
    const auto quality = cost(decide(request("-c:v libx264 -crf 23 -an")), video, 20s, std::nullopt, ffmpeg, software);
    EXPECT_EQ(quality.estimate.size_kind, SizeKind::Unknown);
    EXPECT_FALSE(quality.hw_recheck) << "no test pending for this catalogue";
}

TEST_F(Cost, AStreamCopyNeverStartsTheHardwareTest) {
    test::CountedTools tools("echo \"$*\" >> \"$(dirname \"$0\")/hw.log\"; exit 1");
    const fs::path ffmpeg = tools.tools().ffmpeg;
    // The test must really be pending for this executable and catalogue; if it were not, the
    // checks below would pass without proving anything about stream copies.
    ASSERT_TRUE(ffmpeg::hw::hw_probe_pending(ffmpeg, *with_hardware));
    const auto d = request("-ss 1 -c:v copy -an").decide(video, *with_hardware);
    ASSERT_EQ(d.kind, policy::Decision::Kind::Run) << d.refusal;
    const auto c = cost(d, video, 20s, std::nullopt, ffmpeg, with_hardware);
    EXPECT_FALSE(c.hw_recheck);
    EXPECT_EQ(c.estimate.size_kind, SizeKind::Known);
    {
        // The set of running tests is shared with the threads that run them, so it is read under
        // its mutex. An empty set together with zero starts shows that nothing was begun.
        std::lock_guard lk(HW_PROBES_IN_FLIGHT.mu);
        EXPECT_TRUE(HW_PROBES_IN_FLIGHT.paths.empty());
    }
    EXPECT_EQ(tools.ffmpeg_starts(), 0u);
}

TEST_F(Cost, ATestThatCannotStartLeavesNoTraceButAWarning) {
    // The capture is set up before cost is called, so that the warning lands in it.
    auto& log = test::fresh_log_capture();
    test::CountedTools tools("exit 1");
    const fs::path ffmpeg = tools.tools().ffmpeg;
    const auto d = request("-c:v libx264 -an").decide(video, *with_hardware);
    ASSERT_EQ(d.kind, policy::Decision::Kind::Run) << d.refusal;
    const auto c = cost(d, video, 20s, std::nullopt, ffmpeg, with_hardware,
                        [](std::string, std::function<void()>) -> Result<void, IoError> {
                            // EAGAIN is what the system reports when it cannot create another
                            // thread. The body is dropped without being run, so nothing inside it
                            // can clean up.
                            return err(IoError::from_errno(EAGAIN));
                        });
    // No answer will come from a test that did not start, so the card must not be given anything
    // to wait for. The estimate itself is still made.
    EXPECT_FALSE(c.hw_recheck);
    EXPECT_EQ(c.estimate.size_kind, SizeKind::Unknown);
    {
        // The executable has to leave the set again when the launch fails; a leftover entry would
        // look like a test still running for it.
        std::lock_guard lk(HW_PROBES_IN_FLIGHT.mu);
        EXPECT_TRUE(HW_PROBES_IN_FLIGHT.paths.empty());
    }
    // Only the start of the message is compared, since the system's own error text follows it.
    EXPECT_TRUE(log.has_prefix(log::Level::Warn, "chat: the hardware encoders' probe could not be started: "));
    EXPECT_EQ(tools.ffmpeg_starts(), 0u);
}

TEST(HwProbe, TwoCardsCheckedAtOnceShareOneTest) {
    test::TempDir dir{"cw-hw"};
    // The data folder is moved into the temporary one, which keeps what the code stores there out
    // of the user's own data.
    test::EnvVar data("XDG_DATA_HOME", (dir / "data").string());
    const fs::path video = test::make_clip(dir.path(), "clip.mp4");
    // The encoders' test encodes are slow and logged; everything else is the real ffmpeg.
    test::CountedTools tools(
        "case \"$*\" in *256x256*) echo \"$*\" >> \"$(dirname \"$0\")/hw.log\"; sleep 0.2; exit 1 ;; esac\n"
        "exec /usr/bin/ffmpeg \"$@\"");
    // Both jobs get the same catalogue slot and the same executable, as two cards of one session
    // would.
    const auto slot = catalogs::make();
    auto job = [&](const char* output) {
        FfmpegRequest r{{"-c:v libx264 -an", output, std::nullopt, std::nullopt, std::nullopt}, dir / output, std::nullopt};
        return card_check::Job{r, video, tools.tools().ffmpeg, ffmpeg::probe::Duration{1, 0}, slot};
    };
    // Both checks are started before either answer is read. The 0.2 s sleep in the script keeps
    // the encoder tests running long enough for the two cards to meet.
    auto first = card_check::start(job("a.mp4"), nullptr);
    auto second = card_check::start(job("b.mp4"), nullptr);
    ASSERT_TRUE(first && second);
    auto a = first->answer.recv_timeout(60s);
    auto b = second->answer.recv_timeout(60s);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_EQ(a.value->decision.kind, policy::Decision::Kind::Run) << a.value->decision.refusal;
    ASSERT_TRUE(a.value->hw_recheck);
    // The second card also gets a recheck, even though the test it waits for may have been started
    // by the first.
    ASSERT_TRUE(b.value->hw_recheck);

    // The test ends by itself and leaves the executable free again.
    ASSERT_TRUE(cw::test::wait_until([] {
        // The log is read only after this set is empty, because the script may add lines until
        // then.
        std::lock_guard lk(HW_PROBES_IN_FLIGHT.mu);
        return HW_PROBES_IN_FLIGHT.paths.empty();
    }, cw::test::kPatience, 10ms)) << "the hardware test never ended";
    std::vector<std::string> tested;
    std::ifstream in(tools.folder() / "hw.log");
    for (std::string line; std::getline(in, line);) tested.push_back(line);
    // An empty log would also contain no duplicates, so it is ruled out first.
    ASSERT_FALSE(tested.empty());
    std::vector<std::string> unique = tested;
    std::sort(unique.begin(), unique.end());
    // Sorting puts equal lines side by side, and unique then returns the end only if no line
    // occurs twice. A line holds the full arguments of one test encode, so testing an encoder
    // again would repeat its line.
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end()) << "every encoder tested once";

    // The second card's recheck is used, so the result of the shared test must serve that card
    // too.
    const auto rebuilt = card_cost::recheck(*b.value->hw_recheck);
    ASSERT_TRUE(rebuilt) << "the answer is known now";
    EXPECT_TRUE(rebuilt->size_unknown) << "no bitrate given";
    EXPECT_GT(rebuilt->time, 0s);
}

}  // namespace
}  // namespace cw::chat::card_cost
