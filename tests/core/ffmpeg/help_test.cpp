/*
 * Tests the help answers about an ffmpeg's filters, codecs and formats. Requests are checked
 * against a catalogue, searches are answered from the catalogue alone, and the other topics run
 * the program and return its output, cut to a size limit. Small shell scripts stand in for ffmpeg
 * where a long answer, a failure, a cancel or a timeout is needed; one test asks the installed
 * program instead.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/ffmpeg/help.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw::ffmpeg;
using cw::test::TempDir;

namespace {

// The entries are chosen for the tests below: mp4 is a muxer but not a demuxer, and boxblur stands
// before avgblur so that a sorted search result would show.
Catalog sample() {
    Catalog c;
    c.filters = {{"scale", "TSC", std::nullopt, "V->V Scale the input video size."},
                 {"boxblur", "T.C", std::nullopt, "V->V Blur the input."},
                 {"avgblur", "T.C", std::nullopt, "V->V Apply Average Blur filter."}};
    c.encoders = {{"libx264", "V....D", catalog::Kind::Video, "libx264 H.264"},
                  {"blurenc", "V.....", catalog::Kind::Video, "made up"}};
    c.muxers = {{"mp4", "E", std::nullopt, "MP4"}};
    c.decoders = {{"h264", "V", catalog::Kind::Video, "H.264"}};
    return c;
}

// Folds success into "ok" and failure into its message, so both outcomes compare as strings.
std::string error_of(std::string_view topic, std::optional<std::string> name) {
    auto r = help::check(sample(), topic, name);
    return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(Help, CheckRefusals) {
    const std::string unknown = "use one of filter, encoder, decoder, muxer, demuxer, search";
    // Topics match exactly: a capital letter or a plural is refused, and the message repeats the
    // topic as it was given.
    EXPECT_EQ(error_of("Filter", "scale"), "unknown topic \"Filter\": " + unknown);
    EXPECT_EQ(error_of("filters", "scale"), "unknown topic \"filters\": " + unknown);
    EXPECT_EQ(error_of("", "scale"), "unknown topic \"\": " + unknown);
    // A name of blanks alone counts as no name.
    EXPECT_EQ(error_of("filter", "  "), "a name is required for this topic");
    EXPECT_EQ(error_of("search", std::nullopt), "a name is required for this topic");
    EXPECT_EQ(error_of("encoder", "libx264 -preset"), "the name may only hold letters, digits, '_' and '.'");
    EXPECT_EQ(error_of("muxer", "mp5"), "the installed ffmpeg has no muxer named \"mp5\"; try topic \"search\"");
    // The lookup goes by kind: mp4 is in the sample, but only as a muxer. It is also
    // case-sensitive, which is why "Scale" is refused below.
    EXPECT_EQ(error_of("demuxer", "mp4"), "the installed ffmpeg has no demuxer named \"mp4\"; try topic \"search\"");
    EXPECT_EQ(error_of("filter", "Scale"), "the installed ffmpeg has no filter named \"Scale\"; try topic \"search\"");
    // The length limit is 64 characters and shares its message with the character rule. Search
    // text may hold blanks and punctuation, as the case with ';' shows, but has the same limit.
    EXPECT_EQ(error_of("search", std::string(65, 'a')), "the name may only hold letters, digits, '_' and '.'");
    EXPECT_EQ(error_of("search", std::string(64, 'a')), "ok");
    EXPECT_EQ(error_of("search", " any thing; -x "), "ok");
    EXPECT_EQ(error_of("decoder", "h264"), "ok");
}

TEST(Help, SearchFiltersThenEncoders) {
    // The search ignores case and looks in names as well as descriptions: blurenc matches by name
    // only, and "h.264" below by description only. Filters come before encoders, each group in
    // catalogue order, with no line feed at the end.
    EXPECT_EQ(help::search(sample(), "BLUR"),
              "filter boxblur: V->V Blur the input.\nfilter avgblur: V->V Apply Average Blur filter.\n"
              "encoder blurenc: made up");
    EXPECT_EQ(help::search(sample(), "Nothing"), "no filter nor encoder of the installed ffmpeg matches \"Nothing\"");
    // The program does not exist, so this answer can only come from the catalogue.
    auto r = help::help("/nonexistent/ffmpeg", sample(), "search", "h.264", nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "encoder libx264: libx264 H.264");
}

TEST(Help, TruncateAtCharacterBoundaries) {
    EXPECT_EQ(help::truncate("short", 8192), "short");
    const std::string big(20000, 'x');
    const auto cut = help::truncate(big, 8192);
    // The limit includes the mark. "\n[truncated]" takes 12 bytes, which leaves 8180 for the text.
    EXPECT_EQ(cut.size(), 8192u);
    EXPECT_TRUE(cut.ends_with("\n[truncated]"));
    // "é" is two bytes: a cut through it keeps the character out.
    std::string accents;
    for (int i = 0; i < 20; ++i) accents += "é";
    // 25 less the 12 bytes of the mark leaves 13. Six characters take 12 bytes and a seventh would
    // need 14, so the result is 24 bytes long, one under the limit.
    const auto a = help::truncate(accents, 25);
    EXPECT_EQ(a, "éééééé\n[truncated]");
}

TEST(Help, AnswersFromTheInstalledFfmpeg) {
    Catalog c;
    c.filters = {{"scale", "TSC", std::nullopt, "V->V Scale"}};
    // A bare name, so this test needs an ffmpeg that can be found through PATH.
    auto r = help::help("ffmpeg", c, "filter", "scale", nullptr);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->starts_with("Filter scale")) << r->substr(0, 80);
    EXPECT_LE(r->size(), help::kAnswerLimit);
    EXPECT_FALSE(r->ends_with("\n"));
}

TEST(Help, StandInFfmpegLongFailingAndCancelled) {
    TempDir dir;
    Catalog c;
    c.filters = {{"long", "", std::nullopt, ""}, {"bad", "", std::nullopt, ""}, {"hang", "", std::nullopt, ""}};
    const auto ffmpeg = dir / "ffmpeg";
    // The script notes its arguments, then acts on the third, which is filter=<name>. The exec
    // puts the sleep in the shell's place, so no child is left sleeping when the process is
    // stopped.
    cw::test::write_script(ffmpeg,
                           "echo \"$*\" > \"$(dirname \"$0\")/args\"\n"
                           "case \"$3\" in\n"
                           "  filter=long) head -c 20000 /dev/zero | tr '\\0' 'y'; printf '\\n\\n' ;;\n"
                           "  filter=bad) echo partial; exit 1 ;;\n"
                           "  *) exec sleep 30 ;;\n"
                           "esac\n");
    auto r = help::help(ffmpeg, c, "filter", "long", nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 8192u);
    EXPECT_EQ(r->substr(8180), "\n[truncated]");
    EXPECT_EQ(cw::test::read_bytes(dir / "args"), "-hide_banner -h filter=long\n");

    // The script prints "partial" before it fails; the error stands alone and that output is not
    // passed on.
    auto bad = help::help(ffmpeg, c, "filter", "bad", nullptr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "ffmpeg ended with an error");

    auto flag = cw::make_cancel_flag();
    // The file of arguments is already there from the runs above, so its mere existence proves
    // nothing. Waiting for "hang" in it makes sure the cancel comes while this run is under way.
    std::thread canceller([&] {
        cw::test::wait_until([&] {  // while the stand-in sleeps
            return std::filesystem::exists(dir / "args") && cw::test::read_bytes(dir / "args").find("hang") != std::string::npos;
        });
        flag->store(true);
    });
    auto hung = help::help(ffmpeg, c, "filter", "hang", flag);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    canceller.join();
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().message(), "ffmpeg was cancelled");

    auto missing = help::help(dir / "none", c, "filter", "long", nullptr);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("ffmpeg could not start: ")) << missing.error().message();
}

// Runs into the 5 s limit: kept apart so it overlaps the other tests under ctest.
TEST(Help, HangingFfmpegGivesUpAtTheLimit) {
    TempDir dir;
    Catalog c;
    c.filters = {{"hang", "", std::nullopt, ""}};
    const auto ffmpeg = dir / "ffmpeg";
    cw::test::write_script(ffmpeg, "exec sleep 30\n");
    // There is no cancel flag and the sleep is far longer than the limit, so only the limit can
    // end this call.
    auto r = help::help(ffmpeg, c, "filter", "hang", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ffmpeg did not answer in time");
}
