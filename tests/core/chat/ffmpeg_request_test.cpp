// Requests from ffmpeg, edit_segments and assemble actions, and the dispatcher's small texts.
#include <gtest/gtest.h>

#include <cmath>

#include "core/chat/batch.h"
#include "core/chat/ffmpeg_request.h"
#include "support/gate_catalog.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw::chat;
using namespace cw::chat::executor;
using namespace std::chrono_literals;
using cw::test::TempDir;
using cw::test::write_bytes;
using DecisionKind = policy::Decision::Kind;
namespace fs = std::filesystem;

namespace {

// The conversion result is dereferenced unchecked, so pass only values that convert; the tests use
// small non-negative literals.
actions::Duration at(double seconds) { return *cw::ffmpeg::probe::duration_from_seconds(seconds); }

// Spans go in exactly as given, so a reversed pair such as {2, 1} reaches edit_request untouched.
// The description is left unset, which makes edit_request write its own.
actions::EditSegments keep(std::vector<std::pair<double, double>> spans, std::string output = "cut.mp4") {
    actions::EditSegments e;
    for (auto [a, b] : spans) e.spans.push_back({at(a), at(b)});
    e.output = std::move(output);
    return e;
}

// Both stream flags are set, so only the duration differs from one test to the next.
cw::ffmpeg::segments::Streams streams(std::chrono::nanoseconds d) { return {d, true, true}; }

// Built on the first call and then shared. The static outlives the tests, so the returned
// reference stays valid.
const cw::ffmpeg::catalog::Catalog& catalog() {
    static const auto c = cw::test::allowed_catalog();
    return c;
}

}  // namespace

TEST(EditRequest, CutListsBecomeCheckedCommands) {
    // Missing streams and a zero duration give the same refusal: 0 s counts as a duration that is
    // not known yet.
    EXPECT_EQ(edit_request(keep({{0, 1}}), "/v/cut.mp4", std::nullopt).error().str(),
              "no video is loaded, or its duration and streams are not known yet");
    EXPECT_EQ(edit_request(keep({{0, 1}}), "/v/cut.mp4", streams(0s)).error().str(),
              "no video is loaded, or its duration and streams are not known yet");

    // The spans last 30 s and 35.4 s, 65.4 s together. The description shows whole seconds,
    // 00:01:05, while kept->total holds the exact 65400 ms.
    auto titled = edit_request(keep({{0, 30}, {40, 75.4}}), "/v/cut.mp4", streams(100s));
    ASSERT_TRUE(titled) << titled.error().str();
    EXPECT_EQ(titled->action.description, "Join 2 span(s) of the video, 00:01:05 in all");
    EXPECT_EQ(titled->kept->line, "edit_segments keep 00:00:00.000-00:00:30.000, 00:00:40.000-00:01:15.400 -> cut.mp4");
    EXPECT_EQ(titled->kept->total, 65400ms);
    // The request names no input of its own; the loaded video is handed over later, to decide and
    // command_line.
    EXPECT_FALSE(titled->action.input);
    EXPECT_FALSE(titled->action.batch);

    TempDir dir;
    cw::test::Clip clip;
    // Three seconds, to agree with the streams(3s) passed to edit_request below. The space in the
    // file name makes the command line quote it.
    clip.seconds = 3;
    const fs::path video = cw::test::make_clip(dir.path(), "my clip.mp4", clip);
    struct Case {
        double first;
        const char* seek;
    };
    // A first span starting at 0 needs no seek, and one starting at 1.25 s gives -ss 00:00:01.250.
    // The second span is the same in both cases.
    for (const Case c : {Case{0, ""}, Case{1.25, " -ss 00:00:01.250"}}) {
        auto edit = keep({{c.first, 2}, {2.5, 3}});
        edit.description = "cut";
        auto r = edit_request(edit, dir / "cut.mp4", streams(3s));
        ASSERT_TRUE(r) << r.error().str();
        EXPECT_EQ(r->action.description, "cut");
        // The seek has to stand before -i: there ffmpeg applies it to the input, while after -i it
        // would belong to the output.
        EXPECT_TRUE(r->command_line(video).starts_with("ffmpeg" + std::string(c.seek) + " -i \"my clip.mp4\" "))
            << r->command_line(video);
        EXPECT_TRUE(r->command_line(video).ends_with(" cut.mp4"));
        const auto d = r->decide(video, catalog());
        ASSERT_EQ(d.kind, DecisionKind::Run) << d.refusal;
        // video_words is empty exactly when no seek was written, so an offset shown to the user
        // but lost on the way to the policy would fail here.
        EXPECT_EQ(d.validated->video_words.empty(), c.first == 0) << "the start offset reaches the gate";
    }
    // The span ends before it starts. The expected text comes from plan_segments itself, so this
    // checks that edit_request hands on the planner's own message, whatever its wording.
    EXPECT_EQ(edit_request(keep({{2, 1}}), dir / "cut.mp4", streams(3s)).error().str(),
              cw::ffmpeg::segments::plan_segments(cw::ffmpeg::segments::SegmentMode::Keep, {{2s, 1s}}, 3s, true, true)
                  .error()
                  .message());
}

