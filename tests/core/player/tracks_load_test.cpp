// Loading subtitle tracks with the real ffmpeg: extracted streams of several codecs,
// companion files, the private work folder, and runs that fail, are cancelled or time out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/player/tracks_load.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw;
using namespace cw::player::tracks;
using ffmpeg::run::CancelToken;

namespace {

// Every clip carries the same two cues, so one helper can judge each codec by the text shown at
// fixed times. The fixture makes the clips anew for each test and names a work folder that it does
// not create, leaving that to load_subtitle. After a load the tests look at the result and then at
// what is left in the folder. Runs that have to hang read from a named pipe, and are ended through
// the shared cancel token or a time limit.
Duration ms(std::uint64_t v) { return {v / 1000, static_cast<std::uint32_t>(v % 1000 * 1'000'000)}; }

// The cues overlap from 1.0 s to 1.5 s, so a position in that span shows whether both are kept;
// the tags in the first show whether markup is stripped.
constexpr const char* kSrt =
    "1\n00:00:00,500 --> 00:00:01,500\n<i>Hello</i> world\n\n"
    "2\n00:00:01,000 --> 00:00:02,000\nSecond\nline\n";

struct Load : ::testing::Test {
    test::TempDir dir{"cw-tracks-load"};
    // Two levels below a folder that exists, so a load has to make the parent as well.
    fs::path work = dir / "cache" / "subtitles";
    fs::path ffmpeg = test::ffmpeg_path();
    // Stays cancelled once cancelled; googletest builds a new fixture for each test, so that never
    // reaches another test.
    CancelToken cancel;

    // Matroska cannot hold mov_text, so that codec goes into an mp4.
    fs::path mkv, mp4;
    void SetUp() override {
        test::write_bytes(dir / "in.srt", kSrt);
        mkv = dir / "clip.mkv";
        // The same file is mapped twice to give two subtitle streams, srt then ass. Stream{0} and
        // Stream{1} count among the subtitle streams alone, so the video in front does not shift
        // them.
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=2:s=64x48:r=5", "-i", (dir / "in.srt").string(), "-i",
                          (dir / "in.srt").string(), "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264",
                          "-c:s:0", "srt", "-c:s:1", "ass", mkv.string()});
        mp4 = dir / "clip.mp4";
        // Reads the Matroska clip, so it has to come after the run above.
        test::run_ffmpeg({"-i", mkv.string(), "-map", "0:v", "-map", "0:s:0", "-c:v", "copy", "-c:s", "mov_text",
                          mp4.string()});
    }

    // mov_text cannot overlap cues: ffmpeg ends the first where the second begins.
    void expect_text(const Loaded& got, const std::string& what, bool overlaps = true) {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_TRUE(got) << what << ": " << got.error();
        EXPECT_EQ(got->cues.size(), 2u) << what;
        EXPECT_EQ(got->cue_at(ms(700)), "Hello world") << what;
        EXPECT_EQ(got->cue_at(ms(1200)), overlaps ? "Hello world\nSecond\nline" : "Second\nline") << what;
        // 2000 ms is the second cue's end, and an end is exclusive, so nothing is shown.
        EXPECT_EQ(got->cue_at(ms(2000)), std::nullopt) << what;
    }

    // Opening the pipe for reading blocks until a writer comes. The check is an EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    fs::path fifo_media() {
        const fs::path p = dir / "stuck.mkv";
        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
        return p;
    }
};

}  // namespace

TEST_F(Load, ExtractsEveryTextCodecAndLeavesNothing) {
    // Other tests in the same process may have raised the counter, so only the difference counts.
    const std::uint64_t before = EXTRACTIONS.load();
    expect_text(load_subtitle(Stream{0}, ffmpeg, mkv, work, cancel), "subrip");
    expect_text(load_subtitle(Stream{1}, ffmpeg, mkv, work, cancel), "ass");
    expect_text(load_subtitle(Stream{0}, ffmpeg, mkv, work, cancel), "subrip again");
    expect_text(load_subtitle(Stream{0}, ffmpeg, mp4, work, cancel), "mov_text", false);
    // Four loads make four extractions: asking for the first stream again runs ffmpeg again.
    EXPECT_EQ(EXTRACTIONS.load(), before + 4);
    EXPECT_TRUE(test::entry_names(work).empty());

    struct stat st{};
    ASSERT_EQ(::stat(work.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The clip has two subtitle streams, so index 5 makes ffmpeg itself fail; that run too must
    // leave no file behind.
    auto missing_stream = load_subtitle(Stream{5}, ffmpeg, mkv, work, cancel);
    ASSERT_FALSE(missing_stream);
    EXPECT_TRUE(missing_stream.error().starts_with("the subtitle track could not be extracted: "))
        << missing_stream.error();
    EXPECT_TRUE(test::entry_names(work).empty());
}

TEST_F(Load, CompanionAndPictureNeedNoFolder) {
    test::write_bytes(dir / "clip.srt", kSrt);
    // The ffmpeg path does not exist, so a load that succeeds cannot have needed it.
    expect_text(load_subtitle(Companion{dir / "clip.srt"}, "/nonexistent/ffmpeg", mkv, work, cancel), "companion");

    auto picture = load_subtitle(Picture{0}, "/nonexistent/ffmpeg", mkv, work, cancel);
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error(), "a bitmap subtitle carries pictures, never text");

    auto missing = load_subtitle(Companion{dir / "gone.srt"}, ffmpeg, mkv, work, cancel);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
    // Checked after all three loads: neither a companion, a picture track nor a failed read makes
    // the work folder.
    EXPECT_FALSE(fs::exists(work));

    // Nothing is left of this cue once its tags and spaces are gone. It is dropped, yet the file
    // still counts as read.
    test::write_bytes(dir / "blank.srt", "1\n00:00:01,000 --> 00:00:02,000\n<i> </i>\n");
    auto blank = read_text(dir / "blank.srt");
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_TRUE(blank->cues.empty());
}

TEST_F(Load, AnExistingOutputIsLeftUntouched) {
    fs::create_directories(work);
    fs::permissions(work, fs::perms::owner_all);
    // The name the next extraction will pick, built from the process id and the counter's present
    // value; an extraction between here and the load would make it miss.
    const fs::path taken =
        work / ("track-" + std::to_string(::getpid()) + "-" + std::to_string(EXTRACTIONS.load()) + "-0.srt");
    test::write_bytes(taken, "mine");
    auto got = load_subtitle(Stream{0}, ffmpeg, mkv, work, cancel);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("the subtitle track could not be extracted: ")) << got.error();
    EXPECT_EQ(test::read_bytes(taken), "mine");
    // The failed run neither removes the file it ran into nor adds one of its own.
    EXPECT_EQ(test::entry_names(work), std::vector<std::string>{taken.filename().string()});
}

