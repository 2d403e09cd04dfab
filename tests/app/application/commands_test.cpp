// The model's program commands, pushed into the dispatcher's real queue and carried out by the
// application object's pass against a chat that shows a conversation: the notes they leave
// there (at once, after a folder check, after the settings writer's reply, after the player
// opened the video), and the log when the conversation that asked is gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "app_fixture.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/files_view/files_view.h"
#include "core/i18n.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/wait.h"

using cw::app::App;
using cw::chat::app_actions::AppAction;
using cw::test::AppHome;
using cw::test::FrameRig;
using Kind = AppAction::Kind;
using Role = cw::app::ui::message::Role;
using Message = cw::app::ui::message::Message;
namespace fs = std::filesystem;

namespace {

std::string text(const char* key) { return std::string(cw::i18n::text_at(cw::i18n::CURRENT.load(), key)); }

std::unique_ptr<App> make_app(std::optional<fs::path> settings_path = std::nullopt) {
    auto app = cw::test::main_screen_app(std::move(settings_path));
    app->browse_folder_pending = false;  // the browser shows no folder
    return app;
}

// A question and its answer, the answer being carried out.
void converse(App& app) {
    auto& chat = app.main->chat;
    chat.messages.push_back(Message::make(Role::User, "do things"));
    chat.messages.push_back(Message::make(Role::Assistant, "done as asked"));
    chat.last_answer.reply_id = chat.messages.back().id;
}

AppAction command(Kind k, std::optional<std::string> path = std::nullopt, std::string value = {}) {
    return AppAction{k, std::move(value), std::move(path), {}};
}

// The notes of program commands, in chat order.
std::vector<std::string> notes(const App& app) {
    std::vector<std::string> out;
    for (const auto& m : app.main->chat.messages)
        if (m.role == Role::Done || m.role == Role::Failed) out.push_back(m.text);
    return out;
}

bool frames_until(FrameRig& rig, App& app, const std::function<bool()>& done) {
    return cw::test::wait_until([&] {
        rig.frame(app);
        return done();
    });
}

std::string failed(std::string_view name, const std::string& why) {
    return cw::i18n::tf("Chat.ActionFailed", {name, why});
}
std::string done(std::string_view name, const std::string& what) { return cw::i18n::tf("Chat.ActionDone", {name, what}); }

}  // namespace

// Folder commands: a folder that cannot be listed fails under the command's own name; a
// refresh with no folder fails at once; a readable folder is done, placed right after the
// answer being carried out and the notes already following it.
TEST(AppCommands, FolderCommandsAreAnsweredAfterTheirCheck) {
    AppHome home;
    FrameRig rig;
    auto app = make_app();
    converse(*app);
    const auto answer = app->main->chat.last_answer.reply_id;
    app->main->chat.messages.push_back(Message::make(Role::User, "a later question"));
    const fs::path readable = home.dir / "readable";
    fs::create_directories(readable);
    const fs::path closed = home.dir / "closed";
    fs::create_directories(closed);
    fs::permissions(closed, fs::perms::none);

    app->chat_actions->app_queue = {command(Kind::RefreshFiles), command(Kind::OpenFolder, readable.string())};
    if (geteuid() != 0) app->chat_actions->app_queue.push_back(command(Kind::OpenFolder, closed.string()));
    rig.frame(*app);
    ASSERT_FALSE(notes(*app).empty());
    EXPECT_EQ(notes(*app)[0], failed("refresh_files", text("FileBrowser.Empty"))) << "answered at once";
    const std::size_t expected = geteuid() != 0 ? 3u : 2u;
    ASSERT_TRUE(frames_until(rig, *app, [&] { return notes(*app).size() == expected && app->asked_folders.empty(); }));
    const auto all = notes(*app);
    // The two checks run on threads of their own: each is answered when it ends, in either order.
    std::vector<std::string> checked(all.begin() + 1, all.end()), expected_checks{
        done("app_command", "open_folder " + readable.string())};
    if (geteuid() != 0) expected_checks.push_back(failed("open_folder", text("FileBrowser.Unreadable")));
    std::sort(checked.begin(), checked.end());
    std::sort(expected_checks.begin(), expected_checks.end());
    EXPECT_EQ(checked, expected_checks);
    // The notes follow the answer, before the later question.
    const auto& m = app->main->chat.messages;
    auto at = std::find_if(m.begin(), m.end(), [&](const Message& x) { return x.id == *answer; });
    ASSERT_NE(at, m.end());
    for (std::size_t i = 0; i < expected; ++i) EXPECT_EQ((at + 1 + std::ptrdiff_t(i))->text, all[i]);
    EXPECT_EQ(m.back().text, "a later question");
    fs::permissions(closed, fs::perms::owner_all);
}

