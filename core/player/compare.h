// An edit's source and result side by side on one silent clock: one picture pipe per side,
// started together with one generation, the source shifted by where the result starts in it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.h"
#include "core/player/controller.h"
#include "core/player/video_pipe.h"

namespace cw::player::compare {

using media_time::Duration;

enum class Side { Source = 0, Result = 1 };
const char* name(Side s);

// Starts the picture pipe of one side.
struct Feeds {
    virtual ~Feeds() = default;
    virtual cw::Result<video_pipe::VideoPipe, IoError> start(Side side, Duration at, std::uint64_t generation) = 0;
};

struct Offset {
    // Where the result starts in its source, read from the edit's ffmpeg arguments; nothing
    // when they move or stretch time or the start cannot be read.
    static std::optional<Duration> of(const std::vector<std::string>& words);
};

struct ComparePipes final : controller::Pipes {
    std::array<std::optional<video_pipe::VideoPipe>, 2> pipes;
    std::optional<Duration> offset;
    std::unique_ptr<Feeds> feeds;
    std::array<bool, 2> no_picture{false, false};

    void restart_video(Duration at, std::uint64_t generation) override;
    void stop_video() override;
    cw::Result<std::pair<audio_pipe::AudioPipe, audio_pipe::AudioFeed>, std::string> start_sound(
        Duration at, std::uint64_t generation) override;
};

struct Compare {
    controller::PlayerController controller;
    ComparePipes pipes;
    std::array<std::optional<frame::Frame>, 2> on_show;
    std::array<std::optional<frame::Frame>, 2> held_back;
    std::array<bool, 2> ended{false, false};  // the side's current pipe has closed

    // A comparison at zero with both pipes started; `end` is the media's end (zero: unknown).
    static Compare open(std::unique_ptr<Feeds> feeds, std::optional<Duration> offset, Duration end);

    controller::Refusable<std::uint64_t> seek(Duration target);
    // Play after the end rewinds first, which like a seek drops the held-back pictures.
    std::optional<controller::Refused> play();
    std::optional<controller::Refused> pause() { return controller.pause(); }
    void pull_side(Side side);

private:
    void complete_seek_when_both_sides_have_pictures();
};

}  // namespace cw::player::compare
