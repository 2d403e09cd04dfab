#include "core/player/video_pipe.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/thread.h"

namespace cw::player::video_pipe {

namespace {

using child_watch::Wake;
using Start = Result<pid_t, IoError>;

constexpr int kPipeBytes = 1 << 20;  // the default limit of /proc/sys/fs/pipe-max-size

IoError invalid(std::string text) {
    return IoError::with_text(std::make_error_code(std::errc::invalid_argument), std::move(text));
}

const frame::Buffer& bytes_of(const Frame& f) { return f.yuv420p.empty() ? f.rgba : f.yuv420p; }

bool same_picture(const Frame& a, const Frame& b) {
    const auto x = bytes_of(a).bytes(), y = bytes_of(b).bytes();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

// Reads pictures into frames until the output ends, a stop is asked for or nobody receives.
// The first picture goes out at once; the later ones go out two behind the reading, so that
// at the end a last picture that only repeats the one before it (the place the rate filter
// may add after the stream's end) is left out.
PumpEnd read_pictures(int fd, const VideoRequest& rq, bool yuv420p, const Sender<Frame>& out, Shared& shared) {
    // A larger pipe lets ffmpeg write a picture in a few large pieces; refused sizes keep the default.
    (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    std::optional<Frame> before_last, last;
    auto send = [&](std::optional<Frame>& f) {
        if (!f) return true;
        if (shared.stop.load(std::memory_order_relaxed)) return false;
        const bool sent = out.send(std::move(*f));
        f.reset();
        return sent;
    };
    for (std::uint64_t i = 0;; ++i) {
        const auto size = picture_bytes(rq.width, rq.height, yuv420p);
        if (!size) return {PumpEnd::Kind::Failed, invalid(fmt::format("no picture of {}x{} pixels", rq.width, rq.height))};
        frame::Buffer buffer(*size);
        auto got = child_watch::read_full(fd, buffer.data(), buffer.size());
        if (!got) return {PumpEnd::Kind::Failed, got.error()};
        if (*got < buffer.size()) {
            if (last && before_last && same_picture(*last, *before_last)) last.reset();
            if (!send(before_last) || !send(last)) return {PumpEnd::Kind::Stopped, {}};
            return {PumpEnd::Kind::EndOfOutput, {}};
        }

        std::optional<Frame> f(std::in_place);
        (yuv420p ? f->yuv420p : f->rgba) = std::move(buffer);
        f->pts = media_time::add(rq.start, media_time::from_nanos(frame::time_of(i, rq.rate)));
        f->generation = rq.generation;
        f->width = rq.width;
        f->height = rq.height;
        if (shared.stop.load(std::memory_order_relaxed)) return {PumpEnd::Kind::Stopped, {}};
        if (i == 0) {
            if (!send(f)) return {PumpEnd::Kind::Stopped, {}};
            continue;
        }
        if (!send(before_last)) return {PumpEnd::Kind::Stopped, {}};
        before_last = std::exchange(last, std::move(f));
    }
}

// The "video-pipe" thread: starts ffmpeg, reports the start, supervises the child.
void run(VideoRequest rq, bool yuv420p, Sender<Frame> frames, Sender<Start> report, Receiver<Wake> wake_rx,
         Sender<Wake> wake_tx, std::shared_ptr<Shared> shared) {
    auto cmd = process::command(std::filesystem::absolute(rq.ffmpeg));
    cmd.arg_list(rq.arguments_for(yuv420p));
    cmd.std_out(process::Stdio::Pipe).std_err(process::Stdio::Pipe);
    auto started = process::spawn_retrying(cmd);
    if (!started) {
        (void)report.send(err(std::move(started).error()));
        return;
    }
    process::Child child = std::move(started.value());
    if (!child.std_out) {
        process::ChildGuard(std::move(child)).drop();
        (void)report.send(err(IoError::general("ffmpeg started without a stdout pipe")));
        return;
    }
    (void)report.send(child.pid);
    report.reset();

    auto read = [&rq, yuv420p, out = frames, &shared = *shared](int fd) {
        return read_pictures(fd, rq, yuv420p, out, shared);
    };
    const auto fail = [&](std::string text) { shared->fail(std::move(text)); };
    auto seen = child_watch::own_child(child, read, wake_rx, wake_tx, shared->stop, fail);

    if (!shared->stop.load(std::memory_order_relaxed)) {
        if (seen.reader.kind == PumpEnd::Kind::Failed)
            shared->fail(fmt::format("reading ffmpeg's pictures failed: {}", seen.reader.error.message()));
        else if (seen.reader.kind == PumpEnd::Kind::EndOfOutput && seen.own_status &&
                 !process::succeeded(*seen.own_status))
            shared->fail(child_watch::failure_text(*seen.own_status, seen.stderr_text));
    }
    // Only now may the owner's receiving end see the channel closed.
    frames.reset();
}

}  // namespace

std::optional<std::size_t> picture_bytes(std::uint32_t width, std::uint32_t height, bool yuv420p) {
    const std::uint64_t n = std::uint64_t{width} * height;
    if (n == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    if (yuv420p && (width % 2 != 0 || height % 2 != 0)) return std::nullopt;
    const std::uint64_t bytes = yuv420p ? n * 3 / 2 : n * 4;
    if (bytes > kMaxPictureBytes) return std::nullopt;
    return static_cast<std::size_t>(bytes);
}

void Shared::fail(std::string text) {
    log::warn(kTarget, "video pipe: {}", log::outside(text));  // holds ffmpeg's own words
    std::lock_guard lk(mu);
    error = std::move(text);
}

std::optional<std::string> Shared::error_copy() {
    std::lock_guard lk(mu);
    return error;
}

Result<VideoPipe, IoError> VideoPipe::start_in(VideoRequest request, bool yuv420p) {
    if (!picture_bytes(request.width, request.height, yuv420p))
        return err(invalid(fmt::format("no {} picture of {}x{} pixels", yuv420p ? "yuv420p" : "rgba", request.width,
                                        request.height)));
    if (request.rate.num == 0 || request.rate.den == 0)
        return err(invalid(fmt::format("no picture rate of {}/{}", request.rate.num, request.rate.den)));

    auto shared = std::make_shared<Shared>();
    auto [frames_tx, frames_rx] = make_channel<Frame>(kChannelBound);
    auto [report_tx, report_rx] = make_oneshot<Start>();
    auto [wake_tx, wake_rx] = make_channel<Wake>();

    VideoPipe pipe;
    auto started = thread::start("video-pipe", [rq = request, yuv420p, frames = std::move(frames_tx),
                                                report = std::move(report_tx), wake_rx = std::move(wake_rx),
                                                wake_tx = wake_tx, shared]() mutable {
        run(std::move(rq), yuv420p, std::move(frames), std::move(report), std::move(wake_rx), std::move(wake_tx),
            std::move(shared));
    });
    if (!started) return err(std::move(started).error());
    pipe.thread_.emplace(std::move(started).value());

    auto got = report_rx.recv();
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
    pipe.request_ = std::move(request);
    pipe.generation_ = pipe.request_.generation;
    pipe.yuv420p_ = yuv420p;
    pipe.pid_ = got.value->value();
    pipe.shared_ = std::move(shared);
    return pipe;
}

VideoPipe& VideoPipe::operator=(VideoPipe&& o) noexcept {
    if (this != &o) {
        shutdown();
        frames_ = std::move(o.frames_);
        wake_ = std::move(o.wake_);
        request_ = std::move(o.request_);
        generation_ = o.generation_;
        yuv420p_ = o.yuv420p_;
        pid_ = o.pid_;
        shared_ = std::move(o.shared_);
        thread_ = std::move(o.thread_);
        o.frames_.reset();
        o.wake_.reset();
        o.thread_.reset();
    }
    return *this;
}

Recv<Frame> VideoPipe::recv_timeout(std::chrono::nanoseconds timeout) {
    if (!frames_) return {RecvStatus::Disconnected, std::nullopt};
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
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
    return shared_ ? shared_->error_copy() : std::nullopt;
}

void VideoPipe::shutdown() {
    if (shared_) shared_->stop.store(true, std::memory_order_relaxed);
    frames_.reset();
    if (wake_) {
        (void)wake_->send({});
        wake_.reset();
    }
    if (thread_) {
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
}

}  // namespace cw::player::video_pipe
