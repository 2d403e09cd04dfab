// The cache key, the names of cache files, pruning to a budget and the private folder.
#include "core/media/thumbs_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

#include "core/media/thumbs_gallery.h"
#include "core/player/scrub_preview_service.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw;
using namespace cw::media;
namespace fs = std::filesystem;
using test::entry_names;
using test::TempDir;
using test::write_bytes;

namespace {

// Sets a file's access and modification times to `secs` seconds from now (links not followed).
void set_times(const fs::path& p, long atime_from_now, long mtime_from_now) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // utimensat takes the access time first and the modification time second. The nanoseconds are
    // set to zero, so an offset of 0 gives the start of the current second, slightly in the past.
    timespec t[2] = {{now.tv_sec + atime_from_now, 0}, {now.tv_sec + mtime_from_now, 0}};
    // A failed ASSERT in a void helper returns from the helper only, so the calling test carries
    // on with whatever times the file already had.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
}

// Sets the modification time alone, to an absolute moment, so that a key can be computed by hand.
// UTIME_OMIT leaves the access time as it is, and unlike set_times this follows links.
void set_mtime_epoch(const fs::path& p, time_t secs, long nanos) {
    timespec t[2] = {{0, UTIME_OMIT}, {secs, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// Enters pictures in the process-wide SPARED table for as long as the object lives, which lets
// prune be tested without running a gallery. The destructor erases the whole entry for the id, so
// the id has to differ from that of any live gallery.
struct Spare {
    std::uint64_t id;
    Spare(std::uint64_t gallery, std::vector<fs::path> pictures) : id(gallery) {
        // The table is shared by the whole process, so both the insert here and the erase in the
        // destructor hold its mutex.
        std::lock_guard lk(thumbs::SPARED.mu);
        thumbs::SPARED.by_gallery[id].insert(pictures.begin(), pictures.end());
    }
    ~Spare() {
        std::lock_guard lk(thumbs::SPARED.mu);
        thumbs::SPARED.by_gallery.erase(id);
    }
};

}  // namespace

// Pins the derivation of the key to one fixed text. A change to the derivation fails here, and it
// would also leave pictures cached under the earlier keys unfound, since the key is the stem of
// their file names.
TEST(ThumbsKey, TheWorkedExample) {
    // 1,700,000,000.25 s after the epoch.
    unsigned __int128 ns = static_cast<unsigned __int128>(1'700'000'000) * 1'000'000'000 + 250'000'000;
    EXPECT_EQ(thumbs::Key::from_parts("/videos/clip.mp4", 1'048'576, ns).text, "a2030bc32fde29eb3dd7a8b6a0c726af");
}

TEST(ThumbsKey, FollowsPathSizeAndTime) {
    TempDir dir;
    write_bytes(dir / "clip.mp4", "12345");
    // write_bytes leaves the current time on the file, so the modification time is pinned after
    // every write before the key is compared.
    set_mtime_epoch(dir / "clip.mp4", 1'700'000'000, 250'000'000);
    auto key = thumbs::Key::of(dir / "clip.mp4");
    ASSERT_TRUE(key);
    // The 5 is the byte count of "12345", and the time is whole seconds times 1,000,000,000 plus
    // the nanoseconds, computed in 128 bits.
    EXPECT_EQ(*key, thumbs::Key::from_parts((dir / "clip.mp4").native(), 5,
                                            static_cast<unsigned __int128>(1'700'000'000) * 1'000'000'000 + 250'000'000));
    {
        test::CurrentDir here(dir.path());
        EXPECT_EQ(thumbs::Key::of("clip.mp4"), key) << "relative and absolute forms agree";
        // This becomes the folder, then "./clip.mp4". It reaches the same file, but the key goes
        // by the text of the path, so the key differs.
        EXPECT_NE(thumbs::Key::of("./clip.mp4"), key) << "nothing is normalised";
    }
    // One nanosecond more is enough to change the key, so no part of the timestamp is rounded
    // away.
    set_mtime_epoch(dir / "clip.mp4", 1'700'000'000, 250'000'001);
    EXPECT_NE(thumbs::Key::of(dir / "clip.mp4"), key);
    set_mtime_epoch(dir / "clip.mp4", 1'700'000'000, 250'000'000);
    // Putting the earlier time back brings the earlier key back. The inode's change time has moved
    // on by now, so the key cannot depend on it.
    EXPECT_EQ(thumbs::Key::of(dir / "clip.mp4"), key);
    write_bytes(dir / "clip.mp4", "123456");
    // The time is the same as before and only the size differs, 6 bytes against 5, so the size
    // alone has to change the key.
    set_mtime_epoch(dir / "clip.mp4", 1'700'000'000, 250'000'000);
    EXPECT_NE(thumbs::Key::of(dir / "clip.mp4"), key);
}

TEST(ThumbsKey, EmptyOldFoldersAndLinksHaveKeysMissingFilesNone) {
    TempDir dir;
    write_bytes(dir / "empty", "");
    // One day before the epoch. The expected key below uses a time of 0, so times before the epoch
    // all count as the epoch itself instead of wrapping round in the unsigned value.
    set_mtime_epoch(dir / "empty", -86'400, 0);
    EXPECT_EQ(thumbs::Key::of(dir / "empty"), thumbs::Key::from_parts((dir / "empty").native(), 0, 0));
    EXPECT_TRUE(thumbs::Key::of(dir.path()));
    EXPECT_FALSE(thumbs::Key::of(dir / "missing"));
    fs::create_symlink(dir / "empty", dir / "link");
    // Following the link for size and time means that a changed target gives the link a new key
    // too.
    EXPECT_EQ(thumbs::Key::of(dir / "link"), thumbs::Key::from_parts((dir / "link").native(), 0, 0))
        << "the link's own path, the target's size and time";
}

TEST(ThumbsKey, AbsolutePaths) {
    TempDir dir;
    test::CurrentDir here(dir.path());
    EXPECT_EQ(thumbs::absolute("clip.mp4"), fs::current_path() / "clip.mp4");
    EXPECT_EQ(thumbs::absolute("/tmp/a.mp4").native(), "/tmp/a.mp4");
    // Only the working directory is put in front; "." and ".." stay. The native text is compared
    // because path equality goes by elements and would pass over a doubled slash.
    EXPECT_EQ(thumbs::absolute("../x/./y").native(), (fs::current_path() / "../x/./y").native());
}

TEST(ThumbsNames, TemporariesNeverRepeatAndCarryTheProcess) {
    auto a = thumbs::next_attempt();
    auto b = thumbs::next_attempt();
    // Holds only while no other thread draws a number between the two calls.
    EXPECT_EQ(b, a + 1);
    // The process id in the name is what later lets temporary_writer tell whose leftover a file
    // is, and the attempt number keeps two writers within one process apart.
    EXPECT_EQ(thumbs::temporary_name("k", 7), "k.part-" + std::to_string(::getpid()) + "-7.png");
    EXPECT_EQ(thumbs::picture_name("k"), "k.png");
    EXPECT_EQ(thumbs::details_name("k"), "k.json");
}

TEST(ThumbsPrune, AMissingFolderIsLoggedOnly) {
    auto& logs = test::fresh_log_capture();
    TempDir dir;
    // With a budget of 0 and no path to keep, prune would remove whatever it could list. Here it
    // cannot open the folder, and returns after a single debug message without throwing.
    thumbs::prune(dir / "missing", 0, {});
    auto m = logs.messages(thumbs::kTarget, log::Level::Debug);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], "the picture cache cannot be read: No such file or directory");
}

TEST(ThumbsPrune, KeepsToTheBudgetOldestFirst) {
    struct Case {
        std::uint64_t budget;
        std::vector<std::string> left;
    };
    // Three files of 10 bytes used 30, 20 and 10 s ago.
    const Case cases[] = {
        {30, {"a.png", "b.png", "c.png"}},  // equal to the budget: nothing goes
        {29, {"b.png", "c.png"}},
        {20, {"b.png", "c.png"}},
        {19, {"c.png"}},
        {0, {}},
    };
    // Together the files take 30 bytes. A budget of 29 drops a.png and leaves 20, which fits; 19
    // needs b.png gone as well, leaving 10; and 0 leaves room for nothing.
    for (const auto& c : cases) {
        TempDir dir;
        // The files are created in the order c, a, b, which is not their order of age, so going by
        // creation order would give a wrong result below.
        write_bytes(dir / "c.png", "0123456789");
        write_bytes(dir / "a.png", "0123456789");
        write_bytes(dir / "b.png", "0123456789");
        // Both times get the same value, so this test does not show which of the two prune goes
        // by.
        set_times(dir / "a.png", -30, -30);
        set_times(dir / "b.png", -20, -20);
        set_times(dir / "c.png", -10, -10);
        thumbs::prune(dir.path(), c.budget, {});
        EXPECT_EQ(entry_names(dir.path()), c.left) << "budget " << c.budget;
    }
}

TEST(ThumbsPrune, TemporariesGoByAgeAndNeverCount) {
    TempDir dir;
    write_bytes(dir / "k.part-1-1.png", std::string(100, 'x'));
    write_bytes(dir / "k.part-1-2.png", std::string(100, 'x'));
    write_bytes(dir / "k.part-1-3.png", std::string(100, 'x'));
    write_bytes(dir / "k.png", "0123456789");
    // Access times are kept apart from modification times to show that the latter decide for
    // temporaries: this one was used just now but goes at 3600 s since its modification, while the
    // next stays at 3590 s. The 10 s between leave room for a slow run.
    set_times(dir / "k.part-1-1.png", 0, -3600);
    set_times(dir / "k.part-1-2.png", 0, -3590);
    set_times(dir / "k.part-1-3.png", -7200, 600);  // in the future; used long ago
    // The byte 0xff cannot occur in UTF-8. Despite the ".part-" in it, the name is treated as an
    // ordinary cache file and counts towards the budget.
    std::string bad_utf8 = "\xff.part-1-4.png";      // not a temporary: a candidate
    write_bytes(dir / bad_utf8, "01234");
    set_times(dir / bad_utf8, -50, -50);
    set_times(dir / "k.png", -10, -10);
    // Only k.png (10 bytes) and the odd name (5 bytes) count, 15 against a budget of 10. The odd
    // name was used 50 s ago and k.png 10 s ago, so the odd name goes and exactly 10 remain. The
    // two surviving temporaries of 100 bytes each are left out of the sum.
    thumbs::prune(dir.path(), 10, {});
    EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"k.part-1-2.png", "k.part-1-3.png", "k.png"}))
        << "the non-UTF-8 name counted and went";
}

TEST(ThumbsPrune, LinksFoldersAndThePathToKeepSurvive) {
    TempDir dir;
    TempDir outside;
    write_bytes(outside / "target", std::string(50, 't'));
    fs::create_symlink(outside / "target", dir / "link.png");
    fs::create_directory(dir / "sub");
    write_bytes(dir / "sub" / "inner.png", std::string(50, 'i'));
    write_bytes(dir / "oldest.png", std::string(50, 'o'));
    write_bytes(dir / "newer.png", std::string(50, 'n'));
    set_times(dir / "oldest.png", -100, -100);
    // The path to keep is spelled with an extra "." element, so a plain comparison with the
    // folder's entry would miss it. With a budget of 0 and the oldest times, this file would
    // otherwise be the first to go.
    thumbs::prune(dir.path(), 0, dir / "." / "oldest.png");
    EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"link.png", "oldest.png", "sub"}));
    EXPECT_TRUE(fs::exists(outside / "target"));
    // prune does not descend into folders, so files below one neither go nor get removed along
    // with it.
    EXPECT_TRUE(fs::exists(dir / "sub" / "inner.png"));
}

TEST(ThumbsPrune, PicturesOnShowGoLastWithTheirDetails) {
    TempDir dir;
    for (auto name : {"shown.png", "shown.json", "old.png", "old.json", "new.png"})
        write_bytes(dir / name, "0123456789");
    set_times(dir / "shown.png", -500, -500);
    set_times(dir / "shown.json", -500, -500);
    set_times(dir / "old.png", -100, -100);
    set_times(dir / "old.json", -100, -100);
    // Only the picture is registered. Its .json has to be spared through the shared stem, or the
    // picture would stay without its details.
    Spare spare(1'000'001, {dir / "shown.png"});
    // Five files of 10 bytes make 50. Dropping the three that are not on show leaves 20, which
    // just fits, even though the shown pair is by far the oldest.
    thumbs::prune(dir.path(), 20, {});
    EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"shown.json", "shown.png"}))
        << "every file not on show went first, whatever its time";
    thumbs::prune(dir.path(), 10, {});
    // The picture and its details have the same times, so only the number left is checked, not
    // which one went.
    EXPECT_EQ(entry_names(dir.path()).size(), 1u) << "spared files go when nothing else is left";
}

