// Batches over a real folder: patterns, rows and their reasons, the cross-check, job specs,
// and rows run through the real ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/chat/batch.h"
#include "core/chat/executor.h"
#include "support/children.h"
#include "support/gate_catalog.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw::chat;
using namespace cw::chat::batch;
using cw::test::TempDir;
using cw::test::write_bytes;
using Names = std::vector<std::string>;
using DecisionKind = policy::Decision::Kind;
namespace fs = std::filesystem;

namespace {

// Built on the first call and kept for the life of the process, so the tests share one catalog and
// the reference they pass to resolve_on stays valid.
const cw::ffmpeg::catalog::Catalog& catalog() {
    static const auto c = cw::test::allowed_catalog();
    return c;
}

// The list is set even when it is empty. A test that needs an action with no list at all must
// reset the field afterwards.
actions::FfmpegAction action(std::vector<std::string> batch, std::string output = "{name}-small.mp4",
                             std::string arguments = "-c:v libx264 -preset ultrafast") {
    actions::FfmpegAction a;
    a.arguments = std::move(arguments);
    a.output = std::move(output);
    a.batch = std::move(batch);
    return a;
}

// The names are chosen for the pattern rules: a hidden file, a folder with a video's extension,
// and clip1 beside clip10 to tell one character from two. The files are empty, so tests on this
// folder rest on names and paths, not on media.
struct Folder {
    TempDir dir;
    fs::path video;
    Folder() {
        video = dir / "clip.mp4";
        for (const char* n : {"clip.mp4", "b.mp4", "a.mp4", ".c.mp4", "clip1.mov", "clip10.mov"}) write_bytes(dir / n, "");
        fs::create_directory(dir / "d.mp4");
    }
};

// An empty result covers both Run and Exists: a test that expects "" proves that the row was not
// refused, not which of the two it got.
std::string reason(const Row& r) { return r.decision.kind == DecisionKind::Refused ? r.decision.refusal : ""; }

}  // namespace

