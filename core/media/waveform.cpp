/*
 * Runs ffmpeg to turn one audio stream into raw samples and folds them into a fixed number of
 * peaks. A WaveformJob starts a detached thread that runs `decode`. That starts the child and a
 * second thread, which blocks on the pipe in `gather`, while `decode` itself polls for the result,
 * the deadline and the flag that says the job was left. The peaks come back over a channel, and
 * the shared flag is the one signal from the job to its threads.
 */
#include "core/media/waveform.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <variant>

#include "core/ffmpeg/input_arg.h"
#include "core/ffmpeg/steady.h"
#include "core/log.h"
#include "core/media/thumbs_cache.h"
#include "core/player/audio_pipe.h"
#include "core/process.h"
#include "core/thread.h"

namespace cw::media::waveform {

namespace {

using Clock = std::chrono::steady_clock;
using Message = std::variant<Gathering, IoError>;

// Reads one little-endian signed sample. The negation is done in 32 bits because -32768 has no
// positive 16-bit signed counterpart; its magnitude 32768 still fits the unsigned result.
std::uint16_t magnitude(const std::uint8_t* p) {
    auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    return static_cast<std::uint16_t>(v < 0 ? -static_cast<std::int32_t>(v) : v);
}

// Two channels of 16-bit samples make a frame of 4 bytes, which is what `kFrameBytes` and `fold`
// count on. Change the channel count or sample format here and both must follow.
std::vector<std::string> arguments(const fs::path& path, std::uint32_t stream, const std::string& filter) {
    std::vector<std::string> a{"-hide_banner", "-nostdin", "-i",  ffmpeg::input_arg(path), "-map", "0:a:" + std::to_string(stream),
                               "-af",          filter,     "-ac", "2",           "-ar", std::to_string(kRate),
                               "-f",           "s16le",    "pipe:1"};
    if (ffmpeg::steady::time_follows_the_streams_in_use(path)) {
        auto keep = ffmpeg::steady::throwaway();
        a.insert(a.end(), keep.begin(), keep.end());
    }
    return a;
}

}  // namespace

std::string DecodeError::text() const {
    switch (kind) {
        case Kind::Io: return io.message();
        case Kind::NoSound: return "ffmpeg did not read its sound";
        case Kind::LateSound: return "its sound would start after the media's end";
        case Kind::TimedOut: return "ffmpeg did not answer in time";
        case Kind::Left: return "the media was left meanwhile";
    }
    return {};
}

std::uint64_t expected_frames(Duration duration) {
    double frames = (static_cast<double>(duration.secs) + duration.nanos / 1e9) * kRate;
    std::uint64_t n = 0;
    // Converting a double beyond the 64-bit range to an integer is undefined, so such a value is
    // saturated first.
    if (frames >= 18446744073709551615.0)
        n = UINT64_MAX;
    else if (frames > 0)
        n = static_cast<std::uint64_t>(frames);
    // `fold` divides by this count, so it must not be zero. A duration of 1.5 s gives 12,000
    // frames.
    return n == 0 ? 1 : n;
}

// Maps a frame to its bucket by its position in the expected length: with 12,000 expected frames,
// frame 6,000 goes to 6,000 × 1,000 / 12,000 = bucket 500. `frames_read` carries the position from
// one call to the next.
std::size_t fold(Gathering& g, const std::uint8_t* bytes, std::size_t size) {
    std::size_t whole = size / kFrameBytes * kFrameBytes;
    for (std::size_t at = 0; at < whole; at += kFrameBytes, ++g.frames_read) {
        std::uint64_t scaled = 0;
        if (__builtin_mul_overflow(g.frames_read, std::uint64_t{kPeaks}, &scaled)) scaled = UINT64_MAX;
        std::uint64_t bucket = scaled / g.expected_frames;
        // Sound that runs past the expected length is still counted in `frames_read` but changes
        // no peak.
        if (bucket >= kPeaks) continue;
        std::uint16_t m = std::max(magnitude(bytes + at), magnitude(bytes + at + 2));
        // Dividing by 32768 keeps a peak within 0 to 1, with 1 reached only by the sample -32768.
        float peak = static_cast<float>(m) / 32768.0f;
        if (peak > g.peaks[bucket]) g.peaks[bucket] = peak;
    }
    return whole;
}

Result<Gathering, IoError> gather(int fd, Duration duration, std::uint64_t lead_bytes) {
    Gathering g;
    g.expected_frames = expected_frames(duration);
    std::vector<std::uint8_t> buffer(kBuffer);
    std::size_t held = 0;
    for (;;) {
        // After a fold at most 3 bytes are held, so there is always room, and a read that gives 0
        // means the end of the pipe.
        std::size_t room = kBuffer - held;
        std::size_t got = 0;
        // The silence takes the same path as real bytes, so it moves `frames_read` on and the
        // first real sample lands in its proper bucket.
        if (lead_bytes > 0) {
            got = static_cast<std::size_t>(std::min<std::uint64_t>(room, lead_bytes));
            std::memset(buffer.data() + held, 0, got);
            lead_bytes -= got;
        } else {
            ssize_t n = ::read(fd, buffer.data() + held, room);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return err(IoError::from_errno());
            if (n == 0) return g;
            got = static_cast<std::size_t>(n);
        }
        held += got;
        std::size_t used = fold(g, buffer.data(), held);
        // A read may end in the middle of a frame. Its bytes move to the front, to be completed by
        // the next read.
        std::memmove(buffer.data(), buffer.data() + used, held - used);
        held -= used;
    }
}

Result<Peaks, DecodeError> decode(const fs::path& ffmpeg, const fs::path& media, std::uint32_t stream,
                                  Duration duration, std::chrono::nanoseconds limit,
                                  const std::shared_ptr<std::atomic<bool>>& left) {
    using Kind = DecodeError::Kind;
    // Set before the probe below, so the time the probe takes counts against the limit.
    auto deadline = Clock::now() + limit;
    if (left->load()) return err(DecodeError{Kind::Left, {}});
    fs::path path = thumbs::absolute(media);

    auto lead_frames = player::audio_pipe::leading_frames(ffmpeg, path, stream, kRate);
    const std::string filter = player::audio_pipe::resample_filter(!lead_frames);
    std::uint64_t lead_bytes = 0;
    if (lead_frames) {
        // A probed start past the end would feed silence for ever; past the duration it
        // could fold nothing anyway.
        if (*lead_frames >= expected_frames(duration)) return err(DecodeError{Kind::LateSound, {}});
        // A lead of 8,000 frames, one second, becomes 32,000 zero bytes that `gather` folds before
        // it reads the pipe.
        lead_bytes = *lead_frames * kFrameBytes;
    }

    auto cmd = process::background_command(ffmpeg);
    cmd.arg_list(arguments(path, stream, filter))
        .std_out(process::Stdio::Pipe)
        .std_err(process::Stdio::Null)
        .env_remove(process::kOutlivingChildVar);
    auto spawned = process::spawn_retrying(cmd);
    if (!spawned) return err(DecodeError{Kind::Io, spawned.error()});
    process::ChildGuard child(std::move(*spawned));
    if (!child->std_out) return err(DecodeError{Kind::NoSound, {}});

    // A blocking read can see neither the deadline nor the flag, so it gets its own thread and
    // this one stays free to poll.
    auto [tx, rx] = make_channel<Message>();
    auto started = thread::start_detached(
        "cwr-waveform-read", [tx = std::move(tx), out = std::move(child->std_out), duration, lead_bytes]() mutable {
            // The thread is not joined and may outlive `decode`, so it works only on what it
            // captured by value.
            auto r = gather(out.get(), duration, lead_bytes);
            out = {};
            if (r)
                tx.send(std::move(*r));
            else
                tx.send(std::move(r.error()));
        });
    if (!started) return err(DecodeError{Kind::Io, std::move(started).error()});

    for (;;) {
        if (Clock::now() >= deadline) return err(DecodeError{Kind::TimedOut, {}});
        auto got = rx.recv_timeout(kPoll);
        // The sender went away without a message, so no peaks can come any more.
        if (got.status == RecvStatus::Disconnected) return err(DecodeError{Kind::NoSound, {}});
        if (!got.ok()) {
            if (left->load()) return err(DecodeError{Kind::Left, {}});
            continue;
        }
        if (auto* e = std::get_if<IoError>(&*got.value)) return err(DecodeError{Kind::Io, *e});
        auto& g = std::get<Gathering>(*got.value);
        // The end of the pipe does not show that ffmpeg succeeded. The peaks are held back until
        // the child has exited, and a failed exit or zero frames discards them.
        for (;;) {
            if (left->load()) return err(DecodeError{Kind::Left, {}});
            if (Clock::now() >= deadline) return err(DecodeError{Kind::TimedOut, {}});
            auto status = child->try_wait();
            if (!status) return err(DecodeError{Kind::Io, status.error()});
            if (*status) {
                if (!process::succeeded(**status) || g.frames_read == 0) return err(DecodeError{Kind::NoSound, {}});
                return std::move(g.peaks);
            }
            std::this_thread::sleep_for(kPoll);
        }
    }
}

}  // namespace cw::media::waveform

