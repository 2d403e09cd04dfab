/*
 * Follows an app command through its three stages: parse checks the JSON and builds an AppAction,
 * resolve turns its path into a canonical one of the right kind, and execute hands the action to
 * an AppPort. The early tests need no files and cover parsing and hand-made table rows. The
 * OpenPaths fixture lays out real media, folders and links for the later stages, with a port that
 * records what reaches it. Resolve has to come before execute for a command that opens a path,
 * because execute refuses such a command when the resolved list is empty.
 */
#include "core/chat/app_actions.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/chat/actions.h"
#include "core/i18n.h"
#include "support/media.h"
#include "support/tempdir.h"

namespace cw::chat::app_actions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Kind = AppAction::Kind;

// The port of a test: keeps what it is given, as the window's port does.
struct QueuePort final : AppPort {
    std::vector<AppAction> queue;
    Result<std::string, std::string> run_app(const AppAction& a) override {
        queue.push_back(a);
        // Answers with the summary of the action as it was received, so the text shows the path
        // that was handed over and not the one that was typed. This port never refuses, so an
        // error from execute in these tests arose before it.
        return a.summary();
    }
};

// The command an object parses to, or the text of its refusal.
std::string parsed(const std::string& members) {
    // The members are pasted after a comma, so they must not be empty: a trailing comma is invalid
    // JSON and json::parse would throw.
    auto r = parse(json::parse("{\"action\":\"app_command\"," + members + "}"));
    return r ? r->summary() : r.error().message();
}

TEST(AppCommand, ParseAndBuild) {
    struct Case {
        const char* members;
        const char* result;
    };
    // Values are trimmed; themes and provider ids are also lowered in case, while a model id keeps
    // its own. A member whose name suggests a key is refused before the command is looked at:
    // "nope" with Access_TOKEN reports the key, not the command. A blank path counts as missing.
    // Where a value is not needed, as for seek_back, it is dropped without complaint, and an
    // unknown settings tab still opens the settings.
    const Case cases[] = {
        {R"("command":"SET_THEME","value":"  dark ")", "set_theme dark"},
        {R"("command":"set_theme","value":"DARK")", "set_theme dark"},
        {R"("command":"set_language","value":"de")", "action \"app_command\": field \"value\": not one of the listed values"},
        {R"("command":"set_language","value":5)", "action \"app_command\": field \"value\": a value is required"},
        {R"("command":"open_settings","value":"colours")", "open_settings"},
        {R"("command":"open_settings")", "open_settings"},
        {R"("command":"set_provider","value":"OpenAI")", "set_provider openai"},
        {R"("command":"set_provider","value":"bard")", "action \"app_command\": field \"value\": not a provider id of the catalogue"},
        {R"("command":"set_provider")", "action \"app_command\": field \"value\": a provider id is required"},
        {R"("command":"set_model","value":"SK-proj-abc")",
         "action \"app_command\": field \"value\": this looks like an API key: keys are never set by an action"},
        {R"("command":"set_model","value":"AIzaSyD")",
         "action \"app_command\": field \"value\": this looks like an API key: keys are never set by an action"},
        {R"("command":"set_model","value":"Org/Model-v1.5:7b@q4+x_y")", "set_model Org/Model-v1.5:7b@q4+x_y"},
        {R"("command":"set_model","value":"gpt 4")", "action \"app_command\": field \"value\": not a model id"},
        {R"("command":"set_model","value":"modèle")", "action \"app_command\": field \"value\": not a model id"},
        {R"("command":"set_model","value":"   ")", "action \"app_command\": field \"value\": a model id is required"},
        {R"("command":"seek_back","value":"forever")", "seek_back"},
        {R"("command":"undo_last","password_hint":"x")",
         "action \"app_command\": field \"value\": an API key is never read nor written by an action"},
        {R"("command":"refresh_files","MonKey":1)",
         "action \"app_command\": field \"value\": an API key is never read nor written by an action"},
        {R"("command":"nope","Access_TOKEN":"x")",
         "action \"app_command\": field \"value\": an API key is never read nor written by an action"},
        {R"("command":"open_folder","value":"   ")", "action \"app_command\": missing field \"value\""},
        {R"("command":"open_video")", "action \"app_command\": missing field \"value\""},
        {R"("command":"open_video","value":" clip.mp4 ")", "open_video clip.mp4"},
        {R"("command":"launch")", "action \"app_command\": missing field \"command\""},
        {R"("command":7)", "action \"app_command\": missing field \"command\""},
        {R"("value":"dark")", "action \"app_command\": missing field \"command\""},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.members), c.result) << c.members;

    // No "action" member here: parse itself reads only what concerns the command. An unknown tab
    // falls back to General, which the summaries in the table above cannot show.
    EXPECT_EQ(parse(json::parse(R"({"command":"open_settings","value":"ABOUT"})"))->tab, SettingsTab::About);
    EXPECT_EQ(parse(json::parse(R"({"command":"open_settings","value":"x"})"))->tab, SettingsTab::General);
    // 129 characters are one too many; substr(1) drops one and leaves 128, the longest id
    // accepted.
    const std::string long_id(129, 'a');
    EXPECT_EQ(AppAction::build(*command("set_model"), long_id).error(), "Action.NotAModelId");
    EXPECT_TRUE(AppAction::build(*command("set_model"), long_id.substr(1)));
}

