/*
 * Runs ffmpeg on a thread of its own and moves its decoded stereo floats into a ring buffer that
 * the returned AudioFeed shares. spawn sets up the ring, the shared state and a wake channel; run
 * then builds the command, pushes any leading silence and copies the child's output until it ends,
 * fails or is stopped. Stopping means setting the shared flag and then sending a wake. Errors and
 * the end of sound are left in Shared for the owner to look up. Samples are handled in pairs
 * throughout, so the channels cannot swap.
 */
#include "core/player/audio_pipe.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/cancel.h"
#include "core/ffmpeg/input_arg.h"
#include "core/ffmpeg/probe.h"
#include "core/ffmpeg/steady.h"
#include "core/json_strict.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::player::audio_pipe {

namespace {

using child_watch::Wake;

// Relaxed is enough, since the flag guards no other data.
bool stopped(const Shared& s) { return s.stop.load(std::memory_order_relaxed); }

// Both counters are running totals, not positions: capacity 8, written 10 and read 6 mean 4 held
// and 4 free. The acquire load makes sure the consumer is done with the slots before they are
// overwritten.
std::size_t free_room(const Ring& ring) {
    const auto held = ring.written.load(std::memory_order_relaxed) - ring.read.load(std::memory_order_acquire);
    return ring.capacity - static_cast<std::size_t>(held);
}

// Writes k samples (k even) after `written`, then publishes them.
void write_into(Ring& ring, Shared& shared, const float* samples, std::size_t k) {
    // The caller must have checked that k fits in the free room. With capacity 8, w = 6 and k = 4,
    // two samples go to slots 6 and 7 and two to slots 0 and 1. Null samples stand for silence.
    const std::uint64_t w = ring.written.load(std::memory_order_relaxed);
    const std::size_t at = static_cast<std::size_t>(w % ring.capacity);
    const std::size_t first = std::min(k, ring.capacity - at);
    if (samples) {
        std::memcpy(&ring.samples[at], samples, first * sizeof(float));
        std::memcpy(&ring.samples[0], samples + first, (k - first) * sizeof(float));
    } else {
        std::fill_n(&ring.samples[at], first, 0.0f);
        std::fill_n(&ring.samples[0], k - first, 0.0f);
    }
    // Stored last and with release, so a consumer that acquires the new total also sees the
    // samples below it.
    ring.written.store(w + k, std::memory_order_release);
    shared.pushed.fetch_add(k, std::memory_order_relaxed);
}

PumpEnd read_sound(int fd, Ring& ring, Shared& shared, std::uint64_t lead) {
    if (!push_silence(ring, shared, lead) || stopped(shared)) return {};
    std::uint8_t bytes[kReadBytes];
    float samples[kReadBytes / sizeof(float)];
    std::size_t carried = 0;
    for (;;) {
        ssize_t n = ::read(fd, bytes + carried, kReadBytes - carried);
        if (n < 0) {
            if (errno == EINTR) {
                if (stopped(shared)) return {};
                continue;
            }
            return {PumpEnd::Kind::Failed, IoError::from_errno()};
        }
        if (n == 0) return {PumpEnd::Kind::EndOfOutput, {}};
        // One frame is 8 bytes, two 4-byte floats, and a read may end inside one. With 13 bytes
        // held, 8 are pushed and 5 move to the front for the next read to complete. carried stays
        // below 8, so the buffer does not fill up and make read ask for 0 bytes, which would look
        // like the end of output.
        const std::size_t held = carried + static_cast<std::size_t>(n);
        const std::size_t whole = held / 8 * 8;
        std::memcpy(samples, bytes, whole);  // little-endian floats, as this machine keeps them
        carried = held - whole;
        std::memmove(bytes, bytes + whole, carried);
        if (!push_samples(ring, shared, samples, whole / sizeof(float))) return {};
        if (stopped(shared)) return {};
    }
}

void run(AudioRequest rq, std::shared_ptr<Ring> ring, std::shared_ptr<Shared> shared, Receiver<Wake> wake_rx,
         Sender<Wake> wake_tx) {
    if (stopped(*shared)) return;
    std::string filter = resample_filter(true);
    std::uint64_t lead = 0;
    // Sound may begin later than the file does. When the gap can be measured, it is pushed as
    // silence and the filter goes without first_pts=0; otherwise the filter does the padding.
    // Using both would delay the sound twice.
    if (rq.start.is_zero()) {
        if (auto n = leading_frames(rq.ffmpeg, rq.path, rq.track, kRate)) {
            filter = resample_filter(false);
            lead = *n;
        }
    }
    // The probe can take a while, so stop is checked again before a child is started.
    if (stopped(*shared)) return;

    auto cmd = process::command(std::filesystem::absolute(rq.ffmpeg));
    cmd.arg_list(arguments(rq, filter));
    cmd.std_out(process::Stdio::Pipe).std_err(process::Stdio::Pipe);
    auto started = process::spawn_retrying(cmd);
    if (!started) {
        shared->fail(fmt::format("ffmpeg could not start: {}", started.error().message()));
        return;
    }
    process::Child child = std::move(started.value());
    if (!child.std_out) {
        process::ChildGuard(std::move(child)).drop();
        shared->fail("ffmpeg could not start: ffmpeg started without a stdout pipe");
        return;
    }
    auto read = [&ring = *ring, &shared = *shared, lead](int fd) { return read_sound(fd, ring, shared, lead); };
    const auto fail = [&](std::string text) { shared->fail(std::move(text)); };
    auto seen = child_watch::own_child(child, read, wake_rx, wake_tx, shared->stop, fail);
    // After a stop the outcome no longer matters: no error is recorded and ended stays false.
    if (stopped(*shared)) return;
    switch (seen.reader.kind) {
    case PumpEnd::Kind::Failed:
        shared->fail(fmt::format("reading ffmpeg's sound failed: {}", seen.reader.error.message()));
        break;
    case PumpEnd::Kind::EndOfOutput:
        // End of output alone does not prove success, since a crashing ffmpeg closes its pipe too.
        // A failed exit status turns it into an error; with no status of its own to judge by, it
        // counts as a normal end.
        if (seen.own_status && !process::succeeded(*seen.own_status))
            shared->fail(child_watch::failure_text(*seen.own_status, seen.stderr_text));
        else
            shared->ended.store(true, std::memory_order_release);
        break;
    case PumpEnd::Kind::Stopped: break;
    }
}

// A start_time member read as a number: a JSON number, or a text holding one.
std::optional<double> start_time_of(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find("start_time");
    if (it == object.end()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return ffmpeg::probe::parse_float(utf8::trim(it->get_ref<const std::string&>()));
    return std::nullopt;
}

}  // namespace

// Blocks while the ring is full, sleeping between tries, and returns false once stopped. count
// must be even: a single leftover sample would round k down to 0 and leave the loop waiting for a
// stop.
bool push_samples(Ring& ring, Shared& shared, const float* samples, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (stopped(shared)) return false;
        // Rounds down to whole frames: with 10 samples left and room for 5, it writes 4.
        const std::size_t k = std::min(count - done, free_room(ring)) / 2 * 2;
        if (k == 0) {
            sleep_steady(kFullWait);
            if (stopped(shared)) return false;
            continue;
        }
        write_into(ring, shared, samples + done, k);
        done += k;
    }
    return true;
}

