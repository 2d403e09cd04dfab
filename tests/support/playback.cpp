/*
 * Drives a player controller from real ffmpeg pipes and makes clips whose pictures can be told
 * apart. On each interface frame, pictures move from the pipe to the controller until it wants no
 * more, has no room or the pipe has none ready. A refused picture is kept in `waiting` for the
 * next frame. The numbered clips write a picture's number into its brightness, and number_of()
 * reads it back.
 */
#include "support/playback.h"

#include <cmath>

#include "support/media.h"

namespace cw::test {

using player::media_time::Duration;
using player::player::PushedKind;

void FilePipes::restart_video(Duration at, std::uint64_t generation) {
    // The old pipe and its held picture go first, so no picture from before the restart is offered
    // after it.
    stop_video();
    player::video_request::VideoRequest rq{ffmpeg_path(), media, std::nullopt, at, rate, generation, width, height};
    auto started = player::video_pipe::VideoPipe::start_in(std::move(rq), true);
    if (started) video.emplace(std::move(started).value());
    else video_error = started.error().message();
}

void FilePipes::stop_video() {
    video.reset();
    waiting.reset();
    video_closed = false;
}

Result<std::pair<player::audio_pipe::AudioPipe, player::audio_pipe::AudioFeed>, std::string> FilePipes::start_sound(
    Duration at, std::uint64_t generation) {
    return player::controller::panel_sound(ffmpeg_path(), sound_media.empty() ? media : sound_media, track, at, generation);
}

player::controller::Tick frame(player::controller::PlayerController& c, FilePipes& p, Duration now) {
    while (p.video && !p.video_closed && c.wants_pictures()) {
        // The held picture is older than anything still in the pipe, so it is offered first to
        // keep the order.
        std::optional<player::frame::Frame> f = std::exchange(p.waiting, std::nullopt);
        if (!f) {
            auto got = p.video->try_recv();
            if (got.ok()) {
                f = std::move(got.value);
            } else {
                if (got.status == RecvStatus::Disconnected) {
                    // The closed pipe stays in `video` for now; its error decides below whether
                    // this was a clean end.
                    p.video_closed = true;
                    p.video_error = p.video->error();
                }
                break;
            }
        }
        auto out = c.push_frame(std::move(*f));
        if (out.kind == PushedKind::Full) {
            p.waiting = std::move(*out.back->frame);
            break;
        }
        if (out.kind == PushedKind::Unwanted) {
            p.stop_video();
            break;
        }
    }
    // Until end_of_video() returns true the pipe is kept, so the end is reported again on the next
    // frame.
    if (p.video && p.video_closed && !p.waiting && !p.video_error && c.end_of_video()) p.stop_video();
    return c.tick(now);
}

// Picture n: luma 16 + 14 × (n mod 16) on the left half, 16 + 14 × (n / 16 mod 16) on the
// right, and 16 + 14 × (n / 256) across the top quarter.
std::filesystem::path numbered_clip(const std::filesystem::path& dir, const std::string& name, int seconds,
                                    int sound_seconds) {
    const bool sound = sound_seconds > 0;
    const auto out = dir / name;
    const std::string d = std::to_string(seconds);
    std::vector<std::string> a = {"-f", "lavfi", "-i",
                                  "color=c=black:s=64x48:r=25:d=" + d +
                                      ",format=yuv420p,geq=lum='if(lt(Y,H/4),16+14*floor(N/256),"
                                      "if(lt(X,W/2),16+14*mod(N,16),16+14*mod(floor(N/16),16)))':"
                                      "cb=128:cr=128"};
    if (sound) a.insert(a.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(sound_seconds)});
    a.insert(a.end(), {"-map", "0"});
    if (sound) a.insert(a.end(), {"-map", "1", "-c:a", "pcm_s16le"});
    a.insert(a.end(), {"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", out.string()});
    run_ffmpeg(a);
    return out;
}

// Picture 300 has digits 12, 2 and 1, drawn as luma 184, 44 and 30, and reads back as 12 + 16 × 2
// + 256 × 1. The sample points lie well inside the three areas, and rounding absorbs an error of
// up to 6 luma steps.
int number_of(const player::frame::Frame& f) {
    const auto planes = f.planes();
    if (!planes || f.width != 64 || f.height != 48) return -1;
    auto digit = [&](std::uint32_t x, std::uint32_t y) {
        return static_cast<int>(std::lround((planes->y[y * f.width + x] - 16) / 14.0));
    };
    return digit(16, 24) + 16 * digit(48, 24) + 256 * digit(32, 4);
}

Duration since(std::chrono::steady_clock::time_point origin) {
    return player::media_time::from_nanos(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin).count()));
}

}  // namespace cw::test
