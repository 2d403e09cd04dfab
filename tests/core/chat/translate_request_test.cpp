// The translate_subtitles action checked against real files, and the texts and names of a
// translation's outcome.
#include <gtest/gtest.h>

#include "core/chat/translate_request.h"
#include "core/chat/translation.h"
#include "support/tempdir.h"

namespace cw::chat {
namespace {

using executor::TranslateRequest;
using test::TempDir;
namespace fs = std::filesystem;

// Real files stand behind the checks because the answers depend on what is on disk: a readable
// input, names already taken, a wrong suffix, a folder with a subtitle name. gtest builds a new
// fixture for every test, so files one test adds are not seen by another.
struct TranslateCheck : ::testing::Test {
    TempDir dir;
    void SetUp() override {
        test::write_bytes(dir / "movie.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n\n");
        test::write_bytes(dir / "50%.srt", "");
        test::write_bytes(dir / "taken.srt", "");
        test::write_bytes(dir / "notes.txt", "");
        fs::create_directory(dir / "folder.srt");
        // nowhere.srt is never created, so this link points at nothing. An existence test that
        // follows links would call dangling.srt free, yet the tests below expect the name to count
        // as taken.
        fs::create_symlink(dir / "nowhere.srt", dir / "dangling.srt");
    }
    // Builds the action together with the path list that belongs to it: the input first, then the
    // output if one is named. The defaults give a request that names no output or source language
    // and has a video loaded.
    Result<TranslateRequest, i18n::Text> check(std::string input, std::string target,
                                                std::optional<std::string> output = std::nullopt,
                                                std::optional<std::string> source = std::nullopt, bool video = true,
                                                std::optional<std::size_t> path_count = std::nullopt) {
        actions::TranslateSubtitles a{input, target, source, output, std::nullopt};
        std::vector<fs::path> paths{dir / input};
        if (output) paths.push_back(dir / *output);
        // Forces a list length that no longer fits the action: with an output named and a count of
        // 1, two names face a single path.
        if (path_count) paths.resize(*path_count, dir / "x.srt");
        return executor::translate_request(a, paths, video ? std::optional<fs::path>(dir / "movie.mp4") : std::nullopt);
    }
};

// Several cases break more than one rule, so the expected text also fixes which check speaks
// first. "../x.srt" is missing too but is refused for its name, and "./movie.srt" exists but is
// refused for being the input.
TEST_F(TranslateCheck, RefusalsInOrder) {
    struct Case {
        Result<TranslateRequest, i18n::Text> got;
        std::string text;
    };
    const std::string missing = "the subtitle file does not exist or is not a regular file";
    const std::string bad_target =
        "the target language is not a language code (two or three letters, optionally a region such as pt-BR)";
    const std::string output_name =
        "the output must be a subtitle file (.srt, .vtt or .ass) whose name does not start with a dot";
    std::vector<Case> cases;
    cases.push_back({check("movie.srt", "fr", std::nullopt, std::nullopt, false), "no video is loaded, so nothing may be written"});
    cases.push_back({check("movie.srt", "fr", "out.srt", std::nullopt, true, 1), "the action's paths could not be resolved"});
    cases.push_back({check("../x.srt", "fr"), "the input must be a plain file name of the video's folder, without '..' or '%'"});
    cases.push_back({check("50%.srt", "fr"), "the input must be a plain file name of the video's folder, without '..' or '%'"});
    cases.push_back({check("absent.srt", "fr"), missing});
    cases.push_back({check("folder.srt", "fr"), missing});
    cases.push_back({check("notes.txt", "fr"), "the input is not a .srt, .vtt or .ass subtitle file"});
    // An underscore instead of a hyphen, a word longer than three letters, and a leading space:
    // the tag is not trimmed at this stage.
    for (const char* tag : {"pt_BR", "english", " fr"}) cases.push_back({check("movie.srt", tag), bad_target});
    cases.push_back({check("movie.srt", "fr", std::nullopt, "e"),
                     "the source language is not a language code (two or three letters, optionally a region such as pt-BR)"});
    cases.push_back({check("movie.srt", "fr", "a%.srt"), "the output must be a plain file name, without '..' or '%'"});
    cases.push_back({check("movie.srt", "fr", "movie.fr.vtt"), "the output must have the same subtitle format as the input"});
    cases.push_back({check("movie.srt", "fr", ".fr.srt"), output_name});
    cases.push_back({check("movie.srt", "fr", "out.txt"), output_name});
    cases.push_back({check("movie.srt", "fr", "./movie.srt"), "the output must differ from the input"});
    cases.push_back({check("movie.srt", "fr", "taken.srt"), "the output file already exists: nothing was overwritten"});
    cases.push_back({check("movie.srt", "fr", "dangling.srt"), "the output file already exists: nothing was overwritten"});
    // The ASSERT ends the test on an accepted request, so error() is not read from a result that
    // holds a value.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_FALSE(cases[i].got.has_value()) << "case " << i;
        EXPECT_EQ(cases[i].got.error().str(), cases[i].text) << "case " << i;
    }
}

TEST_F(TranslateCheck, AcceptedRequests) {
    for (const char* tag : {"pt-BR", "fil", "de"}) EXPECT_TRUE(check("movie.srt", tag).has_value()) << tag;
    // The suffix is compared without regard to case, so .SRT matches the .srt input, and the
    // resulting path keeps the spelling that was asked for.
    auto r = check("movie.srt", "fr", "movie.FR.SRT", "en");
    ASSERT_TRUE(r.has_value()) << r.error().str();
    EXPECT_EQ(r->input, dir / "movie.srt");
    EXPECT_EQ(r->target_language, "fr");
    EXPECT_EQ(r->source_language, "en");
    EXPECT_EQ(r->output, dir / "movie.FR.SRT");
}

// These requests are built by hand and bypass translate_request, so names it would refuse reach
// translate_target. That function answers with a sibling of the input instead of failing.
TEST_F(TranslateCheck, TargetFallsBackToAFreeSibling) {
    using subtitles::Format;
    auto target = [&](std::string input, std::optional<std::string> output, Format f = Format::Srt) {
        // The spaces around the language must not reach the file name: " fr " still gives
        // movie.fr.srt.
        TranslateRequest r{dir / input, " fr ", std::nullopt,
                           output ? std::optional<fs::path>(dir / *output) : std::nullopt};
        return translation::translate_target(r, f);
    };
    EXPECT_EQ(target("movie.srt", std::nullopt), dir / "movie.fr.srt");
    EXPECT_EQ(target("movie.srt", "mine.srt"), dir / "mine.srt");
    // From here a requested name is passed over for one reason at a time: an existing file, a
    // dangling link, a leading dot, the input itself, another format. The repeated answer
    // movie.fr.srt also shows that choosing a name creates no file.
    EXPECT_EQ(target("movie.srt", "taken.srt"), dir / "movie.fr.srt");
    EXPECT_EQ(target("movie.srt", "dangling.srt"), dir / "movie.fr.srt");
    EXPECT_EQ(target("movie.srt", ".hidden.srt"), dir / "movie.fr.srt");
    EXPECT_EQ(target("movie.srt", "movie.srt"), dir / "movie.fr.srt");
    EXPECT_EQ(target("movie.srt", "mine.vtt"), dir / "movie.fr.srt");
    // Both suffixes belong to the ASS format, but the requested .ssa differs from the input's
    // .ass, so the sibling with the input's own suffix is taken.
    EXPECT_EQ(target("show.ass", "show.fr.ssa", Format::Ass), dir / "show.fr.ass");
    test::write_bytes(dir / "movie.fr.srt", "");
    test::write_bytes(dir / "movie.2.fr.srt", "");
    // The plain name is tried first and then numbers from 2 upwards, placed before the language:
    // movie.fr.srt and movie.2.fr.srt are taken, which leaves 3.
    EXPECT_EQ(target("movie.srt", std::nullopt), dir / "movie.3.fr.srt");

    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "other");
    fs::create_symlink(dir / "other", dir / "sub" / "link");
    EXPECT_TRUE(translation::inside_input_folder(dir / "movie.srt", dir / "sub" / "x.srt"));
    EXPECT_TRUE(translation::inside_input_folder(dir / "movie.srt", dir / "x.srt"));
    // As text this path begins with the input's folder, but ".." leads out of it. The next case
    // leaves the folder through a symbolic link, so the comparison has to work on resolved paths.
    EXPECT_FALSE(translation::inside_input_folder(dir / "sub" / "movie.srt", dir / "sub" / ".." / "x.srt"));
    EXPECT_FALSE(translation::inside_input_folder(dir / "sub" / "movie.srt", dir / "sub" / "link" / "x.srt"));
    EXPECT_FALSE(translation::inside_input_folder(dir / "sub" / "movie.srt", dir / "x.srt"));
}

