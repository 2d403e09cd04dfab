// Subtitle files written by the real ffmpeg read back to the same cues, and ffmpeg reads ours.
#include <gtest/gtest.h>

#include "core/subtitles/io.h"
#include "core/subtitles/ops.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw::subtitles;
using cw::test::run_ffmpeg;
using cw::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The times are whole hundredths of a second because ASS stores no finer; 3,125 could not come
// back unchanged. The last cue starts at 3,723,450 ms, which brings the hours field into play.
const char* kSource =
    "1\n00:00:01,000 --> 00:00:02,500\n<i>Hello</i> world\n\n"
    "2\n00:00:03,120 --> 00:00:05,000\nTwo\nlines & <b>bold</b>\n\n"
    "3\n01:02:03,450 --> 01:02:04,000\n\xC3\xA9t\xC3\xA9 <u>u</u>\n";

struct Line {
    std::uint64_t start, end;
    std::string text;
    bool operator==(const Line&) const = default;
};

// The cues of a file as SubRip would carry them.
std::vector<Line> lines_of(const fs::path& p) {
    auto r = read_file_with(p, std::nullopt);
    EXPECT_TRUE(r) << p << ": " << r.error().message();
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
    // a failed read has to leave here by hand.
    if (!r) return {};
    EXPECT_EQ(r->skipped, 0u) << p;
    std::vector<Line> out;
    // Going through SubRip brings each format's markup to the same tags, so the texts can be
    // compared directly.
    for (const Cue& c : ops::convert(r->subtitles, Format::Srt).cues) out.push_back({c.start_ms, c.end_ms, c.text});
    return out;
}

}  // namespace

TEST(SubtitleRoundTrip, FfmpegsFilesReadAsTheSource) {
    TempDir dir;
    cw::test::write_bytes(dir / "in.srt", kSource);
    const auto expected = lines_of(dir / "in.srt");
    // Without this count, a reader that found nothing in any of the files would compare empty with
    // empty and pass.
    ASSERT_EQ(expected.size(), 3u);
    for (const char* ext : {"vtt", "ass"}) {
        fs::path out = dir / (std::string("by-ffmpeg.") + ext);
        run_ffmpeg({"-i", (dir / "in.srt").string(), out.string()});
        EXPECT_EQ(lines_of(out), expected) << ext;
    }
}

TEST(SubtitleRoundTrip, FfmpegReadsOurFiles) {
    TempDir dir;
    cw::test::write_bytes(dir / "in.srt", kSource);
    const auto expected = lines_of(dir / "in.srt");
    for (const char* target : {"vtt", "ass"}) {
        fs::path ours = dir / (std::string("ours.") + target);
        ASSERT_TRUE(convert_file(dir / "in.srt", target, ours));
        // ffmpeg picks the output format from the suffix, so the name has to end in .srt.
        fs::path back = dir / (std::string("back-from-") + target + ".srt");
        run_ffmpeg({"-i", ours.string(), back.string()});
        EXPECT_EQ(lines_of(back), expected) << target;
    }
}