// A pattern must cover the whole name: "a" fails on "ab" because the b is left over. A '*' may
// take nothing, so "**x" matches "x". A '?' takes one character, not one byte: the é of "é.mp4" is
// two bytes in UTF-8 and still matches. Case counts.
TEST(Batch, PatternsMatchWholeNamesByCharacter) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.mp4", "a.mp4", true},      {"*.MP4", "a.mp4", false},   {"clip?.mov", "clip1.mov", true},
        {"clip?.mov", "clip10.mov", false}, {"*", "", true},        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},    {"?.mp4", "é.mp4", true},    {"**x", "x", true},
        {"a", "ab", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matches(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;

    Folder f;
    const auto names = [&](Names entries) {
        Names out;
        for (const auto& e : expand(f.dir.path(), entries)) out.push_back(e.name + (e.matched ? "" : " (unmatched)"));
        return out;
    };
    EXPECT_EQ(names({"*.mp4"}), (Names{"a.mp4", "b.mp4", "clip.mp4"})) << "no hidden file, no folder";
    EXPECT_EQ(names({".*.mp4"}), Names{".c.mp4"});
    // a.mp4 is named first and then matched by the pattern as well: it is listed once, at its
    // first place.
    EXPECT_EQ(names({"a.mp4", "*.mp4"}), (Names{"a.mp4", "b.mp4", "clip.mp4"}));
    // A pattern without a match is kept and flagged. A plain name passes through unflagged
    // although no x.mp4 exists; its absence is judged later, as a row's refusal in resolve_on.
    EXPECT_EQ(names({"*.mkv", "x.mp4"}), (Names{"*.mkv (unmatched)", "x.mp4"}));
}

TEST(Batch, WholeBatchRefusals) {
    Folder f;
    struct Case {
        actions::FfmpegAction action;
        fs::path video;
        std::string error;
    };
    auto with_input = action({"a.mp4"});
    with_input.input = "a.mp4";
    // Blank entries count as no entry. The relative path "clip.mp4" has no parent, hence no folder
    // to read, and the unclosed quote in "-vf 'x" stops the arguments from being split. The errors
    // are compared by their beginning because the message about unreadable arguments goes on with
    // a detail.
    const Case cases[] = {
        {action({" ", ""}), f.video, "the batch names no file"},
        {with_input, f.video, "a batch names its inputs in \"batch\": leave \"input\" out"},
        {action({"a.mp4"}), "clip.mp4", "the video has no folder to read the batch in"},
        {action({"a.mp4"}, "{name}.mp4", "-vf 'x"), f.video, "the arguments cannot be read: "},
        {action({"a.mp4"}, "out.mp4"), f.video,
         "a batch's output must hold {name}, the entry's name without its extension"},
    };
    for (const auto& c : cases) {
        auto b = Batch::resolve_on(c.action, c.video, catalog());
        ASSERT_FALSE(b) << c.error;
        EXPECT_TRUE(b.error().starts_with(c.error)) << b.error();
    }
    // An absent list gets the same error as a list of blanks.
    actions::FfmpegAction none = action({});
    none.batch.reset();
    EXPECT_EQ(Batch::resolve_on(none, f.video, catalog()).error(), "the batch names no file");
}

TEST(Batch, RowsCarryTheirOwnVerdict) {
    Folder f;
    TempDir outside;
    write_bytes(outside / "secret.mp4", "");
    // The link's own path is inside the folder and only its target is outside, so the row can be
    // refused only if links are followed before the folders are compared.
    fs::create_symlink(outside / "secret.mp4", f.dir / "link.mp4");
    write_bytes(f.dir / "b-small.mp4", "old");
    auto b = Batch::resolve_on(action({"clip.mp4", "a.mp4", "b.mp4", "link.mp4", "../x.mp4", "none.mp4", "d.mp4",
                                       "*.webm"}),
                               f.video, catalog());
    ASSERT_TRUE(b) << b.error();
    ASSERT_EQ(b->rows.size(), 8u);
    struct Expect {
        const char* name;
        DecisionKind kind;
        const char* reason;
        bool paths;
    };
    // Rows keep the order of the entries, so both are compared by position. A bad entry refuses
    // its own row and leaves the others runnable; a pattern that matches nothing still takes one
    // row, under the pattern's text.
    const Expect expected[] = {
        {"clip.mp4", DecisionKind::Run, "", true},  // the loaded video itself is a fine input
        {"a.mp4", DecisionKind::Run, "", true},
        {"b.mp4", DecisionKind::Exists, "", true},
        {"link.mp4", DecisionKind::Refused, "this file leads outside the video's folder", false},
        {"../x.mp4", DecisionKind::Refused, "this file leads outside the video's folder", false},
        {"none.mp4", DecisionKind::Refused, "no file of the video's folder has this name", false},
        {"d.mp4", DecisionKind::Refused, "no file of the video's folder has this name", false},
        {"*.webm", DecisionKind::Refused, "no file of the video's folder matches this pattern", false},
    };
    for (std::size_t i = 0; i < 8; ++i) {
        const Row& r = b->rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.name, expected[i].name);
        EXPECT_EQ(r.decision.kind, expected[i].kind);
        EXPECT_EQ(reason(r), expected[i].reason);
        EXPECT_EQ(r.input.has_value(), expected[i].paths);
        EXPECT_EQ(r.output.has_value(), expected[i].paths);
    }
    EXPECT_EQ(b->rows[1].input, f.dir / "a.mp4");
    EXPECT_EQ(b->rows[1].output, f.dir / "a-small.mp4");
    EXPECT_EQ(b->rows[1].output_name(), "a-small.mp4");
    // This row has no output path, so the name shown falls back to the entry itself.
    EXPECT_EQ(b->rows[7].output_name(), "*.webm");

    // Three of the eight rows become jobs: the two that run and the one whose output exists. The
    // five refused rows are left out.
    const auto jobs = b->jobs("Smaller");
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[2].label, "Smaller · b-small.mp4");
    EXPECT_EQ(jobs[2].index, 2u);
    EXPECT_EQ(jobs[2].input, f.dir / "b.mp4");

    // A batch whose rows are all refused is still a value, not an error; it just yields no job.
    auto refused_only = Batch::resolve_on(action({"none.mp4"}), f.video, catalog());
    ASSERT_TRUE(refused_only);
    EXPECT_TRUE(refused_only->jobs("t").empty());
}

