// The General and About tabs of the settings window, drawn frame by frame without a window
// (frames.h); the About tab's manual check asks a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/application/app.h"
#include "app/application/app_fixture.h"
#include "app/ui/settings_view/about_view.h"
#include "app/ui/kit/access.h"
#include "app/ui/settings_view/general_tab.h"
#include "tests/app/ui/settings_view/frames.h"
#include "app/ui/settings_view/settings_view.h"
#include "core/i18n.h"
#include "support/env_var.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::app::ui::settings_view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SettingsFrames;

// Null both for no action and for an action of another kind, so one check covers both. The result
// points into the optional passed in, so it holds only until that optional is assigned again.
const Action::Theme* theme_of(const std::optional<Action>& a) { return a ? std::get_if<Action::Theme>(&a->what) : nullptr; }

// Brings the window to `tab` with default settings and draws one frame, so that the lookups of
// painted text, widgets and access nodes that follow have something to find.
void open_at(SettingsFrames& f, Tab tab) {
    f.view.tab = tab;
    f.view.reload(f.wake, settings::Settings{});
    f.frame();
}

// A release answer of the update service.
std::string release(std::string_view version, std::string_view notes = {}, bool link = true) {
    // `updateAvailable` stays true whatever the version, so a case such as 1.9.0 that ends as up
    // to date shows that the version itself is compared and the flag alone is not believed.
    nlohmann::json j{{"updateAvailable", true}, {"latestVersion", version}};
    // Each inner pair starts with a string, so the JSON library builds an object with the keys
    // `text` and `version`, not an array of arrays.
    if (!notes.empty()) j["changelog"] = {{"text", notes}, {"version", version}};
    if (link) j["blogPageUrl"] = "https://lumadrift.com/blog/clipwright-2-1";
    return j.dump();
}

// The route calls `answer` when a request comes in, so a test changes the next response by
// assigning the member, without registering the route again. The handler captures `this`, so a
// Service must stay where it was built.
struct Service {
    test::HttpServer server;
    // The version taken as the running one, so a check against an unchanged Service ends as up to
    // date.
    std::function<test::HttpResponse()> answer = [] { return test::HttpResponse::text(release("2.0.37")); };
    Service() {
        server.route("GET", "/api/updatecheck", [this](const test::HttpRequest&) { return answer(); });
    }
};

// Clicks Check and takes the answer the way the application's logic step does.
std::optional<about_view::Settled> check(SettingsFrames& f) {
    // The click finds the button by its painted text, so the About tab must have been drawn
    // before. The state must already be Checking when the click returns, long before any answer.
    f.click_text("Check for updates");
    EXPECT_TRUE(std::holds_alternative<about_view::Checking>(f.view.about.check));
    std::optional<about_view::Settled> settled;
    // `settle()` gives an empty optional while the request runs. Polling stops at the first value,
    // so `settled` keeps that one and is not overwritten by a later empty result.
    EXPECT_TRUE(f.until([&] {
        settled = f.view.about.settle();
        return settled.has_value();
    }));
    // The answer changed the state after the last drawing; without another frame the callers would
    // look for the result in the old text.
    f.frame();
    return settled;
}

// The centre of the 44-wide switch in the row of the painted text `beside`.
std::optional<ImVec2> switch_beside(const SettingsFrames& f, std::string_view beside) {
    const auto at = f.text_at(beside);
    if (!at) return std::nullopt;
    for (const auto& w : records::widgets()) {
        const ImVec2 c((w.rect.min.x + w.rect.max.x) * 0.5f, (w.rect.min.y + w.rect.max.y) * 0.5f);
        // The switch is told from other widgets by its exact width, a centre within 3 of the
        // text's height and a place left of the text. A box from x = 20 to 64 is 44 wide and gives
        // a centre at 42.
        if (w.rect.max.x - w.rect.min.x == 44 && std::abs(c.y - at->y) < 3 && c.x < at->x) return c;
    }
    return std::nullopt;
}

// Moves the keyboard focus with Tab until the control named `label` holds it.
bool focus_on(SettingsFrames& f, std::string_view label) {
    // The bound ends the search with false when no control has that label, since Tab would
    // otherwise go round forever. The check comes before the key, so a control that already has
    // the focus needs no press.
    for (int i = 0; i < 40; ++i) {
        for (const auto& n : access::nodes())
            if (n.focused && n.label == label) return true;
        f.press(SDLK_TAB);
        f.frame();  // the focus moves at the end of the frame that took the Tab
    }
    return false;
}

}  // namespace

