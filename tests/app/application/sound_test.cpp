// The window's sound output replaced on a real ALSA device (the tests' paced output) whose
// close the test holds: the frames go on while the old output closes on its own thread, and
// the new one opens the device once the old has closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app_fixture.h"
#include "app/ui/kit/access.h"
#include "app/ui/kit/records.h"
#include "core/i18n.h"
#include "support/alsa_home.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/skip.h"
#include "support/wait.h"
#include "tests/app/ui/files_view/window.h"

using cw::app::App;
using cw::test::FrameRig;
namespace shell = cw::app::ui::shell;
namespace a11y = cw::app::ui::access;

namespace {

// The volume slider as the window last reported it.
std::optional<a11y::Node> volume_slider() {
    const std::string label(cw::i18n::text_at(cw::i18n::CURRENT.load(), "Player.Volume"));
    for (const auto& n : a11y::nodes())
        if (n.role == a11y::Role::Slider && n.label == label) return n;
    return std::nullopt;
}

}  // namespace

// Without a sound device the window says so once, when a video is first open and no page hides
// it, and shows the mute button and the volume as unavailable, each saying why on hover, while a
// video plays muted; once a device is there again, the next opened file has its sound and the
// volume is back.
TEST(AppSound, NoSoundDeviceIsSaidOnceAndTheVolumeIsUnavailable) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::AppHome home;
    cw::test::AlsaHome alsa("pcm.!default { type hw card 63 }\n");
    const std::filesystem::path clip = cw::test::make_clip(home.dir.path(), "clip.mp4", {.seconds = 2.0});
    const std::string said(cw::i18n::text_at(cw::i18n::ENGLISH, "Player.NoSoundOutput"));
    const std::string note(cw::i18n::text_at(cw::i18n::ENGLISH, "Player.NoSoundOutputNote"));
    std::unique_ptr<App> app;
    int told = 0, told_before_a_video = -1, told_under_the_page = -1;
    std::optional<a11y::Node> muted_slider, back_slider, muted_button;
    bool mute_note = false, slider_note = false;
    // The bar's right end: next right of the duration label, on its row, the mute button and
    // then the volume slider.
    cw::app::ui::records::Rect slider_rect{}, mute_rect{};
    auto find_bar_end = [&] {
        const auto duration = cw::test::painted_rect("00:02");
        if (!duration) return false;
        std::vector<cw::app::ui::records::Rect> right;
        for (const auto& w : cw::app::ui::records::widgets())
            if (w.rect.min.x >= duration->max.x && w.rect.min.y < duration->max.y && w.rect.max.y > duration->min.y)
                right.push_back(w.rect);
        if (right.size() < 2) return false;
        std::sort(right.begin(), right.end(), [](const auto& a, const auto& b) { return a.min.x < b.min.x; });
        mute_rect = right[0];
        slider_rect = right[1];
        return true;
    };
    auto centre = [](const cw::app::ui::records::Rect& r) { return ImVec2((r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2); };
    cw::test::PanelRun run;
    run.w.create = [&](shell::CreationContext& cc) {
        app = cw::test::main_screen_app(std::nullopt, cc.waker);
    };
    run.draw = [&](shell::Frame& f) {
        app->logic(f);
        app->ui(f);
        // Every notice of ours is counted and cleared, so that a second one would be seen.
        if (app->toast && app->toast->text == said) {
            ++told;
            app->toast.reset();
        }
    };
    auto shown = [&] {
        const auto& p = app->main->player;
        return p.media && p.media->path == clip && !p.opening_under_way() && p.transport_shown;
    };
    run.steps = {
        {"no device, no video yet", nullptr,
         [&](shell::Frame&) {
             if (!app->sound || !app->sound->failed() || !app->main->player.no_sound_output) return false;
             told_before_a_video = told;
             return true;
         }},
        // A full-window page would hide the notice: it waits for the page to close.
        {"the first video asked for under the settings page",
         [&](shell::Frame& f) {
             app->open_settings_at(cw::app::ui::settings_view::Tab::General);
             app->open(f.waker, clip);
         },
         nullptr},
        {"the first video plays muted",
         [&](shell::Frame&) {
             told_under_the_page = told;
             app->settings_view->open = false;
         },
         [&](shell::Frame&) {
             if (!shown() || !app->main->player.no_sound_output || told == 0) return false;
             muted_slider = volume_slider();
             const std::string mute(cw::i18n::text_at(cw::i18n::ENGLISH, "Player.Mute"));
             for (const auto& n : a11y::nodes())
                 if (n.role == a11y::Role::Button && n.label == mute) muted_button = n;
             return find_bar_end();
         }},
        {"the mute button says why", [&](shell::Frame&) { run.pointer->move(centre(mute_rect)); },
         [&](shell::Frame&) { return (mute_note = cw::test::painted(note).has_value()); }},
        {"the volume says it too", [&](shell::Frame&) { run.pointer->move(ImVec2(10, 10)); },
         [&](shell::Frame&) { return !cw::test::painted(note); }},
        {"", [&](shell::Frame&) { run.pointer->move(centre(slider_rect)); },
         [&](shell::Frame&) { return (slider_note = cw::test::painted(note).has_value()); }},
        {"a second video, still no device",
         [&](shell::Frame& f) {
             app->main->player.close_media();
             app->open(f.waker, clip);
         },
         [&](shell::Frame&) { return shown() && app->sound && app->sound->failed() && !app->new_sound_wanted; }},
        {"the device is back",
         [&](shell::Frame& f) {
             alsa.configure("pcm.!default { type null }\n");
             app->main->player.close_media();
             app->open(f.waker, clip);
         },
         [&](shell::Frame&) {
             if (!shown() || app->main->player.no_sound_output) return false;
             back_slider = volume_slider();
             return back_slider.has_value();
         }},
    };
    run.run();
    app.reset();
    EXPECT_EQ(told_before_a_video, 0) << "said with a video, not before";
    EXPECT_EQ(told_under_the_page, 0) << "not said under the page";
    EXPECT_EQ(told, 1) << "said once";
    ASSERT_TRUE(muted_button);
    EXPECT_FALSE(muted_button->enabled) << "nothing to mute";
    EXPECT_TRUE(mute_note);
    EXPECT_TRUE(slider_note);
    ASSERT_TRUE(muted_slider);
    EXPECT_FALSE(muted_slider->enabled);
    ASSERT_TRUE(back_slider);
    EXPECT_TRUE(back_slider->enabled);
}

