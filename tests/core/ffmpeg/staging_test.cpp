// Staging names beside the output and publishing that never replaces what it must not.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/ffmpeg/staging.h"
#include "support/files_env.h"
#include "support/seccomp.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::run;
using cw::test::read_bytes;
using cw::test::TempDir;
using cw::test::write_bytes;
namespace fs = std::filesystem;

namespace {

// Staging names carry the process number, so the expected names have to be built at run time.
std::string pid() { return std::to_string(::getpid()); }

}  // namespace

TEST(StagingNames, PartialAndWorkNamesBesideTheOutput) {
    const std::string p = pid();
    struct Case {
        const char* final_path;
        std::string part;
        std::string work;
    };
    // The partial name puts its mark before the last ending, so the file keeps the ending of the
    // output. A leading dot starts no ending. The work folder is hidden, drops the ending, and
    // loses "%", spaces and non-ASCII bytes; when nothing remains, it is called "output".
    const Case cases[] = {
        {"/videos/clip.mp4", "/videos/clip.part-" + p + "-0.mp4", "/videos/.clip.work-" + p + "-0"},
        {"/videos/a.tar.gz", "/videos/a.tar.part-" + p + "-0.gz", "/videos/.a.tar.work-" + p + "-0"},
        {"/videos/notes", "/videos/notes.part-" + p + "-0", "/videos/.notes.work-" + p + "-0"},
        {"/videos/.hidden", "/videos/.hidden.part-" + p + "-0", "/videos/..hidden.work-" + p + "-0"},
        {"/videos/frame_%04d.png", "/videos/frame_%04d.part-" + p + "-0.png", "/videos/.frame_04d.work-" + p + "-0"},
        {"/v/\xc3\x89t\xc3\xa9 2024.mkv", "/v/\xc3\x89t\xc3\xa9 2024.part-" + p + "-0.mkv", "/v/.t2024.work-" + p + "-0"},
        {"/v/\xc3\x89\xc3\xa9.mkv", "/v/\xc3\x89\xc3\xa9.part-" + p + "-0.mkv", "/v/.output.work-" + p + "-0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(part_candidate(c.final_path, 0), fs::path(c.part));
        EXPECT_EQ(work_candidate(c.final_path, 0), fs::path(c.work));
    }
    EXPECT_EQ(part_candidate("/videos/clip.mp4", 999), fs::path("/videos/clip.part-" + p + "-999.mp4"));
}

TEST(StagingNames, TakenNamesAreSkippedUntilNoneIsLeft) {
    TempDir dir;
    const fs::path out = dir / "clip.mp4";
    EXPECT_EQ(*part_name(out), part_candidate(out, 0));
    EXPECT_FALSE(fs::exists(part_candidate(out, 0))) << "the name is only chosen";
    fs::create_symlink("nowhere", part_candidate(out, 0));  // a dangling link is taken too
    // A folder under the name blocks it too, not only a file or a link.
    fs::create_directory(part_candidate(out, 1));
    EXPECT_EQ(*part_name(out), part_candidate(out, 2));
    // Numbers 0 and 1 are taken already, so this fills the rest and the next search has to give
    // up.
    for (std::uint32_t n = 2; n < kStagingNames; ++n) write_bytes(part_candidate(out, n), "");
    auto full = part_name(out);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "ffmpeg could not be read: no free partial name beside the output");

    const fs::path pattern = dir / "frame_%04d.png";
    // Unlike part_name, this creates what it chooses. That is why the same call just below gets
    // number 1.
    auto first = work_folder(pattern);
    ASSERT_TRUE(first);
    EXPECT_TRUE(fs::is_directory(*first));
    EXPECT_EQ(*work_folder(pattern), work_candidate(pattern, 1));
    for (std::uint32_t n = 2; n < kStagingNames; ++n) fs::create_directory(work_candidate(pattern, n));
    auto none = work_folder(pattern);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "ffmpeg could not be read: no free work folder name beside the output");

    // The parent folder does not exist, so creating fails for a reason no other number could cure.
    auto missing = work_folder(dir / "no-such-folder" / "x_%02d.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, cw::ffmpeg::run::RunError::Kind::Io);
}

