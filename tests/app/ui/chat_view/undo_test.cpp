// The chat's undo of the last action with the real journal file and the real desktop trash
// (a private XDG_DATA_HOME), the question answered with keys: confirming trashes and reports,
// a file open in the player is spared, a trash that refuses twice drops the entry, a second
// request while the question is open is refused, an unrecorded action is not undone.
#include <gtest/gtest.h>

#include <thread>

#include "app/ui/chat_view/chat_view.h"
#include "app/ui/kit/records.h"
#include "core/i18n.h"
#include "support/files_env.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "tests/app/ui/kit/frames.h"

using namespace cw;
using namespace cw::app::ui;
using cw::test::read_bytes;
using cw::test::TempDir;
using cw::test::write_bytes;
namespace fs = std::filesystem;
namespace journal = cw::jobs::journal;

namespace {

// A trash that refuses every file, counting its calls.
struct RefusingTrash final : files::Trash {
    std::atomic<int> calls{0};
    Result<void, std::string> delete_entry(const fs::path&) override {
        ++calls;
        return err(std::string("the trash is full"));
    }
};

struct UndoCase : cw::test::KitFrames {
    TempDir dir{"cw-chat-undo"};
    std::string prefix = dir.path().filename().string() + "-";
    fs::path video = dir / (prefix + "clip.mp4");
    ChatView view{std::nullopt, std::nullopt};
    double t = 1;

    UndoCase() {
        cw::test::trash_home();
        write_bytes(video, "the source");
    }
    journal::Journal journal() const { return journal::Journal(dir / "undo.json"); }
    // Records an action that created the named files.
    fs::path made(const std::string& name) {
        const fs::path out = dir / (prefix + name);
        write_bytes(out, "made " + name);
        return out;
    }
    void record(const std::vector<fs::path>& outputs) {
        journal::Entry e{0, 0, video, "Cut the intro", {video}, {}};
        for (const auto& o : outputs) e.created.push_back(journal::CreatedFile::of(o).value());
        ASSERT_TRUE(journal().record(e));
    }
    void bind(std::shared_ptr<files::Trash> trash = std::make_shared<files::SystemTrash>()) {
        view.undo.emplace(journal(), std::move(trash));
        view.shown_video = video;
    }
    void step() {
        frame(t += 0.05, ImVec2(-100, -100), false, [&] { view.undo_frame(); });
    }
    // Keep has the focus when the question opens: Tab reaches "Put in the trash", Enter presses it.
    void confirm() {
        step();
        key(SDLK_TAB);
        step();
        key(SDLK_RETURN);
        step();
        for (int i = 0; i < 2000 && view.undo->running; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            step();
        }
        ASSERT_FALSE(view.undo->running);
    }
    std::string last_text() const { return view.messages.empty() ? "" : view.messages.back().text; }
};

TEST_F(UndoCase, ConfirmedFilesGoToTheTrashWithTheOutcomeLineAndTheLogLine) {
    const fs::path out = made("cut.mp4");
    record({out});
    bind();
    auto& log = cw::test::fresh_log_capture();
    view.undo_last();
    ASSERT_TRUE(view.undo->waiting_plan);
    EXPECT_TRUE(log.has(cw::log::Level::Info, chat_view::kTarget, "undo: 1 file(s) await the confirmation"));
    confirm();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(read_bytes(cw::test::trash_home() / "Trash" / "files" / out.filename()), "made cut.mp4");
    EXPECT_EQ(read_bytes(video), "the source") << "the source is never undone";
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back().role, message::Role::Done);
    EXPECT_EQ(last_text(), out.filename().string() + " sent to the trash.") << "one file is named";
    ASSERT_EQ(view.outbox.log_events.size(), 1u);
    const auto& undone = std::get<log_view::event::Undone>(view.outbox.log_events[0]);
    EXPECT_EQ(undone.text, out.filename().string() + " sent to the trash.");
    EXPECT_EQ(undone.folder, dir.path());
    EXPECT_TRUE(view.outbox.files_changed);
    EXPECT_FALSE(view.undo->last_entry) << "nothing is left to undo";
    EXPECT_FALSE(journal().last());
}

