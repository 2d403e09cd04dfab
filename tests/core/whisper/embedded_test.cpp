/*
 * Tests how the embedded engine turns media into samples and samples into a subtitle file. The
 * decoding tests run the real ffmpeg on generated tones and compare samples, progress, cancelling
 * and errors, while the engine tests swap the speech library for a scripted loader, so the cue
 * texts and times are known beforehand. Sound goes through extract_audio, then the loaded model,
 * then a staged file beside the media that is published under the final name. Several tests also
 * check that no child process and no staged file outlives a run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/fd.h"
#include "core/whisper/embedded.h"
#include "support/children.h"
#include "support/media.h"
#include "support/skip.h"
#include "support/speech_model.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::whisper::embedded {
namespace {

namespace fs = std::filesystem;
using engine::Language;
using engine::TranscribeError;
using Kind = TranscribeError::Kind;
using namespace std::chrono_literals;

// The size matters: 147,951,465 bytes is what the "not installed" message below rounds to 148 MB.
const models::Model kRow{"base", "ggml-base.bin", "", "", 147'951'465};

// The integer division drops up to three bytes of an incomplete last sample. The copy goes through
// memcpy because a string's bytes need not be aligned for floats.
std::vector<float> floats_of(const std::string& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// What ffmpeg itself writes for the decoding's words, read back as floats.
std::vector<float> reference_decoding(const fs::path& media, const fs::path& out) {
    // One channel, 16,000 samples a second, raw 32-bit little-endian floats. These options have to
    // match what extract_audio asks for, since the results are compared bit by bit.
    test::run_ffmpeg({"-i", media.string(), "-vn", "-ac", "1", "-ar", "16000", "-f", "f32le", out.string()});
    return floats_of(test::read_bytes(out));
}

// The sound is 44.1 kHz with two channels, so decoding it has to resample and mix down; a source
// already at 16 kHz mono would leave both untested.
fs::path tone(const fs::path& dir, const std::string& name, double seconds) {
    test::Clip clip;
    clip.video = false;
    clip.seconds = seconds;
    clip.audio_source = "sine=frequency=440:sample_rate=44100:duration={s}";
    clip.output_args = {"-ac", "2"};
    return test::make_clip(dir, name, clip);
}

// Looks for the marker that StagedFile puts in its names, directly in this folder only.
bool staged_left(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".whisper-") != std::string::npos) return true;
    return false;
}

TEST(EmbeddedDecoding, SamplesEqualFfmpegsOwnOutput) {
    test::TempDir dir{"cw-embedded"};
    const fs::path media = tone(dir.path(), "tone.m4a", 2.5);
    const std::vector<float> expected = reference_decoding(media, dir / "reference.f32");
    // 2.5 s at 16,000 samples a second is 40,000. The margin of 2,000 allows for what the audio
    // codec trims, and still catches a reference that is empty or cut short, against which the
    // comparison would prove little.
    ASSERT_GT(expected.size(), 38'000u);

    std::vector<ffmpeg::progress::Progress> reports;
    ffmpeg::run::CancelToken cancel;
    auto r = extract_audio(test::ffmpeg_path(), media, std::chrono::milliseconds(2500),
                           [&](const ffmpeg::progress::Progress& p) { reports.push_back(p); }, cancel);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), expected.size());
    // Compares bits rather than values, so not even rounding may differ. The size check above must
    // stop the test first, or this could read past the end of the shorter result.
    EXPECT_EQ(std::memcmp(r->data(), expected.data(), expected.size() * 4), 0);

    ASSERT_FALSE(reports.empty());
    double last = 0;
    for (const auto& p : reports) {
        ASSERT_TRUE(p.fraction);
        EXPECT_GE(*p.fraction, last);
        // Decoding owns only the first tenth of the whole progress; recognition reports the rest.
        // For the same reason no report here may say done.
        EXPECT_LE(*p.fraction, 0.1);
        EXPECT_FALSE(p.done);
        last = *p.fraction;
    }
    // The last report has to reach the full tenth, so the bar doesn't jump when recognition takes
    // over.
    EXPECT_DOUBLE_EQ(last, 0.1);
    test::expect_no_children();
}

TEST(EmbeddedDecoding, ProgressWithoutOrWithZeroDuration) {
    test::TempDir dir{"cw-embedded"};
    const fs::path media = tone(dir.path(), "tone.wav", 0.5);
    for (const std::optional<std::chrono::nanoseconds> duration : {std::optional<std::chrono::nanoseconds>{},
                                                                   std::optional<std::chrono::nanoseconds>{0ns}}) {
        std::vector<std::optional<double>> fractions;
        auto r = extract_audio(test::ffmpeg_path(), media, duration,
                               [&](const ffmpeg::progress::Progress& p) { fractions.push_back(p.fraction); }, {});
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_FALSE(fractions.empty());
        // The condition tests whether a duration is present, not whether it is above zero. An
        // unknown duration gives reports without a fraction, while a known 0 ns gives 0.1 from the
        // first report instead of a division by zero.
        for (const auto& f : fractions) EXPECT_EQ(f, duration ? std::optional<double>(0.1) : std::nullopt);
    }
}

TEST(EmbeddedDecoding, CancelWhileFfmpegWaitsForInputEndsPromptly) {
    test::TempDir dir{"cw-embedded"};
    // ffmpeg reads a named pipe that gets the first half of a longer sound (ffmpeg's probe
    // wants more than a second before it decodes) and is then held open, so that ffmpeg is
    // still decoding when the token is set.
    const std::string wav = test::read_bytes(tone(dir.path(), "tone.wav", 6));
    const fs::path fifo = dir / "live.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> finished{false};
    std::thread writer([&] {
        // Holding a read end too: no SIGPIPE once ffmpeg is gone, and the open never blocks.
        // Held for a minute at most, so that a cancel never noticed fails instead of hanging.
        fd::Fd w(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        // Half of the 6 s file is about 3 s of sound, enough to get past the probe while the
        // header still promises more.
        std::string_view rest = std::string_view(wav).substr(0, wav.size() / 2);
        const auto give_up = Clock::now() + 60s;
        while (w && !finished && Clock::now() < give_up) {
            // With everything written, the loop only keeps the descriptor open. Closing it would
            // give ffmpeg an end of file, and it would finish normally before the cancel could be
            // tested.
            if (rest.empty()) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const ssize_t n = ::write(w.get(), rest.data(), rest.size());
            // The descriptor doesn't block, so a full pipe makes write fail at once; the pause
            // gives ffmpeg time to drain it. A partial write just shortens what remains.
            if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
            else std::this_thread::sleep_for(1ms);
        }
    });

    ffmpeg::run::CancelToken cancel;
    std::atomic<bool> decoding{false};
    Clock::time_point cancelled_at;
    // The token is set even if the wait runs out, so a decoding that never starts still ends, and
    // the check on the flag below tells the two cases apart. The time is stored before the cancel
    // and read only after the join, which makes a plain variable enough.
    std::thread canceller([&] {
        test::wait_until([&] { return decoding.load(); }, test::kPatience, 1ms);
        cancelled_at = Clock::now();
        cancel.cancel();
    });
    // A progress report serves as the signal that samples have arrived, which is what lets the
    // canceller go ahead.
    auto r = extract_audio(test::ffmpeg_path(), fifo, 6s, [&](const ffmpeg::progress::Progress&) { decoding = true; },
                           cancel);
    const auto ended = Clock::now();
    // Both threads are joined before the first ASSERT: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole process.
    canceller.join();
    finished = true;
    writer.join();
    EXPECT_TRUE(decoding) << "ffmpeg gave no samples from the pipe";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Cancelled);
    // Noticed while the pipe was still held open.
    EXPECT_LT(ended - cancelled_at, 30s);
    test::expect_no_children();
}

TEST(EmbeddedDecoding, FfmpegFailureCarriesItsCodeAndLastLines) {
    test::TempDir dir{"cw-embedded"};
    test::Clip clip;
    // A video without a sound track leaves ffmpeg nothing to write once the picture is dropped, so
    // it starts properly and then exits with an error.
    clip.audio = false;
    const fs::path silent = test::make_clip(dir.path(), "silent.mp4", clip);
    auto r = extract_audio(test::ffmpeg_path(), silent, 1s, {}, {});
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind, Kind::Run);
    EXPECT_EQ(r.error().run.kind, ffmpeg::run::RunError::Kind::Exited);
    EXPECT_NE(r.error().run.code, 0);
    EXPECT_FALSE(r.error().run.lines.empty());
    EXPECT_LE(r.error().run.lines.size(), kErrorLines);
    for (const auto& line : r.error().run.lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);

    // A program that can't be started is reported as Start, apart from one that ran and exited
    // with a code.
    r = extract_audio(dir / "no-ffmpeg", silent, 1s, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Run);
    EXPECT_EQ(r.error().run.kind, ffmpeg::run::RunError::Kind::Start);
    test::expect_no_children();
}

TEST(EmbeddedDecoding, SoundBeyondTheBoundIsRefused) {
    test::TempDir dir{"cw-embedded"};
    const fs::path media = tone(dir.path(), "tone.wav", 3);
    const std::string text = "the transcription failed: " + too_long_text();
    EXPECT_EQ(text, "the transcription failed: the sound is longer than 4 hours, the longest the embedded engine "
                    "transcribes");

    // Found while decoding (no duration known): the child is stopped at once.
    auto r = extract_audio(test::ffmpeg_path(), media, std::nullopt, {}, {}, kSampleRate);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), text);
    test::expect_no_children();

    // Known beforehand: ffmpeg is never started (this path would fail to start).
    r = extract_audio(dir / "no-ffmpeg", media, std::chrono::hours(4) + 1s, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), text);

    // Exactly at the bound passes.
    r = extract_audio(test::ffmpeg_path(), media, std::nullopt, {}, {}, 3 * kSampleRate);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->size(), 3 * kSampleRate);
}

// Four floats and three stray bytes make 19 bytes, split at each position from 0 to 19. With a cut
// at 5, the first feed yields one sample and carries one byte; the second adds 14, making 15,
// which yields three samples and carries 3.
TEST(EmbeddedDecoding, PiecesEndingInsideASampleKeepEveryCompleteSample) {
    const std::vector<float> values = {1.0f, -2.5f, 3.25f, 1e-30f};
    std::string bytes(reinterpret_cast<const char*>(values.data()), values.size() * 4);
    bytes += "\x01\x02\x03";  // the stream ends inside a fifth sample
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SampleAssembler a;
        std::vector<float> out;
        a.feed({raw, cut}, out);
        a.feed({raw + cut, bytes.size() - cut}, out);
        EXPECT_EQ(out, values) << "cut at " << cut;
        EXPECT_EQ(a.carried, 3u);
    }
    SampleAssembler a;
    std::vector<float> out;
    // One byte at a time, a sample is complete only at each fourth feed, so the carry has to build
    // up over several calls.
    for (std::size_t i = 0; i < bytes.size(); ++i) a.feed({raw + i, 1}, out);
    EXPECT_EQ(out, values);
}

TEST(EmbeddedEngine, AvailableOnlyWithAllFiveInstructionSets) {
    const std::vector<std::string> all = {"avx", "avx2", "fma", "f16c", "bmi2"};
    std::vector<std::string> asked;
    EXPECT_TRUE(has_required_features([&](std::string_view f) { asked.emplace_back(f); return true; }));
    // Compares the whole list, so a feature dropped, added or asked for in another order fails
    // here.
    EXPECT_EQ(asked, all);
    for (const auto& missing : all)
        EXPECT_FALSE(has_required_features([&](std::string_view f) { return f != missing; })) << missing;
}

// The request points at kRow, which outlives it as a constant of the namespace. The duration is
// always 2 s, whatever the length of the media, and so affects only what is derived from it, such
// as progress.
engine::Request request_for(const fs::path& media, const fs::path& model, bool installed, Language language = {}) {
    return {{installed ? models::ModelState::Kind::Installed : models::ModelState::Kind::Missing, &kRow, model},
            media, std::move(language), std::chrono::seconds(2)};
}

TEST(EmbeddedEngine, ThisBuildWithoutTheLibraryReportsItselfUnavailable) {
    EmbeddedEngine engine(test::ffmpeg_path());
    EXPECT_EQ(engine.name(), "whisper.cpp");
    // With the library built in, only the match between availability and the processor can be
    // checked; the refusals below need a build without it.
    if (library_present()) {
        EXPECT_EQ(engine.is_available(), processor_supported());
        CW_SKIP() << "this build has whisper.cpp";
    }
    EXPECT_FALSE(engine.is_available());
    EXPECT_EQ(library_recognition().loader, nullptr);

    test::TempDir dir{"cw-embedded"};
    auto r = engine.transcribe(request_for(dir / "a.wav", dir / "ggml-base.bin", true), {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Unavailable);
    EXPECT_EQ(r.error().message(), "this transcription engine is not available");

    // The model's checks come first.
    r = engine.transcribe(request_for(dir / "a.wav", dir / "ggml-base.bin", false), {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the Whisper model \"base\" is not installed: download it (148 MB) first");
    r = engine.transcribe(request_for(dir / "a.wav", "", true), {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the subtitles could not be written: cannot make an empty path absolute");
}

// The order of the members matters: the engine is built from the cache and the address of the
// loader, so both come before it, and they are destroyed after it. The folder comes first and so
// outlives everything that uses paths in it.
struct EngineBench {
    test::TempDir dir{"cw-embedded"};
    test::TestSpeechLoader loader;
    std::shared_ptr<Cache> cache = std::make_shared<Cache>();
    EmbeddedEngine engine{test::ffmpeg_path(), true, Recognition{cache, &loader}};
    fs::path model = dir / "ggml-base.bin";

    explicit EngineBench(test::SpeechScript script) : loader(std::move(script)) { test::write_bytes(model, "model"); }
};

TEST(EmbeddedEngine, TranscribesRealSoundAndPublishesBesideIt) {
    // The script's times are in hundredths of a second: 150 becomes 00:00:01,500 and 200 becomes
    // 00:00:02,000. The blanks around "Hello." check that cue text is trimmed.
    EngineBench bench({{{" Hello. ", 0, 150}, {"World", 150, 200}}});
    const fs::path media = tone(bench.dir.path(), "talk.m4a", 2);
    const std::size_t expected = reference_decoding(media, bench.dir / "ref.f32").size();
    fs::remove(bench.dir / "ref.f32");

    std::vector<ffmpeg::progress::Progress> reports;
    auto r = bench.engine.transcribe(request_for(media, bench.model, true, *Language::parse("en")),
                                     [&](const ffmpeg::progress::Progress& p) { reports.push_back(p); }, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, bench.dir / "talk.en.srt");
    EXPECT_EQ(test::read_bytes(*r), "1\n00:00:00,000 --> 00:00:01,500\nHello.\n\n2\n00:00:01,500 --> 00:00:02,000\nWorld\n\n");
    EXPECT_FALSE(staged_left(bench.dir.path()));
    {
        std::lock_guard lk(bench.loader.record->mu);
        // The model must receive the full decoding, with no samples lost between the two stages.
        EXPECT_EQ(bench.loader.record->samples, expected);
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.back().done);
    EXPECT_EQ(reports.back().fraction, 1.0);

    // A second run publishes under the next free name and loads nothing again.
    r = bench.engine.transcribe(request_for(media, bench.model, true, *Language::parse("en")), {}, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, bench.dir / "talk.1.en.srt");
    // The count stays at 1 because both runs go through the same cache.
    EXPECT_EQ(bench.loader.record->loads, 1);
    test::expect_no_children();
}

TEST(EmbeddedEngine, FailuresLeaveNothingBehind) {
    // The only cue is blank and trims to nothing, so recognition succeeds but leaves no subtitles
    // to publish.
    EngineBench bench({{{"  ", 0, 150}}});
    const fs::path media = tone(bench.dir.path(), "talk.wav", 1);
    auto r = bench.engine.transcribe(request_for(media, bench.model, true), {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::NoSubtitles);

    ffmpeg::run::CancelToken cancel;
    // Set before the run begins, so the cancel must be noticed without any progress having been
    // made.
    cancel.cancel();
    r = bench.engine.transcribe(request_for(media, bench.model, true), {}, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Cancelled);

    // Sound that decodes to nothing.
    const fs::path empty = bench.dir / "empty.wav";
    test::run_ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "0", empty.string()});
    r = bench.engine.transcribe(request_for(empty, bench.model, true), {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the transcription failed: the extracted sound is empty");

    // The exact listing rules out a staged file as well as a published .srt from any of the three
    // failed runs.
    EXPECT_EQ(test::entry_names(bench.dir.path()), (std::vector<std::string>{"empty.wav", "ggml-base.bin", "talk.wav"}));
    EXPECT_EQ(bench.loader.record->loads, 1);
    test::expect_no_children();
}

TEST(EmbeddedStagedFile, NamedBesideTheMediaAndRemovedWhenDropped) {
    test::TempDir dir{"cw-embedded"};
    const std::string pid = std::to_string(::getpid());
    struct Case { std::string media; std::string staged; };
    // The last extension goes, then the characters that aren't kept: spaces, brackets and the two
    // bytes of the accented letter. "Interview (final).mp4" gives "Interviewfinal", and the inner
    // dot of ".tar" stays. A name with nothing left falls back to "media".
    for (const Case& c : {Case{"Interview (final).mp4", ".Interviewfinal.whisper-" + pid + "-0"},
                          Case{"() [].mkv", ".media.whisper-" + pid + "-0"},
                          Case{"caf\xc3\xa9.tar.gz", ".caf.tar.whisper-" + pid + "-0"}}) {
        fs::path staged;
        {
            auto s = StagedFile::create(dir / c.media);
            ASSERT_TRUE(s) << s.error().message();
            staged = s->path();
            EXPECT_EQ(staged, dir / c.staged);
            ASSERT_TRUE(s->write("1\nx\n"));
            // Read while the staged file is still held, so the text must have reached the file by
            // the time write returns.
            EXPECT_EQ(test::read_bytes(staged), "1\nx\n");
            EXPECT_EQ(fs::status(staged).permissions() & fs::perms::others_write, fs::perms::none);
        }
        // Leaving the inner scope destroyed the staged file object, which takes the file with it.
        EXPECT_FALSE(fs::exists(staged));
    }

    // A taken name, even a folder, moves on to the next number.
    fs::create_directory(dir / (".a.whisper-" + pid + "-0"));
    auto s = StagedFile::create(dir / "a.wav");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->path(), dir / (".a.whisper-" + pid + "-1"));

    // A missing folder is an error to hand back at once; trying further numbers could not help,
    // unlike with a taken name.
    auto missing = StagedFile::create(dir / "no-folder" / "a.wav");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace cw::whisper::embedded
