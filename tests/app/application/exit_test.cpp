// The application's exit: the cards' runs stopped and waited for under one deadline, the chat
// history settled and flushed, the local-model jobs waited for until their own deadline, and
// what is warned when one of them does not end in time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/ui/action_card/fixture.h"
#include "app_fixture.h"
#include "core/chat/history_store.h"
#include "core/paths.h"
#include "support/children.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
namespace chat_view = cw::app::ui::chat_view;
namespace ph = cw::app::ui::action_card::phase;
namespace setup = cw::providers::ollama_setup;
using cw::app::App;
using cw::chat::history_store::HistoryStore;
using cw::chat::history_store::StoredMessage;
using cw::chat::history_store::StoredRole;
using cw::test::AppHome;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kHistoryLate =
    "chat history: the video's kept conversation was not read in time, the one shown is not written";
constexpr std::string_view kOllamaLate = "settings: the Ollama installation did not end in time";
constexpr std::string_view kSettingsTarget = "Clipwright::ui::settings_view";

// How long the exit took.
Clock::duration exit_of(App& app) {
    const auto began = Clock::now();
    app.on_exit();
    return Clock::now() - began;
}

std::vector<std::string> texts(const std::vector<StoredMessage>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.text);
    return out;
}

// Three cards whose ffmpeg neither quits on "q" nor on SIGTERM: each run ends only when its
// run loop kills it, two seconds after the cancel. Told to stop together and waited for
// under one deadline, they hold the exit about two seconds, not two seconds each.
TEST(AppExit, CardsWhoseRunsIgnoreTheStopShareOneDeadline) {
    AppHome home;
    auto app = cw::test::main_screen_app();
    cw::test::TempDir work("cw-exit-cards");
    const fs::path video = work / "clip.mp4";
    cw::test::write_bytes(video, "");
    const fs::path started = work / "started";
    fs::create_directory(started);
    const fs::path ffmpeg = work / "ffmpeg-stand-in";
    cw::test::write_script(ffmpeg, ": > '" + started.string() + "/'$$\ntrap '' INT TERM\nexec sleep 30\n");
    for (int i = 0; i < 3; ++i) {
        auto card = std::make_unique<cw::app::ui::ActionCard>(
            cw::test::cards::ready_card(video, work / ("out" + std::to_string(i) + ".mp4"), ffmpeg));
        card->start_at_once = true;
        card->run(video);  // the user's Run, started at once
        const auto* running = std::get_if<ph::Running>(&card->phase);
        ASSERT_TRUE(running && running->job) << card->status().debug();
        app->main->chat.cards.push_back({std::move(card), 0});
    }
    ASSERT_TRUE(cw::test::wait_until([&] { return cw::test::entry_names(started).size() == 3; }))
        << "the three stand-ins run";

    const auto took = exit_of(*app);
    EXPECT_GE(took, 1500ms) << "the exit waits for the runs";
    EXPECT_LT(took, 5s) << "one deadline for the three cards, not one each";

    app.reset();  // a run not ended by the deadline ends as its handle goes
    cw::test::expect_no_children();
    EXPECT_EQ(cw::test::entry_names(work.path()), (std::vector<std::string>{"clip.mp4", "ffmpeg-stand-in", "started"}))
        << "nothing published, no partial file left";
}

// The shown conversation waits to be written back until its video's kept one is read, and
// another load still reads: the exit gives up after its deadline with a warning, writes nothing
// for that video, and the writer is flushed all the same.
TEST(AppExit, AWriteBackStillPendingIsWarnedAndTheWriterStillFlushed) {
    AppHome home;
    auto app = cw::test::main_screen_app();
    auto& chat = app->main->chat;
    ASSERT_TRUE(chat.history && chat.history->writer);
    cw::test::TempDir videos("cw-exit-videos");
    const fs::path kept = videos / "kept.mp4", other = videos / "other.mp4";
    cw::test::write_bytes(kept, "");
    cw::test::write_bytes(other, "");
    chat.history->writer->save(other, {StoredMessage{StoredRole::User, "queued before the exit", 5}});
    chat.shown_video = kept;
    chat.stored_shown = {StoredMessage{StoredRole::User, "shown", 6}};
    chat.adoption = chat_view::Adoption{chat_view::Adoption::State::Needed, {}};
    chat_view::LoadSlot reading(chat.loads_in_flight);  // a load thread that has not ended

    auto& log = cw::test::fresh_log_capture();
    const auto took = exit_of(*app);
    EXPECT_TRUE(log.has(cw::log::Level::Warn, chat_view::kTarget, kHistoryLate));
    EXPECT_GE(took, 1500ms) << "the write-back was waited for";
    EXPECT_LT(took, 5s);
    const HistoryStore store(*cw::paths::data_dir() / cw::chat::history_store::kFolderName);
    EXPECT_EQ(texts(store.load(other)), (std::vector<std::string>{"queued before the exit"})) << "flushed";
    EXPECT_TRUE(store.load(kept).empty()) << "the shown conversation is not written";
    EXPECT_FALSE(log.has(cw::log::Level::Warn, kSettingsTarget, kOllamaLate));
}

// With nothing to wait for the exit returns at once; a local-model job still running is
// waited for until a second and a half after the exit began, then warned about and let go.
TEST(AppExit, AnOllamaJobNotEndedIsWarnedAtItsDeadline) {
    AppHome home;
    {
        auto app = cw::test::main_screen_app();
        auto& log = cw::test::fresh_log_capture();
        EXPECT_LT(exit_of(*app), 1500ms) << "nothing waited for";
        EXPECT_FALSE(log.has(cw::log::Level::Warn, kSettingsTarget, kOllamaLate));
        EXPECT_FALSE(log.has(cw::log::Level::Warn, chat_view::kTarget, kHistoryLate));
    }
    auto app = cw::test::main_screen_app();
    ASSERT_TRUE(app->settings_view);
    // An installation whose done channel stays open while it exists: a job that does not end.
    setup::Installer lingering = setup::Installer::with_platform(setup::kInstallScript, std::nullopt);
    app->settings_view->ollama.installers.push_back(lingering.watch());
    auto& log = cw::test::fresh_log_capture();
    const auto took = exit_of(*app);
    EXPECT_EQ(log.count(kOllamaLate), 1u);
    EXPECT_TRUE(log.has(cw::log::Level::Warn, kSettingsTarget, kOllamaLate));
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(app->settings_view->ollama.installers.empty()) << "its handles let go";
}

}  // namespace
