/*
 * Runs subtitle edits on real files in temporary folders, from the request to the new file and its
 * outcome. SubtitleRequest::make sorts the paths into input, second file and output, and
 * subtitle_target picks the name to write without creating it. start_subtitle then does the work
 * on a thread and returns a handle, whose poll() or wait() gives a pointer to the outcome, or null
 * while there is none. start_subtitle_on takes the launcher as an argument, which lets the last
 * tests hold back, refuse or lose the worker. Edits write a new file and leave their input as it
 * was.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/chat/subtitle_edit.h"
#include "core/fd.h"
#include "core/subtitles/io.h"
#include "support/tempdir.h"

namespace cw::chat::subtitle_edit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using actions::SubtitleEdit;
using Op = actions::SubtitleOperation::Kind;
using test::TempDir;

// The cues lie at 2000-2500 and 6000-9000 ms, so a shift by -5000 pushes the first wholly below
// zero and the second not. The italic tag shows what a conversion does with markup.
constexpr std::string_view kTwoCues =
    "1\n00:00:02,000 --> 00:00:02,500\n<i>first</i>\n\n2\n00:00:06,000 --> 00:00:09,000\nsecond\n";

// Sets the kind alone; a test fills in the fields its operation reads.
SubtitleEdit edit_of(Op kind) {
    SubtitleEdit e;
    e.operation.kind = kind;
    return e;
}

// The input comes first in the list and the other paths follow in the order given, which is what
// make() relies on to tell them apart.
SubtitleRequest request_of(SubtitleEdit e, const fs::path& input, std::vector<fs::path> more = {}) {
    std::vector<fs::path> paths{input};
    paths.insert(paths.end(), more.begin(), more.end());
    return SubtitleRequest::make(std::move(e), input, paths);
}

Outcome run(SubtitleRequest r) {
    SubtitleRun handle = start_subtitle(std::move(r));
    // Null means that the time ran out. The outcome is returned by value because the handle ends
    // with this function.
    const Outcome* out = handle.wait(20s);
    if (!out) ADD_FAILURE() << "no outcome";
    // An empty outcome lets the caller's own checks run and fail instead of following a null
    // pointer.
    return out ? *out : Outcome{};
}

struct Times {
    std::uint64_t start, end;
    bool operator==(const Times&) const = default;
};

// Reads through the program's own reader without naming an encoding, so it also shows that a
// written file can be read back. A read failure is reported and gives an empty list.
std::vector<Times> times_of(const fs::path& p) {
    auto r = subtitles::read_file_with(p, std::nullopt);
    if (!r) ADD_FAILURE() << r.error().message();
    std::vector<Times> out;
    if (r)
        for (const auto& c : r->subtitles.cues) out.push_back({c.start_ms, c.end_ms});
    return out;
}

// Starts nothing: keeps the body so the test decides when (or whether) it runs.
struct HeldBody {
    // Shared, because the launcher captures a copy of the pointer: the body it receives has to
    // show up in the test's object.
    std::shared_ptr<std::function<void()>> body = std::make_shared<std::function<void()>>();
    executor::Launcher launcher() const {
        return [held = body](std::function<void()> b) -> Result<void, IoError> {
            *held = std::move(b);
            return {};
        };
    }
};

// ---- names ---------------------------------------------------------------------------

TEST(SubtitleTarget, DerivesTheFirstFreeNameBesideTheInput) {
    struct Row {
        const char* input;
        Op op;
        const char* format;
        std::vector<const char*> taken;
        const char* expected;
    };
    // Operations other than a conversion add a word before the extension, while a conversion
    // changes the extension alone. When a name is taken, a number from 1 up goes before the
    // extension. The extension comes from the format in effect: .ssa is written as .ass, and an
    // unknown one such as .txt as .srt.
    const std::vector<Row> rows = {
        {"talk.srt", Op::Shift, "", {}, "talk.shift.srt"},
        {"talk.srt", Op::ChangeFps, "", {}, "talk.fps.srt"},
        {"talk.srt", Op::Merge, "", {}, "talk.merged.srt"},
        {"talk.srt", Op::Reencode, "", {}, "talk.utf8.srt"},
        {"talk.srt", Op::Convert, "WebVTT", {}, "talk.vtt"},
        {"talk.srt", Op::Convert, ".ass", {}, "talk.ass"},
        {"talk.srt", Op::Shift, "", {"talk.shift.srt"}, "talk.shift-1.srt"},
        {"talk.srt", Op::Shift, "", {"talk.shift.srt", "talk.shift-1.srt"}, "talk.shift-2.srt"},
        {"talk.srt", Op::Convert, "vtt", {"talk.vtt"}, "talk-1.vtt"},
        // Not a format: the input's own extension, so the input itself is the first name taken.
        {"talk.srt", Op::Convert, "docx", {}, "talk-1.srt"},
        {"talk.ssa", Op::Shift, "", {}, "talk.shift.ass"},
        {"Talk.VTT", Op::Shift, "", {}, "Talk.shift.vtt"},
        {"notes.txt", Op::Shift, "", {}, "notes.shift.srt"},
        {".srt", Op::Shift, "", {}, ".srt.shift.srt"},
        {"my.talk.srt", Op::Reencode, "", {}, "my.talk.utf8.srt"},
        {"-x.srt", Op::Shift, "", {}, "-x.shift.srt"},
    };
    for (const Row& row : rows) {
        // A new folder for each row, so names taken in one row can't push the numbers of the next.
        TempDir dir;
        test::write_bytes(dir / row.input, kTwoCues);
        for (const char* t : row.taken) test::write_bytes(dir / t, "");
        SubtitleEdit e = edit_of(row.op);
        e.operation.target_format = row.format;
        EXPECT_EQ(subtitle_target(request_of(e, dir / row.input)), dir / row.expected)
            << row.input << " " << row.format;
        // Only the input and the taken names may be there: choosing a target must not create it.
        EXPECT_EQ(test::entry_names(dir.path()).size(), 1 + row.taken.size()) << "created something";
    }
}

TEST(SubtitleTarget, CountsLinksAsTakenAndGivesUpAfterTheThousandth) {
    TempDir dir;
    test::write_bytes(dir / "talk.srt", kTwoCues);
    // The link points to nothing. A check that follows links would call this name free, so the
    // link itself has to count.
    ASSERT_EQ(::symlink("nowhere", (dir / "talk.shift.srt").c_str()), 0);
    const SubtitleRequest r = request_of(edit_of(Op::Shift), dir / "talk.srt");
    EXPECT_EQ(subtitle_target(r), dir / "talk.shift-1.srt");

    // Together with the link, the plain name and the numbers 1 to 999 are now taken, so 1000 is
    // what comes back.
    for (int n = 1; n <= 999; ++n) test::write_bytes(dir / ("talk.shift-" + std::to_string(n) + ".srt"), "");
    EXPECT_EQ(subtitle_target(r), dir / "talk.shift-1000.srt");
    // That last name is not checked: the write refuses it.
    test::write_bytes(dir / "talk.shift-1000.srt", "mine");
    const Outcome out = run(r);
    EXPECT_FALSE(out.result.is_done());
    EXPECT_EQ(out.result.text, "the output would replace a file this edit reads: nothing was written");
    EXPECT_EQ(test::read_bytes(dir / "talk.shift-1000.srt"), "mine");
}

TEST(SubtitleTarget, TakesTheNamedOutputOnlyWhenItIsSafe) {
    TempDir dir;
    test::write_bytes(dir / "talk.srt", kTwoCues);
    test::write_bytes(dir / "other.srt", kTwoCues);
    test::write_bytes(dir / "taken.srt", "");
    fs::create_directory(dir / "sub");
    // Another name for the input: writing to it would go through the link into talk.srt.
    ASSERT_EQ(::symlink("talk.srt", (dir / "alias.srt").c_str()), 0);
    struct Row {
        Op op;
        const char* format;
        fs::path output;
        bool used;
    };
    // The named output is used when nothing exists there and its extension is a subtitle format,
    // for a conversion the target one. Names that exist, other spellings of the input, a link to
    // it, .txt and a hidden name fall back to the derived name. A shift may still be written to a
    // .vtt name.
    const std::vector<Row> rows = {
        {Op::Shift, "", dir / "out.srt", true},
        {Op::Shift, "", dir / "sub" / "out.vtt", true},
        {Op::Shift, "", dir / "taken.srt", false},
        {Op::Shift, "", dir / "talk.srt", false},
        {Op::Shift, "", dir / "sub" / ".." / "talk.srt", false},
        {Op::Shift, "", dir / "." / "talk.srt", false},
        {Op::Shift, "", dir / "alias.srt", false},
        {Op::Shift, "", dir / "out.txt", false},
        {Op::Shift, "", dir / ".hidden.srt", false},
        {Op::Convert, "vtt", dir / "out.srt", false},
        {Op::Convert, "vtt", dir / "out.vtt", true},
    };
    for (const Row& row : rows) {
        SubtitleEdit e = edit_of(row.op);
        e.operation.target_format = row.format;
        const fs::path got = subtitle_target(request_of(e, dir / "talk.srt", {row.output}));
        // The same edit without a named output gives the name that a refused output must fall back
        // to.
        const fs::path derived = subtitle_target(request_of(e, dir / "talk.srt"));
        EXPECT_EQ(got, row.used ? row.output : derived) << row.output;
    }

    // A merge never writes over its second file.
    SubtitleEdit merge = edit_of(Op::Merge);
    merge.operation.second_input = "other.srt";
    // The paths are the input, the second file and an output equal to that second file. It exists
    // and is about to be read, so the derived name is taken instead.
    const SubtitleRequest into_second = request_of(merge, dir / "talk.srt", {dir / "other.srt", dir / "other.srt"});
    EXPECT_EQ(subtitle_target(into_second), dir / "talk.merged.srt");
}

TEST(SubtitleRequestMake, ReadsThePathsInTheParsersOrder) {
    const fs::path in = "/v/talk.srt", second = "/v/b.srt", out = "/v/out.srt";
    SubtitleEdit merge = edit_of(Op::Merge);
    merge.operation.second_input = "b.srt";
    SubtitleEdit lone_merge = edit_of(Op::Merge);  // names no second file
    struct Row {
        SubtitleEdit edit;
        std::vector<fs::path> more;
        std::optional<fs::path> second, output;
    };
    // Whether the first extra path is the second file depends on the edit naming one, not on the
    // number of paths. With second_input set, {second, out} splits into both; without it, {out} is
    // the output. A named second file with no path stays empty.
    const std::vector<Row> rows = {
        {edit_of(Op::Shift), {}, std::nullopt, std::nullopt},
        {edit_of(Op::Shift), {out}, std::nullopt, out},
        {merge, {second}, second, std::nullopt},
        {merge, {second, out}, second, out},
        {merge, {}, std::nullopt, std::nullopt},
        // Its output is not taken for the second file it lacks.
        {lone_merge, {out}, std::nullopt, out},
    };
    for (const Row& row : rows) {
        const SubtitleRequest r = request_of(row.edit, in, row.more);
        EXPECT_EQ(r.input, in);
        EXPECT_EQ(r.second, row.second) << row.more.size();
        EXPECT_EQ(r.output, row.output) << row.more.size();
        // The clone is a separate request, so its fields are compared with those of the one it
        // came from.
        const SubtitleRequest copy = r.clone();
        EXPECT_EQ(copy.edit, r.edit);
        EXPECT_EQ(copy.output, r.output);
    }
}

// ---- edits on real files ---------------------------------------------------------------

struct SubtitleEditRuns : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so each one starts in a folder that holds
    // nothing but talk.srt.
    TempDir dir;
    fs::path talk;
    void SetUp() override {
        talk = dir / "talk.srt";
        test::write_bytes(talk, kTwoCues);
    }
    // The note is the text expected right after the file name. The last check compares talk.srt
    // with kTwoCues, so a test that rewrites talk.srt has to check its outcome by hand.
    void expect_created(const Outcome& out, const fs::path& file, std::string_view note = {}) const {
        EXPECT_TRUE(out.result.is_done()) << out.result.text;
        EXPECT_EQ(out.result.text, "created: " + file.filename().string() + std::string(note));
        EXPECT_EQ(out.kind, "subtitle_edit");
        EXPECT_EQ(out.output, file);
        EXPECT_FALSE(out.result.detail);
        EXPECT_FALSE(out.failure);
        EXPECT_EQ(test::read_bytes(talk), kTwoCues) << "the input changed";
    }
    // entries is the number of names the folder must still hold; 1 stands for talk.srt alone. A
    // test that adds files has to pass its own count.
    void expect_failed(const Outcome& out, std::string_view text, std::size_t entries = 1) const {
        EXPECT_FALSE(out.result.is_done());
        EXPECT_EQ(out.result.text, text);
        EXPECT_EQ(out.kind, "subtitle_edit");
        EXPECT_FALSE(out.output);
        EXPECT_FALSE(out.failure);
        EXPECT_EQ(test::entry_names(dir.path()).size(), entries) << "something was written";
    }
};

TEST_F(SubtitleEditRuns, ShiftsEveryCueAndStopsAtZero) {
    SubtitleEdit back = edit_of(Op::Shift);
    // 2000 and 2500 both stop at 0, while 6000 and 9000 become 1000 and 4000. The first cue keeps
    // its place with no length instead of being removed.
    back.operation.offset_ms = -5000;
    const Outcome first = run(request_of(back, talk));
    expect_created(first, dir / "talk.shift.srt");
    EXPECT_EQ(times_of(dir / "talk.shift.srt"), (std::vector<Times>{{0, 0}, {1000, 4000}}));

    // The next shift finds its first name taken.
    SubtitleEdit ahead = edit_of(Op::Shift);
    ahead.operation.offset_ms = 250;
    expect_created(run(request_of(ahead, talk)), dir / "talk.shift-1.srt");
    EXPECT_EQ(times_of(dir / "talk.shift-1.srt"), (std::vector<Times>{{2250, 2750}, {6250, 9250}}));

    SubtitleEdit far_back = edit_of(Op::Shift);
    // The smallest 64-bit value has no positive counterpart, so simply negating it would overflow.
    // The edit must still end with the times at zero.
    far_back.operation.offset_ms = std::numeric_limits<std::int64_t>::min();
    expect_created(run(request_of(far_back, talk)), dir / "talk.shift-2.srt");
    EXPECT_EQ(times_of(dir / "talk.shift-2.srt"), (std::vector<Times>{{0, 0}, {0, 0}}));
}

TEST_F(SubtitleEditRuns, RetimesFromOneFrameRateToAnother) {
    test::write_bytes(talk, "1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n01:00:00,000 --> 01:00:01,500\nb\n");
    SubtitleEdit e = edit_of(Op::ChangeFps);
    // Times are multiplied by source / target, here 25 / 23.976. 1000 ms gives 1042.7, rounded to
    // 1043, and 3600000 gives 3753753.75, rounded to 3753754. The hour-long value would show an
    // error in the factor that the short one hides.
    e.operation.source_fps = 25;
    e.operation.target_fps = 23.976;
    const Outcome out = run(request_of(e, talk));
    EXPECT_TRUE(out.result.is_done()) << out.result.text;
    EXPECT_EQ(times_of(dir / "talk.fps.srt"), (std::vector<Times>{{1043, 2085}, {3753754, 3755318}}));

    // Halves round away from zero: 4.5 ms becomes 5, 7.5 ms becomes 8.
    test::write_bytes(dir / "short.srt", "1\n00:00:00,003 --> 00:00:00,005\na\n");
    // The factor is 1.5. Rounding halves to even would turn 4.5 into 4, which is why this pair of
    // times tells the two ways apart.
    e.operation.source_fps = 3;
    e.operation.target_fps = 2;
    ASSERT_TRUE(run(request_of(e, dir / "short.srt")).result.is_done());
    EXPECT_EQ(times_of(dir / "short.fps.srt"), (std::vector<Times>{{5, 8}}));
}

TEST_F(SubtitleEditRuns, RefusesFrameRatesThatAreNotPositive) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double from, to;
        const char* text;
    };
    // Infinity is refused although it is above zero, and NaN although it compares false with
    // everything, so a plain test for "<= 0" would miss both. The message writes numbers without
    // an exponent, as the 1e21 row shows.
    const std::vector<Row> rows = {
        {0, 25, "frame rates must be positive: 0 -> 25"},
        {23.976, -1, "frame rates must be positive: 23.976 -> -1"},
        {inf, 25, "frame rates must be positive: inf -> 25"},
        {25, nan, "frame rates must be positive: 25 -> NaN"},
        {1e21, 0, "frame rates must be positive: 1000000000000000000000 -> 0"},
    };
    for (const Row& row : rows) {
        SubtitleEdit e = edit_of(Op::ChangeFps);
        e.operation.source_fps = row.from;
        e.operation.target_fps = row.to;
        // Each row also checks that no file appeared, so the rates are refused before anything is
        // written.
        expect_failed(run(request_of(e, talk)), row.text);
    }
}

TEST_F(SubtitleEditRuns, ConvertsAndTheResultReadsBack) {
    SubtitleEdit e = edit_of(Op::Convert);
    e.operation.target_format = "vtt";
    expect_created(run(request_of(e, talk)), dir / "talk.vtt");
    auto vtt = subtitles::read_file_with(dir / "talk.vtt", std::nullopt);
    ASSERT_TRUE(vtt) << vtt.error().message();
    EXPECT_EQ(vtt->subtitles.format, subtitles::Format::Vtt);
    ASSERT_EQ(vtt->subtitles.cues.size(), 2u);
    EXPECT_EQ(vtt->subtitles.cues[0].text, "<i>first</i>");
    EXPECT_EQ(times_of(dir / "talk.vtt"), (std::vector<Times>{{2000, 2500}, {6000, 9000}}));

    // The action's own output, when free and of the target format.
    e.operation.target_format = "ASS";
    // The named output is free and has the extension of the target, so it is used as given. The
    // format name matches in upper case too.
    expect_created(run(request_of(e, talk, {dir / "styled.ass"})), dir / "styled.ass");
    auto ass = subtitles::read_file_with(dir / "styled.ass", std::nullopt);
    ASSERT_TRUE(ass) << ass.error().message();
    EXPECT_EQ(ass->subtitles.cues.size(), 2u);
    // The HTML-like italic tag has become the ASS override codes that switch italics on and off.
    EXPECT_EQ(ass->subtitles.cues[0].text, "{\\i1}first{\\i0}");

    e.operation.target_format = "docx";
    // Three names: the input and the two files converted above. subtitle_target would still give a
    // name for this format; it is the run that refuses it.
    expect_failed(run(request_of(e, talk)), "unknown subtitle format \"docx\": expected srt, vtt or ass", 3);
}

TEST_F(SubtitleEditRuns, MergesTwoFilesByStart) {
    // This cue starts at 4000, between the two of talk.srt. Simply appending the second file would
    // put it last. The result takes the format of the input, although this file is WebVTT.
    test::write_bytes(dir / "b.vtt", "WEBVTT\n\n00:00:04.000 --> 00:00:05.000\nmiddle\n");
    SubtitleEdit e = edit_of(Op::Merge);
    e.operation.second_input = "b.vtt";
    expect_created(run(request_of(e, talk, {dir / "b.vtt"})), dir / "talk.merged.srt");
    auto merged = subtitles::read_file_with(dir / "talk.merged.srt", std::nullopt);
    ASSERT_TRUE(merged) << merged.error().message();
    ASSERT_EQ(merged->subtitles.cues.size(), 3u);
    EXPECT_EQ(merged->subtitles.cues[1].text, "middle");
    EXPECT_EQ(times_of(dir / "talk.merged.srt"), (std::vector<Times>{{2000, 2500}, {4000, 5000}, {6000, 9000}}));
}

TEST_F(SubtitleEditRuns, AMergeWithoutASecondFileReadsNothingAndWritesNothing) {
    // The output named comes right after the input: it must not become the second file.
    test::write_bytes(dir / "out.srt", kTwoCues);
    const SubtitleRequest r = request_of(edit_of(Op::Merge), talk, {dir / "out.srt"});
    // Two names, talk.srt and out.srt. The existing out.srt could be read as a second file, so a
    // success here would mean that the paths were mixed up.
    expect_failed(run(r), "merge needs a second subtitle file: nothing was written", 2);
    expect_failed(run(request_of(edit_of(Op::Merge), talk)), "merge needs a second subtitle file: nothing was written",
                  2);
}

TEST_F(SubtitleEditRuns, ReencodesAsUtf8AndNotesTheEncodings) {
    // The single byte E9 is "é" in Latin-1 and not valid UTF-8, so the result depends on
    // source_encoding being used.
    test::write_bytes(talk, "1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9\n");
    SubtitleEdit e = edit_of(Op::Reencode);
    e.operation.source_encoding = "latin1";
    e.operation.target_encoding = "utf-16";
    // Checked without expect_created, since talk.srt no longer holds kTwoCues.
    const Outcome out = run(request_of(e, talk));
    EXPECT_TRUE(out.result.is_done()) << out.result.text;
    // The note gives the encoding that was really used, windows-1252 for the label "latin1". A
    // target encoding does not fail the edit: it is ignored, and the note says so.
    EXPECT_EQ(out.result.text,
              "created: talk.utf8.srt (read as windows-1252, written as UTF-8); target_encoding \"utf-16\" ignored: "
              "the output is always UTF-8, and the file's own encoding belongs in source_encoding");
    // The one byte E9 has become the two bytes C3 A9; the rest of the file is the same.
    EXPECT_EQ(test::read_bytes(dir / "talk.utf8.srt"), "1\n00:00:01,000 --> 00:00:02,000\ncaf\xC3\xA9\n");

    // Without a target encoding the note ends after the two names.
    EXPECT_EQ(reencode_note("UTF-8", std::nullopt), " (read as UTF-8, written as UTF-8)");
    e.operation.source_encoding = "klingon";
    // Cleared so that the unknown source encoding is the one thing left to report.
    e.operation.target_encoding.reset();
    const Outcome bad = run(request_of(e, talk));
    EXPECT_EQ(bad.result.text, "unknown text encoding \"klingon\"");
    EXPECT_FALSE(bad.output);
}

TEST_F(SubtitleEditRuns, HostileSourcesEndWithAnErrorOrWorkThroughTheLink) {
    // A FIFO is refused without waiting for a writer; a folder and a missing file fail too.
    ASSERT_EQ(::mkfifo((dir / "pipe.srt").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.srt");
    for (const char* name : {"pipe.srt", "folder.srt", "missing.srt"}) {
        SubtitleEdit e = edit_of(Op::Shift);
        e.operation.offset_ms = 100;
        // Opening a FIFO for reading normally blocks until a writer comes; here that would run
        // into the time limit of run().
        const Outcome out = run(request_of(e, dir / name));
        EXPECT_FALSE(out.result.is_done()) << name;
        EXPECT_EQ(out.result.text.rfind("subtitle file I/O failed: ", 0), 0u) << out.result.text;
        // The three names are talk.srt, the pipe and the folder. The missing file must not have
        // been created by the attempt to read it.
        EXPECT_EQ(test::entry_names(dir.path()).size(), 3u) << name;
    }

    // More than the reader takes: refused without reading it all into memory.
    {
        // ftruncate sets the size to 65 MiB without writing data, so the test stays quick. The
        // descriptor closes at the end of the block, before the edit opens the file.
        fd::Fd f(::open((dir / "huge.srt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        ASSERT_EQ(::ftruncate(f.get(), 65ll << 20), 0);
    }
    const Outcome huge = run(request_of(edit_of(Op::Reencode), dir / "huge.srt"));
    EXPECT_FALSE(huge.result.is_done());
    EXPECT_NE(huge.result.text.find("larger than"), std::string::npos) << huge.result.text;

    // A link is read through; the new file goes beside the link, and the link stays.
    ASSERT_EQ(::symlink("talk.srt", (dir / "-link.srt").c_str()), 0);
    SubtitleEdit e = edit_of(Op::Shift);
    e.operation.offset_ms = 1000;
    // The leading dash must stay part of an ordinary file name, and the new name comes from the
    // link, not from the file it points to.
    expect_created(run(request_of(e, dir / "-link.srt")), dir / "-link.shift.srt");
    // The times are those of talk.srt plus 1000 ms, which shows that the link was followed.
    EXPECT_EQ(times_of(dir / "-link.shift.srt"), (std::vector<Times>{{3000, 3500}, {7000, 10000}}));
    EXPECT_TRUE(fs::is_symlink(dir / "-link.srt"));
}

// ---- the handle ------------------------------------------------------------------------

TEST_F(SubtitleEditRuns, ATokenSetBeforeTheWorkerBeginsWritesNothing) {
    HeldBody held;
    // The launcher reports success but only stores the body, so the run counts as started and has
    // no answer yet. That is why both calls below return null, the wait of zero seconds without
    // blocking.
    SubtitleRun handle = start_subtitle_on(held.launcher(), request_of(edit_of(Op::Reencode), talk));
    EXPECT_EQ(handle.poll(), nullptr);
    EXPECT_EQ(handle.wait(0s), nullptr);
    // Set before the body is called, so the worker finds the cancel at its very start. The body
    // then runs on this thread, and its answer is there when poll() is called.
    handle.cancel.cancel();
    (*held.body)();
    const Outcome* out = handle.poll();
    ASSERT_NE(out, nullptr);
    expect_failed(*out, "the subtitle edit was cancelled: nothing was written");
}

TEST_F(SubtitleEditRuns, DroppingAnUnfinishedHandleCancelsWithoutWaiting) {
    HeldBody held;
    CancelToken token;
    {
        SubtitleRun handle = start_subtitle_on(held.launcher(), request_of(edit_of(Op::Reencode), talk));
        // A copy of the token shares its state with the handle, so the cancel can still be seen
        // after the handle is gone.
        token = handle.cancel;
    }  // the worker has not run: a drop that waited would never return
    EXPECT_TRUE(token.is_cancelled());
    (*held.body)();  // its send to the dropped handle goes nowhere
    // The body did run, but found the cancel and left talk.srt as the only name.
    EXPECT_EQ(test::entry_names(dir.path()).size(), 1u);

    // A finished handle is left alone.
    SubtitleRun done = start_subtitle(request_of(edit_of(Op::Reencode), talk));
    ASSERT_NE(done.wait(20s), nullptr);
    token = done.cancel;
    // Moving a handle whose outcome has arrived must not count as a drop that cancels.
    SubtitleRun moved = std::move(done);
    EXPECT_FALSE(token.is_cancelled());
}

TEST_F(SubtitleEditRuns, AThreadThatNeverRanOrNeverAnsweredIsReported) {
    // Stands for a system that can't start another thread: the body is never called and the
    // launcher returns the error.
    const executor::Launcher refuse = [](std::function<void()>) -> Result<void, IoError> {
        return err(IoError::from_errno(EAGAIN));
    };
    SubtitleRun not_started = start_subtitle_on(refuse, request_of(edit_of(Op::Reencode), talk));
    // The outcome is there as soon as the handle is returned, without a poll or a wait.
    ASSERT_TRUE(not_started.outcome);
    EXPECT_EQ(not_started.outcome->result.text,
              "the subtitle edit could not be started: " + IoError::from_errno(EAGAIN).message());
    EXPECT_EQ(not_started.outcome->kind, "subtitle_edit");

    // Claims success but destroys the body on return, along with whatever it captured. The handle
    // must notice that no answer can come any more and report it, instead of returning null for
    // ever.
    const executor::Launcher lose = [](std::function<void()>) -> Result<void, IoError> { return {}; };
    SubtitleRun lost = start_subtitle_on(lose, request_of(edit_of(Op::Reencode), talk));
    const Outcome* out = lost.poll();
    ASSERT_NE(out, nullptr);
    expect_failed(*out, "the run's thread ended without an answer");
}

}  // namespace
}  // namespace cw::chat::subtitle_edit
