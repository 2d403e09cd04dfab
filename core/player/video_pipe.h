// A picture pipe: one ffmpeg child decoding a file from a start position into raw pictures
// of one size and rate, read from its standard output into Frames and handed over on a
// channel of four. It records one failure text the owner reads once the channel closes.
// It never seeks; dropping it stops it and waits for its thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/channel.h"
#include "core/io_error.h"
#include "core/player/child_watch.h"
#include "core/player/frame.h"
#include "core/player/video_request.h"
#include "core/result.h"

namespace cw::player::video_pipe {

using frame::Frame;
using video_request::VideoRequest;
using video_request::Duration;

inline constexpr std::string_view kTarget = "clipwright_core::player::video_pipe";
inline constexpr std::size_t kChannelBound = 4;

// Pictures beyond these are refused before anything is allocated or started: a file's
// probed size is outside input, and about ten pictures are alive at a time.
inline constexpr std::uint32_t kMaxSide = 16384;
inline constexpr std::size_t kMaxPictureBytes = std::size_t{256} << 20;

// The bytes of one picture of this size and format, or nothing when the size is zero, odd
// for yuv420p, or beyond the limits above.
std::optional<std::size_t> picture_bytes(std::uint32_t width, std::uint32_t height, bool yuv420p);

// What the pipe's threads share with it.
struct Shared {
    std::mutex mu;
    std::optional<std::string> error;
    std::atomic<bool> stop{false};

    // Logs the text and records it; the last failure wins.
    void fail(std::string text);
    std::optional<std::string> error_copy();
};

using PumpEnd = child_watch::PumpEnd;

class VideoPipe {
public:
    // Returns once ffmpeg has been started, or failed to start.
    static Result<VideoPipe, IoError> start_in(VideoRequest request, bool yuv420p);
    // Starts ffmpeg for planes of `path` from `start` before their request is known (see
    // `video_request::arguments_graph_later`): the child opens the file meanwhile, and `begin`
    // gives it the rest. Returns once ffmpeg has been started, or failed to start.
    static Result<VideoPipe, IoError> start_early(std::filesystem::path ffmpeg, std::filesystem::path path,
                                                  Duration start);
    // For a pipe from `start_early`, not yet begun: gives it `request` when its child decodes it
    // in planes (`video_request::graph_later_serves`), and its pictures come then as a started
    // pipe's; false otherwise, the pipe left for its owner to drop.
    bool begin(VideoRequest request);

    VideoPipe(VideoPipe&&) noexcept = default;
    VideoPipe& operator=(VideoPipe&& o) noexcept;
    VideoPipe(const VideoPipe&) = delete;
    VideoPipe& operator=(const VideoPipe&) = delete;
    ~VideoPipe() { shutdown(); }

    // Value, TimedOut or Disconnected; a duration too long for the clock waits without limit.
    Recv<Frame> recv_timeout(std::chrono::nanoseconds timeout);
    // Value, Empty or Disconnected.
    Recv<Frame> try_recv();
    std::optional<std::string> error() const;
    // Stops the pipe and waits for its thread; a second call does nothing more.
    void shutdown();

    const VideoRequest& request() const { return request_; }
    std::uint64_t generation() const { return generation_; }
    bool yuv420p() const { return yuv420p_; }
    pid_t pid() const { return pid_; }

private:
    VideoPipe() = default;
    // Runs `body` (the channels' ends, the shared state) on a "video-pipe" thread and waits for
    // its report of ffmpeg's start.
    template <class Body>
    static Result<VideoPipe, IoError> launch(Body body);

    std::optional<Receiver<Frame>> frames_;
    std::optional<Sender<child_watch::Wake>> wake_;
    // An early pipe's, until `begin`: what it was started for and where its request goes.
    struct Early {
        std::filesystem::path ffmpeg, path;
        Duration start;
        Sender<VideoRequest> request;
    };
    std::optional<Early> early_;
    VideoRequest request_;
    std::uint64_t generation_ = 0;
    bool yuv420p_ = false;
    pid_t pid_ = -1;
    std::shared_ptr<Shared> shared_;
    std::optional<std::jthread> thread_;
};

}  // namespace cw::player::video_pipe
