// The player panel's side of playback for tests over real pipes: a picture pipe and a sound
// pipe on one file, and the owner's calling order on every interface frame.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/player/controller.h"
#include "core/player/video_pipe.h"

namespace cw::test {

struct FilePipes final : player::controller::Pipes {
    std::filesystem::path media;
    std::uint32_t width = 64, height = 48;
    player::frame::Rate rate{25, 1};
    std::uint32_t track = 0;             // the audio track
    std::filesystem::path sound_media;  // the sound's file when not `media`
    std::optional<player::video_pipe::VideoPipe> video;
    std::optional<player::frame::Frame> waiting;  // handed back Full, offered again next frame
    bool video_closed = false;
    std::optional<std::string> video_error;  // the last picture pipe's failure

    void restart_video(player::media_time::Duration at, std::uint64_t generation) override;
    void stop_video() override;
    Result<std::pair<player::audio_pipe::AudioPipe, player::audio_pipe::AudioFeed>, std::string> start_sound(
        player::media_time::Duration at, std::uint64_t generation) override;
};

// One interface frame: pictures offered while the controller wants them, a clean end of
// the pictures reported, then the tick at `now`.
player::controller::Tick frame(player::controller::PlayerController& c, FilePipes& pipes,
                               player::media_time::Duration now);

// A 64x48 clip of `seconds` (at most 160) at 25 pictures a second whose pictures carry their
// number in their luma (lossless), with `sound_seconds` of a 440 Hz tone (lossless too; 0: no sound).
std::filesystem::path numbered_clip(const std::filesystem::path& dir, const std::string& name, int seconds,
                                    int sound_seconds);
// The number a yuv420p picture of `numbered_clip` carries; -1 for another picture.
int number_of(const player::frame::Frame& f);

// The time since `origin` as a duration.
player::media_time::Duration since(std::chrono::steady_clock::time_point origin);

// Runs interface frames every `period` until `done` holds (true) or `limit` passes (false).
template <class F>
bool frames_until(player::controller::PlayerController& c, FilePipes& pipes, std::chrono::steady_clock::time_point origin,
                  F done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                  std::chrono::microseconds period = std::chrono::microseconds(16'667)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto next = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < until) {
        frame(c, pipes, since(origin));
        if (done()) return true;
        next += period;
        std::this_thread::sleep_until(next);
    }
    return false;
}

}  // namespace cw::test
