// Frame capture for the chat with the real ffmpeg on a generated video: the picture is a PNG
// at most 1,280 wide with its thumbnail, a second press starts nothing, a capture for the
// model starts the follow-up turn's path, and an ffmpeg that never answers ends at the deadline.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "app/ui/chat_view/chat_view.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"

using namespace cw;
using namespace cw::app::ui;
namespace fs = std::filesystem;
using chat_view::CapturePurpose;

namespace {

// The width is a big-endian 32-bit number at offset 16, after the 8-byte signature and the header
// chunk's length and name. Bytes 0, 0, 5, 0 give 5 << 8 = 1280. Input too short to hold both
// dimensions yields 0, which no expected width matches.
std::uint32_t png_width(const std::string& s) {
    if (s.size() < 24) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    return std::uint32_t(b[16]) << 24 | std::uint32_t(b[17]) << 16 | std::uint32_t(b[18]) << 8 | b[19];
}

// Polls take_capture on the test's own thread until nothing is pending, for at least 30 seconds
// before it gives up and returns false. When no capture is pending at the start, it returns true
// at once without calling take_capture, so refused captures pass through it too.
bool settle(ChatView& view) {
    for (int i = 0; i < 30000 && view.pending_capture; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        view.take_capture();
    }
    return !view.pending_capture;
}

TEST(ChatCapture, ACameraFrameIsAPngAtMost1280WideAndOnePressAtATime) {
    cw::test::TempDir dir{"cw-chat-capture"};
    cw::test::Clip clip;
    // Wider than 1280, so the width checked below can come only from scaling down.
    clip.width = 1920;
    clip.height = 1080;
    clip.audio = false;
    const fs::path video = cw::test::make_clip(dir.path(), "wide.mp4", clip);
    ChatView view{std::nullopt, std::nullopt};
    auto& log = cw::test::fresh_log_capture();
    const ffmpeg::probe::Duration at{0, 500'000'000};
    view.start_capture({}, CapturePurpose::Camera, cw::test::ffmpeg_path(), video, at);
    // No take_capture runs between the two calls, so this one is meant to meet the first still
    // pending.
    view.start_capture({}, CapturePurpose::Camera, cw::test::ffmpeg_path(), video, at);
    EXPECT_TRUE(log.has(cw::log::Level::Info, chat_view::kTarget,
                        "chat: a capture is already running; this one is not started"));
    ASSERT_TRUE(settle(view));
    ASSERT_EQ(view.attachments.size(), 1u) << "one capture ran";
    const auto& a = view.attachments.items[0];
    EXPECT_EQ(a.image.mime_type, "image/png");
    EXPECT_EQ(png_width(a.image.bytes), 1280u);
    EXPECT_TRUE(a.thumbnail) << "made on the thread";
    EXPECT_TRUE(view.messages.empty()) << "a camera frame waits for the next message";
}

TEST(ChatCapture, RefusalsAndFailuresLeaveOneErrorLine) {
    cw::test::TempDir dir{"cw-chat-capture"};
    const fs::path hanging = dir / "ffmpeg";
    {
        // The inner block closes the script before it is run; Linux refuses to execute a file that
        // is still open for writing.
        std::ofstream f(hanging);
        // With exec the shell turns into sleep, so ending the started process leaves no child
        // behind.
        f << "#!/bin/sh\nexec sleep 60\n";
    }
    ::chmod(hanging.c_str(), 0755);
    const fs::path video = dir / "v.mp4";
    cw::test::write_bytes(video, "x");
    const struct {
        const char* name;
        std::optional<fs::path> ffmpeg, video;
        bool refuse_thread;
        std::string line;
    } cases[] = {
        {"no video", hanging, std::nullopt, false, "No video loaded to capture a frame."},
        {"no ffmpeg", std::nullopt, video, false, "Failed to capture the frame."},
        {"no thread", hanging, video, true, "Failed to capture the frame."},
        {"an ffmpeg that never answers", hanging, video, false, "Failed to capture the frame."},
    };
    for (const auto& c : cases) {
        ChatView view{std::nullopt, std::nullopt};
        // Far below the script's 60 seconds and the 30 that settle waits, so in the hanging case
        // it is the deadline that ends the capture.
        view.capture_deadline = std::chrono::milliseconds(300);
        if (c.refuse_thread)
            view.launch = [](std::string, std::function<void()>) -> Result<void, IoError> {
                // Fails without running the function it was given, as if the thread could not be
                // started.
                return err(IoError::general("no threads"));
            };
        view.start_capture({}, CapturePurpose::ForModel, c.ffmpeg, c.video, {});
        ASSERT_TRUE(settle(view)) << c.name;
        ASSERT_EQ(view.messages.size(), 1u) << c.name;
        EXPECT_EQ(view.messages[0].text, c.line) << c.name;
        EXPECT_EQ(view.messages[0].role, message::Role::Error) << c.name;
        // The purpose is ForModel, yet a capture that yields no frame must not start a turn.
        EXPECT_FALSE(view.turn) << c.name;
    }
}

TEST(ChatCapture, AFrameForTheModelIsNotedAndTheGuardSet) {
    cw::test::TempDir dir{"cw-chat-capture"};
    const fs::path video = cw::test::make_clip(dir.path(), "v.mp4");
    ChatView view{std::nullopt, std::nullopt};  // no provider: the follow-up turn is refused with its line
    view.start_capture({}, CapturePurpose::ForModel, cw::test::ffmpeg_path(), video, {});
    ASSERT_TRUE(settle(view));
    // At least one, not exactly one: the refused follow-up turn may add its own line after the
    // note.
    ASSERT_GE(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, "📷 Current frame captured.");
    EXPECT_TRUE(view.capture_guard.active);
    EXPECT_TRUE(view.attachments.empty()) << "the frame goes to the model, not to the composer";
}

TEST(ChatCapture, TheSourceIsRememberedAsTheApplicationHandsItOver) {
    ChatView view{std::nullopt, std::nullopt};
    view.set_capture_source(fs::path("/usr/bin/ffmpeg"), {3, 0});
    EXPECT_EQ(view.ffmpeg_path, fs::path("/usr/bin/ffmpeg"));
    EXPECT_EQ(view.capture_position.secs, 3u);
    // An empty path replaces the earlier one instead of keeping it, and the position still moves
    // on.
    view.set_capture_source(std::nullopt, {4, 0});
    EXPECT_FALSE(view.ffmpeg_path);
    EXPECT_EQ(view.capture_position.secs, 4u);
}

}  // namespace
