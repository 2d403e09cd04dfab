// Probing real files made by ffmpeg, and stand-in ffprobe programs for the failures.
#include "core/ffmpeg/probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "support/children.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw;
using namespace cw::ffmpeg;
using cw::test::expect_no_children;
namespace fs = std::filesystem;

namespace {

const fs::path kFfprobe = "/usr/bin/ffprobe";

// Runs both halves of a probe, the ffprobe call and the parsing of its JSON. A failure is recorded
// with EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value. The
// caller then gets an empty Metadata, so tests check the track counts with ASSERT before they
// index into them.
probe::Metadata probed(const fs::path& file) {
    auto out = probe::probe_json(kFfprobe, file);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().message());
    if (!out) return {};
    auto m = probe::parse(out.value(), file);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
    return m ? m.value() : probe::Metadata{};
}

}  // namespace

TEST(Probe, VideoWithSoundAndSubtitles) {
    test::TempDir dir;
    test::Clip clip;
    clip.seconds = 2;
    auto av = test::make_clip(dir.path(), "av.mp4", clip);
    test::write_bytes(dir / "s.srt", "1\n00:00:00,000 --> 00:00:01,000\nBonjour\n");
    auto file = dir / "film.mkv";
    // Input 0 gives video then audio, input 1 the subtitles, so the tracks land at 0, 1 and 2 in
    // the output; the indexes checked below rest on this map order. The later -c:s overrides -c
    // copy for the subtitles alone.
    test::run_ffmpeg({"-i", av.string(), "-i", (dir / "s.srt").string(), "-map", "0", "-map", "1", "-c", "copy",
                      "-c:s", "srt", "-metadata:s:a:0", "language=eng", "-metadata:s:a:0", "title=Main", "-metadata:s:s:0", "language=fra", "-metadata:s:s:0", "title=French",
                      file.string()});

    auto m = probed(file);
    EXPECT_EQ(m.path, file);
    EXPECT_EQ(m.video_codec, "h264");
    EXPECT_EQ(m.resolution, "320x240");
    ASSERT_TRUE(m.fps);
    EXPECT_DOUBLE_EQ(*m.fps, 25.0);
    EXPECT_EQ(m.sample_aspect, 1.0f);
    EXPECT_EQ(m.rotation, 0);
    EXPECT_EQ(m.size, fs::file_size(file));
    // A range rather than an exact value: AAC sound comes in whole frames, so the container can
    // run slightly past the two seconds asked for.
    EXPECT_GE(m.duration.as_seconds(), 1.9);
    EXPECT_LE(m.duration.as_seconds(), 2.2);
    ASSERT_EQ(m.audio.size(), 1u);
    EXPECT_EQ(m.audio[0].index, 1u);
    EXPECT_EQ(m.audio[0].codec, "aac");
    EXPECT_EQ(m.audio[0].language, "eng");
    EXPECT_EQ(m.audio[0].title, "Main");
    EXPECT_EQ(m.audio[0].channels, 1u);
    EXPECT_EQ(m.audio[0].sample_rate, "48000");
    ASSERT_EQ(m.subtitles.size(), 1u);
    EXPECT_EQ(m.subtitles[0].index, 2u);
    EXPECT_EQ(m.subtitles[0].codec, "subrip");
    EXPECT_EQ(m.subtitles[0].language, "fra");
    EXPECT_EQ(m.subtitles[0].title, "French");
    // A subtitle track leaves channels empty; it does not report 0.
    EXPECT_EQ(m.subtitles[0].channels, std::nullopt);

    // The numbers after # are stream indexes in the file, not counts within a kind: the single
    // subtitle track is #2. The size is shown in whole megabytes, so this small clip reads 0 MB
    // although m.size holds its exact bytes.
    EXPECT_EQ(m.summary(), "File: film.mkv\n"
                           "Duration: 00:00:02\n"
                           "Video: h264 320x240 25.0fps\n"
                           "Size: 0 MB\n"
                           "Audio tracks (1):\n"
                           "  #1: eng - aac Main\n"
                           "Subtitle tracks (1):\n"
                           "  #2: fra - subrip French\n");
}

