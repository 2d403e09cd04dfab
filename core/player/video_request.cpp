#include "core/player/video_request.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/ffmpeg/input_arg.h"
#include "core/ffmpeg/steady.h"

namespace cw::player::video_request {

namespace {

using media_time::add;
using media_time::seek_text;
using media_time::sub;

void append(std::vector<std::string>& out, const std::vector<std::string>& words) {
    out.insert(out.end(), words.begin(), words.end());
}

// The subtitle pictures' time: shifted back by the pre-roll (and 1 ms), and for starts
// below half a second held just before the first picture until the pre-roll has passed.
std::string subtitle_time(Duration start, Duration preroll) {
    const std::string shifted = fmt::format("PTS-{}/TB", seek_text(add(preroll, {0, 1'000'000})));
    if (start >= Duration{0, 500'000'000}) return shifted;
    return fmt::format("if(lt(T\\,{})\\,-{}/TB\\,{})", seek_text(add(preroll, {0, 250'000'000})), "0.001000",
                       shifted);
}

// The rate filter puts each picture on the nearest place of the output grid, but the stream's
// end on the place at or after it: a last picture nearer to the end's place than to the one
// before it (a short last picture, as variable-rate files often end with) falls on the end and
// is dropped. Moved half a place later (in microseconds, ties going up as the nearest place
// has them) and then put on the place at or before it, every picture lands where the nearest
// place put it, and the end, moved with them, lies past the last picture's place. The one
// place this can add after the end repeats the last picture; the pipe leaves it out.
std::string rate_filter(frame::Rate rate) {
    const std::uint64_t num = std::max<std::uint32_t>(rate.num, 1);
    const std::uint64_t half_us = (500'000 * std::uint64_t{rate.den} + num - 1) / num;
    return fmt::format("settb=AVTB,setpts=PTS+{},fps={}/{}:round=down:eof_action=pass", half_us, rate.num, rate.den);
}

}  // namespace

std::string VideoRequest::planar_graph() const {
    return fmt::format("{},scale={}x{}:out_range=tv", rate_filter(rate), width, height);
}

namespace {

// The words of a request's pipe; `graph_later`: the planes' graph read from the standard input.
std::vector<std::string> pipe_arguments(const VideoRequest& rq, bool yuv420p, bool graph_later) {
    const std::string input = ffmpeg::input_arg(rq.path);
    const std::string rate_text = rate_filter(rq.rate);
    const std::string size_text = fmt::format("{}x{}", rq.width, rq.height);

    std::vector<std::string> a = {"-nostdin", "-hide_banner", "-loglevel", "error", "-ss", seek_text(rq.start), "-i", input};
    if (!rq.subtitle_stream) {
        a.insert(a.end(), {"-an", "-sn"});
        if (graph_later) {
            a.insert(a.end(), {"-filter_script:v", "pipe:0"});
        } else if (yuv420p) {
            a.insert(a.end(), {"-vf", rq.planar_graph()});
        } else {
            a.insert(a.end(), {"-vf", rate_text, "-s", size_text});
        }
    } else {
        const Duration preroll = std::min(rq.start, kSubtitlePreroll);
        a.insert(a.end(), {"-noaccurate_seek", "-ss", seek_text(sub(rq.start, preroll)), "-i", input});
        const std::string graph = fmt::format("[1:s:{}]setpts={}[s];[0:V:0][s]overlay=eof_action=pass,{}",
                                              *rq.subtitle_stream, subtitle_time(rq.start, preroll), rate_text);
        a.insert(a.end(), {"-an", "-filter_complex",
                           yuv420p ? fmt::format("{},scale={}:out_range=tv[v]", graph, size_text)
                                   : fmt::format("{},scale={}[v]", graph, size_text),
                           "-map", "[v]"});
    }
    a.insert(a.end(), {"-f", "rawvideo", "-pix_fmt", yuv420p ? "yuv420p" : "rgba", "pipe:1"});

    const bool steady = ffmpeg::steady::time_follows_the_streams_in_use(rq.path);
    if (rq.subtitle_stream) {
        if (steady)
            append(a, ffmpeg::steady::keep_in_use(1));
        else
            a.insert(a.end(), {"-map", "1:V:0"});
        a.insert(a.end(), {"-c", "copy", "-f", "null", "-"});
    }
    if (steady) append(a, ffmpeg::steady::throwaway());
    return a;
}

}  // namespace

std::vector<std::string> VideoRequest::arguments_for(bool yuv420p) const {
    return pipe_arguments(*this, yuv420p, false);
}

std::vector<std::string> arguments_graph_later(const std::filesystem::path& path, Duration start) {
    VideoRequest rq;
    rq.path = path;
    rq.start = start;
    return pipe_arguments(rq, true, true);
}

bool graph_later_serves(const VideoRequest& request, const std::filesystem::path& ffmpeg,
                        const std::filesystem::path& path, Duration start) {
    return !request.subtitle_stream && request.ffmpeg == ffmpeg && request.path == path && request.start == start;
}

}  // namespace cw::player::video_request
