/*
 * Builds command lines for the ffmpeg on PATH and runs them to produce clips, pictures and remuxed
 * copies for tests. The makers all end in run_ffmpeg, which blocks until the process exits and
 * throws on failure, so a returned path means ffmpeg reported success. Existing output files are
 * overwritten because of -y.
 */
#include "support/media.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "core/process.h"

namespace cw::test {

namespace {

// Replaces each "{s}" with the six decimals of std::to_string: 1.5 turns "duration={s}" into
// "duration=1.500000". The search restarts from the front and ends because the inserted number
// never contains the key.
std::string fill_seconds(std::string text, double seconds) {
    const std::string key = "{s}";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), std::to_string(seconds));
    return text;
}

std::filesystem::path on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::filesystem::path dir(std::string(rest.substr(0, colon)));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        // Empty and relative PATH entries are skipped, so the result does not depend on the
        // current directory.
        if (dir.is_absolute() && ::access((dir / name).c_str(), X_OK) == 0) return dir / name;
    }
    throw std::runtime_error(name + " is not on PATH");
}

}  // namespace

std::filesystem::path ffmpeg_path() { return on_path("ffmpeg"); }
std::filesystem::path ffprobe_path() { return on_path("ffprobe"); }

void run_ffmpeg(const std::vector<std::string>& args) {
    auto cmd = process::command("ffmpeg");
    cmd.arg("-nostdin", "-hide_banner", "-loglevel", "error", "-y").arg_list(args);
    cmd.std_out(process::Stdio::Null).std_err(process::Stdio::Pipe);
    auto started = process::spawn_retrying(cmd);
    if (!started) throw std::runtime_error("ffmpeg did not start: " + started.error().message());
    process::ChildGuard guard(std::move(started.value()));
    // Reads the error pipe to its end before waiting. In the other order, ffmpeg could block on a
    // full pipe while this process waits for it to exit.
    std::string errors = process::read_to_end(guard->std_err.get()).value_or("(more than the output limit)");
    auto status = guard->wait();
    if (!status || !process::succeeded(status.value())) throw std::runtime_error("ffmpeg failed: " + errors);
}

std::filesystem::path make_clip(const std::filesystem::path& dir, const std::string& name, const Clip& clip) {
    std::vector<std::string> a;
    const std::string secs = std::to_string(clip.seconds);
    if (clip.video) {
        // ffmpeg applies options to the next -i, so the input arguments must come before the video
        // source.
        a.insert(a.end(), clip.input_args.begin(), clip.input_args.end());
        a.insert(a.end(), {"-f", "lavfi", "-i",
                           "testsrc2=size=" + std::to_string(clip.width) + "x" + std::to_string(clip.height) +
                               ":rate=" + std::to_string(clip.rate) + ":duration=" + secs + ",scale=" +
                               std::to_string(clip.width) + ":" + std::to_string(clip.height)});
    }
    if (clip.audio)
        for (int i = 0; i < clip.audio_streams; ++i)
            a.insert(a.end(), {"-f", "lavfi", "-i", fill_seconds(clip.audio_source, clip.seconds)});
    int inputs = (clip.video ? 1 : 0) + (clip.audio ? clip.audio_streams : 0);
    // Maps each input explicitly, since ffmpeg would otherwise pick just one audio stream. A clip
    // with video and two audio streams has 3 inputs and gets -map 0, 1 and 2.
    for (int i = 0; i < inputs; ++i) a.insert(a.end(), {"-map", std::to_string(i)});
    if (clip.video && !clip.video_codec.empty()) {
        a.insert(a.end(), {"-c:v", clip.video_codec});
        // The 4:2:0 format halves the colour planes in both directions, which is why libx264 needs
        // even sizes here.
        if (clip.video_codec == "libx264") a.insert(a.end(), {"-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    }
    if (clip.audio && !clip.audio_codec.empty()) a.insert(a.end(), {"-c:a", clip.audio_codec});
    a.insert(a.end(), clip.output_args.begin(), clip.output_args.end());
    auto out = dir / name;
    a.push_back(out.string());
    run_ffmpeg(a);
    return out;
}

std::filesystem::path make_picture(const std::filesystem::path& dir, const std::string& name, int width, int height) {
    auto out = dir / name;
    // The source has no duration and would run forever; -frames:v 1 ends it after one picture, and
    // -update 1 lets the output be a single file without a number pattern.
    run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height),
                "-frames:v", "1", "-update", "1", out.string()});
    return out;
}

std::filesystem::path add_cover(const std::filesystem::path& source, const std::filesystem::path& picture,
                                const std::filesystem::path& out) {
    // The disposition goes to the output's second video stream, so the source must hold exactly
    // one video stream for it to land on the cover.
    run_ffmpeg({"-i", source.string(), "-i", picture.string(), "-map", "0", "-map", "1", "-c", "copy",
                "-disposition:v:1", "attached_pic", out.string()});
    return out;
}

std::filesystem::path set_rotation(const std::filesystem::path& source, int degrees, const std::filesystem::path& out) {
    run_ffmpeg({"-i", source.string(), "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(degrees),
                out.string()});
    return out;
}

std::filesystem::path make_script_video(const std::filesystem::path& dir, const std::string& name) {
    Clip c;
    c.seconds = 20;
    c.width = 640;
    c.height = 360;
    c.rate = 25;
    auto video = make_clip(dir, name, c);
    auto srt = video;
    srt.replace_extension(".srt");
    // The cue's 20 seconds match the clip length set above; change both together.
    std::ofstream(srt, std::ios::binary) << "1\n00:00:00,000 --> 00:00:20,000\n" << kScriptSubtitle << "\n\n";
    return video;
}

}  // namespace cw::test
