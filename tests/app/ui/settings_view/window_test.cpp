// The settings page in a real window under Xvfb: its layout at several window sizes in both
// themes (read back from what the kit recorded as painted, and written as screenshots to look
// at), and Escape, which closes the page only when no question or open list takes it first.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/script/shot.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/settings_view/settings_view.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "tests/app/ui/shell/window_run.h"
#include "core/i18n.h"
#include "support/model_server.h"
#include "support/screenshots.h"
#include "support/skip.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
using cw::app::ui::settings_view::Action;
using cw::app::ui::settings_view::Tab;
namespace fs = std::filesystem;

namespace {

// Sends a press and its release from one event, which SDL copies when it is pushed. Both the key
// code and the scancode are filled in. The events wait in SDL's queue, so a step that calls this
// sees the effect in a later frame, not in the one already drawn.
void push_key(SDL_Keycode k) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    SDL_PushEvent(&e);
}

// The first painted text that equals the given one exactly, or null when there is none. Callers
// use the pointer only within the frame that painted it.
const records::Text* painted(std::string_view text) {
    for (const auto& t : records::texts())
        if (t.text == text) return &t;
    return nullptr;
}


// One scripted step a frame: true once done.
using Step = std::function<bool(shell::Frame&)>;

// Plays a list of steps against a window, calling the current step once a frame until it returns
// true. The next step then starts with the next frame. A step that never finishes ends the run
// with its name in failed.
struct Runner {
    cw::test::WindowRun w;
    std::vector<std::pair<std::string, Step>> steps;
    std::size_t at = 0;
    // Frames spent in the current step. It is raised before the step is called, so a step sees 1
    // on its first frame.
    int in_step = 0;
    std::string failed;

    void run(const std::function<void(shell::Frame&)>& draw) {
        w.options.inner = {1093, 614};
        w.create = [](shell::CreationContext& cc) {
            fonts::install(ImGui::GetIO());
            window_hooks::repaint_through(cc.waker);
        };
        w.frame = [&](shell::Frame& f) {
            // The page is drawn before the step runs, so a step reads the records of this very
            // frame, while what it changes shows in the next one.
            kit::begin_frame(&f.keys);
            draw(f);
            kit::end_frame();
            // With all steps done the window is asked to close, which ends the run.
            if (at >= steps.size()) {
                f.push({shell::CommandKind::Close, {}, {}});
                return;
            }
            // The glyph worker's build is waited for, not counted: frames that draw nothing
            // new come quickly.
            if (fonts::pending()) in_step = std::min(in_step, 3);
            ++in_step;
            // Ends a stuck run with a message naming the step instead of leaving it to the
            // window's own timeout.
            if (in_step > 600) {
                failed = "step \"" + steps[at].first + "\" did not finish";
                f.push({shell::CommandKind::Close, {}, {}});
                return;
            }
            if (steps[at].second(f)) {
                ++at;
                in_step = 0;
            }
            // Steps move only when a frame is drawn, so each frame asks for the next.
            f.waker.repaint();
        };
        auto r = w.run();
        // Cleared before the assertions, since a failing ASSERT_TRUE returns at once and would
        // leave hooks behind for the next test.
        kit::set_hooks({});
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(w.timed_out);
        EXPECT_EQ(failed, "");
    }
};

