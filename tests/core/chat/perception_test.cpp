// The perception tools on media made by the real ffmpeg: detections, frames, contact
// sheets, the turn's budgets, the analysis memory and the transcript checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "core/chat/perception.h"
#include "core/chat/perception_transcript.h"
#include "core/ffmpeg/probe.h"
#include "core/vision/vision.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw::chat::perception;
using namespace std::chrono_literals;
using cw::chat::tools::ToolCall;
using cw::test::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Wider than the 768 pixels allowed for a frame, so that scaling has to happen. The 16:9 shape
// gives a whole height: 576 * 768 / 1024 = 432.
cw::test::Clip wide_clip() {
    cw::test::Clip c;
    c.seconds = 6;
    c.width = 1024;
    c.height = 576;
    c.audio = false;
    return c;
}

// 6 s, 320x240: silent from 1 s to 3 s, black from 4 s to 5 s.
fs::path marked_clip(const fs::path& dir) {
    const auto out = dir / "clip.mkv";
    // Each filter is switched on by time: volume 0 mutes the tone only while t is between 1 and 3,
    // and the filled box covers the picture only while t is between 4 and 5. FLAC is lossless, so
    // the muted stretch stays truly silent.
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000:duration=6,volume=enable='between(t,1,3)':volume=0",
                          "-vf", "drawbox=c=black:t=fill:enable='between(t,4,5)'", "-c:v", "libx264", "-preset",
                          "ultrafast", "-c:a", "flac", "-shortest", out.string()});
    return out;
}

// The metadata is written by hand and the file is not probed. Tests can thus claim a duration or
// streams that the file does not have, such as 60 s for a 6 s clip.
cw::ffmpeg::probe::Metadata meta_of(const fs::path& video, bool with_video = true, bool with_audio = true,
                                    std::uint64_t secs = 6) {
    cw::ffmpeg::probe::Metadata m;
    m.path = video;
    m.duration = {secs, 0};
    if (with_video) m.video_codec = "h264";
    if (with_audio) m.audio.emplace_back();
    return m;
}

Perception perception(const fs::path& video, bool images = true) {
    return Perception::make(meta_of(video), fs::path("ffmpeg"), nullptr, images);
}

// Counts detection runs while running the real one.
struct CountedRuns {
    // Held by a shared pointer because the function made by run() keeps its own copy of it. The
    // count stays valid and common to both, even if the function outlives this object.
    std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
    DetectRun run() const {
        return [runs = runs](const fs::path& f, const fs::path& v, const detect::Request& r, bool s,
                             const std::function<bool()>& c, detect::Duration l) {
            ++*runs;
            return detect::run_with_timeout(f, v, r, s, c, l);
        };
    }
};

// The budget is passed by reference and adds up over calls, as it does within one turn. A default
// stop_token has no stop source, so these calls are never cancelled.
Answer call(const Perception& p, std::string name, std::string args, PerceptionBudget& budget) {
    return p.answer(ToolCall{"c1", std::move(name), std::move(args)}, budget, std::stop_token{});
}

}  // namespace

TEST(Perception, DetectionsFindSilenceAndBlackWhereTheyAre) {
    TempDir dir;
    auto video = marked_clip(dir.path());
    auto p = perception(video);
    PerceptionBudget budget;

    auto silences = call(p, "analyze", R"({"kind":"silences"})", budget);
    ASSERT_TRUE(silences.measures) << silences.text;
    ASSERT_EQ(silences.measures->measures.size(), 1u) << silences.text;
    const auto& s = silences.measures->measures[0];
    // The tolerance of 0.1 s leaves room for where the detector places an edge; the exact value is
    // not the point here.
    EXPECT_NEAR(std::chrono::duration<double>(s.start).count(), 1.0, 0.1);
    ASSERT_TRUE(s.end);
    EXPECT_NEAR(std::chrono::duration<double>(*s.end).count(), 3.0, 0.1);

    // The search starts at 2 s, yet the black stretch must be reported at 4 s and not at 2 s:
    // positions count from the start of the video, not of the searched range.
    auto black = call(p, "analyze", R"({"kind":"black","start":"00:00:02"})", budget);
    ASSERT_TRUE(black.measures) << black.text;
    ASSERT_EQ(black.measures->measures.size(), 1u) << black.text;
    EXPECT_NEAR(std::chrono::duration<double>(black.measures->measures[0].start).count(), 4.0, 0.1);
    EXPECT_EQ(black.measures->kind, detect::Kind::Black);

    auto loud = call(p, "analyze", R"({"kind":"loudness"})", budget);
    EXPECT_FALSE(loud.measures) << "loudness gives the chat view no measures";
    EXPECT_FALSE(loud.text.starts_with("error: ")) << loud.text;
    // Loudness is charged like the others although it yields no measures.
    EXPECT_EQ(budget.analyses, 3u);
}

