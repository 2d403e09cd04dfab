// The user's send on the window's thread: the order in which it refuses or defers, and the
// checks of start_turn before any task exists.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/ui/chat_view/rig.h"
#include "app/ui/chat_view/chat_view.h"
#include "core/i18n.h"
#include "support/pictures.h"

namespace {

namespace chat_view = cw::app::ui::chat_view;
namespace rig = cw::test::chat;
using cw::app::ui::ChatView;
using cw::app::ui::message::Message;
using cw::app::ui::message::Role;
using Line = std::pair<Role, std::string>;

// These are the English texts word for word, which is why the tests set the language to English
// before they compare.
const std::string kNoProvider = "No AI provider is configured. Open Settings to choose one.";
const std::string kLoading = "The video's conversation is still loading: send again in a moment.";
const std::string kOpening = "The video is still opening: your request will be sent once it is open.";

// The same small picture is pushed n times, and the cases count each push, so equal pictures are
// not merged.
void attach(ChatView& v, int n) {
    for (int i = 0; i < n; ++i)
        v.attachments.push(cw::providers::ImageData::make("image/png", cw::test::plain_png(4, 4, 3, {1, 2, 3})), {});
}

// The video's conversation has not arrived yet.
void loading(ChatView& v) {
    // The view counts as loading when it has a loaded video and a load in flight, so both are set
    // here.
    v.loaded_video = "/videos/clip.mp4";
    *v.loads_in_flight = 1;
}

// Each case puts the view in one state, or in two at once to show which check comes first, and
// then sends. No view has a provider, so a send that gets through ends in the provider error and
// starts no task.
TEST(ChatSend, RefusesDefersOrSendsInItsOrder) {
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    // A session turn held by someone else (another view's task, say).
    std::optional<cw::chat::session::Turn> elsewhere;
    struct Case {
        const char* name;
        std::function<void(ChatView&)> setup;
        std::string text;
        bool with_images;
        // This is the result of send_with. It is true once the user's message is taken, even if
        // the turn then stops at the missing provider or waits for the video to open.
        bool sent;
        // Only lines added by the send itself are listed here, not those that the setup put in. An
        // empty list means the send was refused without a word.
        std::vector<Line> added;
        std::size_t images_left = 0;
    };
    const std::vector<Case> cases = {
        {"blank text", [](ChatView&) {}, " \t\n ", false, false, {}},
        {"blank text, pictures asked for but none attached", [](ChatView&) {}, "  ", true, false, {}},
        {"blank text with pictures, which are not asked for", [](ChatView& v) { attach(v, 1); }, " ", false, false, {},
         1},
        {"one picture and no text", [](ChatView& v) { attach(v, 1); }, "  ", true, true,
         {{Role::User, "Image attached"}, {Role::Error, kNoProvider}}},
        {"three pictures and no text", [](ChatView& v) { attach(v, 3); }, "", true, true,
         {{Role::User, "3 images attached"}, {Role::Error, kNoProvider}}},
        {"text, the pictures stay", [](ChatView& v) { attach(v, 2); }, "  cut it  ", false, true,
         {{Role::User, "cut it"}, {Role::Error, kNoProvider}}, 2},
        {"a turn running", [](ChatView& v) { (void)rig::start_turn(v, "earlier"); }, "again", true, false, {}},
        {"the session busy",
         [&](ChatView& v) {
             auto t = v.session->begin("m", "elsewhere", {});
             ASSERT_TRUE(t);
             // The session's turn is moved out of the lambda so that it is still held when
             // send_with runs; left as a local, it would end with the setup.
             elsewhere.emplace(std::move(*t));
         },
         "again", true, false, {}},
        {"a deferred send waiting", [](ChatView& v) { v.pending_send.emplace(); }, "again", true, false, {}},
        {"a deferred send waiting comes before the history loading",
         [](ChatView& v) {
             // Both states are set, and no loading notice is expected, which shows that the
             // waiting send is checked first.
             v.pending_send.emplace();
             loading(v);
         },
         "again", true, false, {}},
        {"the history loading", loading, "hello", true, false, {{Role::Notice, kLoading}}},
        {"the history loading, its notice already last",
         [](ChatView& v) {
             loading(v);
             // With the same notice already at the end of the list, another refused send adds no
             // second copy, so repeated tries do not fill the conversation.
             v.messages.push_back(Message::make(Role::Notice, kLoading));
         },
         "hello", true, false, {}},
        {"the history loading comes before the video opening",
         [](ChatView& v) {
             loading(v);
             v.inputs.video_opening = true;
         },
         "hello", true, false, {{Role::Notice, kLoading}}},
        {"a video opening", [](ChatView& v) { v.inputs.video_opening = true; }, " later ", true, true,
         {{Role::User, "later"}, {Role::Notice, kOpening}}},
    };
    for (const auto& c : cases) {
        ChatView view(std::nullopt, std::nullopt);
        c.setup(view);
        // The count is taken after the setup, so messages placed there are not mistaken for the
        // send's own.
        const std::size_t before = view.messages.size();
        EXPECT_EQ(view.send_with([] {}, c.text, c.with_images), c.sent) << c.name;
        std::vector<Line> added;
        for (std::size_t i = before; i < view.messages.size(); ++i)
            added.emplace_back(view.messages[i].role, view.messages[i].text);
        EXPECT_EQ(added, c.added) << c.name;
        EXPECT_EQ(view.attachments.size(), c.images_left) << c.name;
        // The case with a running turn has a turn set up by the rig without a task, so the check
        // looks at the task and not at the turn alone.
        EXPECT_FALSE(view.turn && view.turn->task) << c.name << ": no task without a provider";
        elsewhere.reset();  // before its session goes with the view
    }
}

// Follows one send from the moment it is put off until the video is open, across the two frames
// that poll the view.
TEST(ChatSend, ADeferredSendHoldsItsPicturesAndRefusesASecond) {
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    ChatView view(std::nullopt, std::nullopt);
    view.inputs.video_opening = true;
    attach(view, 2);
    ASSERT_TRUE(view.send_with([] {}, "look", true));
    ASSERT_TRUE(view.pending_send);
    EXPECT_EQ(view.pending_send->text, "look");
    EXPECT_EQ(view.pending_send->images.size(), 2u);
    ASSERT_EQ(view.pending_send->shown.size(), 2u);
    // The waiting send remembers by id the two messages already on show, the user's text and the
    // notice.
    EXPECT_EQ(view.pending_send->shown[0].id, view.messages[0].id);
    EXPECT_EQ(view.pending_send->shown[1].id, view.messages[1].id);
    // The pictures have moved into the waiting send, so what the user attaches next is not mixed
    // with them.
    EXPECT_TRUE(view.attachments.empty());
    EXPECT_FALSE(view.send_with([] {}, "and this", true)) << "a second send waits for the first";
    EXPECT_EQ(view.messages.size(), 2u);

    // Still opening: nothing goes. Once open, the turn starts with its text and pictures
    // (here it stops at the missing provider), and the two messages stay as they are.
    rig::frame(view, std::nullopt);
    // A poll while the video is still opening must leave the waiting send in place, or the request
    // would be lost.
    EXPECT_TRUE(view.pending_send);
    view.inputs.video_opening = false;
    rig::frame(view, std::nullopt);
    EXPECT_FALSE(view.pending_send);
    // Only the provider error is new: the user's message was shown when the send was put off and
    // is not added a second time.
    ASSERT_EQ(view.messages.size(), 3u);
    EXPECT_EQ(view.messages[0].text, "look");
    EXPECT_EQ(view.messages[1].text, kOpening);
    EXPECT_EQ(view.messages[2].text, kNoProvider);
}

TEST(ChatSend, StartTurnNeedsAProviderAndAModel) {
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    chat_view::Target groq;
    groq.spec = cw::providers::catalog::find("groq");  // no default model
    // The lookup gives a pointer that is null for an unknown name, so it is checked before the
    // cases rely on having a provider with no model.
    ASSERT_NE(groq.spec, nullptr);
    struct Case {
        const char* name;
        std::optional<chat_view::Target> target;
        std::string line;
    };
    const Case cases[] = {
        {"no provider", std::nullopt, kNoProvider},
        {"no model", groq, "No model is chosen for Groq. Open Settings to choose one."},
    };
    for (const auto& c : cases) {
        ChatView view(std::nullopt, c.target);
        chat_view::Retry retry{"repair it", 0, 1, 3};
        // start_turn is called directly, without send_with, so what it adds to the list is seen on
        // its own.
        view.start_turn([] {}, "hello", {}, retry);
        EXPECT_FALSE(view.turn) << c.name;
        EXPECT_FALSE(view.turn_retry) << c.name << ": the retry context is dropped";
        // The error is the one message: start_turn adds neither the user's text, which is left to
        // the caller, nor an empty reply that nothing would ever fill.
        ASSERT_EQ(view.messages.size(), 1u) << c.name << ": no reply is shown";
        EXPECT_EQ(view.messages[0].role, Role::Error) << c.name;
        EXPECT_EQ(view.messages[0].text, c.line) << c.name;
    }
}

}  // namespace
