// The first-run page and the FFmpeg setup panel in a real window under Xvfb: where the kit
// painted their parts at several window sizes, the link's ink read back from a screenshot, and
// the screenshots written to look at.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>

#include "app/script/shot.h"
#include "app/ui/ffmpeg_setup/ffmpeg_setup.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/onboarding_view/onboarding_view.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "tests/app/ui/shell/window_run.h"
#include "core/i18n.h"
#include "support/screenshots.h"
#include "support/skip.h"
#include "support/xvfb.h"

using namespace cw::app::ui;
namespace fs = std::filesystem;

namespace {

// Matches the whole string exactly, so callers give the text as painted, ellipsis and digits
// included. Null means no such text. The pointer goes into the recorder's own list, so use it
// within the frame and copy what must last.
const records::Text* painted(std::string_view text) {
    for (const auto& t : records::texts())
        if (t.text == text) return &t;
    return nullptr;
}


// One picture a size: resize, wait for the frame at that size, check what it painted, take it.
struct Shots {
    // The sizes are worked through in order in one window, so whatever a set_up changes stays
    // changed for the entries after it.
    struct Size {
        int w, h;
        std::string name;
        std::function<void()> set_up;  // before the resize
        std::function<void(const Size&)> check;  // on the frame at that size
    };
    std::vector<Size> sizes;
    std::vector<std::pair<std::string, shell::Screenshot>> taken;
    std::string failed;

    // A state machine stepped once a frame: ask for the size, wait for it to settle, check, ask
    // for a screenshot, store it when it arrives on a later frame, go on to the next size. The PNG
    // files are written after the window has closed.
    void run(const std::function<void(shell::Frame&)>& draw) {
        cw::test::WindowRun w;
        w.options.inner = {1093, 614};
        w.create = [](shell::CreationContext& cc) {
            fonts::install(ImGui::GetIO());
            window_hooks::repaint_through(cc.waker);
        };
        std::size_t at = 0;
        int in_step = 0;
        bool resized = false, asked = false;
        w.frame = [&](shell::Frame& f) {
            kit::begin_frame(&f.keys);
            draw(f);
            kit::end_frame();
            // Asks for another frame each time, since the steps below advance by frames and no
            // input comes to cause one.
            f.waker.repaint();
            // Also closes the window at once when the list is empty, and keeps sizes[at] below
            // within range.
            if (at >= sizes.size()) return f.push({shell::CommandKind::Close, {}, {}});
            const Size& s = sizes[at];
            // The glyph worker's build is waited for, not counted: frames that draw nothing
            // new come quickly.
            if (fonts::pending()) in_step = std::min(in_step, 3);
            // Counts the frames of one size, the wait for its screenshot included. While glyphs
            // are pending the count is held at 4 at most, so a slow build can't reach 600, yet the
            // check may follow as soon as the build is done.
            if (++in_step > 600) {
                failed = "size \"" + s.name + "\" never came";
                return f.push({shell::CommandKind::Close, {}, {}});
            }
            // This frame is already drawn in the old state, so set_up's change shows from the next
            // frame on and nothing is checked yet.
            if (!resized) {
                if (s.set_up) s.set_up();
                f.push({shell::CommandKind::InnerSize, {s.w, s.h}, {}});
                resized = true;
                return;
            }
            // The picture asked for on an earlier frame. Resetting the count and both flags makes
            // the next frame begin the next size.
            if (f.screenshot) {
                taken.emplace_back(s.name, std::move(*f.screenshot));
                ++at;
                in_step = 0;
                resized = asked = false;
                return;
            }
            // Matching the size is not enough: two neighbouring entries may share one, as 1093 by
            // 614 in Pearl and then Graphite, and it matches at once. The count is 1 on the frame
            // that asks for the size, so three more must pass, which lets the new state be drawn.
            if (f.window.inner.w != s.w || f.window.inner.h != s.h || in_step < 4 || fonts::pending() || asked) return;
            if (s.check) s.check(s);
            f.push({shell::CommandKind::Screenshot, {}, {}});
            asked = true;
        };
        auto r = w.run();
        // Comes before the assertions, as a failing ASSERT returns from here and would leave the
        // hooks of the closed window in place.
        kit::set_hooks({});
        // A fatal failure leaves run alone, not the test that called it, so callers compare the
        // number of pictures taken before they index them.
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(w.timed_out);
        EXPECT_EQ(failed, "");
        for (auto& [name, picture] : taken) {
            // Writes a copy, because the writer takes its picture by move and the tests still read
            // the pixels in taken.
            shell::Screenshot copy = picture;
            (void)cw::app::script::write_screenshot(cw::test::screenshot_dir() / (name + ".png"), std::move(copy));
        }
    }
};

// The colour of the pixel in `rect` that stands out most from `ground`.
theme::Color inkiest(const shell::Screenshot& s, records::Rect rect, theme::Color ground) {
    // The search starts below any real distance, so the first pixel inside the picture is taken
    // even if it equals the ground. A rect wholly outside the picture gives back the ground
    // itself.
    theme::Color best = ground;
    int most = -1;
    for (int y = int(rect.min.y); y < int(rect.max.y); ++y)
        for (int x = int(rect.min.x); x < int(rect.max.x); ++x) {
            if (x < 0 || y < 0 || x >= s.size.w || y >= s.size.h) continue;
            // Rows lie one after another, four bytes a pixel: in a picture 800 wide, x 10 and y 2
            // start at byte (2 * 800 + 10) * 4 = 6440. The alpha byte is not compared.
            const std::uint8_t* p = &s.rgba[(std::size_t(y) * std::size_t(s.size.w) + std::size_t(x)) * 4];
            const int d = std::abs(p[0] - ground.r) + std::abs(p[1] - ground.g) + std::abs(p[2] - ground.b);
            if (d > most) {
                most = d;
                best = {p[0], p[1], p[2], 255};
            }
        }
    return best;
}

int distance(theme::Color a, theme::Color b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

}  // namespace

// The page at a narrow, a middle and a wide window, at each step, in both themes.
TEST(OnboardingWindow, PageAtEachSize) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::set_language("en");
    OnboardingView view;
    view.begin({}, "", "openai");
    ThemeKind kind = ThemeKind::Pearl;
    std::optional<onboarding_view::Action> last;

