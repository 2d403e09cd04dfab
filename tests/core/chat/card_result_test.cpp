// The looks at a card's created file: the counter of a numbered series and its first file,
// the result check, the output probe with its loudness on media made by the real ffmpeg, and
// the subtitle counts.
#include "core/chat/card_result.h"

#include <chrono>
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/media.h"
#include "support/tempdir.h"

namespace cw::chat::card_result {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The name is cut around its counter, and a doubled percent sign becomes a single one:
// 100%%_%d.jpg gives 100%_ and .jpg. In x%%d.png the pair uses up both signs, so the d is plain
// text and there is no counter. Digits without a closing d, and a name that is not valid UTF-8,
// give none either.
TEST(CardResult, CountersInFileNames) {
    const std::pair<const char*, std::optional<Counter>> cases[] = {
        {"frame_%03d.png", Counter{"frame_", ".png"}},
        {"100%%_%d.jpg", Counter{"100%_", ".jpg"}},
        {"%d.png", Counter{"", ".png"}},
        {"part%d", Counter{"part", ""}},
        {"a%5x%02d.tif", Counter{"a%5x", ".tif"}},  // a "%" that starts no counter is part of the name
        {"clip%s.mp4", std::nullopt},
        {"x%%d.png", std::nullopt},
        {"out.mp4", std::nullopt},
        {"frame_%03.png", std::nullopt},
        {"\xff%d.png", std::nullopt},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(counter_in(name), want) << name;
}

// Numbers are compared, not texts, and both the prefix and the suffix must match. Here 2 wins over
// 10; frame_1.jpg would win if its suffix were ignored. The 23-digit number does not fit in 64
// bits and must not upset the search.
TEST(CardResult, TheSeriesFirstFileHasTheSmallestNumber) {
    test::TempDir dir{"cw-series"};
    for (const char* name : {"frame_010.png", "frame_002.png", "frame_x.png", "frame_.png", "frame_1.jpg",
                             "frame_99999999999999999999999.png", "other_001.png"})
        test::write_bytes(dir / name, "x");
    EXPECT_EQ(first_numbered(dir.path(), {"frame_", ".png"}), dir / "frame_002.png");
    EXPECT_EQ(first_numbered(dir.path(), {"nothing_", ".png"}), std::nullopt);
    EXPECT_EQ(first_numbered(dir / "gone", {"frame_", ".png"}), std::nullopt) << "a folder that cannot be listed";
}

TEST(CardResult, TheResultCheckTestsTheFileOrTheSeriesFirstFile) {
    test::TempDir dir{"cw-result"};
    test::write_bytes(dir / "out.mp4", "x");
    // This folder bears a video's name, which shows that existing is not enough.
    fs::create_directory(dir / "folder.mp4");
    EXPECT_TRUE(look_at_result(dir / "out.mp4", std::nullopt, regular_file).exists);
    EXPECT_FALSE(look_at_result(dir / "gone.mp4", std::nullopt, regular_file).exists);
    EXPECT_FALSE(look_at_result(dir / "folder.mp4", std::nullopt, regular_file).exists) << "not a regular file";
    fs::create_symlink(dir / "out.mp4", dir / "link.mp4");
    EXPECT_TRUE(look_at_result(dir / "link.mp4", std::nullopt, regular_file).exists) << "links are followed";

    // The series a real ffmpeg writes: its first picture is the one found and tested.
    test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=5", "-frames:v", "3", (dir / "frame_%03d.png").string()});
    // The path still contains the pattern, and no file has that name; the counter sends the check
    // to the files of the series. ffmpeg numbers them from 1, hence frame_001.png.
    const auto series = look_at_result(dir / "frame_%03d.png", counter_in("frame_%03d.png"), regular_file);
    EXPECT_TRUE(series.exists);
    EXPECT_EQ(series.first, dir / "frame_001.png");
    const auto none = look_at_result(dir / "shot_%d.png", counter_in("shot_%d.png"), regular_file);
    EXPECT_FALSE(none.exists);
    EXPECT_FALSE(none.first);
}

// What one look sent on its two channels. An empty field means that nothing was sent there.
struct Looked {
    std::optional<OutputLook> look;
    std::optional<ffmpeg::detect::Loudness> loudness;
    int repaints = 0;
};

// look_at_output runs on this thread, so whatever it sends is already queued when it returns and
// try_recv need not wait. That also lets the repaint callback capture a local by reference.
Looked look(OutputJob job) {
    auto l = make_channel<OutputLook>();
    auto d = make_channel<ffmpeg::detect::Loudness>();
    Looked out;
    look_at_output(job, l.sender, d.sender, [&] { ++out.repaints; });
    if (auto got = l.receiver.try_recv(); got.ok()) out.look = std::move(*got.value);
    if (auto got = d.receiver.try_recv(); got.ok()) out.loudness = *got.value;
    return out;
}

TEST(CardResult, TheOutputsPictureSoundAndLoudness) {
    test::TempDir dir{"cw-output-look"};
    test::Clip tone;
    tone.seconds = 2;
    tone.video = false;
    tone.audio_codec = "pcm_s16le";
    const fs::path wav = test::make_clip(dir.path(), "out.wav", tone);
    test::Clip source;
    const fs::path video = test::make_clip(dir.path(), "clip.mp4", source);
    test::Clip sound_only = tone;
    sound_only.audio_codec = "aac";
    const fs::path m4a = test::make_clip(dir.path(), "sound.mp4", sound_only);

    // One job is used throughout and changed field by field, so each case starts from what the one
    // before left in it.
    OutputJob job{test::ffprobe_path(), wav, std::nullopt, test::ffmpeg_path(), make_cancel_flag()};
    Looked a = look(job);
    ASSERT_TRUE(a.look);
    EXPECT_FALSE(a.look->picture_lost);
    EXPECT_FALSE(a.look->metadata.audio.empty());
    ASSERT_TRUE(a.loudness) << "a tone has a finite loudness";
    EXPECT_TRUE(std::isfinite(*a.loudness->integrated));
    EXPECT_TRUE(std::isfinite(*a.loudness->true_peak));
    EXPECT_LT(*a.loudness->integrated, 0.0);
    // One repaint follows the description and one the loudness.
    EXPECT_EQ(a.repaints, 2);

    // A video file without a picture, made from a source that has one.
    job.output = m4a;
    // Without a reference nothing can count as lost. The source with a picture is what turns a
    // sound-only mp4 into one that lost its picture.
    job.reference = video;
    job.ffmpeg.reset();
    Looked lost = look(job);
    ASSERT_TRUE(lost.look);
    EXPECT_TRUE(lost.look->picture_lost);
    EXPECT_FALSE(lost.loudness) << "no ffmpeg, no loudness";
    job.reference = dir / "gone.mp4";
    EXPECT_FALSE(look(job).look->picture_lost) << "a reference that cannot be described";

    job.output = video;
    job.reference = video;
    job.ffmpeg = test::ffmpeg_path();
    // The flag is held by pointer, so the copy of the job passed to look sees this change. It has
    // to be cleared afterwards, or the missing file below would give no answer for the wrong
    // reason.
    job.cancel->store(true);
    Looked cancelled = look(job);
    EXPECT_FALSE(cancelled.look) << "a cancelled probe describes nothing";

    job.cancel->store(false);
    job.output = dir / "missing.mp4";
    Looked missing = look(job);
    EXPECT_FALSE(missing.look);
    EXPECT_FALSE(missing.loudness);
    EXPECT_EQ(missing.repaints, 0);

    // Silence has no finite loudness: nothing is sent for it.
    test::Clip quiet = tone;
    // This source gives pure digital silence, whose integrated loudness is minus infinity. The
    // description is still sent.
    quiet.audio_source = "anullsrc=r=48000:cl=mono,atrim=duration={s}";
    job.output = test::make_clip(dir.path(), "quiet.wav", quiet);
    // The reference left from before has a picture; it is removed so that this case is about
    // loudness only.
    job.reference.reset();
    Looked silent = look(job);
    ASSERT_TRUE(silent.look);
    EXPECT_FALSE(silent.loudness);
}

TEST(CardResult, SubtitleCountsOfACreatedFile) {
    test::TempDir dir{"cw-qa"};
    test::write_bytes(dir / "empty.srt", "");
    test::write_bytes(dir / "clean.srt", "1\n00:00:01,000 --> 00:00:03,000\nHello there.\n\n");
    test::write_bytes(dir / "rough.srt",
                      "1\n00:00:01,000 --> 00:00:04,000\nThis line is far longer than forty-two characters, sadly.\n\n"
                      "2\n00:00:03,500 --> 00:00:06,000\nHi.\n\n");
    // An empty or missing file has no counts at all, which differs from the clean file below,
    // whose counts are all zero.
    EXPECT_EQ(subtitle_qa(dir / "empty.srt"), std::nullopt);
    EXPECT_EQ(subtitle_qa(dir / "gone.srt"), std::nullopt);
    EXPECT_EQ(subtitle_qa(dir / "clean.srt"), subtitles::qa::Issues{});
    // The first cue's line has 57 characters, over the limit of 42. It ends at 4 s while the
    // second cue starts at 3.5 s, so the two overlap by half a second.
    const auto rough = subtitle_qa(dir / "rough.srt");
    ASSERT_TRUE(rough);
    EXPECT_EQ(rough->long_lines, 1u);
    EXPECT_EQ(rough->overlaps, 1u);
}

}  // namespace
}  // namespace cw::chat::card_result
