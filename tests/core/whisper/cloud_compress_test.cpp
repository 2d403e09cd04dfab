/*
 * Runs the audio compression that precedes a cloud upload against real ffmpeg and checks the file
 * it leaves beside the WAV. The codecs form a ladder: Opus is tried first, MP3 if that fails, and
 * when both fail the call still succeeds but returns no file, so the WAV itself is sent. A wrapper
 * script around ffmpeg plays an installation without certain encoders and logs its calls, which
 * lets the tests count the runs. Results are judged by ffprobe, by the folder's exact contents and
 * by the captured warnings. Cancelling ends the ladder at once instead of moving on to the next
 * codec.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/process.h"
#include "core/whisper/cloud_compress.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::whisper::cloud {
namespace {

namespace fs = std::filesystem;
using engine::TranscribeError;

constexpr std::string_view kTarget = "clipwright_core::whisper::cloud";

// A 16 kHz mono WAV of a tone whose loudness rises and falls three times a second, as speech does.
fs::path speech_wav(const fs::path& dir, double seconds, const std::string& name = "audio.wav") {
    // The sine factor moves the loudness between silence and a peak of 0.6. The output arguments
    // fix the format at 16000 samples * 16 bits * 1 channel = 256 kbit/s, the figure the size
    // check below builds on.
    test::Clip c;
    c.seconds = seconds;
    c.video = false;
    c.audio_source = "aevalsrc=0.6*sin(2*PI*190*t)*(0.5+0.5*sin(2*PI*3*t)):s=16000:d={s}";
    c.audio_codec = "pcm_s16le";
    c.output_args = {"-ac", "1", "-ar", "16000"};
    return test::make_clip(dir, name, c);
}

// The name holds this process's id and a counter n, which goes up when a name is already taken.
std::string sent_name(int n, std::string_view ext) { return fmt::format("sent-audio-{}-{}.{}", ::getpid(), n, ext); }

struct Stream {
    std::string codec;
    std::string channels;
    std::string bit_rate;  // of the whole file
};

// Runs ffprobe once per value, so that each answer is a single bare line and needs no parsing. If
// the command can't be started, the value stays empty and the comparisons in the tests fail.
Stream probe(const fs::path& file) {
    auto out = [&](const std::string& entries) {
        std::string cmd = test::ffprobe_path().string() + " -v error -select_streams a:0 -show_entries " + entries +
                          " -of default=nw=1:nk=1 '" + file.string() + "'";
        std::string text;
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[256];
        while (p && fgets(buf, sizeof buf, p)) text += buf;
        if (p) ::pclose(p);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    return {out("stream=codec_name"), out("stream=channels"), out("format=bit_rate")};
}

// An ffmpeg that lacks the named encoders (it fails as the real one does without them) and is
// the real ffmpeg otherwise; each call's words go to calls.txt.
fs::path ffmpeg_without(const fs::path& dir, const std::vector<std::string>& missing, bool hang = false) {
    // The call is logged before the arguments are looked at, so a run that then fails or hangs is
    // counted too. "$*" joins the words into one line, which makes the number of lines the number
    // of calls.
    std::string script = "printf '%s\\n' \"$*\" >> '" + (dir / "calls.txt").string() + "'\nfor a; do case \"$a\" in\n";
    // Each missing encoder becomes a case branch matched against every argument. With hang set,
    // exec replaces the shell by sleep, so that killing the started process ends the sleep itself
    // and leaves no child behind.
    for (const auto& m : missing)
        script += "  " + m + ") " + (hang ? std::string("exec sleep 30") : "echo \"Unknown encoder '" + m + "'\" >&2; exit 1") +
                  ";;\n";
    // With no match the script turns into the real ffmpeg; the quoted "$@" hands the arguments on
    // unchanged.
    script += "esac; done\nexec '" + test::ffmpeg_path().string() + "' \"$@\"\n";
    fs::path p = dir / "ffmpeg-stand-in";
    test::write_script(p, script);
    return p;
}

// A file that doesn't exist yet counts as zero lines, so this can be polled before the script has
// run.
std::size_t lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

TEST(CloudCompress, LadderWords) {
    // With -vbr off the Opus rate is constant, so the size of the upload follows from the length
    // of the audio.
    EXPECT_EQ(codec_words(CODECS[0]), (std::vector<std::string>{"-vn", "-ac", "1", "-ar", "16000", "-c:a", "libopus",
                                                                  "-b:a", "24k", "-vbr", "off", "-f", "ogg"}));
    EXPECT_EQ(codec_words(CODECS[1]), (std::vector<std::string>{"-vn", "-ac", "1", "-ar", "16000", "-c:a",
                                                                  "libmp3lame", "-b:a", "32k", "-f", "mp3"}));
}

TEST(CloudCompress, SixtySecondsOfSpeechBecomeOpusAtTwentyFourKilobits) {
    test::TempDir dir{"cw-cloud-compress"};
    const fs::path wav = speech_wav(dir.path(), 60);
    std::vector<double> fractions;
    bool done = false;
    ffmpeg::run::CancelToken cancel;
    // Progress is collected here and checked after the call. A fraction is optional, while done is
    // kept once it has been seen.
    auto r = compress_audio(test::ffmpeg_path(), wav, std::chrono::seconds(60), [&](const ffmpeg::progress::Progress& p) {
        if (p.fraction) fractions.push_back(*p.fraction);
        done = done || p.done;
    }, cancel);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->path, dir / sent_name(0, "ogg"));
    EXPECT_EQ((*r)->media_type, "audio/ogg");
    EXPECT_EQ(test::entry_names(dir.path()), (std::vector<std::string>{"audio.wav", sent_name(0, "ogg")}))
        << "no staging left";

    Stream s = probe((*r)->path);
    EXPECT_EQ(s.codec, "opus");
    EXPECT_EQ(s.channels, "1");
    const double kbits = std::stod(s.bit_rate) / 1000.0;
    EXPECT_GT(kbits, 22.0);
    EXPECT_LT(kbits, 28.0) << "a constant 24 kbit/s plus the Ogg pages";
    // In numbers: 60 s of WAV is about 1.92 MB, and 60 s at 24 kbit/s is about 180 kB, or 1.44 MB
    // when multiplied by 8. That leaves room for the container.
    EXPECT_LT(fs::file_size((*r)->path) * 8, fs::file_size(wav)) << "16 kHz 16-bit PCM is 256 kbit/s";

    ASSERT_FALSE(fractions.empty());
    // The fractions must not run backwards and must end at exactly 1.0.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(done);
}

TEST(CloudCompress, FallsBackOnMissingEncodersAndTakenNames) {
    struct Case {
        const char* what;
        std::vector<std::string> missing;
        bool ogg_zero_taken;
        std::optional<std::string> expected;  // the file written, none: send the WAV
        std::string_view media_type;
        std::string probed_codec;
        std::vector<std::string> warned;  // extensions named in the warnings, in order
    };
    const std::vector<Case> cases{
        {"Opus present", {}, false, sent_name(0, "ogg"), "audio/ogg", "opus", {}},
        {"the first Opus name taken", {}, true, sent_name(1, "ogg"), "audio/ogg", "opus", {}},
        {"no libopus", {"libopus"}, false, sent_name(0, "mp3"), "audio/mpeg", "mp3", {"ogg"}},
        {"neither encoder", {"libopus", "libmp3lame"}, false, std::nullopt, "", "", {"ogg", "mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir{"cw-cloud-ladder"};
        const fs::path wav = speech_wav(dir.path(), 2);
        // Occupies the first name in advance. The compression has to move on to counter 1 and
        // leave this content as it is, which is checked further down.
        if (c.ogg_zero_taken) test::write_bytes(dir / sent_name(0, "ogg"), "someone else's");
        // A fresh capture for each case keeps the warnings of earlier cases out of the count.
        test::LogCapture& log = test::fresh_log_capture();
        ffmpeg::run::CancelToken cancel;
        auto r = compress_audio(ffmpeg_without(dir.path(), c.missing), wav, std::chrono::seconds(2), {}, cancel);
        ASSERT_TRUE(r) << r.error().message();
        // Having no encoder is not an error: the result is a success that holds no file.
        if (!c.expected) {
            EXPECT_FALSE(r->has_value());
        } else {
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ((*r)->path, dir / *c.expected);
            EXPECT_EQ((*r)->media_type, c.media_type);
            Stream s = probe((*r)->path);
            EXPECT_EQ(s.codec, c.probed_codec);
            if (c.probed_codec == "mp3") {
                // The tolerance covers what the container adds to the nominal 32 kbit/s.
                EXPECT_NEAR(std::stod(s.bit_rate), 32000, 1500);
            }
        }
        if (c.ogg_zero_taken) {
            EXPECT_EQ(test::read_bytes(dir / sent_name(0, "ogg")), "someone else's");
        }
        auto warnings = log.messages(kTarget, log::Level::Warn);
        ASSERT_EQ(warnings.size(), c.warned.size());
        // Searching backwards from position 0 makes this a test of the prefix; the reason in the
        // brackets is left open.
        for (std::size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i].rfind("cloud: the audio could not be compressed to " + c.warned[i] + " (", 0), 0u)
                << warnings[i];
        for (const auto& name : test::entry_names(dir.path()))
            EXPECT_EQ(name.find(".part-"), std::string::npos) << "staging left: " << name;
    }
}

TEST(CloudCompress, CancelDuringOpusStartsNoMp3) {
    test::TempDir dir{"cw-cloud-cancel"};
    const fs::path wav = speech_wav(dir.path(), 1);
    const fs::path ffmpeg = ffmpeg_without(dir.path(), {"libopus"}, /*hang=*/true);
    ffmpeg::run::CancelToken cancel;
    // compress_audio blocks this thread, so the cancel has to come from another one. It waits for
    // the first logged call, which proves that ffmpeg was started before the cancel.
    std::thread canceller([&] {
        test::wait_until([&] { return lines_of(dir / "calls.txt") >= 1; });  // the Opus run hangs
        cancel.cancel();
    });
    auto r = compress_audio(ffmpeg, wav, std::nullopt, {}, cancel);
    // Joined before the first ASSERT, because an ASSERT returns from the test and destroying a
    // thread that is still joinable ends the program.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TranscribeError::Kind::Cancelled);
    EXPECT_EQ(lines_of(dir / "calls.txt"), 1u) << "the MP3 form was not tried";
    // The exact listing shows that the cancelled run left neither an output nor a staging file.
    EXPECT_EQ(test::entry_names(dir.path()), (std::vector<std::string>{"audio.wav", "calls.txt", "ffmpeg-stand-in"}));

    // Set before the call: nothing runs at all.
    auto again = compress_audio(ffmpeg, wav, std::nullopt, {}, cancel);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, TranscribeError::Kind::Cancelled);
    // Still the one line from the first call: a token that is already set stops the work before
    // ffmpeg is started.
    EXPECT_EQ(lines_of(dir / "calls.txt"), 1u);
}

TEST(CloudCompress, BareWavNameWritesIntoTheCurrentFolder) {
    test::TempDir dir{"cw-cloud-bare"};
    speech_wav(dir.path(), 1, "take.wav");
    // A bare name has an empty parent path, so the output lands in whatever folder is current.
    test::CurrentDir here(dir.path());
    ffmpeg::run::CancelToken cancel;
    auto r = compress_audio(test::ffmpeg_path(), "take.wav", std::nullopt, {}, cancel);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->has_value());
    // The path comes back as bare as the input was; the next line looks for the file in the folder
    // itself.
    EXPECT_EQ((*r)->path, fs::path(sent_name(0, "ogg")));
    EXPECT_TRUE(fs::is_regular_file(dir / sent_name(0, "ogg")));
}

}  // namespace
}  // namespace cw::whisper::cloud