TEST_F(Load, WorkFolderMustBePrivate) {
    // An existing folder open to others is closed; a link in its place is refused.
    fs::create_directories(work);
    fs::permissions(work, fs::perms::all);
    expect_text(load_subtitle(Stream{0}, ffmpeg, mkv, work, cancel), "open folder");
    struct stat st{};
    ASSERT_EQ(::stat(work.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path link = dir / "linked";
    // The target is an ordinary folder of the same user, so it is the link itself that is refused,
    // and nothing may be written through it.
    fs::create_symlink(elsewhere, link);
    auto got = load_subtitle(Stream{0}, ffmpeg, mkv, link, cancel);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("the subtitle cache cannot be created: ")) << got.error();
    EXPECT_TRUE(test::entry_names(elsewhere).empty());

    // Made first by someone else (checked where the tests may change owners).
    const fs::path foreign = dir / "foreign";
    fs::create_directories(foreign);
    // Giving a folder away normally takes root; for other users this case is passed over without a
    // failure.
    if (::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0) {
        auto taken = load_subtitle(Stream{0}, ffmpeg, mkv, foreign, cancel);
        ASSERT_FALSE(taken);
        EXPECT_NE(taken.error().find("belongs to another user"), std::string::npos) << taken.error();
        EXPECT_TRUE(test::entry_names(foreign).empty());
    }

    // A folder cannot be made below a plain file, so the load has to return an error.
    const fs::path file = dir / "plain";
    test::write_bytes(file, "x");
    EXPECT_FALSE(load_subtitle(Stream{0}, ffmpeg, mkv, file / "sub", cancel));
}

TEST_F(Load, ClosingTheMediaStopsTheExtraction) {
    // ffmpeg blocks opening a named pipe that nobody writes.
    const fs::path stuck = fifo_media();
    // Closed once ffmpeg has opened the pipe (only then does a writer's open that does not
    // block succeed); the writer stays open, so ffmpeg goes on waiting for bytes.
    int writer = -1;
    std::jthread closer([&] {
        test::wait_until([&] { return (writer = ::open(stuck.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
                         test::kPatience, std::chrono::milliseconds(5));
        // Reached even if the wait runs out, so the load below is still told to stop.
        cancel.cancel();
    });
    auto got = load_subtitle(Stream{0}, ffmpeg, stuck, work, cancel);
    // The thread sets writer, so it may be read only after the join.
    closer.join();
    if (writer >= 0) ::close(writer);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("the subtitle track could not be extracted: ")) << got.error();
    EXPECT_TRUE(test::entry_names(work).empty());

    // Already closed: nothing starts.
    auto after = load_subtitle(Stream{0}, ffmpeg, mkv, work, cancel);
    // The clip is a good one that loads in other tests; only the spent token makes this fail.
    EXPECT_FALSE(after);
}

TEST_F(Load, TimeLimitStopsTheExtraction) {
    const fs::path stuck = fifo_media();
    // No writer ever opens the pipe and nothing cancels, so only the 300 ms limit can end this
    // run.
    auto got = load_subtitle(Stream{0}, ffmpeg, stuck, work, cancel, std::chrono::milliseconds(300));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "the subtitle track could not be extracted: ffmpeg was stopped after 300ms");
    EXPECT_TRUE(test::entry_names(work).empty());
}

TEST(CacheDir, DataFolderOrPrivateTemporaryName) {
    EXPECT_EQ(cache_dir(fs::path("/home/u/.local/share/clipwright")),
              fs::path("/home/u/.local/share/clipwright/cache/subtitles"));
    EXPECT_EQ(cache_dir(std::nullopt), fs::temp_directory_path() / "clipwright-subtitles");
}