TEST(Perception, AnalysisBudgetAndMemory) {
    TempDir dir;
    auto video = marked_clip(dir.path());
    auto p = perception(video);
    CountedRuns counted;
    // The counting run takes the place of the default one after construction and still calls the
    // real ffmpeg, so the answers are real while the starts can be counted.
    p.detect_run = counted.run();
    PerceptionBudget budget;

    // A threshold may come as text with blanks around it. It must be read as the number -40, or
    // the next call with -40.0 would miss the memory and start a second run.
    const std::string ask = R"({"kind":"silences","threshold":" -40 "})";
    EXPECT_FALSE(call(p, "analyze", ask, budget).text.starts_with("error"));
    EXPECT_EQ(*counted.runs, 1);
    // 10 and 10.0 are one threshold; the repeat is answered from memory.
    EXPECT_FALSE(call(p, "analyze", R"({"kind":"silences","threshold":-40.0})", budget).text.starts_with("error"));
    EXPECT_EQ(*counted.runs, 1) << "a repeated analysis of the unchanged file starts no ffmpeg";

    // Another modification time is another file: ffmpeg runs again.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, video.c_str(), times, 0), 0);
    EXPECT_FALSE(call(p, "analyze", ask, budget).text.starts_with("error"));
    EXPECT_EQ(*counted.runs, 2) << "touching the file runs the analysis again";

    // rfind with position 0 looks for the text at the very start only, so npos means that the
    // answer is no error.
    EXPECT_EQ(call(p, "analyze", ask, budget).text.rfind("error", 0), std::string::npos);
    // Calls are charged, not runs: four calls were answered with only two runs of ffmpeg.
    EXPECT_EQ(budget.analyses, 4u);
    EXPECT_EQ(call(p, "analyze", ask, budget).text,
              "error: the analysis budget of this turn is used up; answer with what you have")
        << "a fifth analysis is refused even when it repeats an earlier one";
    EXPECT_EQ(*counted.runs, 2);
}