TEST(AppCommand, EveryKeyPrefixIsRefusedInAnyCase) {
    for (const char* id : {"sk-a", "SK_a", "aiza1", "XAI-1", "gsk_1", "pplx-1", "R8_1", "hf_1", "nvapi-1", "Key-1"})
        EXPECT_EQ(AppAction::build(*command("set_model"), id).error(), "Action.LooksLikeApiKey") << id;
    // Near misses that must stay usable as model ids. The separator is part of the match: hf_1 is
    // refused above but hf-1 passes, and "sk" or "keyboard" has no separator after the matching
    // letters.
    for (const char* id : {"sk", "skx-1", "hf-1", "keyboard", "gpt-4o"})
        EXPECT_TRUE(AppAction::build(*command("set_model"), id)) << id;
}

TEST(AppCommand, RowsThatCannotBuildAreRefused) {
    static constexpr std::array<Choice, 1> kOne{{{"x", "X"}}};
    // Rows written by hand instead of taken from commands(), to reach the errors for a table that
    // does not agree with the code: a name nothing builds, or a choice row for a command that
    // takes none. The two Tab rows differ only in their choices, so the list alone decides between
    // ChoiceWithoutValue and NotASettingsTab.
    EXPECT_EQ(AppAction::build({ValueKind::None, {}, "reboot", "", ""}, {}).error(), "Action.CommandWithoutParser");
    EXPECT_EQ(AppAction::build({ValueKind::Choice, kOne, "set_colour", "", ""}, "x").error(), "Action.ChoiceWithoutCommand");
    EXPECT_EQ(AppAction::build({ValueKind::Tab, {}, "open_settings", "", ""}, {}).error(), "Action.ChoiceWithoutValue");
    EXPECT_EQ(AppAction::build({ValueKind::Tab, kOne, "open_settings", "", ""}, {}).error(), "Action.NotASettingsTab");
}

class OpenPaths : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so the tree is built anew and no test sees another's
    // changes.
    void SetUp() override {
        test::Clip short_clip;
        short_clip.seconds = 0.2;
        video = test::make_clip(dir.path(), "clip.mp4", short_clip);
        // The same settings are reused with the picture turned off, which makes song.mp3 a real
        // media file that OpenVideo must still refuse.
        short_clip.video = false;
        test::make_clip(dir.path(), "song.mp3", short_clip);
        fs::create_directory(dir / "sub");
        fs::create_directory(outside / "elsewhere");
        // Plain text under a video's name: since it is accepted through the link below, the check
        // goes by the name and not by the content.
        test::write_bytes(outside / "far.mkv", "not even a video");
        fs::create_symlink(outside / "far.mkv", dir / "away.mkv");
        fs::create_symlink(outside / "elsewhere", dir / "gone");
    }
    // An omitted loaded means the fixture's clip, so passing nullopt cannot stand for "no video
    // loaded"; tests of that case call resolve directly. Relative paths are taken from the folder
    // of the loaded video.
    Result<std::vector<fs::path>, std::string_view> open(Kind kind, std::string path,
                                                         std::optional<fs::path> loaded = std::nullopt) {
        AppAction a;
        a.kind = kind;
        a.path = std::move(path);
        return resolve(a, loaded ? loaded : std::optional<fs::path>(video));
    }
    // Two separate roots, so that the links in dir lead to targets that do not lie beneath it.
    test::TempDir dir, outside;
    fs::path video;
};

