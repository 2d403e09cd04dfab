/*
 * Exercises the on-disk half of fetching ffmpeg: judging and sweeping leftover ".download-PID-NS"
 * folders, creating and dropping a work folder, and swapping extracted programs into place. The
 * Install fixture puts a ready archive in a work folder inside the destination, so install needs
 * no network. From there the programs are unpacked into "out", earlier ones step aside into "old",
 * and the new ones move in. When a swap or a cleanup goes wrong, an earlier program is put back or
 * kept under a ".previous" name.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/ffmpeg/download.h"
#include "support/archive_maker.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace cw;
using namespace cw::ffmpeg;
using download::ProcessState;

namespace {

// In nanoseconds, the unit of the timestamps at the end of work folder names.
constexpr unsigned __int128 kHour = 3'600'000'000'000ull;

// The standard library has no to_string for unsigned __int128, so digits are peeled off the right
// end and put in front: 120 grows as "0", "20", "120". The do-while runs once even for zero, which
// gives "0" instead of an empty string.
std::string ns_text(unsigned __int128 v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v > 0);
    return s;
}

// Wall-clock time, because the result is compared with times written into folder names; a steady
// clock has no epoch that other runs could share.
unsigned __int128 now() {
    return static_cast<unsigned __int128>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

const std::string kFfmpeg = "#!/bin/sh\necho 'ffmpeg version 9.1-test Copyright'\n";
const std::string kFfprobe = "#!/bin/sh\necho 'ffprobe version 9.1-test Copyright'\n";

// The digest and the size of 1 do not describe the archive that Install writes, and install
// succeeds all the same: both are checked by the download step that comes before it. What counts
// here is which entry holds which tool.
pins::Pin test_pin() {
    return pins::Pin{{pins::Archive{"http://127.0.0.1/x.tar.xz", std::string(64, 'a'),
                                    {{"top/bin/ffmpeg", pins::Tool::Ffmpeg}, {"top/bin/ffprobe", pins::Tool::Ffprobe}},
                                    1, pins::Format::TarXz}},
                     {pins::Arch::X64, pins::Os::Linux}};
}

// Members are initialised in declaration order and build on each other, dir, dest, work, then
// file. Moving one above the member it uses would read a path that is not constructed yet.
struct Install {
    test::TempDir dir;
    fs::path dest = dir / "ffmpeg";
    fs::path work = dest / ".download-1-1";
    fs::path file = work / "archive-0.part";
    CancelFlag stop = make_cancel_flag();
    std::vector<double> progress;

    // Creating work also creates its parent dest, so a test can put earlier programs there right
    // away.
    Install() {
        fs::create_directories(work);
        test::write_archive(file, test::ArchiveKind::TarXz,
                            {{"top/bin/ffmpeg", kFfmpeg}, {"top/bin/ffprobe", kFfprobe}});
    }
    Result<download::Installed, download::DownloadError> run() {
        return download::install(work, {file}, test_pin(), dest, stop, [&](double f) { progress.push_back(f); });
    }
};

}  // namespace

// The text after ".download-" must read as PID-NS, otherwise the folder is stale. For a readable
// name, a live process protects its folder past one hour but not past a day, an unknown one is
// given an hour, and a gone one gives no protection. For the caller's own pid the process state is
// ignored and the one-hour limit applies.
TEST(FfmpegDownloadOrphans, Staleness) {
    const unsigned __int128 t = 100 * kHour;
    auto alive = [](std::uint32_t) { return ProcessState::Alive; };
    auto gone = [](std::uint32_t) { return ProcessState::Gone; };
    auto unknown = [](std::uint32_t) { return ProcessState::Unknown; };
    struct Case {
        std::string rest;
        std::function<ProcessState(std::uint32_t)> process;
        bool stale;
    };
    // With t at 100 hours, young is 1 hour minus 1 ns old, old is 1 hour plus 1 ns, and day is 24
    // hours plus 1 ns, so the one-hour limit is probed from both sides.
    const std::string young = ns_text(t - kHour + 1), old = ns_text(t - kHour - 1), day = ns_text(t - 24 * kHour - 1);
    // 4294967296 is 2^32, one more than a 32-bit pid can hold, while a leading plus is accepted in
    // both numbers. A time later than t must count as age 0: unsigned subtraction of 101 hours
    // from 100 would wrap to a huge age and condemn a live folder.
    const Case cases[] = {
        {"42-x", alive, true},           {"42", alive, true},          {"-5", alive, true},
        {"42-", alive, true},            {"4294967296-1", alive, true}, {"+42-+" + young, alive, false},
        {"7-" + young, alive, false},    {"7-" + old, alive, false},   {"7-" + day, alive, true},
        {"7-" + young, gone, true},      {"7-" + young, unknown, false}, {"7-" + old, unknown, true},
        {"9-" + young, gone, false},     {"9-" + old, gone, true},     // 9 is this process: age only
        {"7-" + ns_text(t + kHour), gone, true}, {"7-" + ns_text(t + kHour), alive, false},  // future: age 0
        {"7-340282366920938463463374607431768211456", alive, true},  // NS overflows 128 bits
    };
    for (const auto& c : cases) EXPECT_EQ(download::is_stale(c.rest, t, 9, c.process), c.stale) << c.rest;
}

TEST(FfmpegDownloadOrphans, SweepRemovesStaleFoldersOnly) {
    auto& logs = test::log_capture();
    test::TempDir d;
    const std::string self = std::to_string(::getpid());
    const std::string fresh = ns_text(now()), stale_ns = ns_text(now() - 2 * kHour);
    // 4294967295 still fits 32 bits but lies far above the pids Linux hands out, so its process
    // counts as gone despite the fresh time. The own-pid entry is two hours old, past the one-hour
    // limit. A plain file with the prefix is swept as well.
    const std::vector<std::string> removed = {".download-42-x", ".download-4294967295-" + fresh,
                                              ".download-" + self + "-" + stale_ns, ".download-", ".download-9-file"};
    // Pid 1 exists on a running Linux system, so its fresh folder stays. The last three names miss
    // the full prefix: one lacks the closing dash, one the leading dot, one has an "s" in place of
    // the dash.
    const std::vector<std::string> kept = {".download-1-" + fresh, ".download-" + self + "-" + fresh, ".download",
                                           "download-1-2", ".downloads"};
    for (const auto& n : removed) {
        if (n == ".download-9-file") {
            test::write_bytes(d / n, "x");
            continue;
        }
        fs::create_directories(d / n / "out");
        test::write_bytes(d / n / "out" / "ffmpeg", "partial");
    }
    for (const auto& n : kept) fs::create_directories(d / n);
    // A planted link: the link goes, what it points at stays.
    test::TempDir victim;
    test::write_bytes(victim / "precious", "keep");
    fs::create_directory_symlink(victim.path(), d / ".download-77-y");

    logs.clear();
    download::remove_orphans(d.path());
    // symlink_status looks at the entry itself. A plain exists follows links and would report a
    // dangling one as gone.
    for (const auto& n : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(d / n))) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(d / n)) << n;
    EXPECT_FALSE(fs::exists(fs::symlink_status(d / ".download-77-y")));
    EXPECT_EQ(test::read_bytes(victim / "precious"), "keep");
    EXPECT_TRUE(logs.has(log::Level::Info, download::kTarget,
                         "orphan work folder " + (d / ".download-42-x").string() + " removed"));
    download::remove_orphans(d / "missing");  // nothing to list: nothing happens
}

TEST(FfmpegDownloadOrphans, EarlierProgramsInAStaleFolderAreKeptAsPrevious) {
    auto& logs = test::log_capture();
    test::TempDir d;
    fs::create_directories(d / ".download-42-x" / "old");
    test::write_bytes(d / ".download-42-x" / "old" / "ffmpeg", "earlier");
    test::write_bytes(d / "ffmpeg.previous", "taken");
    logs.clear();
    download::remove_orphans(d.path());
    EXPECT_FALSE(fs::exists(d / ".download-42-x"));
    // "ffmpeg.previous" is already taken, so a number goes in before the suffix and the existing
    // file is not overwritten.
    EXPECT_EQ(test::read_bytes(d / "ffmpeg (1).previous"), "earlier");
    EXPECT_TRUE(logs.has(log::Level::Warn, download::kTarget,
                         "the earlier ffmpeg is kept as " + (d / "ffmpeg (1).previous").string()));
}

TEST(FfmpegDownloadWorkDir, CreatedFreshAndRemovedWhenDropped) {
    test::TempDir d;
    fs::path p;
    {
        auto w = download::WorkDir::create(d.path());
        ASSERT_TRUE(w);
        p = w->path;
        EXPECT_EQ(p.filename().string().rfind(".download-" + std::to_string(::getpid()) + "-", 0), 0u);
        // The prefix ".download-" is 10 characters long, so substr(10) leaves PID-NS. Reporting
        // the process as Gone must not matter, since the pid is the caller's own and the folder
        // was only just made.
        EXPECT_FALSE(download::is_stale(p.filename().string().substr(10), now(), ::getpid(),
                                        [](std::uint32_t) { return ProcessState::Gone; }));
        fs::create_directories(p / "out");
        test::write_bytes(p / "out" / "ffmpeg", "x");
    }
    EXPECT_FALSE(fs::exists(p));
    // A missing parent is an error; create does not make it.
    EXPECT_FALSE(download::WorkDir::create(d / "missing"));
}

TEST(FfmpegDownloadInstall, FreshInstallIntoAnEmptyFolder) {
    Install t;
    auto r = t.run();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ffmpeg, t.dest / "ffmpeg");
    EXPECT_EQ(r->ffprobe, t.dest / "ffprobe");
    EXPECT_EQ(test::read_bytes(t.dest / "ffmpeg"), kFfmpeg);
    EXPECT_EQ(test::read_bytes(t.dest / "ffprobe"), kFfprobe);
    EXPECT_EQ(::access((t.dest / "ffprobe").c_str(), X_OK), 0);
    EXPECT_FALSE(fs::exists(t.file));  // the archive is deleted once extracted
    // install itself reports a single value, after extraction and before the swap. The lower
    // values and the final 1.0 come from the full download.
    EXPECT_EQ(t.progress, (std::vector<double>{0.98}));
}

TEST(FfmpegDownloadInstall, AnEarlierLinkIsMovedAsideNotItsTarget) {
    Install t;
    test::TempDir elsewhere;
    test::write_bytes(elsewhere / "real-ffmpeg", "system");
    fs::create_symlink(elsewhere / "real-ffmpeg", t.dest / "ffmpeg");
    test::write_bytes(t.dest / "ffprobe", "old probe");
    auto r = t.run();
    ASSERT_TRUE(r) << r.error().message();
    // The link has to be moved as an entry of its own. Writing through it would replace the
    // program it points at, outside the destination.
    EXPECT_FALSE(fs::is_symlink(t.dest / "ffmpeg"));
    EXPECT_EQ(test::read_bytes(t.dest / "ffmpeg"), kFfmpeg);
    EXPECT_EQ(test::read_bytes(elsewhere / "real-ffmpeg"), "system");
}

TEST(FfmpegDownloadInstall, FailedSwapPutsTheEarlierProgramsBack) {
    Install t;
    test::write_bytes(t.dest / "ffmpeg", "old ffmpeg");
    fs::create_directories(t.dest / "ffprobe");  // a folder stays where it is; moving in fails on it
    auto r = t.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, download::DownloadError::Kind::Install);
    // What follows the prefix depends on the failure, so only the start is compared.
    EXPECT_EQ(r.error().message().rfind("ffmpeg installation failed: ", 0), 0u);
    EXPECT_EQ(test::read_bytes(t.dest / "ffmpeg"), "old ffmpeg");
    EXPECT_TRUE(fs::is_directory(t.dest / "ffprobe"));
}

TEST(FfmpegDownloadInstall, AnEarlierProgramThatCannotGoBackIsKeptAsPrevious) {
    auto& logs = test::log_capture();
    test::TempDir d;
    fs::create_directories(d / "w" / "old");
    test::write_bytes(d / "w" / "old" / "ffmpeg", "earlier");
    test::write_bytes(d / "w" / "old" / "ffprobe", "earlier probe");
    fs::create_directories(d / "ffmpeg" / "blocker");  // renaming back onto it fails
    test::write_bytes(d / "ffprobe", "new probe");
    logs.clear();
    // Both earlier programs sit in "old", and only ffprobe has a new copy in the destination,
    // which the last list names. That copy gives way to the earlier one, while ffmpeg is blocked
    // by the non-empty folder and falls back to "ffmpeg.previous".
    download::restore(d.path(), d / "w" / "old", {"ffmpeg", "ffprobe"}, {"ffprobe"});
    EXPECT_EQ(test::read_bytes(d / "ffprobe"), "earlier probe");
    EXPECT_EQ(test::read_bytes(d / "ffmpeg.previous"), "earlier");
    EXPECT_TRUE(logs.has_prefix(log::Level::Error,
                                "the earlier ffmpeg could not be put back into " + d.path().string() + ": "));
    EXPECT_TRUE(logs.has(log::Level::Warn, download::kTarget,
                         "the earlier ffmpeg is kept as " + (d / "ffmpeg.previous").string()));
}

TEST(FfmpegDownloadInstall, StopBeforeTheSwapLeavesTheFolderUntouched) {
    Install t;
    test::write_bytes(t.dest / "ffmpeg", "old ffmpeg");
    // Raised before install begins, so the result must be Cancelled and not an Install error, with
    // the earlier program still in place.
    t.stop->store(true);
    auto r = t.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, download::DownloadError::Kind::Cancelled);
    EXPECT_EQ(test::read_bytes(t.dest / "ffmpeg"), "old ffmpeg");
    EXPECT_FALSE(fs::exists(t.dest / "ffprobe"));
}

TEST(FfmpegDownloadInstall, UnsafeArchiveIsAnArchiveError) {
    Install t;
    fs::remove(t.file);
    // The bad entry comes last, after both wanted programs, so the refusal has to cover the whole
    // archive, including entries that were fine by themselves.
    test::write_archive(t.file, test::ArchiveKind::TarXz,
                        {{"top/bin/ffmpeg", kFfmpeg}, {"top/bin/ffprobe", kFfprobe}, {"../evil", "x"}});
    auto r = t.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, download::DownloadError::Kind::Archive);
    EXPECT_EQ(r.error().message(), "unsafe archive entry refused: \"../evil\"");
    EXPECT_FALSE(fs::exists(t.dest / "ffmpeg"));
}

TEST(FfmpegDownloadWorkDir, DroppingItNeverDeletesAnEarlierProgramLeftInOld) {
    test::TempDir d;
    {
        auto w = download::WorkDir::create(d.path());
        ASSERT_TRUE(w);
        fs::create_directories(w->path / "old");
        test::write_bytes(w->path / "old" / "ffprobe", "earlier probe");
        // Not one of the two program names, so it is deleted along with the folder.
        test::write_bytes(w->path / "old" / "other", "scratch");
    }
    EXPECT_EQ(test::read_bytes(d / "ffprobe.previous"), "earlier probe");
    EXPECT_FALSE(fs::exists(d / "other.previous"));
    // A single remaining entry also proves that the work folder itself is gone.
    EXPECT_EQ(test::entry_names(d.path()), (std::vector<std::string>{"ffprobe.previous"}));
}

TEST(FfmpegDownloadInstall, FailedMoveOfTheSecondProgramPutsBothEarlierOnesBack) {
    Install t;
    test::write_bytes(t.dest / "ffmpeg", "old ffmpeg");
    test::write_bytes(t.dest / "ffprobe", "old ffprobe");
    // Once extracted, the new ffprobe vanishes: moving it in fails after ffmpeg went in.
    auto r = download::install(t.work, {t.file}, test_pin(), t.dest, t.stop, [&](double) {
        // The callback runs between extraction and the swap, the one moment when the new file
        // exists in "out" but has not been moved yet.
        fs::remove(t.work / "out" / "ffprobe");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, download::DownloadError::Kind::Install);
    EXPECT_EQ(test::read_bytes(t.dest / "ffmpeg"), "old ffmpeg");
    EXPECT_EQ(test::read_bytes(t.dest / "ffprobe"), "old ffprobe");
    // Putting back is a move, so "old" ends up without either program and a later cleanup has
    // nothing to keep as ".previous".
    EXPECT_FALSE(fs::exists(t.work / "old" / "ffmpeg"));
    EXPECT_FALSE(fs::exists(t.work / "old" / "ffprobe"));
}
