// Five-second previews with the real ffmpeg, stand-ins for what it will not do on demand,
// and the private previews folder with its purge.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/chat/preview.h"
#include "core/ffmpeg/probe.h"
#include "support/children.h"
#include "support/env_var.h"
#include "support/gate_catalog.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw::chat::preview;
using namespace std::chrono_literals;
using cw::test::TempDir;
using cw::test::write_bytes;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Built on the first call and shared by the rest of the process; the const reference keeps one
// test from altering it for the next.
const cw::ffmpeg::catalog::Catalog& catalog() {
    static const auto c = cw::test::allowed_catalog();
    return c;
}

// Members are built in declaration order, so dir must stay first: the two paths derive from it,
// and it is destroyed last. Nothing here creates "run", so prepare_in meets a path whose parent
// does not exist yet.
struct Scene {
    TempDir dir;
    fs::path previews = dir / "run" / kFolderName;
    fs::path video = dir / "clip.mp4";
    Scene() { write_bytes(video, ""); }
    // prepare_in answers in two layers: an error, or success with an empty value when no preview
    // is needed. Both become exceptions here, so a test gets a bare Prepared. It is moved out
    // because it owns its folder, which goes when it is destroyed.
    Prepared prepare(const std::string& args = "-c:v libx264 -preset ultrafast", const std::string& out = "out.mp4") {
        auto p = prepare_in(previews, args, out, video, {}, catalog());
        if (!p) throw std::runtime_error(p.error());
        if (!*p) throw std::runtime_error("no preview needed");
        return std::move(**p);
    }
    fs::path stand_in(const std::string& body) {
        const fs::path p = dir / "ffmpeg-stand-in";
        cw::test::write_script(p, "for a; do OUT=$a; done\n" + body);
        return p;
    }
};

// Walks down from 4000000 until /proc has no entry of that number. The pid is free at the time of
// the check; nothing reserves it.
pid_t dead_pid() {
    for (pid_t p = 4000000;; --p)
        if (::access(("/proc/" + std::to_string(p)).c_str(), F_OK) != 0) return p;
}

}  // namespace

TEST(Preview, RealFiveSecondPreviewIsRemovedWhenDropped) {
    Scene s;
    cw::test::Clip clip;
    // Longer than the five seconds checked below, so the duration tells a cut from a whole copy.
    // make_clip then replaces the empty clip.mp4 that Scene wrote.
    clip.seconds = 7;
    cw::test::make_clip(s.dir.path(), "clip.mp4", clip);
    Prepared p = s.prepare("-c:v libx264 -preset ultrafast", "out.final.mp4");
    EXPECT_EQ(p.file.filename(), "preview.mp4");
    EXPECT_EQ(p.folder.parent_path(), s.previews);
    // rfind from position 0 can match only at the start, so this is a prefix test: process 1234
    // needs a name such as "1234-0". purge_stale relies on that prefix to tell whether the owner
    // still runs.
    EXPECT_EQ(p.folder.filename().string().rfind(std::to_string(::getpid()) + "-", 0), 0u);
    auto made = run(std::move(p), "ffmpeg", cw::make_cancel_flag());
    ASSERT_TRUE(made) << made.error();
    auto meta = cw::ffmpeg::probe::probe_with_cancel("ffprobe", made->file, [] { return false; });
    ASSERT_TRUE(meta && *meta);
    EXPECT_NEAR((*meta)->duration.as_seconds(), 5.0, 0.2);
    // Copied now, because the path must outlive the Preview that is destroyed in the block below.
    const fs::path folder = made->folder;
    EXPECT_FALSE(fs::exists(s.dir / "out.final.mp4")) << "nothing beside the video";
    { Preview dropped = std::move(*made); }
    EXPECT_FALSE(fs::exists(folder));
    cw::test::expect_no_children();
}