// Where the kit painted the page's title, tabs and footer at this window size.
void expect_layout(float content, float w, float h, const std::string& name) {
    SCOPED_TRACE(name);
    // Works out the layout from the same size and content height the page used, then compares it
    // with the centres recorded as painted.
    const settings_view::Layout l = settings_view::layout(w, h, content);
    const records::Text* title = painted("Settings");
    ASSERT_NE(title, nullptr);
    EXPECT_NEAR(title->centre.y, 40, 2) << "centred in its band 20 to 60";
    EXPECT_GT(title->centre.x, l.left);
    EXPECT_LT(title->centre.x, l.left + 80) << "at the column's left";
    float x = l.left;
    for (const char* tab_label : {"General", "AI provider", "Transcription", "About"}) {
        const records::Text* t = painted(tab_label);
        ASSERT_NE(t, nullptr) << tab_label;
        // The tabs start at 68 and are 34 high, so their labels are centred at 85.
        EXPECT_NEAR(t->centre.y, 68 + 17, 2) << tab_label;
        EXPECT_GT(t->centre.x, x) << tab_label << " in the strip's order";
        x = t->centre.x;
    }
    const float close_w = widgets::button_width("Close", 90), save_w = widgets::button_width("Save", 90);
    const float right = l.left + l.column;
    const records::Text* close = painted("Close");
    const records::Text* save = painted("Save");
    ASSERT_NE(close, nullptr);
    ASSERT_NE(save, nullptr);
    EXPECT_NEAR(close->centre.x, right - close_w / 2, 1.5) << "Close at the column's right end";
    // Both buttons are placed from the right. With a right edge of 800 and both widths 90, Close
    // is centred at 755 and Save at 800 - 90 - 12 - 45 = 653.
    EXPECT_NEAR(save->centre.x, right - close_w - 12 - save_w / 2, 1.5) << "Save 12 left of it";
    EXPECT_NEAR(close->centre.y, l.footer_top + 17, 1.5);
    EXPECT_NEAR(save->centre.y, l.footer_top + 17, 1.5);
    const float follow = l.body_top + content + 12;
    // The footer is 34 high and keeps 20 free below it. In a window 614 high it follows the
    // content down to 560, and beyond that is pinned at 614 - 54, also 560, so the two cases meet
    // without a jump. At a height of 120 the pinned place would be 66, above the tabs' centres,
    // which is why body_top is the lower limit.
    if (follow + 34 <= h - 20) EXPECT_EQ(l.footer_top, follow) << "follows the content";
    else EXPECT_EQ(l.footer_top, std::max(h - 54, l.body_top)) << "pinned above the window's bottom";
}

}  // namespace