// A conversation cleared while a folder check runs: its answer is dropped and logged.
TEST(AppCommands, ClearedConversationLosesTheAnswer) {
    AppHome home;
    FrameRig rig;
    auto& logs = cw::test::fresh_log_capture();
    auto app = make_app();
    converse(*app);
    app->chat_actions->app_queue = {command(Kind::OpenFolder, home.dir.path().string())};
    // The check is taken in the next pass at the earliest: the conversation goes before.
    app->take_model_commands({});
    ASSERT_EQ(app->asked_folders.size(), 1u);
    app->clear_conversation();
    EXPECT_TRUE(app->main->chat.messages.empty());
    app->main->chat.messages.push_back(Message::make(Role::User, "a new conversation"));
    ASSERT_TRUE(frames_until(rig, *app, [&] { return app->asked_folders.empty(); }));
    EXPECT_TRUE(notes(*app).empty());
    EXPECT_EQ(logs.count_containing(
                  "chat: the conversation that asked for app_command is no longer shown, its outcome is not either"),
              1u);
}

// A setting changed by the model while the settings file cannot be written: done, for this
// session only; the general notice is not raised over the chat's own note.
TEST(AppCommands, SettingKeptForTheSessionOnly) {
    AppHome home;
    FrameRig rig;
    std::ofstream(home.dir / "blocker") << "a file where a folder should be";
    auto app = make_app(home.dir / "blocker" / "config.v2.json");
    ASSERT_TRUE(app->writer);
    converse(*app);
    app->chat_actions->app_queue = {command(Kind::SetTheme, std::nullopt, "dark")};
    rig.frame(*app);
    EXPECT_EQ(app->settings.theme, "dark") << "applied at once";
    ASSERT_EQ(app->asked_settings.size(), 1u);
    ASSERT_TRUE(frames_until(rig, *app, [&] { return app->asked_settings.empty(); }));
    ASSERT_EQ(notes(*app).size(), 1u);
    EXPECT_EQ(notes(*app)[0], done("app_command", "set_theme dark \u2014 " + text("Settings.SavedSessionOnly")));
    for (int i = 0; i < 3; ++i) rig.frame(*app);
    EXPECT_FALSE(app->toast) << "the chat's note already tells it";
}

// Two opens of one file are both answered once it shows; an open the user replaces with another
// file first is answered as changed.
TEST(AppCommands, ModelOpensSettleAgainstThePlayer) {
    AppHome home;
    FrameRig rig;
    const fs::path dir = home.dir / "media";
    fs::create_directories(dir);
    const fs::path song = cw::test::make_clip(dir, "song.m4a", {.seconds = 0.5, .video = false});
    const fs::path other = cw::test::make_clip(dir, "other.m4a", {.seconds = 0.5, .video = false});
    auto app = make_app();
    converse(*app);
    app->chat_actions->app_queue = {command(Kind::OpenVideo, song.string()), command(Kind::OpenVideo, song.string())};
    rig.frame(*app);
    EXPECT_EQ(app->model_open, song);
    ASSERT_TRUE(frames_until(rig, *app, [&] { return notes(*app).size() == 2; }));
    EXPECT_EQ(notes(*app), (std::vector<std::string>{done("app_command", "open_video " + song.string()),
                                                     done("app_command", "open_video " + song.string())}));
    EXPECT_FALSE(app->model_open);

    app->chat_actions->app_queue = {command(Kind::OpenVideo, song.string())};
    app->take_model_commands({});
    app->open({}, other);
    ASSERT_EQ(notes(*app).size(), 3u);
    EXPECT_EQ(notes(*app)[2], failed("open_video", text("Card.VideoChanged")));
    ASSERT_TRUE(frames_until(rig, *app, [&] { return !app->model_open; }));
    EXPECT_EQ(notes(*app).size(), 3u) << "answered once";
}