TEST_F(UndoCase, KeepLeavesEverythingAndAFileOpenInThePlayerIsSpared) {
    const fs::path out = made("open.mp4");
    record({out});
    bind();
    view.undo_last();
    step();
    key(SDLK_ESCAPE);
    step();
    EXPECT_FALSE(view.undo->under_way());
    EXPECT_TRUE(fs::exists(out));

    view.loaded_video = out;
    view.undo_last();
    EXPECT_FALSE(view.undo->waiting_plan) << "no question";
    EXPECT_EQ(last_text(), "cannot undo while open in the player (undo again once it is closed): " + out.filename().string());
    EXPECT_TRUE(journal().last()) << "the entry stays";

    // Closed again: the same undo asks.
    view.loaded_video = video;
    view.undo_last();
    EXPECT_TRUE(view.undo->waiting_plan);
    // Loaded into the player while the question is open: spared at the confirmation.
    view.loaded_video = out;
    confirm();
    EXPECT_TRUE(fs::exists(out));
    EXPECT_NE(last_text().find("open in the player, kept"), std::string::npos) << last_text();
}

TEST_F(UndoCase, ATrashThatRefusesTwiceDropsTheEntry) {
    const fs::path first = made("first.mp4");
    record({first});
    const fs::path second = made("second.mp4");
    record({second});
    auto trash = std::make_shared<RefusingTrash>();
    bind(trash);
    view.undo_last();
    confirm();
    EXPECT_EQ(last_text(), "0 files sent to the trash. the system refused to put in the trash: " +
                               second.filename().string());
    EXPECT_EQ(view.undo->last_entry->created.at(0).path, second) << "the first refusal keeps the entry";
    EXPECT_TRUE(view.outbox.log_events.empty()) << "nothing was trashed";

    auto& log = cw::test::fresh_log_capture();
    view.undo_last();
    confirm();
    EXPECT_NE(last_text().find("leave the undo list: " + second.filename().string()), std::string::npos) << last_text();
    EXPECT_TRUE(log.has_prefix(cw::log::Level::Warn, "undo journal: the trash refused action"));
    EXPECT_EQ(trash->calls, 2);
    EXPECT_TRUE(fs::exists(second)) << "refused files stay on the disk";
    ASSERT_TRUE(view.undo->last_entry);
    EXPECT_EQ(view.undo->last_entry->created.at(0).path, first) << "the next undo reaches the earlier action";
}

// The undo's notes made in French read in each of the other languages once a frame draws
// them: the counted outcome takes the drawing language's form (French says 0 in the
// singular, English and Spanish do not), each of its joined sentences follows, and so does a
// plain notice; the row is laid out again in the new words.
TEST_F(UndoCase, ItsNotesReadInTheLanguageOfTheFrameThatDrawsThem) {
    const fs::path out = made("cut.mp4");
    record({out});
    bind(std::make_shared<RefusingTrash>());
    i18n::CURRENT = i18n::FRENCH;
    view.undo_last();
    confirm();
    view.undo.reset();
    view.undo_last();  // no journal kept
    ASSERT_EQ(view.messages.size(), 2u);
    const std::string name = out.filename().string();
    EXPECT_EQ(view.messages[0].text, "0 fichier mis à la corbeille. le système a refusé la mise à la corbeille : " + name);
    EXPECT_EQ(view.messages[1].text, "Rien à annuler : aucune action de ce journal n'a créé de fichier.");
    const struct {
        std::uint8_t language;
        std::string outcome, nothing;
    } drawn[] = {
        {i18n::ENGLISH, "0 files sent to the trash. the system refused to put in the trash: " + name,
         "Nothing to undo: no action of this journal created a file."},
        {i18n::SPANISH, "0 archivos enviados a la papelera. el sistema no ha permitido enviar a la papelera: " + name,
         "Nada que deshacer: ninguna acción de este registro ha creado un archivo."},
    };
    for (const auto& d : drawn) {
        SCOPED_TRACE(std::string(i18n::code_of(d.language)));
        i18n::CURRENT = d.language;
        frame(t += 0.05, ImVec2(-100, -100), false, [&] {
            ImGui::SetCursorScreenPos(ImVec2(0, 0));
            view.messages_list(ImVec2(900, 500), std::nullopt);
        });
        EXPECT_EQ(view.messages[0].text, d.outcome);
        EXPECT_EQ(view.messages[1].text, d.nothing);
        bool painted = false;
        for (const auto& r : records::texts()) painted |= d.nothing.starts_with(r.text) && r.text.size() > 10;
        EXPECT_TRUE(painted) << "drawn in the new words";
    }
    i18n::CURRENT = i18n::ENGLISH;
}

