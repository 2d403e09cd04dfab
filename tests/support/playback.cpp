#include "support/playback.h"

#include "support/media.h"

namespace cw::test {

using player::media_time::Duration;
using player::player::PushedKind;

void FilePipes::restart_video(Duration at, std::uint64_t generation) {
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
    return player::controller::panel_sound(ffmpeg_path(), media, track, at, generation);
}

player::controller::Tick frame(player::controller::PlayerController& c, FilePipes& p, Duration now) {
    while (p.video && !p.video_closed && c.wants_pictures()) {
        std::optional<player::frame::Frame> f = std::exchange(p.waiting, std::nullopt);
        if (!f) {
            auto got = p.video->try_recv();
            if (got.ok()) {
                f = std::move(got.value);
            } else {
                if (got.status == RecvStatus::Disconnected) {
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
    if (p.video && p.video_closed && !p.waiting && !p.video_error && c.end_of_video()) p.stop_video();
    return c.tick(now);
}

Duration since(std::chrono::steady_clock::time_point origin) {
    return player::media_time::from_nanos(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin).count()));
}

}  // namespace cw::test
