// The file browser's trash: one question per queued path, over the real desktop trash in a
// private data folder, and stand-in trash services where the service must fail, vanish or wait.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/ui/files_view/files_view.h"
#include "support/said.h"
#include "support/files_env.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "tests/app/ui/files_view/fixture.h"

using namespace cw;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fv = cw::app::ui::files_view;
using cw::app::ui::confirm::Answer;
using test::row_names;
using test::settle;
using test::write_bytes;
using Paths = std::vector<fs::path>;

namespace {

// Fails in the ordinary way, by returning an error value. FailuresShowTheirText expects that text
// after "Delete failed: " and no error in the log.
struct RefusingTrash final : files::Trash {
    Result<void, std::string> delete_entry(const fs::path&) override { return err(std::string("the bin is full")); }
};

// Throws instead of returning, so no Result ever comes back. The view then has to supply its own
// text for a thread that ended without an answer, and log it as an error.
struct VanishingTrash final : files::Trash {
    Result<void, std::string> delete_entry(const fs::path&) override { throw std::runtime_error("vanished"); }
};

// Trashes for real once the gate opens.
struct WaitingTrash final : files::Trash {
    std::shared_ptr<test::Gate> gate = std::make_shared<test::Gate>();
    files::SystemTrash real;
    // Blocks the thread that does the deletion until the test opens the gate, so a test can look
    // at the view while `trashing` is set.
    Result<void, std::string> delete_entry(const fs::path& p) override {
        gate->wait();
        return real.delete_entry(p);
    }
};

// A listed folder of three files with names of their own in the shared trash.
struct Listed {
    // Members are built in this order and destroyed in reverse. `v` takes its thread function from
    // `starter`, so it must stay below it, and it goes before the folder, the context and the
    // starter do.
    test::TempDir dir{"cw-trash-list"};
    std::vector<std::string> names;
    Paths paths;
    test::Starter starter;
    test::SeenContext seen;
    fv::FilesView v;

    explicit Listed(std::shared_ptr<files::Trash> trash = std::make_shared<files::SystemTrash>())
        : v(starter.function(), std::move(trash)) {
        test::trash_home();
        // The folder's own name goes into each file name: for a folder T the files are a-T.mp4,
        // b-T.mp4 and c-T.mp4. in_trash looks up exact names, so a file left there by another case
        // cannot pass for one of these.
        const std::string tag = dir.path().filename().string();
        for (const char* n : {"a", "b", "c"}) {
            names.push_back(std::string(n) + "-" + tag + ".mp4");
            paths.push_back(dir / names.back());
            write_bytes(paths.back(), n);
        }
        v.navigate(dir.path(), seen.context);
        EXPECT_TRUE(settle(v));
        // Selected as b, c, a on purpose: the tests expect the queue as a, b, c, which shows that
        // it does not follow the order of selection.
        for (std::size_t i = 1; i < paths.size(); ++i) v.add_to_selection(paths[i]);
        v.add_to_selection(paths[0]);
    }
    std::string question(std::size_t i) const { return "Put « " + names[i] + " » in the trash?"; }
};

// A trashed entry has two halves in the desktop trash, the file itself and a .trashinfo record
// under the same name; both must exist for the move to count as complete.
bool in_trash(const std::string& name) {
    const fs::path& home = test::trash_home();
    return fs::exists(home / "Trash" / "files" / name) && fs::exists(home / "Trash" / "info" / (name + ".trashinfo"));
}

}  // namespace