// An action whose files are all gone (replaced since: the old one went to the trash) leaves
// the journal with a notice that says nothing was undone, and the undo stops there: it never
// asks about an older action in the same press. The next press reaches the one before.
TEST_F(UndoCase, AnActionWhoseFilesAreGoneSaysSoAndStops) {
    const fs::path first = made("first.mp4");
    record({first});
    const fs::path cut = made("cut.mp4");
    record({cut});
    fs::remove(cut);
    bind();
    view.undo_last();
    ASSERT_FALSE(view.undo->waiting_plan) << "no question about another action";
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back().role, message::Role::Notice);
    EXPECT_EQ(last_text(), i18n::t("Undo.Nothing"));
    ASSERT_TRUE(journal().last());
    EXPECT_EQ(journal().last()->created.at(0).path, first) << "only the emptied entry left the journal";
    EXPECT_TRUE(fs::exists(first));

    view.undo_last();
    ASSERT_TRUE(view.undo->waiting_plan) << last_text();
    EXPECT_EQ(view.undo->waiting_plan->trash, std::vector<fs::path>{first});
    confirm();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(journal().last());
}

TEST_F(UndoCase, RequestsThatCannotBeCarriedOut) {
    // No journal kept.
    view.undo_last();
    EXPECT_EQ(last_text(), "Nothing to undo: no action of this journal created a file.");

    // A second request while the question is open.
    const fs::path out = made("cut.mp4");
    record({out});
    bind();
    view.undo_last();
    ASSERT_TRUE(view.undo->waiting_plan);
    view.undo_last();
    EXPECT_EQ(last_text(), "An undo is already under way.");
    EXPECT_TRUE(view.undo->waiting_plan) << "the question stays";
    step();
    key(SDLK_ESCAPE);
    step();

    // Every created file removed by hand: the entry leaves the journal.
    fs::remove(out);
    view.undo_last();
    EXPECT_EQ(last_text(), "Nothing to undo: no action of this journal created a file.");
    EXPECT_FALSE(journal().last());

    // A job whose record may be missing (the gap left open by a crash): nothing is undone.
    record({made("later.mp4")});
    ASSERT_TRUE(journal().open_gap());
    bind();
    view.undo_last();
    EXPECT_EQ(last_text(), "The last action cannot be undone: what it created could not be recorded in the undo journal.");

    // The thread refused at the confirmation: nothing is trashed.
    ASSERT_TRUE(journal().close_gap(0));
    bind();
    view.undo->launch = [](std::string, std::function<void()>) -> Result<void, IoError> {
        return err(IoError::general("no threads"));
    };
    view.undo_last();
    confirm();
    EXPECT_TRUE(fs::exists(dir / (prefix + "later.mp4")));
    EXPECT_EQ(view.messages.back().role, message::Role::Error);
    EXPECT_TRUE(last_text().starts_with("The undo failed: ")) << last_text();
}

}  // namespace
