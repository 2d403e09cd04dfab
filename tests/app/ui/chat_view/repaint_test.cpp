// A turn's repaints in the real window: however fast the model streams, the window's event
// queue holds at most one waiting repaint, so key presses and the rest still find room.
#include <SDL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ui/chat_view/chat_view.h"
#include "tests/app/ui/shell/window_run.h"
#include "support/chat_case_server.h"
#include "support/skip.h"
#include "support/xvfb.h"

namespace {

namespace chat_view = cw::app::ui::chat_view;
namespace shell = cw::app::ui::shell;
using cw::app::ui::ChatView;
using cw::test::ChatCaseServer;
using cw::test::HttpRequest;

TEST(ChatRepaint, AFastStreamKeepsOneRepaintWaitingInTheWindowsQueue) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    // One character per piece makes the number of stream events large while the reply stays small
    // enough to check in full.
    constexpr int kPieces = 100'000;
    const std::vector<std::string> pieces(kPieces, "x");
    ChatCaseServer server({{"stream", [&](const HttpRequest&, std::size_t) {
                                return ChatCaseServer::answer(pieces, "stop", 64 * 1024);
                            }}});
    ChatView view(std::nullopt, std::nullopt);
    chat_view::Target t;
    t.spec = cw::providers::catalog::find("openai_compatible");
    t.model = "test-model";
    t.endpoint = server.base_url();
    view.target = t;

    cw::test::WindowRun w;
    int most_waiting = 0, frames = 0;
    bool sent = false;
    w.frame = [&](shell::Frame& f) {
        chat_view::Repaint repaint = [waker = f.waker] { waker.repaint(); };
        ++frames;
        // With no buffer and SDL_PEEKEVENT, the call counts the waiting user events and leaves
        // them in the queue. It runs before the poll, so it sees what gathered since the last
        // frame.
        most_waiting = std::max(most_waiting, SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_LASTEVENT));
        if (!sent) {
            sent = view.send_with(repaint, "stream", false);
            // A refused send closes the window at once, so the test fails on the check of sent
            // below instead of waiting for the run to time out.
            if (!sent) f.waker.close();
            return;
        }
        view.poll(repaint);
        if (!view.turn) f.waker.close();
    };
    ASSERT_TRUE(w.run());
    EXPECT_FALSE(w.timed_out);
    ASSERT_TRUE(sent);
    EXPECT_LE(most_waiting, 1);
    // One poll takes at most kDrainEvents events, so the pieces need at least this many frames.
    EXPECT_GE(frames, kPieces / int(chat_view::kDrainEvents));
    const std::string& reply = view.messages.back().text;
    EXPECT_EQ(reply.size(), std::size_t(kPieces));
    // The length together with the absence of any other character shows that no piece was lost or
    // altered.
    EXPECT_EQ(reply.find_first_not_of('x'), std::string::npos);
}

}  // namespace
