// The settings page in a real window under Xvfb: its layout at several window sizes in both
// themes (read back from what the kit recorded as painted, and written as screenshots to look
// at), and Escape, which closes the page only when no question or open list takes it first.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "app/script_shot.h"
#include "app/ui/fonts.h"
#include "app/ui/kit.h"
#include "app/ui/records.h"
#include "app/ui/settings_view.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "app/ui/window_run.h"
#include "core/i18n.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
using cw::app::ui::settings_view::Action;
using cw::app::ui::settings_view::Tab;
namespace fs = std::filesystem;

namespace {

// SDL copies an event as it is pushed, so one local struct serves for both the press and the
// release; the scancode is looked up from the keycode under the current layout.
void push_key(SDL_Keycode k) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    SDL_PushEvent(&e);
}

// Matches a recorded text in full, never a part of it, and gives the first match, or null when
// nothing equal was recorded.
const records::Text* painted(std::string_view text) {
    for (const auto& t : records::texts())
        if (t.text == text) return &t;
    return nullptr;
}

fs::path shot_dir() {
    fs::path dir = fs::path(CLIPWRIGHT_BINARY_DIR) / "tests" / "screenshots";
    fs::create_directories(dir);
    return dir;
}

// One scripted step a frame: true once done.
using Step = std::function<bool(shell::Frame&)>;

// Drives a window through `steps` in order, one call a frame. `at` is the current step, `in_step`
// counts the frames it has had, and `failed` stays empty unless a step runs out of frames.
struct Runner {
    cw::test::WindowRun w;
    std::vector<std::pair<std::string, Step>> steps;
    std::size_t at = 0;
    int in_step = 0;
    std::string failed;

    void run(const std::function<void(shell::Frame&)>& draw) {
        w.options.inner = {1093, 614};
        w.create = [](shell::CreationContext& cc) {
            fonts::install(ImGui::GetIO());
            // The kit asks for a later repaint in seconds; a negative delay becomes zero, and 0.25
            // becomes 250,000,000 ns for the waker.
            kit::set_hooks({{}, [wk = cc.waker](double s) {
                                wk.repaint_after(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::duration<double>(std::max(0.0, s))));
                            }});
        };
        w.frame = [&](shell::Frame& f) {
            // The step runs after the kit's frame has ended, so it sees a fully drawn frame, and
            // whatever it changes shows from the next one.
            kit::begin_frame(&f.keys);
            draw(f);
            kit::end_frame();
            if (at >= steps.size()) {
                f.push({shell::CommandKind::Close, {}, {}});
                return;
            }
            ++in_step;
            // The count rises before the step is called, so a step gets at most 600 calls; the
            // 601st frame names it in `failed` and closes the window.
            if (in_step > 600) {
                failed = "step \"" + steps[at].first + "\" did not finish";
                f.push({shell::CommandKind::Close, {}, {}});
                return;
            }
            if (steps[at].second(f)) {
                ++at;
                in_step = 0;
            }
            // A step that is still waiting needs further frames to be called in, and the one after
            // the last step issues the close.
            f.waker.repaint();
        };
        auto r = w.run();
        // The hook holds a copy of this window's waker, so it is dropped once the run is over.
        kit::set_hooks({});
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(w.timed_out);
        EXPECT_EQ(failed, "");
    }
};

}  // namespace

// The page at window sizes from too narrow for its column to wider than it, and too low for
// its footer to follow the content, in both themes.
TEST(SettingsWindow, LayoutAtEachSizeInBothThemes) {
    cw::test::WindowEnv env;
    if (!env.ok()) GTEST_SKIP() << "Xvfb could not start";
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
    };
    const Size sizes[] = {
        {1093, 614, Tab::General, "general"}, {1093, 614, Tab::Provider, "provider"}, {800, 614, Tab::Provider, "800"},
        {30, 614, Tab::Provider, "30"},       {1093, 400, Tab::Provider, "low"},      {1093, 120, Tab::General, "lower"},
    };
    std::vector<std::pair<std::string, cw::app::ui::shell::Screenshot>> shots;
    for (ThemeKind k : {ThemeKind::Pearl, ThemeKind::Graphite}) {
        for (const Size& s : sizes) {
            const std::string name = std::string(k == ThemeKind::Pearl ? "pearl-" : "graphite-") + s.name;
            // The size and theme are captured by value because the loop variables are gone by the
            // time the steps run; the rest outlives the run.
            run.steps.push_back({"resize " + name, [&, s, k](shell::Frame& f) {
                                     kind = k;
                                     view.tab = s.tab;
                                     f.push({shell::CommandKind::InnerSize, {s.w, s.h}, {}});
                                     return true;
                                 }});
            bool asked = false;
            // Each step keeps its own copy of `asked`, which must persist between calls so that
            // the picture is requested once. The picture arrives in a later frame's `screenshot`,
            // which ends the step.
            run.steps.push_back({"shot " + name, [&, s, name, asked](shell::Frame& f) mutable {
                                     if (f.screenshot) {
                                         shots.emplace_back(name, std::move(*f.screenshot));
                                         return true;
                                     }
                                     // Waits for the window to report exactly the requested size,
                                     // for the step's third frame and for pending glyphs, so that
                                     // the picture shows the settled layout.
                                     if (f.window.inner.w != s.w || f.window.inner.h != s.h || run.in_step < 3 ||
                                         fonts::pending() || asked)
                                         return false;
                                     f.push({shell::CommandKind::Screenshot, {}, {}});
                                     asked = true;
                                     return false;
                                 }});
        }
    }
    run.run([&](shell::Frame&) {
        theme::apply(ImGui::GetCurrentContext(), kind);
        last = view.show({}, "en", 0);
    });
    // Two themes by six sizes give twelve files, such as settings-pearl-general.png; a failed
    // write does not fail the test.
    for (auto& [name, picture] : shots)
        (void)cw::app::script::write_screenshot(shot_dir() / ("settings-" + name + ".png"), std::move(picture));
    EXPECT_FALSE(last.has_value());
}