// A model's open of a file that cannot be read, made in Spanish: the pane's refusal and the
// chat's note read in each language the interface is switched to afterwards.
TEST(AppCommands, AFailedOpenReadsInTheLanguageSwitchedTo) {
    namespace i18n = cw::i18n;
    AppHome home;
    FrameRig rig;
    const fs::path noise = home.dir / "noise.mp4";
    std::ofstream(noise) << std::string(4096, '\x5a');
    auto app = make_app();
    converse(*app);
    i18n::CURRENT = i18n::SPANISH;
    app->chat_actions->app_queue = {command(Kind::OpenVideo, noise.string())};
    ASSERT_TRUE(frames_until(rig, *app, [&] { return !notes(*app).empty(); }));
    for (const std::uint8_t language : {i18n::SPANISH, i18n::ENGLISH, i18n::FRENCH}) {
        SCOPED_TRACE(std::string(i18n::code_of(language)));
        i18n::CURRENT = language;
        cw::app::ui::message::follow_language(app->main->chat.messages);
        EXPECT_EQ(app->main->player.status().text.str(), text("Player.Unreadable"));
        EXPECT_EQ(notes(*app), (std::vector<std::string>{failed("open_video", text("Player.Unreadable"))}));
    }
    i18n::CURRENT = i18n::ENGLISH;
}

// The notes of program commands made in Spanish read in each of the other languages once the
// chat's list makes its notes again: the outcome's own sentence follows as well as the line
// around it, while a command's summary stays as the model gave it.
TEST(AppCommands, TheirNotesReadInTheLanguageOfTheFrameThatDrawsThem) {
    namespace i18n = cw::i18n;
    AppHome home;
    FrameRig rig;
    auto app = make_app();
    converse(*app);
    i18n::CURRENT = i18n::SPANISH;
    app->chat_actions->app_queue = {command(Kind::RefreshFiles), command(Kind::OpenSettings),
                                    command(Kind::SetTheme, std::nullopt, "dark")};
    app->take_model_commands({});
    ASSERT_EQ(notes(*app), (std::vector<std::string>{
                               "refresh_files: error — No hay ninguna carpeta abierta", "app_command: open_settings",
                               "app_command: set_theme dark — Guardado solo para esta sesión: no se pudo usar el "
                               "archivo de ajustes"}));
    const std::pair<std::uint8_t, std::vector<std::string>> drawn[] = {
        {i18n::ENGLISH,
         {"refresh_files: failed — No folder open", "app_command: open_settings",
          "app_command: set_theme dark — Kept for this session only: the settings file could not be used"}},
        {i18n::FRENCH,
         {"refresh_files : échec — Aucun dossier ouvert", "app_command : open_settings",
          "app_command : set_theme dark — Conservé pour cette session seulement : le fichier de paramètres est "
          "inutilisable"}},
    };
    for (const auto& [language, lines] : drawn) {
        SCOPED_TRACE(std::string(i18n::code_of(language)));
        i18n::CURRENT = language;
        cw::app::ui::message::follow_language(app->main->chat.messages);
        EXPECT_EQ(notes(*app), lines);
    }
    i18n::CURRENT = i18n::ENGLISH;
}