namespace cw::media {

Result<WaveformJob, IoError> WaveformJob::start(const std::filesystem::path& ffmpeg, const std::filesystem::path& path,
                                                waveform::Duration duration, std::uint32_t stream,
                                                std::function<void()> wake) {
    WaveformJob job;
    job.left_ = std::make_shared<std::atomic<bool>>(false);
    auto [tx, rx] = make_channel<waveform::Peaks>();
    job.peaks_ = std::move(rx);
    // Returning here drops the sender, so the first `try_take` finds the channel closed and marks
    // the job as ended.
    if (duration.secs == 0 && duration.nanos == 0) return job;
    auto started = thread::start_detached("cwr-waveform", [tx = std::move(tx), ffmpeg, path, duration, left = job.left_,
                                                           stream, wake = std::move(wake)]() {
        auto r = waveform::decode(ffmpeg, path, stream, duration, waveform::kLimit, left);
        if (r) {
            // The flag may have been set after the last look inside `decode`, so it is read again
            // before the peaks are sent.
            if (left->load()) return;
            // `wake` runs on this background thread, and only after the peaks are in the channel,
            // so whoever it wakes can take them.
            if (tx.send(std::move(*r)) && wake) wake();
            return;
        }
        if (r.error().kind == waveform::DecodeError::Kind::Left) return;
        log::info(waveform::kTarget, "{} has no waveform: {}", log::outside(path.string()), r.error().text());
    });
    if (!started) return err(std::move(started).error());
    return job;
}

void WaveformJob::leave() {
    // A job that was moved from has no flag.
    if (left_) left_->store(true);
}

WaveformJob& WaveformJob::operator=(WaveformJob&& o) noexcept {
    if (this != &o) {
        // The old job must be told first: once `left_` is replaced, nothing here could reach its
        // thread.
        leave();
        peaks_ = std::move(o.peaks_);
        left_ = std::move(o.left_);
    }
    return *this;
}

// Only sets the flag and does not wait for the thread.
WaveformJob::~WaveformJob() { leave(); }

std::optional<waveform::Peaks> WaveformJob::try_take() {
    auto got = peaks_.try_recv();
    // A value and a closed channel both end the job; only an empty channel means asking again
    // later.
    if (got.status != RecvStatus::Empty) ended_ = true;
    if (!got.ok()) return std::nullopt;
    return std::move(got.value);
}

}  // namespace cw::media
