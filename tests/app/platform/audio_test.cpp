// Sound output: the configuration choice and the sample conversions, then the real ALSA
// library on the test's own devices (a file capture and a real-time output).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "app/platform/audio.h"
#include "support/alsa_home.h"
#include "support/log_capture.h"
#include "support/freed_memory.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw::app::platform::audio;
using namespace std::chrono_literals;
using cw::player::audio_pipe::AudioFeed;
using cw::player::audio_pipe::Ring;

namespace {

std::vector<std::uint8_t> converted(SampleFormat f, float x) {
    std::vector<std::uint8_t> out(bytes_of(f));
    write_sample(f, x, out.data());
    return out;
}

template <class T>
std::vector<std::uint8_t> bytes(T v) {
    std::vector<std::uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

// A feed whose ring holds these stereo frames.
AudioFeed feed_of(const std::vector<float>& samples, std::uint64_t generation = 1) {
    AudioFeed f{generation, std::make_shared<Ring>(), {}};
    std::copy(samples.begin(), samples.end(), f.ring->samples.get());
    f.ring->written = samples.size();
    return f;
}

}  // namespace

TEST(AudioConfig, ChoosesStereoThenTheBestFormat) {
    using F = SampleFormat;
    const ConfigRange six_f32{6, 8000, 192000, F::F32}, two_i16{2, 48000, 48000, F::I16},
        two_f32{2, 44100, 96000, F::F32}, cd_only{2, 44100, 44100, F::F32}, mono_u8{1, 48000, 48000, F::U8},
        four_i32{4, 48000, 48000, F::I32}, none{0, 48000, 48000, F::F32};
    struct Case {
        std::vector<ConfigRange> ranges;
        std::optional<ConfigRange> chosen;
    };
    const std::vector<Case> cases = {
        {{six_f32, two_i16}, two_i16},
        {{two_i16, two_f32}, two_f32},
        {{cd_only}, std::nullopt},
        {{none}, std::nullopt},
        {{}, std::nullopt},
        {{mono_u8, four_i32}, four_i32},
        {{four_i32, ConfigRange{6, 48000, 48000, F::I32}}, four_i32},  // ties keep the earlier
        {{cd_only, mono_u8}, mono_u8},
    };
    for (const auto& c : cases) {
        const auto got = choose(c.ranges);
        ASSERT_EQ(got.has_value(), c.chosen.has_value());
        if (got) {
            EXPECT_EQ(got->channels, c.chosen->channels);
            EXPECT_EQ(got->format, c.chosen->format);
            EXPECT_EQ(got->min_rate, c.chosen->min_rate);
        }
    }
}

TEST(AudioConfig, EachFormatsConversion) {
    using F = SampleFormat;
    const float nan = std::nanf("");
    struct Case {
        F format;
        float x;
        std::vector<std::uint8_t> want;
    };
    const std::vector<Case> cases = {
        {F::F32, 0.25f, bytes(0.25f)},          {F::F32, nan, bytes(0.0f)},
        {F::I16, 1.0f, bytes<std::int16_t>(32767)}, {F::I16, -1.0f, bytes<std::int16_t>(-32768)},
        {F::I16, 0.5f, bytes<std::int16_t>(16384)}, {F::I16, -0.99999f, bytes<std::int16_t>(-32767)},
        {F::I16, 7.0f, bytes<std::int16_t>(32767)}, {F::I16, nan, bytes<std::int16_t>(0)},
        {F::I32, 1.0f, bytes<std::int32_t>(2147483647)}, {F::I32, -1.0f, bytes<std::int32_t>(-2147483647 - 1)},
        {F::F64, 0.1f, bytes(static_cast<double>(0.1f))}, {F::F64, nan, bytes(0.0)},
        {F::U16, 0.0f, bytes<std::uint16_t>(32768)}, {F::U16, -1.0f, bytes<std::uint16_t>(0)},
        {F::U16, nan, bytes<std::uint16_t>(32768)}, {F::U32, 1.0f, bytes<std::uint32_t>(4294967295u)},
        {F::U32, nan, bytes<std::uint32_t>(2147483648u)}, {F::I8, 1.0f, bytes<std::int8_t>(127)},
        {F::I8, -0.5f, bytes<std::int8_t>(-64)}, {F::U8, 0.0f, bytes<std::uint8_t>(128)},
        {F::U8, -1.0f, bytes<std::uint8_t>(0)}, {F::U8, nan, bytes<std::uint8_t>(128)},
    };
    for (const auto& c : cases) EXPECT_EQ(converted(c.format, c.x), c.want) << rank(c.format) << " " << c.x;
}

TEST(AudioConfig, CallbackMixesPadsAndAllocatesNothing) {
    auto make = [](unsigned channels, SampleFormat f) {
        auto [sink, clock] = cw::player::audio_pipe::audio_output();
        clock.feed(feed_of({1.0f, -1.0f, 0.5f, 0.25f}));
        DataCallback cb{std::move(sink), {}, channels, f};
        cb.scratch.reserve(64);
        return std::pair{std::move(cb), clock};
    };
    {
        auto [cb, clock] = make(1, SampleFormat::I16);
        std::vector<std::int16_t> out(3, 99);
        cw::test::AllocWatch watch;
        cb(out.data(), out.size(), 0);
        EXPECT_EQ(watch.allocations + watch.releases, 0);
        EXPECT_EQ(out, (std::vector<std::int16_t>{0, 12288, 0}));  // (L + R) / 2
    }
    {
        auto [cb, clock] = make(6, SampleFormat::U16);
        std::vector<std::uint16_t> out(13, 99);
        cb(out.data(), out.size(), 0);
        EXPECT_EQ(out, (std::vector<std::uint16_t>{65535, 0, 32768, 32768, 32768, 32768, 49152, 40960, 32768, 32768,
                                                   32768, 32768, 99}));  // the odd sample is left alone
    }
}

namespace {

std::string file_default(const std::filesystem::path& out, const std::string& formats, int channels) {
    return fmt::format("pcm.!default {{ type file slave.pcm \"paced\" file \"{}\" format \"raw\" }}\n"
                       "pcm.paced {{ type cwpaced formats \"{}\" channels_min {} channels_max {} rate_min 48000 rate_max 48000 }}",
                       out.string(), formats, channels, channels);
}

// Waits until the device's file holds `want` with more sound written after it.
bool wait_until_captured(const std::filesystem::path& out, const std::string& want) {
    return cw::test::wait_until([&] {
        const auto captured = cw::test::read_bytes(out);
        const auto at = captured.find(want);
        return at != std::string::npos && at + want.size() < captured.size();
    }, cw::test::kPatience, 5ms);
}

}  // namespace

TEST(AlsaOutput, CapturedBytesAreTheSinksSamplesInTheDevicesFormat) {
    cw::test::TempDir dir;
    cw::test::AlsaHome home(cw::test::paced_default("FLOAT_LE", 2, 2));
    const std::vector<float> frames = {0.75f, -1.0f, 0.5f, 0.25f, -0.5f, 1.0f};
    struct Case {
        std::string format;
        int channels;
        std::vector<std::uint8_t> want;  // the three frames as the device holds them
    };
    auto cat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
        std::vector<std::uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    using u16 = std::uint16_t;
    const std::vector<Case> cases = {
        {"S16_LE", 2, cat({bytes<std::int16_t>(24576), bytes<std::int16_t>(-32768), bytes<std::int16_t>(16384),
                           bytes<std::int16_t>(8192), bytes<std::int16_t>(-16384), bytes<std::int16_t>(32767)})},
        {"U16_LE", 6, cat({bytes<u16>(57344), bytes<u16>(0), bytes<u16>(32768), bytes<u16>(32768), bytes<u16>(32768),
                           bytes<u16>(32768), bytes<u16>(49152), bytes<u16>(40960), bytes<u16>(32768),
                           bytes<u16>(32768), bytes<u16>(32768), bytes<u16>(32768), bytes<u16>(16384),
                           bytes<u16>(65535), bytes<u16>(32768), bytes<u16>(32768), bytes<u16>(32768),
                           bytes<u16>(32768)})},
        {"U8", 1, cat({bytes<std::uint8_t>(112), bytes<std::uint8_t>(176), bytes<std::uint8_t>(160)})},
        {"FLOAT64_LE", 2, cat({bytes(0.75), bytes(-1.0), bytes(0.5), bytes(0.25), bytes(-0.5), bytes(1.0)})},
    };
    for (const auto& c : cases) {
        const auto out = dir / (c.format + ".raw");
        home.configure(file_default(out, c.format, c.channels));
        // Silence comes before and after; the frames appear once, whole.
        const std::string want(c.want.begin(), c.want.end());
        {
            auto opened = open_default();
            ASSERT_TRUE(opened) << opened.error();
            EXPECT_EQ(opened->stream.channels(), static_cast<unsigned>(c.channels));
            opened->clock.feed(feed_of(frames));
            EXPECT_TRUE(wait_until_captured(out, want)) << c.format;
        }
        const auto captured = cw::test::read_bytes(out);
        const auto at = captured.find(want);
        ASSERT_NE(at, std::string::npos) << c.format;
        EXPECT_EQ(at % (c.want.size() / 3), 0u) << c.format;
        EXPECT_GT(captured.size(), want.size());
    }
}

TEST(AlsaOutput, DeviceWithoutFortyEightKilohertzIsRefused) {
    cw::test::AlsaHome home(cw::test::paced_default("S16_LE FLOAT_LE", 2, 2, 44100, 44100));
    auto opened = open_default();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "the device offers no 48 kHz configuration");

