// The sound output's data callback per 10 ms period, and the whole output on the real-time
// test device against a bare ALSA write loop with the same buffer and period: CPU time per
// period and underruns. The device run also checks the clock against what was heard over
// CW_AUDIO_BENCH_SECONDS (60 by default).
#include <benchmark/benchmark.h>

#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/platform/audio.h"
#include "support/alsa_home.h"

using namespace cw::app::platform::audio;
using cw::player::audio_pipe::AudioFeed;
using cw::player::audio_pipe::Ring;

namespace {

// CPU time of this process's thread of that name, from the scheduler's own count.
double thread_cpu_seconds(const std::string& name) {
    // Takes the first task whose comm matches. The kernel cuts comm to 15 characters, so a longer
    // name would not be found. With no match the result is 0, so a caller has to ask while the
    // thread is still alive.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0;
        // The first field of schedstat is the time spent on the processor, in nanoseconds:
        // 2500000000 gives 2.5 s.
        stat >> ns;
        return ns / 1e9;
    }
    return 0;
}

// Counts the calling thread alone, which fits the bare loop because it writes to the device on the
// benchmark's own thread.
double this_thread_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double run_seconds() {
    const char* s = std::getenv("CW_AUDIO_BENCH_SECONDS");
    return s ? std::atof(s) : 60.0;
}