TEST(Perception, LookAtFramesAndSheetsWithinTheImageBudget) {
    TempDir dir;
    auto video = cw::test::make_clip(dir.path(), "wide.mkv", wide_clip());
    auto p = perception(video);
    PerceptionBudget budget;

    // Strings and numbers may be mixed in one list. The single fraction, 5.5 s, makes the labels
    // of all six times show milliseconds, as the expected text has it.
    auto six = call(p, "look_at", R"({"times":["00:00:01",2,"00:00:03","00:00:04",5,"00:00:05.5"]})", budget);
    ASSERT_EQ(six.images.size(), 6u) << six.text;
    EXPECT_EQ(six.text.rfind("6 frames of the video, in order: 00:00:01.000, 00:00:02.000", 0), 0u) << six.text;
    for (const auto& im : six.images) {
        EXPECT_EQ(im.image.mime_type, "image/jpeg");
        // The type is also read from the bytes themselves, since the declared one could be wrong
        // while the first check still passed.
        EXPECT_EQ(cw::vision::sniff_mime(im.image.bytes), "image/jpeg");
    }
    // The frames are at most 768 pixels wide: decode one through ffmpeg and look.
    const auto frame = dir / "frame.jpg";
    cw::test::write_bytes(frame, six.images[0].image.bytes);
    // Converted to PNG because the size helper used below reads PNG data.
    cw::test::run_ffmpeg({"-i", frame.string(), (dir / "frame.png").string()});
    auto size = cw::vision::png_size(cw::test::read_bytes(dir / "frame.png"));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 768u);
    EXPECT_EQ(size->height, 432u);

    // A call that does not fit is refused as a whole and costs nothing. With 6 of 8 images used, 3
    // more are refused, but the 2 asked for next still fit and bring the total to exactly 8.
    EXPECT_EQ(call(p, "look_at", R"({"times":["1","2","3"]})", budget).text,
              "error: the analysis budget of this turn is used up; answer with what you have")
        << "6 + 3 is more than 8";
    auto two = call(p, "look_at", R"({"times":[1,3]})", budget);
    EXPECT_EQ(two.images.size(), 2u) << two.text;
    EXPECT_EQ(two.text, "2 frames of the video, in order: 00:00:01, 00:00:03");
    EXPECT_EQ(budget.images, 8u);
    // Empty arguments ask for the default contact sheet. Even its single image no longer fits.
    EXPECT_EQ(call(p, "look_at", "", budget).text,
              "error: the analysis budget of this turn is used up; answer with what you have");

    PerceptionBudget fresh;
    // A count of 3 is raised to 4 tiles, laid out as 2 by 2 over the full 6 s.
    auto sheet = call(p, "look_at", R"({"count":3})", fresh);
    ASSERT_EQ(sheet.images.size(), 1u) << sheet.text;
    EXPECT_EQ(sheet.images[0].label, "contact sheet 00:00:00 → 00:00:06");
    EXPECT_EQ(sheet.text.substr(0, sheet.text.find('\n')),
              "a contact sheet of 4 frames from 00:00:00 to 00:00:06, 2 columns by 2 rows, read left to right then "
              "top to bottom; 1 image:");
    // A sheet costs one image however many frames it shows.
    EXPECT_EQ(fresh.images, 1u);

    // A frame past the end of the file gives its image back.
    auto p_long = Perception::make(meta_of(video, true, false, 60), fs::path("ffmpeg"), nullptr, true);
    // The metadata claims 60 s for a 6 s file, so 30 s passes the range check and fails only when
    // ffmpeg finds no frame there.
    PerceptionBudget b2;
    auto partly = call(p_long, "look_at", R"({"times":[1,30]})", b2);
    EXPECT_EQ(partly.images.size(), 1u);
    EXPECT_EQ(partly.text, "1 frame of the video, in order: 00:00:01\nnot captured: 00:00:30: ffmpeg wrote no frame "
                           "at this position");
    // Two images were asked for and one was made, so only one stays charged.
    EXPECT_EQ(b2.images, 1u);
}