    home.configure("pcm.!default { type hw card 99 }");
    auto missing = open_default();
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}

TEST(AlsaOutput, ListsOneRangePerFormatAndChannelCount) {
    cw::test::AlsaHome home(cw::test::paced_default("S16_LE FLOAT_LE U8", 1, 3, 8000, 96000));
    auto ranges = supported_ranges("default");
    ASSERT_TRUE(ranges) << ranges.error().message();
    ASSERT_EQ(ranges->size(), 9u);
    EXPECT_EQ((*ranges)[0].format, SampleFormat::F32);
    EXPECT_EQ((*ranges)[0].min_rate, 8000u);
    EXPECT_EQ((*ranges)[0].max_rate, 96000u);
    const auto chosen = choose(*ranges);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->channels, 2);
    EXPECT_EQ(chosen->format, SampleFormat::F32);
}

// The clock against the wall: every publication is compared with the time since the
// device played the feed's first frame, so a clock that counted the frames still queued in
// the device would run ahead by its buffer. An underrun (a busy machine holding the output
// thread up past the 40 ms buffer) restarts the device and with it what was heard: the try
// ends there, its publications before it kept, and the device is opened again.
namespace {

struct ClockSamples {
    std::uint64_t samples = 0;
    double ahead_ms = -1e9;
};

void clock_against_the_wall(ClockSamples& out, std::uint64_t wanted, std::chrono::steady_clock::time_point until) {
    auto opened = open_default();
    ASSERT_TRUE(opened) << opened.error();
    AudioFeed feed{1, std::make_shared<Ring>(), {}};
    auto ring = feed.ring;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        while (!done) {  // keep the ring full of quiet sound
            const auto w = ring->written.load(), r = ring->read.load();
            const auto room = ring->capacity - (w - r);
            for (std::uint64_t i = 0; i < room; ++i) ring->samples[(w + i) % ring->capacity] = 0.001f;
            ring->written.store(w + room, std::memory_order_release);
            std::this_thread::sleep_for(2ms);
        }
    });
    while (ring->written.load() < ring->capacity) std::this_thread::sleep_for(1ms);
    opened->clock.feed(std::move(feed));
    const auto& shared = *opened->clock.shared();
    const auto underruns_before = cw::test::paced_underruns();

    std::uint64_t last_seq = shared.seq.load();
    while (out.samples < wanted && std::chrono::steady_clock::now() < until) {
        const auto seq = shared.seq.load(std::memory_order_acquire);
        if (seq == last_seq || seq % 2) {
            std::this_thread::sleep_for(100us);
            continue;
        }
        last_seq = seq;
        const auto position = shared.read().position;
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const std::int64_t now = std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
        const std::int64_t start = cw::test::paced_start_ns(), first = cw::test::paced_first_sound();
        // Read last: a sample taken across an underrun compares with the restarted device.
        if (cw::test::paced_underruns() != underruns_before) break;
        if (start <= 0 || first < 0 || position == 0) continue;
        const double heard_ms = (now - start) / 1e6 - first / 48.0;
        const double error_ms = position / 48.0 - heard_ms;
        out.ahead_ms = std::max(out.ahead_ms, error_ms);
        ++out.samples;
    }
    done = true;
    producer.join();
}

}  // namespace