TEST(Batch, OutputsAreCheckedAgainstInputsAndEachOther) {
    Folder f;
    write_bytes(f.dir / "a.mkv", "");
    // a.mp4 and a.mkv both write a-out.mp4: both lines are refused.
    auto clash = Batch::resolve_on(action({"a.mp4", "a.mkv", "b.mp4"}, "{name}-out.mp4"), f.video, catalog());
    ASSERT_TRUE(clash);
    EXPECT_EQ(reason(clash->rows[0]), "another line of the batch writes the same file");
    EXPECT_EQ(reason(clash->rows[1]), "another line of the batch writes the same file");
    EXPECT_EQ(reason(clash->rows[2]), "");

    // b.mp4 would write b-out.mp4, which the second row reads, so the first is refused, and that
    // refusal wins over Exists although the file is there. The second row writes b-out-out.mp4,
    // which nothing else uses.
    write_bytes(f.dir / "b-out.mp4", "");
    auto feeds = Batch::resolve_on(action({"b.mp4", "b-out.mp4"}, "{name}-out.mp4"), f.video, catalog());
    ASSERT_TRUE(feeds);
    EXPECT_EQ(reason(feeds->rows[0]), "its output is one of the batch's own files");
    EXPECT_EQ(reason(feeds->rows[1]), "");

    auto self = Batch::resolve_on(action({"a.mp4"}, "{name}.mp4"), f.video, catalog());
    ASSERT_TRUE(self);
    EXPECT_EQ(reason(self->rows[0]), "its output is the very file it reads");
    // Unlike a row whose input was not found, a row refused for its output keeps both paths.
    EXPECT_TRUE(self->rows[0].input && self->rows[0].output);

    // Here the output is both the row's input and the loaded video; the message about the loaded
    // video takes precedence.
    auto onto_video = Batch::resolve_on(action({"clip.mp4"}, "{name}.mp4"), f.video, catalog());
    ASSERT_TRUE(onto_video);
    EXPECT_EQ(reason(onto_video->rows[0]), "its output is the loaded video's own file");

    auto doubled = Batch::resolve_on(action({"a.mp4"}, "{name}-{name}.mp4"), f.video, catalog());
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->rows[0].output, f.dir / "a-a.mp4");

    // Paths are compared by the file they reach, not by spelling: "./" and a link both lead to
    // a.mp4. Equal content does not count, as a.mp4 and b.mp4 are both empty, and two missing
    // files with different names are different.
    EXPECT_TRUE(same_file(f.dir / "a.mp4", f.dir / "./a.mp4"));
    fs::create_symlink("a.mp4", f.dir / "alias.mp4");
    EXPECT_TRUE(same_file(f.dir / "a.mp4", f.dir / "alias.mp4"));
    EXPECT_FALSE(same_file(f.dir / "a.mp4", f.dir / "b.mp4"));
    EXPECT_FALSE(same_file(f.dir / "new.mp4", f.dir / "other.mp4"));
}

TEST(Batch, RowsRunWithTheRealFfmpeg) {
    TempDir dir;
    cw::test::Clip clip;
    clip.seconds = 0.5;
    const fs::path video = cw::test::make_clip(dir.path(), "clip.mp4", clip);
    cw::test::make_clip(dir.path(), "other.mp4", clip);
    // The rows' commands seek the row's own file, not the loaded video.
    auto b = Batch::resolve_on(action({"*.mp4"}, "{name}-cut.mkv", "-ss 0.1 -i clip.mp4 -c:v libx264 -preset ultrafast"),
                               video, catalog());
    ASSERT_TRUE(b) << b.error();
    ASSERT_EQ(b->rows.size(), 2u);
    for (const auto& r : b->rows) {
        ASSERT_EQ(r.decision.kind, DecisionKind::Run) << r.name << ": " << reason(r);
        // The arguments name clip.mp4 in both rows, so this shows that other.mp4 is cut from
        // itself.
        EXPECT_EQ(r.decision.validated->video, *r.input);
        auto run = executor::start("ffmpeg", *r.decision.validated, std::chrono::milliseconds(500), false);
        const executor::Finished* f = run.wait(std::chrono::seconds(60));
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->result.is_done()) << f->result.text;
    }
    // The full listing also proves that the runs left no temporary file beside the two results.
    EXPECT_EQ(cw::test::entry_names(dir.path()),
              (Names{"clip-cut.mkv", "clip.mp4", "other-cut.mkv", "other.mp4"}));
    cw::test::expect_no_children();
}