TEST(Perception, RefusalsBeforeAnyWork) {
    TempDir dir;
    const fs::path video = dir / "v.mp4";
    cw::test::write_bytes(video, "x");
    // Neither the one-byte file nor this path to ffmpeg could give a result. A request that got
    // past its checks would therefore fail with another text than the one expected.
    auto p = Perception::make(meta_of(video, true, true, 300), fs::path("/nonexistent/ffmpeg"), nullptr, true);
    auto no_ffmpeg = Perception::make(meta_of(video), std::nullopt, nullptr, true);
    auto audio_only = Perception::make(meta_of(video, false, true), fs::path("ffmpeg"), nullptr, true);
    auto no_images = Perception::make(meta_of(video), fs::path("ffmpeg"), nullptr, false);

    // Several cases pin a limit or an order of checks. A start of 300 equals the 300 s duration
    // and is already refused, so a start must lie before the end. Seven times with a bad last one
    // give the error about the number of times, so the list's length is checked before its
    // entries.
    struct Case {
        const Perception* p;
        std::string tool, args, text;
    } cases[] = {
        {&no_ffmpeg, "analyze", "{}", "error: the tool analyze is not offered in this turn"},
        {&no_images, "look_at", "{}", "error: the tool look_at is not offered in this turn"},
        {&audio_only, "look_at", "{}", "error: the tool look_at is not offered in this turn"},
        {&p, "recipe", "{}", "error: the tool recipe is not offered in this turn"},
        {&p, "analyze", "[]", "error: the arguments are not a JSON object"},
        {&p, "analyze", "  ", "error: kind must be one of silences, scenes, black, freeze, loudness, crop"},
        {&p, "analyze", R"({"kind":"colour"})", "error: kind must be one of silences, scenes, black, freeze, loudness, crop"},
        {&audio_only, "analyze", R"({"kind":"black"})", "error: black needs a video stream, and the file has none"},
        {&p, "analyze", R"({"kind":"silences","start":300})",
         "error: start 00:05:00.000 is past the end of the video (00:05:00.000)"},
        {&p, "analyze", R"({"kind":"silences","start":"x"})", "error: start must be a time like 00:01:30"},
        {&p, "analyze", R"({"kind":"silences","end":0})", "error: end must come after start"},
        {&p, "analyze", R"({"kind":"silences","start":5,"end":2})", "error: end must come after start"},
        {&p, "analyze", R"({"kind":"silences","threshold":true})", "error: threshold must be a number"},
        {&p, "look_at", R"({"times":[1,2,3,4,5,6,"bad"]})", "error: at most 6 times per call"},
        {&p, "look_at", R"({"times":[1,null]})", "error: each time must be a time like 00:01:30"},
        {&p, "look_at", R"({"times":"00:00:01"})", "error: times must be an array of times like [\"00:01:30\"]"},
        {&p, "look_at", R"({"end":0})", "error: end must come after start"},
        {&p, "read_transcript", R"({"file":3})", "error: file must be the name of a subtitle file of the video's folder"},
        {&p, "read_transcript", R"({"query":[]})", "error: query must be a string"},
    };
    // Each case gets its own budget, so one that was wrongly charged cannot affect the next.
    for (const auto& c : cases) {
        PerceptionBudget budget;
        EXPECT_EQ(call(*c.p, c.tool, c.args, budget).text, c.text) << c.tool << " " << c.args;
        // The sum of both counters is zero only if neither was touched: a refused request must not
        // use up the turn.
        EXPECT_EQ(budget.analyses + budget.images, 0u) << c.tool << " " << c.args;
    }

    // A duration of zero stands for an unknown one. A contact sheet spreads its frames up to an
    // end, so without a duration the request itself has to give that end.
    auto unknown = Perception::make(meta_of(video, true, true, 0), fs::path("ffmpeg"), nullptr, true);
    PerceptionBudget budget;
    EXPECT_EQ(call(unknown, "look_at", "{}", budget).text, "error: the video's duration is unknown; give end");

    std::vector<std::string> offered;
    for (const auto& t : no_ffmpeg.tool_definitions()) offered.push_back(t["name"].get_ref<const std::string&>());
    // Without ffmpeg only the transcript reader is left, as it needs no media tool.
    EXPECT_EQ(offered, std::vector<std::string>{"read_transcript"});
    offered.clear();
    // Kept in a variable because the checks below look into it by index: analyze comes first and
    // look_at second.
    const auto definitions = p.tool_definitions();
    for (const auto& t : definitions) offered.push_back(t["name"].get_ref<const std::string&>());
    EXPECT_EQ(definitions[0]["parameters"]["required"], json::array({"kind"}));
    EXPECT_EQ(definitions[1]["parameters"]["properties"]["times"]["type"], "array");
    EXPECT_EQ(offered, (std::vector<std::string>{"analyze", "look_at", "read_transcript"}));
}