TEST(SettingsGeneral, TheLanguageAppliesOnTheNextFrame) {
    SettingsFrames f;
    open_at(f, Tab::General);
    EXPECT_TRUE(f.painted("English"));
    f.pick("English", "English");
    EXPECT_FALSE(f.last) << "the language in force gives no action";
    f.pick("English", "Français");
    ASSERT_TRUE(f.last);
    const auto* l = std::get_if<Action::Language>(&f.last->what);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->code, "fr");
    // The view only reports the choice; here the test plays the owner and puts the language in
    // force, and the next frame must draw in it.
    f.lang = "fr";
    f.frame();
    EXPECT_TRUE(f.painted(i18n::t_in("fr", "Settings.Title")));
    EXPECT_TRUE(f.painted(i18n::t_in("fr", "Settings.TabGeneral")));
    EXPECT_TRUE(f.painted(i18n::t_in("fr", "Settings.ReopenLastVideo")));
    EXPECT_TRUE(f.painted("Français")) << "the choice box shows the language in force";
    // Any other code in force selects English.
    for (const char* other : {"de", "FR", "english", ""}) EXPECT_EQ(language_index(other), 0u) << other;
    // Codes match exactly, capitals included: "FR" fell back to 0 above, while "es" is found at
    // its own place.
    EXPECT_EQ(language_index("es"), 2u);
}

TEST(SettingsGeneral, ThemeSegmentsAndArrows) {
    SettingsFrames f;
    open_at(f, Tab::General);
    f.click_text("Auto");
    EXPECT_FALSE(f.last) << "the theme in force gives no action";
    f.click_text("Dark");
    ASSERT_TRUE(theme_of(f.last));
    EXPECT_EQ(theme_of(f.last)->code, 2);
    f.theme = 2;  // the owner applied it
    f.frame();
    ASSERT_TRUE(focus_on(f, "Dark"));
    // One press of keys on the focused theme control. An empty `expected` means that no action may
    // come out.
    struct Step {
        // The keys arrive in one frame but count in order: Left then Right from 2 goes to 1 and
        // back to 2, so nothing changes. Taken the other way round, Right would clamp at 2 and
        // Left would end at 1.
        std::initializer_list<std::int32_t> keys;
        int theme;                     // in force before
        std::optional<int> expected;   // the action's code
    } steps[] = {
        {{SDLK_RIGHT}, 2, std::nullopt},         // past the last: clamped
        {{SDLK_LEFT, SDLK_RIGHT}, 2, std::nullopt},  // both in one frame
        {{SDLK_LEFT}, 2, 1},
    };
    for (const Step& s : steps) {
        // Nothing applies the actions here, so the theme in force is set by hand before each step.
        f.theme = s.theme;
        f.press_all(s.keys);
        if (s.expected) {
            ASSERT_TRUE(theme_of(f.last));
            EXPECT_EQ(theme_of(f.last)->code, *s.expected);
        } else {
            EXPECT_FALSE(f.last);
        }
    }
    f.theme = 0;
    f.frame();
    ASSERT_TRUE(focus_on(f, "Auto"));
    f.press(SDLK_LEFT);
    EXPECT_FALSE(f.last) << "before the first: clamped";
}

TEST(SettingsGeneral, TheTickFlipsAtOnce) {
    SettingsFrames f;
    open_at(f, Tab::General);
    EXPECT_TRUE(f.view.reopen_last_video);
    // The lambda runs on the spot and returns a pointer into the list of access nodes, so it is
    // used only before the next frame is drawn.
    const auto* tick = [&]() -> const access::Node* {
        for (const auto& n : access::nodes())
            if (n.role == access::Role::Switch && n.label == "Reopen the last video at the start") return &n;
        return nullptr;
    }();
    ASSERT_TRUE(tick);
    const auto toggle = switch_beside(f, "Reopen the last video at the start");
    ASSERT_TRUE(toggle);
    f.click(*toggle);
    ASSERT_TRUE(f.last);
    const auto* r = std::get_if<Action::ReopenLastVideo>(&f.last->what);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->on);
    // No owner applies the action in this test, so the new value can only come from the view
    // itself.
    EXPECT_FALSE(f.view.reopen_last_video) << "the view's copy follows in the same frame";
}

