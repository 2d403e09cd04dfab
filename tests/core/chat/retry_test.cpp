// The retry chain, the repair message and the masking of absolute paths.
#include <gtest/gtest.h>

#include "core/chat/retry.h"
#include "core/i18n.h"
#include "support/tempdir.h"

using namespace cw::chat::retry;
namespace fs = std::filesystem;

namespace {

// Builds the failure of a run that exited with code 1 and left these lines as its output.
Failure run_failure(std::vector<std::string> lines) {
    return Failure::from_run_error(cw::ffmpeg::run::RunError::exited(1, std::move(lines)));
}

// Widens byte by byte, so it gives the right text for ASCII input only. The cast through unsigned
// char keeps a byte of 0x80 or more from being sign-extended where char is signed.
std::u32string u32(std::string_view s) {
    std::u32string out;
    for (char c : s) out += char32_t(static_cast<unsigned char>(c));
    return out;
}

}  // namespace

TEST(RetryChain, CountsUpThenGivesUp) {
    const auto failed = run_failure({"Conversion failed!"});
    const fs::path video = "/v/Clips/in.mp4";
    Chain chain{0, 3};
    // With a maximum of 3 the calls return done = 1, 2 and 3. The chain is then {3, 3}, and the
    // next failure gives GivenUp instead of a Retry.
    for (std::uint8_t n = 1; n <= 3; ++n) {
        auto out = chain.after(failed, "-i in.mp4 out.mp4", video);
        auto* retry = std::get_if<Retry>(&out);
        ASSERT_TRUE(retry) << int(n);
        EXPECT_EQ(retry->done, n);
        EXPECT_EQ(retry->max, 3);
        // The count travels through the result: the next chain is built from the Retry just
        // returned.
        chain = Chain{retry->done, retry->max};
    }
    auto last = chain.after(failed, "-i in.mp4 out.mp4", video);
    ASSERT_TRUE(std::holds_alternative<GivenUp>(last));
    EXPECT_EQ(std::get<GivenUp>(last).max, 3);
    EXPECT_EQ(give_up_text(3).str(), "The ffmpeg command still fails: given up after 3 attempts.");

    // A maximum of 0 gives neither a retry nor a give-up, just the empty alternative. A cancelled
    // run does the same even with three attempts left.
    EXPECT_TRUE(std::holds_alternative<std::monostate>((Chain{0, 0}.after(failed, "x", video))));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(
        (Chain{0, 3}.after(Failure::from_run_error(cw::ffmpeg::run::RunError::cancelled()), "x", video))));
}

TEST(RetryChain, RepairMessages) {
    // The command is quoted without its outer blanks, and a refusal adds the line that forbids
    // proposing it again.
    EXPECT_EQ(retry_message(Failure::refused("the option -foo is not allowed"), "  -foo 1 ", fs::path("/v"), "en"),
              "The FFmpeg command failed: refused before running: the option -foo is not allowed\n"
              "Do not propose the same command again: change the refused option or explain the problem to the user.\n"
              "Original: -foo 1\nSuggest alternative.");
    // An existing output gets neither the refusal line nor a block of ffmpeg output.
    EXPECT_EQ(retry_message(Failure::from_run_error(cw::ffmpeg::run::RunError::output_exists()), "-i a.mp4 b.mp4",
                            fs::path("/v"), "en"),
              "The FFmpeg command failed: the output file already exists\nOriginal: -i a.mp4 b.mp4\nSuggest alternative.");
    // "Permission denied" is a recognised cause, so the model is not asked to name one. The folder
    // prefix is cut from the quoted output: /v/x.mp4 becomes x.mp4.
    const auto known = retry_message(run_failure({"/v/x.mp4: Permission denied"}), "c", fs::path("/v"), "fr");
    EXPECT_EQ(known.find("Name the cause"), std::string::npos) << known;
    EXPECT_NE(known.find("ffmpeg error output (end):\nx.mp4: Permission denied\n"), std::string::npos) << known;
    // An unrecognised line adds the request to name the cause. The language code is matched
    // without regard to blanks or case, so " FR " still gives Français.
    const auto unknown = retry_message(run_failure({"something odd"}), "c", fs::path("/v"), " FR ");
    EXPECT_NE(unknown.find("\nName the cause in one sentence, in Français.\n"), std::string::npos) << unknown;

    // The language is global state that Chain::after reads. It is set back before the assertions,
    // because a failing ASSERT returns at once and would leave French to the tests that follow.
    cw::i18n::set_language("fr");
    auto out = Chain{0, 3}.after(run_failure({"weird"}), "c", fs::path("/v/a.mp4"));
    cw::i18n::set_language("en");
    ASSERT_TRUE(std::holds_alternative<Retry>(out));
    EXPECT_NE(std::get<Retry>(out).message.find("in Français."), std::string::npos);
}