TEST(FfmpegRequestDecide, ModelActionsAndBatchesGoThroughThePolicy) {
    TempDir dir;
    const fs::path video = dir / "clip.mp4";
    // Empty files are enough, because the test only decides on commands and prints them; ffmpeg is
    // not run on them.
    write_bytes(video, "");
    write_bytes(dir / "a.mp4", "");
    FfmpegRequest single{{"-c:v libx264", "out.mkv", std::nullopt, std::nullopt, std::nullopt}, dir / "out.mkv", {}};
    EXPECT_EQ(single.decide(video, catalog()).kind, DecisionKind::Run);
    // Without a video decide refuses, yet command_line still prints the command, just without its
    // -i part.
    EXPECT_EQ(single.decide(std::nullopt, catalog()).refusal, "no video is loaded: there is nothing to give ffmpeg");
    EXPECT_EQ(single.command_line(video), "ffmpeg -i clip.mp4 -c:v libx264 out.mkv");
    EXPECT_EQ(single.command_line(std::nullopt), "ffmpeg -c:v libx264 out.mkv");

    // An output named like an option is the file "-y.mp4" in the folder, shown as ffmpeg gets it.
    FfmpegRequest dash{{"-c copy", "-y.mp4", std::nullopt, std::nullopt, std::nullopt}, dir / "-y.mp4", {}};
    // The decided output stays the real path in the folder. Only the printed word gains "./",
    // without which ffmpeg would take "-y.mp4" for an option.
    const auto dashed = dash.decide(video, catalog());
    ASSERT_EQ(dashed.kind, DecisionKind::Run) << dashed.refusal;
    EXPECT_EQ(dashed.validated->output, dir / "-y.mp4");
    EXPECT_EQ(dash.command_line(video), "ffmpeg -i clip.mp4 -c copy ./-y.mp4");

    // An output in a folder is refused, and its line shows the folder it was refused for.
    FfmpegRequest nested{{"-c copy", "sub/dir/x7.mp4", std::nullopt, std::nullopt, std::nullopt},
                         dir / "sub/dir/x7.mp4", {}};
    const auto in_folder = nested.decide(video, catalog());
    EXPECT_EQ(in_folder.kind, DecisionKind::Refused);
    EXPECT_EQ(nested.command_line(video), "ffmpeg -i clip.mp4 -c copy sub/dir/x7.mp4");

    // The list of patterns turns the request into a batch, and {name} stands for each input's name
    // without its extension: a.mp4 gives a-x.mkv.
    FfmpegRequest many{{"-c:v libx264", "{name}-x.mkv", std::nullopt, std::vector<std::string>{"*.mp4"}, std::nullopt},
                       dir / "{name}-x.mkv", {}};
    const auto d = many.decide(video, catalog());
    ASSERT_EQ(d.kind, DecisionKind::Batch) << d.refusal;
    // "*.mp4" matches a.mp4 and clip.mp4, in that order, so row 0 belongs to a.mp4 and the loaded
    // video is a row like the other.
    ASSERT_EQ(d.batch->rows.size(), 2u);
    EXPECT_EQ(d.batch->rows[0].output_name(), "a-x.mkv");
}