TEST(Probe, OddSizeRotationAndCover) {
    test::TempDir dir;
    test::Clip odd;
    odd.width = 321;
    odd.height = 241;
    odd.audio = false;
    // ffv1 accepts odd sizes, whereas libx264 with 4:2:0 colour demands an even width and height
    // and could not make a 321x241 clip.
    odd.video_codec = "ffv1";
    auto odd_file = test::make_clip(dir.path(), "odd.mkv", odd);
    EXPECT_EQ(probed(odd_file).resolution, "321x241");

    test::Clip plain;
    plain.audio = false;
    auto src = test::make_clip(dir.path(), "plain.mp4", plain);
    struct Case {
        int tag;
        std::uint16_t rotation;
    } cases[] = {{90, 90}, {180, 180}, {270, 270}};
    for (const auto& c : cases) {
        // Each copy is named after its tag, as in rot90.mp4. Testing both 90 and 270 matters: a
        // reading with the direction of turn reversed would swap these two, while 180 would come
        // out right either way.
        auto rotated = test::set_rotation(src, c.tag, dir / ("rot" + std::to_string(c.tag) + ".mp4"));
        EXPECT_EQ(probed(rotated).rotation, c.rotation) << c.tag;
    }

    auto cover = test::make_picture(dir.path(), "cover.png");
    auto with_cover = test::add_cover(src, cover, dir / "cover.mp4");
    auto out = probe::probe_json(kFfprobe, with_cover);
    ASSERT_TRUE(out.has_value());
    auto json = nlohmann::json::parse(out.value());
    // Confirms the fixture first: ffprobe must list the cover as a second stream marked
    // attached_pic, or the checks on passing it over would prove nothing.
    ASSERT_EQ(json["streams"].size(), 2u);
    EXPECT_EQ(json["streams"][1]["codec_name"], "png");
    EXPECT_EQ(json["streams"][1]["disposition"]["attached_pic"], 1);
    // With the cover moved first, it is still passed over.
    std::swap(json["streams"][0], json["streams"][1]);
    // parse works on text alone, so the reordered JSON can be given to it without making another
    // file. Taking the first stream blindly would now yield the cover's png in place of the
    // 320x240 video.
    auto first = probe::parse(json.dump(), with_cover);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->resolution, "320x240");
    auto m = probe::parse(out.value(), with_cover);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->video_codec, "h264");
    EXPECT_EQ(m->resolution, "320x240");
}

TEST(Probe, SoundOnlyWithSilence) {
    test::TempDir dir;
    test::Clip clip;
    clip.video = false;
    clip.seconds = 3;
    // A 440 Hz tone with silence from second 1 to second 2. The commas inside the expression are
    // escaped because a filter graph would otherwise split there. The silent stretch must not
    // shorten the length: 3 seconds are still expected.
    clip.audio_source = "aevalsrc=exprs='if(between(t\\,1\\,2)\\,0\\,sin(2*PI*440*t))':s=44100:d={s}";
    clip.audio_codec = "pcm_s16le";
    auto file = test::make_clip(dir.path(), "talk.wav", clip);
    auto m = probed(file);
    EXPECT_FALSE(m.video_codec);
    EXPECT_FALSE(m.resolution);
    EXPECT_FALSE(m.fps);
    ASSERT_EQ(m.audio.size(), 1u);
    EXPECT_EQ(m.audio[0].codec, "pcm_s16le");
    EXPECT_EQ(m.audio[0].sample_rate, "44100");
    // Exact equality works here because PCM has no frame padding: 3 s at 44100 Hz is exactly
    // 132300 samples.
    EXPECT_EQ(m.duration, (probe::Duration{3, 0}));
    // Without a video stream the Video line is left out altogether. A missing language reads
    // "unknown", and a missing title leaves the space after the codec in place.
    EXPECT_EQ(m.summary(), "File: talk.wav\nDuration: 00:00:03\nSize: 0 MB\nAudio tracks (1):\n  #0: unknown - pcm_s16le \n");

    auto end = probe::probe_with_video_end(kFfprobe, file);
    ASSERT_TRUE(end.has_value());
    // Having no video is an answer, not a failure: the result holds a value and only video_end is
    // empty.
    EXPECT_EQ(end->video_end, std::nullopt);
    EXPECT_EQ(probe::first_video_duration(kFfprobe, file), std::nullopt);
}

