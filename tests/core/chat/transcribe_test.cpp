/*
 * Runs start_transcribe with a real ffmpeg extraction and a scripted engine, and checks what is
 * reported and which files remain. A started run works on its own thread: it makes a hidden work
 * folder beside the video, extracts audio.wav into it, hands that to the first available engine
 * and publishes the subtitles next to the video. Tests follow it through the returned handle with
 * wait or poll, and can stop it through its cancel member. Extractors and engines are moved into
 * the run, so what a test must watch or release sits behind shared pointers copied beforehand.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/chat/transcribe.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::chat::transcribe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using whisper::engine::Request;
using whisper::engine::TranscribeError;

// What the engine does once it has checked its input: publish, wait for cancellation and report
// it, wait for cancellation and publish all the same, or throw.
enum class Act { Write, WaitCancel, WriteAfterCancel, Throw };

// The recogniser stand-in: no speech model exists here.
struct TestEngine final : whisper::engine::TranscriptionEngine {
    bool available = true;
    Act act = Act::Write;
    // Shared, so a test can still read it after the engine has moved into a run; the pointer also
    // lets the const transcribe add entries.
    std::shared_ptr<std::vector<fs::path>> seen = std::make_shared<std::vector<fs::path>>();

    std::string_view name() const override { return "test"; }
    bool is_available() const override { return available; }
    Result<fs::path, TranscribeError> transcribe(const Request& r, const whisper::engine::ProgressFn& progress,
                                                 const CancelToken& cancel) const override {
        // Recorded before anything can fail or block, so an entry means the engine was reached,
        // not that it succeeded.
        seen->push_back(r.media);
        std::ifstream in(r.media, std::ios::binary);
        char head[4] = {};
        in.read(head, 4);
        // WAV files begin with RIFF, so this proves the extractor produced one. A file under four
        // bytes leaves zeros in head and fails too.
        if (std::string(head, 4) != "RIFF") return err(TranscribeError::failed("not a wav file"));
        progress({0.5, std::nullopt, false});
        if (act == Act::Throw) throw std::runtime_error("engine crashed");
        if (act == Act::WaitCancel || act == Act::WriteAfterCancel) {
            while (!cancel.is_cancelled()) std::this_thread::sleep_for(2ms);
            // WriteAfterCancel goes on past this line and publishes, like an engine that notices
            // the cancellation too late; the run itself then has to discard the result.
            if (act == Act::WaitCancel) return err(TranscribeError::of(TranscribeError::Kind::Cancelled));
        }
        // The media is the extracted audio, so the staged file lands in the work folder and goes
        // away with it.
        fs::path staged = r.media.parent_path() / "staged.srt";
        std::ofstream(staged) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
        return whisper::engine::publish_beside(staged, r.media, r.language);
    }
};

struct TranscribeRuns : ::testing::Test {
    test::TempDir dir;
    fs::path video;
    void SetUp() override {
        test::Clip clip;
        clip.seconds = 0.5;
        clip.width = 64;
        clip.height = 48;
        video = test::make_clip(dir.path(), "clip.mp4", clip);
    }
    // The 500 ms match the half-second clip made in SetUp.
    Request request(fs::path media) const {
        return {{}, std::move(media), whisper::engine::Language{}, std::chrono::milliseconds(500)};
    }
    std::unique_ptr<AudioExtractor> extractor() const {
        return std::make_unique<FfmpegExtractor>(test::ffmpeg_path());
    }
    // Hidden names are included, so a work folder left behind shows up. Sorting is needed because
    // directory iteration has no set order.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Filled with push_back because an initializer list would copy its elements, and a unique_ptr can
// only be moved.
Engines one(std::unique_ptr<TestEngine> e) {
    Engines list;
    list.push_back(std::move(e));
    return list;
}

TEST_F(TranscribeRuns, NoAvailableEngineStartsNothing) {
    auto off = std::make_unique<TestEngine>();
    off->available = false;
    // The first list stays empty and the second holds one unavailable engine; both must be refused
    // by start_transcribe itself, before a run exists.
    Engines lists[2];
    lists[1] = one(std::move(off));
    for (Engines& list : lists) {
        auto r = start_transcribe(extractor(), std::move(list), request(video));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("no transcription engine is available", 0), 0u) << r.error();
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(TranscribeRuns, ExtractsWithFfmpegRunsTheFirstAvailableEngineAndPublishesUnderFreeNames) {
    auto off = std::make_unique<TestEngine>();
    off->available = false;
    auto on = std::make_unique<TestEngine>();
    auto later = std::make_unique<TestEngine>();
    // Taken before the engines move into the list, when the unique_ptrs become null.
    auto on_seen = on->seen, off_seen = off->seen, later_seen = later->seen;
    Engines list;
    list.push_back(std::move(off));
    list.push_back(std::move(on));
    list.push_back(std::move(later));
    // The first work-folder name is taken: the run takes the next one.
    std::string pid = std::to_string(::getpid());
    fs::create_directory(dir / (".clip.transcribe-" + pid + "-0"));

    auto run = start_transcribe(extractor(), std::move(list), request(video));
    ASSERT_TRUE(run) << run.error();
    std::vector<Report> reports;
    const Outcome* out = nullptr;
    while (!out) {
        out = run->wait(20s);
        if (run->progress) reports.push_back(*run->progress);
    }
    ASSERT_TRUE(out->result.is_done()) << out->result.text;
    EXPECT_EQ(out->result.text, "created: clip.auto.srt");
    EXPECT_EQ(out->output, dir / "clip.auto.srt");
    ASSERT_EQ(on_seen->size(), 1u);
    // Suffix -0 is occupied, so the folder ends in -1, and the engine gets the extracted audio,
    // not the video.
    EXPECT_EQ((*on_seen)[0], dir / (".clip.transcribe-" + pid + "-1") / "audio.wav");
    EXPECT_TRUE(off_seen->empty());
    EXPECT_TRUE(later_seen->empty());
    // The run removes its own folder but leaves the one it did not create.
    EXPECT_EQ(entries(), (std::vector<std::string>{".clip.transcribe-" + pid + "-0", "clip.auto.srt", "clip.mp4"}));

    auto again = start_transcribe(extractor(), one(std::make_unique<TestEngine>()), request(video));
    ASSERT_TRUE(again);
    out = again->wait(20s);
    ASSERT_TRUE(out && out->result.is_done()) << (out ? out->result.text : "no outcome");
    // clip.auto.srt exists from the first run, so the number goes in before .auto and the earlier
    // subtitles are not overwritten.
    EXPECT_EQ(out->output, dir / "clip.1.auto.srt");
}

// The real extractor, holding its end until the test has seen the extraction's progress
// (a poll takes every event waiting, so a quick extraction could pass unseen).
struct HeldExtractor final : AudioExtractor {
    FfmpegExtractor real{test::ffmpeg_path()};
    // Atomic because the test sets it while the run's thread polls it.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    Result<void, std::string> extract(const fs::path& input, const fs::path& output,
                                      std::optional<std::chrono::nanoseconds> duration,
                                      const std::function<void(std::optional<double>)>& on_progress,
                                      const CancelToken& cancel) override {
        // The extraction is finished here; only its return is held back, and r is passed on
        // whatever the wait gives.
        auto r = real.extract(input, output, duration, on_progress, cancel);
        test::wait_until([&] { return release->load(); });
        return r;
    }
};

TEST_F(TranscribeRuns, ProgressStartsExtractingThenRecognising) {
    auto held = std::make_unique<HeldExtractor>();
    auto release = held->release;
    auto run = start_transcribe(std::move(held), one(std::make_unique<TestEngine>()), request(video));
    ASSERT_TRUE(run);
    std::vector<Report> seen;
    for (;;) {
        // Events one by one: wait returns as soon as the outcome arrives, so step with poll.
        std::this_thread::sleep_for(1ms);
        // Copied before poll, which updates progress, so the two can be compared and only changes
        // are recorded.
        std::optional<Report> before = run->progress;
        bool ended = run->poll() != nullptr;
        if (run->progress && (!before || before->fraction != run->progress->fraction ||
                              before->phase != run->progress->phase))
            seen.push_back(*run->progress);
        // Opens the held extractor once its phase has been seen; until then the run cannot move on
        // to recognition.
        if (run->progress && run->progress->phase == Phase::Extracting) *release = true;
        // Checked last, so progress that arrives together with the outcome is still recorded.
        if (ended) break;
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().phase, Phase::Extracting);
    EXPECT_EQ(seen.back().phase, Phase::Recognising);
}

TEST_F(TranscribeRuns, FailedExtractionReportsFfmpegAndLeavesNoFolder) {
    std::ofstream(dir / "notes.mp4") << "not a video";
    auto run = start_transcribe(extractor(), one(std::make_unique<TestEngine>()), request(dir / "notes.mp4"));
    // A file that is not a video does not stop the start; the failure arrives later as the
    // outcome.
    ASSERT_TRUE(run);
    const Outcome* out = run->wait(20s);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->result.is_done());
    // Only the beginning is compared, as the exit code and what follows are left open.
    EXPECT_EQ(out->result.text.rfind("the audio could not be extracted: ffmpeg exited with code", 0), 0u) << out->result.text;
    EXPECT_EQ(entries(), (std::vector<std::string>{"clip.mp4", "notes.mp4"}));
}

TEST_F(TranscribeRuns, CancelDuringRecognitionPublishesNothing) {
    for (Act act : {Act::WaitCancel, Act::WriteAfterCancel}) {
        auto e = std::make_unique<TestEngine>();
        e->act = act;
        auto seen = e->seen;
        auto run = start_transcribe(extractor(), one(std::move(e)), request(video));
        ASSERT_TRUE(run);
        // Cancelling before the engine is entered would stop the extraction instead of the
        // recognition meant here.
        ASSERT_TRUE(test::wait_until([&] { return !seen->empty(); }));
        run->cancel.cancel();
        const Outcome* out = run->wait(20s);
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->result.is_done());
        // Both engines must end in the same text, even though one of them did publish a file after
        // the cancellation.
        EXPECT_EQ(out->result.text, "the transcription was cancelled: nothing was kept");
        EXPECT_EQ(entries(), std::vector<std::string>{"clip.mp4"});
    }
}

TEST_F(TranscribeRuns, AWorkerThatEndsWithoutAnOutcomeIsReportedLost) {
    auto e = std::make_unique<TestEngine>();
    e->act = Act::Throw;
    auto run = start_transcribe(extractor(), one(std::move(e)), request(video));
    ASSERT_TRUE(run);
    const Outcome* out = run->wait(20s);
    ASSERT_TRUE(out);
    // The exception stays inside the run: the handle reports a lost worker, and the work folder is
    // removed all the same.
    EXPECT_EQ(out->result.text, "the run's thread ended without an answer");
    EXPECT_EQ(entries(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(TranscribeRuns, ZeroWaitOnAWorkingRunReturnsAtOnce) {
    auto e = std::make_unique<TestEngine>();
    e->act = Act::WaitCancel;
    auto run = start_transcribe(extractor(), one(std::move(e)), request(video));
    ASSERT_TRUE(run);
    // The engine returns only after a cancellation, so no outcome can exist yet, however fast the
    // extraction was.
    EXPECT_EQ(run->wait(0s), nullptr);
}  // dropping the handle cancels and waits

}  // namespace
}  // namespace cw::chat::transcribe
