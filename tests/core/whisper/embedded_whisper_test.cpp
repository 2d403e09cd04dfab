// The embedded engine against the real whisper.cpp, with a model of the tiny layout whose
// weights are random (support/whisper_model.h): loading, recognition through ffmpeg's
// decoding, cancelling, idle unloading and the refusal of damaged model files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "core/subtitles/formats.h"
#include "core/whisper/embedded.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/whisper_model.h"

namespace cw::whisper::embedded {
namespace {

namespace fs = std::filesystem;
using engine::Language;
using engine::TranscribeError;
using Kind = TranscribeError::Kind;
using namespace std::chrono_literals;

const models::Model kRow{"tiny", "ggml-tiny.bin", "", "", 0};

// Under CI the set-up has built the library, so a build without it fails there.
#define REQUIRE_LIBRARY()                                                    \
    if (!library_present() || test::whisper_test_vocabulary().empty())      \
    CW_SKIP() << "this build has no whisper.cpp (scripts/fetch_whisper.sh builds it)"

struct Library {
    test::TempDir dir{"cw-whisper"};
    std::shared_ptr<Cache> cache = std::make_shared<Cache>();
    Clock::time_point now = Clock::now();

    Recognition recognition() { return {cache, library_loader(), [this] { return now; }}; }
    test::WhisperModelFile model() { return test::write_random_whisper_model(dir / "ggml-tiny.bin"); }
};

// Cues in order, each inside [0, length].
void expect_ordered_within(const std::string& srt, std::uint64_t length_ms) {
    const auto parsed = subtitles::formats::parse_srt(srt);
    EXPECT_EQ(parsed.skipped, 0u) << srt;
    const auto& cues = parsed.subtitles.cues;
    ASSERT_FALSE(cues.empty()) << srt;
    std::uint64_t last_start = 0;
    for (const auto& c : cues) {
        EXPECT_LE(last_start, c.start_ms) << srt;
        EXPECT_LE(c.start_ms, c.end_ms) << srt;
        EXPECT_LE(c.end_ms, length_ms) << srt;
        EXPECT_FALSE(c.text.empty()) << srt;
        last_start = c.start_ms;
    }
}

TEST(EmbeddedWhisper, TranscribesAClipIntoOrderedCuesWithinItsLength) {
    REQUIRE_LIBRARY();
    Library lib;
    const fs::path model = lib.model().path;
    test::Clip clip;
    clip.video = false;
    clip.seconds = 7.5;
    clip.audio_source = "sine=frequency=300:sample_rate=44100:duration={s}";
    const fs::path media = test::make_clip(lib.dir.path(), "talk.m4a", clip);

    const EmbeddedEngine engine(test::ffmpeg_path(), true, lib.recognition());
    engine::Request request{{models::ModelState::Kind::Installed, &kRow, model}, media, *Language::parse("en"),
                            std::chrono::nanoseconds(7'500ms)};
    std::vector<ffmpeg::progress::Progress> reports;
    auto published = engine.transcribe(request, [&](const auto& p) { reports.push_back(p); }, {});
    ASSERT_TRUE(published) << published.error().message();
    EXPECT_EQ(published->filename(), "talk.en.srt");
    expect_ordered_within(test::read_bytes(*published), 7'500);

    // Decoding fills the first tenth, the library's windows the rest, and the end is reported done.
    ASSERT_GE(reports.size(), 2u);
    double last = 0;
    bool recognised = false;
    for (const auto& r : reports) {
        ASSERT_TRUE(r.fraction);
        EXPECT_GE(*r.fraction, last);
        recognised = recognised || (*r.fraction >= 0.1 && *r.fraction < 1.0);
        last = *r.fraction;
    }
    EXPECT_TRUE(recognised);
    EXPECT_TRUE(reports.back().done);
    EXPECT_TRUE(lib.cache->holds());
}

TEST(EmbeddedWhisper, ACancelIsSeenBeforeTheFirstWindowIsDecoded) {
    REQUIRE_LIBRARY();
    Library lib;
    const fs::path model = lib.model().path;
    // Two 30 s windows of noise-like sound: the library reports 0 % before the first and
    // 50 % before the second.
    std::vector<float> samples(60 * kSampleRate);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>((i * 7919) % 200) / 1000.0f - 0.1f;
    ffmpeg::run::CancelToken cancel;
    double furthest = 0;
    int reports = 0;
    auto r = transcribe_with(lib.recognition(), model, samples, *Language::parse("en"),
                             [&](const ffmpeg::progress::Progress& p) {
                                 ++reports;
                                 furthest = std::max(furthest, p.fraction.value_or(0));
                                 cancel.cancel();
                             },
                             cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Cancelled) << r.error().message();
    // Only the report before the first window: the library stopped inside its encoding.
    EXPECT_EQ(reports, 1);
    EXPECT_DOUBLE_EQ(furthest, 0.1);
    // The model stays for the next transcription.
    EXPECT_TRUE(lib.cache->holds());
}

TEST(EmbeddedWhisper, TheLoadedModelIsFreedAfterFiveIdleMinutes) {
    REQUIRE_LIBRARY();
    Library lib;
    const fs::path model = lib.model().path;
    auto loaded = load_model(lib.recognition(), model);
    ASSERT_TRUE(loaded) << loaded.error().message();
    std::weak_ptr<SpeechModel> weak = *loaded;
    // A decoding state on it works while it is held.
    ASSERT_TRUE((*loaded)->start());
    // Loaded once: the next lookup is the same model.
    auto again = load_model(lib.recognition(), model);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), loaded->get());
    loaded->reset();
    again->reset();

    auto& logs = test::fresh_log_capture();
    EXPECT_FALSE(idle_round(*lib.cache, lib.now + kIdleLimit - 1s));
    EXPECT_FALSE(weak.expired());
    EXPECT_TRUE(idle_round(*lib.cache, lib.now + kIdleLimit));
    EXPECT_FALSE(lib.cache->holds());
    // The library's context is gone with the last reference.
    EXPECT_TRUE(weak.expired());
    if (test::log_capture_installed()) {
        EXPECT_TRUE(logs.has(log::Level::Info, "clipwright_core::whisper::embedded", "the idle Whisper model was unloaded"));
    }
}

// Overwrites bytes of the file at `offset`.
void poke(const fs::path& p, std::uint64_t offset, std::string_view bytes) {
    const int f = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::pwrite(f, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    ::close(f);
}

template <class T>
std::string bytes_of(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(EmbeddedWhisper, DamagedOrTruncatedModelsAreRefusedWithTheReason) {
    REQUIRE_LIBRARY();
    Library lib;
    const test::WhisperModelFile good = lib.model();
    const std::uint64_t size = fs::file_size(good.path);
    const std::uint64_t vocabulary_count = 4 + 11 * 4 + 8 + 4 * 80 * 201;
    // The first entry of the table: dimensions, name length, type, then its sides.
    const std::uint64_t first_sides = good.first_weights + 12;

    struct Case {
        std::string what;
        std::function<void(const fs::path&)> damage;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"cut inside its last weights", [&](const fs::path& p) { fs::resize_file(p, size - 1); },
         "the file ends inside the weights of " + good.last_name + ": it is cut short"},
        {"cut inside its header", [&](const fs::path& p) { fs::resize_file(p, 30); },
         "the file ends early: it is cut short"},
        {"empty", [&](const fs::path& p) { fs::resize_file(p, 0); }, "the file is not a whisper.cpp model"},
        {"not a model", [&](const fs::path& p) { poke(p, 0, "GIF8"); }, "the file is not a whisper.cpp model"},
        {"header and vocabulary only", [&](const fs::path& p) { fs::resize_file(p, good.first_weights); },
         "it holds no weights"},
        {"a byte more", [&](const fs::path& p) { std::ofstream(p, std::ios::app) << 'x'; },
         "the file ends early: it is cut short"},
        {"a thousand layers", [&](const fs::path& p) { poke(p, 4 + 4 * 4, bytes_of<std::int32_t>(1000)); },
         "its dimensions are not those of a Whisper model"},
        {"a billion words", [&](const fs::path& p) { poke(p, vocabulary_count, bytes_of<std::int32_t>(1'000'000'000)); },
         "its vocabulary of 1000000000 words does not fit the model"},
        {"a word of 4 GB", [&](const fs::path& p) { poke(p, vocabulary_count + 4, bytes_of<std::uint32_t>(0xffffffffu)); },
         "its word 0 is 4294967295 bytes long"},
        {"an entry of seven dimensions", [&](const fs::path& p) { poke(p, good.first_weights, bytes_of<std::int32_t>(7)); },
         "the table of its weights is damaged after 0 entries"},
        {"weights of an unknown type",
         [&](const fs::path& p) { poke(p, good.first_weights + 8, bytes_of<std::int32_t>(9999)); },
         "the weights of " + good.first_name + " are of an unknown kind (9999)"},
        // Well laid out, refused by the library itself: its reason is passed on.
        {"sides swapped",
         [&](const fs::path& p) {
             poke(p, first_sides, bytes_of<std::int32_t>(1500));
             poke(p, first_sides + 4, bytes_of<std::int32_t>(384));
         },
         "tensor '" + good.first_name + "' has wrong shape in model file"},
        {"an unknown name",
         [&](const fs::path& p) { poke(p, first_sides + 8, "x"); },
         "unknown tensor 'xncoder.positional_embedding' in model file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path damaged = lib.dir / "damaged.bin";
        fs::copy_file(good.path, damaged, fs::copy_options::overwrite_existing);
        c.damage(damaged);
        auto r = load_model(lib.recognition(), damaged);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::Failed);
        const std::string& message = r.error().text;
        EXPECT_EQ(message.rfind("the Whisper model could not be loaded: " + c.reason, 0), 0u) << message;
        EXPECT_FALSE(lib.cache->holds());
    }
    // The undamaged file loads.
    auto r = load_model(lib.recognition(), good.path);
    EXPECT_TRUE(r) << r.error().message();
}

// The head of the tests' model (magic, the eleven dimensions, the sound filters' two sizes)
// with numbers that overflow a product of 32 bits, or that one flipped bit turned into other
// numbers: each refused by the walk before the library builds anything from it (the library
// aborts the whole process on a head count that wraps to the right width).
TEST(EmbeddedWhisper, DamagedHeadsNeverReachTheLibrary) {
    REQUIRE_LIBRARY();
    Library lib;
    const test::WhisperModelFile good = lib.model();
    const fs::path damaged = lib.dir / "damaged.bin";
    fs::copy_file(good.path, damaged);
    std::array<std::int32_t, 14> head{};
    std::memcpy(head.data(), test::read_bytes(good.path).data(), sizeof head);
    ASSERT_EQ(head[1], 51864);  // tiny.en: 4 layers of 6 heads of 64 in both parts, 80 filters, 16-bit weights
    ASSERT_EQ(head[5], 4);
    ASSERT_EQ(head[11], 1);

    const std::string dims = "its dimensions are not those of a Whisper model";
    auto refusal = [&](std::size_t word, std::int32_t value) {
        poke(damaged, 4 * word, bytes_of(value));
        auto r = load_model(lib.recognition(), damaged);
        poke(damaged, 4 * word, bytes_of(head[word]));
        return r ? std::string("loaded") : r.error().text;
    };
    auto expect_refused = [&](std::size_t word, std::int32_t value, const std::string& reason) {
        EXPECT_EQ(refusal(word, value), "the Whisper model could not be loaded: " + reason)
            << "word " << word << " = " << value;
    };

    struct Overflow {
        std::size_t word;
        std::int32_t value;
    };
    for (const Overflow& o : {Overflow{4, 6 + (1 << 26)}, Overflow{8, 6 + (1 << 26)}, Overflow{4, 6 - (1 << 26)},
                              Overflow{8, 6 + 3 * (1 << 26)}, Overflow{4, INT32_MAX}, Overflow{4, INT32_MIN},
                              Overflow{3, INT32_MIN}, Overflow{1, INT32_MAX}, Overflow{5, INT32_MIN}})
        expect_refused(o.word, o.value, dims);

    auto layers = [&](const char* part, std::int32_t v) {
        return v >= 1 && v <= 32 ? fmt::format("its header gives {} {} layers, its weights 4", v, part) : dims;
    };
    for (std::size_t word = 0; word < head.size(); ++word)
        for (int bit = 0; bit < 32; ++bit) {
            const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(head[word]) ^ (1u << bit));
            std::string reason;
            switch (word) {
                case 0: reason = "the file is not a whisper.cpp model"; break;
                case 1:
                    reason = v >= 51864 && v <= 51866 ? fmt::format("its header gives {} words, its weights 51864", v)
                                                      : dims;
                    break;
                case 5: reason = layers("encoder", v); break;
                case 9: reason = layers("decoder", v); break;
                case 11:
                    // 0 is 32-bit floats, 3 the library's kind 3 (Q4_1), 9 its kind 7 (Q5_1).
                    reason = v == 0 || v == 3 || v == 9
                                 ? fmt::format("its header gives weights of kind {}, its weights are of kind 1",
                                               v == 9 ? 7 : v)
                                 : fmt::format("its header gives an unknown kind of weights ({})", v);
                    break;
                case 12:
                case 13: reason = "its sound filters do not fit the model"; break;
                default: reason = dims;
            }
            expect_refused(word, v, reason);
        }
    EXPECT_FALSE(lib.cache->holds());
    // Put back word by word, the file loads.
    auto r = load_model(lib.recognition(), damaged);
    EXPECT_TRUE(r) << r.error().message();
}

}  // namespace
}  // namespace cw::whisper::embedded