TEST(SettingsGeneral, HeightsWithAndWithoutTheEarlierEdition) {
    SettingsFrames f;
    open_at(f, Tab::General);
    EXPECT_EQ(f.view.content_height(), 154);
    EXPECT_FALSE(f.painted("Previous version"));
    // A path that is set is enough to show the section; the file need not exist. The content grows
    // by 162, from 154 to 316.
    f.view.legacy_path = "/nowhere/config.json";
    f.frame();
    EXPECT_EQ(f.view.content_height(), 316);
    EXPECT_TRUE(f.painted("Previous version"));
    const auto button = f.text_at("Reimport the previous version's settings");
    ASSERT_TRUE(button);
    for (const char* outcome : {"The previous version's settings are back. API keys were not taken over.",
                                "The previous version's settings could not be read"})
        EXPECT_FALSE(f.painted(outcome));
    // No settings file in this run: the question, then the outcome line.
    f.click(*button);
    EXPECT_TRUE(f.view.confirm_reimport.open);
    f.click_text("Reimport the previous version's settings");  // the question's confirm button
    f.frame();
    // Having no file to save to is an outcome of its own, with its own line, and is kept apart
    // from a previous version's file that could not be read.
    ASSERT_EQ(f.view.reimport_outcome, ReimportOutcome::NoFile);
    EXPECT_TRUE(f.painted("Settings cannot be saved during this session, so nothing was reimported"));
}

TEST(SettingsAbout, UpToDateAvailableAndFailures) {
    Service service;
    // `answered` is what the settled check must report. A 404 counts as an answer, meaning there
    // is no release, while a 500 or a body cut off before its closing brace does not.
    struct Case {
        const char* name;
        std::function<test::HttpResponse()> answer;
        const char* shown;
        bool answered;
    } cases[] = {
        {"the running version", [] { return test::HttpResponse::text(release("2.0.37")); }, "Clipwright is up to date.", true},
        {"an older one", [] { return test::HttpResponse::text(release("1.9.0")); }, "Clipwright is up to date.", true},
        {"no release", [] { return test::HttpResponse::text("", 404); }, "Clipwright is up to date.", true},
        {"a server failure", [] { return test::HttpResponse::text("", 500); }, "The check could not be made.", false},
        {"an unreadable answer", [] { return test::HttpResponse::text("{\"latestVersion\": 3"); },
         "The check could not be made. Try again later.", false},
        {"a newer version", [] { return test::HttpResponse::text(release("2.1.0")); }, "Clipwright 2.1.0 is available", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New frames for each case, so no state of an earlier check is carried over. The server is
        // shared, so `answer` has to be replaced before the click that sends the request.
        SettingsFrames f;
        // Only the base address is given; the path `/api/updatecheck`, the one route served, has
        // to be added by the code under test.
        f.view.about.service = service.server.url("");
        service.answer = c.answer;
        open_at(f, Tab::About);
        auto settled = check(f);
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->answered(), c.answered);
        EXPECT_FALSE(f.view.about.checking()) << "the task is dropped";
        EXPECT_TRUE(f.painted(c.shown));
    }
    // The server's failure says which address answered what, and what to do.
    SettingsFrames f;
    f.view.about.service = service.server.url("");
    service.answer = [] { return test::HttpResponse::text("", 503); };
    open_at(f, Tab::About);
    ASSERT_TRUE(check(f));
    // The port is read from the running server, so the expected text names the address that was
    // really asked.
    EXPECT_TRUE(f.painted_part("The request to 127.0.0.1:" + std::to_string(service.server.port()) +
                               " failed with HTTP status 503."));
}

// Without a network the check says so, naming the address it could not find, in the language
// the tab is drawn in.
TEST(SettingsAbout, AnAddressThatDoesNotResolveIsNamed) {
    SettingsFrames f;
    // The top-level name `invalid` is reserved and never resolves, so the lookup fails with or
    // without a network.
    f.view.about.service = "http://updates.no-such-host.invalid";
    open_at(f, Tab::About);
    ASSERT_TRUE(check(f));
    EXPECT_TRUE(f.painted("The check could not be made."));
    EXPECT_TRUE(f.painted_part("No internet connection: the address updates.no-such-host.invalid could not be found."));
    EXPECT_FALSE(f.painted_part("resolve")) << "the library's words stay in the log";
}

