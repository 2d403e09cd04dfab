#include "core/ffmpeg/input_arg.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/process.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw;
namespace fs = std::filesystem;

TEST(InputArg, NamesThatFfmpegWouldReadOtherwise) {
    const std::string cwd = fs::current_path().string();
    struct Case {
        std::string path, arg;
    } cases[] = {
        {"/media/a.mp4", "/media/a.mp4"},
        {"/media/concat:a|b", "/media/concat:a|b"},  // after a "/" a colon is no protocol
        {"-i", cwd + "/-i"},
        {"concat:a.mp4|b.mp4", cwd + "/concat:a.mp4|b.mp4"},
        {"http://host/x", cwd + "/http://host/x"},
        {"pipe:0", cwd + "/pipe:0"},
        {"sub/clip.mkv", cwd + "/sub/clip.mkv"},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpeg::input_arg(c.path), c.arg) << c.path;
}

// A relative name in the current folder that looks like an option or a protocol still
// reaches ffprobe as the local file.
TEST(InputArg, FfprobeReadsTheLocalFile) {
    test::TempDir dir;
    test::Clip shape;
    shape.seconds = 0.2;
    shape.audio = false;
    auto clip = test::make_clip(dir.path(), "clip.mkv", shape);
    test::CurrentDir here(dir.path());
    for (const char* name : {"-v", "concat:clip.mkv|clip.mkv", "pipe:0"}) {
        fs::copy_file(clip, name);
        auto cmd = process::command("ffprobe");
        cmd.arg("-v", "quiet", "-show_entries", "format=filename", "-of", "csv=p=0", ffmpeg::input_arg(name));
        auto r = process::run_command_watching(std::move(cmd), std::chrono::seconds(15));
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_TRUE(r->success) << name;
        EXPECT_EQ(r->text, (dir / name).string() + "\n") << name;
    }
}

// With the current folder removed there is no absolute form: names that ffmpeg would read
// as an option or a protocol get the "file:" prefix, plain ones stay as they are.
TEST(InputArg, FilePrefixWhenTheCurrentFolderCannotBeNamed) {
    test::TempDir dir;
    auto gone = dir / "gone";
    fs::create_directory(gone);
    test::CurrentDir here(gone);
    fs::remove(gone);
    std::error_code ec;
    (void)fs::current_path(ec);
    ASSERT_TRUE(ec) << "the removed folder can still be named";
    struct Case {
        std::string path, arg;
    } cases[] = {
        {"-i", "file:-i"},
        {"concat:a.mp4|b.mp4", "file:concat:a.mp4|b.mp4"},
        {"pipe:0", "file:pipe:0"},
        {"http://host/x", "file:http://host/x"},
        {"a.mp4", "a.mp4"},
        {"sub/c:d.mp4", "sub/c:d.mp4"},  // a "/" before the colon: no protocol
        {"/media/-x.mp4", "/media/-x.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(ffmpeg::input_arg(c.path), c.arg) << c.path;
}
