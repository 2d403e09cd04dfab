// The automatic update check on the real program under Xvfb: its service is an HTTP server of
// this test on 127.0.0.1 and its first delay is short. The banner is looked at on screen and
// clicked where the program draws its buttons, and what the check leaves behind is read back
// from the settings file.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <time.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/application/app.h"
#include "app/ui/shell/fonts.h"
#include "tests/app/ui/kit/frames.h"
#include "app_fixture.h"
#include "app/ui/kit/records.h"
#include "app/ui/main_view/update_banner.h"
#include "core/settings.h"
#include "core/utf8.h"
#include "core/update.h"
#include "support/env_var.h"
#include "support/http_server.h"
#include "support/screenshots.h"
#include "support/skip.h"
#include "support/wait.h"
#include "support/window_program.h"
#include "support/x_pixels.h"
#include "support/x_ping.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace update = cw::update;
namespace ui = cw::app::ui;
using cw::test::HttpRequest;
using cw::test::HttpResponse;
using cw::test::Png;

namespace {

constexpr auto kLong = 60s;
constexpr const char* kPage = "https://lumadrift.com/blog/clipwright-2-1";

std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm));
}

std::string release_json(const std::string& version, const std::optional<std::string>& notes,
                         const std::string& page = kPage, const std::optional<std::string>& download = std::nullopt) {
    nlohmann::json j = {{"updateAvailable", true}, {"latestVersion", version}, {"blogPageUrl", page}};
    if (notes) j["changelog"] = {{"version", version}, {"text", *notes}};
    if (download) j["downloadUrl"] = *download;
    return j.dump();
}

// What the banner holds for such a release (its link already checked).
update::Announcement announced(const std::optional<std::string>& notes, const std::string& link = kPage) {
    return update::Announcement{"2.1.0", notes ? std::optional(std::string(cw::utf8::trim(*notes))) : std::nullopt,
                                link};
}

void save_png(const Png& p, const std::string& name) {
    stbi_write_png((cw::test::screenshot_dir() / name).c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4);
}