    auto check = [&](const Shots::Size& s) {
        SCOPED_TRACE(s.name);
        // The expected places are worked out by the layout function from the window's size and the
        // view's own estimate, so one check serves all the sizes. A failing ASSERT in it ends this
        // check but not the run.
        const onboarding_view::Layout l = onboarding_view::layout(float(s.w), float(s.h), view.body_estimate(), 34);
        const float right = l.left + l.width;
        const records::Text* title = painted("Welcome to Clipwright");
        ASSERT_NE(title, nullptr);
        EXPECT_NEAR(title->centre.y, 24 + 22, 2) << "centred in the header band";
        EXPECT_LT(title->centre.x, l.left + l.width / 2) << "at the page's left";
        // The view counts its steps from 0 and the page from 1: step 0 reads "Step 1 of 3".
        const std::string counter = "Step " + std::to_string(view.step + 1) + " of 3";
        const records::Text* step = painted(counter);
        ASSERT_NE(step, nullptr);
        EXPECT_GT(step->centre.x, right - 60) << "at the page's right";
        const records::Text* skip = painted("Skip");
        ASSERT_NE(skip, nullptr);
        EXPECT_NEAR(skip->centre.x, right - widgets::button_width("Skip", 110) / 2, 1.5);
        EXPECT_NEAR(skip->centre.y, l.footer_top + 17, 1.5);
    };
    auto at_step = [&](int step, ThemeKind k) {
        // Holds step and k by value because it runs long after at_step has returned, while view
        // and kind are the test's own variables, which the draw function reads.
        return [&, step, k] {
            view.step = step;
            kind = k;
        };
    };
    // At the default window the first step's card fits whole: no scroll bar, its bottom edge in view.
    auto fits = [&](const Shots::Size& s) {
        check(s);
        const onboarding_view::Layout l = onboarding_view::layout(float(s.w), float(s.h), view.body_estimate(), 34);
        // Finds the lowest edge among widgets that start above the footer; the footer's own
        // buttons would otherwise always be the lowest. The card's edge lies an inset further
        // down, hence kCardInset in the comparison.
        float bottom = 0;
        for (const auto& wd : records::widgets())
            if (wd.rect.min.y < l.footer_top - 1) bottom = std::max(bottom, wd.rect.max.y);  // the card's rows
        EXPECT_LE(bottom + onboarding_view::kCardInset, l.body_top + l.body_height) << "the card's bottom edge is cut";
        const records::Text* ollama = painted("Ollama · local");
        ASSERT_NE(ollama, nullptr);
        EXPECT_GT(ollama->clip.max.x, ollama->rect.max.x) << "the last cell in view";
    };
    Shots shots;
    shots.sizes = {
        {1093, 614, "onboarding-step1", at_step(0, ThemeKind::Pearl), fits},
        {1093, 614, "onboarding-step1-graphite", at_step(0, ThemeKind::Graphite), fits},
        {300, 700, "onboarding-narrow-step1", at_step(0, ThemeKind::Pearl), check},
        {700, 800, "onboarding-700-step1", at_step(0, ThemeKind::Pearl), check},
        {1920, 1000, "onboarding-wide-step1", at_step(0, ThemeKind::Graphite), check},
        {1093, 480, "onboarding-low-step1", at_step(0, ThemeKind::Pearl), check},
        {1093, 614, "onboarding-step2", at_step(1, ThemeKind::Pearl), check},
        {1093, 614, "onboarding-step2-graphite", at_step(1, ThemeKind::Graphite), check},
        {700, 614, "onboarding-step3", at_step(2, ThemeKind::Pearl), check},
        {420, 614, "onboarding-listing", [&] {
             // Sets the waiting state by hand. No other set_up clears save_pending, so an entry
             // added after this one would start with it still on.
             view.step = 1;
             view.save_pending = true;
             kind = ThemeKind::Pearl;
         }, [&](const Shots::Size& s) {
             check(s);
             const records::Text* listing = painted("Listing the models…");
             ASSERT_NE(listing, nullptr);
             const auto l = onboarding_view::layout(float(s.w), float(s.h), view.body_estimate(), 34);
             EXPECT_GT(listing->centre.x, l.left + 16) << "after the spinner";
         }},
    };
    shots.run([&](shell::Frame&) {
        // Applied on every frame and before the page is drawn, since kind changes between
        // pictures.
        theme::apply(ImGui::GetCurrentContext(), kind);
        last = view.show({}, "en");
    });
    ASSERT_EQ(shots.taken.size(), shots.sizes.size());
    EXPECT_FALSE(last.has_value()) << "nothing was asked of the page";
}