TEST_F(OpenPaths, ResolvedCanonicallyAndCheckedByKind) {
    // The temporary folder may itself be reached through a link. Results are canonical, so the
    // expected paths must start from the canonical folder or equal files would compare as
    // different.
    const fs::path real_dir = fs::canonical(dir.path());
    EXPECT_EQ(open(Kind::OpenVideo, "clip.mp4").value(), std::vector<fs::path>{real_dir / "clip.mp4"});
    EXPECT_EQ(open(Kind::OpenVideo, (dir / "sub/../clip.mp4").string()).value(), std::vector<fs::path>{real_dir / "clip.mp4"});
    EXPECT_EQ(open(Kind::OpenVideo, "song.mp3").error(), "Action.NotAVideoFile");
    EXPECT_EQ(open(Kind::OpenVideo, "missing.mp4").error(), "Action.NoSuchFile");
    // The folder exists, so the refusal is about its kind and not about a missing file.
    EXPECT_EQ(open(Kind::OpenVideo, "sub").error(), "Action.NotAVideoFile");
    // The explicit length keeps the zero byte: 8 characters, the zero and the x make 10. Without
    // it the string would end at the zero and name the existing clip.mp4.
    EXPECT_EQ(open(Kind::OpenVideo, std::string("clip.mp4\0x", 10)).error(), "Action.NoSuchFile");
    // A link is followed: the player gets the file it names, and its name decides.
    EXPECT_EQ(open(Kind::OpenVideo, "away.mkv").value(), std::vector<fs::path>{fs::canonical(outside / "far.mkv")});
    EXPECT_EQ(open(Kind::OpenFolder, "gone").value(), std::vector<fs::path>{fs::canonical(outside / "elsewhere")});
    EXPECT_EQ(open(Kind::OpenFolder, "sub").value(), std::vector<fs::path>{real_dir / "sub"});
    EXPECT_EQ(open(Kind::OpenFolder, "clip.mp4").error(), "Action.NotAFolder");

    AppAction relative;
    relative.kind = Kind::OpenVideo;
    relative.path = "clip.mp4";
    EXPECT_EQ(resolve(relative, std::nullopt).error(), "Action.RelativeNeedsVideo");
    // A loaded video whose own path is relative gives no fixed folder to start from, so it is
    // refused just as if none were loaded.
    EXPECT_EQ(resolve(relative, fs::path("clip.mp4")).error(), "Action.RelativeNeedsVideo");
    relative.path = video.string();
    EXPECT_TRUE(resolve(relative, std::nullopt));  // an absolute path needs no video
    relative.path.reset();
    EXPECT_EQ(resolve(relative, video).error(), "Action.PathRequired");
    AppAction theme;
    theme.kind = Kind::SetTheme;
    theme.value = "dark";
    // A command without a path succeeds with an empty list. An empty list is therefore no error in
    // itself; execute refuses it only for commands that need a path.
    EXPECT_TRUE(resolve(theme, std::nullopt)->empty());
}

TEST_F(OpenPaths, ExecuteHandsTheResolvedPathToThePortInOrder) {
    QueuePort port;
    auto first = parse(json::parse(R"({"command":"open_video","value":"clip.mp4"})")).value();
    auto second = parse(json::parse(R"({"command":"play_pause"})")).value();
    // The typed clip.mp4 is replaced by the resolved path on the way to the port, which both the
    // returned text and the queued action below confirm.
    EXPECT_EQ(execute(first, resolve(first, video).value(), port).value(),
              "open_video " + (fs::canonical(dir.path()) / "clip.mp4").string());
    EXPECT_EQ(execute(second, {}, port).value(), "play_pause");
    ASSERT_EQ(port.queue.size(), 2u);
    EXPECT_EQ(port.queue[0].path, (fs::canonical(dir.path()) / "clip.mp4").string());
    EXPECT_EQ(port.queue[1].kind, Kind::PlayPause);

    auto folder = parse(json::parse(R"({"command":"open_folder","value":"sub"})")).value();
    // Nothing was resolved for a command that needs a folder, so it is refused before the port is
    // called.
    EXPECT_EQ(execute(folder, {}, port).error().str(), "the path could not be resolved: nothing was opened");
    i18n::set_language("fr");
    // Shows first that the French text differs from the English; otherwise the next comparison
    // could also pass on a table that merely repeats the English.
    EXPECT_NE(execute(folder, {}, port).error().str(), "the path could not be resolved: nothing was opened");
    EXPECT_EQ(execute(folder, {}, port).error().str(), i18n::text_at(i18n::FRENCH, "Action.PathNotResolved"));
    i18n::set_language("en");
    // Still the two actions from before: none of the three refused calls added an entry.
    EXPECT_EQ(port.queue.size(), 2u);
}

TEST(AppCommand, TableAndSummaries) {
    // Stops the test if the count is off, before front() and back() are read, which need a table
    // that is not empty.
    ASSERT_EQ(commands().size(), 15u);
    EXPECT_EQ(commands().front().name, "open_settings");
    EXPECT_EQ(commands().back().name, "undo_last");
    AppAction folder;
    folder.kind = Kind::OpenFolder;
    EXPECT_EQ(folder.summary(), "open_folder");
    // The lookup gives no default of its own; the fallback to General is made when the command is
    // parsed.
    EXPECT_EQ(settings_tab_from_value(""), std::nullopt);
    EXPECT_EQ(settings_tab_from_value("Transcription"), SettingsTab::Transcription);
}

}  // namespace
}  // namespace cw::chat::app_actions
