/*
 * Turns a media file into published subtitles. The calling thread starts ffmpeg and gathers its
 * samples, while two detached threads empty its output and error pipes; samples reach the caller
 * through a channel, error lines through a locked tail. The full sample buffer then goes to the
 * recognizer, whose text is written to a staged file and published beside the media. Each step
 * returns early on failure or cancellation and leaves the cleanup to destructors, so the guards
 * must exist before the returns they cover.
 */
#include "core/whisper/embedded.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/channel.h"
#include "core/ffmpeg/lines.h"
#include "core/ffmpeg/run.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/process.h"
#include "core/thread.h"

namespace cw::whisper::embedded {

namespace {

constexpr std::string_view kTarget = "clipwright_core::whisper::embedded";

using engine::TranscribeError;
using Kind = TranscribeError::Kind;
using ffmpeg::run::RunError;

// Shared by the error reader and extract_audio through a shared_ptr, because the detached reader
// may still be running when the call has returned.
struct ErrorTail {
    std::mutex mu;
    std::deque<std::string> lines;

    std::vector<std::string> copy() {
        std::lock_guard lk(mu);
        return {lines.begin(), lines.end()};
    }
};

// Ends at end of file, on a read error or when the receiver is gone. Returning destroys the
// sender, which the receiving loop sees as Disconnected.
void read_samples(fd::Fd out, Sender<std::vector<float>> tx) {
    std::vector<unsigned char> buf(kPieceBytes);
    SampleAssembler assembler;
    for (;;) {
        const ssize_t n = ::read(out.get(), buf.data(), buf.size());
        // A signal can interrupt the read before any byte arrives; that is not the end of the
        // sound.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::vector<float> samples;
        // The extra one is for a sample begun in the previous piece: 3 bytes carried and 5 read
        // make 2 samples, 5 / 4 + 1.
        samples.reserve(static_cast<std::size_t>(n) / 4 + 1);
        assembler.feed({buf.data(), static_cast<std::size_t>(n)}, samples);
        if (!samples.empty() && !tx.send(std::move(samples))) return;
    }
}

// Keeps emptying the error pipe, since ffmpeg would block once it filled up. The signal on `ended`
// comes after the last line, so whoever receives it can copy a finished tail.
void read_errors(fd::Fd err_out, std::shared_ptr<ErrorTail> tail, Sender<bool> ended) {
    ffmpeg::lines::read_lines(err_out.get(), [&](std::string line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        std::lock_guard lk(tail->mu);
        if (tail->lines.size() >= kErrorLines) tail->lines.pop_front();
        tail->lines.push_back(std::move(line));
        return true;
    });
    ended.send(true);
}

// The share of the first tenth: 480,000 samples (30 s) of a 60 s file give 0.05. A duration of
// zero or less gives 0.1 without dividing, and sound longer than announced stays at 0.1.
std::optional<double> decoding_fraction(std::size_t samples, std::optional<std::chrono::nanoseconds> duration) {
    if (!duration) return std::nullopt;
    const double seconds = std::chrono::duration<double>(*duration).count();
    if (seconds <= 0) return 0.1;
    return 0.1 * std::min(1.0, static_cast<double>(samples) / kSampleRate / seconds);
}

// A child ended by a signal has no exit code and gives -1.
int exit_code(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

}  // namespace

// Two pieces of 6 bytes make 3 samples: the first gives one and leaves 2 bytes in `carry`; the
// second completes that sample with 2 bytes and holds one more.
void SampleAssembler::feed(std::span<const unsigned char> piece, std::vector<float>& out) {
    auto emit = [&out](const unsigned char* b) {
        // Built by shifts, so the result depends neither on the host's byte order nor on the
        // alignment of the piece.
        const std::uint32_t bits = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                                   std::uint32_t{b[3]} << 24;
        out.push_back(std::bit_cast<float>(bits));
    };
    std::size_t i = 0;
    if (carried > 0) {
        while (carried < 4 && i < piece.size()) carry[carried++] = piece[i++];
        // The piece was too short to complete the sample and is now wholly in `carry`.
        if (carried < 4) return;
        emit(carry);
        carried = 0;
    }
    for (; i + 4 <= piece.size(); i += 4) emit(piece.data() + i);
    while (i < piece.size()) carry[carried++] = piece[i++];
}

bool processor_supported() {
#if defined(__x86_64__) || defined(__i386__)
    // Fills the data that __builtin_cpu_supports reads; needed if this runs before static
    // constructors have.
    __builtin_cpu_init();
    return has_required_features([](std::string_view f) {
        // The builtin accepts only string literals, hence one line per name. The last return
        // answers for "bmi2"; a name added to has_required_features needs its own line here, or it
        // gets that answer.
        if (f == "avx") return __builtin_cpu_supports("avx") != 0;
        if (f == "avx2") return __builtin_cpu_supports("avx2") != 0;
        if (f == "fma") return __builtin_cpu_supports("fma") != 0;
        if (f == "f16c") return __builtin_cpu_supports("f16c") != 0;
        return __builtin_cpu_supports("bmi2") != 0;
    });
#else
    return false;
#endif
}

std::string too_long_text() {
    return fmt::format("the sound is longer than {} hours, the longest the embedded engine transcribes",
                       kMaxSound.count());
}

// The output format is a contract with the reader: f32le is what SampleAssembler decodes, and
// 16000 must equal kSampleRate. -nostdin keeps ffmpeg off this process's input.
std::vector<std::string> decode_arguments(const fs::path& media) {
    return {"-hide_banner", "-nostdin", "-n", "-i", media.string(), "-vn", "-ac", "1", "-ar", "16000", "-f", "f32le", "-"};
}

Result<std::vector<float>, TranscribeError> extract_audio(const fs::path& ffmpeg, const fs::path& media,
                                                          std::optional<std::chrono::nanoseconds> duration,
                                                          const engine::ProgressFn& on_progress,
                                                          const ffmpeg::run::CancelToken& cancel,
                                                          std::uint64_t max_samples) {
    const double max_seconds = static_cast<double>(max_samples) / kSampleRate;
    // Refuses before ffmpeg starts when the duration already tells; exactly 4 hours (230,400,000
    // samples) passes. An absent or understated duration is caught by `take`.
    if (duration && std::chrono::duration<double>(*duration).count() > max_seconds)
        return err(TranscribeError::failed(too_long_text()));

    process::Command cmd = process::command(ffmpeg);
    cmd.arg_list(decode_arguments(media));
    cmd.std_out(process::Stdio::Pipe).std_err(process::Stdio::Pipe);
    auto spawned = process::spawn_retrying(cmd);
    if (!spawned) return err(TranscribeError::from_run(RunError::start(std::move(spawned).error())));
    process::ChildGuard child(std::move(*spawned));
    if (!child->std_out) return err(TranscribeError::failed("the sound pipe of ffmpeg could not be opened"));
    if (!child->std_err) return err(TranscribeError::failed("the error pipe of ffmpeg could not be opened"));

    auto samples_ch = make_channel<std::vector<float>>();
    auto ended = make_oneshot<bool>();
    auto tail = std::make_shared<ErrorTail>();
    // The readers are unnamed: they belong to this call, not to a module's work.
    auto reading =
        thread::start_detached({}, [out = std::move(child->std_out), tx = std::move(samples_ch.sender)]() mutable {
            read_samples(std::move(out), std::move(tx));
        });
    // The second reader starts only if the first did, so one check below covers both.
    if (reading)
        reading =
            thread::start_detached({}, [e = std::move(child->std_err), tail, tx = std::move(ended.sender)]() mutable {
                read_errors(std::move(e), std::move(tail), std::move(tx));
            });
    if (!reading)
        return err(TranscribeError::failed("a reader of ffmpeg could not start: " + reading.error().message()));

    std::vector<float> buffer;
    if (duration) {
        // One second more than announced is reserved, so a slightly longer decode needs no
        // regrowth: 60 s reserve 976,000 samples.
        const double expected = std::chrono::duration<double>(*duration).count() * kSampleRate;
        buffer.reserve(static_cast<std::size_t>(std::min(expected + kSampleRate, static_cast<double>(max_samples))));
    }
    // False when the samples go beyond the bound.
    auto take = [&](std::vector<float>& list) {
        // Compares with the room left, without unsigned wrap-around: with a bound of 100 and 90
        // held, 10 more fit and 11 are refused whole.
        if (list.size() > max_samples - std::min<std::uint64_t>(max_samples, buffer.size())) return false;
        // Grown by doubling, but never past the bound.
        if (buffer.size() + list.size() > buffer.capacity())
            buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                std::max(buffer.capacity() * 2, buffer.size() + list.size()), max_samples)));
        buffer.insert(buffer.end(), list.begin(), list.end());
        if (on_progress) on_progress({decoding_fraction(buffer.size(), duration), std::nullopt, false});
        return true;
    };

    bool reader_open = true;
    int raw_status = 0;
    for (;;) {
        // Looked at before each wait, and a wait lasts at most kWaitRound, so a cancellation is
        // noticed within about 50 ms.
        if (cancel.is_cancelled()) return err(TranscribeError::of(Kind::Cancelled));
        auto polled = child->try_wait();
        if (!polled) return err(TranscribeError::from_run(RunError::io(std::move(polled).error())));
        if (*polled) {
            raw_status = **polled;
            break;
        }
        // ffmpeg can close its output before it exits. Receiving on the closed channel would
        // return at once, so the loop sleeps instead of spinning.
        if (!reader_open) {
            std::this_thread::sleep_for(kWaitRound);
            continue;
        }
        auto r = samples_ch.receiver.recv_timeout(kWaitRound);
        if (r.ok()) {
            if (!take(*r.value)) return err(TranscribeError::failed(too_long_text()));
        } else if (r.status == RecvStatus::Disconnected) {
            reader_open = false;
        }
    }
    // Samples may still be in the pipe or the channel after the exit. This takes them until the
    // reader ends, or until a second passes without a piece if something else holds the pipe open.
    for (;;) {
        auto r = samples_ch.receiver.recv_timeout(kDrainWait);
        if (!r.ok()) break;
        if (!take(*r.value)) return err(TranscribeError::failed(too_long_text()));
    }
    // On failure the error reader gets up to a second to finish, so that ffmpeg's last lines are
    // in the copied tail.
    if (!process::succeeded(raw_status)) {
        (void)ended.receiver.recv_timeout(kDrainWait);
        return err(TranscribeError::from_run(RunError::exited(exit_code(raw_status), tail->copy())));
    }
    return buffer;
}

