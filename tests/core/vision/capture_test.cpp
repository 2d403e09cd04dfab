// Frames and contact sheets from the real ffmpeg, and the pieces that prepare them.
#include <gtest/gtest.h>

#include "core/vision/capture.h"
#include "core/vision/vision.h"
#include "support/children.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw::vision::capture;
using namespace std::chrono_literals;
using cw::test::TempDir;
namespace fs = std::filesystem;

namespace {
// Three seconds is short on purpose: one test seeks to 30 s and counts on finding nothing there.
cw::test::Clip silent_clip() {
    cw::test::Clip c;
    c.seconds = 3;
    c.audio = false;
    return c;
}
}  // namespace

TEST(Capture, FramesAndSheetsFromRealFfmpeg) {
    TempDir dir;
    // A name that ffmpeg would read as an option if it were passed as given.
    auto video = cw::test::make_clip(dir.path(), "-clip.mkv", silent_clip());
    // The first capture passes the bare name, which resolves only while the temporary folder is
    // current.
    cw::test::CurrentDir here(dir.path());

    auto png = capture_frame("ffmpeg", "-clip.mkv", 1500ms, 1280, false);
    ASSERT_TRUE(png) << png.error().message();
    EXPECT_EQ(png->mime_type, "image/png");
    EXPECT_EQ(cw::vision::png_size(png->bytes), (cw::vision::PngSize{320, 240})) << "a narrower picture keeps its size";

    // A width of 100 scales the height to 240 * 100 / 320 = 75, and the -2 in the scale filter
    // rounds that to an even number, hence 76.
    auto small = capture_frame("ffmpeg", video, 1s, 100, false);
    ASSERT_TRUE(small);
    EXPECT_EQ(cw::vision::png_size(small->bytes), (cw::vision::PngSize{100, 76}));

    // A seek past the end must come back as an error, not as an empty picture.
    auto past = capture_frame("ffmpeg", video, 30s, 768, true);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "ffmpeg wrote no frame at this position");

    // Three slices of one second each give the times 0.5 s, 1.5 s and 2.5 s.
    auto sheet = capture_sheet("ffmpeg", video, sheet_times(0s, 3s, 3), 2, [] { return false; });
    ASSERT_TRUE(sheet) << sheet.error().message();
    EXPECT_EQ(sheet->mime_type, "image/jpeg");

    EXPECT_EQ(capture_sheet("ffmpeg", video, {}, 2, [] { return false; }).error().kind, CaptureError::Kind::NoFrame);
    // The callback asks for a stop from the start, so the result must be the cancel error and not
    // a picture.
    EXPECT_EQ(capture_with("ffmpeg", video, 1s, 768, true, [] { return true; }).error().message(),
              "the capture was cancelled");
    EXPECT_EQ(capture_frame(dir / "no-ffmpeg", video, 1s, 768, true).error().kind, CaptureError::Kind::Spawn);
    // Checked last, so that the failed and cancelled captures above are covered along with the
    // successful ones.
    cw::test::expect_no_children();
}

TEST(Capture, ArgumentsTimesAndLegend) {
    auto frame = frame_arguments("/v/a.mp4", 75500ms, 768, true);
    // The order matters to ffmpeg: -ss before -i seeks in the input instead of decoding up to the
    // position. The capital V selects a real video stream and passes over attached cover pictures.
    const std::vector<std::string> want = {"-hide_banner", "-nostdin", "-loglevel", "error", "-ss", "75.500", "-i",
                                           "/v/a.mp4", "-map", "0:V:0", "-frames:v", "1", "-an", "-sn", "-vf",
                                           "scale='min(768,iw)':-2", "-c:v", "mjpeg", "-q:v", "4", "-pix_fmt",
                                           "yuvj420p", "-f", "image2pipe", "pipe:1"};
    EXPECT_EQ(frame, want);
    EXPECT_EQ(seconds_text(0s), "0.000");

    auto sheet = sheet_arguments("/v/a.mp4", {1s, 2s, 3s}, 2);
    auto graph = std::find(sheet.begin(), sheet.end(), "-filter_complex");
    ASSERT_NE(graph, sheet.end());
    EXPECT_EQ(*(graph + 1),
              "[0:V:0]trim=end_frame=1,scale=320:-2,setsar=1[t0];[1:V:0]trim=end_frame=1,scale=320:-2,setsar=1[t1];"
              "[2:V:0]trim=end_frame=1,scale=320:-2,setsar=1[t2];[t0][t1][t2]concat=n=3:v=1:a=0,tile=2x2[out]");
    // Twenty times exceed the sheet's limit of 16 tiles. Four columns then give 4x4, zero columns
    // count as one and give 1x16, and ten columns for three pictures shrink to 3x1.
    std::vector<std::chrono::nanoseconds> twenty(20, 1s);
    auto tile_of = [](const std::vector<std::string>& a) {
        const auto& g = *(std::find(a.begin(), a.end(), "-filter_complex") + 1);
        return g.substr(g.rfind("tile="));
    };
    EXPECT_EQ(tile_of(sheet_arguments("v", twenty, 4)), "tile=4x4[out]");
    EXPECT_EQ(tile_of(sheet_arguments("v", twenty, 0)), "tile=1x16[out]");
    EXPECT_EQ(tile_of(sheet_arguments("v", {1s, 2s, 3s}, 10)), "tile=3x1[out]");

    // Each time is the middle of its slice: 100 s / 4 = 25 s, so the first is 12.5 s and the rest
    // follow 25 s apart.
    EXPECT_EQ(sheet_times(0s, 100s, 4), (std::vector<std::chrono::nanoseconds>{12500ms, 37500ms, 62500ms, 87500ms}));
    // An end before the start counts as an empty span, so both times fall on the start.
    EXPECT_EQ(sheet_times(5s, 1s, 2), (std::vector<std::chrono::nanoseconds>{5s, 5s}));
    // Whole seconds are cut, not rounded: 37.5 s reads 00:00:37.
    auto legend = sheet_legend({12500ms, 37500ms, 62500ms, 87500ms}, 2);
    EXPECT_EQ(legend, "tile 1 (row 1, col 1): 00:00:12\ntile 2 (row 1, col 2): 00:00:37\n"
                      "tile 3 (row 2, col 1): 00:01:02\ntile 4 (row 2, col 2): 00:01:27");
    // In whole seconds both tiles would read 00:00:01, so the legend shows milliseconds. Zero
    // columns again count as one, which puts the second tile in row 2.
    EXPECT_EQ(sheet_legend({1s, 1400ms}, 0), "tile 1 (row 1, col 1): 00:00:01.000\ntile 2 (row 2, col 1): 00:00:01.400");
    EXPECT_EQ(sheet_legend({}, 3), "");
}
