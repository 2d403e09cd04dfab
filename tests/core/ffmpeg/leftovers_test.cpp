#include "core/ffmpeg/leftovers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/log_capture.h"
#include "support/tempdir.h"

namespace cw::ffmpeg::leftovers {
namespace {

// The process id of a process that has ended (and been reaped).
pid_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// What a failed run noted: the next start removes the stagings of runs that have ended (a
// partial file, a work folder with what is in it, a name with a line break), keeps the one
// whose run still goes on, and forgets what is gone, what a link now stands for (never
// followed) and what is no staging at all.
TEST(StagingLeftovers, TheStartTakesWhatEndedRunsLeftAndKeepsTheRest) {
    test::TempDir dir;
    const fs::path data = dir / "data", videos = dir / "videos";
    fs::create_directories(videos);
    const pid_t ended = ended_pid(), running = ::getpid();
    const fs::path part = videos / fmt::format("clip.part-{}-0.mp4", ended);
    const fs::path work = videos / fmt::format(".clip.work-{}-0", ended);
    const fs::path odd = videos / fmt::format("new\nline.part-{}-4.mp4", ended);
    const fs::path live = videos / fmt::format("clip.part-{}-1.mp4", running);
    const fs::path link = videos / fmt::format("clip.part-{}-2.mp4", ended);
    const fs::path gone = videos / fmt::format("gone.part-{}-3.mp4", ended);
    const fs::path plain = videos / "notes.txt";
    test::write_bytes(part, "partial");
    fs::create_directory(work);
    test::write_bytes(work / "frame_01.png", "x");
    test::write_bytes(odd, "partial");
    test::write_bytes(live, "being written");
    test::write_bytes(dir / "kept.mp4", "someone's");
    fs::create_symlink(dir / "kept.mp4", link);
    test::write_bytes(plain, "mine");
    for (const fs::path& p : {part, work, odd, live, link, gone, plain}) note(data, p);

    auto& logs = test::fresh_log_capture();
    EXPECT_EQ(sweep(data), 3u);
    for (const fs::path& p : {part, work, odd}) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::read_bytes(dir / "kept.mp4"), "someone's");
    EXPECT_EQ(test::read_bytes(plain), "mine");
    EXPECT_EQ(test::read_bytes(data / kFileName), live.native() + '\0');
    if (test::log_capture_installed()) {
        EXPECT_TRUE(logs.has(log::Level::Info, "clipwright_core::ffmpeg::run",
                             fmt::format("ffmpeg run: the partial output {}/new\\nline.part-{}-4.mp4 of an earlier run "
                                         "was removed",
                                         videos.string(), ended)));
    }

    // Once that run has ended too, the record is gone with its last staging.
    EXPECT_EQ(sweep(data), 0u);
    fs::remove(live);
    EXPECT_EQ(sweep(data), 0u);
    EXPECT_FALSE(fs::exists(data / kFileName));
}

}  // namespace
}  // namespace cw::ffmpeg::leftovers
