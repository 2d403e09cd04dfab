// A picture handed over by a real second copy of the program: it reaches this window's
// listener, the next pass routes it as a drop, and it ends attached to the chat's next message
// as the bytes of the file; the player opens nothing.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

using cw::app::App;
namespace fs = std::filesystem;

TEST(AppHandOver, ASecondCopysPictureEndsAttachedInTheChat) {
    cw::test::AppHome home;
    auto& logs = cw::test::fresh_log_capture();
    const fs::path picture = cw::test::make_picture(home.dir.path(), "frame.png", 64, 48);
    const std::string bytes = cw::test::read_bytes(picture);
    cw::test::FirstCopyHere first(home.dir / ".local" / "share", {picture.string()});
    ASSERT_TRUE(first.handed);

    auto app = cw::test::main_screen_app();
    app->instance_messages = std::move(*first.handed);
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
}