TEST(AlsaOutput, ClockFollowsWhatWasHeard) {
    cw::test::AlsaHome home(cw::test::paced_default("FLOAT_LE", 2, 2));
    ClockSamples all;
    const auto until = std::chrono::steady_clock::now() + cw::test::kPatience;
    while (all.samples < 500 && std::chrono::steady_clock::now() < until && !HasFatalFailure())
        clock_against_the_wall(all, 500, until);
    EXPECT_EQ(all.samples, 500u);
    EXPECT_LE(all.ahead_ms, 1.0) << "never ahead of what was heard";
    // A publication seen late (this thread held up on a busy machine) only looks behind; one
    // seen at once shows the clock does not lag. How late they are is measured in bench/.
    EXPECT_GE(all.ahead_ms, -1.0) << "no publication was within 1 ms of what was heard";
}

// A card unplugged while it plays, and one that stops taking samples without a word: each
// ends as gone with one warning. A busy machine may add underruns on the way, never a second
// "gone".
TEST(AlsaOutput, DeviceThatVanishesOrStopsMarksTheCardGone) {
    struct Case {
        std::string device;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"vanish_after 4800", "the sound device failed: No such device"},
        {"stall_after 4800", "the sound device stopped taking samples for 3 s"},
    };
    for (const auto& c : cases) {
        auto& logs = cw::test::fresh_log_capture();
        cw::test::AlsaHome home(
            "pcm.!default { type cwpaced formats \"FLOAT_LE\" channels_min 2 channels_max 2 rate_min 48000 "
            "rate_max 48000 " + c.device + " }");
        auto opened = open_default();
        ASSERT_TRUE(opened) << opened.error();
        const auto& shared = *opened->clock.shared();
        EXPECT_TRUE(cw::test::wait_until([&] { return shared.gone.load(); })) << c.device;
        std::vector<std::string> gone;
        for (const auto& w : logs.messages(kTarget, cw::log::Level::Warn)) {
            if (w.starts_with("the sound card reported: the sound device ran out of samples")) continue;
            gone.push_back(w);
        }
        EXPECT_EQ(gone, std::vector<std::string>{"the sound card is gone (" + c.why + "): the video plays on muted"})
            << c.device;
    }
}

// ALSA's null device keeps nothing of what it takes (always room, no delay): the output is
// paced at its rate, so what is heard follows real time instead of the machine's speed. A
// thread held up on a busy machine only takes less, never more.
TEST(AlsaOutput, ADeviceThatKeepsNothingIsPacedAtItsRate) {
    cw::test::AlsaHome home("pcm.!default { type null }\n");
    const auto began = std::chrono::steady_clock::now();
    auto opened = open_default();
    ASSERT_TRUE(opened) << opened.error();
    AudioFeed feed = feed_of(std::vector<float>(cw::player::audio_pipe::kRingSamples, 0.001f));
    auto ring = feed.ring;
    opened->clock.feed(std::move(feed));
    // The whole half second fed is taken: an output that is not paced takes it at once.
    ASSERT_TRUE(cw::test::wait_until([&] { return ring->read.load() >= ring->written.load(); }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double frames = static_cast<double>(ring->read.load()) / 2;
    // A buffer and a period of slack beside what the wall clock allows.
    EXPECT_LE(frames, 48'000.0 * (seconds + 0.1)) << "in " << seconds << " s";
}
