/*
 * Holds the codec table and the ffmpeg argument lists to exact values, so a changed row or a
 * reordered argument shows up here. The table test filters the rows once by their hardware flag
 * and then looks up single names. The other tests call the steady helpers directly and share no
 * state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/ffmpeg/allow/codecs.h"
#include "core/ffmpeg/steady.h"

using namespace cw::ffmpeg;

TEST(AllowCodecs, TableRowsKindsAndHardwareFlags) {
    const auto t = allow::codecs::table();
    ASSERT_EQ(t.size(), 43u);
    EXPECT_EQ(t.front().name, "libx264");
    EXPECT_EQ(t.back().name, "copy");
    EXPECT_FALSE(t.back().kind.has_value());
    // A row without a kind would land in hw_other, because an empty optional does not equal
    // Kind::Video.
    std::vector<std::string_view> hw_video, hw_other;
    for (const auto& r : t) {
        if (!r.hardware) continue;
        (r.kind == allow::codecs::Kind::Video ? hw_video : hw_other).push_back(r.name);
    }
    const std::vector<std::string_view> expected = {
        "h264_nvenc", "hevc_nvenc", "av1_nvenc",         "h264_qsv",          "hevc_qsv", "av1_qsv",  "h264_amf",
        "hevc_amf",   "av1_amf",    "h264_videotoolbox", "hevc_videotoolbox", "h264_mf",  "hevc_mf"};
    EXPECT_EQ(hw_video, expected);
    EXPECT_EQ(hw_other, std::vector<std::string_view>{"aac_at"});
    auto kind_of = [&](std::string_view n) {
        return std::find_if(t.begin(), t.end(), [&](const auto& r) { return r.name == n; })->kind;
    };
    EXPECT_EQ(kind_of("pcm_s24le"), allow::codecs::Kind::Audio);
    EXPECT_EQ(kind_of("mov_text"), allow::codecs::Kind::Subtitle);
    EXPECT_EQ(kind_of("ffv1"), allow::codecs::Kind::Video);
}

TEST(Steady, TimeFollowsStreamsByExtension) {
    struct Case {
        const char* path;
        bool follows;
    };
    // The last extension decides, whatever its case: "a.mkv.txt" counts as txt. A leading dot
    // starts a name, so ".mkv" has no extension. A trailing "/" or "/." is ignored, while ".."
    // leaves no name to judge.
    const Case cases[] = {
        {"clip.MKV", false}, {"clip.Mp4", false}, {"/v/clip.mov", false}, {"a.webm", false}, {"a.mk3d", false},
        {"a.m4v", false},    {"clip.ts", true},   {"clip.avi", true},     {"clip.mpg", true}, {"clip", true},
        {".mkv", true},      {"a.MTS", true},     {"a.mkv.txt", true},    {"/v/", true},      {"..", true},
        {"a.mk\xff", true}, {"/v/clip.mov/", false}, {"/v/clip.mov/.", false}, {"/v/clip.mov/..", true},
        {"/", true},         {"./", true},
    };
    for (const auto& c : cases) EXPECT_EQ(steady::time_follows_the_streams_in_use(c.path), c.follows) << c.path;
}

TEST(Steady, KeepInUseAndThrowaway) {
    using V = std::vector<std::string>;
    // Order matters: ffmpeg's negative maps only take away streams that an earlier map selected.
    EXPECT_EQ(steady::keep_in_use(1), (V{"-map", "1:u", "-map", "-1:s", "-map", "-1:d", "-map", "-1:t"}));
    EXPECT_EQ(steady::keep_in_use(255)[1], "255:u");
    EXPECT_EQ(steady::throwaway(), (V{"-map", "0:u", "-map", "-0:s", "-map", "-0:d", "-map", "-0:t", "-c", "copy",
                                      "-f", "null", "-"}));
    // Extra arguments go before the output "-", since ffmpeg applies options to the output that
    // follows them.
    EXPECT_EQ(steady::throwaway({"-t", "5"}), (V{"-map", "0:u", "-map", "-0:s", "-map", "-0:d", "-map", "-0:t", "-t",
                                                 "5", "-c", "copy", "-f", "null", "-"}));
}