TEST(AppSound, SlowCloseOfTheOldOutputDoesNotStallFrames) {
    cw::test::AppHome home;
    cw::test::AlsaHome alsa(cw::test::paced_default("S16_LE FLOAT_LE", 1, 2));
    FrameRig rig;
    auto& logs = cw::test::fresh_log_capture();
    cw::app::Startup s = cw::test::startup_with(std::nullopt, true);
    s.settings.last_video.reset();
    auto app = App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
    ASSERT_TRUE(cw::test::wait_until([&] { return app->sound->opened(); }));
    ASSERT_FALSE(app->sound->failed()) << "the paced device opened";
    rig.frame(*app);
    const std::int64_t begun = cw::test::paced_closes_begun(), done = cw::test::paced_closes_done();

    cw::test::paced_hold_close(true);
    struct LetGo {
        ~LetGo() { cw::test::paced_hold_close(false); }
    } let_go;
    app->main->player.sound = cw::app::ui::player_view::SoundReady{};
    app->main->player.sound_renewed = true;
    rig.frame(*app);
    ASSERT_TRUE(cw::test::wait_until([&] { return cw::test::paced_closes_begun() > begun; }));
    // The window draws on while the old device is still closing.
    for (int i = 0; i < 5; ++i) rig.frame(*app);
    EXPECT_EQ(cw::test::paced_closes_done(), done);
    EXPECT_EQ(logs.count("the sound output is lost or absent: opening a new one"), 1u);
    // Let go: the old device closes, and the new output opens the device.
    cw::test::paced_hold_close(false);
    EXPECT_TRUE(cw::test::wait_until([&] { return cw::test::paced_closes_done() > done; }));
    ASSERT_TRUE(cw::test::wait_until([&] { return app->sound->opened(); }));
    EXPECT_FALSE(app->sound->failed());
}
