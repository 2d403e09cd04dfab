/*
 * Runs ffmpeg on a thread of its own and passes the raw pictures it writes to the owner over a
 * bounded channel. Both ways of starting go through `launch`, which returns only after the thread
 * has reported whether the child started. The thread then reads and supervises the child, records
 * a failure in the shared state and closes the frame channel last, so an owner that sees the
 * channel closed can already read the error. An early pipe adds a wait between start and reading,
 * until `begin` delivers the request. Stopping goes the other way: the owner sets the stop flag,
 * lets go of its channel ends and joins the thread.
 */
#include "core/player/video_pipe.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/log.h"
#include "core/thread.h"

namespace cw::player::video_pipe {

namespace {

namespace fs = std::filesystem;
using child_watch::Wake;
using Start = Result<pid_t, IoError>;

constexpr int kPipeBytes = 1 << 20;  // the default limit of /proc/sys/fs/pipe-max-size

IoError invalid(std::string text) {
    return IoError::with_text(std::make_error_code(std::errc::invalid_argument), std::move(text));
}

// A frame fills one of the two buffers, so an empty yuv420p buffer means the picture is in rgba.
const frame::Buffer& bytes_of(const Frame& f) { return f.yuv420p.empty() ? f.rgba : f.yuv420p; }

bool same_picture(const Frame& a, const Frame& b) {
    const auto x = bytes_of(a).bytes(), y = bytes_of(b).bytes();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

// Reads pictures into frames until the output ends, a stop is asked for or nobody receives.
// The first picture goes out at once; the later ones go out two behind the reading, so that
// at the end a last picture that only repeats the one before it (the place the rate filter
// may add after the stream's end) is left out.
PumpEnd read_pictures(int fd, const VideoRequest& rq, bool yuv420p, const Sender<Frame>& out, Shared& shared,
                      bool& sent_any) {
    // A larger pipe lets ffmpeg write a picture in a few large pieces; refused sizes keep the default.
    (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    // Pictures read but not yet sent. With pictures 0 to 3, picture 0 goes out at once, 1 and 2
    // are held, and reading 3 sends 1 and leaves 2 and 3 here; if the output ends now and 3 equals
    // 2, only 2 is still sent.
    std::optional<Frame> before_last, last;
    auto send = [&](std::optional<Frame>& f) {
        // An empty slot counts as sent, so callers need not check how many pictures are held;
        // false means a stop or that nobody receives any more.
        if (!f) return true;
        if (shared.stop.load(std::memory_order_relaxed)) return false;
        const bool sent = out.send(std::move(*f));
        f.reset();
        sent_any = sent_any || sent;
        return sent;
    };
    for (std::uint64_t i = 0;; ++i) {
        // Raw video has no headers: the byte count alone marks where one picture ends and the next
        // begins, so it has to match the size and format ffmpeg was asked for.
        const auto size = picture_bytes(rq.width, rq.height, yuv420p);
        if (!size) return {PumpEnd::Kind::Failed, invalid(fmt::format("no picture of {}x{} pixels", rq.width, rq.height))};
        frame::Buffer buffer(*size);
        auto got = child_watch::read_full(fd, buffer.data(), buffer.size());
        if (!got) return {PumpEnd::Kind::Failed, got.error()};
        // Fewer bytes than a picture, or none, means the output has ended; a partial picture is
        // discarded.
        if (*got < buffer.size()) {
            if (last && before_last && same_picture(*last, *before_last)) last.reset();
            if (!send(before_last) || !send(last)) return {PumpEnd::Kind::Stopped, {}};
            return {PumpEnd::Kind::EndOfOutput, {}};
        }

        std::optional<Frame> f(std::in_place);
        (yuv420p ? f->yuv420p : f->rgba) = std::move(buffer);
        // Raw pictures carry no timestamps, so the time comes from the picture's index at the
        // constant output rate, counted from the requested start.
        f->pts = media_time::add(rq.start, media_time::from_nanos(frame::time_of(i, rq.rate)));
        f->generation = rq.generation;
        f->width = rq.width;
        f->height = rq.height;
        // Checked here too because nothing is sent while the held slots are still filling.
        if (shared.stop.load(std::memory_order_relaxed)) return {PumpEnd::Kind::Stopped, {}};
        if (i == 0) {
            if (!send(f)) return {PumpEnd::Kind::Stopped, {}};
            continue;
        }
        if (!send(before_last)) return {PumpEnd::Kind::Stopped, {}};
        // Shifts the held pair by one: the older slot was emptied by the send above, takes the
        // newer picture, and the one just read becomes the newest.
        before_last = std::exchange(last, std::move(f));
    }
}

// Supervises a started child until its output ends: whether any picture came.
struct Watched {
    child_watch::Outcome seen;
    // True once a picture was handed to the channel; from then on a replacement child would repeat
    // pictures the owner already has.
    bool pictures = false;
};

Watched watch(process::Child& child, const VideoRequest& rq, bool yuv420p, const Sender<Frame>& frames,
              Receiver<Wake>& wake_rx, const Sender<Wake>& wake_tx, Shared& shared) {
    Watched w;
    // The reader gets its own copy of the sender. The caller keeps another, which holds the
    // channel open after reading ends until the failure is recorded.
    auto read = [&rq, yuv420p, out = frames, &shared, &w](int fd) {
        return read_pictures(fd, rq, yuv420p, out, shared, w.pictures);
    };
    const auto fail = [&](std::string text) { shared.fail(std::move(text)); };
    w.seen = child_watch::own_child(child, read, wake_rx, wake_tx, shared.stop, fail);
    return w;
}

// The outcome's failure, recorded unless stopped.
void record(const child_watch::Outcome& seen, Shared& shared) {
    // A stop cuts the child short, so its exit status or a broken read then says nothing about the
    // media.
    if (shared.stop.load(std::memory_order_relaxed)) return;
    // A failed read is named ahead of the exit status. The status counts only when the output was
    // read to its end.
    if (seen.reader.kind == PumpEnd::Kind::Failed)
        shared.fail(fmt::format("reading ffmpeg's pictures failed: {}", seen.reader.error.message()));
    else if (seen.reader.kind == PumpEnd::Kind::EndOfOutput && seen.own_status && !process::succeeded(*seen.own_status))
        shared.fail(child_watch::failure_text(*seen.own_status, seen.stderr_text));
}

Result<process::Child, IoError> spawn_child(const fs::path& ffmpeg, const std::vector<std::string>& args, bool input) {
    auto cmd = process::command(fs::absolute(ffmpeg));
    cmd.arg_list(args);
    if (input) cmd.std_in(process::Stdio::Pipe);
    cmd.std_out(process::Stdio::Pipe).std_err(process::Stdio::Pipe);
    auto started = process::spawn_retrying(cmd);
    if (!started) return err(std::move(started).error());
    if (!started.value().std_out) {
        process::ChildGuard(std::move(started.value())).drop();
        return err(IoError::general("ffmpeg started without a stdout pipe"));
    }
    return std::move(started.value());
}

// Writes the graph to the child's input and closes it, SIGPIPE held back for a child that is
// already gone: whether every byte went.
bool give_graph(process::Child& child, const std::string& graph) {
    if (!child.std_in) return false;
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    // With SIGPIPE blocked, writing to a child that has gone fails with an error and leaves the
    // signal pending on this thread; unblocked, its default action would end the whole process.
    const bool written = static_cast<bool>(fd::write_all(child.std_in.get(), graph));
    if (!written) {
        const timespec none{0, 0};
        // Takes the pending SIGPIPE away before the old mask returns, as it would otherwise be
        // delivered at that moment. The zero timeout makes this a poll that ends when nothing is
        // pending.
        while (::sigtimedwait(&pipe_signal, nullptr, &none) > 0) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Closing the input marks the end of the graph; ffmpeg reads the script until then.
    child.std_in.reset();
    return written;
}

// The "video-pipe" thread: starts ffmpeg, reports the start, supervises the child.
void run(VideoRequest rq, bool yuv420p, Sender<Frame> frames, Sender<Start> report, Receiver<Wake> wake_rx,
         Sender<Wake> wake_tx, std::shared_ptr<Shared> shared) {
    auto started = spawn_child(rq.ffmpeg, rq.arguments_for(yuv420p), false);
    if (!started) {
        (void)report.send(err(std::move(started).error()));
        return;
    }
    process::Child child = std::move(started.value());
    (void)report.send(child.pid);
    report.reset();
    // The failure is recorded before the sender is let go, which is what lets the owner read the
    // error once the channel closes.
    record(watch(child, rq, yuv420p, frames, wake_rx, wake_tx, *shared).seen, *shared);
    // Only now may the owner's receiving end see the channel closed.
    frames.reset();
}

// The thread of an early pipe: starts ffmpeg with the graph to come, reports the start, waits
// for the request (or the pipe's drop) and then supervises the child as `run` does. A child
// that took no graph (gone before it, or ended without a picture and with a failure, as an
// FFmpeg without the option ends) is replaced once by one started with the whole request.
void run_early(fs::path ffmpeg, fs::path path, Duration start, Receiver<VideoRequest> request_rx,
               Sender<Frame> frames, Sender<Start> report, Receiver<Wake> wake_rx, Sender<Wake> wake_tx,
               std::shared_ptr<Shared> shared) {
    auto started = spawn_child(ffmpeg, video_request::arguments_graph_later(path, start), true);
    if (!started) {
        (void)report.send(err(std::move(started).error()));
        return;
    }
    process::Child child = std::move(started.value());
    (void)report.send(child.pid);
    report.reset();
    // Blocks until `begin` sends the request or `shutdown` destroys the sending end, which makes
    // the receive fail.
    auto got = request_rx.recv();
    if (!got.ok() || shared->stop.load()) {
        process::ChildGuard(std::move(child)).drop();  // dropped before its request
        return;
    }
    const VideoRequest rq = std::move(*got.value);
    if (give_graph(child, rq.planar_graph())) {
        Watched w = watch(child, rq, true, frames, wake_rx, wake_tx, *shared);
        // All three must hold: no picture delivered, output read to its end, and a failing exit
        // status. A child that ends well without a picture is not replaced, and neither is one
        // that failed after its first picture.
        const bool refused = !w.pictures && w.seen.reader.kind == PumpEnd::Kind::EndOfOutput && w.seen.own_status &&
                             !process::succeeded(*w.seen.own_status);
        if (!refused || shared->stop.load()) {
            record(w.seen, *shared);
            frames.reset();
            return;
        }
        // Only logged, not recorded as the pipe's error, because the second child may still
        // deliver everything.
        log::debug(kTarget, "the ffmpeg begun early took no graph ({}): started again with it",
                   log::outside(child_watch::failure_text(*w.seen.own_status, w.seen.stderr_text)));
    } else {
        process::ChildGuard(std::move(child)).drop();
        log::debug(kTarget, "the ffmpeg begun early ended before its graph: started again with it");
    }
    // The graph is now among the arguments, so this child needs no input pipe.
    auto again = spawn_child(rq.ffmpeg, rq.arguments_for(true), false);
    if (!again) {
        // The start was already reported as a success, so the shared error is the one way left to
        // tell the owner.
        shared->fail(fmt::format("ffmpeg could not start: {}", again.error().message()));
        frames.reset();
        return;
    }
    process::Child second = std::move(again.value());
    record(watch(second, rq, true, frames, wake_rx, wake_tx, *shared).seen, *shared);
    frames.reset();
}

}  // namespace

// For 1920x1080 this gives 3,110,400 bytes in yuv420p and 8,294,400 in rgba. An 8192x8192 rgba
// picture is exactly the 256 MiB limit and passes.
std::optional<std::size_t> picture_bytes(std::uint32_t width, std::uint32_t height, bool yuv420p) {
    // Widened first, since the product of two 32-bit sides may not fit in 32 bits.
    const std::uint64_t n = std::uint64_t{width} * height;
    if (n == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    // The colour planes have half the width and half the height, so both sides must be even; that
    // also makes the division by two below exact.
    if (yuv420p && (width % 2 != 0 || height % 2 != 0)) return std::nullopt;
    const std::uint64_t bytes = yuv420p ? n * 3 / 2 : n * 4;
    if (bytes > kMaxPictureBytes) return std::nullopt;
    return static_cast<std::size_t>(bytes);
}

void Shared::fail(std::string text) {
    // Logged before the lock is taken and before the text is moved away.
    log::warn(kTarget, "video pipe: {}", log::outside(text));  // holds ffmpeg's own words
    std::lock_guard lk(mu);
    error = std::move(text);
}

std::optional<std::string> Shared::error_copy() {
    // The owner may ask while the pipe's thread is recording, so it gets a copy made under the
    // lock.
    std::lock_guard lk(mu);
    return error;
}

namespace {

// Why a request cannot be decoded in this format, before anything is allocated or started.
std::optional<IoError> refusal(const VideoRequest& request, bool yuv420p) {
    if (!picture_bytes(request.width, request.height, yuv420p))
        return invalid(fmt::format("no {} picture of {}x{} pixels", yuv420p ? "yuv420p" : "rgba", request.width,
                                   request.height));
    // The rate is a fraction that picture times are worked out from; a zero in either part gives
    // no usable time.
    if (request.rate.num == 0 || request.rate.den == 0)
        return invalid(fmt::format("no picture rate of {}/{}", request.rate.num, request.rate.den));
    return std::nullopt;
}

}  // namespace

// Waits on the thread's report so that a failed start comes back as an error instead of a pipe
// that never delivers. The pipe's channel ends, pid and shared state are filled in only after a
// good report.
template <class Body>
Result<VideoPipe, IoError> VideoPipe::launch(Body body) {
    auto shared = std::make_shared<Shared>();
    auto [frames_tx, frames_rx] = make_channel<Frame>(kChannelBound);
    auto [report_tx, report_rx] = make_oneshot<Start>();
    auto [wake_tx, wake_rx] = make_channel<Wake>();

    VideoPipe pipe;
    // The thread owns its channel ends, so they close when it finishes. The wake sender is copied,
    // because the pipe needs one as well to rouse the supervisor at shutdown.
    auto started = thread::start("video-pipe", [body = std::move(body), frames = std::move(frames_tx),
                                                report = std::move(report_tx), wake_rx = std::move(wake_rx),
                                                wake_tx = wake_tx, shared]() mutable {
        body(std::move(frames), std::move(report), std::move(wake_rx), std::move(wake_tx), std::move(shared));
    });
    if (!started) return err(std::move(started).error());
    pipe.thread_.emplace(std::move(started).value());

    auto got = report_rx.recv();
    // The report's sender was dropped unused, so the thread is ending and the join is short.
    if (!got.ok()) {
        pipe.thread_->join();
        pipe.thread_.reset();
        return err(IoError::general("the video pipe's thread ended before starting ffmpeg"));
    }
    if (!*got.value) {
        pipe.thread_->join();
        pipe.thread_.reset();
        return err(got.value->error());
    }
    pipe.frames_.emplace(std::move(frames_rx));
    pipe.wake_.emplace(std::move(wake_tx));
    pipe.pid_ = got.value->value();
    pipe.shared_ = std::move(shared);
    return pipe;
}

Result<VideoPipe, IoError> VideoPipe::start_in(VideoRequest request, bool yuv420p) {
    if (auto refused = refusal(request, yuv420p)) return err(std::move(*refused));
    // The thread works on its own copy of the request; the original is kept for `request()`.
    auto pipe = launch([rq = request, yuv420p](Sender<Frame> frames, Sender<Start> report, Receiver<Wake> wake_rx,
                                               Sender<Wake> wake_tx, std::shared_ptr<Shared> shared) mutable {
        run(std::move(rq), yuv420p, std::move(frames), std::move(report), std::move(wake_rx), std::move(wake_tx),
            std::move(shared));
    });
    if (!pipe) return pipe;
    pipe->request_ = std::move(request);
    pipe->generation_ = pipe->request_.generation;
    pipe->yuv420p_ = yuv420p;
    return pipe;
}

Result<VideoPipe, IoError> VideoPipe::start_early(fs::path ffmpeg, fs::path path, Duration start) {
    auto [request_tx, request_rx] = make_oneshot<VideoRequest>();
    auto pipe = launch([ffmpeg, path, start, request_rx = std::move(request_rx)](
                           Sender<Frame> frames, Sender<Start> report, Receiver<Wake> wake_rx, Sender<Wake> wake_tx,
                           std::shared_ptr<Shared> shared) mutable {
        run_early(std::move(ffmpeg), std::move(path), start, std::move(request_rx), std::move(frames), std::move(report),
                  std::move(wake_rx), std::move(wake_tx), std::move(shared));
    });
    if (!pipe) return pipe;
    // Holding the sender here is what keeps the thread waiting: sending through it starts the
    // decoding, destroying it gives the child up.
    pipe->early_.emplace(Early{std::move(ffmpeg), std::move(path), start, std::move(request_tx)});
    // An early child is started for planes, whatever request follows.
    pipe->yuv420p_ = true;
    return pipe;
}

bool VideoPipe::begin(VideoRequest request) {
    // A refusal leaves `early_` in place, so the child goes on waiting until the owner drops the
    // pipe or offers another request.
    if (!early_ || refusal(request, true) ||
        !video_request::graph_later_serves(request, early_->ffmpeg, early_->path, early_->start))
        return false;
    // Copied before the send below moves the request away.
    request_ = request;
    generation_ = request.generation;
    const bool sent = early_->request.send(std::move(request));
    // With `early_` gone, a second `begin` returns false.
    early_.reset();
    return sent;
}

VideoPipe& VideoPipe::operator=(VideoPipe&& o) noexcept {
    if (this != &o) {
        // The old child and thread must be finished while their own channel ends and stop flag are
        // still here to end them.
        shutdown();
        frames_ = std::move(o.frames_);
        wake_ = std::move(o.wake_);
        request_ = std::move(o.request_);
        generation_ = o.generation_;
        yuv420p_ = o.yuv420p_;
        pid_ = o.pid_;
        shared_ = std::move(o.shared_);
        early_ = std::move(o.early_);
        thread_ = std::move(o.thread_);
        // Moving from an optional leaves it engaged, so the source's are emptied by hand; its
        // destructor then finds nothing to wake or join.
        o.frames_.reset();
        o.wake_.reset();
        o.early_.reset();
        o.thread_.reset();
    }
    return *this;
}

Recv<Frame> VideoPipe::recv_timeout(std::chrono::nanoseconds timeout) {
    if (!frames_) return {RecvStatus::Disconnected, std::nullopt};
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    // Adding a timeout this long to the current time would overflow the clock, so it waits without
    // a deadline. Zero and negative timeouts skip this and give a deadline that has already come.
    if (timeout > std::chrono::nanoseconds::zero() &&
        timeout >= std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now))
        return frames_->recv();
    return frames_->recv_until(now + std::chrono::duration_cast<Clock::duration>(timeout));
}

Recv<Frame> VideoPipe::try_recv() {
    if (!frames_) return {RecvStatus::Disconnected, std::nullopt};
    return frames_->try_recv();
}

std::optional<std::string> VideoPipe::error() const {
    // The shared state outlives `shutdown`, so the error stays readable afterwards; a moved-from
    // pipe has none.
    return shared_ ? shared_->error_copy() : std::nullopt;
}

void VideoPipe::shutdown() {
    // Set first, so that whatever the steps below wake finds the flag already raised.
    if (shared_) shared_->stop.store(true, std::memory_order_relaxed);
    // Without a receiver, a send blocked on the full channel fails instead of waiting; the join
    // below could otherwise hang.
    frames_.reset();
    early_.reset();  // an early pipe's thread waits for its request until this
    if (wake_) {
        (void)wake_->send({});
        wake_.reset();
    }
    if (thread_) {
        // A pipe emptied by the move constructor still has an engaged optional, but its thread is
        // not joinable.
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
}

}  // namespace cw::player::video_pipe
