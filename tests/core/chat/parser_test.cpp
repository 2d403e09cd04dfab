/*
 * Feeds whole chat answers to parse_response and checks what comes back: the actions with their
 * resolved paths, the text that remains, the rejections and the blocks that could not be read.
 * Answers are put together with fenced(), and rejections are compared as messages through texts().
 * The AnswerParser tests pass no video, while the InFolder fixture builds a folder with a video
 * and a link leading out of it, so that paths can be resolved and confined. The last test calls
 * the subtitle name checks directly.
 */
#include "core/chat/parser.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace cw::chat::parser {
namespace {

namespace fs = std::filesystem;

// Passed where no video is loaded, which leaves relative paths without a folder to resolve
// against.
const std::optional<fs::path> kNoVideo;

// Adds no line breaks of its own: `opening` must bring the newline after the language, and the
// closing fence follows the body directly. The cases can thus leave the newline out or close a
// fence in mid-line.
std::string fenced(std::string_view opening, std::string_view body) {
    return "```" + std::string(opening) + std::string(body) + "```";
}

// Keeps the order of the rejections, so a comparison checks their sequence and number as well as
// their wording.
std::vector<std::string> texts(const Parsed& p) {
    std::vector<std::string> out;
    for (const auto& r : p.rejections) out.push_back(r.message());
    return out;
}

// A block counts when its language is json in any letter case, with white space allowed before it
// and required after it. It leaves the text only if its body yields something to act on, otherwise
// the answer stays as it was, fences included.
TEST(AnswerParser, FenceRules) {
    const std::string play = R"({"action":"vlc_navigate","command":"play"})";
    struct Case {
        std::string answer;
        std::size_t actions;
        std::optional<std::string> text;  // Parsed.text; none: the answer unchanged
    };
    // Removing a block leaves the white space around it alone: "a ", a block and " b" become "a
    // b" with two spaces.
    const Case cases[] = {
        {"No fences at all.", 0, std::nullopt},
        {"a " + fenced("JSON\n", play) + " b", 1, "a  b"},
        {"a " + fenced(" json\n", play) + " b", 1, "a  b"},
        {"a " + fenced("\tJson ", play) + " b", 1, "a  b"},
        {"a " + fenced("json\u00a0", play) + " b", 1, "a  b"},   // a no-break space counts as white space
        {fenced("json", play), 0, std::nullopt},                      // json followed by the brace
        {fenced("jsonc\n", play), 0, std::nullopt},
        {fenced("json5\n", play), 0, std::nullopt},
        {fenced("\n", play), 0, std::nullopt},                        // no language
        {fenced("js on\n", play), 0, std::nullopt},
        {"```json\n" + play, 0, std::nullopt},                        // never closed: prose
        {"x " + fenced("json\n", play) + " ```json\n" + play, 1, "x  ```json\n" + play},
        // The closing fence is the first three backquotes, even mid-line or inside a string.
        {fenced("json\n", R"({"action":"ffmpeg","arguments":"a ``)") + "` b\"}```", 0, std::nullopt},
        {"a" + fenced("json\n", play + "\n") + "b```json\n" + play + "```c", 2, "abc"},
        // A pair of another language is consumed as a pair: its closing fence never opens a block.
        {fenced("python\n", "x = 1\n") + play + fenced("json\n", play), 1, "```python\nx = 1\n```" + play},
        {fenced("json\n", R"({"a": 1})"), 0, std::nullopt},
        {fenced("json\n", R"({"action":"dance"})"), 0, std::nullopt},
        {fenced("json\n", "[]"), 0, std::nullopt},
        {fenced("json\n", "42"), 0, std::nullopt},
        {fenced("json\n", play + play), 0, std::nullopt},             // two values, not one
        {fenced("json\n", "\xEF\xBB\xBF" + play), 0, std::nullopt},   // a byte-order mark is not white space
        {fenced("json\n", R"({"action":"vlc_navigate","command":"play",})"), 0, std::nullopt},
        {fenced("json\n", "// play\n" + play), 0, std::nullopt},
        {fenced("json\n", "\u3000" + play + "\n\n"), 1, ""},     // Unicode white space trimmed
        {fenced("json\n", R"({"action":"vlc_navigate","command":"stop","command":"play"})"), 1, ""},
    };
    for (const auto& c : cases) {
        const Parsed p = parse_response(c.answer, kNoVideo);
        EXPECT_EQ(p.actions.size(), c.actions) << c.answer;
        EXPECT_EQ(p.text, c.text.value_or(c.answer)) << c.answer;
        // `paths` runs parallel to `actions`, so one index serves both. An action that names no
        // path still has its empty entry.
        EXPECT_EQ(p.actions.size(), p.paths.size());
    }
    // A repeated member keeps its last value.
    const Parsed p = parse_response(fenced("json\n", R"({"action":"vlc_navigate","command":"stop","command":"play"})"), kNoVideo);
    EXPECT_EQ(std::get<actions::PlayerCommand>(p.actions.at(0).value).kind, actions::PlayerCommand::Kind::Play);
}

TEST(AnswerParser, ItemsOfABlockAndTheLimit) {
    // The items of an array are judged one by one. The pause is accepted, 7 has no action key and
    // seek_to is unknown. One accepted item is enough for the block to leave the text, which turns
    // "go " and "." into "go .".
    const Parsed mixed = parse_response(
        "go " + fenced("json\n", R"([{"action":"vlc_navigate","command":"pause"}, 7, {"action":"seek_to"}])") + ".", kNoVideo);
    ASSERT_EQ(mixed.actions.size(), 1u);
    EXPECT_EQ(mixed.text, "go .");
    EXPECT_EQ(texts(mixed), (std::vector<std::string>{"not an action: no \"action\" key", "unknown action \"seek_to\""}));
    // Without an action key there is no name to report, while an unknown name is passed on as it
    // was written.
    EXPECT_EQ(mixed.rejections[0].action, std::nullopt);
    EXPECT_EQ(mixed.rejections[1].action, "seek_to");

    std::string nine = "[";
    // A comma goes before each item but the first.
    for (int i = 0; i < 9; ++i) nine += std::string(i ? "," : "") + R"({"action":"vlc_navigate","command":"stop"})";
    nine += "]";
    const std::string refused = fenced("json\n", R"({"action":"vlc_navigate","command":"volume"})");
    // The limit holds for the whole reply and counts accepted actions only. The volume command is
    // refused first for its missing field, yet eight of the nine stops still get through. Had the
    // refusal counted, only seven would, with two messages about the limit.
    const Parsed many = parse_response(refused + fenced("json\n", nine), kNoVideo);
    EXPECT_EQ(many.actions.size(), 8u);
    EXPECT_EQ(texts(many), (std::vector<std::string>{"action \"vlc_navigate\": missing field \"volume_percent\"",
                                                     "more than 8 actions in one reply: this one was not run"}));
    EXPECT_EQ(many.rejections[1].action, "vlc_navigate");
    // The first block leaves the text although its one item was refused: its action is known, and
    // the rejection already tells the user what went wrong. A block naming only unknown actions
    // stays in the text instead.
    EXPECT_EQ(many.text, "");
}

// A json block that cannot be read, or that names only actions there are none of, stays
// prose; each is listed once with why, so that the user hears why no card came. Plain JSON
// that names no action is only prose.
TEST(AnswerParser, UnreadableActionBlocksSayWhy) {
    const std::string comma = fenced("json\n", R"({"action":"vlc_navigate","command":"play",})");
    const std::string typo = fenced("json\n", R"({"action":"ffmpg","arguments":"-c copy","output":"a.mp4"})");
    // Two different unknown names in one block, to show that the block is listed once, with the
    // first name as its reason.
    const std::string typos = fenced("json\n", R"([{"action":"ffmpg"},{"action":"ffmepg"}])");
    const std::string play = fenced("json\n", R"({"action":"vlc_navigate","command":"play"})");
    struct Case {
        std::string answer;
        std::vector<std::string> reasons;  // a leading '~' means "starts with"
    };
    // In the case with three blocks, the two bad ones are listed in the order of the answer and
    // the good play block adds no entry. Invalid content under python gives no reason, since only
    // json blocks are looked into.
    const Case cases[] = {
        {"Here is the card:\n" + comma, {"~its JSON could not be read: "}},
        {"Here is the card:\n" + typo, {"unknown action \"ffmpg\""}},
        {typos, {"unknown action \"ffmpg\""}},
        {typo + " and " + comma + play, {"unknown action \"ffmpg\"", "~its JSON could not be read: "}},
        {fenced("json\n", R"({"a": 1})"), {}},
        {fenced("json\n", "[]"), {}},
        {fenced("json\n", "42"), {}},
        {fenced("python\n", "x = [1,]"), {}},
        {play, {}},
    };
    for (const auto& c : cases) {
        const Parsed p = parse_response(c.answer, kNoVideo);
        // Stops the test on a difference in size, as the loop below uses the same index for both
        // lists.
        ASSERT_EQ(p.unreadable.size(), c.reasons.size()) << c.answer;
        for (std::size_t i = 0; i < c.reasons.size(); ++i) {
            const std::string& want = c.reasons[i];
            // Only the fixed beginning is compared, so the details of the JSON error that follow
            // may change without breaking the test.
            if (want.starts_with('~')) EXPECT_TRUE(p.unreadable[i].reason.starts_with(want.substr(1))) << p.unreadable[i].reason;
            else EXPECT_EQ(p.unreadable[i].reason, want);
        }
        // In a block that stays prose, an unknown action is reported through `unreadable` alone.
        // It becomes a rejection when the block also holds an accepted action, as seek_to does in
        // the mixed array above.
        EXPECT_TRUE(p.rejections.empty()) << c.answer;
    }
    // The block stays in the text as it was.
    EXPECT_EQ(parse_response("Here:\n" + typo, kNoVideo).text, "Here:\n" + typo);
}

TEST(AnswerParser, HostileBlocksStayProse) {
    // Nesting as deep as a long answer allows is read and dropped without recursion.
    const std::string deep = fenced("json\n", std::string(200'000, '[') + std::string(200'000, ']'));
    EXPECT_EQ(parse_response(deep, kNoVideo).text, deep);
    // Under an action's own key as well: past the strict reader's limit the block is not JSON.
    const std::string deep_field = fenced(
        "json\n", R"({"action":"transcribe","language":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
    const Parsed refused = parse_response(deep_field, kNoVideo);
    EXPECT_EQ(refused.text, deep_field);
    EXPECT_TRUE(refused.actions.empty());
    // An ordinary literal, because a raw one would keep \xff as four characters instead of the
    // single byte that makes the text invalid UTF-8.
    const std::string invalid = fenced("json\n", "{\"action\":\"vlc_navigate\",\"command\":\"\xff\"}");
    const Parsed p = parse_response(invalid, kNoVideo);
    EXPECT_EQ(p.text, invalid);  // not UTF-8: not JSON
    EXPECT_TRUE(p.rejections.empty());
}

// The video lies one level down, in media, so that "../" leads to a folder that exists but is out
// of bounds. `outside` is a separate tree that can be reached only through the link.
class InFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir / "media");
        // Set here and not at its declaration because the tests need the media folder to be made
        // first. It is an optional since that is what parse_response takes.
        video = dir / "media" / "clip.mp4";
        test::write_bytes(*video, "video");
        test::write_bytes(dir / "media" / "en.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
        // The file exists, so a refusal of escape/secret.srt comes from where it lies and not from
        // its absence.
        test::write_bytes(outside / "secret.srt", "x");
        // A path through this link looks as if it stayed inside the folder. It is refused only if
        // links are resolved before the comparison, so checking the text for ".." would not be
        // enough.
        fs::create_symlink(outside.path(), dir / "media" / "escape");
    }
    // Parses one body with the video loaded and gives only the refusal messages: an empty list
    // means that all its items were accepted.
    std::vector<std::string> refusals(const std::string& body) {
        return texts(parse_response(fenced("json\n", body), video));
    }
    test::TempDir dir, outside;
    std::optional<fs::path> video;
};

TEST_F(InFolder, PathsAreConfinedToTheVideosFolder) {
    struct Case {
        const char* body;
        const char* refusal;  // null: accepted
    };
    // An output need not exist yet, so out.mp4 is accepted, while open_video needs an existing
    // file and refuses missing.mp4. Converting to vtt refuses en2.srt because the ending does not
    // match, but the unknown format xyz sets no such condition and en.vtt passes. One bad path
    // refuses the whole action, as with en.srt listed beside escape/secret.srt.
    const Case cases[] = {
        {R"({"action":"ffmpeg","arguments":"-an","output":"../out.mp4"})",
         "action \"ffmpeg\": field \"output\" leads outside the loaded video's folder"},
        {R"({"action":"ffmpeg","arguments":"-an","output":"escape/out.mp4"})",
         "action \"ffmpeg\": field \"output\" leads outside the loaded video's folder"},
        {R"({"action":"ffmpeg","arguments":"-an","output":"clip.mp4"})",
         "action \"ffmpeg\": field \"output\": the output path is the loaded video's own file"},
        {R"({"action":"ffmpeg","arguments":"-an","output":"  "})", "action \"ffmpeg\": field \"output\": the output path is empty"},
        {R"({"action":"ffmpeg","arguments":"-an","output":"out.mp4"})", nullptr},
        {R"({"action":"edit_segments","mode":"keep","segments":[{"start":1,"end":2}],"output":"../x.mp4"})",
         "action \"edit_segments\": field \"output\" leads outside the loaded video's folder"},
        {R"({"action":"assemble","mode":"concat","inputs":["clip.mp4","escape/b.mp4"],"output":"o.mp4"})",
         "action \"assemble\": field \"inputs\" leads outside the loaded video's folder"},
        {R"({"action":"subtitle_edit","operation":"convert","target_format":"vtt","input":"en.srt","output":"en2.srt"})",
         "action \"subtitle_edit\": field \"output\" must name a subtitle file: a name not starting with a dot, ending in "
         ".srt, .vtt, .ass or .ssa, and of the target format when the operation converts"},
        {R"({"action":"subtitle_edit","operation":"shift","offset_ms":5,"input":"en.srt","output":".hidden.srt"})",
         "action \"subtitle_edit\": field \"output\" must name a subtitle file: a name not starting with a dot, ending in "
         ".srt, .vtt, .ass or .ssa, and of the target format when the operation converts"},
        {R"({"action":"subtitle_edit","operation":"convert","target_format":"xyz","input":"en.srt","output":"en.vtt"})", nullptr},
        {R"({"action":"subtitle_edit","operation":"merge","second_input":"escape/secret.srt","input":"en.srt"})",
         "action \"subtitle_edit\": field \"second_input\" leads outside the loaded video's folder"},
        {R"({"action":"translate_subtitles","input":"en.srt","target_language":"fr","output":"out.txt"})",
         "action \"translate_subtitles\": field \"output\" must name a subtitle file: a name not starting with a dot, ending "
         "in .srt, .vtt, .ass or .ssa, and of the target format when the operation converts"},
        {R"({"action":"translate_subtitles","input":"../secret.srt","target_language":"fr"})",
         "action \"translate_subtitles\": field \"input\" leads outside the loaded video's folder"},
        {R"({"action":"include_companions","files":["en.srt","escape/secret.srt"]})",
         "action \"include_companions\": field \"files\" leads outside the loaded video's folder"},
        {R"({"action":"app_command","command":"open_video","value":"missing.mp4"})",
         "action \"app_command\": field \"value\": no such file or folder"},
    };
    // Compares the full list, so a second message for the same body would fail as well.
    for (const auto& c : cases)
        EXPECT_EQ(refusals(c.body), c.refusal ? std::vector<std::string>{c.refusal} : std::vector<std::string>{}) << c.body;
}

// The paths come in an order fixed for each kind of action, not in the order of the JSON members:
// the merge writes second_input first, yet its input leads the list. Whoever reads `paths` by
// position relies on this.
TEST_F(InFolder, ResolvedPathsInTheKindsOrder) {
    const fs::path folder = dir / "media";
    const Parsed p = parse_response(
        fenced("json\n", R"([{"action":"assemble","mode":"pip","inputs":["clip.mp4","b.mp4"],"output":"o.mp4"},
            {"action":"subtitle_edit","operation":"merge","second_input":"b.srt","input":"en.srt","output":"m.srt"},
            {"action":"vlc_navigate","command":"play"},
            {"action":"app_command","command":"open_folder","value":"."}])"),
        video);
    ASSERT_EQ(p.actions.size(), 4u) << testing::PrintToString(texts(p));
    EXPECT_EQ(p.paths[0], (std::vector<fs::path>{*video, folder / "b.mp4", folder / "o.mp4"}));  // reading the video is allowed
    // Neither b.srt nor m.srt exists in the folder: parsing resolves and confines these paths
    // without requiring the files.
    EXPECT_EQ(p.paths[1], (std::vector<fs::path>{folder / "en.srt", folder / "b.srt", folder / "m.srt"}));
    EXPECT_TRUE(p.paths[2].empty());
    // The value "." stands for the video's own folder. The expected path is made canonical because
    // the result has its links and dots resolved.
    EXPECT_EQ(p.paths[3], std::vector<fs::path>{fs::canonical(folder)});
}

TEST(AnswerParser, WithoutAVideo) {
    // Five items, three refused and two accepted. The play command needs no path, and the
    // companion list with one empty name has nothing to resolve, so both pass without a video.
    const Parsed p = parse_response(
        fenced("json\n", R"([{"action":"ffmpeg","arguments":"-an","output":"o.mp4"},{"action":"vlc_navigate","command":"play"},
            {"action":"include_companions","files":["a.srt"]},{"action":"include_companions","files":[""]},
            {"action":"app_command","command":"open_video","value":"clip.mp4"}])"),
        kNoVideo);
    // The wording depends on the action: the first two are refused because nothing may be written
    // without a video, while open_video would still accept an absolute path.
    EXPECT_EQ(texts(p), (std::vector<std::string>{
                            "action \"ffmpeg\": no video is loaded, so nothing may be written",
                            "action \"include_companions\": field \"files\": no video is loaded, so nothing may be written",
                            "action \"app_command\": field \"value\": a relative path needs a loaded video: give an absolute path"}));
    ASSERT_EQ(p.actions.size(), 2u);
    EXPECT_EQ(p.actions[0].name(), "vlc_navigate");
    EXPECT_EQ(p.actions[1].name(), "include_companions");  // no file named: nothing to refuse
}

TEST(SubtitleNames, FileAndOutputTests) {
    actions::SubtitleEdit convert;
    convert.operation.kind = actions::SubtitleOperation::Kind::Convert;
    // The format is trimmed, loses its leading dot and is compared without regard to case, so "
    // .VTT" matches the ending of a.vtt.
    convert.operation.target_format = " .VTT";
    EXPECT_TRUE(is_subtitle_output("/m/a.vtt", convert));
    EXPECT_FALSE(is_subtitle_output("/m/a.srt", convert));
    convert.operation.target_format = "ssa";
    EXPECT_TRUE(is_subtitle_output("/m/a.ass", convert));  // ass and ssa are one format
    EXPECT_TRUE(is_subtitle_file("/m/A.SRT"));
    // The name is nothing but a dot and the ending, and a name starting with a dot is not taken as
    // a subtitle file.
    EXPECT_FALSE(is_subtitle_file("/m/.srt"));
    EXPECT_FALSE(is_subtitle_file("/m/a.sub"));
    // The last component decides, and here it is "..", so the .srt before it does not count.
    EXPECT_FALSE(is_subtitle_file("/m/a.srt/.."));
}

}  // namespace
}  // namespace cw::chat::parser
