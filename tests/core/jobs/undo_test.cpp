// Undo plans carried out into a real freedesktop trash (a private XDG_DATA_HOME): what
// goes to the trash, what is kept and why, the journal afterwards and the chat lines.
#include <gtest/gtest.h>

#include <sys/time.h>

#include "core/jobs/journal_plan.h"
#include "support/files_env.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw::jobs::journal;
using cw::test::read_bytes;
using cw::test::TempDir;
using cw::test::write_bytes;
namespace fs = std::filesystem;

namespace {

CreatedFile recorded(const fs::path& p) { return CreatedFile::of(p).value(); }

void touch_later(const fs::path& p) {
    struct timeval tv[2] = {{1800000000, 0}, {1800000000, 0}};
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

// A unique file name, so that tests sharing the process's trash never collide in it.
std::string unique(const TempDir& dir, const std::string& name) { return dir.path().filename().string() + "-" + name; }

}  // namespace

TEST(UndoPlan, SortsTheCreatedFilesOfAnEntry) {
    TempDir dir;
    const fs::path video = dir / "clip.mp4", input = dir / "music.mp3";
    for (const char* n : {"clip.mp4", "music.mp3", "new.mp4", "edited.mp4", "gone.mp4", "open.mp4"})
        write_bytes(dir / n, "12345");
    fs::create_symlink(input, dir / "alias.mp3");
    Entry entry{7, 0, video, "Cut « x »", {input},
                {recorded(dir / "new.mp4"), recorded(dir / "edited.mp4"), recorded(dir / "gone.mp4"),
                 recorded(dir / "open.mp4"), recorded(dir / "alias.mp3"), recorded(video)}};
    write_bytes(dir / "edited.mp4", "123456");
    fs::remove(dir / "gone.mp4");

    auto& log = cw::test::fresh_log_capture();
    UndoPlan p = plan(entry, {dir / "." / "open.mp4"});
    EXPECT_EQ(p.entry, entry);
    EXPECT_EQ(p.trash, std::vector<fs::path>{dir / "new.mp4"});
    EXPECT_EQ(p.kept, std::vector<fs::path>{dir / "edited.mp4"});
    EXPECT_EQ(p.spared, std::vector<fs::path>{dir / "open.mp4"});
    EXPECT_TRUE(log.has(cw::log::Level::Info, "clipwright_core::jobs::journal",
                        "undo journal: " + (dir / "alias.mp3").string() + " is a source, never undone"))
        << "a link that resolves to an input is a source";
    EXPECT_EQ(p.question(), "Undo « Cut « x » »? These files go to the trash:\nnew.mp4");
    EXPECT_EQ(open_line(p).str(),
              "cannot undo while open in the player (undo again once it is closed): open.mp4 modified since, kept: "
              "edited.mp4");

    // Opened in the player between the plan and the confirmation.
    p.keep_sources({dir / "new.mp4"});
    EXPECT_TRUE(p.trash.empty());
    EXPECT_EQ(p.spared, (std::vector<fs::path>{dir / "open.mp4", dir / "new.mp4"}));
    EXPECT_EQ(line_saying(Undone{}, p, false).str(),
              "0 files sent to the trash. modified since, kept: edited.mp4 open in the player, kept (undo again "
              "once it is closed): open.mp4, new.mp4");

    Entry only_video{8, 0, video, "x", {}, {recorded(video)}};
    UndoPlan empty = plan(only_video, {});
    EXPECT_TRUE(empty.trash.empty() && empty.kept.empty() && empty.spared.empty());
    EXPECT_EQ(names({"/", "/v/a.mp4", "/v/..", "/v/b\xff"}),
              (std::vector<std::string>{"/", "a.mp4", "/v/..", "b\xEF\xBF\xBD"}));
}

TEST(UndoIntoTheTrash, TrashesUnchangedFilesAndSettlesTheJournal) {
    const fs::path& data = cw::test::trash_home();
    TempDir dir;
    Journal journal(dir / "data" / "undo.json");
    const std::string a = unique(dir, "a.mp4"), b = unique(dir, "b.mp4"), c = unique(dir, "c.mp4"),
                      o = unique(dir, "o.mp4");
    for (const std::string& n : {a, b, c, o}) write_bytes(dir / n, "made " + n);
    Entry stored =
        journal.record(Entry{0, 0, dir / "clip.mp4", "Shrink", {}, {recorded(dir / a), recorded(dir / b),
                                                                    recorded(dir / c), recorded(dir / o)}})
            .value();
    UndoPlan p = plan(stored, {dir / o});
    ASSERT_EQ(p.trash, (std::vector<fs::path>{dir / a, dir / b, dir / c}));

    touch_later(dir / b);    // edited after the confirmation
    fs::remove(dir / c);     // deleted by hand before the undo ran
    cw::jobs::journal::Undone undone;
    {
        cw::files::SystemTrash trash;
        undone = trash_plan(p, trash);
    }
    EXPECT_EQ(undone.trashed, std::vector<fs::path>{dir / a});
    EXPECT_EQ(undone.changed, std::vector<fs::path>{dir / b});
    EXPECT_TRUE(undone.refused.empty());
    EXPECT_FALSE(fs::exists(dir / a));
    EXPECT_EQ(read_bytes(data / "Trash" / "files" / a), "made " + a) << "moved, not deleted";
    const std::string info = read_bytes(data / "Trash" / "info" / (a + ".trashinfo"));
    EXPECT_NE(info.find("Path=" + (dir / a).string()), std::string::npos);
    EXPECT_EQ(read_bytes(dir / b), "made " + b) << "a changed file stays on disk";
    EXPECT_EQ(read_bytes(dir / o), "made " + o);

    EXPECT_EQ(line_saying(undone, p, false).str(),
              a + " sent to the trash. open in the player, kept (undo again once it is closed): " + o +
                  " changed since the confirmation, kept: " + b);
    ASSERT_TRUE(settle(journal, p, undone));
    auto left = journal.last();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->created, std::vector<CreatedFile>{recorded(dir / o)}) << "only the spared file stays";