bool push_silence(Ring& ring, Shared& shared, std::uint64_t frames) {
    while (frames > 0) {
        if (stopped(shared)) return false;
        // Counted in frames, so doubled to get samples. The chunk limit also means stop is checked
        // between chunks of a long silence.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(frames, kSilenceChunkFrames)) * 2;
        const std::size_t k = std::min(chunk, free_room(ring)) / 2 * 2;
        if (k == 0) {
            sleep_steady(kFullWait);
            if (stopped(shared)) return false;
            continue;
        }
        write_into(ring, shared, nullptr, k);
        frames -= k / 2;
    }
    return true;
}

std::string resample_filter(bool from_zero) {
    return from_zero ? "aresample=async=1:min_hard_comp=0.02:first_pts=0" : "aresample=async=1:min_hard_comp=0.02";
}

std::vector<std::string> arguments(const AudioRequest& rq, const std::string& filter) {
    std::vector<std::string> a = {"-nostdin", "-hide_banner", "-loglevel", "error"};
    // Before -i, so that ffmpeg seeks in the input; after it, everything up to the start would be
    // decoded and thrown away.
    if (!rq.start.is_zero()) a.insert(a.end(), {"-ss", media_time::seek_text(rq.start)});
    // The "?" lets the map match nothing without an error. Two channels of f32le are what the
    // 8-byte frames in read_sound rely on.
    a.insert(a.end(), {"-i", ffmpeg::input_arg(rq.path), "-vn", "-sn", "-map", fmt::format("0:a:{}?", rq.track), "-af",
                       filter, "-ac", "2", "-ar", "48000", "-f", "f32le", "pipe:1"});
    if (ffmpeg::steady::time_follows_the_streams_in_use(rq.path)) {
        const auto more = ffmpeg::steady::throwaway();
        a.insert(a.end(), more.begin(), more.end());
    }
    return a;
}

// Keeps the folder and whatever follows "ffmpeg" in the name: "ffmpeg-7.exe" gives
// "ffprobe-7.exe". Any other name gives plain "ffprobe".
std::filesystem::path ffprobe_beside(const std::filesystem::path& ffmpeg) {
    const std::string name = utf8::lossy(ffmpeg.filename().native());
    const std::string probe = name.size() > 5 && name.starts_with("ffmpeg") ? "ffprobe" + name.substr(6) : "ffprobe";
    return std::filesystem::path(ffmpeg).replace_filename(probe);
}

