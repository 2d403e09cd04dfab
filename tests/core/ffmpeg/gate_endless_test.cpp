// Commands that would never end: every stream the output may hold needs an end of its own (a
// time bound on the output, a frame count for each stream, or -shortest with a stream that
// surely ends), and what the gate accepts the real ffmpeg runs to its end.
#include <gtest/gtest.h>

#include <chrono>

#include "core/ffmpeg/args.h"
#include "core/ffmpeg/gate.h"
#include "core/process.h"
#include "support/gate_catalog.h"
#include "support/media.h"
#include "support/refusal_print.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::gate;
namespace fs = std::filesystem;

namespace {

const std::string kLoop =
    "the input loops without end (-stream_loop) and nothing bounds the output: add -t, -to, -shortest or -frames to "
    "bound the output, or give a finite -stream_loop";
const std::string kPicture =
    "the input loops without end (-loop) and nothing bounds the output: add -t, -to, -shortest or -frames to bound "
    "the output, or give a finite -stream_loop";

std::string generator(std::string_view name) {
    return "the " + std::string(name) +
           " generator has no end of its own and nothing ends the output, so ffmpeg would run for ever: give it a "
           "duration such as d=5, or end the output with -t, -to or -frames, or with -shortest while a stream of the "
           "video or of a file input goes to the output";
}

std::string filter(std::string_view name, std::string_view why) {
    return "the filter " + std::string(name) + " has no end of its own (" + std::string(why) +
           ") and nothing ends the output, so ffmpeg would run for ever: end the output with -t or -to, or with "
           "-shortest while a stream that ends goes to the output";
}

TEST(GateEndless, EveryStreamNeedsAnEnd) {
    cw::test::TempDir tmp("cw-gate-endless");
    cw::test::Clip clip;
    clip.seconds = 0.4;
    clip.width = 64;
    clip.height = 48;
    const fs::path video = cw::test::make_clip(tmp.path(), "clip.mp4", clip);
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:duration=0.2", (tmp / "music.mp3").string()});
    cw::test::make_picture(tmp.path(), "logo.png", 16, 16);
    const auto catalog = cw::test::allowed_catalog();
    const std::string apad = "it pads with silence for ever unless given pad_dur, whole_dur, pad_len or whole_len";

    struct Case {
        std::string command, verdict;
    };
    const Case cases[] = {
        // A count of frames for one kind of stream leaves the others running.
        {"-stream_loop -1 -i music.mp3 -vframes 1", kLoop},
        {"-loop 1 -i logo.png -frames:a 1", kPicture},
        {"-loop 1 -i logo.png -map 1:v -map 0:a -frames:a 1", kPicture},
        {"-f lavfi -i anullsrc -map 1:a -frames:v 10", generator("anullsrc")},
        {"-loop 1 -i logo.png -map 1:v -frames:v:0 3", kPicture},  // one stream's count is no kind's
        // -shortest ends the output only with a stream that surely goes to it and ends.
        {"-stream_loop -1 -i music.mp3 -map 1:a -map 0:s? -shortest", kLoop},
        {"-stream_loop -1 -i music.mp3 -map 1:a -map 0:v:9? -shortest", kLoop},
        {"-stream_loop -1 -i music.mp3 -map 1:a -map 0:v -vn -shortest", kLoop},
        {"-loop 1 -i logo.png -shortest", kPicture},  // ffmpeg may pick the picture as the video
        // A bound longer than any real use is none.
        {"-stream_loop -1 -t 99999999 -i music.mp3", kLoop},
        {"-stream_loop -1 -i music.mp3 -t 99999999", kLoop},
        {"-f lavfi -i color=c=black:s=64x48:d=86400 -map 1", generator("color")},
        {"-f lavfi -i anullsrc -map 1 -frames 99999999", generator("anullsrc")},
        // Filters that never end.
        {"-af apad", filter("apad", apad)},
        {"-af apad=pad_len=-1", filter("apad", apad)},
        {"-vf loop=loop=-1:size=1", filter("loop", "loop=-1 repeats without end")},
        {"-vf loop=-1:1", filter("loop", "loop=-1 repeats without end")},
        {"-vf tpad=stop=-1", filter("tpad", "stop=-1 adds frames without end")},
        {"-filter_complex [0:a]apad[a] -map 0:v -map [a] -shortest", "valid"},
        {"-filter_complex [0:a]apad[a] -map [a] -shortest", filter("apad", apad)},
        {"-af apad -vn -shortest", filter("apad", apad)},
        // An expression that loops inside one frame.
        {"-vf \"select='while(1,1)'\"",
         "filter parameter 'select.expr' is not allowed: while() can run for ever inside one frame: write the "
         "expression without it"},
        {"-vf \"eq=brightness='0.1+while (1,1)'\"",
         "filter parameter 'eq.brightness' is not allowed: while() can run for ever inside one frame: write the "
         "expression without it"},
        // Bounded: each of these ends, and ffmpeg is run to show it.
        {"-stream_loop -1 -i music.mp3 -shortest", "valid"},
        {"-stream_loop -1 -i music.mp3 -map 0:v -map 1:a -shortest", "valid"},
        {"-stream_loop -1 -i music.mp3 -map 0:v? -map 1:a -shortest", "valid"},
        {"-stream_loop -1 -t 1 -i music.mp3 -map 0:v -map 1:a", "valid"},
        {"-stream_loop -1 -i music.mp3 -t 1", "valid"},
        {"-loop 1 -i logo.png -filter_complex [0:v][1:v]overlay[v] -map [v] -map 0:a -shortest", "valid"},
        {"-loop 1 -i logo.png -map 1:v -vframes 3", "valid"},
        {"-loop 1 -i logo.png -map 1 -frames 3", "valid"},
        {"-f lavfi -i anullsrc=r=48000:cl=mono -map 0:v -map 1:a -shortest", "valid"},
        {"-f lavfi -i anullsrc -map 1:a -frames:a 10", "valid"},
        {"-f lavfi -i color=c=black:s=64x48:d=1 -map 1", "valid"},
        {"-af apad -shortest", "valid"},
        {"-af apad=whole_dur=1", "valid"},
        {"-vf loop=loop=2:size=1", "valid"},
        {"-vf tpad=stop=5", "valid"},
        {"-vf tpad=stop=-1 -t 1", "valid"},
        {"-vf \"select='lt(t,1)'\"", "valid"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto words = cw::ffmpeg::args::split(c.command);
        ASSERT_TRUE(words);
        const std::string out = "out_" + std::to_string(n++) + ".mkv";
        auto v = analyze_with(*words, video, out, {}, catalog);
        EXPECT_EQ(v ? std::string("valid") : v.error().message(), c.verdict);
        if (!v) continue;
        // ffmpeg must end by itself, well within the minute it is given.
        auto cmd = cw::process::command(cw::test::ffmpeg_path().string());
        cmd.arg("-nostdin", "-hide_banner", "-loglevel", "error", "-n").arg_list(v->argv_to(v->output));
        auto r = cw::process::run_command_watching(std::move(cmd), std::chrono::minutes(1));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(r->success);
    }
}

}  // namespace
