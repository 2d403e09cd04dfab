// The application's exit: the cards' runs stopped and waited for under one deadline, the chat
// history settled and flushed, the local-model jobs waited for until their own deadline, and
// what is warned when one of them does not end in time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ui/action_card/fixture.h"
#include "app_fixture.h"
#include "core/chat/history_store.h"
#include "core/paths.h"
#include "support/children.h"
#include "support/hand_clock.h"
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
using namespace std::chrono_literals;

constexpr std::string_view kHistoryLate =
    "chat history: the video's kept conversation was not read in time, the one shown is not written";
constexpr std::string_view kOllamaLate = "settings: the Ollama installation did not end in time";
constexpr std::string_view kSettingsTarget = "Clipwright::ui::settings_view";
// The local-model jobs are waited for until this long after the exit began.
constexpr auto kSetupWait = cw::app::ui::settings_view::ollama_section::kInstallerExitWait;

// The exit on a thread of its own, its deadlines counted on the test's clock, which the test
// moves while the exit waits. Whatever failed, the exit is let go (its clock moved past every
// deadline) and joined before the test ends.
struct ExitOnAThread {
    App& app;
    cw::test::HandClock& clock;
    std::thread exiting;
    ExitOnAThread(App& a, cw::test::HandClock& c) : app(a), clock(c) {
        app.exit_clock = &clock;
        exiting = std::thread([this] {
            app.on_exit();
            clock.end();
        });
    }
    ~ExitOnAThread() {
        // Each move past the deadlines counted so far; a wait begun after it counts from there.
        for (int i = 0; i < 4 && !clock.has_ended(); ++i) (void)clock.move_and_look(std::chrono::hours(1));
        exiting.join();
        app.exit_clock = &cw::wait_clock::steady();
    }
};

std::vector<std::string> texts(const std::vector<StoredMessage>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.text);
    return out;
}

// Three cards whose ffmpeg neither quits on "q" nor on SIGTERM: each run ends only when its
// run loop kills it, two seconds after the cancel. All three are told to stop before the exit
// waits for any, so that one deadline holds the exit for the three, not one each; and the exit
// waits until the runs have ended.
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
    std::vector<cw::ffmpeg::run::CancelToken> stops;
    for (int i = 0; i < 3; ++i) {
        auto card = std::make_unique<cw::app::ui::ActionCard>(
            cw::test::cards::ready_card(video, work / ("out" + std::to_string(i) + ".mp4"), ffmpeg));
        card->start_at_once = true;
        card->run(video);  // the user's Run, started at once
        const auto* running = std::get_if<ph::Running>(&card->phase);
        ASSERT_TRUE(running && running->job) << card->status().debug();
        const auto* run = std::get_if<cw::chat::executor::FfmpegRun>(&running->job->run);
        ASSERT_TRUE(run);
        stops.push_back(run->cancel_token());
        app->main->chat.cards.push_back({std::move(card), 0});
    }
    ASSERT_TRUE(cw::test::wait_until([&] { return cw::test::entry_names(started).size() == 3; }))
        << "the three stand-ins run";
    std::vector<pid_t> stand_ins;
    for (const auto& name : cw::test::entry_names(started)) stand_ins.push_back(std::stoi(name));

    // The exit's clock never moves: its deadline never comes, and the exit ends only once the
    // runs have.
    cw::test::HandClock clock;
    std::optional<std::size_t> stopped_at_first_wait;
    clock.on_wait = [&] {
        if (stopped_at_first_wait) return;
        stopped_at_first_wait = 0;
        for (const auto& stop : stops) *stopped_at_first_wait += stop.is_cancelled();
    };
    {
        ExitOnAThread exit(*app, clock);
        EXPECT_TRUE(clock.wait_end()) << "the exit still waits once the runs were killed";
    }
    EXPECT_EQ(stopped_at_first_wait, std::optional<std::size_t>(3)) << "every card told to stop before the first wait";
    cw::test::expect_gone(stand_ins);  // the exit waited for the runs, which their loops killed

    app.reset();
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

    const HistoryStore store(*cw::paths::data_dir() / cw::chat::history_store::kFolderName);
    auto& log = cw::test::fresh_log_capture();
    cw::test::HandClock clock;
    {
        ExitOnAThread exit(*app, clock);
        ASSERT_TRUE(clock.wait_waiting()) << "the write-back is not waited for";
        ASSERT_TRUE(clock.move_and_look(chat_view::kExitWait - 1ns)) << "the moved time was not looked at";
        EXPECT_FALSE(clock.has_ended()) << "the exit gave up before its deadline";
        EXPECT_FALSE(log.has(cw::log::Level::Warn, chat_view::kTarget, kHistoryLate));
        // The writer goes on with its queue while the exit waits, as it does for the seconds
        // of a real wait.
        EXPECT_TRUE(cw::test::wait_until([&] { return !store.load(other).empty(); })) << "the queue is not written";
        (void)clock.move_and_look(1ns);
        EXPECT_TRUE(clock.wait_end()) << "the exit still waits past its deadline";
    }
    EXPECT_TRUE(log.has(cw::log::Level::Warn, chat_view::kTarget, kHistoryLate));
    EXPECT_EQ(texts(store.load(other)), (std::vector<std::string>{"queued before the exit"})) << "flushed";
    EXPECT_TRUE(store.load(kept).empty()) << "the shown conversation is not written";
    EXPECT_FALSE(log.has(cw::log::Level::Warn, kSettingsTarget, kOllamaLate));
}

// With nothing to wait for the exit returns at once; a local-model job still running is
// waited for until a second and a half after the exit began, then warned about and let go.
TEST(AppExit, AnOllamaJobNotEndedIsWarnedAtItsDeadline) {
    AppHome home;
    {
        // On a clock that never moves, an exit that waited for anything would never end.
        auto app = cw::test::main_screen_app();
        auto& log = cw::test::fresh_log_capture();
        cw::test::HandClock clock;
        {
            ExitOnAThread exit(*app, clock);
            EXPECT_TRUE(clock.wait_end()) << "the exit waits with nothing to wait for";
        }
        EXPECT_FALSE(log.has(cw::log::Level::Warn, kSettingsTarget, kOllamaLate));
        EXPECT_FALSE(log.has(cw::log::Level::Warn, chat_view::kTarget, kHistoryLate));
    }
    auto app = cw::test::main_screen_app();
    ASSERT_TRUE(app->settings_view);
    // An installation whose done channel stays open while it exists: a job that does not end.
    setup::Installer lingering = setup::Installer::with_platform(setup::kInstallScript, std::nullopt);
    app->settings_view->ollama.installers.push_back(lingering.watch());
    auto& log = cw::test::fresh_log_capture();
    cw::test::HandClock clock;
    {
        ExitOnAThread exit(*app, clock);
        ASSERT_TRUE(clock.wait_waiting()) << "the installation is not waited for";
        ASSERT_TRUE(clock.move_and_look(kSetupWait - 1ns)) << "the moved time was not looked at";
        EXPECT_FALSE(clock.has_ended()) << "the exit gave up before its deadline";
        EXPECT_EQ(log.count(kOllamaLate), 0u);
        (void)clock.move_and_look(1ns);
        EXPECT_TRUE(clock.wait_end()) << "the exit still waits past its deadline";
    }
    EXPECT_EQ(log.count(kOllamaLate), 1u);
    EXPECT_TRUE(log.has(cw::log::Level::Warn, kSettingsTarget, kOllamaLate));
    EXPECT_TRUE(app->settings_view->ollama.installers.empty()) << "its handles let go";
}

}  // namespace
