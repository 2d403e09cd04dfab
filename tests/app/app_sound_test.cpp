// The window's sound output replaced on a real ALSA device (the tests' paced output) whose
// close the test holds: the frames go on while the old output closes on its own thread, and
// the new one opens the device once the old has closed.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "support/alsa_home.h"
#include "support/log_capture.h"
#include "support/wait.h"

using cw::app::App;
using cw::test::FrameRig;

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
    app->main->player.sound_lost = true;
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
