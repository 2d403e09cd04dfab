// Jobs that end while the window is elsewhere, in the real window under openbox: the
// application object's pass with the window's real focus, a stand-in notify-send found on PATH
// when the application is made, and the attention request as the window manager marks it.
// Another program's window takes the focus through xdotool. The jobs' lengths come from the
// chat's job runner, whose recorded start is moved back instead of waiting half a minute.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "app/ui/kit/kit.h"
#include "app_fixture.h"
#include "core/i18n.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/other_window.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/window_program.h"
#include "support/xvfb.h"
#include "tests/app/ui/chat_view/rig.h"
#include "tests/app/ui/shell/window_run.h"

using namespace std::chrono_literals;
using cw::app::App;
using cw::test::chat::StandInCard;
namespace fs = std::filesystem;
namespace shell = cw::app::ui::shell;
namespace ph = cw::app::ui::action_card::phase;

namespace {

constexpr const char* kNoticed = "ended after";  // of "chat: {} ended after {} s while the window was elsewhere"

bool has_tool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null").c_str()) == 0; }

// A notify-send that writes its arguments, one a line, into `said`.
void write_notifier(const fs::path& bin, const fs::path& said) {
    fs::create_directories(bin);
    const fs::path script = bin / "notify-send";
    cw::test::write_bytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + said.string() +
                                      ".tmp\"\nmv \"" + said.string() + ".tmp\" \"" + said.string() + "\"\n");
    ::chmod(script.c_str(), 0755);
}

}  // namespace

// Focused, a long job's end shows nothing, then or later; unfocused, 29 s shows nothing and
// 30 s asks for attention and starts the notifier with the title and the job's line.
TEST(AppNotify, LongJobsEndedWhileTheWindowIsElsewhereAreNoticed) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "no Xvfb on this machine";
    if (!has_tool("xdotool") || !has_tool("xmessage")) CW_SKIP() << "no xdotool or xmessage";
    cw::test::WindowManager wm;
    ASSERT_TRUE(wm.ok()) << "openbox did not start";
    cw::test::AppHome home;
    const fs::path bin = home.dir / "bin", said = home.dir / "said";
    write_notifier(bin, said);
    const char* path = std::getenv("PATH");
    cw::test::EnvVar on_path{"PATH", bin.string() + ":" + (path ? path : "")};
    auto& logs = cw::test::fresh_log_capture();
    const fs::path video = home.dir / "clip.mp4";

    enum Step { Focused, FocusedEnd, FocusedAfter, Unfocus, Unfocused, Short, Long, LongEnd, Noticed, Done };
    Step step = Focused;
    int waited = 0;
    std::string xid;
    std::thread helper;
    std::unique_ptr<cw::test::OtherWindow> other;
    std::unique_ptr<App> app;
    bool attention_before = false, said_before = false, noticed_while_focused = false;
    std::string state_after_short, state_noticed;
    auto state = [&] { return cw::test::xprop(xid, {"_NET_WM_STATE"}); };
    // A card of the chat whose work starts at once; its start is moved `back` when it ends.
    auto start_job = [&] {
        auto c = std::make_unique<StandInCard>();
        c->id = 500 + app->main->chat.cards.size();
        c->video = video;
        c->phase = ph::Running{};
        c->outbox.started = cw::app::ui::action_card::QueueRequest{"Cut", {video}, video, home.dir / "cut.mp4"};
        app->main->chat.cards.push_back(cw::app::ui::chat_view::Anchored{std::move(c), 0});
    };
    auto end_job = [&](std::chrono::seconds back) {
        auto& chat = app->main->chat;
        const std::uint64_t key = chat.cards.size() - 1;
        ASSERT_TRUE(chat.job_started.count(key)) << "the runner took the start";
        chat.job_started[key] = std::chrono::steady_clock::now() - back;
        auto& card = *chat.cards.back().card;
        card.phase = ph::Done{"cut.mp4"};
        card.result = home.dir / "cut.mp4";
    };

    cw::test::WindowRun w;
    w.options.title = "Clipwright";
    w.create = [&](shell::CreationContext& cc) {
        app = cw::test::main_screen_app(std::nullopt, cc.waker);
    };
    w.frame = [&](shell::Frame& f) {
        switch (step) {
            case Focused:
                if (f.window.shown && f.window.focused) {
                    xid = std::to_string(cw::test::x11_window());
                    start_job();
                    step = FocusedEnd;
                }
                break;
            case FocusedEnd:
                end_job(45s);
                step = FocusedAfter;
                break;
            case FocusedAfter:
                if (app->main->chat.ended.empty() && ++waited > 5) {
                    noticed_while_focused = logs.count_containing(kNoticed) > 0;
                    other = std::make_unique<cw::test::OtherWindow>();
                    helper = std::thread([] {
                        std::system((std::string("xdotool search --sync --classname ") + cw::test::kOtherWindowName +
                                     " windowactivate --sync")
                                        .c_str());
                    });
                    step = Unfocus;
                }
                break;
            case Unfocus:
                if (!f.window.focused) {
                    waited = 0;
                    step = Unfocused;
                }
                break;
            case Unfocused:
                // Nothing of the job that ended while focused comes now.
                if (++waited > 10) {
                    said_before = fs::exists(said);
                    attention_before = state().find("DEMANDS_ATTENTION") != std::string::npos;
                    app->main->chat.ended.push_back({"Cut", "short.mp4", 29s + 999ms, false});
                    waited = 0;
                    step = Short;
                }
                break;
            case Short:
                if (++waited > 10) {
                    state_after_short = state();
                    start_job();
                    step = Long;
                }
                break;
            case Long:
                end_job(30s);
                step = LongEnd;
                break;
            case LongEnd:
                state_noticed = state();
                if (fs::exists(said) && state_noticed.find("DEMANDS_ATTENTION") != std::string::npos) step = Noticed;
                break;
            case Noticed:
            case Done: break;
        }
        cw::app::ui::kit::begin_frame(&f.keys);
        app->logic(f);
        app->ui(f);
        cw::app::ui::kit::end_frame();
        if (step == Noticed) {
            step = Done;
            f.waker.close();
            return;
        }
        f.waker.repaint_after(20ms);
    };
    auto r = w.run(90s);
    if (helper.joinable()) helper.join();
    if (app) app->on_exit();
    app.reset();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(w.timed_out) << "stopped at step " << step << "; window state: " << state_noticed;
    EXPECT_FALSE(noticed_while_focused);
    EXPECT_FALSE(said_before) << "a job that ended while focused is not shown later";
    EXPECT_FALSE(attention_before);
    EXPECT_EQ(state_after_short.find("DEMANDS_ATTENTION"), std::string::npos) << state_after_short;
    EXPECT_EQ(logs.count_containing(kNoticed), 1u);
    EXPECT_TRUE(logs.has(cw::log::Level::Info, "Clipwright::ui::chat_view",
                         "chat: Cut ended after 30 s while the window was elsewhere: noticed"));
    EXPECT_EQ(cw::test::read_bytes(said), "--app-name=Clipwright\n--\nClipwright\nCut finished: cut.mp4\n");
}