TEST(FilesViewTrash, ThreePathsThreeQuestionsThreeNotices) {
    Listed l;
    l.v.command(fv::FileCommand::Delete, l.seen.context);
    EXPECT_EQ(l.v.to_trash, l.paths);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(l.v.trash_question(), l.question(i));
        l.v.answer_trash(Answer::Undecided, l.seen.context);  // no answer yet: the queue stays
        // An undecided answer leaves the current path in the queue, so the rounds see 3, 2 and 1
        // paths.
        EXPECT_EQ(l.v.to_trash.size(), 3 - i);
        // The three notices have the same text; without the reset, the one from the round before
        // would satisfy the check below.
        l.v.notice.reset();
        l.v.answer_trash(Answer::Confirmed, l.seen.context);
        ASSERT_TRUE(settle(l.v));
        EXPECT_EQ(cw::test::said(l.v.notice), std::string("1 item(s) sent to recycle bin"));
        EXPECT_TRUE(in_trash(l.names[i])) << l.names[i];
    }
    EXPECT_FALSE(l.v.trash_question());
    EXPECT_TRUE(l.v.rows.empty());  // listed again after each
    EXPECT_TRUE(l.v.selected_paths().empty());
    // One thread per confirmed path, not one for the whole queue.
    EXPECT_EQ(std::count(l.starter.names.begin(), l.starter.names.end(), "cwr-trash"), 3);
}

// Answer::Kept empties the whole queue, not just the path being asked about: a is already in the
// trash, while b and c stay in the folder unasked.
TEST(FilesViewTrash, CancelAtTheSecondQuestionKeepsTheRest) {
    Listed l;
    l.v.command(fv::FileCommand::Delete, l.seen.context);
    l.v.answer_trash(Answer::Confirmed, l.seen.context);
    ASSERT_TRUE(settle(l.v));
    EXPECT_EQ(l.v.trash_question(), l.question(1));
    l.v.answer_trash(Answer::Kept, l.seen.context);
    EXPECT_TRUE(l.v.to_trash.empty());
    EXPECT_FALSE(l.v.trash_question());
    ASSERT_TRUE(settle(l.v));
    EXPECT_TRUE(in_trash(l.names[0]));
    EXPECT_EQ(row_names(l.v), (std::vector<std::string>{l.names[1], l.names[2]}));
}

