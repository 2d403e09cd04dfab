/*
 * Exercises the private installation folders of ollama setup on a real file system: creation,
 * deletion when the owning object is destroyed, and the clearing of leftovers by purge_orphans.
 * The purge tests plant folders with a chosen age and lock file, purge their base folder and then
 * look at what is still on disk. A held flock marks a folder as in use, so one test has a forked
 * child hold it.
 */
#include "core/providers/ollama_setup_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/log_capture.h"
#include "support/skip.h"
#include "support/tempdir.h"

namespace {

namespace os = cw::providers::ollama_setup;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Must equal the target the setup code logs under; with another string the check for no warnings
// would pass without testing anything.
constexpr const char* kTarget = "clipwright_core::providers::ollama_setup";

// flock locks belong to the open file description, so this second open conflicts even with a lock
// held by the same process.
bool lock_is_held(const fs::path& lock) {
    int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // When the lock is free this call takes it, and closing fd gives it back; errno is read before
    // close can change it.
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void age(const fs::path& p, std::chrono::seconds by) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - by);
}

// A private folder as an earlier installation left it; `lock` is the lock file's content,
// nullptr for none.
fs::path leftover(const fs::path& base, std::string_view hex, const char* lock, std::chrono::seconds old) {
    fs::path d = base / (std::string(os::kPrivatePrefix) + std::string(hex));
    fs::create_directory(d);
    if (lock) cw::test::write_bytes(d / "lock", lock);
    cw::test::write_bytes(d / "ollama_install.sh", "echo hi\n");
    // Must come last: creating the two files in the folder sets its modification time to now.
    age(d, old);
    return d;
}

TEST(OllamaPrivateDir, CreatedLockedPrivateAndRemovedWhenDropped) {
    cw::test::TempDir base;
    fs::path path;
    {
        auto made = os::PrivateDir::create(base.path(), std::nullopt);
        ASSERT_TRUE(made) << made.error().message();
        path = made.value().path();
        EXPECT_EQ(path.parent_path(), base.path());
        EXPECT_TRUE(os::is_private_name(path.filename().string())) << path;
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700);
        EXPECT_EQ(cw::test::read_bytes(path / "lock"), "locked");
        EXPECT_TRUE(made.value().locked());
        EXPECT_TRUE(lock_is_held(path / "lock"));

        // A second folder gets another name; a purge leaves both alone while they live.
        auto other = os::PrivateDir::create(base.path(), std::nullopt);
        ASSERT_TRUE(other);
        EXPECT_NE(other.value().path(), path);
        os::purge_orphans(base.path());
        EXPECT_TRUE(fs::exists(path));
        EXPECT_TRUE(fs::exists(other.value().path()));
    }
    EXPECT_TRUE(cw::test::entry_names(base.path()).empty());
}

TEST(OllamaPrivateDir, DropRemovesPlantedLinksWithoutTouchingTargets) {
    cw::test::TempDir base, outside;
    cw::test::write_bytes(outside / "precious", "keep me");
    fs::create_directory(outside / "folder");
    cw::test::write_bytes(outside / "folder" / "inner", "keep me too");
    {
        auto made = os::PrivateDir::create(base.path(), std::nullopt);
        ASSERT_TRUE(made);
        const fs::path& p = made.value().path();
        // A deletion that followed `dirlink` would empty `folder` outside the base.
        fs::create_symlink(outside / "precious", p / "link");
        fs::create_symlink(outside / "folder", p / "dirlink");
        fs::create_directories(p / "sub" / "deeper");
        cw::test::write_bytes(p / "sub" / "deeper" / "f", "x");
    }
    EXPECT_TRUE(cw::test::entry_names(base.path()).empty());
    EXPECT_EQ(cw::test::read_bytes(outside / "precious"), "keep me");
    EXPECT_EQ(cw::test::read_bytes(outside / "folder" / "inner"), "keep me too");
}

TEST(OllamaPrivateDir, DroppingAnAlreadyRemovedFolderLogsNothingAndWatcherGoesWithIt) {
    cw::test::TempDir base;
    auto& log = cw::test::fresh_log_capture();
    auto ch = cw::make_channel<std::monostate>();
    {
        auto made = os::PrivateDir::create(base.path(), std::move(ch.sender));
        ASSERT_TRUE(made);
        // Taken away behind the object's back, so its destructor finds nothing to delete and must
        // not warn about it.
        fs::remove_all(made.value().path());
        // Nothing is ever sent on this channel: Empty means the sender still lives inside `made`,
        // Disconnected below means it was destroyed with it.
        EXPECT_EQ(ch.receiver.try_recv().status, cw::RecvStatus::Empty);
    }
    EXPECT_EQ(ch.receiver.try_recv().status, cw::RecvStatus::Disconnected);
    EXPECT_TRUE(log.messages(kTarget, cw::log::Level::Warn).empty());
}

TEST(OllamaPrivateDir, CreationFailsWithTheSystemErrorOfTheBase) {
    cw::test::TempDir base;
    auto made = os::PrivateDir::create(base / "missing", std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().is(std::errc::no_such_file_or_directory));
    cw::test::write_bytes(base / "file", "");
    EXPECT_TRUE(os::PrivateDir::create(base / "file", std::nullopt).error().is(std::errc::not_a_directory));
}