TEST(StagingPublish, NewOutputIsLinkedAndThePartialRemoved) {
    TempDir dir;
    const fs::path out = dir / "clip.mp4", part = part_candidate(out, 0);
    write_bytes(part, "new");
    // The last argument is the permission to replace; without it an existing output must stop the
    // publishing.
    ASSERT_TRUE(publish(part, out, false));
    EXPECT_EQ(read_bytes(out), "new");
    EXPECT_EQ(cw::test::entry_names(dir.path()), std::vector<std::string>{"clip.mp4"});
}

TEST(StagingPublish, AnOutputThatAppearedIsLeftUntouched) {
    TempDir dir;
    const fs::path out = dir / "clip.mp4", part = part_candidate(out, 0);
    write_bytes(part, "new");
    write_bytes(out, "theirs");
    auto r = publish(part, out, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RunError::Kind::OutputAppeared);
    EXPECT_EQ(read_bytes(out), "theirs");
    // The partial is removed on failure too, which is why it is written again for the second half.
    EXPECT_FALSE(fs::exists(part));

    // A dangling link at the final path is something that appeared as well.
    write_bytes(part, "new");
    fs::remove(out);
    fs::create_symlink(dir / "elsewhere", out);
    EXPECT_EQ(publish(part, out, false).error().kind, RunError::Kind::OutputAppeared);
    // Nothing was written through the link, so its target still does not exist.
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(StagingPublish, WithoutHardLinksTheContentIsCopied) {
    TempDir dir;
    const fs::path out = dir / "clip.mp4", part = part_candidate(out, 0), theirs = dir / "theirs.mp4";
    const std::string content(300000, 'x');
    write_bytes(part, content);
    write_bytes(theirs, "theirs");
    // Inside, both system calls for hard links fail with EPERM, as on a file system without them.
    // The body reports by its return value: 0 is success, and each other number names the step
    // that went wrong.
    const int status = cw::test::run_refusing({{SYS_link, EPERM}, {SYS_linkat, EPERM}}, [&] {
        // Checks the setup first: if a link could still be made, the copying below would not be
        // tested at all.
        if (::link(part.c_str(), (dir / "probe").c_str()) == 0) return 2;  // the filter did not hold
        if (!publish(part, out, false)) return 3;
        // Calls the placing step directly, with a target that exists. A copy must refuse it as
        // firmly as a link does.
        auto appeared = place(out, theirs, false);  // copying onto an existing file
        if (appeared || appeared.error().kind != RunError::Kind::OutputAppeared) return 4;
        return 0;
    });
    ASSERT_EQ(status, 0);
    // The published file was also the source of the refused copy, and it is still whole.
    EXPECT_EQ(read_bytes(out), content);
    EXPECT_EQ(read_bytes(theirs), "theirs");
    EXPECT_FALSE(fs::exists(part));
}

// The replaced file is not lost: it lies in the trash under its own name, its place noted.
TEST(StagingPublish, ConfirmedReplacementSendsTheOldFileToTheTrash) {
    // Asked for before the replacement, so the test looks in the trash that the old file is sent
    // to.
    const fs::path trash = cw::test::trash_home() / "Trash";
    TempDir dir;
    const fs::path out = dir / "clip-replaced.mp4", part = part_candidate(out, 0);
    write_bytes(out, "old");
    write_bytes(part, "new");
    ASSERT_TRUE(publish(part, out, true));
    EXPECT_EQ(read_bytes(out), "new");
    EXPECT_EQ(cw::test::entry_names(dir.path()), std::vector<std::string>{"clip-replaced.mp4"});
    bool found = false;
    std::error_code ec;
    // With the error code given, a missing folder yields an empty loop and no exception; found
    // then stays false and the check below fails.
    for (const auto& info : fs::directory_iterator(trash / "info", ec)) {
        const std::string text = read_bytes(info.path());
        // The trash may hold other entries, so the right one is recognised by the original path
        // noted in it.
        if (text.find("Path=" + out.string()) == std::string::npos) continue;
        // The note is named after the stored file plus one more ending, so its stem is the name
        // under "files".
        const fs::path kept = trash / "files" / info.path().stem();
        EXPECT_EQ(read_bytes(kept), "old");
        found = true;
    }
    EXPECT_TRUE(found) << "the old file is in the trash";

    // A folder in the way is not replaced: the rename's error is reported.
    const fs::path folder = dir / "folder.mp4";
    fs::create_directory(folder);
    // The file inside shows that the folder was neither emptied nor moved away.
    write_bytes(folder / "inside", "kept");
    write_bytes(part, "new");
    auto r = publish(part, folder, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RunError::Kind::Io);
    EXPECT_EQ(read_bytes(folder / "inside"), "kept");
    // As with the other failures, the partial does not stay behind.
    EXPECT_FALSE(fs::exists(part));
}

TEST(StagingPublish, WorkFolderFilesInNameOrderUndoneOnFailure) {
    TempDir dir;
    const fs::path out = dir / "frame_%04d.png";
    const fs::path work = *work_folder(out);
    write_bytes(work / "b.png", "b");
    write_bytes(work / "a.png", "a");
    // A subfolder and a link lie among the pictures: publishing takes only regular files directly
    // in the work folder, so neither may appear beside the output.
    fs::create_directory(work / "sub");
    write_bytes(work / "sub" / "c.png", "c");
    fs::create_symlink(work / "a.png", work / "link.png");

    // b.png is taken while a.png is free. In name order a.png is placed first, b.png then fails,
    // and the first step has to be undone.
    write_bytes(dir / "b.png", "theirs");
    auto r = publish_all(work, out, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RunError::Kind::OutputAppeared);
    EXPECT_FALSE(fs::exists(dir / "a.png")) << "a.png was placed first, then removed again";
    EXPECT_EQ(read_bytes(dir / "b.png"), "theirs");

    fs::remove(dir / "b.png");
    // The second try succeeds with the same work folder, so the failed one had left its files in
    // place.
    ASSERT_TRUE(publish_all(work, out, false));
    EXPECT_EQ(read_bytes(dir / "a.png"), "a");
    EXPECT_EQ(read_bytes(dir / "b.png"), "b");
    EXPECT_FALSE(fs::exists(dir / "sub"));
    EXPECT_FALSE(fs::exists(dir / "link.png"));

    // Replacing is only for the final path itself, never for a file of the pattern.
    EXPECT_EQ(publish_all(work, out, true).error().kind, RunError::Kind::OutputAppeared);

    // Publishing leaves the work folder standing; discard() removes it with all it holds. The
    // published a.png must survive that, as the last check shows.
    ASSERT_TRUE((Staging{Staging::Kind::Folder, work}).discard());
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(read_bytes(dir / "a.png"), "a");
}

TEST(StagingPublish, KeptAsideNamesWhereTheOldOutputIs) {
    const cw::IoError e = cw::IoError::from_errno(EIO);
    // The code stays the same, so callers can still tell errors apart by it; only the message
    // gains the place of the old file.
    const cw::IoError kept = kept_aside(e, "/v/.clip.mp4.old-1-0");
    EXPECT_EQ(kept.code, e.code);
    EXPECT_EQ(kept.message(), e.message() + "; old output kept at /v/.clip.mp4.old-1-0");
}

TEST(StagingPublish, AStagingSwappedForALinkIsNotPublished) {
    // Both ways of publishing are tried, since a link in place of the partial must stop a
    // replacement as well as a new output.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replacing" : "new");
        TempDir dir, elsewhere;
        const fs::path out = dir / "clip.mp4", part = part_candidate(out, 0), secret = elsewhere / "secret";
        write_bytes(secret, "secret");
        if (replace) write_bytes(out, "old");
        // If this link were published, the output would lead to a file outside the folder.
        fs::create_symlink(secret, part);
        auto r = publish(part, out, replace);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, RunError::Kind::OutputReplaced);
        EXPECT_EQ(read_bytes(secret), "secret");
        EXPECT_FALSE(fs::is_symlink(out));
        // The link is removed in both cases. When replacing, the old output is still there, so the
        // partial was checked before the old file was given up.
        EXPECT_EQ(cw::test::entry_names(dir.path()),
                  replace ? std::vector<std::string>{"clip.mp4"} : std::vector<std::string>{});
        if (replace) { EXPECT_EQ(read_bytes(out), "old"); }
    }
}