TEST(Probe, VideoEndAndFirstVideoDuration) {
    test::TempDir dir;
    test::Clip clip;
    clip.seconds = 2;
    clip.video_codec = "mpeg4";
    auto file = test::make_clip(dir.path(), "v.mp4", clip);
    auto r = probe::probe_with_video_end(kFfprobe, file);
    // gtest evaluates the streamed message only when the assertion fails, so error() is not called
    // on a result that holds a value.
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_TRUE(r->video_end);
    // The tolerance of 0.1 s is two and a half frames at 25 fps.
    EXPECT_NEAR(r->video_end->as_seconds(), 2.0, 0.1);
    EXPECT_EQ(r->metadata.video_codec, "mpeg4");

    // Matroska keeps no per-stream duration: no video end there.
    auto mkv = test::make_clip(dir.path(), "v.mkv", clip);
    auto no_end = probe::probe_with_video_end(kFfprobe, mkv);
    ASSERT_TRUE(no_end.has_value());
    EXPECT_EQ(no_end->video_end, std::nullopt);
    // The total length is still known, so a missing video end must not make the whole probe fail.
    EXPECT_NEAR(no_end->metadata.duration.as_seconds(), 2.0, 0.1);

    auto first = probe::first_video_duration(kFfprobe, file);
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->as_seconds(), 2.0, 0.1);
    // A file that cannot be probed gives the same empty answer as a file without video; callers of
    // first_video_duration cannot tell the two apart.
    EXPECT_EQ(probe::first_video_duration(kFfprobe, dir / "missing.mp4"), std::nullopt);
}

TEST(Probe, NamesThatLookLikeOptionsOrProtocols) {
    test::TempDir dir;
    test::Clip clip;
    clip.audio = false;
    clip.seconds = 0.5;
    auto src = test::make_clip(dir.path(), "src.mkv", clip);
    // The names below are relative, so they resolve only from inside the temporary directory.
    // Being declared after dir, this object is destroyed before it.
    test::CurrentDir here(dir.path());
    // Each name is a real file here, yet ffprobe would take -h for an option and the others for
    // protocols if it got them bare: pipe:0, for instance, means standard input and not a file.
    for (const char* name : {"-h", "concat:src.mkv|src.mkv", "file:src.mkv", "pipe:0"}) {
        fs::copy_file(src, dir / name);
        auto m = probed(name);
        EXPECT_EQ(m.path, fs::path(name));  // the caller's path is kept
        EXPECT_EQ(m.video_codec, "h264") << name;
        EXPECT_EQ(m.file_name(), name);
        auto c = probe::probe_with_cancel(kFfprobe, name, [] { return false; });
        ASSERT_TRUE(c.has_value()) << name << ": " << c.error().message();
        // Two layers: the outer result tells failure from success, the inner optional is empty
        // when the probe was cancelled. Both need checking before the metadata is read.
        ASSERT_TRUE(c.value());
        EXPECT_EQ(c.value()->video_codec, "h264") << name;
    }
}

TEST(Probe, CommandLine) {
    test::TempDir dir;
    auto fake = dir / "ffprobe";
    test::write_script(fake, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                             "echo '{\"format\":{\"duration\":\"1\"}}'\n");
    auto r = probe::probe_json(fake, "/m/a b.mp4");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // The path comes last and as a single argument despite its space. An absolute path is passed
    // on unchanged.
    EXPECT_EQ(test::read_bytes(dir / "args"), "-v\nquiet\n-print_format\njson\n-show_format\n-show_streams\n/m/a b.mp4\n");
}