TEST(SettingsAbout, NotesScrollAndSeeOpensTheLinkAsOneArgument) {
    Service service;
    std::string notes;
    for (int i = 0; i < 40; ++i) notes += "Line " + std::to_string(i) + " of the notes\n";
    service.answer = [notes] { return test::HttpResponse::text(release("2.1.0", notes)); };
    test::TempDir bin("cw-about-bin");
    const fs::path said = bin / "said";
    {
        // The block closes the stream before anything runs the script: the text is flushed, and
        // the system does not refuse to execute a file still open for writing.
        std::ofstream script(bin / "xdg-open");
        // The script writes the argument count and then each argument on its own line to a `.t`
        // file, and renames it. The rename is one step, so once `said` exists it is complete.
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << said.string() << ".t'\nmv '" << said.string()
               << ".t' '" << said.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // `getenv` gives null when PATH is not set, which must not reach the string building below.
    const char* path = std::getenv("PATH");
    // The directory goes first so that its `xdg-open` is found before an installed one. The rest
    // of PATH stays because the script needs `mv`.
    test::EnvVar on_path("PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin"));

    SettingsFrames f;
    f.view.about.service = service.server.url("");
    open_at(f, Tab::About);
    const float before = f.view.content_height();
    ASSERT_TRUE(check(f));
    const auto* a = std::get_if<about_view::Available>(&f.view.about.check);
    ASSERT_TRUE(a);
    const about_view::Layout& l = f.view.about.layout("en", update::kVersion, 760);
    ASSERT_TRUE(l.notes);
    EXPECT_EQ(l.update, 98 + 8 + 90) << "the notes scroll beyond 90";
    // The tab grows by 98, not by the full 196 of the update part, because the first 98 were
    // already there before the check.
    EXPECT_EQ(f.view.content_height(), before + 8 + 90);
    EXPECT_TRUE(f.painted("Line 0 of the notes"));
    EXPECT_FALSE(f.painted("Line 39 of the notes")) << "rows out of view are not drawn";
    f.click_text("See");
    // The script runs as a separate process, so its file may appear some time after the click.
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(said); }));
    std::ifstream in(said);
    std::string count, arg;
    std::getline(in, count);
    std::getline(in, arg);
    // A link split into words or passed with further options would give a higher count.
    EXPECT_EQ(count, "1");
    EXPECT_EQ(arg, "https://lumadrift.com/blog/clipwright-2-1");
}

TEST(SettingsAbout, AStallOverFiveSecondsFails) {
    Service service;
    service.answer = [] {
        test::HttpResponse r = test::HttpResponse::text(release("2.1.0"));
        // The body is produced by index: piece 0 is a lone brace, and the empty result for piece 1
        // ends it.
        r.pieces = [](std::size_t i) -> std::optional<std::string> {
            if (i > 0) return std::nullopt;
            return std::string("{");
        };
        // Seven seconds is longer than the five allowed, so the check must give up before the
        // server goes on.
        r.pauses = {7000ms};
        return r;
    };
    SettingsFrames f;
    f.view.about.service = service.server.url("");
    open_at(f, Tab::About);
    auto settled = check(f);
    ASSERT_TRUE(settled);
    // An answer is present but holds an error. This differs from a task that ended without sending
    // anything, where `answer` itself is empty.
    ASSERT_TRUE(settled->answer);
    ASSERT_FALSE(*settled->answer);
    EXPECT_EQ(settled->answer->error().kind, update::Failure::Kind::Timeout);
    EXPECT_TRUE(f.painted("The check could not be made."));
    EXPECT_TRUE(f.painted_part("No answer came from 127.0.0.1:" + std::to_string(service.server.port())));
}

