// ffmpeg's error lines explained, and the run's own error texts.
#include <gtest/gtest.h>

#include <thread>

#include "core/ffmpeg/errors.h"
#include "core/ffmpeg/run_error.h"
#include "core/i18n.h"

using namespace cw::ffmpeg;
using Lines = std::vector<std::string>;

// The order of the phrase table decides, not the order of the lines. "Conversion failed!" comes
// last in the third case and first in the fourth, yet both times the more precise phrase wins,
// giving NoSuchFile and NoSpace. Alone, the general phrase still gives ConversionFailed.
TEST(FfmpegErrors, FirstPhraseOfTheTableWins) {
    struct Case {
        Lines lines;
        // Unset means that no line held a known phrase, which is also the answer for no lines at
        // all.
        std::optional<std::string_view> key;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"Conversion failed!"}, "FfmpegError.ConversionFailed"},
        {{"in.mp4: No such file or directory", "Conversion failed!"}, "FfmpegError.NoSuchFile"},
        {{"Conversion failed!", "out.mp4: No space left on device"}, "FfmpegError.NoSpace"},
        {{"Unknown encoder 'libfoo'"}, "FfmpegError.UnknownCodec"},
        {{"Unknown decoder 'bar'"}, "FfmpegError.UnknownCodec"},
        {{"[Parsed_scale_0] Error initializing filter 'scale' with args"}, "FfmpegError.FilterInit"},
        {{"Error reinitializing filters!"}, "FfmpegError.FilterInit"},
        {{"[vf#0:0] Invalid too big or non positive size for width"}, "FfmpegError.FilterSize"},
        {{"Stream map '0:s' matches no streams."}, "FfmpegError.NoStream"},
        {{"[libx264] height not divisible by 2 (320x241)"}, "FfmpegError.OddHeight"},
        {{"Unable to find a suitable output format for 'x'"}, "FfmpegError.OutputFormat"},
        {{"File 'out.mp4' already exists. Exiting."}, "FfmpegError.Exists"},
        {{"no space left on device"}, std::nullopt},  // case matters
        {{"No space left", "on device"}, std::nullopt},  // never across lines
        {{"frame=  10 fps=0.0"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // front() on an empty vector is undefined, so the case without lines is traced as
        // "(none)".
        SCOPED_TRACE(c.lines.empty() ? "(none)" : c.lines.front());
        EXPECT_EQ(errors::explain(c.lines), c.key);
    }
}

// The language tag is matched without regard to case or outer spaces, so " FR " is French, while
// "de" falls back to English. Without a known phrase the general failure sentence comes back,
// still in the language asked for.
TEST(FfmpegErrors, SentenceInTheLanguageAskedFor) {
    const Lines full = {"No space left on device"};
    EXPECT_EQ(errors::sentence_in("en", {}), "ffmpeg failed; see Details.");
    EXPECT_EQ(errors::sentence_in("en", full), "The disk is full: free some space or choose another folder.");
    EXPECT_EQ(errors::sentence_in("de", full), errors::sentence_in("en", full));
    const std::string fr = errors::sentence_in(" FR ", full);
    EXPECT_EQ(fr, cw::i18n::text_at(cw::i18n::FRENCH, "FfmpegError.NoSpace"));
    // Without this check, the line above would also pass if both sides gave the English text.
    EXPECT_NE(fr, errors::sentence_in("en", full));
    EXPECT_EQ(errors::sentence_in("es", {}), cw::i18n::text_at(cw::i18n::SPANISH, "Card.FailedUnknown"));
}

TEST(RunErrors, DisplayTexts) {
    using run::RunError;
    // An exit error shows how many lines were kept, not their text: "a", "b" and "c" become "3
    // lines".
    const std::pair<RunError, std::string> cases[] = {
        {RunError::start(cw::IoError::from_errno(ENOENT)), "could not start ffmpeg: No such file or directory"},
        {RunError::io("ffmpeg started without a stdout pipe"),
         "ffmpeg could not be read: ffmpeg started without a stdout pipe"},
        {RunError::cancelled(), "ffmpeg was cancelled"},
        {RunError::output_exists(), "the output file already exists"},
        {RunError::output_appeared(), "the output file appeared while ffmpeg was running and was left untouched"},
        {RunError::exited(-1, {"a", "b", "c"}), "ffmpeg exited with code -1 (3 lines of error output kept)"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(e.message(), text);
}

TEST(RunCancelToken, CopiesShareOneFlagThatStaysSet) {
    const run::CancelToken token;
    EXPECT_FALSE(token.is_cancelled());
    const run::CancelToken copy = token;
    const run::CancelToken other;
    // cancel() works on a const copy, and join() makes sure it has run before the flag is read
    // below.
    std::thread([copy] { copy.cancel(); }).join();
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(copy.is_cancelled());
    EXPECT_TRUE(cw::is_set(token.flag()));
    EXPECT_FALSE(other.is_cancelled());
    // A second cancel must not toggle the flag back.
    copy.cancel();
    EXPECT_TRUE(token.is_cancelled());
}
