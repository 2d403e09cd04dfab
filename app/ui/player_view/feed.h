// The player panel's picture feed: the "player-feed" thread starts one picture pipe and hands its
// pictures over a channel of one place, waking the window; the panel takes one a frame. The
// panel's controller restarts it through `PanelPipes`, the playback engine's pipe interface
// over the open media. Planes (yuv420p) go to the GPU surface; without a surface, or for an odd
// size, the pipe gives whole RGBA pictures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/ui/shell/shell.h"
#include "app/ui/player_view/video_surface.h"
#include "core/channel.h"
#include "core/player/controller.h"
#include "core/player/frame.h"
#include "core/player/video_pipe.h"
#include "core/player/video_request.h"

namespace cw::app::ui::player_view {

namespace fs = std::filesystem;
using Duration = player::media_time::Duration;

// How often the feed thread looks at its stop flag while no picture comes.
inline constexpr std::chrono::milliseconds kFeedLook{50};

// How a feed's pipe ended.
struct FeedEnd {
    enum class Kind { Running, Clean, Failed };
    Kind kind = Kind::Running;
    std::string text;  // Failed
    bool operator==(const FeedEnd&) const = default;
};

// What the feed thread shares with its feed.
struct FeedShared {
    std::mutex mu;
    FeedEnd end;  // under mu
    std::atomic<bool> stop{false};
    std::atomic<bool> wake{false};

    void finish(FeedEnd e);
    FeedEnd ended();
};

// One running picture pipe of the panel; dropping it stops the thread (which never waits for
// the window: it sees the stop flag or its closed channel within 50 ms or at its next picture).
struct Feed {
    Receiver<player::frame::Frame> frames;
    Duration from;
    std::shared_ptr<FeedShared> shared;
    std::uint32_t width = 0, height = 0;
    std::optional<std::uint32_t> burn_in;  // the picture subtitle stream drawn into its pictures
    bool delivered = false;  // the panel took a picture of it
    bool closed = false;     // the panel found the channel closed and empty
    // The generation its pictures count in, when not the one its pipe was begun with: a pipe
    // begun at launch, before the player that takes it counted its first start.
    std::optional<std::uint64_t> generation;

    Feed(Receiver<player::frame::Frame> frames, Duration from, std::shared_ptr<FeedShared> shared, std::uint32_t width,
         std::uint32_t height);
    Feed(Feed&&) noexcept = default;
    Feed& operator=(Feed&&) = delete;
    ~Feed();

    // Not ended, ended cleanly, or the error text (a copy).
    FeedEnd ended() const;
};

// A picture pipe begun before the panel asked for one: the launch's, started with the file's
// open while the window is still being made, at the size the first frame is expected to give
// the picture. The panel's first start takes it when it asks for exactly these pictures;
// dropped, it stops its thread as a feed does.
struct EarlyFeed {
    player::video_request::VideoRequest request;
    bool planar = false;
    Receiver<player::frame::Frame> frames;
    std::shared_ptr<FeedShared> shared;

    EarlyFeed(player::video_request::VideoRequest request, bool planar, Receiver<player::frame::Frame> frames,
              std::shared_ptr<FeedShared> shared);
    EarlyFeed(EarlyFeed&&) noexcept = default;
    EarlyFeed& operator=(EarlyFeed&& other) noexcept;  // stops the pipe it held
    ~EarlyFeed();
};

// Starts a "player-feed" thread on `request`; `wake` is called when its first picture is
// there, when the panel asked to be woken for the next, and at the pipe's end. `begun`: a pipe
// already given `request`, whose pictures the feed hands on instead of starting one. The error
// text when no thread starts.
Result<EarlyFeed, std::string> begin_feed(player::video_request::VideoRequest request, bool planar,
                                          std::function<void()> wake,
                                          std::optional<player::video_pipe::VideoPipe> begun = std::nullopt);

// The panel's pipes over one media, built each time the controller needs them.
struct PanelPipes final : player::controller::Pipes {
    fs::path media;
    std::optional<fs::path> ffmpeg;
    std::optional<std::string> failure;        // of the last failed start
    std::optional<std::uint32_t> burn_in;      // the picture subtitle stream shown in the pictures
    std::optional<Feed>* feed = nullptr;       // the media's feed slot
    std::optional<EarlyFeed>* early = nullptr; // the launch's pipe, until the first start
    std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size;
    player::frame::Rate rate;
    std::uint32_t audio_track = 0;             // among the file's sound streams
    shell::Waker waker;
    const video_surface::Cell* surface = &video_surface::SURFACE;

    void restart_video(Duration at, std::uint64_t generation) override;
    void stop_video() override;
    Result<std::pair<player::audio_pipe::AudioPipe, player::audio_pipe::AudioFeed>, std::string> start_sound(
        Duration at, std::uint64_t generation) override;
};

// Whether a pipe of this size gives planes: only with a surface and an even, non-zero size.
bool planar_for(bool surface, std::uint32_t width, std::uint32_t height);

}  // namespace cw::app::ui::player_view