TEST(OllamaPrivateDir, NameRule) {
    struct Case {
        std::string name;
        bool ok;
    };
    // A name is the prefix of 12 characters plus exactly 16 hexadecimal digits of either case, 28
    // in all. The seventh name has the right length but starts with a stray letter, so length
    // alone does not pass.
    const std::vector<Case> cases = {
        {"clpw-ollama-0123456789abcdef", true},
        {"clpw-ollama-0123456789ABCDEF", true},
        {"clpw-ollama-0123456789abcde", false},
        {"clpw-ollama-0123456789abcdef0", false},
        {"clpw-ollama-0123456789abcdeg", false},
        {"clpw-ollamA-0123456789abcdef", false},
        {"xclpw-ollama-0123456789abcde", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(os::is_private_name(c.name), c.ok) << c.name;
}

TEST(OllamaPrivateDir, PurgeRemovesOnlyLeftoversOfFinishedInstallations) {
    cw::test::TempDir base, outside;
    auto& log = cw::test::fresh_log_capture();
    const auto day = 86'400s;
    struct Case {
        const char* hex;
        const char* lock;
        std::chrono::seconds old;
        bool purged;
    };
    // Two rules meet here. A lock file with content that nobody holds condemns the folder even at
    // an age of 0 s. Without that content the age decides: a day and a minute is purged, a minute
    // is not, and a time in the future counts as young.
    const std::vector<Case> cases = {
        {"00000000000000a1", "", day + 60s, true},        // empty lock, old
        {"00000000000000a2", "", 60s, false},             // empty lock, young
        {"00000000000000a3", nullptr, day + 60s, true},   // no lock, old
        {"00000000000000a4", nullptr, 60s, false},        // no lock, young
        {"00000000000000A5", "locked", 0s, true},         // written lock nobody holds
        {"00000000000000a6", "", -3600s, false},          // modified in the future
    };
    for (const auto& c : cases) leftover(base.path(), c.hex, c.lock, c.old);

    // Never purged whatever their age: wrong names, a link, a plain file.
    fs::path odd27 = leftover(base.path(), "000000000000001", "", day * 2);
    fs::path odd29 = leftover(base.path(), "00000000000000001", "", day * 2);
    fs::path g = leftover(base.path(), "00000000000000g1", "", day * 2);
    // The target would qualify by name, lock and age. Its script is read below to show that the
    // purge did not go through the link.
    fs::path target = leftover(outside.path(), "00000000000000b1", "locked", day * 2);
    fs::create_symlink(target, base / "clpw-ollama-00000000000000b1");
    cw::test::write_bytes(base / "clpw-ollama-00000000000000c1", "a file");

    os::purge_orphans(base.path());
    for (const auto& c : cases)
        EXPECT_EQ(!fs::exists(base / (std::string("clpw-ollama-") + c.hex)), c.purged) << c.hex;
    for (const auto& p : {odd27, odd29, g}) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_symlink(base / "clpw-ollama-00000000000000b1"));
    EXPECT_EQ(cw::test::read_bytes(target / "ollama_install.sh"), "echo hi\n");
    EXPECT_TRUE(fs::exists(base / "clpw-ollama-00000000000000c1"));
    // One message for each purged folder: a1, a3 and A5.
    EXPECT_EQ(log.messages(kTarget, cw::log::Level::Info).size(), 3u);
    EXPECT_TRUE(log.has(cw::log::Level::Info, kTarget,
                        "ollama: the folder of an interrupted installation was deleted (" +
                            (base / "clpw-ollama-00000000000000a1").string() + ")"));
}

TEST(OllamaPrivateDir, PurgeKeepsAFolderLockedByARunningChildUntilItEnds) {
    cw::test::TempDir base;
    // Old and with a written lock, so the held lock is the one thing that keeps this folder.
    fs::path d = leftover(base.path(), "00000000000000d1", "locked", 86'400s * 3);
    int ready[2];
    // The child sends a byte once it has the lock. Should it fail, its exit closes the last write
    // end and the read below returns 0 instead of blocking.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = ::open((d / "lock").c_str(), O_RDONLY);
        // _exit skips destructors, so the child does not delete the parent's temporary folder.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    os::purge_orphans(base.path());
    EXPECT_TRUE(fs::exists(d / "ollama_install.sh"));

    ::kill(pid, SIGKILL);
    // The wait comes before the second purge because the kernel drops the lock only when the dying
    // child's descriptor is closed, and kill does not wait for that.
    int status = 0;
    ::waitpid(pid, &status, 0);
    os::purge_orphans(base.path());
    EXPECT_FALSE(fs::exists(d));
}

TEST(OllamaPrivateDir, PurgeNeverTouchesAnotherUsersFolder) {
    if (::geteuid() != 0) CW_SKIP() << "needs the right to give a folder away";
    cw::test::TempDir base;
    fs::path d = leftover(base.path(), "00000000000000e1", "locked", 86'400s * 3);
    // Only the folder changes hands. Root could still delete it, so what keeps it is its owner,
    // not a lack of rights.
    ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
    os::purge_orphans(base.path());
    EXPECT_TRUE(fs::exists(d / "ollama_install.sh"));
}

TEST(OllamaPrivateDir, PurgeOfAFolderThatCannotBeListedDoesNothing) {
    cw::test::TempDir base;
    os::purge_orphans(base / "missing");
    cw::test::write_bytes(base / "plain", "");
    os::purge_orphans(base / "plain");
    EXPECT_EQ(cw::test::entry_names(base.path()), std::vector<std::string>{"plain"});
}

}  // namespace