TEST(FilesViewTrash, FailuresShowTheirText) {
    struct Case {
        const char* name;
        std::shared_ptr<files::Trash> trash;
        std::string notice;
        bool error_logged;
    };
    const std::vector<Case> cases = {
        {"service error", std::make_shared<RefusingTrash>(), "Delete failed: the bin is full", false},
        {"thread gone", std::make_shared<VanishingTrash>(),
         "Delete failed: The trash thread ended without an answer", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and view for each case, so the queue, notice and rows of the first cannot
        // leak into the second.
        Listed l(c.trash);
        auto& log = test::fresh_log_capture();
        const std::size_t listings = l.starter.started->load();
        l.v.command(fv::FileCommand::Delete, l.seen.context);
        l.v.answer_trash(Answer::Confirmed, l.seen.context);
        ASSERT_TRUE(settle(l.v));
        EXPECT_EQ(cw::test::said(l.v.notice), c.notice);
        EXPECT_EQ(row_names(l.v).size(), 3u);
        EXPECT_EQ(l.starter.started->load(), listings + 1);  // the trash thread; no new listing
        // Compared with the flag rather than just expected, so the service error case also proves
        // that this line is absent.
        EXPECT_EQ(log.has(log::Level::Error, fv::kTarget, "file browser: the trash thread ended without an answer"),
                  c.error_logged);
        EXPECT_EQ(l.v.trash_question(), l.question(1));  // the next one is asked
    }
}

// When the thread cannot be started, the answer itself reports the failure: the checks follow
// without settling, `trashing` stays empty, and the queue moves on to the second path.
TEST(FilesViewTrash, ARefusedThreadDropsThePath) {
    Listed l;
    l.starter.refused = {"cwr-trash"};
    auto& log = test::fresh_log_capture();
    l.v.command(fv::FileCommand::Delete, l.seen.context);
    l.v.answer_trash(Answer::Confirmed, l.seen.context);
    // Built from the errno value, so the expected text follows the system's wording for EAGAIN.
    const std::string why = IoError::from_errno(EAGAIN).message();
    EXPECT_EQ(cw::test::said(l.v.notice), "Delete failed: " + why);
    EXPECT_FALSE(l.v.trashing);
    EXPECT_EQ(l.v.trash_question(), l.question(1));
    EXPECT_TRUE(log.has(log::Level::Warn, fv::kTarget, "file browser: no thread for the trash (" + why + ")"));
}

TEST(FilesViewTrash, DeleteWhileADeletionRunsIsRefused) {
    auto waiting = std::make_shared<WaitingTrash>();
    Listed l(waiting);
    l.v.command(fv::FileCommand::Delete, l.seen.context);
    l.v.answer_trash(Answer::Confirmed, l.seen.context);
    ASSERT_TRUE(l.v.trashing);  // longer than the 50 ms wait
    EXPECT_EQ(l.v.trashing->question, l.question(0));
    EXPECT_FALSE(l.v.trash_question());  // the busy dialog instead
    // Captured afresh just before the second Delete, so the count of one record below covers only
    // what the refusal logs.
    auto& log = test::fresh_log_capture();
    l.v.forget();
    l.v.add_to_selection(l.paths[2]);
    l.v.command(fv::FileCommand::Delete, l.seen.context);
    EXPECT_EQ(log.records().size(), 1u);
    EXPECT_TRUE(log.has(log::Level::Info, fv::kTarget,
                        "file browser: a deletion is still running; the new one is refused"));
    EXPECT_TRUE(l.v.to_trash.empty());
    // The gate is still shut, so polling has no result to collect and must leave the running
    // deletion in place.
    l.v.poll();
    EXPECT_TRUE(l.v.trashing);

    // The thread's end wakes the window, whatever the frame does.
    l.seen.clear();
    waiting->gate->open();
    // Waits on the context alone, without polling the view, so the request to wake can only come
    // from the thread's side; settle collects the result afterwards.
    ASSERT_TRUE(test::eventually([&] { return l.seen.asked(); }));
    ASSERT_TRUE(settle(l.v));
    EXPECT_EQ(cw::test::said(l.v.notice), std::string("1 item(s) sent to recycle bin"));
    EXPECT_TRUE(in_trash(l.names[0]));
}

TEST(FilesViewTrash, ASuccessDuringAListingStartsNoSecondOne) {
    Listed l;
    // Threads are numbered from zero, so the count started so far is the number of the next one:
    // with 1 started, number 1 is held. The refresh must come before the deletion, or the trash
    // thread would be the one held.
    l.starter.held = {l.starter.started->load()};  // the next listing
    l.v.refresh_now();
    l.v.command(fv::FileCommand::Delete, l.seen.context);
    l.v.answer_trash(Answer::Confirmed, l.seen.context);
    // settle would not do here, because the listing is still held; this polls only until the
    // deletion is over.
    ASSERT_TRUE(test::eventually([&] {
        l.v.poll();
        return !l.v.trashing;
    }));
    EXPECT_EQ(cw::test::said(l.v.notice), std::string("1 item(s) sent to recycle bin"));
    // Counted after the deletion has reported but before the gate opens, so a second listing
    // started at either point would show: the row check proves the held one is enough.
    const std::size_t started = l.starter.started->load();
    l.starter.gate->open();
    ASSERT_TRUE(settle(l.v));
    EXPECT_EQ(l.starter.started->load(), started);
    EXPECT_EQ(row_names(l.v), (std::vector<std::string>{l.names[1], l.names[2]}));
}

TEST(FilesViewTrash, AFolderChangeClosesTheQuestion) {
    Listed l;
    test::TempDir other;
    l.v.command(fv::FileCommand::Delete, l.seen.context);
    // Opened by hand, since no frame is drawn here to do it; otherwise the check that navigating
    // closes the dialog would prove nothing.
    l.v.trash_confirm.open_now();
    l.v.navigate(other.path(), l.seen.context);
    ASSERT_TRUE(settle(l.v));
    EXPECT_TRUE(l.v.to_trash.empty());
    EXPECT_FALSE(l.v.trash_confirm.open);
    EXPECT_FALSE(l.v.trash_question());

    // The root folder has no file name: empty between the guillemets.
    l.v.to_trash = {"/"};
    EXPECT_EQ(l.v.trash_question(), std::string("Put «  » in the trash?"));
}