bool xdotool(const std::string& what) {
    const std::string cmd = "DISPLAY=" + cw::test::xvfb_display() + " xdotool " + what + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// A fresh home with the settings a returning user has, the update service, a stand-in for the
// desktop opener that writes down its arguments, and the program started on them.
struct UpdateHome {
    cw::test::WindowHome home;
    cw::test::HttpServer server;
    fs::path opened = home.path() / "opened";  // the stand-in's arguments, one a line, count first
    std::optional<cw::test::Program> program;
    std::optional<cw::test::XWindow> window;

    UpdateHome() {
        fs::create_directories(home.path() / "bin");
        const fs::path opener = home.path() / "bin" / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\n{ echo $#; for a in \"$@\"; do echo \"$a\"; done; } > '" << opened.string()
                              << ".part' && mv '" << opened.string() << ".part' '" << opened.string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
    }

    void save(cw::settings::Settings s) const {
        s.onboarding_seen = true;
        s.theme = "pearl";
        s.language = "en";
        fs::create_directories(home.config_dir());
        ASSERT_TRUE(s.save(settings_file()));
    }
    fs::path settings_file() const { return home.config_dir() / "config.v2.json"; }
    nlohmann::json saved() const {
        std::ifstream in(settings_file());
        return nlohmann::json::parse(in, nullptr, false);
    }
    std::optional<std::string> saved_text(const char* key) const {
        const nlohmann::json j = saved();
        if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return std::nullopt;
        return j[key].get<std::string>();
    }

    bool start() {
        program.reset();
        window.reset();
        const char* path = std::getenv("PATH");
        program.emplace(home, std::vector<std::string>{},
                        cw::test::Env{{update::kLocalServiceVariable, server.url("/")},
                                      {update::kLocalDelayVariable, "200"},
                                      {"PATH", (home.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}});
        window = cw::test::find_window(*program, kLong);
        return window.has_value();
    }
    std::optional<Png> picture() const { return cw::test::window_picture(window->id); }
    // Waits until the window shows what `holds` looks for; the last picture is kept.
    bool shows(const std::function<bool(const Png&)>& holds, Png& last) const {
        return cw::test::wait_until(
            [&] {
                auto p = picture();
                if (p) last = std::move(*p);
                return p && holds(last);
            },
            kLong, 50ms);
    }
    // A click as a user makes it: the pointer moved there, then pressed and released. The
    // window takes a press and its release in frames of their own however close they come.
    bool click(ImVec2 at) const {
        return xdotool("mousemove --window " + window->id + " " + std::to_string(int(at.x)) + " " +
                       std::to_string(int(at.y)) + " click 1");
    }
    // The frame on screen is one drawn after this moment: the program has answered a ping
    // from its event loop, past the frame it was drawing.
    bool drawn_since_now() const { return cw::test::pinged(window->id, kLong); }
    std::string opened_text() const {
        std::ifstream in(opened);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void answer(std::function<HttpResponse()> make) {
        server.route("GET", "/api/updatecheck", [make = std::move(make)](const HttpRequest&) { return make(); });
    }
    void announce(const std::string& version, const std::optional<std::string>& notes = std::nullopt,
                  const std::string& page = kPage, const std::optional<std::string>& download = std::nullopt) {
        const std::string body = release_json(version, notes, page, download);
        answer([body] { return HttpResponse::text(body); });
    }
    void stop() {
        program->terminate();
        EXPECT_EQ(program->wait_exit(kLong), 0) << program->err();
    }
};

// Where the main window's header begins, read from the brand button at its right end (the one
// blue control right of the gear): the first row at 30 pixels from the window's right edge
// that is clearly blue. The banner pushes it down by the band's height.
int brand_top(const Png& p) {
    const int x = p.width - 30;
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* c = p.at(x, y);
        if (int(c[2]) > int(c[0]) + 60) return y;
    }
    return -1;
}

// The band the banner takes above the header: the header's top less where it is without one
// (the header's 20-point margin, the 30-point button centred 26 points down, its 1-pixel rim).
int band(const Png& p) {
    constexpr int kAlone = 20 + 26 - 15 + 1;
    return brand_top(p) - kAlone;
}

bool banner_shown(const Png& p) { return band(p) >= 90; }

bool skip_without_display() {
    return cw::test::xvfb_display().empty() || std::system("command -v xdotool >/dev/null") != 0;
}

}  // namespace

// Where the program draws the banner's texts: the banner laid out here the way the program lays
// it out, with the program's own fonts, in a window as wide as the program's.
struct AppUpdate : cw::test::KitFrames {
    AppUpdate() { ui::fonts::install(ImGui::GetIO()); }
    ~AppUpdate() override { ui::fonts::uninstall(); }

    std::map<std::string, ImVec2> banner_texts(const update::Announcement& a, float width) {
        ui::UpdateBanner b;
        b.announcement = a;
        cw::settings::Settings s;
        s.language = "en";
        ImGui::GetIO().DisplaySize = ImVec2(width, 600);
        std::map<std::string, ImVec2> out;
        frame(clock + 0.05, ImVec2(-1, -1), false, [&] {
            ui::update_banner::draw(b, s, ui::ThemeKind::Pearl, ImVec2(0, 0), width, {});
            for (const auto& t : ui::records::texts()) out.emplace(t.text, t.centre);
        });
        return out;
    }
    // The band's height with the notes unfolded, for the fonts' own text height.
    int unfolded_height(const update::Announcement& a, float width) {
        ui::UpdateBanner b;
        b.announcement = a;
        b.notes_open = true;
        return int(ui::update_banner::height(b, width));
    }
};

// A release 2.1.0 shows the banner. Notes of 121 characters get the toggle and unfold; 120
// characters and white space only get none, and a click where it would stand changes nothing.
// "See" hands the checked page to the desktop opener as its one argument; a page that is not an
// https page of the maker's site is passed over for the download page.
TEST_F(AppUpdate, TheBannerItsNotesAndSee) {
    if (skip_without_display()) CW_SKIP() << "no Xvfb or no xdotool on this machine";
    std::string notes_120;
    while (notes_120.size() < 120) notes_120 += "Faster exports and a steadier player. ";
    notes_120.resize(120);  // ends in "Faster"
    const std::string long_notes = notes_120 + ".";
    std::string twenty_lines;
    for (int i = 1; i <= 20; ++i) twenty_lines += "- Change number " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::optional<std::string> notes;
        bool toggle;
        const char* shot;
        std::string page = kPage;
        std::optional<std::string> download{};
        std::string opens = kPage;
    } cases[] = {
        {"no notes", std::nullopt, false, "update-banner"},
        {"120 characters", notes_120, false, "update-banner-notes-120"},
        {"121 characters", long_notes, true, "update-banner-notes-121"},
        {"white space only", std::string(" \n\t  \n "), false, nullptr},
        {"a first line wider than the band", notes_120 + " " + notes_120 + " " + notes_120, true, "update-banner-long-line"},
        {"twenty lines", twenty_lines, true, "update-banner-twenty-lines"},
        {"a file as the page", std::nullopt, false, nullptr, "file:///etc/passwd", "https://lumadrift.com/download?v=2.1.0",
         "https://lumadrift.com/download?v=2.1.0"},
        {"a page elsewhere, in an address of two lines", std::nullopt, false, nullptr,
         "https://lumadrift.com.example.org/\nhttps://lumadrift.com/x", "https://LUMADRIFT.com/get",
         "https://lumadrift.com/get"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateHome h;
        h.save({});
        h.announce("2.1.0", c.notes, c.page, c.download);
        ASSERT_TRUE(h.start()) << h.program->err();
        const float width = float(h.window->width);
        auto texts = banner_texts(announced(c.notes, c.opens), width);
        ASSERT_TRUE(texts.count("See") && texts.count("Clipwright 2.1.0 is available"));
        EXPECT_EQ(texts.count("Notes"), c.toggle ? 1u : 0u);
        // Where the toggle stands when there is one: the same for every case.
        const ImVec2 toggle = banner_texts(announced(long_notes), width).at("Notes");
        Png shot;
        const bool shown = h.shows(banner_shown, shot);
        if (c.shot) save_png(shot, std::string(c.shot) + ".png");
        ASSERT_TRUE(shown) << brand_top(shot) << h.home.log();
        EXPECT_EQ(band(shot), 90) << "folded";

        // The toggle unfolds the notes; where there is none, the click does nothing, which the
        // picture taken after the next click ("See", answered by the opener) shows.
        ASSERT_TRUE(h.click(toggle));
        if (c.toggle) {
            const int unfolded = unfolded_height(announced(c.notes), width);
            Png open;
            EXPECT_TRUE(h.shows([&](const Png& p) { return band(p) == unfolded; }, open)) << band(open);
            if (c.shot) save_png(open, std::string(c.shot) + "-open.png");
        }
        ASSERT_TRUE(h.click(texts.at("See")));
        ASSERT_TRUE(cw::test::wait_until([&] { return fs::exists(h.opened); }, kLong, 20ms)) << h.home.log();
        EXPECT_EQ(h.opened_text(), "1\n" + c.opens + "\n");
        if (!c.toggle) {
            auto after = h.picture();
            ASSERT_TRUE(after);
            EXPECT_EQ(band(*after), 90) << "nothing to unfold";
        }
        EXPECT_EQ(h.server.count("/api/updatecheck"), 1u);
        h.stop();
    }
}

// "Ignore this version" saves the version: after a restart that checks again the banner stays
// away, while a newer version is announced.
TEST_F(AppUpdate, IgnoreHoldsAfterARestart) {
    if (skip_without_display()) CW_SKIP() << "no Xvfb or no xdotool on this machine";
    UpdateHome h;
    h.save({});
    h.announce("2.1.0");
    ASSERT_TRUE(h.start()) << h.program->err();
    const auto texts = banner_texts(announced(std::nullopt), float(h.window->width));
    Png shot;
    ASSERT_TRUE(h.shows(banner_shown, shot)) << h.home.log();
    ASSERT_TRUE(h.click(texts.at("Ignore this version")));
    ASSERT_TRUE(h.shows([](const Png& p) { return !banner_shown(p); }, shot));
    ASSERT_TRUE(cw::test::wait_until([&] { return h.saved_text("update_dismissed_version") == "2.1.0"; }, kLong, 20ms))
        << h.saved().dump();
    EXPECT_EQ(h.saved_text("update_last_checked"), today());
    h.stop();

    // The day's check is forgotten, so that the next start asks again.
    auto forget_the_day = [&] {
        auto loaded = cw::settings::Settings::load(h.settings_file());
        cw::settings::Settings s = std::move(loaded.settings);
        s.update_last_checked.reset();
        h.save(std::move(s));
    };
    struct Case {
        const char* version;
        bool shown;
    } cases[] = {{"2.1.0", false}, {"2.2.0", true}};
    std::size_t asked = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        forget_the_day();
        h.announce(c.version);
        ASSERT_TRUE(h.start()) << h.program->err();
        ++asked;
        ASSERT_TRUE(cw::test::wait_until([&] { return h.saved_text("update_last_checked") == today(); }, kLong, 20ms))
            << h.home.log();
        EXPECT_EQ(h.server.count("/api/updatecheck"), asked);
        if (c.shown) {
            ASSERT_TRUE(h.shows(banner_shown, shot));
        } else {
            // The date is stored after the frame that took the answer: once the window has
            // drawn past that moment, a banner of that answer would be on screen.
            ASSERT_TRUE(h.drawn_since_now()) << h.home.log();
            auto p = h.picture();
            ASSERT_TRUE(p);
            EXPECT_FALSE(banner_shown(*p));
        }
        EXPECT_EQ(h.saved_text("update_dismissed_version"), "2.1.0");
        h.stop();
    }
}

// "Later" hides the banner for the rest of the run and leaves the settings' choice alone.
TEST_F(AppUpdate, LaterHidesTheBannerForTheRun) {
    if (skip_without_display()) CW_SKIP() << "no Xvfb or no xdotool on this machine";
    UpdateHome h;
    h.save({});
    h.announce("2.1.0", "one\ntwo");
    ASSERT_TRUE(h.start()) << h.program->err();
    const auto texts = banner_texts(announced("one\ntwo"), float(h.window->width));
    Png shot;
    ASSERT_TRUE(h.shows(banner_shown, shot)) << h.home.log();
    ASSERT_TRUE(h.click(texts.at("Later")));
    ASSERT_TRUE(h.shows([](const Png& p) { return !banner_shown(p); }, shot));
    ASSERT_TRUE(cw::test::wait_until([&] { return h.saved_text("update_last_checked") == today(); }, kLong, 20ms));
    EXPECT_EQ(h.saved_text("update_dismissed_version"), std::nullopt);
    h.stop();
}

// What the service answers, or does not, and what the settings keep: a 404 and the running
// version store today; a service that never answers changes nothing.
TEST(AppUpdateCheck, AnswersAndSilence) {
    if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    struct Case {
        const char* name;
        int status;  // 0: no answer at all
        const char* version;
        bool stores_today;
    } cases[] = {
        {"404", 404, nullptr, true},
        {"the running version", 200, "2.0.37", true},
        {"a server that never answers", 0, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateHome h;
        std::promise<void> release;  // let go of the silent answer before the server stops
        std::shared_future<void> released = release.get_future().share();
        h.save({});
        if (c.status == 0)
            h.answer([released] {
                released.wait_for(kLong);
                return HttpResponse::text("{}");
            });
        else if (c.version)
            h.announce(c.version);
        else
            h.answer([status = c.status] { return HttpResponse::text("not here", status); });
        ASSERT_TRUE(h.start()) << h.program->err();
        if (c.stores_today) {
            ASSERT_TRUE(cw::test::wait_until([&] { return h.saved_text("update_last_checked") == today(); }, kLong, 20ms))
                << h.home.log();
        } else {
            ASSERT_TRUE(cw::test::wait_until(
                [&] { return h.home.log().find("update check failed (Timeout)") != std::string::npos; }, kLong, 20ms))
                << h.home.log();
        }
        // The date is stored after the frame that took the answer, and the failure is logged
        // before it is handed to the window: once the window has drawn past that moment, what
        // that frame drew is on screen. (A failure changes nothing the window shows; the
        // frame that takes it may still be to come, and draws nothing new either.)
        ASSERT_TRUE(h.drawn_since_now()) << h.home.log();
        auto p = h.picture();
        ASSERT_TRUE(p);
        EXPECT_FALSE(banner_shown(*p));
        if (!c.stores_today) { EXPECT_EQ(h.saved_text("update_last_checked"), std::nullopt) << h.saved().dump(); }
        EXPECT_EQ(h.server.count("/api/updatecheck"), 1u);
        release.set_value();
        h.stop();
    }
}

// The day of the last check, as stored: today (white space around it or not) asks nothing;
// an earlier day or text that is no date asks once.
TEST(AppUpdateCheck, OncePerLocalDay) {
    if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    struct Case {
        std::string stored;
        bool asks;
    } cases[] = {
        {today(), false},
        {"  " + today() + "\n", false},
        {"2000-01-01", true},
        {"yesterday", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        UpdateHome h;
        cw::settings::Settings s;
        s.update_last_checked = c.stored;
        h.save(std::move(s));
        h.answer([] { return HttpResponse::text("not here", 404); });
        ASSERT_TRUE(h.start()) << h.program->err();
        if (c.asks) {
            EXPECT_TRUE(cw::test::wait_until([&] { return h.server.count("/api/updatecheck") == 1; }, kLong, 20ms));
            EXPECT_TRUE(cw::test::wait_until([&] { return h.saved_text("update_last_checked") == today(); }, kLong, 20ms));
        } else {
            ASSERT_TRUE(cw::test::wait_until(
                [&] { return h.home.log().find("update check: already done today") != std::string::npos; }, kLong, 20ms))
                << h.home.log();
            EXPECT_EQ(h.server.request_count(), 0u);
            EXPECT_EQ(h.saved_text("update_last_checked"), c.stored) << "left as it was";
        }
        h.stop();
    }
}

// The loop's own record of the day, in the application object of this process: an answer and a
// 404 mark today as checked before they are handed over, so that the loop's next look on the
// same day asks nothing; another status leaves the day open.
TEST(AppUpdateLoop, AnAnswerMarksTheDayChecked) {
    struct Case {
        const char* name;
        int status;
        bool marks_today;
    } cases[] = {{"a release", 200, true}, {"404", 404, true}, {"503", 503, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cw::test::AppHome home;
        cw::test::HttpServer server;
        const std::string body = c.status == 200 ? release_json("2.1.0", std::nullopt) : "no";
        server.route("GET", "/api/updatecheck", [&](const HttpRequest&) { return HttpResponse::text(body, c.status); });
        cw::test::EnvVar address(update::kLocalServiceVariable, server.url("/"));
        cw::test::EnvVar delay(update::kLocalDelayVariable, "0");
        cw::app::Startup s = cw::test::startup_with(std::nullopt, true);
        s.settings.last_video.reset();
        s.settings.onboarding_seen = true;
        auto app = cw::app::App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
        ASSERT_TRUE(app->update_check);
        auto& check = *app->update_check;
        EXPECT_TRUE(cw::test::wait_until([&] { return !check.answers.drain().empty(); }, kLong, 5ms));
        std::optional<std::string> date;
        {
            std::lock_guard lk(check.last_checked->mu);
            date = check.last_checked->date;
        }
        EXPECT_EQ(date, c.marks_today ? std::optional(today()) : std::nullopt);
        EXPECT_EQ(server.count("/api/updatecheck"), 1u);
        app.reset();
    }
}

// Measured, scripted and first-frame runs leave the user's state alone: with the service there
// and no delay at all, none of them asks it, and each ends as it should.
TEST(AppUpdateCheck, NotInMeasuredScriptedOrFirstFrameRuns) {
    if (cw::test::xvfb_display().empty()) CW_SKIP() << "no Xvfb on this machine";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        cw::test::Env env;
    };
    UpdateHome h;
    h.save({});
    h.answer([] { return HttpResponse::text("not here", 404); });
    const fs::path shots = h.home.path() / "shots";
    fs::create_directories(shots);
    const Case cases[] = {
        {"a measured run of two idle seconds", {}, {{"CLIPWRIGHT_PERF", "idle:2"}}},
        {"the smoke scenario", {"--script", "smoke", "--screenshot-dir", shots.string()}, {}},
        {"a first-frame run", {"--exit-after-first-frame"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cw::test::Env env = c.env;
        env.emplace_back(update::kLocalServiceVariable, h.server.url("/"));
        env.emplace_back(update::kLocalDelayVariable, "0");
        cw::test::Program p(h.home, c.args, env);
        ASSERT_TRUE(p.started());
        EXPECT_EQ(p.wait_exit(kLong), 0) << p.err();
        EXPECT_EQ(h.server.request_count(), 0u);
    }
    EXPECT_EQ(h.home.log().find("update check"), std::string::npos) << h.home.log();
    EXPECT_EQ(h.saved_text("update_last_checked"), std::nullopt);
}