TEST(RetryChain, ErrorOutputMasksPaths) {
    const fs::path folder = "/v/Clips";
    struct Case {
        std::string line, command, shown;
    } cases[] = {
        {"/v/Clips/in.mp4: Invalid data found when processing input", "", "in.mp4: Invalid data found when processing input"},
        {"Error opening /v/Clips", "", "Error opening ."},
        {"Error opening /tmp/x.mp4", "", "Error opening <path>"},
        {"/tmp/my file.mp4: No such file or directory", "", "<path>: No such file or directory"},
        {"Could not open /tmp/a b c.mkv", "-i '/tmp/a b c.mkv' out.mkv", "Could not open <path>"},
        {"/tmp/x.wav: Input/output error", "", "<path>: Input/output error"},
        {"file:/tmp/x.mp4: No such file or directory", "", "<path>: No such file or directory"},
        {"/tmp/x.mp4 failed", "", "<path>"},  // blanks may belong to a path: it runs to the line's end
        {"FILE:/tmp/x.mp4: Permission denied", "", "<path>: Permission denied"},
        {"opening C:\\Users\\me\\a.mp4", "", "opening <path>"},
        {"a lone / slash", "", "a lone / slash"},
        {"'/tmp/quoted name.mp4' missing", "", "'<path>' missing"},
        {"\"/tmp/unclosed name\nnext", "", "\"<path>\nnext"},
        {"copy /tmp/a.mp4 to /tmp/b.mp4", "", "copy <path> to <path>"},
        {"see http://example.com/x now", "", "see http://example.com/x now"},
    };
    // A path inside the folder is shown relative to it and the folder itself as "."; other
    // absolute paths become <path>. The reason after ": " must survive, since it is what the model
    // needs to see.
    for (const auto& c : cases) EXPECT_EQ(error_output({c.line}, c.command, folder), c.shown) << c.line;

    // Without a folder there is nothing to be relative to, so the path is masked.
    EXPECT_EQ(error_output({"/tmp/x.mp4"}, "", std::nullopt), "<path>");
    // The bad byte in plain text turns into U+FFFD, while the one inside the path disappears with
    // the mask. Lines are joined by a newline.
    EXPECT_EQ(error_output({"bad \xff byte", "/tmp/\xfe.mp4: Permission denied"}, "", folder),
              "bad \uFFFD byte\n<path>: Permission denied")
        << "ill-formed UTF-8 from ffmpeg is replaced, never looped on";
    // Of 2500 characters 2000 stay. The ellipsis stands in front because the beginning is what
    // gets cut.
    const std::string longer(2500, 'x');
    const auto cut = error_output({longer}, "", folder);
    EXPECT_EQ(cut, "…" + std::string(2000, 'x'));
}

TEST(RetryChain, StartOfAnAbsolutePath) {
    struct Case {
        std::string text;
        bool absolute;
    } cases[] = {
        {"/a", true}, {"//a", true}, {"/", false}, {"/ a", false}, {"// ", false}, {"\\\\srv", true},
        {"C:/x", true}, {"c:\\x", true}, {"1:/x", false}, {"file:/x", true}, {"File:\\x", true},
        {"file:/ ", false}, {"files:/x", false}, {"a/b", false},
    };
    // A slash needs something other than a blank after it: "/a" passes, "/ a" and "// " do not. A
    // drive needs a letter, so "1:/x" fails, and "file:" matches in either case while "files:"
    // does not.
    for (const auto& c : cases) EXPECT_EQ(is_absolute_at(u32(c.text), 0), c.absolute) << c.text;
}

TEST(RetryChain, TheCorrectedCommandOfAnAnswer) {
    cw::test::TempDir dir;
    const auto video = dir / "in.mp4";
    cw::test::write_bytes(video, "x");
    // The first block is valid but holds a seek action, so the search must pass over it and go on
    // to the ffmpeg one.
    auto found = first_ffmpeg("Try this:\n```json\n{\"action\":\"seek\",\"seconds\":3}\n```\n"
                              "```json\n{\"action\":\"ffmpeg\",\"arguments\":\"-i in.mp4 -c copy out.mkv\","
                              "\"output\":\"out.mkv\"}\n```",
                              video);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->action.output, "out.mkv");
    // The output name is resolved against the folder of the video.
    EXPECT_EQ(found->path, dir / "out.mkv");
    // Both calls return an empty result, so a caller can't tell a missing command from one whose
    // output was refused.
    EXPECT_FALSE(first_ffmpeg("No command this time.", video));
    EXPECT_FALSE(first_ffmpeg("```json\n{\"action\":\"ffmpeg\",\"arguments\":\"-i in.mp4 x.mkv\",\"output\":\"/etc/x.mkv\"}\n```", video))
        << "a refused output is no proposal";
}