// The page at window sizes from too narrow for its column to wider than it, and too low for
// its footer to follow the content, in both themes.
TEST(SettingsWindow, LayoutAtEachSizeInBothThemes) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    // The checks look for English labels, so the language is fixed first.
    cw::i18n::set_language("en");
    SettingsView view;
    view.reload({}, cw::settings::Settings::defaults());
    ThemeKind kind = ThemeKind::Pearl;
    std::optional<Action> last;
    Runner run;

    struct Size {
        int w, h;
        Tab tab;
        const char* name;
        // The state shown beyond the defaults.
        std::function<void(SettingsView&)> set = [](SettingsView&) {};
    };
    // The widths and heights reach both footer cases and columns wider and narrower than the
    // window. The later entries put the page into states that defaults do not show: a finished
    // import, a failed installation, a custom server with a key, and a failed model download.
    const Size sizes[] = {
        {1093, 614, Tab::General, "general"}, {1093, 614, Tab::Provider, "provider"}, {800, 614, Tab::Provider, "800"},
        {30, 614, Tab::Provider, "30"},       {1093, 400, Tab::Provider, "low"},      {1093, 120, Tab::General, "lower"},
        {2400, 900, Tab::Provider, "wide"},   {1093, 614, Tab::Transcription, "transcription"},
        {1093, 900, Tab::About, "about"},
        {1093, 614, Tab::General, "general-legacy",
         [](SettingsView& v) {
             v.legacy_path = "/nowhere/config.json";
             v.reimport_outcome = settings_view::ReimportOutcome::Done;
         }},
        {1093, 700, Tab::Provider, "ollama-failed",
         [](SettingsView& v) {
             v.ollama.state = settings_view::Ollama::State::NotInstalled;
             v.ollama.note = settings_view::ollama_section::Failed{"the installer exited with status 1",
                                                                  settings_view::ollama_section::Step::Install};
         }},
        {1093, 700, Tab::Provider, "custom-refused",
         [](SettingsView& v) {
             v.provider = cw::providers::catalog::find("openai_compatible");
             v.custom_url = "http://models.clipwright-test.invalid:8000/v1";
             v.key_text = "sk-made-up-window";
         }},
        {1093, 614, Tab::Transcription, "transcription-failed",
         [](SettingsView& v) {
             v.transcription.download_state = settings_view::DownloadState{settings_view::DownloadState::Kind::Failed, {}};
         }},
    };
    std::vector<std::pair<std::string, cw::app::ui::shell::Screenshot>> shots;
    for (ThemeKind k : {ThemeKind::Pearl, ThemeKind::Graphite}) {
        for (const Size& s : sizes) {
            const std::string name = std::string(k == ThemeKind::Pearl ? "pearl-" : "graphite-") + s.name;
            // The size and theme are captured by value because they are loop variables and the
            // step runs long after the loop has ended. The view, kind and shots are used by
            // reference and live until the run is over.
            run.steps.push_back({"resize " + name, [&, s, k](shell::Frame& f) {
                                     kind = k;
                                     view.tab = s.tab;
                                     // One view serves all the sizes, so whatever an earlier entry
                                     // may have set is put back before this entry's own state.
                                     // Without this the key typed for "custom-refused" would still
                                     // be there in the second theme. A field newly changed by an
                                     // entry's set needs a line here too.
                                     view.legacy_path.reset();
                                     view.reimport_outcome.reset();
                                     view.ollama.state = settings_view::Ollama::State::NotChecked;
                                     view.ollama.note.reset();
                                     view.transcription.download_state.reset();
                                     view.provider = &cw::providers::catalog::entries()[0];
                                     view.custom_url = "http://127.0.0.1:8000/v1";
                                     view.key_text.clear();
                                     s.set(view);
                                     // The new size is only requested here; the shot step waits
                                     // until the window reports it.
                                     f.push({shell::CommandKind::InnerSize, {s.w, s.h}, {}});
                                     return true;
                                 }});
            // Copied into the step, so each shot has its own flag, kept between frames by the
            // mutable lambda.
            bool asked = false;
            run.steps.push_back({"shot " + name, [&, s, name, asked](shell::Frame& f) mutable {
                                     // The picture asked for below arrives with a later frame, and
                                     // that ends the step.
                                     if (f.screenshot) {
                                         shots.emplace_back(name, std::move(*f.screenshot));
                                         return true;
                                     }
                                     // Waits until the window really has the requested size, the
                                     // page has been drawn a few times at it and no glyphs are
                                     // still being built. Once the picture has been asked for, the
                                     // remaining frames only wait for it.
                                     if (f.window.inner.w != s.w || f.window.inner.h != s.h || run.in_step < 3 ||
                                         fonts::pending() || asked)
                                         return false;
                                     // The frame drawn at this size: its records are what it painted.
                                     expect_layout(view.content_height(), float(s.w), float(s.h), name);
                                     f.push({shell::CommandKind::Screenshot, {}, {}});
                                     asked = true;
                                     return false;
                                 }});
        }
    }
    run.run([&](shell::Frame&) {
        // Applied in each frame, because the resize step changes kind after the page has been
        // drawn and the new colours have to show from the next frame on.
        theme::apply(ImGui::GetCurrentContext(), kind);
        last = view.show({}, "en", 0);
    });
    // 13 entries in two themes make 26 pictures; a step that was never reached would leave the
    // count short.
    ASSERT_EQ(shots.size(), 2 * std::size(sizes));
    for (auto& [name, picture] : shots) {
        // Both themes paint their own ground under the page.
        const std::uint8_t* corner = picture.rgba.data();
        // The first byte is the red of the top left pixel: bright in the light theme, dark in the
        // other.
        if (name.rfind("pearl", 0) == 0) EXPECT_GT(corner[0], 120) << name;
        else EXPECT_LT(corner[0], 80) << name;
        (void)cw::app::script::write_screenshot(cw::test::screenshot_dir() / ("settings-" + name + ".png"), std::move(picture));
    }
    EXPECT_FALSE(last.has_value()) << "nothing was asked of the page";
}