TEST(Preview, WhatNeedsNoPreviewAndWhatIsRefused) {
    Scene s;
    // A stream copy succeeds with an empty value, so the outer result is checked before the inner
    // one.
    auto copy = prepare_in(s.previews, "-c:v copy", "out.mp4", s.video, {}, catalog());
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_FALSE(*copy);
    // The later codec option wins: copy followed by libx264 is a re-encode and does need a
    // preview.
    auto recoded = prepare_in(s.previews, "-c:v copy -c:v libx264", "out.mp4", s.video, {}, catalog());
    ASSERT_TRUE(recoded && *recoded);
    EXPECT_TRUE(prepare_in(s.previews, "-vf 'x", "out.mp4", s.video, {}, catalog())
                    .error()
                    .starts_with("the arguments cannot be read: "));
    // The byte 0xff never occurs in UTF-8, so this name must be refused before it reaches any
    // message or command.
    EXPECT_EQ(prepare_in(s.previews, "-c:v libx264", "out\xff.mp4", s.video, {}, catalog()).error(),
              "the output path is not valid text");
    EXPECT_FALSE(prepare_in(s.previews, "-c:v libx264", "../out.mp4", s.video, {}, catalog()));

    // Two previews at once get folders of their own.
    Prepared a = s.prepare(), b = s.prepare();
    EXPECT_NE(a.folder, b.folder);
    const fs::path gone = a.folder;
    { Prepared dropped = std::move(a); }
    EXPECT_FALSE(fs::exists(gone)) << "an unused preparation removes its folder";
}

// Covers a failing exit, a clean exit without a file and a clean exit with an empty file. The last
// two share one message, since an empty file counts as no preview.
TEST(Preview, FailuresLeaveNoFolder) {
    Scene s;
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"echo bad >&2\nexit 1\n", "ffmpeg did not write the preview: nothing to show"},
        {"exit 0\n", "ffmpeg wrote no preview: nothing to show"},
        {": > \"$OUT\"\nexit 0\n", "ffmpeg wrote no preview: nothing to show"},
    };
    for (const auto& c : cases) {
        Prepared p = s.prepare();
        // Read before run, which takes p over.
        const fs::path folder = p.folder;
        auto r = run(std::move(p), s.stand_in(c.body), cw::make_cancel_flag());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(fs::exists(folder));
    }
    Prepared p = s.prepare();
    EXPECT_EQ(run(std::move(p), s.dir / "missing", cw::make_cancel_flag()).error(),
              "the preview could not run: No such file or directory");
    // Only the folder of each run is removed; the previews folder that holds them stays.
    EXPECT_TRUE(fs::is_empty(s.previews));
}

TEST(Preview, CancelIsNoticedPromptly) {
    Scene s;
    // Writing the file first signals that the program has started. exec then turns the shell
    // itself into sleep, so stopping that one process leaves no child behind.
    const fs::path sleeper = s.stand_in("echo x > \"$OUT\"\nexec sleep 300\n");
    const auto cancel = cw::make_cancel_flag();
    Prepared p = s.prepare();
    const fs::path folder = p.folder;
    const fs::path file = p.file;
    Clock::time_point set_at;
    // run blocks this thread, so the flag has to be set from another one, and only once the output
    // file shows that the program is running.
    std::thread setter([&] {
        cw::test::wait_until([&] { return fs::exists(file); });  // ffmpeg runs
        set_at = Clock::now();
        cancel->store(true);
    });
    auto r = run(std::move(p), sleeper, cancel);
    const auto noticed = Clock::now() - set_at;
    setter.join();
    EXPECT_EQ(r.error(), "the preview was cancelled: nothing to show");
    EXPECT_LT(noticed, 60s) << "noticed while ffmpeg still slept its 300 s";
    EXPECT_FALSE(fs::exists(folder));

    // Already set: ffmpeg is stopped at once.
    auto again = run(s.prepare(), sleeper, cancel);
    // The flag is still true from the first run, so the 300 s sleep must not be waited for here
    // either.
    EXPECT_EQ(again.error(), "the preview was cancelled: nothing to show");
    cw::test::expect_no_children();
}

