// The analysis memory's keys and order, and the measures made from a report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>

#include "core/chat/perception_memory.h"
#include "support/tempdir.h"

using namespace cw::chat::perception;
using namespace std::chrono_literals;
using cw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Only the threshold varies between calls, so two of these requests differ in the memory's key
// through it alone. The integer 10 and the double 10.0 both arrive here as the same double.
detect::Request silences(std::optional<double> threshold = std::nullopt) {
    return detect::Request{detect::Kind::Silences, std::nullopt, std::nullopt, threshold, std::nullopt};
}

// A stand-in for the detection run: counts calls, may change the file meanwhile.
struct FakeRun {
    int runs = 0;
    std::function<void()> during;
    // The returned function holds a pointer to this object, so the FakeRun must outlive each use
    // of it. It ignores its arguments and always succeeds, which means a rise in runs shows that
    // the memory had no answer.
    DetectRun run() {
        return [this](const fs::path&, const fs::path&, const detect::Request&, bool, const std::function<bool()>&,
                      detect::Duration) -> cw::Result<detect::Report, detect::DetectError> {
            ++runs;
            if (during) during();
            detect::Report r;
            r.analysed_to = 1s;
            return r;
        };
    }
};

// UTIME_OMIT leaves the access time as it is, and only the modification time is set, to secs
// seconds after the epoch. The file's size and content stay the same, so a new run can be put down
// to the time alone.
void touch(const fs::path& p, long secs) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

}  // namespace

TEST(AnalysisMemory, SameAnalysisOnceUntilTheFileOrTheToolsChange) {
    TempDir dir;
    const auto video = dir / "v.mkv";
    cw::test::write_bytes(video, "abc");
    FakeRun fake;
    auto run = fake.run();
    auto report = [&](detect::Request r, fs::path ffmpeg = "ffmpeg", bool scdet = false, fs::path v = {}) {
        return analysis_report(ffmpeg, v.empty() ? video : v, r, scdet, [] { return false; }, run);
    };
    // The first call runs and is remembered. The next two must be answered from memory, so the
    // count stays at 1.
    ASSERT_TRUE(report(silences(10)));
    ASSERT_TRUE(report(silences(10.0)));
    ASSERT_TRUE(report(silences(10), "ffmpeg", false, dir.path() / "." / "v.mkv"));
    EXPECT_EQ(fake.runs, 1) << "10 and 10.0, and the path written differently, are the same analysis";

    ASSERT_TRUE(report(silences(10), "/usr/bin/ffmpeg"));
    ASSERT_TRUE(report(silences(10), "ffmpeg", true));
    EXPECT_EQ(fake.runs, 3) << "another ffmpeg or another scdet flag runs again";

    // NaN compares unequal even to itself, so the second call cannot find what the first one left:
    // 3 runs become 5.
    ASSERT_TRUE(report(silences(NAN)));
    ASSERT_TRUE(report(silences(NAN)));
    EXPECT_EQ(fake.runs, 5) << "a NaN threshold never matches";

    touch(video, 1000);
    ASSERT_TRUE(report(silences(10)));
    EXPECT_EQ(fake.runs, 6);

    // The file is rewritten inside the run, so the state seen before it no longer holds after it.
    // Run 7 therefore leaves nothing to reuse, and the same request must start run 8.
    fake.during = [&] { cw::test::write_bytes(video, "changed while running"); };
    ASSERT_TRUE(report(silences(20)));
    fake.during = nullptr;
    ASSERT_TRUE(report(silences(20)));
    EXPECT_EQ(fake.runs, 8) << "a file that changed during its run is not remembered";
}

TEST(AnalysisMemory, TheLeastRecentlyUsedGoesFirst) {
    TempDir dir;
    const auto video = dir / "v.mkv";
    cw::test::write_bytes(video, "abc");
    FakeRun fake;
    auto run = fake.run();
    auto report = [&](double t) { return analysis_report("ffmpeg", video, silences(t), false, [] { return false; }, run); };
    // ANALYSES is shared by the whole process and may hold entries of earlier tests. Thirty-two
    // new keys fill it and push those out, so the counts below depend on this test only.
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(report(i));
    ASSERT_TRUE(report(0));  // now the most recently used
    EXPECT_EQ(fake.runs, 32);
    // From oldest to newest the thresholds are now 1, 2, ... 31, 0. Adding 32 drops 1, so 0 is
    // still a hit at 33 runs and 1 has to run again as the 34th.
    ASSERT_TRUE(report(32));  // the 33rd drops threshold 1
    ASSERT_TRUE(report(0));
    EXPECT_EQ(fake.runs, 33);
    ASSERT_TRUE(report(1));
    EXPECT_EQ(fake.runs, 34);
    EXPECT_EQ(ANALYSES.memory.pairs.size(), 32u);
}

TEST(AnalysisMemory, MeasuresCloseOpenSpans) {
    using detect::Span, detect::Point;
    struct Case {
        const char* what;
        // In order: the end asked for in the request, the time after which the run was stopped,
        // and how far the analysis got.
        std::optional<detect::Duration> end, stopped, reached;
        detect::Duration duration;
        std::optional<detect::Duration> closing;
    } cases[] = {
        {"at the request's end", 4s, {}, 2s, 10s, 4s},
        {"at the video's end when the request's is later", 20s, {}, 2s, 10s, 10s},
        {"at the video's end without a request end", {}, {}, 2s, 10s, 10s},
        {"at the time reached when the duration is unknown", {}, {}, 2s, 0s, 2s},
        {"at the time reached when stopped by the deadline", 8s, 120s, 3s, 10s, 3s},
        {"at its start when nothing is known", {}, {}, {}, 0s, 1s},
    };
    for (const auto& c : cases) {
        auto req = silences();
        req.end = c.end;
        detect::Report rep;
        // One event of each shape: a point, which has no end to close, a span still open at 1 s,
        // and a span whose end lies before its start. Only the open one depends on the case.
        rep.events = {Point{500ms, {}}, Span{1s, std::nullopt}, Span{5s, 2s}};
        rep.stopped_after = c.stopped;
        rep.analysed_to = c.reached;
        auto m = Measures::read("v.mkv", c.duration, req, rep);
        ASSERT_TRUE(m) << c.what;
        ASSERT_EQ(m->measures.size(), 3u);
        EXPECT_EQ(m->measures[0], (Measure{500ms, std::nullopt})) << c.what;
        // The request's end is capped by the video's: 4 s in a 10 s video closes at 4 s, but 20 s
        // closes at 10 s. A stopped run closes at 3 s, the time reached, although 8 s was asked
        // for.
        EXPECT_EQ(m->measures[1], (Measure{1s, c.closing})) << c.what;
        EXPECT_EQ(m->measures[2], (Measure{5s, 5s})) << "an end before the start is the start";
    }
    // A kind without measures gives no value at all, while a measurable kind with no events gives
    // a value holding an empty list. Callers can tell the two apart.
    auto crop = silences();
    crop.kind = detect::Kind::Crop;
    EXPECT_FALSE(Measures::read("v", 1s, crop, {}));
    auto empty = Measures::read("v", 1s, silences(), {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->measures.empty());
}