// Escape from the desktop: an open list takes the first, the re-import question the next;
// only an Escape nobody took closes the page.
TEST(SettingsWindow, EscapeKeepsThePageWhileAListOrAQuestionIsOpen) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::set_language("en");
    SettingsView view;
    view.tab = Tab::Provider;
    view.reload({}, cw::settings::Settings::defaults());
    // Set after reload, which fills the view from the settings.
    view.legacy_path = "/nowhere/config.json";
    std::vector<std::optional<Action>> answers;
    Runner run;
    // The open list is drawn in the foreground layer. Asking for that layer keeps the same name
    // painted on the page itself from counting as an open list.
    auto list_open = [] {
        for (const auto& t : records::texts())
            if (t.layer == records::Layer::Foreground && t.text == "Anthropic") return true;
        return false;
    };
    bool shot_asked = false;
    std::optional<cw::app::ui::shell::Screenshot> shot;
    run.steps = {
        {"fonts", [&](shell::Frame&) { return run.in_step > 3 && !fonts::pending(); }},
        // Tab past the four tabs to the provider's list, and open it from the keyboard.
        {"focus the list", [&, tabs = 0](shell::Frame&) mutable {
             if (tabs < 5) {
                 push_key(SDLK_TAB);
                 ++tabs;
                 return false;
             }
             push_key(SDLK_SPACE);
             return true;
         }},
        {"list open", [&](shell::Frame& f) {
             // The list has to be open in the frame that receives the picture too, or the step
             // goes on waiting and fails at the frame limit.
             if (!list_open()) return false;
             if (f.screenshot) {
                 shot = std::move(*f.screenshot);
                 return true;
             }
             if (!shot_asked) f.push({shell::CommandKind::Screenshot, {}, {}});
             shot_asked = true;
             return false;
         }},
        {"escape the list", [&](shell::Frame&) {
             push_key(SDLK_ESCAPE);
             return true;
         }},
        {"list closed", [&](shell::Frame&) { return !list_open() && run.in_step > 2; }},
        {"ask the question", [&](shell::Frame&) {
             // Opens the question directly, without going through the button that asks it.
             view.confirm_reimport.open_now();
             return true;
         }},
        {"question shown", [&](shell::Frame&) {
             if (!painted(cw::i18n::text_at(cw::i18n::ENGLISH, "Settings.ReimportQuestion"))) return false;
             push_key(SDLK_ESCAPE);
             return true;
         }},
        {"question gone", [&](shell::Frame&) { return !view.confirm_reimport.open && run.in_step > 2; }},
        {"escape the page", [&](shell::Frame&) {
             // Two Escapes have been used up by now, one by the list and one by the question, and
             // the page must still be open.
             EXPECT_TRUE(view.open);
             push_key(SDLK_ESCAPE);
             return true;
         }},
        {"closed", [&](shell::Frame&) { return !answers.empty() && answers.back().has_value(); }},
    };
    run.run([&](shell::Frame&) {
        theme::apply(ImGui::GetCurrentContext(), ThemeKind::Graphite);
        auto a = view.show({}, "en", 0);
        // Only frames that gave an answer are kept, so a single entry at the end proves that
        // neither of the first two Escapes produced one.
        if (a) answers.push_back(std::move(a));
    });
    ASSERT_EQ(answers.size(), 1u) << "one answer in all: the last Escape's";
    EXPECT_TRUE(std::holds_alternative<Action::Close>(answers[0]->what));
    if (shot) (void)cw::app::script::write_screenshot(cw::test::screenshot_dir() / "settings-graphite-list.png", std::move(*shot));
}