Result<StagedFile, IoError> StagedFile::create(const fs::path& media) {
    const std::string stem = engine::folder_stem(media);
    const fs::path parent = media.parent_path();
    for (int n = 0; n < 1000; ++n) {
        fs::path p = parent / fmt::format(".{}.whisper-{}-{}", stem, ::getpid(), n);
        // O_EXCL makes checking and creating one step, so an existing file is never opened or
        // truncated; O_CLOEXEC keeps the descriptor out of programs started later.
        const int f = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (f >= 0) return StagedFile(std::move(p), fd::Fd(f));
        // Only a taken name is worth another number; an error such as an unwritable folder would
        // come back each time.
        if (errno != EEXIST) return err(IoError::from_errno());
    }
    return err(IoError::with_text(std::make_error_code(std::errc::file_exists), "no free work file beside the video"));
}

Result<void, IoError> StagedFile::write(std::string_view bytes) {
    auto w = fd::write_all(file_.get(), bytes);
    if (!w) return w;
    // Flushed before the caller publishes, so a crash soon after does not leave a published name
    // with missing text.
    return fd::sync(file_.get());
}

StagedFile::~StagedFile() {
    // An empty path marks an object that was moved from; its file belongs to the new owner.
    if (path_.empty()) return;
    file_.reset();
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        log::warn(kTarget, "the staged subtitles {} could not be removed: {}", log::outside(path_.string()),
                  IoError::from_errno().message());
}

