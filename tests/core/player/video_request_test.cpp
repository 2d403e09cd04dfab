// The decoder's argument words for every shape of request.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/player/video_request.h"

using cw::player::video_request::VideoRequest;
using Words = std::vector<std::string>;

namespace {

VideoRequest request(const std::string& path, cw::player::media_time::Duration start,
                     std::optional<std::uint32_t> subs = std::nullopt) {
    return VideoRequest{.ffmpeg = "/usr/bin/ffmpeg", .path = path, .subtitle_stream = subs, .start = start,
                        .rate = {30000, 1001}, .generation = 3, .width = 1280, .height = 720};
}

Words tail_after(const Words& w, const std::string& word) {
    auto at = std::find(w.begin(), w.end(), word);
    return at == w.end() ? Words{} : Words(at + 1, w.end());
}

const Words kNullOut = {"-c", "copy", "-f", "null", "-"};

Words join(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(VideoRequestArgs, PlainDecodeInBothFormats) {
    const auto rq = request("/m/a.mkv", {62, 500'000'000});
    EXPECT_EQ(rq.arguments_for(true),
              (Words{"-nostdin", "-hide_banner", "-loglevel", "error", "-ss", "62.500000", "-i", "/m/a.mkv", "-an", "-sn",
                     "-vf", "settb=AVTB,setpts=PTS+16684,fps=30000/1001:round=down:eof_action=pass,scale=1280x720:out_range=tv", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                     "pipe:1"}));
    EXPECT_EQ(rq.arguments_for(false),
              (Words{"-nostdin", "-hide_banner", "-loglevel", "error", "-ss", "62.500000", "-i", "/m/a.mkv", "-an", "-sn",
                     "-vf", "settb=AVTB,setpts=PTS+16684,fps=30000/1001:round=down:eof_action=pass", "-s", "1280x720", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"}));
}

TEST(VideoRequestArgs, ContainersThatNeedTheDiscardedOutput) {
    const Words keep0 = {"-map", "0:u", "-map", "-0:s", "-map", "-0:d", "-map", "-0:t"};
    struct Case {
        std::string path;
        bool discarded;
    };
    for (const auto& c : std::vector<Case>{{"/m/a.ts", true},
                                           {"/m/a.avi", true},
                                           {"/m/noext", true},
                                           {"/m/a.MKV", false},
                                           {"/m/a.Mp4", false},
                                           {"/m/a.webm", false}}) {
        const auto w = request(c.path, {1, 0}).arguments_for(true);
        EXPECT_EQ(tail_after(w, "pipe:1"), c.discarded ? join(keep0, kNullOut) : Words{}) << c.path;
    }
}

TEST(VideoRequestArgs, StartTexts) {
    struct Case {
        cw::player::media_time::Duration start;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{{{0, 0}, "0.000000"},
                                           {{1, 500}, "1.000000"},
                                           {{1, 999'999'999}, "1.999999"},
                                           {{UINT64_MAX, 0}, "18446744073709551615.000000"}}) {
        const auto w = request("/m/a.mp4", c.start).arguments_for(true);
        EXPECT_EQ(w[5], c.text);
    }
}

TEST(VideoRequestArgs, BurntSubtitlesSeekAndShift) {
    struct Case {
        cw::player::media_time::Duration start;
        std::string main_seek, sub_seek, expr;
    };
    const std::vector<Case> cases = {
        {{15, 0}, "15.000000", "5.000000", "PTS-10.001000/TB"},
        {{10, 0}, "10.000000", "0.000000", "PTS-10.001000/TB"},
        {{3, 0}, "3.000000", "0.000000", "PTS-3.001000/TB"},
        {{0, 500'000'000}, "0.500000", "0.000000", "PTS-0.501000/TB"},
        {{0, 200'000'000}, "0.200000", "0.000000", "if(lt(T\\,0.450000)\\,-0.001000/TB\\,PTS-0.201000/TB)"},
        {{0, 0}, "0.000000", "0.000000", "if(lt(T\\,0.250000)\\,-0.001000/TB\\,PTS-0.001000/TB)"},
    };
    for (const auto& c : cases) {
        const auto w = request("/m/a.mkv", c.start, 2).arguments_for(true);
        const Words expected = {"-nostdin", "-hide_banner", "-loglevel", "error", "-ss", c.main_seek, "-i", "/m/a.mkv",
                                "-noaccurate_seek", "-ss", c.sub_seek, "-i", "/m/a.mkv", "-an", "-filter_complex",
                                "[1:s:2]setpts=" + c.expr +
                                    "[s];[0:V:0][s]overlay=eof_action=pass,settb=AVTB,setpts=PTS+16684,fps=30000/1001:round=down:eof_action=pass,scale=1280x720:out_range=tv[v]",
                                "-map", "[v]", "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:1", "-map", "1:V:0", "-c",
                                "copy", "-f", "null", "-"};
        EXPECT_EQ(w, expected) << c.main_seek;
    }
    const auto rgba = request("/m/a.mkv", {15, 0}, 0).arguments_for(false);
    EXPECT_EQ(rgba[15], "[1:s:0]setpts=PTS-10.001000/TB[s];[0:V:0][s]overlay=eof_action=pass,settb=AVTB,setpts=PTS+16684,fps=30000/1001:round=down:eof_action=pass,"
                        "scale=1280x720[v]");
    EXPECT_EQ(std::count(rgba.begin(), rgba.end(), "-sn"), 0);
}

TEST(VideoRequestArgs, BurntSubtitlesOnTransportStreamKeepBothInputsInStep) {
    const auto w = request("/m/a.ts", {15, 0}, 1).arguments_for(true);
    EXPECT_EQ(tail_after(w, "pipe:1"),
              join(join(Words{"-map", "1:u", "-map", "-1:s", "-map", "-1:d", "-map", "-1:t"}, kNullOut),
                   join(Words{"-map", "0:u", "-map", "-0:s", "-map", "-0:d", "-map", "-0:t"}, kNullOut)));
}

TEST(VideoRequestArgs, MediaPathsCanBeNeitherOptionNorProtocol) {
    for (std::string name : {"-y.mp4", "concat:a.mp4|b.mp4", "pipe:0"}) {
        const auto w = request(name, {0, 0}, 0).arguments_for(true);
        for (std::size_t i : {7u, 12u}) {
            EXPECT_TRUE(w[i].starts_with("/")) << w[i];
            EXPECT_TRUE(w[i].ends_with("/" + name)) << w[i];
        }
    }
    // Bytes that are not UTF-8 pass unchanged.
    const auto w = request("/m/\xff\xfe.mp4", {0, 0}).arguments_for(true);
    EXPECT_EQ(w[7], "/m/\xff\xfe.mp4");
}