// The custom server set up from the window alone with real X input: the pointer clicks the
// address field, the keyboard selects what it holds and types the address of a model server of
// ours on a free loopback port, Fetch lists that server's models, and Save hands the address on.
TEST(SettingsWindow, TheCustomServersAddressTypedWithRealInput) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    // The shell's command -v exits with 0 only when it finds the program.
    if (std::system("command -v xdotool >/dev/null") != 0) CW_SKIP() << "no xdotool on this machine";
    cw::test::model::ModelServer server;
    server.on("/v1/models", cw::test::model::Reply::json_body(cw::test::model::openai_models({"typed-model"})));
    const std::string address = server.url("/v1");
    cw::i18n::set_language("en");
    cw::settings::Settings s;
    // The custom server is made the active provider before reload, so its address field is on the
    // page from the first frame.
    s.active_provider = "openai_compatible";
    SettingsView view;
    view.tab = Tab::Provider;
    view.reload({}, s);

    constexpr int kLeft = 100, kTop = 100;  // where the window is placed on the screen
    // Turns a point in the window into the "x y" xdotool expects on the screen: (250.4, 99.6)
    // becomes "350 200".
    auto on_screen = [&](ImVec2 at) {
        return std::to_string(kLeft + int(std::lround(at.x))) + " " + std::to_string(kTop + int(std::lround(at.y)));
    };
    std::thread input;
    // Written by the input thread and read by the frames, hence atomic. It turns true when the
    // command has ended, which does not yet mean that the page has handled the input.
    std::atomic<bool> sent{false};
    // Each move of the user, sent from a thread of its own while the window goes on drawing.
    auto send = [&](std::string commands) {
        // One command at a time. The earlier thread must be joined before a new one is assigned,
        // since assigning over a running std::thread ends the program. The stages start a new
        // command only after the last has been seen to end, so this join hardly holds up a frame.
        if (input.joinable()) input.join();
        sent = false;
        // The command is copied into the thread because send returns while it is still running.
        input = std::thread([&sent, commands] {
            std::system(commands.c_str());
            sent = true;
        });
    };
    // Each stage sends one piece of input and moves on; the next waits for the page to show the
    // result. No stage relies on a fixed delay, and a result that never comes ends in the timeout,
    // which reports the stage.
    enum class Stage { Fonts, Pointed, Typing, Fetching, Saving, Done } stage = Stage::Fonts;
    bool read_after_pointer = false;
    std::optional<Action::Save> saved;
    cw::test::WindowRun w;
    w.options.inner = {1093, 614};
    w.options.position = shell::Point{kLeft, kTop};
    w.create = [](shell::CreationContext& cc) {
        fonts::install(ImGui::GetIO());
        window_hooks::repaint_through(cc.waker);
    };
    w.frame = [&](shell::Frame& f) {
        kit::begin_frame(&f.keys);
        auto a = view.show({}, "en", 0);
        kit::end_frame();
        // Keeps the Save action whenever it comes; other answers are passed over.
        if (a)
            if (auto* got = std::get_if<Action::Save>(&a->what)) saved = std::move(*got);
        switch (stage) {
            case Stage::Fonts:
                if (w.frames > 3 && !fonts::pending() && f.window.shown) {
                    const auto l = settings_view::layout(1093, 614, view.content_height());
                    using namespace settings_view;
                    // A point inside the address field: 60 to the right of where the fields begin
                    // after the label, and halfway down the card's second row, past a first row of
                    // 34 and the gap below it. If the rows move, the click misses the field.
                    const ImVec2 field(l.left + kCardInset + kLabelWidth + kRowGap + 60,
                                       l.body_top + kCardInset + 34 + kRowGap + 17);
                    send("xdotool mousemove --sync " + on_screen(field) + " click 1");
                    stage = Stage::Pointed;
                }
                break;
            case Stage::Pointed:
                // Typing starts once a frame has read the focus the pointer gave the window.
                if (read_after_pointer && f.window.focused) {
                    // Ctrl+A selects the old address so that typing replaces it instead of adding
                    // to it. The quotes keep the shell from reading anything in the address as its
                    // own.
                    send("xdotool key --delay 40 ctrl+a && xdotool type --delay 30 '" + address + "'");
                    stage = Stage::Typing;
                } else {
                    read_after_pointer = sent.load();
                }
                break;
            case Stage::Typing:
                // The command can end before the last letters have been read, so the field must
                // hold the whole address before Fetch is clicked.
                if (sent && view.custom_url == address)
                    if (auto fetch = painted("Fetch")) {
                        send("xdotool mousemove --sync " + on_screen(fetch->centre) + " click 1");
                        stage = Stage::Fetching;
                    }
                break;
            case Stage::Fetching:
                // The list must equal exactly what our server offers, which shows that the answer
                // came from the typed address.
                if (sent && view.picker.fetched == std::vector<std::string>{"typed-model"})
                    if (auto save = painted("Save")) {
                        send("xdotool mousemove --sync " + on_screen(save->centre) + " click 1");
                        stage = Stage::Saving;
                    }
                break;
            case Stage::Saving:
                // Waits for both the click's command and the action it leads to.
                if (sent && saved) {
                    stage = Stage::Done;
                    f.waker.close();
                }
                break;
            case Stage::Done: break;
        }
        // The end of a command does not wake the window, so a frame is drawn every 10 ms to notice
        // it.
        f.waker.repaint_after(std::chrono::milliseconds(10));
    };
    auto r = w.run(std::chrono::seconds(120));
    // Joined before the assertions: a failing one returns, and destroying a thread that was not
    // joined would end the whole test program.
    if (input.joinable()) input.join();
    kit::set_hooks({});
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(w.timed_out) << "stopped at stage " << int(stage) << " with the address \"" << view.custom_url << "\"";
    EXPECT_EQ(view.custom_url, address);
    // Has to stop the test when it fails, because the next line reads the first request.
    ASSERT_EQ(server.count("/v1/models"), 1u) << "Fetch asked the typed address";
    // No key was entered, so the request must carry no authorization header.
    EXPECT_EQ(server.requests()[0].header("authorization"), std::nullopt);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->custom_base_url, address);
    EXPECT_EQ(saved->active_provider, "openai_compatible");
}