// The device's start time is subtracted from this value, so both have to come from the same
// monotonic clock.
std::int64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void BM_Callback(benchmark::State& state) {
    const unsigned channels = static_cast<unsigned>(state.range(0));
    const auto format = static_cast<SampleFormat>(state.range(1));
    auto [sink, clock] = cw::player::audio_pipe::audio_output();
    AudioFeed feed{1, std::make_shared<Ring>(), {}};
    // The feed is moved into the clock on the next line, so a second owner of the ring is kept
    // here for refilling it.
    auto ring = feed.ring;
    clock.feed(std::move(feed));
    DataCallback cb{std::move(sink), {}, channels, format};
    cb.scratch.reserve(960);
    // The callback writes raw bytes in the device's format: two F32 channels need 480 × 2 × 4 =
    // 3840 bytes for one period.
    std::vector<std::uint8_t> out(480 * channels * bytes_of(format));
    for (auto _ : state) {
        // Only the write counter moves and no samples are stored, so the refill adds almost
        // nothing to the time.
        ring->written.store(ring->read.load() + 960);  // a full period waiting each time
        cb(out.data(), 480 * channels, 1920);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("one 10 ms period");
}

// Our output with a feed kept full, on the paced device.
void BM_OutputOnPacedDevice(benchmark::State& state) {
    // Declared before the loop so that it outlives every stream opened inside it.
    cw::test::AlsaHome home(cw::test::paced_default("FLOAT_LE", 2, 2));
    for (auto _ : state) {
        auto opened = open_default();
        if (!opened) return state.SkipWithError(opened.error().c_str());
        AudioFeed feed{1, std::make_shared<Ring>(), {}};
        auto ring = feed.ring;
        std::atomic<bool> done{false};
        std::thread producer([&] {
            while (!done) {
                // Both counters only grow and are reduced modulo the capacity when indexing, so w
                // - r is the number of samples still unread. With w = 1000 and r = 400, 600 are
                // waiting and capacity - 600 may be written without touching them.
                const auto w = ring->written.load(), r = ring->read.load();
                const auto room = ring->capacity - (w - r);
                for (std::uint64_t i = 0; i < room; ++i) ring->samples[(w + i) % ring->capacity] = 0.001f;
                // Stored after the samples with release order, so a reader that acquires the new
                // count also sees the samples it covers.
                ring->written.store(w + room, std::memory_order_release);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        while (ring->written.load() < ring->capacity) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Handed over only once the ring has been filled, so the output does not start on an empty
        // feed.
        opened->clock.feed(std::move(feed));
        const auto underruns0 = cw::test::paced_underruns();
        // The processor time before the feed was attached is taken off later, which leaves opening
        // the device out of the figure.
        const double cpu0 = thread_cpu_seconds("audio-stream");
        const auto& shared = *opened->clock.shared();
        std::uint64_t last = shared.seq.load(), samples = 0, late = 0;
        double ahead = -1e9, worst_behind = 0;
        const auto t_end = mono_ns() + static_cast<std::int64_t>(run_seconds() * 1e9);
        while (mono_ns() < t_end) {
            const auto seq = shared.seq.load(std::memory_order_acquire);
            // An unchanged number means nothing new was published, and an odd one that a write is
            // under way. Either way the loop waits 200 µs, so each publication is judged at most
            // once.
            if (seq == last || seq % 2) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            last = seq;
            const auto position = shared.read().position;
            // Read after the position, so a delay between the two reads makes the clock look late
            // and not early.
            const auto now = mono_ns();
            const auto start = cw::test::paced_start_ns(), first = cw::test::paced_first_sound();
            if (start <= 0 || first < 0 || position == 0) continue;
            // Milliseconds the clock is ahead of what was heard, at 48 frames per ms. Position
            // 4800 is 100 ms; 110 ms after the start, with the first sound at frame 480 (10 ms),
            // 100 ms were heard, so e is 0. A negative e means the clock is behind.
            const double e = position / 48.0 - ((now - start) / 1e6 - first / 48.0);
            ahead = std::max(ahead, e);
            worst_behind = std::min(worst_behind, e);
            if (e < -1.0) ++late;
            ++samples;
        }
        // Read while the stream is still open, since the lookup by name gives 0 once the thread is
        // gone.
        const double cpu = thread_cpu_seconds("audio-stream") - cpu0;
        done = true;
        producer.join();
        // A period is 10 ms, so there are 100 a second: 60 s make 6000 periods, and 0.06 s of
        // processor time comes to 10 µs each.
        const double periods = run_seconds() * 100;
        state.counters["cpu_us_per_period"] = cpu / periods * 1e6;
        state.counters["underruns"] = static_cast<double>(cw::test::paced_underruns() - underruns0);
        state.counters["clock_ahead_ms_max"] = ahead;
        state.counters["late_over_1ms_pct"] = samples ? 100.0 * late / samples : 0;
        state.counters["clock_behind_ms_worst"] = worst_behind;
    }
}

// A bare ALSA loop writing silence one period at a time with the same buffer and period.
void BM_BareAlsaLoop(benchmark::State& state) {
    cw::test::AlsaHome home(cw::test::paced_default("FLOAT_LE", 2, 2));
    for (auto _ : state) {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return state.SkipWithError("no device");
        // The 0 after the rate forbids ALSA to resample, so a device that can't run at 48 kHz
        // fails here.
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 48000, 0, kBufferMicros) < 0)
            return state.SkipWithError("no configuration");
        snd_pcm_uframes_t buffer = 0, period = 0;
        snd_pcm_get_params(pcm, &buffer, &period);
        std::vector<float> silence(period * 2, 0.0f);
        const auto underruns0 = cw::test::paced_underruns();
        const double cpu0 = this_thread_cpu_seconds();
        // A sixth of the other run's length: 10 s when the default of 60 s stands.
        const auto t_end = mono_ns() + static_cast<std::int64_t>(run_seconds() / 6 * 1e9);
        while (mono_ns() < t_end) {
            // The device was opened in blocking mode, so this call waits for room and the device
            // sets the pace of the loop. A negative result, such as an underrun, goes to the
            // recovery call, which prepares the stream for the next write.
            auto n = snd_pcm_writei(pcm, silence.data(), period);
            if (n < 0) snd_pcm_recover(pcm, static_cast<int>(n), 1);
        }
        const double cpu = this_thread_cpu_seconds() - cpu0;
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
        // Uses the period the device really gave: 10 s at 48000 Hz with 480 frames a period is
        // 1000 periods.
        state.counters["cpu_us_per_period"] = cpu / (run_seconds() / 6 * 48000.0 / period) * 1e6;
        state.counters["underruns"] = static_cast<double>(cw::test::paced_underruns() - underruns0);
        state.counters["period_frames"] = static_cast<double>(period);
    }
}

}  // namespace

// Each pair is the channel count and the sample format, read back in that order through
// state.range.
BENCHMARK(BM_Callback)
    ->Args({2, static_cast<int>(SampleFormat::F32)})
    ->Args({2, static_cast<int>(SampleFormat::I16)})
    ->Args({6, static_cast<int>(SampleFormat::U16)})
    ->Unit(benchmark::kMicrosecond);
// One iteration is enough because the body sets its own length by the clock.
BENCHMARK(BM_OutputOnPacedDevice)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_BareAlsaLoop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
