/*
 * Runs the in-process transcription with a scripted speech library, so each test chooses the
 * segments, the failures and what happens during a load or a run. Bench ties together a temporary
 * folder, the loader and a model cache; its run() goes through transcribe_with, which gets the
 * model by way of the cache and turns the segments into SubRip text. The loader's record counts
 * loads and living models, and from these numbers the cache tests tell reuse, replacement and
 * unloading apart. Idle times are passed in or come from a replaceable clock, so five minutes go
 * by without waiting.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/whisper/embedded_recognition.h"
#include "support/log_capture.h"
#include "support/speech_model.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::whisper::embedded {
namespace {

namespace fs = std::filesystem;
using engine::Language;
using engine::TranscribeError;
using Kind = TranscribeError::Kind;
using test::ScriptedSegment;
using test::SpeechScript;
using test::TestSpeechLoader;

// Two seconds of sound: 160 samples make one hundredth of a second, so 32,000 make 200. Segments
// scripted beyond that are cut or dropped.
const std::vector<float> kSamples(32'000, 0.25f);

struct Bench {
    test::TempDir dir{"cw-recognition"};
    TestSpeechLoader loader;
    std::shared_ptr<Cache> cache = std::make_shared<Cache>();

    std::vector<float> samples = kSamples;
    // Empty in most tests; a test that needs to move time itself sets it before calling run().
    std::function<Clock::time_point()> clock;

    explicit Bench(SpeechScript script = {{{" Hello there. ", 0, 150}}}) : loader(std::move(script)) {}

    // The result points to this Bench's loader, so it must not outlive the Bench, while the cache
    // is shared.
    Recognition recognition() const { return {cache, &loader, clock}; }
    // Writes the file only if it is not there yet. Calling this again leaves size and time alone,
    // and with them the cache key; a test that wants a changed file has to write it itself.
    fs::path model(const std::string& name = "ggml-base.bin", std::string_view bytes = "model") const {
        fs::path p = dir / name;
        if (!fs::exists(p)) test::write_bytes(p, bytes);
        return p;
    }
    // Builds a new Recognition for each call, so a model reused between two runs can come only
    // from the shared cache.
    Result<std::string, TranscribeError> run(const fs::path& model, const Language& language = {},
                                             const engine::ProgressFn& progress = {},
                                             const ffmpeg::run::CancelToken& cancel = {}) const {
        return transcribe_with(recognition(), model, samples, language, progress, cancel);
    }
};

TEST(EmbeddedSrt, TimesAreHoursMinutesSecondsAndMilliseconds) {
    struct Case { std::int64_t hundredths; std::string_view text; };
    for (const Case& c : {Case{372'550, "01:02:05,500"}, Case{372'700, "01:02:07,000"}, Case{0, "00:00:00,000"},
                          Case{1, "00:00:00,010"}, Case{-7, "00:00:00,000"}, Case{9'000'000, "25:00:00,000"},
                          Case{6'099, "00:01:00,990"}})
        EXPECT_EQ(srt_time(c.hundredths), c.text) << c.hundredths;
}

// The blank segment gets no cue and uses up no number, so the third one becomes cue 2. The lone
// byte 0xFF is not valid UTF-8 and turns into the replacement character, while the accented letter
// before it stays.
TEST(EmbeddedSrt, NumbersNonBlankSegmentsWithoutGaps) {
    Bench bench({{{" Hello there. ", 55, 70},
                  {"  \n\t", 70, 80},
                  {"caf\xc3\xa9 \xff", 80, 200}}});
    auto r = bench.run(bench.model());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r,
              "1\n00:00:00,550 --> 00:00:00,700\nHello there.\n\n"
              "2\n00:00:00,800 --> 00:00:02,000\ncaf\xc3\xa9 \xef\xbf\xbd\n\n");
}

TEST(EmbeddedSrt, CuesEndWithTheSound) {
    // 77.8 s of sound; the library's last window reaches to 90 s.
    Bench bench({{{"first", 0, 3000},
                  {"whole last window", 6000, 9000},
                  {"inside", 7000, 7500},
                  {"backwards", 7600, 7500},
                  {"at the very end", 7780, 9000},
                  {"past the end", 8000, 9000}}});
    // 1,244,800 samples divided by 160 are 7,780 hundredths, or 77.8 s. An end of 9000 is cut to
    // that. An end before its own start is raised to the start, giving a cue of no length.
    // Segments that start at 7780 or later are dropped, so the last two are not in the result.
    bench.samples.assign(1'244'800, 0.0f);
    auto r = bench.run(bench.model());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r,
              "1\n00:00:00,000 --> 00:00:30,000\nfirst\n\n"
              "2\n00:01:00,000 --> 00:01:17,800\nwhole last window\n\n"
              "3\n00:01:10,000 --> 00:01:15,000\ninside\n\n"
              "4\n00:01:16,000 --> 00:01:16,000\nbackwards\n\n");

    struct Case { std::size_t samples; std::int64_t hundredths; };
    // Rounds down: 159 samples are not yet one hundredth, and 161 are still one.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{159, 0}, Case{160, 1}, Case{161, 1}, Case{120'001, 750},
                          Case{1'244'800, 7780}})
        EXPECT_EQ(sound_hundredths(c.samples), c.hundredths) << c.samples;

    // Nothing left within the sound is nothing to write.
    Bench late({{{"after", 300, 400}}});
    auto none = late.run(late.model());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, Kind::NoSubtitles);
}

TEST(EmbeddedSrt, NothingToWriteAndSegmentsWithoutText) {
    struct Case { std::vector<ScriptedSegment> segments; Kind kind; std::string_view message; };
    // U+3000, the ideographic space, counts as blank just as the ASCII space does. In the last
    // case one segment without text fails the whole transcription, although the one before it is
    // fine; the number in the message counts from zero.
    const std::vector<Case> cases = {
        {{}, Kind::NoSubtitles, "the transcription wrote no subtitles"},
        {{{" ", 0, 10}, {"\u3000", 10, 20}}, Kind::NoSubtitles, "the transcription wrote no subtitles"},
        {{{"fine", 0, 10}, {std::nullopt, 10, 20}}, Kind::Failed,
         "the transcription failed: a Whisper segment was not text: no text in segment 1"},
    };
    for (const Case& c : cases) {
        Bench bench(SpeechScript(c.segments));
        auto r = bench.run(bench.model());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().message(), c.message);
    }
}

// The library's 0 to 100 percent fill the bar from 0.1 to 1.0, so 50 becomes 0.1 + 0.45 = 0.55.
// Percentages outside the range are limited first: -5 shows 0.1 and 150 shows 1.0. Even at 100 the
// done flag stays false.
TEST(EmbeddedRecognition, LibraryParametersAndProgress) {
    std::vector<double> fractions;
    SpeechScript script{{{"a", 0, 10}}};
    script.during_run = [](const Params& p) {
        for (int percent : {-5, 0, 50, 100, 150}) p.on_progress(percent);
    };
    Bench bench(script);
    auto r = bench.run(bench.model(), *Language::parse("EN"),
                       [&](const ffmpeg::progress::Progress& p) {
                           EXPECT_FALSE(p.done);
                           fractions.push_back(p.fraction.value_or(-1));
                       });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(fractions, (std::vector<double>{0.1, 0.1, 0.55, 1.0, 1.0}));
    {
        // The lock ends with this block, before the next run writes to the same record.
        std::lock_guard lk(bench.loader.record->mu);
        EXPECT_EQ(bench.loader.record->samples, kSamples.size());
        EXPECT_EQ(bench.loader.record->language, "en");
        EXPECT_EQ(bench.loader.record->threads, thread_count(std::thread::hardware_concurrency()));
    }
    ASSERT_TRUE(bench.run(bench.model(), Language{}));
    std::lock_guard lk(bench.loader.record->mu);
    EXPECT_EQ(bench.loader.record->language, std::nullopt) << "auto leaves the language to the library";

    struct Case { unsigned reported; int threads; };
    // Between one and four threads. A reported 0 is how the standard library says that the number
    // is unknown, and gives one thread.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{4, 4}, Case{64, 4}})
        EXPECT_EQ(thread_count(c.reported), c.threads) << c.reported;
}

TEST(EmbeddedRecognition, CancelAndLibraryFailures) {
    {
        Bench bench;
        ffmpeg::run::CancelToken cancel;
        cancel.cancel();
        auto r = bench.run(bench.model(), {}, {}, cancel);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::Cancelled);
    }
    {
        // Cancelled while the library runs: it sees the abort and fails; the token decides.
        ffmpeg::run::CancelToken cancel;
        SpeechScript script{{{"a", 0, 10}}};
        bool aborted = false;
        script.during_run = [&](const Params& p) {
            cancel.cancel();
            // Read during the run, right after the cancel, which shows that the library can see
            // the token while it works.
            aborted = p.should_abort();
        };
        // The library ends with an ordinary error here, yet the result must be Cancelled and not
        // Failed.
        script.run_error = "aborted";
        Bench bench(script);
        auto r = bench.run(bench.model(), {}, {}, cancel);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::Cancelled);
        EXPECT_TRUE(aborted);
    }
    // A model can fail when it starts or when it runs; each has its own wording, with the
    // library's text at the end.
    SpeechScript no_state({{"a", 0, 10}}), no_run({{"a", 0, 10}});
    no_state.start_error = "no memory";
    no_run.run_error = "code 7";
    struct Case { SpeechScript script; std::string_view message; };
    for (const Case& c : {Case{no_state, "the transcription failed: the Whisper model could not start: no memory"},
                          Case{no_run, "the transcription failed: the Whisper transcription failed: code 7"}}) {
        Bench bench(c.script);
        auto r = bench.run(bench.model());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
    }
    Bench bench;
    // A Recognition with neither cache nor loader gives an error instead of following a null
    // pointer.
    auto r = transcribe_with(Recognition{}, bench.model(), kSamples, {}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "this transcription engine is not available");
}

TEST(EmbeddedModelCache, SeriesLoadsOnceAndAChangedFileLoadsAgain) {
    Bench bench;
    const fs::path model = bench.model();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(bench.run(model));
    EXPECT_EQ(bench.loader.record->loads, 1);

    // The same file through another spelling of its path is the same key.
    ASSERT_TRUE(bench.run(bench.dir.path() / "." / "ggml-base.bin"));
    EXPECT_EQ(bench.loader.record->loads, 1);

    // The size goes from 5 to 14 bytes, which alone makes a new key.
    test::write_bytes(model, "a longer model");
    ASSERT_TRUE(bench.run(model));
    EXPECT_EQ(bench.loader.record->loads, 2);

    const auto before = fs::last_write_time(model);
    // This text has 14 bytes too, so just the file time can tell the two versions apart. It is
    // moved on by hand because two quick writes may get the same time stamp.
    test::write_bytes(model, "same length...");
    fs::last_write_time(model, before + std::chrono::seconds(5));
    ASSERT_TRUE(bench.run(model));
    EXPECT_EQ(bench.loader.record->loads, 3);
    EXPECT_EQ(bench.loader.record->alive, 1) << "a replaced model is freed once nobody uses it";
}

TEST(EmbeddedModelCache, LoadFailuresLeaveTheCacheEmpty) {
    Bench bench;
    ASSERT_TRUE(bench.run(bench.model()));
    ASSERT_TRUE(bench.cache->holds());

    auto r = bench.run(bench.model("broken.bin"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the transcription failed: the Whisper model could not be loaded: not a model file");
    // The failed load also costs the base model its place: it worked a moment ago, yet the cache
    // is empty and no model is alive.
    EXPECT_FALSE(bench.cache->holds());
    EXPECT_EQ(bench.loader.record->alive, 0);

    r = bench.run(bench.dir / "absent.bin");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "the transcription failed: the Whisper model could not be loaded: No such file or directory");
    // The two loads are the base model and the broken one; the absent file added none.
    EXPECT_EQ(bench.loader.record->loads, 2) << "a file that cannot be read is never handed to the library";
}

namespace {

// Whether a thread of this process sleeps waiting for a lock (the kernel's wait channel).
bool sleeps_on_a_lock(pid_t tid) {
    // Reads the name of the kernel function the thread sleeps in. If the file cannot be read the
    // line stays empty and the answer is false, so a caller has to poll.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/wchan");
    std::string where;
    std::getline(in, where);
    return where.find("futex") != std::string::npos;
}

}  // namespace

// The first load is held inside the loader until the second thread is seen waiting. Without that
// proof, a single load could just mean that the second thread came late and found the model
// cached.
TEST(EmbeddedModelCache, TwoAtOnceLoadOnceAndAnotherModelReplacesTheEntry) {
    Bench bench;
    std::atomic<bool> inside{false}, release{false};
    bench.loader.during_load = [&] {
        inside = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const fs::path base = bench.model();
    std::shared_ptr<SpeechModel> first, second;
    std::thread a([&] { first = load_model(bench.recognition(), base).value(); });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<pid_t> b_id{0};
    std::thread b([&] {
        // The kernel's thread id is needed for the path under /proc; std::thread::id does not give
        // it.
        b_id = static_cast<pid_t>(::syscall(SYS_gettid));
        second = load_model(bench.recognition(), base).value();
    });
    // The second waits for the load lock: its thread sleeps on a futex.
    EXPECT_TRUE(cw::test::wait_until([&] { return b_id != 0 && sleeps_on_a_lock(b_id); }))
        << "the second load never waited for the first";
    release = true;
    a.join();
    b.join();
    EXPECT_EQ(bench.loader.record->loads, 1);
    // Both callers hold the same model object, not two equal ones.
    EXPECT_EQ(first, second);

    // The load hook is still set, but release is already true and lets this load through at once.
    auto third = load_model(bench.recognition(), bench.model("ggml-tiny.bin"));
    ASSERT_TRUE(third);
    EXPECT_EQ(bench.loader.record->loads, 2);
    EXPECT_EQ(bench.loader.record->alive, 2) << "the first two keep the old model";
    auto key = ModelKey::of(base);
    ASSERT_TRUE(key);
    // The cache has one entry: the tiny model took the place of the base model, which lives on
    // only through first and second until they are reset.
    EXPECT_EQ(bench.cache->cached(*key), nullptr);
    first.reset();
    second.reset();
    EXPECT_EQ(bench.loader.record->alive, 1);
}

TEST(EmbeddedModelCache, IdleRoundsUnloadAfterFiveMinutesUnlessInUse) {
    auto& logs = test::fresh_log_capture();
    Bench bench;
    const fs::path model = bench.model();
    auto key = ModelKey::of(model).value();
    const auto t0 = Clock::now();
    // Stored again with t0 as its last use, so the times below count from a known moment.
    bench.cache->store(key, load_model(bench.recognition(), model).value(), t0);  // loaded and let go
    EXPECT_FALSE(idle_round(*bench.cache, t0 + std::chrono::seconds(299)));
    EXPECT_TRUE(bench.cache->holds());

    {
        // In use across rounds: each round counts it as used at that moment.
        auto held = bench.cache->cached(key, t0);
        ASSERT_NE(held, nullptr);
        EXPECT_FALSE(idle_round(*bench.cache, t0 + std::chrono::seconds(1000)));
    }
    EXPECT_FALSE(idle_round(*bench.cache, t0 + std::chrono::seconds(1299)));
    EXPECT_EQ(logs.count("the idle Whisper model was unloaded"), 0u);
    EXPECT_TRUE(idle_round(*bench.cache, t0 + std::chrono::seconds(1300)));
    EXPECT_FALSE(bench.cache->holds());
    EXPECT_EQ(bench.loader.record->alive, 0);
    EXPECT_TRUE(logs.has(log::Level::Info, "clipwright_core::whisper::embedded", "the idle Whisper model was unloaded"));
    // The result tells whether this round unloaded something, so an empty cache gives false.
    EXPECT_FALSE(idle_round(*bench.cache, t0 + std::chrono::seconds(2000))) << "an empty cache";
}

TEST(EmbeddedModelCache, IdleTimeCountsFromTheEndOfTheLastTranscription) {
    using std::chrono::seconds;
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a failed transcription" : "a transcription");
        const Clock::time_point t0 = Clock::now();
        Clock::time_point now = t0;
        SpeechScript script{{{"long", 0, 100}}};
        // Moves the same clock that the Bench reads, so the run seems to take 250 s. Its end at
        // 250 s is the last use: 549 s is 299 s after it, and 550 s reaches the limit. Counted
        // from the start, the round at 400 s would already unload.
        script.during_run = [&now](const Params&) { now += seconds(250); };  // no idle round meanwhile
        // A failed run counts as use just like a successful one, and leaves the model in the
        // cache.
        if (fails) script.run_error = "broken";
        Bench bench(script);
        bench.clock = [&now] { return now; };
        EXPECT_EQ(bool(bench.run(bench.model())), !fails);
        ASSERT_TRUE(bench.cache->holds());
        EXPECT_FALSE(idle_round(*bench.cache, t0 + seconds(400))) << "150 s after the end, 400 s after the start";
        EXPECT_FALSE(idle_round(*bench.cache, t0 + seconds(549)));
        EXPECT_TRUE(idle_round(*bench.cache, t0 + seconds(550)));
        EXPECT_EQ(bench.loader.record->alive, 0);
    }
}

// Paths are compared by their parts, so doubled separators and single dots make no difference. An
// unknown time equals another unknown time but no known one, and a change in just the second part
// of the time is enough for a new key.
TEST(EmbeddedModelCache, KeysCompareByComponentsSizeAndTime) {
    const ModelKey::Time t{10, 5};
    const ModelKey a{"/m/ggml-base.bin", t, 100};
    EXPECT_EQ(a, (ModelKey{"/m//./ggml-base.bin", t, 100}));
    EXPECT_NE(a, (ModelKey{"/m/ggml-base.bin", ModelKey::Time{10, 6}, 100}));
    EXPECT_NE(a, (ModelKey{"/m/ggml-base.bin", std::nullopt, 100}));
    EXPECT_NE(a, (ModelKey{"/m/ggml-base.bin", t, 101}));
    EXPECT_NE(a, (ModelKey{"/n/ggml-base.bin", t, 100}));
    EXPECT_EQ((ModelKey{"/m/x", std::nullopt, 1}), (ModelKey{"/m/x", std::nullopt, 1}));
}

}  // namespace
}  // namespace cw::whisper::embedded