// The panel idle and while downloading: the bar's width, the link in brand ink and then muted.
TEST(FfmpegSetupWindow, PanelIdleAndDownloading) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::set_language("en");
    FfmpegSetup setup;
    setup.tools = ffmpeg_setup::Missing{};
    setup.no_auto_download = true;
    std::optional<records::Rect> link;
    std::vector<std::pair<std::string, bool>> downloading;  // by picture

    // Puts a download in place with no worker behind it: just the receiving end of the channel is
    // kept, so no answer comes and the panel stays busy.
    auto start = [&] {
        setup.download.emplace(cw::make_channel<ffmpeg_setup::DownloadAnswer>().receiver, std::stop_source{});
        // The progress is a fraction whose double bits are stored in a 64-bit integer; 0.42 must
        // be cast bit by bit, not converted, to read as "42 %".
        setup.download->progress->store(std::bit_cast<std::uint64_t>(0.42));
    };
    auto check = [&](const Shots::Size& s) {
        SCOPED_TRACE(s.name);
        // Read from the setup itself, not from the picture's name: the narrow entry has no set_up,
        // so the download begun for the second picture is still on there.
        const bool busy = setup.download.has_value();
        downloading.emplace_back(s.name, busy);
        const records::Text* t = painted("Choose a folder…");
        ASSERT_NE(t, nullptr);
        EXPECT_NEAR(t->centre.x, s.w / 2.0f, 1.5) << "centred";
        const ImVec2 half(40, 8);
        // A box of 80 by 16 round the text's centre, in window coordinates. At 800 wide it spans x
        // 360 to 440, and the pixel search is later kept to it.
        link = records::Rect{t->centre - half, t->centre + half};
        EXPECT_EQ(painted("Downloading ffmpeg… 42 %") != nullptr, busy);
        EXPECT_EQ(painted("Cancel") != nullptr, busy);
        EXPECT_EQ(painted("Download ffmpeg") != nullptr, !busy);
    };
    Shots shots;
    shots.sizes = {
        {800, 500, "ffmpeg-setup-idle", {}, check},
        {800, 500, "ffmpeg-setup-downloading", start, check},
        {200, 400, "ffmpeg-setup-narrow", {}, check},
    };
    std::vector<records::Rect> links;
    shots.run([&](shell::Frame& f) {
        theme::apply(ImGui::GetCurrentContext(), ThemeKind::Pearl);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(vp->WorkPos);
        ImGui::SetNextWindowSize(vp->WorkSize);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        // Painted before the panel into the same draw list, so it lies behind the panel's parts.
        // Its Pearl ground is the colour the link's ink is measured against.
        theme::paint_ground(ImGui::GetWindowDrawList(), vp->WorkPos, vp->WorkPos + vp->WorkSize, ThemeKind::Pearl);
        ffmpeg_setup::show(setup, vp->WorkPos, vp->WorkPos + vp->WorkSize, f.waker);
        ImGui::End();
        // Drawing comes before the check within a frame, so this picks up the link on the frame
        // after. The check adds one entry to downloading, and comparing the lengths adds exactly
        // one rect for it, keeping both lists in the pictures' order.
        if (link && links.size() < downloading.size()) links.push_back(*link);
    });
    ASSERT_EQ(shots.taken.size(), 3u);
    ASSERT_EQ(links.size(), 3u);
    const theme::Palette& p = theme::palette(ThemeKind::Pearl);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(shots.taken[i].first);
        const theme::Color ink = inkiest(shots.taken[i].second, links[i], p.ground);
        // Compares which palette colour is nearer instead of asking for an exact one, since
        // smoothed glyph edges blend the ink with the ground.
        if (downloading[i].second) EXPECT_LT(distance(ink, p.muted), distance(ink, p.brand_ink)) << "disabled: muted";
        else EXPECT_LT(distance(ink, p.brand_ink), distance(ink, p.muted)) << "in brand ink";
    }
    EXPECT_EQ(ffmpeg_setup::bar_width(800), 260);
    EXPECT_EQ(ffmpeg_setup::bar_width(200), 168) << "the panel's width less 32";
    EXPECT_EQ(ffmpeg_setup::bar_width(50), 80) << "never under 80";
}
