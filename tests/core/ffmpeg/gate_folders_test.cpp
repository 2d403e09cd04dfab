// The gate on the folders and files users really have: folder names with commas, colons,
// brackets, quotes and spaces, exFAT volumes that fold case, hard links, and the pipes,
// folders and odd names a folder may hold where a file is expected. Accepted commands are
// run by the real ffmpeg.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "core/ffmpeg/args.h"
#include "core/ffmpeg/gate.h"
#include "core/process.h"
#include "support/exfat_volume.h"
#include "support/gate_catalog.h"
#include "support/media.h"
#include "support/refusal_print.h"
#include "support/skip.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::gate;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;

namespace {

const std::string kSrt = "1\n00:00:00,000 --> 00:00:05,000\nHello\n";
const fs::path kFont = "/usr/share/fonts/truetype/manrope/Manrope-Regular.ttf";

Words words_of(std::string_view text) {
    auto r = cw::ffmpeg::args::split(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : Words{};
}

std::string verdict_of(const cw::Result<Validated, Refusal>& r) { return r ? "valid" : r.error().message(); }

// ffmpeg run on the accepted command's own words, to its end or a minute at most.
std::string ran(const Validated& v, const fs::path& out) {
    auto cmd = cw::process::command(cw::test::ffmpeg_path().string());
    cmd.arg("-nostdin", "-hide_banner", "-loglevel", "error", "-n").arg_list(v.argv_to(out));
    auto r = cw::process::run_command_watching(std::move(cmd), std::chrono::minutes(1));
    if (!r) return "ffmpeg did not end: " + r.error().message();
    return r->success ? "ran" : "ffmpeg failed";
}

cw::test::Clip small_clip() {
    cw::test::Clip c;
    c.seconds = 0.4;
    c.width = 64;
    c.height = 48;
    return c;
}

// The video in folders whose names FFmpeg could misread: the commands pass, with the output
// given from the root as the chat gives it, and ffmpeg runs them.
TEST(GateFolders, AwkwardFolderNamesPassAndRun) {
    cw::test::TempDir tmp("cw-gate-folders");
    const auto catalog = cw::test::allowed_catalog();
    const auto clip = small_clip();
    const char* folders[] = {"Talk, Part 2: Intro", "a,b", "[x] it's \"q\"", "with spaces", "c:d", "x,y:z [1]"};
    const char* commands[] = {
        "-c copy",
        "-i clip.mp4 -c copy",
        "-i other.mkv -map 1:v -c copy",
        "-vf subtitles=subs.srt -c:v libx264 -preset ultrafast -an",
        "-vf drawtext=fontfile=font.ttf:text=hi -c:v libx264 -preset ultrafast -an",
    };
    int n = 0;
    for (const char* name : folders) {
        const fs::path dir = tmp / name;
        fs::create_directory(dir);
        const fs::path video = cw::test::make_clip(dir, "clip.mp4", clip);
        fs::copy_file(video, dir / "other.mkv");
        cw::test::write_bytes(dir / "subs.srt", kSrt);
        fs::copy_file(kFont, dir / "font.ttf");
        for (const char* command : commands) {
            for (const char* out : {"out.mkv", "at 12:30.mkv"}) {
                SCOPED_TRACE(std::string(name) + " | " + command + " | " + out);
                const fs::path output = dir / (std::to_string(n++) + " " + out);
                auto v = analyze_with(words_of(command), video, output.string(), {}, catalog);
                ASSERT_EQ(verdict_of(v), "valid");
                EXPECT_EQ(ran(*v, v->output), "ran");
                EXPECT_TRUE(fs::exists(output));
            }
        }
    }
}

// A protocol is read from the words the command wrote, and the sentence names the word.
TEST(GateFolders, ProtocolSentencesNameTheWord) {
    cw::test::TempDir tmp("cw-gate-proto");
    const fs::path dir = tmp / "Talk, Part 2: Intro";
    fs::create_directory(dir);
    const fs::path video = dir / "clip.mp4";
    cw::test::write_bytes(video, "v");
    cw::test::write_bytes(dir / "subs.srt", kSrt);
    const auto catalog = cw::test::allowed_catalog();
    struct Case {
        Words words;
        std::string output, verdict;
    };
    const Case cases[] = {
        {{"-i", "ftp:x.mp4"}, "out.mp4", "network and stream protocols are not allowed: ftp: (-i 'ftp:x.mp4')"},
        {{"-i", "a b, c:d.mp4"}, "out.mp4",
         "network and stream protocols are not allowed: (unreadable name): (-i 'a b, c:d.mp4')"},
        {{"-vf", "subtitles=http\\\\\\://h/x.srt"}, "out.mp4",
         "network and stream protocols are not allowed: http: (subtitles.filename 'http://h/x.srt')"},
        {{}, "rtmp:x.mp4", "network and stream protocols are not allowed: rtmp: (output 'rtmp:x.mp4')"},
        // Given from the root, the folder's own ',' and ':' are nobody's protocol.
        {{"-i", (dir / "subs.srt").string(), "-map", "0", "-map", "1", "-c", "copy"}, (dir / "x, y: z.mkv").string(),
         "valid"},
        {{"-vf", "subtitles=subs.srt"}, (dir / "at 12:30.mp4").string(), "valid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verdict_of(analyze_with(c.words, video, c.output, {}, catalog)), c.verdict)
            << cw::ffmpeg::args::join(c.words);
}

// On exFAT another case of the loaded video's name is the video: refused as an output and
// taken for the video as an input, never an extra file to replace or to read twice.
TEST(GateFolders, ExfatCaseOfTheVideo) {
    cw::test::TempDir tmp("cw-gate-exfat");
    cw::test::ExfatVolume volume(tmp.path());
    if (!volume.ok()) CW_SKIP() << volume.why();
    const auto catalog = cw::test::allowed_catalog();
    const fs::path video = volume.root() / "clip.mp4";
    cw::test::write_bytes(video, "v");
    cw::test::write_bytes(volume.root() / "other.mp4", "o");
    const std::string same_as_video = "the output is the loaded video, which is never written over";
    EXPECT_EQ(verdict_of(analyze_with({"-c", "copy"}, video, "CLIP.mp4", {}, catalog)), same_as_video);
    EXPECT_EQ(verdict_of(analyze_with({"-c", "copy"}, video, (volume.root() / "Clip.mp4").string(), {}, catalog)),
              same_as_video);
    auto named = analyze_with({"-i", "Clip.mp4", "-c", "copy"}, video, "out.mp4", {}, catalog);
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_TRUE(named->names_video);
    EXPECT_TRUE(named->inputs.empty());
    EXPECT_EQ(verdict_of(analyze_with({"-i", "other.mp4", "-map", "1", "-c", "copy"}, video, "OTHER.mp4", {}, catalog)),
              "the output is the same file as the one named by -i, which is never written over");
    EXPECT_EQ(verdict_of(analyze_with({"-c", "copy"}, video, "Other.mp4", {}, catalog)), "valid");
}

TEST(GateFolders, AHardLinkOfTheVideo) {
    cw::test::TempDir tmp("cw-gate-link");
    const auto catalog = cw::test::allowed_catalog();
    const fs::path video = tmp / "clip.mp4";
    cw::test::write_bytes(video, "v");
    fs::create_hard_link(video, tmp / "link.mp4");
    EXPECT_EQ(verdict_of(analyze_with({"-c", "copy"}, video, "link.mp4", {}, catalog)),
              "the output is the loaded video, which is never written over");
    auto named = analyze_with({"-i", "link.mp4", "-c", "copy"}, video, "out.mp4", {}, catalog);
    ASSERT_TRUE(named) << named.error().message();
    EXPECT_TRUE(named->names_video);
}

// Every file a command names must be a regular file of the folder: a folder, a FIFO or a
// device is refused (opening a FIFO blocks ffmpeg for ever), and so are paths that name
// something else to ffmpeg than to the gate.
TEST(GateFolders, FilesThatAreNotPlainFiles) {
    cw::test::TempDir tmp("cw-gate-files");
    const fs::path dir = tmp / "videos";
    fs::create_directory(dir);
    const fs::path video = dir / "clip.mp4";
    cw::test::write_bytes(video, "v");
    cw::test::write_bytes(dir / "subs.srt", kSrt);
    cw::test::write_bytes(dir / "subs.ass", "[Script Info]\n");
    cw::test::write_bytes(dir / "notafont.ttf", "plain text, not a font");
    cw::test::write_bytes(dir / "\xff.mp4", "v");
    fs::copy_file(kFont, dir / "font.ttf");
    fs::create_directory(dir / "folder.mp4");
    for (const char* fifo : {"fifo.mp4", "fifo.ttf", "fifo.ass", "fifo.srt"})
        ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
    const auto catalog = cw::test::allowed_catalog();
    const std::string not_regular =
        "the file must be an existing file of the video's folder, not a folder, a pipe or a device";
    const std::string names = "a file name holds no control character (such as ESC) and no invisible formatting "
                              "character (such as U+202E)";
    struct Case {
        Words words;
        std::string output, verdict;
    };
    const std::string vf = "-vf";
    const Case cases[] = {
        {{"-i", "fifo.mp4", "-map", "1", "-c", "copy"}, "out.mp4",
         "the value given to -i is refused: the file must be a regular file of the video's folder, not a folder, a "
         "pipe or a device"},
        {{"-i", "folder.mp4", "-map", "1", "-c", "copy"}, "out.mp4",
         "the value given to -i is refused: the file must be a regular file of the video's folder, not a folder, a "
         "pipe or a device"},
        // A file an earlier job will make is not judged yet.
        {{"-i", "later.mp4", "-map", "1", "-c", "copy"}, "out.mp4", "valid"},
        {{vf, "drawtext=fontfile=.:text=x"}, "out.mp4", "filter parameter 'drawtext.fontfile' is not allowed: " + not_regular},
        {{vf, "drawtext=fontfile=fifo.ttf:text=x"}, "out.mp4",
         "filter parameter 'drawtext.fontfile' is not allowed: " + not_regular},
        {{vf, "drawtext=fontfile=missing.ttf:text=x"}, "out.mp4",
         "filter parameter 'drawtext.fontfile' is not allowed: " + not_regular},
        {{vf, "ass=fifo.ass"}, "out.mp4", "filter parameter 'ass.filename' is not allowed: " + not_regular},
        {{vf, "ass=subs.ass"}, "out.mp4", "valid"},
        {{vf, "subtitles=fifo.srt"}, "out.mp4",
         "filter parameter 'subtitles.filename' is not allowed: the file must be an existing SubRip (a number, then a "
         "timing line with -->) or WebVTT (WEBVTT) file"},
        {{vf, "drawtext=fontfile=notafont.ttf:text=x"}, "out.mp4",
         "filter parameter 'drawtext.fontfile' is not allowed: the file must be a TrueType or OpenType font (.ttf, "
         ".otf, .ttc)"},
        {{vf, "drawtext=fontfile=./nofont\\\\\\:file=" + kFont.string() + ":text=x"}, "out.mp4",
         "filter parameter 'drawtext.fontfile' is not allowed: a font file's name holds no ':', which fontconfig "
         "reads as a font pattern: rename the font file"},
        {{vf, "drawtext=fontfile=font.ttf:text=x"}, "out.mp4", "valid"},
        // Paths through /proc name this process's files here and ffmpeg's there.
        {{"-i", "/proc/self/cwd/clip.mp4", "-map", "1", "-c", "copy"}, "out.mp4",
         "the file named by -i must stay in the video's folder, or in a folder you chose to save it in"},
        {{vf, "subtitles=/proc/self/cwd/subs.srt"}, "out.mp4",
         "the file named by subtitles.filename must stay in the video's folder, or in a folder you chose to save it "
         "in"},
        {{}, "/proc/self/cwd/out.mp4",
         "the file named by output must stay in the video's folder, or in a folder you chose to save it in"},
        // A name that is not UTF-8 would reach ffmpeg as another name.
        {{"-i", "\xff.mp4", "-map", "1", "-c", "copy"}, "out.mp4",
         "the value given to -i is refused: the file's path must be readable text"},
        // Control and formatting characters: refused alike in inputs and outputs.
        {{}, "\x1b[31mred.mp4", "the value given to output is refused: " + names},
        {{}, "\u202Evid.mp4", "the value given to output is refused: " + names},
        {{"-i", "\u202Evid.mp4", "-map", "1", "-c", "copy"}, "out.mp4", "the value given to -i is refused: " + names},
        // A leading '.' makes a hidden file; it is still a file of the folder.
        {{"-c", "copy"}, ".hidden.mp4", "valid"},
    };
    cw::test::CurrentDir here(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(cw::ffmpeg::args::join(c.words) + " -> " + c.output);
        EXPECT_EQ(verdict_of(analyze_with(c.words, video, c.output, {}, catalog)), c.verdict);
    }
}

// What the FIFO refusal spares: ffmpeg given a FIFO as its input blocks in the open and never
// ends by itself (nor reads the "q" that would stop it).
TEST(GateFolders, FfmpegBlocksOnAFifoInput) {
    cw::test::TempDir tmp("cw-gate-fifo");
    const fs::path fifo = tmp / "fifo.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto cmd = cw::process::command(cw::test::ffmpeg_path().string());
    cmd.arg("-nostdin", "-hide_banner", "-loglevel", "error", "-n", "-i", fifo.string(), "-f", "null", "-");
    auto r = cw::process::run_command_watching(std::move(cmd), std::chrono::seconds(2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, cw::process::RunError::Kind::TimedOut);
}

}  // namespace
