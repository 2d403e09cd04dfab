// Media files made by the real ffmpeg for tests: lavfi testsrc2 pictures and sine sound.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cw::test {

// The absolute paths of the ffmpeg and ffprobe found on PATH (throws when there is none).
std::filesystem::path ffmpeg_path();
std::filesystem::path ffprobe_path();

// Runs "ffmpeg -nostdin -hide_banner -loglevel error -y <args>" and throws
// std::runtime_error with ffmpeg's error output when it fails.
void run_ffmpeg(const std::vector<std::string>& args);

struct Clip {
    double seconds = 1.0;
    bool video = true;
    int width = 320;
    int height = 240;
    int rate = 25;
    bool audio = true;
    // Any lavfi audio source; "{s}" is replaced by `seconds`.
    std::string audio_source = "sine=frequency=440:sample_rate=48000:duration={s}";
    int audio_streams = 1;
    // Encoders; empty leaves the container's default.
    std::string video_codec = "libx264";
    std::string audio_codec{};
    // Put before the output name (codec options, metadata).
    std::vector<std::string> output_args{};
    // Put before the video input.
    std::vector<std::string> input_args{};
};

// Writes dir/name (the container follows the extension) and returns its path. Odd sizes
// need an encoder that takes them (for instance "ffv1" in Matroska; libx264 here wants even).
std::filesystem::path make_clip(const std::filesystem::path& dir, const std::string& name, const Clip& clip = {});

// A still picture from testsrc2 (PNG when the name ends in .png, else by extension).
std::filesystem::path make_picture(const std::filesystem::path& dir, const std::string& name, int width = 64,
                                   int height = 48);

// `source` with `picture` added as an attached cover picture stream (copied streams). Use
// MP4: Matroska drops the disposition. The MP4 muxer puts the cover after the other streams.
std::filesystem::path add_cover(const std::filesystem::path& source, const std::filesystem::path& picture,
                                const std::filesystem::path& out);

// `source` copied with a display rotation (a display matrix in MP4/MOV; ffmpeg 5.1 has no
// -display_rotation).
std::filesystem::path set_rotation(const std::filesystem::path& source, int degrees, const std::filesystem::path& out);

// The video of scripted runs: dir/name, 640×360 at 25 pictures a second for 20 seconds with a
// sine tone, and beside it the subtitle file of the same stem (".srt") with one line shown from
// 0 to 20 s, which the player picks as the video's own subtitles.
std::filesystem::path make_script_video(const std::filesystem::path& dir, const std::string& name = "script-video.mp4");
inline constexpr const char* kScriptSubtitle = "Scripted subtitle line";

}  // namespace cw::test