TEST(AssembleRequest, InputsAndOutputAreChecked) {
    TempDir dir;
    const fs::path video = dir / "clip.mp4";
    // Eleven files, v0 to v10: one more than the limit of ten, so the refusal is about the count
    // and not about a missing file.
    for (int i = 0; i < 11; ++i) write_bytes(dir / ("v" + std::to_string(i) + ".mp4"), "");
    write_bytes(dir / "notes.txt", "");
    // A folder with a video extension shows that the name alone is not enough: an input has to be
    // a regular file.
    fs::create_directory(dir / "dir.mp4");
    struct Case {
        actions::AssembleMode mode;
        std::vector<std::string> inputs;
        std::string output;
        std::string error;  // empty: accepted
    };
    const auto join = actions::AssembleMode::Concat, pip = actions::AssembleMode::Pip;
    std::vector<std::string> ten, eleven;
    // Names v0 to v9 go to ten and v10 alone to eleven; the insert below then puts the ten in
    // front, giving v0 to v10 in order.
    for (int i = 0; i < 11; ++i) (i < 10 ? ten : eleven).push_back("v" + std::to_string(i) + ".mp4");
    eleven.insert(eleven.begin(), ten.begin(), ten.end());
    // "v%d.mp4" does not exist either, so its expected message also fixes the order of the checks:
    // the form of a name is judged before the file is looked up. ffmpeg can read '%' in a name as
    // a number pattern. Input numbers in the messages start at 1.
    const Case cases[] = {
        {join, ten, "out.mp4", ""},
        {pip, {"v0.mp4", "v1.mp4"}, "out.mkv", ""},
        {join, eleven, "out.mp4", "11 files: at most 10 may be assembled in one output"},
        {pip, {"v0.mp4", "v1.mp4", "v2.mp4"}, "out.mp4",
         "picture-in-picture needs exactly two files: a background and an inset"},
        {join, {"v0.mp4"}, "out.mp4", "joining videos needs at least two files"},
        {join, {"notes.txt", "v1.mp4"}, "out.mp4", "input 1 is not a video or audio file"},
        {join, {"v0.mp4", "dir.mp4"}, "out.mp4", "input 2 does not exist or is not a regular file"},
        {join, {"v0.mp4", "gone.mp4"}, "out.mp4", "input 2 does not exist or is not a regular file"},
        {join, {"v0.mp4", "../v1.mp4"}, "out.mp4",
         "input 2: a plain file name of the video's folder is needed, without '..' or '%'"},
        {join, {"v%d.mp4", "v1.mp4"}, "out.mp4",
         "input 1: a plain file name of the video's folder is needed, without '..' or '%'"},
        {join, {"v0.mp4", "v1.mp4"}, "out%03d.mp4", "the output must be a plain file name, without '..' or '%'"},
        {join, {"v0.mp4", "v1.mp4"}, "out.txt",
         "the output must be a video or audio file (mp4, mkv, mov, webm, mp3, m4a, wav\u2026)"},
        {join, {"v0.mp4", "v1.mp4"}, "v1.mp4", "the output must differ from every input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        actions::Assemble a;
        a.mode = c.mode;
        a.inputs = c.inputs;
        a.output = c.output;
        // The paths run parallel to the action: one for each input, in the same order, and the
        // output last.
        std::vector<fs::path> paths;
        for (const auto& i : c.inputs) paths.push_back(cw::safety::normalize(dir / i));
        paths.push_back(dir / c.output);
        auto r = assemble_request(a, paths, video);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().str();
            EXPECT_EQ(r->inputs.size(), c.inputs.size());
            EXPECT_EQ(r->output, dir / c.output);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().str(), c.error);
        }
    }
    actions::Assemble a;
    a.inputs = {"v0.mp4", "v1.mp4"};
    a.output = "out.mp4";
    // Two inputs and an output need three paths. With two, inputs and output cannot be matched up,
    // so the request is refused.
    EXPECT_EQ(assemble_request(a, {dir / "v0.mp4", dir / "out.mp4"}, video).error().str(),
              "the action's paths could not be resolved");
    EXPECT_EQ(assemble_request(a, {dir / "v0.mp4", dir / "v1.mp4", dir / "out.mp4"}, std::nullopt).error().str(),
              "no video is loaded, so nothing may be written");
}

TEST(DispatcherTexts, QuotedJumpNamesAndTrackRanges) {
    // White space is what brings the quotes, including the no-break space U+00A0 and the
    // ideographic space U+3000. An empty text stays empty and gets none.
    EXPECT_EQ(quoted("my clip.mp4"), "\"my clip.mp4\"");
    EXPECT_EQ(quoted("clip.mp4"), "clip.mp4");
    EXPECT_EQ(quoted("a\u00a0b"), "\"a\u00a0b\"");
    EXPECT_EQ(quoted("a\u3000b"), "\"a\u3000b\"");
    EXPECT_EQ(quoted(""), "");

    // No value means the default of 10 s. A Duration holds seconds and nanoseconds, so 2.5 becomes
    // 2 and 500000000.
    EXPECT_EQ(jump(std::nullopt), (actions::Duration{10, 0}));
    EXPECT_EQ(jump(2.5), (actions::Duration{2, 500000000}));
    // The last value is 2^64, one more than an unsigned 64-bit integer can hold; converting it
    // unchecked would be undefined behaviour.
    for (double bad : {0.0, -5.0, std::nan(""), double(INFINITY), 18446744073709551616.0}) EXPECT_FALSE(jump(bad)) << bad;

    // The leading space and the brackets belong to the result, so it can be appended to a
    // sentence, and an empty list adds nothing.
    EXPECT_EQ(names({}), "");
    EXPECT_EQ(names({"a.srt", "b.srt"}), " (a.srt, b.srt)");

    // The index counts from 0, so two tracks give the range 0 to 1. With no tracks there is no
    // range to show, hence the other sentence.
    EXPECT_EQ(out_of_range("Action.KindAudio", 3, 2).str(),
              "track_index 3 is out of range: the audio tracks go from 0 to 1; nothing was changed");
    EXPECT_EQ(out_of_range("Action.KindAudio", 3, 0).str(), "track_index 3: the video has no audio track; nothing was changed");
    EXPECT_EQ(out_of_range("caption", -1, 0).str(), "track_index -1: the video has no caption track; nothing was changed");

    // Only a whole ".." component counts; "..b" is an ordinary folder name.
    EXPECT_TRUE(has_parent_dir("a/../b"));
    EXPECT_FALSE(has_parent_dir("a/..b/c"));
}
