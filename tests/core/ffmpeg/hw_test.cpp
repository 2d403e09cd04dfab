/*
 * Tests how working hardware encoders are found: candidates from an allow list are filtered by the
 * catalogue, each is tried with a tiny encode, and the outcome is cached under a key made from the
 * executable. Scripts stand in for ffmpeg and log a line per run to calls.log, so the tests can
 * count probes and see their order. Later calls answer from the cache and test only what is still
 * untried. The cache outlives a single call, so the tests use temporary folders of their own to
 * keep their keys apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/hw.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw::ffmpeg;
using cw::test::TempDir;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Every entry is marked as video, even aac_at below, so the selection under test rests on the
// names.
Catalog with_encoders(const Names& names) {
    Catalog c;
    for (const auto& n : names) c.encoders.push_back({n, "V.....", catalog::Kind::Video, ""});
    return c;
}

// Counts only lines ended by a line feed, so a line that is still being written is left out.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    const auto text = cw::test::read_bytes(p);
    std::size_t start = 0;
    // The step moves start past the line feed inside the call to find, after the body has used the
    // old start.
    for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start = nl + 1))
        out.push_back(text.substr(start, nl - start));
    return out;
}

// A stand-in ffmpeg: logs its arguments, then runs the line for the encoder given after -c:v.
fs::path stand_in(const fs::path& dir, const std::string& cases) {
    // The log is appended to, so it gathers the runs of several probe calls. The loop shifts
    // arguments away until -c:v comes first, which makes $2 the encoder; one that no case names
    // exits with 1 and so counts as not working.
    const auto p = dir / "ffmpeg";
    cw::test::write_script(p, "echo \"$*\" >> \"$(dirname \"$0\")/calls.log\"\n"
                              "while [ \"$1\" != \"-c:v\" ]; do shift; done\n"
                              "case \"$2\" in\n" + cases + "\n  *) exit 1 ;;\nesac\n");
    return p;
}

std::string encoder_of(const std::string& call) {
    // "-c:v " is five characters long, so the name runs from at + 5 to the next blank. With at =
    // 0, "-c:v h264_nvenc -f" has that blank at 15, and 15 - 0 - 5 gives the 10 characters of the
    // name.
    const auto at = call.find("-c:v ");
    return call.substr(at + 5, call.find(' ', at + 5) - at - 5);
}

}  // namespace

TEST(HwEncoders, CandidatesFollowTheAllowListFilteredByTheCatalogue) {
    const auto c = with_encoders({"hevc_mf", "libx264", "h264_nvenc", "aac_at", "h264_vaapi", "av1_qsv"});
    // The order is the allow list's, not the catalogue's: hevc_mf is first in the catalogue and
    // last here. The other three names are not on the list.
    EXPECT_EQ(hw::known(c), (Names{"h264_nvenc", "av1_qsv", "hevc_mf"}));
    // The first list holds what was tried, the second what worked.
    hw::Attempts a{{"av1_qsv"}, {"av1_qsv", "h264_qsv"}};
    EXPECT_EQ(hw::untried(c, a), (Names{"h264_nvenc", "hevc_mf"}));
    EXPECT_EQ(hw::untried(c, std::nullopt), hw::known(c));
    EXPECT_EQ(hw::retained(c, a), (Names{"av1_qsv"}));  // h264_qsv is not in this catalogue
    // One frame of a short black picture is encoded and sent to the null muxer, so a probe needs
    // no input file and writes no output.
    EXPECT_EQ(hw::test_arguments("h264_nvenc"),
              (Names{"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=black:s=256x256:d=0.1",
                     "-frames:v", "1", "-c:v", "h264_nvenc", "-f", "null", "-"}));
}

TEST(HwEncoders, KeysAndCacheMerging) {
    TempDir dir;
    cw::test::write_bytes(dir / "ffmpeg", "x");
    auto k = hw::key_of(dir / "ffmpeg");
    ASSERT_TRUE(k);
    // The same file under another spelling must give an equal key, or it would be probed and
    // cached twice.
    auto same = *k;
    same.path = dir.path().string() + "//./ffmpeg";
    EXPECT_EQ(*k, same);
    EXPECT_FALSE(hw::key_of(dir / "missing"));

    EXPECT_FALSE(hw::cached(*k));
    hw::insert(*k, {{"a", "b"}, {"b"}});
    // The second insert adds to the first: names already known are not repeated and new ones go to
    // the end, so tried becomes a, b, c and working b, c.
    hw::insert(same, {{"b", "c"}, {"c", "b"}});
    auto got = hw::cached(*k);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->tried, (Names{"a", "b", "c"}));
    EXPECT_EQ(got->working, (Names{"b", "c"}));
}

TEST(HwEncoders, NoHardwareCandidateCountsAsTested) {
    TempDir dir;
    const auto ffmpeg = stand_in(dir.path(), "");
    const auto c = with_encoders({"libx264"});
    EXPECT_TRUE(hw::hw_probe_pending(ffmpeg, c) == false);
    // No value means never probed, while an empty list means probed with nothing found. With no
    // candidate to run, the probe still turns the first into the second, and the script is never
    // started.
    EXPECT_FALSE(hw::cached_hw_encoders(ffmpeg, c));
    EXPECT_EQ(hw::probe_hw_encoders(ffmpeg, c), Names{});
    EXPECT_EQ(hw::cached_hw_encoders(ffmpeg, c), Names{});
    EXPECT_FALSE(hw::hw_probe_pending(ffmpeg, c));
    EXPECT_FALSE(fs::exists(dir / "calls.log"));
    EXPECT_FALSE(hw::hw_probe_pending(ffmpeg, Catalog{}));
}

TEST(HwEncoders, WorkingEncodersFromAStandIn) {
    TempDir dir;
    const auto ffmpeg = stand_in(dir.path(), "  hevc_qsv|h264_nvenc) exit 0 ;;");
    const auto c = with_encoders({"hevc_qsv", "h264_nvenc", "h264_amf", "libx264"});
    EXPECT_TRUE(hw::hw_probe_pending(ffmpeg, c));
    // Again in allow list order, although the catalogue names hevc_qsv first. h264_amf falls
    // through to exit 1, and libx264 is no hardware candidate, so three runs are logged.
    EXPECT_EQ(hw::probe_hw_encoders(ffmpeg, c), (Names{"h264_nvenc", "hevc_qsv"}));
    const auto calls = lines_of(dir / "calls.log");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "-hide_banner -loglevel error -f lavfi -i color=black:s=256x256:d=0.1 -frames:v 1 -c:v "
                        "h264_nvenc -f null -");
    EXPECT_EQ(encoder_of(calls[1]), "hevc_qsv");
    EXPECT_EQ(encoder_of(calls[2]), "h264_amf");
    EXPECT_FALSE(hw::hw_probe_pending(ffmpeg, c));

    auto& logs = cw::test::log_capture();
    logs.clear();
    EXPECT_EQ(hw::probe_hw_encoders(ffmpeg, c), (Names{"h264_nvenc", "hevc_qsv"}));
    // Still three lines: the second call started nothing.
    EXPECT_EQ(lines_of(dir / "calls.log").size(), 3u);
    EXPECT_TRUE(logs.has(cw::log::Level::Debug, "clipwright_core::ffmpeg::hw",
                         "hardware encoders of " + ffmpeg.string() + " read from the cache"));
    // A catalogue that no longer lists a working encoder does not get it back.
    EXPECT_EQ(hw::cached_hw_encoders(ffmpeg, with_encoders({"hevc_qsv"})), Names{"hevc_qsv"});

    // Another executable (new size): tested from scratch.
    cw::test::write_script(ffmpeg, cw::test::read_bytes(ffmpeg) + "\n# longer\n");
    EXPECT_TRUE(hw::hw_probe_pending(ffmpeg, c));
    EXPECT_EQ(hw::probe_hw_encoders(ffmpeg, c), (Names{"h264_nvenc", "hevc_qsv"}));
    // Three runs for the old file and three for the new one; the log survives the change of the
    // script.
    EXPECT_EQ(lines_of(dir / "calls.log").size(), 6u);
}

TEST(HwEncoders, TotalDeadlineLeavesTheRestForTheNextCall) {
    TempDir dir;
    // No probe ends by itself, so each lasts until a time limit stops it.
    const auto ffmpeg = stand_in(dir.path(), "  *) exec sleep 30 ;;");
    const auto c = with_encoders({"h264_nvenc", "hevc_nvenc", "av1_nvenc", "h264_qsv"});
    auto& logs = cw::test::log_capture();
    logs.clear();
    EXPECT_EQ(hw::probe_hw_encoders(ffmpeg, c), Names{});
    const auto first = lines_of(dir / "calls.log").size();
    // A range, because the count depends on how many probes fit in before the total deadline.
    EXPECT_GE(first, 2u);
    EXPECT_LE(first, 3u);
    EXPECT_TRUE(logs.has(cw::log::Level::Debug, "clipwright_core::ffmpeg::hw",
                         "hardware probes of " + ffmpeg.string() + " stopped at the total deadline"));
    EXPECT_TRUE(logs.has(cw::log::Level::Debug, "clipwright_core::ffmpeg::hw",
                         "hardware probe of h264_nvenc on " + ffmpeg.string() + ": did not answer in time"));
    // A partial result is cached and still pending: the list exists but is empty, and untried
    // candidates remain.
    EXPECT_TRUE(hw::hw_probe_pending(ffmpeg, c));
    EXPECT_EQ(hw::cached_hw_encoders(ffmpeg, c), Names{});
    // The next call continues with the untried candidates only.
    hw::probe_hw_encoders(ffmpeg, c);
    auto calls = lines_of(dir / "calls.log");
    EXPECT_EQ(calls.size(), 4u);
    Names tested;
    for (const auto& l : calls) tested.push_back(encoder_of(l));
    // The log of both calls together names each candidate once. One that timed out therefore
    // counts as tried and is not run again.
    EXPECT_EQ(tested, (Names{"h264_nvenc", "hevc_nvenc", "av1_nvenc", "h264_qsv"}));
    EXPECT_FALSE(hw::hw_probe_pending(ffmpeg, c));
}

TEST(HwEncoders, SecondCallerDuringATestReturnsAtOnce) {
    TempDir dir;
    // The test of h264_nvenc waits until the main thread has been answered.
    const auto ffmpeg = stand_in(dir.path(),
                                 "  h264_nvenc) while [ ! -e \"$(dirname \"$0\")/answered\" ]; do sleep 0.01; done; exit 0 ;;");
    const auto c = with_encoders({"h264_nvenc"});
    Names first;
    std::thread runner([&] { first = hw::probe_hw_encoders(ffmpeg, c); });
    // The log line is written before the script starts to wait, so once the file exists the
    // runner's probe is known to be under way.
    ASSERT_TRUE(cw::test::wait_until([&] { return fs::exists(dir / "calls.log"); }));
    auto& logs = cw::test::log_capture();
    logs.clear();
    // The second caller neither waits nor starts a run; its empty list says nothing about the
    // encoder, which turns out to work once the runner has finished.
    EXPECT_EQ(hw::probe_hw_encoders(ffmpeg, c), Names{});
    EXPECT_TRUE(logs.has(cw::log::Level::Debug, "clipwright_core::ffmpeg::hw",
                         "hardware probe of " + ffmpeg.string() + " already running: nothing started"));
    // Must come before the join, since the runner's script loops until this file exists.
    cw::test::write_bytes(dir / "answered", "");
    runner.join();
    EXPECT_EQ(first, Names{"h264_nvenc"});
    EXPECT_EQ(lines_of(dir / "calls.log").size(), 1u);
    EXPECT_EQ(hw::probe_hw_encoders(ffmpeg, c), Names{"h264_nvenc"});
}

TEST(HwEncoders, InstalledFfmpegHasNoWorkingHardwareHere) {
    const auto ffmpeg = fs::path("/usr/bin/ffmpeg");
    const auto c = catalog::load(ffmpeg, std::nullopt);
    // Without a candidate the empty results below would hold even if nothing had been run.
    ASSERT_FALSE(hw::known(c).empty());
    // Holds only on a machine where none of the listed hardware encoders works.
    EXPECT_EQ(hw::probe_hw_encoders(ffmpeg, c), Names{});
    EXPECT_EQ(hw::cached_hw_encoders(ffmpeg, c), Names{});
}

TEST(HwEncoders, UnreadableExecutableIsNotProbed) {
    auto& logs = cw::test::log_capture();
    logs.clear();
    const auto c = with_encoders({"h264_nvenc"});
    EXPECT_EQ(hw::probe_hw_encoders("/nonexistent/ffmpeg", c), Names{});
    EXPECT_TRUE(logs.has(cw::log::Level::Warn, "clipwright_core::ffmpeg::hw",
                         "hardware encoders of /nonexistent/ffmpeg not probed: the binary cannot be read"));
    // Not pending although h264_nvenc is a candidate, and nothing is cached either, unlike the
    // case of a readable program without candidates.
    EXPECT_FALSE(hw::hw_probe_pending("/nonexistent/ffmpeg", c));
    EXPECT_FALSE(hw::cached_hw_encoders("/nonexistent/ffmpeg", c));
}