    // Once it is closed, undoing again empties the journal.
    UndoPlan again = plan(*left, {});
    {
        cw::files::SystemTrash trash;
        undone = trash_plan(again, trash);
    }
    EXPECT_EQ(undone.trashed, std::vector<fs::path>{dir / o});
    ASSERT_TRUE(settle(journal, again, undone));
    EXPECT_FALSE(journal.last());
    EXPECT_EQ(journal.read().value().size(), 0u);
}

TEST(UndoIntoTheTrash, ARefusedFileStaysOnDiskAndInTheJournal) {
    cw::test::trash_home();
    TempDir shm("cw-undo", "/dev/shm");  // the trash refuses system-internal mounts
    TempDir dir;
    Journal journal(dir / "undo.json");
    write_bytes(shm / "out.mp4", "kept");
    Entry stored = journal.record(Entry{0, 0, shm / "clip.mp4", "Cut", {}, {recorded(shm / "out.mp4")}}).value();
    UndoPlan p = plan(stored, {});
    auto& log = cw::test::fresh_log_capture();
    cw::files::SystemTrash trash;
    Undone undone = trash_plan(p, trash);
    ASSERT_EQ(undone.refused.size(), 1u);
    EXPECT_EQ(undone.refused[0].first, shm / "out.mp4");
    EXPECT_EQ(undone.refused[0].second.rfind("Error during a `trash` operation: ", 0), 0u);
    EXPECT_TRUE(log.has_prefix(cw::log::Level::Warn, "undo journal: " + (shm / "out.mp4").string() + " could not be trashed: "));
    EXPECT_EQ(read_bytes(shm / "out.mp4"), "kept");
    EXPECT_EQ(line_saying(undone, p, false).str(), "0 files sent to the trash. the system refused to put in the trash: out.mp4");
    EXPECT_EQ(line_saying(undone, p, true).str(),
              "0 files sent to the trash. the system refused the trash again; these files stay on the disk and "
              "leave the undo list: out.mp4");
    ASSERT_TRUE(settle(journal, p, undone));
    EXPECT_EQ(journal.last().value().created.size(), 1u);
    // Refused twice: the chat view forgets it with only the spared files.
    ASSERT_TRUE(journal.forget(p.entry, p.spared));
    EXPECT_FALSE(journal.last());
    EXPECT_EQ(read_bytes(shm / "out.mp4"), "kept");
}