// The gap between file start and stream start, in frames: 1.5 s less 1.0 s at a rate of 48000
// gives 24000. A missing file start counts as 0, but a missing stream start gives nothing. That
// differs from 0, which means a known gap of none.
std::optional<std::uint64_t> leading_frames_of(std::string_view json, std::uint32_t rate) {
    auto parsed = json_strict::parse(json, json_strict::lenient());
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& doc = *parsed;
    auto streams = doc.find("streams");
    if (streams == doc.end() || !streams->is_array() || streams->empty()) return std::nullopt;
    const auto stream_start = start_time_of(streams->front());
    if (!stream_start) return std::nullopt;
    auto format = doc.find("format");
    const double file_start = format == doc.end() ? 0.0 : start_time_of(*format).value_or(0.0);
    const double d = *stream_start - file_start;
    if (!std::isfinite(d)) return std::nullopt;
    if (d <= 0) return 0;
    return saturating_cast<std::uint64_t>(std::round(d * rate));
}

std::optional<std::uint64_t> leading_frames(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                                            std::uint32_t track, std::uint32_t rate) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || ec) return std::nullopt;
    auto cmd = process::command(std::filesystem::absolute(ffprobe_beside(ffmpeg)));
    cmd.arg("-v", "error", "-select_streams", fmt::format("a:{}", track), "-show_entries",
            "format=start_time:stream=start_time", "-print_format", "json", ffmpeg::input_arg(path));
    auto run = process::run_command_watching(std::move(cmd), kProbeDeadline);
    // Every failure to measure gives nothing rather than an error, and run then falls back to the
    // padding filter.
    if (!run || !run->success) return std::nullopt;
    return leading_frames_of(run->text, rate);
}

// A later failure replaces an earlier text. Logging comes before the lock, which covers the
// assignment alone.
void Shared::fail(std::string text) {
    log::warn(kTarget, "audio pipe: {}", log::outside(text));  // holds ffmpeg's own words
    std::lock_guard lk(mu);
    error = std::move(text);
}

std::optional<std::string> Shared::error_copy() {
    std::lock_guard lk(mu);
    return error;
}

Result<std::pair<AudioPipe, AudioFeed>, IoError> AudioPipe::spawn(AudioRequest request) {
    auto ring = std::make_shared<Ring>();
    auto shared = std::make_shared<Shared>();
    auto [wake_tx, wake_rx] = make_channel<Wake>();
    AudioPipe pipe;
    // The thread gets its own copies of the request, the shared pointers and the sender, so what
    // it uses stays alive even after the pipe is detached or gone.
    auto started = thread::start(
        "audio-pipe", [rq = request, ring, shared, wake_rx = std::move(wake_rx), wake_tx = wake_tx]() mutable {
            run(std::move(rq), std::move(ring), std::move(shared), std::move(wake_rx), std::move(wake_tx));
        });
    if (!started) return err(std::move(started).error());
    pipe.thread_.emplace(std::move(started).value());
    AudioFeed feed{request.generation, ring, request.start};
    pipe.wake_.emplace(std::move(wake_tx));
    pipe.generation_ = request.generation;
    pipe.request_ = std::move(request);
    pipe.shared_ = std::move(shared);
    return std::pair<AudioPipe, AudioFeed>(std::move(pipe), std::move(feed));
}

AudioPipe& AudioPipe::operator=(AudioPipe&& o) noexcept {
    if (this != &o) {
        // The old thread must be joined before its handle is overwritten. The optionals are
        // exchanged for nullopt because a moved-from optional still holds a value, which the
        // source would later try to wake or join.
        shutdown();
        wake_ = std::exchange(o.wake_, std::nullopt);
        request_ = std::move(o.request_);
        shared_ = std::move(o.shared_);
        thread_ = std::exchange(o.thread_, std::nullopt);
        generation_ = o.generation_;
    }
    return *this;
}

std::optional<std::string> AudioPipe::error() const { return shared_ ? shared_->error_copy() : std::nullopt; }

// The flag is set before the wake is sent, so whoever wakes finds it. Resetting the sender makes a
// second call harmless.
void AudioPipe::stop_and_wake() {
    if (shared_) shared_->stop.store(true, std::memory_order_relaxed);
    if (wake_) {
        (void)wake_->send({});
        wake_.reset();
    }
}

// For callers that cannot wait: the thread is told to stop and winds down by itself.
void AudioPipe::detach() && {
    stop_and_wake();
    if (thread_) {
        if (thread_->joinable()) thread_->detach();
        thread_.reset();
    }
}

// Blocks until run returns, which can include a probe in progress, as that does not look at the
// stop flag.
void AudioPipe::shutdown() {
    stop_and_wake();
    if (thread_) {
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
}

}  // namespace cw::player::audio_pipe