TEST(Perception, ReadTranscriptChecksTheFileFirst) {
    TempDir dir;
    const fs::path video = dir / "talk.mp4";
    cw::test::write_bytes(video, "not really a video");
    auto p = perception(video);
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nHello there\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n";

    // One budget serves more than a dozen calls here, far beyond the four analyses of a turn.
    // Reading transcripts must not draw on that allowance.
    PerceptionBudget budget;
    EXPECT_EQ(call(p, "read_transcript", "", budget).text,
              "error: no subtitle file next to the video; name one with \"file\" or run transcribe first");

    // These are written only after the call above, which needs a folder without subtitle files.
    // Each exists and would be readable but for the one property its case names, so a refusal
    // cannot come from a missing file.
    cw::test::write_bytes(dir / ".hidden.srt", srt);
    cw::test::write_bytes(dir / "notes.txt", srt);
    fs::create_directory(dir / "folder.srt");
    {
        std::ofstream big(dir / "big.srt", std::ios::binary);
        big << srt;
        // Seeking past the end and writing one byte makes the file 5 MiB + 1 byte long without
        // writing the gap, which puts it over the limit.
        big.seekp(5 * 1024 * 1024);
        big << '\n';
    }
    {
        std::ofstream exact(dir / "exact.srt", std::ios::binary);
        // Padded with newlines to exactly kMaxTranscriptBytes. Together with big.srt this shows
        // that the limit itself is still allowed, and blank lines add no cues.
        exact << srt << std::string(kMaxTranscriptBytes - srt.size(), '\n');
    }
    struct Case {
        std::string file, text;
    } cases[] = {
        {"talk.mp4", "error: file names the video itself, not a subtitle file"},
        {"  ", "error: file is empty"},
        {".hidden.srt", "error: file must name a visible file of the video's folder"},
        {"../elsewhere.srt", "error: file must be a subtitle file of the video's folder"},
        {"/etc/passwd", "error: file must be a subtitle file of the video's folder"},
        {"notes.txt", "error: file must be a .srt, .vtt, .ass or .ssa file"},
        {"folder.srt", "error: the subtitle file is not a regular file"},
        {"big.srt", "error: the subtitle file is larger than 4 MiB"},
        {"missing.srt", "error: the subtitle file could not be read"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(p, "read_transcript", json{{"file", c.file}}.dump(), budget).text, c.text) << c.file;

    auto exact = call(p, "read_transcript", R"({"file":"exact.srt"})", budget);
    EXPECT_FALSE(exact.text.starts_with("error")) << "a file of exactly 4 MiB is read: " << exact.text;

    // With no file named, the subtitle file that shares the video's name is taken, talk.srt for
    // talk.mp4, although exact.srt and big.srt lie in the same folder.
    cw::test::write_bytes(dir / "talk.srt", srt);
    auto whole = call(p, "read_transcript", "", budget);
    EXPECT_NE(whole.text.find("talk.srt"), std::string::npos) << whole.text;
    EXPECT_NE(whole.text.find("Hello there"), std::string::npos) << whole.text;
    // The query ignores case, so BYE finds the cue "Bye", and the cue that does not match is left
    // out.
    auto found = call(p, "read_transcript", R"({"query":"BYE"})", budget);
    EXPECT_EQ(found.text.find("Hello there"), std::string::npos) << found.text;
    EXPECT_NE(found.text.find("Bye"), std::string::npos) << found.text;
}

TEST(Perception, ReadersAndActivities) {
    // One format serves the whole list. A fraction in any time brings milliseconds to all of them;
    // plain rising seconds go without. The last list holds whole seconds but is out of order with
    // a repeat, and gets milliseconds too.
    EXPECT_EQ(labels({1200ms, 1900ms}), (std::vector<std::string>{"00:00:01.200", "00:00:01.900"}));
    EXPECT_EQ(labels({1s, 3s}), (std::vector<std::string>{"00:00:01", "00:00:03"}));
    EXPECT_EQ(labels({3s, 1s, 3s}), (std::vector<std::string>{"00:00:03.000", "00:00:01.000", "00:00:03.000"}));

    // The count is kept between 4 and 16, so 3 becomes 4 and 40 becomes 16, and 9.5 gives 10. A
    // count in quotes is not taken as a number and falls back to 9, the same as no count.
    struct Count {
        std::string args;
        std::uint32_t tiles;
    } counts[] = {{R"({"count":3})", 4}, {R"({"count":9.5})", 10}, {R"({"count":40})", 16}, {R"({"count":"12"})", 9},
                  {"{}", 9}};
    for (const auto& c : counts) EXPECT_EQ(sheet_count(json::parse(c.args)), c.tiles) << c.args;

    // Numbers are seconds and may have a fraction, and text may leave out the hours: "1:30" is 90
    // s. A negative number or one as large as ten million gives no value instead of being clamped.
    EXPECT_EQ(*time_value(json(90.5)), 90500ms);
    EXPECT_FALSE(time_value(json(-1)));
    EXPECT_FALSE(time_value(json(10'000'000)));
    EXPECT_EQ(*time_value(json("1:30")), 90s);

    // A default Perception, with no video or ffmpeg, is enough: an activity is worked out from the
    // call's arguments alone.
    Perception p;
    auto act = [&](std::string name, std::string args) { return p.activity(ToolCall{"c", name, args}); };
    EXPECT_EQ(act("analyze", R"({"kind":" black "})"), (Activity{Activity::Kind::Analyzing, "black", 0}));
    // Arguments that are not an object still yield an activity, with "unknown" as its detail,
    // where answer() would give an error.
    EXPECT_EQ(act("analyze", "[1]"), (Activity{Activity::Kind::Analyzing, "unknown", 0}));
    // The number shown is capped at 6, the most times a call may hold, although answer() refuses
    // such a list outright.
    EXPECT_EQ(act("look_at", R"({"times":[1,2,3,4,5,6,7,8]})"), (Activity{Activity::Kind::Looking, "", 6}));
    // Without times the number is that of the sheet's tiles, so 2.5 is raised to the minimum of 4.
    EXPECT_EQ(act("look_at", R"({"count":2.5})"), (Activity{Activity::Kind::Looking, "", 4}));
    EXPECT_EQ(act("read_transcript", ""), (Activity{Activity::Kind::ReadingTranscript, "", 0}));
}