TEST(TranslationTexts, SummaryCiteAndSubtitleErrors) {
    using translation::summary;
    // The line joins its parts with a semicolon inside the brackets, while the detail uses a
    // middle dot and adds "by the model".
    auto s = summary("movie.fr.srt", 120, {4, 17, 30}, {8, 9});
    EXPECT_EQ(s.line, "created: movie.fr.srt (120 cues, 3 left untranslated: 4, 17, 30; 2 returned unchanged: 8, 9)");
    EXPECT_EQ(s.detail, "3 left untranslated: 4, 17, 30 \u00b7 2 returned unchanged by the model: 8, 9");
    auto clean = summary("a.srt", 2, {}, {});
    EXPECT_EQ(clean.line, "created: a.srt (2 cues)");
    EXPECT_FALSE(clean.detail);
    EXPECT_EQ(summary("a.srt", 9, {}, {2}).line, "created: a.srt (9 cues, 1 returned unchanged: 2)");
    // At most five numbers are cited. Seven are cut with an ellipsis, while exactly five stand
    // without one.
    EXPECT_EQ(translation::cite({1, 2, 3, 4, 5, 6, 7}), "1, 2, 3, 4, 5\u2026");
    EXPECT_EQ(translation::cite({1, 2, 3, 4, 5}), "1, 2, 3, 4, 5");

    using subtitles::SubtitleError;
    // The quote inside the name is escaped, so the quoted part of the message stays readable as
    // one unit.
    EXPECT_EQ(translation::subtitle_error(SubtitleError::unknown_encoding("x\"y")), "unknown text encoding \"x\\\"y\"");
    EXPECT_EQ(translation::subtitle_error(SubtitleError::bad_frame_rates(25, -1)), "frame rates must be positive: 25 -> -1");
    EXPECT_EQ(translation::subtitle_error(SubtitleError::output_exists("/x")),
              "the output file already exists: nothing was written");
    EXPECT_EQ(translation::subtitle_error(SubtitleError::invalid_text("UTF-16LE")), "the subtitle file is not valid UTF-16LE");
}

}  // namespace
}  // namespace cw::chat