TEST(SettingsAbout, ReEnteringTheTabClearsAFinishedCheckOnly) {
    Service service;
    SettingsFrames f;
    f.view.about.service = service.server.url("");
    open_at(f, Tab::About);
    ASSERT_TRUE(check(f));
    EXPECT_TRUE(f.painted("Clipwright is up to date."));
    f.click_text("General");
    f.click_text("About");
    EXPECT_TRUE(std::holds_alternative<about_view::Idle>(f.view.about.check));
    EXPECT_FALSE(f.painted("Clipwright is up to date."));

    // A running check keeps its state across the tabs and the window's closing.
    service.answer = [] {
        test::HttpResponse r = test::HttpResponse::text(release("2.0.37"));
        // The pause keeps the check running while the window is closed and opened again below.
        r.pauses = {300ms};
        // The body is captured by value because the response is used after this function has
        // returned.
        r.pieces = [body = release("2.0.37")](std::size_t i) -> std::optional<std::string> {
            return i == 0 ? std::optional<std::string>(body) : std::nullopt;
        };
        return r;
    };
    // Clicked directly and not through `check()`, which would wait for the answer and leave
    // nothing running.
    f.click_text("Check for updates");
    f.view.close();
    open_at(f, Tab::About);
    EXPECT_TRUE(std::holds_alternative<about_view::Checking>(f.view.about.check));
    EXPECT_TRUE(f.painted("Checking…"));
    // The request begun before the closing is still the one being settled; no second click was
    // made.
    ASSERT_TRUE(f.until([&] { return f.view.about.settle().has_value(); }));
    EXPECT_TRUE(std::holds_alternative<about_view::UpToDate>(f.view.about.check));
}

TEST(SettingsAbout, ATaskThatEndsWithoutAnsweringFails) {
    SettingsFrames f;
    open_at(f, Tab::About);
    // The test holds the sending end itself, in place of a real task, and so decides when it ends.
    auto [tx, rx] = make_channel<update::CheckResult>();
    f.view.about.pending.emplace(about_view::Pending{std::move(rx), std::nullopt});
    f.view.about.set_check(about_view::Checking{});
    EXPECT_FALSE(f.view.about.settle()) << "no answer yet";
    // Dropping the sender without a value is how a task that ended early looks to the receiver.
    // `settle()` must report that as a failure; otherwise the tab would stay at Checking.
    tx.reset();
    auto settled = f.view.about.settle();
    ASSERT_TRUE(settled);
    EXPECT_FALSE(settled->answer);
    EXPECT_FALSE(settled->answered());
    EXPECT_TRUE(std::holds_alternative<about_view::Failed>(f.view.about.check));
}

}  // namespace cw::app::ui::settings_view

namespace {

// The tick goes from the window through the application to the settings file, without Save.
TEST(SettingsGeneralApp, TheTickReachesTheSettingsFile) {
    // Declared before the app and so destroyed after it: the settings file's home outlives its
    // user.
    cw::test::AppHome home;
    cw::test::FrameRig rig;
    auto app = cw::app::App::create(cw::test::startup_with(home.settings_file(), true), true, std::nullopt,
                                    std::chrono::steady_clock::now(), {});
    ASSERT_TRUE(app);
    app->open_settings_at(cw::app::ui::settings_view::Tab::General);
    rig.frame(*app);
    std::optional<ImVec2> toggle;
    // Here the switch is known by its size alone, 44 by 34. The loop does not stop at a match, so
    // the last one of that size is taken.
    for (const auto& w : cw::app::ui::records::widgets())
        if (w.rect.max.x - w.rect.min.x == 44 && w.rect.max.y - w.rect.min.y == 34)
            toggle = ImVec2((w.rect.min.x + w.rect.max.x) * 0.5f, (w.rect.min.y + w.rect.max.y) * 0.5f);
    ASSERT_TRUE(toggle) << "the reopen tick is drawn";
    ImGuiIO& io = ImGui::GetIO();
    // Move, press and release each get their own frame, because ImGui works out hovering and
    // clicks from the change between frames. A press and release set before the same frame would
    // leave no click.
    io.MousePos = *toggle;
    rig.frame(*app);
    io.MouseDown[0] = true;
    rig.frame(*app);
    io.MouseDown[0] = false;
    rig.frame(*app);
    EXPECT_FALSE(app->settings.reopen_last_video);
    EXPECT_FALSE(app->settings_view->reopen_last_video);
    EXPECT_TRUE(app->settings_view->open) << "the window stays open";
    // Reads the whole file anew at each poll. A file that cannot be opened yet reads as empty
    // text, so the polling goes on. The search depends on the writer putting one space after the
    // colon.
    const auto stored = [&] {
        std::ifstream in(home.settings_file());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("\"reopen_last_video\": false") != std::string::npos;
    };
    EXPECT_TRUE(cw::test::wait_until(stored)) << "written after the writer's quiet period";
    // Called only after the file was seen to change, so a write at exit cannot be what makes the
    // test pass.
    app->on_exit();
}

}  // namespace