EmbeddedEngine::EmbeddedEngine(fs::path ffmpeg)
    : ffmpeg_(std::move(ffmpeg)),
      available_(library_present() && processor_supported()),
      recognition_(library_recognition()) {}

Result<fs::path, TranscribeError> EmbeddedEngine::transcribe(const engine::Request& request,
                                                             const engine::ProgressFn& on_progress,
                                                             const ffmpeg::run::CancelToken& cancel) const {
    auto paths = engine::checked_paths(request, available_, cancel);
    if (!paths) return err(std::move(paths).error());
    const fs::path& model = paths->model;
    const fs::path& media = paths->media;

    auto samples = extract_audio(ffmpeg_, media, request.duration, on_progress, cancel);
    if (!samples) return err(std::move(samples).error());
    // The draining loop does not look at the token, so it is checked again before a model is
    // loaded.
    if (cancel.is_cancelled()) return err(TranscribeError::of(Kind::Cancelled));
    if (samples->empty()) return err(TranscribeError::failed("the extracted sound is empty"));

    auto text = transcribe_with(recognition_, model, *samples, request.language, on_progress, cancel);
    if (!text) return err(std::move(text).error());
    // Swapping frees the memory, which clear() would keep; the text is finished and the samples
    // are not needed again.
    std::vector<float>().swap(*samples);

    auto staged = StagedFile::create(media);
    if (!staged) return err(TranscribeError::write(std::move(staged).error()));
    if (auto w = staged->write(*text); !w) return err(TranscribeError::write(std::move(w).error()));
    auto published = engine::publish_beside(staged->path(), media, request.language);
    if (!published) return published;
    log::info(kTarget, "subtitles transcribed by the embedded whisper.cpp into {}", log::outside(published->string()));
    // Reported only after publishing; earlier reports carry false, even at full percentage.
    if (on_progress) on_progress({1.0, std::nullopt, true});
    return published;
}

}  // namespace cw::whisper::embedded