TEST(Probe, Failures) {
    test::TempDir dir;
    auto failing = dir / "failing";
    // The JSON is readable but the exit status is 1: the status decides, and the output does not
    // rescue the probe.
    test::write_script(failing, "echo '{\"format\":{}}'; exit 1\n");
    auto garbage = dir / "garbage";
    // The opposite case: the exit status is 0 but the text is not JSON, which must be reported as
    // Json and not as Failed.
    test::write_script(garbage, "echo 'Input #0, hello'\n");
    auto never_check = [] { return false; };

    auto r = probe::probe_json(failing, "/x.mp4");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "ffprobe answered with a failure");
    auto c = probe::probe_with_cancel(failing, "/x.mp4", never_check);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().kind, probe::ProbeError::Kind::Failed);

    auto g = probe::probe_with_cancel(garbage, "/x.mp4", never_check);
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().kind, probe::ProbeError::Kind::Json);

    // The unary plus turns each captureless lambda into a plain function pointer. Both then share
    // one type, which the braced list needs, and the two probes can be held to the same message.
    for (auto* run : {+[](const fs::path& p) { return probe::probe_json(p, "/x.mp4").error().message(); },
                      +[](const fs::path& p) {
                          return probe::probe_with_cancel(p, "/x.mp4", [] { return false; }).error().message();
                      }})
        EXPECT_EQ(run(dir / "missing"), "ffprobe did not answer: could not start: No such file or directory");

    // An answer that never ends (a file whose tags run to gigabytes, say) is refused at the
    // output limit, by both probes, without waiting for their deadline.
    auto endless = dir / "endless";
    // yes repeats its line without end, and exec puts it in the shell's own process, so ending
    // that one process stops the output.
    test::write_script(endless, "exec yes '{\"format\":{\"tags\":{}}}'\n");
    // One that writes past the limit and then holds on, silent, until long after the deadline.
    auto then_silent = dir / "then-silent";
    // 17000000 bytes is just over 16 MiB, which is 16777216. The refusal has to come from counting
    // bytes: the pipe stays open during the sleep, so waiting for the end of the output would run
    // into the deadline.
    test::write_script(then_silent, "head -c 17000000 /dev/zero\nexec sleep 600\n");
    for (auto* run : {+[](const fs::path& p) { return probe::probe_json(p, "/x.mp4").error().message(); },
                      +[](const fs::path& p) {
                          return probe::probe_with_cancel(p, "/x.mp4", [] { return false; }).error().message();
                      }})
        for (const fs::path& p : {endless, then_silent}) {
            EXPECT_EQ(run(p), "ffprobe did not answer: could not be read: the output passed 16 MiB") << p;
            // Checked after each run, so a process left behind is pinned to the probe and script
            // that left it.
            expect_no_children();
        }

    // A real ffprobe on a file that is no media.
    test::write_bytes(dir / "notes.mp4", "not a video");
    auto real = probe::probe_json(kFfprobe, dir / "notes.mp4");
    ASSERT_FALSE(real.has_value());
    EXPECT_EQ(real.error().kind, probe::ProbeError::Kind::Failed);
    expect_no_children();
}

TEST(Probe, CancelCheck) {
    test::TempDir dir;
    auto slow = dir / "slow";
    // exec makes sleep take over the script's process; otherwise ending the shell could leave a
    // sleep behind for expect_no_children to find.
    test::write_script(slow, "exec sleep 30\n");

    int calls = 0;
    auto r = probe::probe_with_cancel(slow, "/x.mp4", [&] { return ++calls > 0; });
    ASSERT_TRUE(r.has_value());
    // Cancelling is not an error: the result holds a value, and that value is an empty optional.
    EXPECT_FALSE(r.value());
    EXPECT_EQ(calls, 1);  // asked before any wait
    expect_no_children();

    calls = 0;
    // Answers no three times and yes on the fourth call. The count of exactly 4 shows that the
    // check is repeated while the child runs and is not asked again after a yes.
    r = probe::probe_with_cancel(slow, "/x.mp4", [&] { return ++calls >= 4; });
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r.value());
    EXPECT_EQ(calls, 4);
    expect_no_children();
}

TEST(Probe, CancellableProbeTimesOutAfterFifteenSeconds) {
    test::TempDir dir;
    auto slow = dir / "slow";
    // The sleep far outlasts the limit, so the timeout message can only come from the probe's own
    // deadline. This test therefore takes as long as that deadline.
    test::write_script(slow, "exec sleep 60\n");
    auto r = probe::probe_with_cancel(slow, "/x.mp4", [] { return false; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "ffprobe did not answer: did not answer in time");
    expect_no_children();
}
