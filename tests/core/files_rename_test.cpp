/*
 * Checks renaming, copying, moving and trashing on real files, reading both sides back to see that
 * an existing target keeps its content. rename_noreplace and move_noreplace take a full target
 * path, rename takes a new name within the same folder, and copy_into and move_to take a folder
 * and pick a free name in it. Cases that cross file systems pair a temporary folder with /dev/shm
 * and rely on the two being different mounts. The fallback cases run their calls through
 * run_refusing, which makes chosen system calls fail.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <fstream>

#include "core/files.h"
#include "support/files_env.h"
#include "support/seccomp.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace cw;

using test::read_bytes;
using test::write_bytes;

TEST(FilesRenameNoreplace, MovesToAFreeName) {
    test::TempDir dir;
    write_bytes(dir / "a", "A");
    ASSERT_TRUE(files::rename_noreplace(dir / "a", dir / "b"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(read_bytes(dir / "b"), "A");
}

TEST(FilesRenameNoreplace, NeverReplacesAnExistingTarget) {
    test::TempDir dir;
    write_bytes(dir / "a", "A");
    write_bytes(dir / "b", "B");
    // A plain POSIX rename would replace b without a word, so both files are read back after the
    // refusal.
    auto r = files::rename_noreplace(dir / "a", dir / "b");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::file_exists));
    EXPECT_EQ(read_bytes(dir / "a"), "A");
    EXPECT_EQ(read_bytes(dir / "b"), "B");
}

TEST(FilesRenameNoreplace, ADanglingLinkCountsAsTaken) {
    test::TempDir dir;
    write_bytes(dir / "a", "A");
    fs::create_symlink(dir / "nowhere", dir / "link");
    // The link's target is missing, so an existence check that follows links would call the name
    // free and the rename would destroy the link.
    auto r = files::rename_noreplace(dir / "a", dir / "link");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::file_exists));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

TEST(FilesRenameNoreplace, OtherFailuresComeBackUnchanged) {
    test::TempDir dir;
    auto r = files::rename_noreplace(dir / "missing", dir / "b");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::no_such_file_or_directory));
}

TEST(FilesRenameNoreplace, RefusesAPathHoldingANul) {
    test::TempDir dir;
    std::string bad = (dir / "a").string();
    bad.push_back('\0');
    bad += "b";
    // fs::path keeps the NUL, but a system call would read the path only up to "a". No such file
    // exists here, so an invalid_argument error shows that the path was refused before the kernel
    // saw it.
    auto r = files::rename_noreplace(fs::path(bad), dir / "b");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::invalid_argument));
    EXPECT_NE(r.error().message().find("holds a NUL byte"), std::string::npos);
}

// ---- rename -----------------------------------------------------------------------

TEST(FilesRename, RefusesInvalidNamesAndExistingTargets) {
    test::TempDir dir;
    write_bytes(dir / "a.mp4", "A");
    write_bytes(dir / "b.mp4", "B");
    // With a slash the new name would lead into another folder, so it is refused as a name before
    // any target is looked for.
    auto slash = files::rename(dir / "a.mp4", "x/y.mp4");
    ASSERT_FALSE(slash);
    EXPECT_EQ(slash.error().kind, files::RenameError::Kind::Invalid);
    EXPECT_EQ(slash.error().message(), "« x/y.mp4 » is not a valid name");

    auto taken = files::rename(dir / "a.mp4", "b.mp4");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, files::RenameError::Kind::Exists);
    EXPECT_EQ(taken.error().message(), (dir / "b.mp4").string() + " already exists");
    EXPECT_EQ(read_bytes(dir / "b.mp4"), "B");

    // The name "x" is fine; the root has no parent folder to hold it, so the error is of kind Io
    // and not Invalid.
    auto root = files::rename("/", "x");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().kind, files::RenameError::Kind::Io);
    EXPECT_EQ(root.error().message(), "/ has no folder");
}

TEST(FilesRename, RenamesAndAnswersItsOwnNameUnchanged) {
    test::TempDir dir;
    write_bytes(dir / "a.mp4", "A");
    // The target exists because it is the file itself. This has to count as success, or keeping
    // the current name would end in an Exists error.
    EXPECT_EQ(files::rename(dir / "a.mp4", "a.mp4").value(), dir / "a.mp4");
    EXPECT_EQ(read_bytes(dir / "a.mp4"), "A");
    EXPECT_EQ(files::rename(dir / "a.mp4", "c.mp4").value(), dir / "c.mp4");
    EXPECT_EQ(read_bytes(dir / "c.mp4"), "A");
    EXPECT_FALSE(fs::exists(dir / "a.mp4"));
}

TEST(FilesRename, CaseOnlyRenameOfDifferentFilesIsRefused) {
    test::TempDir dir;  // case-sensitive: two files
    write_bytes(dir / "Clip.mp4", "1");
    write_bytes(dir / "clip.mp4", "2");
    // The names differ only in case, but they belong to two files. Going by the names alone would
    // take this for a change of case and put the second file at risk.
    auto r = files::rename(dir / "Clip.mp4", "clip.mp4");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, files::RenameError::Kind::Exists);
    EXPECT_EQ(read_bytes(dir / "Clip.mp4"), "1");
    EXPECT_EQ(read_bytes(dir / "clip.mp4"), "2");
}

TEST(FilesRename, CaseOnlyRenameGoesThroughATemporaryNameAndIsPutBack) {
    // Two names of one inode look like a case-insensitive file system to the rename; the
    // second step then finds the target taken and the entry goes back to its old name.
    test::TempDir dir;
    write_bytes(dir / "Clip.mp4", "1");
    fs::create_hard_link(dir / "Clip.mp4", dir / "clip.mp4");
    auto r = files::rename(dir / "Clip.mp4", "clip.mp4");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, files::RenameError::Kind::Exists);
    EXPECT_EQ(read_bytes(dir / "Clip.mp4"), "1");
    // Step by step: Clip.mp4 moves to a temporary name, the move on to clip.mp4 is refused because
    // that entry exists, and the temporary name goes back to Clip.mp4. Skipping the last step
    // would leave the user's file under a name they never chose.
    EXPECT_EQ(test::entry_names(dir.path()), (std::vector<std::string>{"Clip.mp4", "clip.mp4"}));  // no temporary left
}

// ---- copies -------------------------------------------------------------------------

TEST(FilesCopy, FileExclusiveNeverTouchesAnExistingTarget) {
    test::TempDir dir;
    write_bytes(dir / "a", "new");
    write_bytes(dir / "b", "old");
    // There are three outcomes: true for copied, false for a name already taken, and an error for
    // anything else. Keeping "taken" apart from errors lets a caller go on to another name.
    EXPECT_EQ(files::copy_file_exclusive(dir / "a", dir / "b").value(), false);
    EXPECT_EQ(read_bytes(dir / "b"), "old");
    EXPECT_EQ(files::copy_file_exclusive(dir / "a", dir / "c").value(), true);
    EXPECT_EQ(read_bytes(dir / "c"), "new");
    auto missing = files::copy_file_exclusive(dir / "missing", dir / "d");
    ASSERT_FALSE(missing);
    // A source that cannot be opened must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(dir / "d"));
    // A source that became a named pipe with no writer is refused, not waited on.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    auto pipe = files::copy_file_exclusive(dir / "pipe", dir / "e");
    ASSERT_FALSE(pipe);
    EXPECT_FALSE(fs::exists(dir / "e"));
}

TEST(FilesCopy, IntoAFolderTakesTheFirstFreeName) {
    test::TempDir src, dst;
    write_bytes(src / "clip.mp4", "data");
    write_bytes(dst / "clip.mp4", "x");
    write_bytes(dst / "clip (1).mp4", "y");
    // clip.mp4 and clip (1).mp4 are both taken, so the count goes on to 2 and neither file is
    // touched.
    EXPECT_EQ(files::copy_into(src / "clip.mp4", dst.path()).value(), dst / "clip (2).mp4");
    EXPECT_EQ(read_bytes(dst / "clip (2).mp4"), "data");
    EXPECT_EQ(read_bytes(dst / "clip.mp4"), "x");
}

TEST(FilesCopy, FolderTreeWithLinksAndSubfolders) {
    test::TempDir src, dst;
    fs::create_directories(src / "show" / "sub" / "deeper");
    write_bytes(src / "show" / "a.mp4", "A");
    write_bytes(src / "show" / "sub" / "deeper" / "b.srt", "B");
    // The link is copied as a link with its text unchanged. Being relative, it resolves inside the
    // copy to the copied a.mp4 and not back to the source.
    fs::create_symlink("../a.mp4", src / "show" / "sub" / "link");
    // A folder of the same name at the target is not merged into; the whole tree goes to "show
    // (1)".
    fs::create_directories(dst / "show");
    auto r = files::copy_into(src / "show", dst.path());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, dst / "show (1)");
    EXPECT_EQ(read_bytes(dst / "show (1)" / "a.mp4"), "A");
    EXPECT_EQ(read_bytes(dst / "show (1)" / "sub" / "deeper" / "b.srt"), "B");
    EXPECT_EQ(fs::read_symlink(dst / "show (1)" / "sub" / "link"), "../a.mp4");
}

TEST(FilesCopy, FolderIntoItselfIsRefusedAndCreatesNothing) {
    test::TempDir dir;
    fs::create_directories(dir / "show" / "sub");
    // Both a subfolder and the folder itself are tried as targets. A copy placed inside its own
    // source could keep meeting its own output as it walks the tree.
    for (const fs::path& target : {dir / "show" / "sub", dir / "show"}) {
        auto r = files::copy_into(dir / "show", target);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(std::errc::invalid_argument));
        EXPECT_EQ(r.error().message(), "cannot copy a folder into itself");
    }
    // The refusal has to come before the new folder is made, so sub is still empty.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "show" / "sub"), {}), 0);
}

TEST(FilesCopy, HalfDoneFolderCopyGoesToTheTrash) {
    const fs::path& data = test::trash_home();
    test::TempDir src, dst;
    fs::create_directories(src / "show");
    write_bytes(src / "show" / "a.mp4", "A");
    // A pipe is neither a file nor a folder, so the copy fails after dst/show has been created.
    // That leaves a partial tree to deal with.
    ASSERT_EQ(::mkfifo((src / "show" / "z.pipe").c_str(), 0600), 0);
    auto r = files::copy_into(src / "show", dst.path());
    ASSERT_FALSE(r);
    std::string text = r.error().message();
    EXPECT_EQ(text, (src / "show" / "z.pipe").string() + " is neither a file nor a folder; the unfinished copy " +
                        (dst / "show").string() + " went to the trash");
    // The text grows by the note about the trash, but the error keeps the kind of the first
    // failure, so callers can still test for it.
    EXPECT_TRUE(r.error().is(std::errc::invalid_argument));
    EXPECT_FALSE(fs::exists(dst / "show"));
    // The freedesktop trash keeps the content under files and a record of the same name under
    // info. Both are needed to restore an entry.
    EXPECT_TRUE(fs::exists(data / "Trash" / "files" / "show"));
    EXPECT_TRUE(fs::exists(data / "Trash" / "info" / "show.trashinfo"));
}

TEST(FilesCopy, PartialTrashedReportsATrashFailure) {
    test::TempDir dir;
    // Trashing is refused on system-internal mounts such as /dev/shm.
    test::TempDir shm("cw-shm", "/dev/shm");
    write_bytes(shm / "partial", "x");
    // The first error, no space left, stays the error's kind, and the trash failure is only added
    // to its text. The comparison stops at the prefix because the rest is the trash's own wording.
    IoError e = files::with_partial_trashed(IoError::from_errno(ENOSPC), shm / "partial");
    EXPECT_TRUE(e.is(std::errc::no_space_on_device));
    std::string prefix = IoError::from_errno(ENOSPC).message() + "; the unfinished copy " + (shm / "partial").string() +
                         " could not be trashed: Error during a `trash` operation: ";
    EXPECT_EQ(e.message().substr(0, prefix.size()), prefix);
    // A partial copy that cannot be trashed stays where it is and is not deleted; the message
    // tells the user where to find it.
    EXPECT_TRUE(fs::exists(shm / "partial"));
}

// ---- moves and the trash ------------------------------------------------------------

TEST(FilesMove, WithinAFileSystemRenamesUnderAFreeName) {
    test::TempDir a, b;
    write_bytes(a / "clip.mp4", "A");
    write_bytes(b / "clip.mp4", "B");
    auto r = files::move_to(a / "clip.mp4", b.path());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, b / "clip (1).mp4");
    EXPECT_EQ(read_bytes(b / "clip (1).mp4"), "A");
    EXPECT_EQ(read_bytes(b / "clip.mp4"), "B");
    EXPECT_FALSE(fs::exists(a / "clip.mp4"));
}

TEST(FilesMove, IntoItsOwnFolderAnswersItsPath) {
    test::TempDir a;
    write_bytes(a / "clip.mp4", "A");
    // "a/./" spells the source's own folder differently, so comparing path text would miss the
    // match. The file would then find its own name taken and end up as "clip (1).mp4".
    EXPECT_EQ(files::move_to(a / "clip.mp4", a / "." / "").value(), a / "clip.mp4");
    EXPECT_EQ(read_bytes(a / "clip.mp4"), "A");
}

TEST(FilesMove, AcrossFileSystemsCopiesThenTrashesTheSource) {
    const fs::path& data = test::trash_home();
    test::TempDir tmp;  // same file system as the trash
    test::TempDir shm("cw-shm", "/dev/shm");
    write_bytes(tmp / "clip.mp4", "moving");
    // A rename cannot cross file systems, so the move becomes a copy followed by trashing the
    // source. The copy has to be complete first, since from then on the source is only in the
    // trash.
    auto r = files::move_to(tmp / "clip.mp4", shm.path());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, shm / "clip.mp4");
    EXPECT_EQ(read_bytes(shm / "clip.mp4"), "moving");
    EXPECT_FALSE(fs::exists(tmp / "clip.mp4"));
    // The source is trashed and not deleted, so its content can still be recovered.
    EXPECT_EQ(read_bytes(data / "Trash" / "files" / "clip.mp4"), "moving");
}

TEST(FilesMove, AcrossFileSystemsKeepsBothWhenTheTrashRefuses) {
    test::trash_home();
    test::TempDir shm("cw-shm", "/dev/shm");  // the trash refuses system-internal mounts
    test::TempDir tmp;
    write_bytes(shm / "clip.mp4", "moving");
    auto r = files::move_to(shm / "clip.mp4", tmp.path());
    ASSERT_FALSE(r);
    // The copy succeeded and only the trashing failed. The error has its own kind and carries the
    // path of the new copy, so a caller can tell that the data now exists twice.
    EXPECT_EQ(r.error().kind, files::MoveError::Kind::NotTrashed);
    EXPECT_EQ(r.error().copy, tmp / "clip.mp4");
    std::string prefix = "copied to " + (tmp / "clip.mp4").string() +
                         " but the source could not be trashed: Error during a `trash` operation: ";
    EXPECT_EQ(r.error().message().substr(0, prefix.size()), prefix);
    EXPECT_EQ(read_bytes(tmp / "clip.mp4"), "moving");
    EXPECT_EQ(read_bytes(shm / "clip.mp4"), "moving");
}

TEST(FilesTrash, SendsAnEntryToTheFreedesktopTrash) {
    const fs::path& data = test::trash_home();
    test::TempDir dir;
    const std::string name = "old-" + dir.path().filename().string() + ".mp4";  // unique in the trash
    write_bytes(dir / name, "x");
    files::SystemTrash trash;
    ASSERT_TRUE(trash.delete_entry(dir / name));
    EXPECT_FALSE(fs::exists(dir / name));
    EXPECT_EQ(read_bytes(data / "Trash" / "files" / name), "x");
    std::string info = read_bytes(data / "Trash" / "info" / (name + ".trashinfo"));
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    // Trash records percent-encode special characters, so this plain match holds as long as the
    // temporary path contains none.
    EXPECT_NE(info.find("Path=" + (dir / name).string()), std::string::npos);

    auto missing = trash.delete_entry(dir / "missing");
    ASSERT_FALSE(missing);
    // rfind with position 0 can only match at the start, which makes this a test for the prefix.
    EXPECT_EQ(missing.error().rfind("Error during a `trash` operation: ", 0), 0u);
}

// ---- the fallback where the kernel lacks the non-replacing rename -------------------

TEST(FilesRenameNoreplace, FallbackChecksTheTargetThenRenames) {
    test::TempDir dir;
    write_bytes(dir / "a", "A");
    write_bytes(dir / "taken", "T");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // The calls run with renameat2 answering ENOSYS, as on a kernel that lacks it. Each failed
    // check returns its own number, so a wrong code points to the step that broke, and 0 means all
    // of them passed.
    int code = test::run_refusing({{SYS_renameat2, ENOSYS}}, [&] {
        // Proves first that the refusal is in force. If renameat2 still worked, the checks below
        // would pass without ever reaching the fallback.
        if (::syscall(SYS_renameat2, AT_FDCWD, "x", AT_FDCWD, "y", 0) != -1 || errno != ENOSYS) return 1;
        auto taken = files::rename_noreplace(dir / "a", dir / "taken");
        if (taken || !taken.error().is(std::errc::file_exists)) return 2;
        if (taken.error().message() != (dir / "taken").string() + " already exists") return 3;
        auto dangling = files::rename_noreplace(dir / "a", dir / "dangling");
        if (dangling || !dangling.error().is(std::errc::file_exists)) return 4;
        if (!files::rename_noreplace(dir / "a", dir / "b")) return 5;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_bytes(dir / "taken"), "T");
    EXPECT_EQ(read_bytes(dir / "b"), "A");
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(FilesMoveNoreplace, FallbackLinksAndNeverReplacesEvenADanglingLink) {
    test::TempDir dir;
    write_bytes(dir / "a", "A");
    write_bytes(dir / "taken", "T");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // Plain renames refused too: the fallback must not need one.
    int code = test::run_refusing({{SYS_renameat2, ENOSYS}, {SYS_rename, EPERM}, {SYS_renameat, EPERM}}, [&] {
        auto taken = files::move_noreplace(dir / "a", dir / "taken");
        if (taken || !taken.error().is(std::errc::file_exists)) return 1;
        auto dangling = files::move_noreplace(dir / "a", dir / "dangling");
        if (dangling || !dangling.error().is(std::errc::file_exists)) return 2;
        if (!files::move_noreplace(dir / "a", dir / "b")) return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_bytes(dir / "taken"), "T");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(read_bytes(dir / "b"), "A");
    // Linking alone would leave the file under both names, so the old one has to be removed as
    // well.
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(FilesCopy, LongLinkTargetsAreCopiedWhole) {
    test::TempDir src, dst;
    fs::create_directories(src / "show");
    // The target is 300 + 1 + 200 = 501 bytes long. readlink cuts a longer target to the buffer
    // without an error, so a copy that ignores a full buffer would write a shortened link. Nothing
    // has to exist at the target, since the link is not followed.
    const std::string target = std::string(300, 'a') + "/" + std::string(200, 'b');
    fs::create_symlink(target, src / "show" / "long");
    auto r = files::copy_into(src / "show", dst.path());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(fs::read_symlink(dst / "show" / "long").string(), target);
}
