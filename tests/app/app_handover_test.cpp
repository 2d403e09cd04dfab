// A picture handed over by a real second copy of the program: it reaches this window's
// listener, the next pass routes it as a drop, and it ends attached to the chat's next message
// as the bytes of the file; the player opens nothing.
#include <gtest/gtest.h>

#include <atomic>

#include "app/instance.h"
#include "app_fixture.h"
#include "support/first_copy.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

using cw::app::App;
namespace fs = std::filesystem;

TEST(AppHandOver, ASecondCopysPictureEndsAttachedInTheChat) {
    cw::test::AppHome home;
    auto& logs = cw::test::fresh_log_capture();
    const fs::path data_home = home.dir / ".local" / "share", data = data_home / "Clipwright";
    const fs::path picture = cw::test::make_picture(home.dir.path(), "frame.png", 64, 48);
    const std::string bytes = cw::test::read_bytes(picture);
    auto entered = cw::app::instance::enter(data);
    ASSERT_EQ(entered.kind, cw::app::instance::Entered::Kind::Acquired);
    auto [tx, rx] = cw::make_channel<cw::app::instance::Message>();
    std::atomic<int> heard{0};
    auto listener = entered.guard->listen([&heard, tx = tx](cw::app::instance::Message m) {
        tx.send(std::move(m));
        ++heard;
    });
    ASSERT_TRUE(listener);
    auto r = cw::test::run_program({picture.string()}, data_home);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(cw::test::wait_until([&] { return heard.load() == 1; }));

    cw::app::Startup s = cw::test::startup_with(std::nullopt, true);
    s.settings.last_video.reset();
    s.settings.onboarding_seen = true;
    auto app = App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
    app->instance_messages = std::move(rx);
    cw::test::FrameRig rig;
    auto& chat = app->main->chat;
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*app);
        return chat.attachments.size() == 1 && chat.drops.empty();
    }));
    EXPECT_TRUE(app->queued_opens.empty());
    const auto& attached = chat.attachments.items[0];
    EXPECT_EQ(attached.image.mime_type, "image/png");
    EXPECT_EQ(attached.image.bytes, bytes) << "the file as it was handed over";
    EXPECT_EQ(logs.count_containing("chat: image dropped (image/png"), 1u);
    EXPECT_FALSE(app->main->player.opening_path);
    EXPECT_FALSE(app->main->player.media);
    EXPECT_TRUE(chat.messages.empty()) << "no notice: the picture was taken";
    listener->stop();
}