TEST(ThumbsFolder, MadePrivateWithItsParents) {
    TempDir dir;
    // Under this mask an ordinary mkdir would give 0755, so the 0700 below has to come from
    // open_folder itself. The mask belongs to the whole process and is put back before any
    // assertion can leave the test.
    mode_t old_mask = ::umask(022);
    auto f = thumbs::open_folder(dir / "data" / "thumbs");
    ::umask(old_mask);
    ASSERT_TRUE(f) << f.error().message();
    struct stat st{};
    ASSERT_EQ(::stat((dir / "data" / "thumbs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms::all);
    ASSERT_TRUE(thumbs::open_folder(dir / "open"));
    ASSERT_EQ(::stat((dir / "open").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "an earlier, wider folder is narrowed";

    write_bytes(dir / "file", "x");
    EXPECT_FALSE(thumbs::open_folder(dir / "file"));
}

TEST(ThumbsFolder, AnotherUsersFolderIsRefused) {
    if (::geteuid() != 0) CW_SKIP() << "needs root to give a folder away";
    TempDir dir;
    fs::create_directory(dir / "thumbs");
    // Any owner other than the effective user will do, and only root may hand a folder over.
    ASSERT_EQ(::chown((dir / "thumbs").c_str(), 65534, 65534), 0);
    auto f = thumbs::open_folder(dir / "thumbs");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), (dir / "thumbs").string() + " belongs to another user");
}

namespace {

// The id of a process that has ended (and been reaped).
pid_t ended_process() {
    const pid_t pid = ::fork();
    // _exit skips the exit handlers and stream buffers inherited from the parent, which would
    // otherwise run a second time in the child.
    if (pid == 0) ::_exit(0);
    int status = 0;
    // Until it is reaped, an ended child still holds its process id and would look alive to a
    // check by signal.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return pid;
}

}  // namespace

// At exit the temporaries still being written go; a finished one (renamed into its picture),
// whether or not its record is still held, and the cache's other files stay.
TEST(ThumbsTemporaries, AtExitTheOnesBeingWrittenGoAndTheFinishedStay) {
    TempDir dir;
    auto folder = thumbs::open_folder(dir / "thumbs");
    ASSERT_TRUE(folder);
    // The number is only borrowed: folder owns the descriptor and has to outlive every use of fd.
    const int fd = folder->get();
    auto held = thumbs::create_temporary(fd, "held");
    auto renamed = thumbs::create_temporary(fd, "renamed");
    auto dropped = thumbs::create_temporary(fd, "dropped");
    ASSERT_TRUE(held && renamed && dropped);
    // The rename bypasses the record, which still holds the old temporary name. At exit nothing is
    // found under that name, so it is not counted and the finished picture is untouched.
    ASSERT_EQ(::renameat(fd, renamed->name.c_str(), fd, "renamed.png"), 0);
    // Removes the file while its record is alive; the block after it then moves the record out and
    // destroys it, so nothing of this one is left for the exit pass.
    thumbs::remove_temporary(fd, *dropped);
    { auto gone = std::move(*dropped); }
    write_bytes(dir / "thumbs" / "other.png", "p");
    // The 1 is "held", the only one of the three whose file still exists under its temporary name.
    EXPECT_EQ(thumbs::remove_listed_temporaries(), 1u);
    EXPECT_EQ(entry_names(dir / "thumbs"), (std::vector<std::string>{"other.png", "renamed.png"}));
    EXPECT_EQ(thumbs::remove_listed_temporaries(), 0u) << "nothing left to remove";
}

// At start only our own regular temporaries of processes that have ended go: not a live
// process's (this one's), not a link or a folder at such a name, not other names.
TEST(ThumbsTemporaries, AtStartOnlyThoseOfEndedProcessesGo) {
    TempDir dir;
    const fs::path cache = dir / "thumbs";
    fs::create_directories(cache);
    const std::string dead = std::to_string(ended_process()), live = std::to_string(::getpid());
    // The names that stay each break one condition: a live writer, a link, a folder, an attempt
    // that is not a number, no attempt at all, an empty key, text after ".png", or no ".part-"
    // section.
    struct Case {
        std::string name;
        enum { File, Link, Folder } kind;
        bool goes;
    } cases[] = {
        {"a.part-" + dead + "-3.png", Case::File, true},
        {"b.part-" + live + "-4.png", Case::File, false},
        {"c.part-" + dead + "-5.png", Case::Link, false},
        {"d.part-" + dead + "-6.png", Case::Folder, false},
        {"e.part-" + dead + "-x.png", Case::File, false},
        {"f.part-" + dead + ".png", Case::File, false},
        {".part-" + dead + "-7.png", Case::File, false},
        {"g.part-" + dead + "-8.png.tmp", Case::File, false},
        {"h.png", Case::File, false},
    };
    for (const Case& c : cases) {
        const fs::path p = cache / c.name;
        if (c.kind == Case::File) write_bytes(p, "");
        else if (c.kind == Case::Link) fs::create_symlink(dir / "elsewhere", p);
        else fs::create_directory(p);
    }
    EXPECT_EQ(thumbs::temporary_writer("a.part-" + dead + "-3.png"), std::optional<pid_t>(std::stoi(dead)));
    EXPECT_EQ(thumbs::remove_dead_temporaries(cache), 1u);
    for (const Case& c : cases) {
        std::error_code ec;
        // symlink_status looks at the link itself. A plain exists would follow the dangling link
        // and report it as gone.
        EXPECT_EQ(!fs::exists(fs::symlink_status(cache / c.name, ec)), c.goes) << c.name;
    }

    // The gallery's first worker and the sheet worker do it when they start.
    auto gone_after_start = [&](const std::function<void()>& start) {
        // Planted afresh before each start, so the removal seen can only come from the worker
        // being started. It happens on that worker's thread, hence the polling.
        const fs::path left = cache / ("k.part-" + dead + "-9.png");
        write_bytes(left, "");
        start();
        return test::wait_until([&] { return !fs::exists(left); }, test::kPatience, std::chrono::milliseconds(5));
    };
    // Declared outside the lambda so that the gallery is still running while the wait goes on. It
    // is started without tools, so the clean-up does not depend on having any.
    std::optional<thumbs::Gallery> gallery;
    EXPECT_TRUE(gone_after_start([&] {
        gallery.emplace(thumbs::Gallery::start(std::nullopt, cache, 1 << 20, false, {}));
    }));
    std::optional<cw::player::ScrubPreview> sheets;
    EXPECT_TRUE(gone_after_start([&] {
        sheets.emplace(cw::player::ScrubPreview::start(std::nullopt, cache, 1 << 20, std::chrono::seconds(1), false, {}));
    }));
}