TEST(Preview, PurgeRemovesOnlyThisUsersEndedFolders) {
    auto& logs = cw::test::fresh_log_capture();
    TempDir dir;
    const fs::path previews = dir / kFolderName;
    ASSERT_TRUE(ensure_private(previews));
    const std::string dead = std::to_string(dead_pid());
    const std::string self = std::to_string(::getpid());
    // Only the two folders named after the dead pid may go. Process 1 and this process are
    // running, "abc" and "12-" lack the number-number form, and 99999999999 does not fit a 32-bit
    // pid.
    for (const std::string& n : Names{dead + "-0", "1-0", self + "-7", "abc", "12-", dead + "-3", "99999999999-0"})
        fs::create_directories(previews / n);
    write_bytes(previews / (dead + "-0") / "preview.mp4", "x");
    TempDir outside;
    write_bytes(outside / "keep.txt", "keep");
    // The link carries the name of an ended program's folder, so only its being a link can save it
    // and its target.
    fs::create_directory_symlink(outside.path(), previews / (dead + "-1"));

    purge_stale(previews);
    // Sorted at run time because the place of the dead and own pid among the other names depends
    // on their digits.
    Names kept{"1-0", "12-", "99999999999-0", dead + "-1", self + "-7", "abc"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(cw::test::entry_names(previews), kept);
    EXPECT_EQ(cw::test::read_bytes(outside / "keep.txt"), "keep") << "a planted link is not followed";
    EXPECT_TRUE(logs.records().empty());

    remove_folder(dir / "never-there");  // done with inside the call: no removal thread
    EXPECT_TRUE(logs.records().empty());
}

// An ended program's folder that another user owns stays; the same name of ours goes.
TEST(Preview, PurgeKeepsAnotherUsersFolder) {
    if (::geteuid() != 0) CW_SKIP() << "needs root to give a folder to another user";
    auto& logs = cw::test::fresh_log_capture();
    TempDir dir;
    const fs::path previews = dir / kFolderName;
    ASSERT_TRUE(ensure_private(previews));
    const std::string dead = std::to_string(dead_pid());
    // Both names carry the same dead pid, so once -3 is given away the owner is what tells them
    // apart.
    fs::create_directories(previews / (dead + "-3"));
    fs::create_directories(previews / (dead + "-4"));
    ASSERT_EQ(::chown((previews / (dead + "-3")).c_str(), 12345, 12345), 0) << "another user's entry";
    purge_stale(previews);
    EXPECT_EQ(cw::test::entry_names(previews), Names{dead + "-3"});
    EXPECT_TRUE(logs.records().empty());
}

TEST(Preview, TheFolderIsPrivateAndNeverALink) {
    TempDir dir;
    const fs::path previews = dir / kFolderName;
    ASSERT_TRUE(ensure_private(previews));
    struct stat st;
    // lstat looks at the entry itself, where stat would follow a link. The mask below drops the
    // file type bits and keeps the permissions.
    ASSERT_EQ(::lstat(previews.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(previews.c_str(), 0777);
    // The folder exists already and was just opened to everyone, so this call has to narrow it,
    // not merely accept it.
    ASSERT_TRUE(ensure_private(previews));
    ::lstat(previews.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "made private again";

    TempDir planted;
    const fs::path linked = dir / "linked";
    fs::create_directory_symlink(planted.path(), linked);
    EXPECT_EQ(ensure_private(linked).error(), "it is a symbolic link");
    write_bytes(dir / "clip.mp4", "");
    // The same refusal seen through prepare_in, which adds its own prefix. The link's target must
    // then still be empty, so nothing was created through it.
    EXPECT_EQ(prepare_in(linked, "-c:v libx264", "out.mp4", dir / "clip.mp4", {}, catalog()).error(),
              "the preview folder could not be created: it is a symbolic link");
    EXPECT_TRUE(fs::is_empty(planted.path()));

    {
        cw::test::EnvVar runtime("XDG_RUNTIME_DIR", dir.path().string());
        EXPECT_EQ(folder(), dir / kFolderName);
    }
    {
        cw::test::EnvVar runtime("XDG_RUNTIME_DIR", linked.string());
        // Only the refused place is checked; which folder is used instead is left open.
        EXPECT_NE(folder(), linked / kFolderName) << "a runtime folder that is a link is not used";
    }
}

TEST(Preview, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) CW_SKIP() << "needs root to give a folder to another user";
    TempDir dir;
    const fs::path foreign = dir / "foreign";
    fs::create_directory(foreign);
    // The test runs as root, who could write there anyway, so ownership itself is the ground for
    // refusal.
    ASSERT_EQ(::chown(foreign.c_str(), 12345, 12345), 0);
    EXPECT_EQ(ensure_private(foreign).error(), "it belongs to another user");
}
