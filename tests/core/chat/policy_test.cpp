/*
 * Checks the verdict on a proposed ffmpeg action before anything runs: run it, report that its
 * output exists, hand it on as a batch, or refuse it with a sentence. The fixture builds a folder
 * with a video, a companion file and a taken output name, and decide() turns a few strings into an
 * action judged against that folder. said() reduces a verdict to one string so that tables can
 * compare it. Batches go through a resolver passed in as a function, here a fake that counts its
 * calls. Files that a test adds to the folder change later verdicts, so the order of steps inside
 * a test matters.
 */
#include "core/chat/policy.h"

#include <gtest/gtest.h>

#include "core/chat/batch.h"
#include "support/gate_catalog.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

namespace cw::chat::policy {
namespace {

struct Policy : ::testing::Test {
    test::TempDir dir{"cw-policy"};
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    fs::path video = dir / "clip.mp4";
    ffmpeg::catalog::Catalog catalog = test::allowed_catalog();
    int batch_calls = 0;
    // The lambda captures this to count its calls, so it is only valid as long as the fixture. The
    // entry "none" is its agreed way to fail; any other list gives one row per entry, with the
    // entry as the row's name.
    BatchResolver batches = [this](const actions::FfmpegAction& a, const fs::path&, const ffmpeg::catalog::Catalog&)
        -> Result<std::shared_ptr<const batch::Batch>, std::string> {
        ++batch_calls;
        if (a.batch->front() == "none") return err(std::string("no file of the folder matches \"none\""));
        // A batch of one row per entry, as given: the policy only hands it on.
        auto b = std::make_shared<batch::Batch>();
        for (const auto& entry : *a.batch) b->rows.push_back(batch::Row{Decision{}, entry, {}, {}});
        return std::shared_ptr<const batch::Batch>(std::move(b));
    };
    // voice.wav exists so that refusing it as input cannot be due to a missing file. taken.mp4 is
    // an output name already in use, and made is a real folder for the cases on output paths.
    void SetUp() override {
        test::write_bytes(video, "v");
        test::write_bytes(dir / "voice.wav", "w");
        test::write_bytes(dir / "taken.mp4", "t");
        fs::create_directory(dir / "made");
    }
    // An empty loaded falls back to the fixture's video, so this helper cannot express that no
    // video is open. Tests that need this call decide_with themselves.
    Decision decide(std::string arguments, std::optional<std::string> input = std::nullopt,
                    std::string output = "out.mp4", std::optional<fs::path> loaded = std::nullopt,
                    std::optional<std::vector<std::string>> batch = std::nullopt) {
        actions::FfmpegAction a{std::move(arguments), output, std::move(input), std::move(batch), std::nullopt};
        return decide_with(a, dir / output, loaded ? loaded : std::optional<fs::path>(video), {}, catalog, batches);
    }
    // A refusal is given as its own sentence, so one expected string covers both the kind of
    // verdict and its wording.
    std::string said(const Decision& d) {
        switch (d.kind) {
            case Decision::Kind::Run: return "run";
            case Decision::Kind::Exists: return "exists";
            case Decision::Kind::Batch: return "batch";
            case Decision::Kind::Refused: return d.refusal;
        }
        return {};
    }
};

const std::string kConfined =
    "the file named by output must stay in the video's folder, or in a folder you chose to save it in";
const std::string kInput = "the input must be the loaded video; a companion file goes as -i inside \"arguments\"";

TEST_F(Policy, Verdicts) {
    struct Case {
        std::string arguments;
        std::optional<std::string> input;
        std::string output;
        std::string verdict;
    };
    // No input, the placeholder, blanks, the bare name and the full path all mean the loaded
    // video. The placeholder is matched with its case, so {INPUT_FILE} is taken for some other
    // file and refused. The output is judged by where it ends up: made/../x7.mp4 leads back to the
    // video's folder and runs.
    const Case cases[] = {
        {"-c:v libx264 -an", std::nullopt, "out.mp4", "run"},
        {"-c:v libx264 -an", "{input_file}", "out.mp4", "run"},
        {"-c:v libx264 -an", "   ", "out.mp4", "run"},
        {"-c:v libx264 -an", "clip.mp4", "out.mp4", "run"},
        {"-c:v libx264 -an", (dir / "clip.mp4").string(), "out.mp4", "run"},
        {"-c:v libx264 -an", "{INPUT_FILE}", "out.mp4", kInput},
        {"-c:v libx264 -an", "voice.wav", "out.mp4", kInput},
        {"-c:v libx264 -an", "../elsewhere.mp4", "out.mp4", kInput},
        {"-vf \"scale=2:2", std::nullopt, "out.mp4", "the arguments cannot be read: arguments end inside an unclosed quote"},
        {"-an | rm x", std::nullopt, "out.mp4", "the arguments cannot be read: arguments hold a forbidden character: '|'"},
        {"-i {input_file} -c:v libx264 {output_file}", std::nullopt, "out.mp4", "run"},
        {"-c:v libx264 -an", std::nullopt, "taken.mp4", "exists"},
        {"-vf fps=1", std::nullopt, "shot_%03d.png", "run"},
        // A folder in the output's name is refused, never dropped: the card shows the name only.
        {"-c copy", std::nullopt, "sub/dir/x7.mp4", kConfined},
        {"-c copy", std::nullopt, "made/x7.mp4", kConfined},  // even a folder that exists
        {"-c copy", std::nullopt, "made/../x7.mp4", "run"},
    };
    for (const auto& c : cases) EXPECT_EQ(said(decide(c.arguments, c.input, c.output)), c.verdict) << c.arguments << " / " << c.input.value_or("-");
    // A verdict to run also carries the validated command, whose output is the full path in the
    // video's folder.
    const Decision run = decide("-c:v libx264 -an");
    ASSERT_TRUE(run.validated);
    EXPECT_EQ(run.validated->output, dir / "out.mp4");
    test::write_bytes(dir / "shot_001.png", "p");  // a numbered series is never replaced (see below)
    // A single file that exists gives the verdict "exists", but a series is refused outright. The
    // same action ran in the table above, before shot_001.png was written.
    EXPECT_EQ(said(decide("-vf fps=1", std::nullopt, "shot_%03d.png")),
              "the numbered output would write over shot_001.png, which already exists: give the series another name");
}

TEST_F(Policy, PlaceholdersAreTakenOutWithADebugRecord) {
    auto& log = test::log_capture();
    // The capture is shared and may hold records from earlier work, so it is emptied before each
    // half of the test.
    log.clear();
    EXPECT_EQ(said(decide("-i {input_file} -an {output_file}")), "run");
    EXPECT_TRUE(log.has(log::Level::Debug, "clipwright_core::chat::policy",
                        "ffmpeg action: placeholders removed from the arguments"));
    log.clear();
    EXPECT_EQ(said(decide("-an")), "run");
    // The record is written only when something was removed; arguments without placeholders must
    // leave none.
    EXPECT_EQ(log.count("ffmpeg action: placeholders removed from the arguments"), 0u);
}

TEST_F(Policy, BatchesAndTheVideo) {
    EXPECT_EQ(said(decide("-an", std::nullopt, "out.mp4", std::nullopt, std::vector<std::string>{"*.mp4"})), "batch");
    // The batch resolver decides alone: the input is not looked at.
    const Decision b = decide("-an", "voice.wav", "{name}.mp4", std::nullopt, std::vector<std::string>{"*.mp4"});
    ASSERT_EQ(b.kind, Decision::Kind::Batch);
    ASSERT_EQ(b.batch->rows.size(), 1u);
    EXPECT_EQ(b.batch->rows[0].name, "*.mp4");
    // The resolver's error text becomes the refusal word for word.
    EXPECT_EQ(said(decide("-an", std::nullopt, "{name}.mp4", std::nullopt, std::vector<std::string>{"none"})),
              "no file of the folder matches \"none\"");
    EXPECT_EQ(batch_calls, 3);

    actions::FfmpegAction a{"-an", "out.mp4", std::nullopt, std::vector<std::string>{"*.mp4"}, std::nullopt};
    // The missing video is noticed before the resolver is asked, which is why the count below is
    // still 3.
    EXPECT_EQ(said(decide_with(a, dir / "out.mp4", std::nullopt, {}, catalog, batches)),
              "no video is loaded: there is nothing to give ffmpeg");
    EXPECT_EQ(batch_calls, 3);
    // With an empty resolver the batch is refused first, even though the output path is not valid
    // UTF-8 either. Once the batch is taken out of the same action, the path becomes the reason.
    EXPECT_EQ(said(decide_with(a, fs::path(std::string("\xff.mp4")), video, {}, catalog, {})), "batches cannot be run here");
    a.batch.reset();
    EXPECT_EQ(said(decide_with(a, dir / std::string("\xff.mp4"), video, {}, catalog, batches)), "the output path is not valid text");
}

// A numbered output is never replaced: a name of its series that is already there refuses it
// before the run, and the sentence names the file.
TEST_F(Policy, ASeriesWhoseNamesExist) {
    EXPECT_EQ(said(decide("-vf fps=1", std::nullopt, "pre_%04d.png")), "run");
    // Near misses that the pattern cannot produce: too few digits, a needless leading zero,
    // another extension, a letter before the digits and a longer ending. None of them may block
    // the series.
    for (const char* other : {"pre_002.png", "pre_00002.png", "pre_0002.jpg", "pre_x002.png", "pre_0002.png.part"})
        test::write_bytes(dir / other, "p");
    EXPECT_EQ(said(decide("-vf fps=1", std::nullopt, "pre_%04d.png")), "run");
    // %04d pads to at least four digits and does not cut longer numbers, so frame 10000 would be
    // written to exactly this name.
    test::write_bytes(dir / "pre_10000.png", "p");
    EXPECT_EQ(said(decide("-vf fps=1", std::nullopt, "pre_%04d.png")),
              "the numbered output would write over pre_10000.png, which already exists: give the series another name");
    test::write_bytes(dir / "pre_0002.png", "p");
    // Both pre_0002.png and pre_10000.png are now in the way, and the sentence names the one with
    // the lower number.
    EXPECT_EQ(said(decide("-vf fps=1", std::nullopt, "pre_%04d.png")),
              "the numbered output would write over pre_0002.png, which already exists: give the series another name");
    // Number 0 counts as part of a series too, here for a segmented video.
    test::write_bytes(dir / "part_000.mp4", "p");
    EXPECT_EQ(said(decide("-c copy -segment_time 1", std::nullopt, "part_%03d.mp4")),
              "the numbered output would write over part_000.mp4, which already exists: give the series another name");
}

}  // namespace
}  // namespace cw::chat::policy
