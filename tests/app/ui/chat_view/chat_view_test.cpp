/*
 * Drives a ChatView without a window and reads back its messages, its open turn and what it leaves
 * for the dispatcher. A turn started through the rig puts the user's request and an empty reply in
 * the list; the reporter then sends pieces and an end into a channel, and the view shows none of
 * it until a poll or a frame drains that channel. Dropping the reporter without an end counts as a
 * stop. The remaining tests cover message ids, the target built from the settings, and dropped
 * picture files, which are read in the background and join the view over later frames.
 */
#include "app/ui/chat_view/chat_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/app/ui/chat_view/rig.h"
#include "support/log_capture.h"
#include "support/pictures.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
namespace chat_view = cw::app::ui::chat_view;
namespace rig = cw::test::chat;
using cw::app::ui::ChatView;
using cw::app::ui::message::Message;
using cw::app::ui::message::Role;

ChatView bare_view() { return ChatView(std::nullopt, std::nullopt); }

// The roles in list order. Comparing the whole vector checks the number of messages along with
// their kinds.
std::vector<Role> roles(const ChatView& v) {
    std::vector<Role> out;
    for (const auto& m : v.messages) out.push_back(m.role);
    return out;
}

// ---- ids ------------------------------------------------------------------------------------

TEST(ChatMessages, IdsKeepGrowingAcrossConversations) {
    ChatView view = bare_view();
    // Lives outside the lambda, so every call goes on from the highest id of the call before, even
    // though the list was emptied in between.
    std::uint64_t last = 0;
    auto all_newer = [&] {
        for (const auto& m : view.messages) {
            // Equal ids fail as well as smaller ones. If the first conversation ended at 6, the
            // first message after the reset must have 7 or more.
            if (m.id <= last) return false;
            last = m.id;
        }
        return true;
    };
    view.messages.push_back(Message::make(Role::User, "first"));
    view.messages.push_back(Message::make(Role::Assistant, "answer"));
    EXPECT_TRUE(all_newer());
    // The reset has to be accepted, or the ids below would still belong to the same conversation.
    ASSERT_TRUE(view.reset_conversation());
    view.messages.push_back(Message::make(Role::Notice, "after a reset"));
    EXPECT_TRUE(all_newer());
    using cw::chat::history_store::StoredMessage;
    using cw::chat::history_store::StoredRole;
    // Stored messages carry no id of the earlier conversation, and a stored action comes back with
    // the role Done.
    view.show_history(std::nullopt, {StoredMessage{StoredRole::User, "kept", 1}, StoredMessage{StoredRole::Action, "done", 2}});
    ASSERT_EQ(view.messages.size(), 2u);
    EXPECT_TRUE(all_newer()) << "restored messages take fresh ids";
    EXPECT_EQ(roles(view), (std::vector<Role>{Role::User, Role::Done}));
}

// ---- the turn's channel -------------------------------------------------------------------------

TEST(ChatTurn, AChannelClosedWithoutAnEndFinishesTheTurnOnTheNextFrame) {
    struct Case {
        const char* name;
        const char* streamed;  // before the task went away
        std::vector<Role> after;
        // Null where no reply is left, since messages[1] is then the notice.
        const char* reply;
    };
    const Case cases[] = {
        {"stopped after some text: the text stays", "Half an ans", {Role::User, Role::Assistant, Role::Notice},
         "Half an ans"},
        {"stopped before any text: the empty reply goes", "", {Role::User, Role::Notice}, nullptr},
    };
    for (const auto& c : cases) {
        ChatView view = bare_view();
        auto t = rig::start_turn(view, "cut it");
        // For the second case this is an empty piece, which the reporter does not send, so the
        // channel closes with nothing in it.
        t.reporter->delta(c.streamed);
        t.reporter.reset();  // the task ended (stopped, cancelled or panicked) without Finished
        // At least one and not exactly one, because the piece of the first case may have asked for
        // a frame of its own.
        EXPECT_GE(t.repaints->load(), 1) << c.name << ": the release asks for the frame that sees it";
        rig::frame(view, std::nullopt);
        EXPECT_FALSE(view.turn) << c.name;
        EXPECT_EQ(roles(view), c.after) << c.name;
        EXPECT_EQ(view.messages.back().text, "Stopped by user.") << c.name;
        if (c.reply) {
            EXPECT_EQ(view.messages[1].text, c.reply) << c.name;
        }
        // A stopped turn keeps its partial text on screen but never hands it on to be acted upon.
        EXPECT_FALSE(view.last_answer.text) << c.name << ": nothing for the dispatcher";
    }
}

// The pass and the main window may both poll within one frame. The polled mark tells the second
// that the first has already drained the channel.
TEST(ChatTurn, TwoPollsInOneFrameDrainTheChannelOnce) {
    ChatView view = bare_view();
    auto t = rig::start_turn(view, "hello");
    t.reporter->delta("a");
    view.poll([] {});  // the pass
    // Set by hand here, as the poll above is called directly.
    view.polled = true;
    // This piece arrives between the two polls and has to wait in the channel: the reply still
    // reads "a" after the second one.
    t.reporter->delta("b");
    view.poll_unless_polled([] {});  // the main window, in the same frame
    EXPECT_EQ(view.messages.back().text, "a");
    EXPECT_FALSE(view.polled) << "the main window clears the mark";

    // The mark is gone, so this poll does drain and "b" follows "a".
    view.poll_unless_polled([] {});  // a frame that did not go through the pass
    EXPECT_EQ(view.messages.back().text, "ab");
    ASSERT_TRUE(view.turn);
    EXPECT_EQ(view.turn->text, "ab");
}

TEST(ChatTurn, TheReporterSendsNoEmptyTextAndNothingAfterItsEnd) {
    ChatView view = bare_view();
    auto t = rig::start_turn(view, "hello");
    t.reporter->delta("");
    // The repaint counter shows whether anything was sent, without draining the channel.
    EXPECT_EQ(t.repaints->load(), 0) << "an empty piece is never sent";
    t.reporter->delta("Hi");
    t.reporter->finish(chat_view::Answer{"Hi", "Hi"});
    // The count after the end is the baseline, so the check does not depend on how many repaints
    // the piece and the end asked for.
    const int after_end = t.repaints->load();
    t.reporter->delta(" again");
    EXPECT_EQ(t.repaints->load(), after_end) << "nothing is sent after the end";
    rig::frame(view, std::nullopt);
    EXPECT_FALSE(view.turn);
    EXPECT_EQ(view.messages.back().text, "Hi");
    ASSERT_TRUE(view.last_answer.text);
    EXPECT_EQ(*view.last_answer.text, "Hi");
    // The id ties the answer to its message in the list, so whatever is made of the answer can
    // find its reply.
    EXPECT_EQ(view.last_answer.reply_id, view.messages.back().id);

    // A turn the view has dropped: its pieces are discarded without a repaint.
    auto late = rig::start_turn(view, "again");
    // The turn goes away while its reporter is still held, so the reporter has nobody left to send
    // to.
    view.turn.reset();
    late.reporter->delta("too late");
    EXPECT_EQ(late.repaints->load(), 0);
}

TEST(ChatTurn, ACutAnswerIsFollowedByItsContinueNoticeBeforeTheCardsAfterIt) {
    ChatView view = bare_view();
    auto t = rig::start_turn(view, "describe it all");
    auto card = std::make_unique<rig::StandInCard>();
    // The anchor is the number of messages above the card. The request and the empty reply make it
    // 2; the notice put in before the card raises it to 3.
    view.cards.push_back({std::move(card), view.messages.size()});  // drawn after the reply
    t.reporter->delta("A long");
    // The cut is reported before the end, yet the notice must come after the complete reply.
    t.reporter->truncated();
    // The final text, "A long answer", is longer than the streamed "A long", and the reply ends up
    // with the whole of it.
    rig::answer(view, t, "A long answer");
    rig::frame(view, std::nullopt);
    EXPECT_EQ(roles(view), (std::vector<Role>{Role::User, Role::Assistant, Role::Notice}));
    EXPECT_EQ(view.messages[1].text, "A long answer");
    EXPECT_EQ(view.messages[2].text, "The answer was cut: the model reached its length limit.");
    EXPECT_TRUE(view.messages[2].offers_continue);
    EXPECT_EQ(view.cards[0].anchor, 3u) << "the card stays after the notice";
    EXPECT_TRUE(view.last_answer.text);
}

// Each failure is sent as the end of a turn with no text. A cancelled request arrives as a
// provider error like the others, but is shown as a plain notice instead of an error.
TEST(ChatTurn, AFailedTurnSaysWhyAndLeavesNothingForTheDispatcher) {
    using cw::chat::session::SessionError;
    using cw::providers::ProviderError;
    struct Case {
        const char* name;
        SessionError error;
        Role role;
        const char* line;
    };
    const Case cases[] = {
        {"an empty answer", {SessionError::Kind::EmptyAnswer, {}}, Role::Error,
         "The AI gave an empty answer. Try again or rephrase."},
        {"no key", {SessionError::Kind::Provider, ProviderError::no_key()}, Role::Error,
         "No API key configured for OpenAI. Please open Settings and enter your API key."},
        {"a refused key", {SessionError::Kind::Provider, ProviderError::key_refused(401)}, Role::Error,
         "The AI could not answer: The API key was refused (HTTP 401). Check it in the settings, then try again."},
        {"stopped", {SessionError::Kind::Provider, ProviderError::cancelled()}, Role::Notice, "Stopped by user."},
    };
    for (const auto& c : cases) {
        ChatView view = bare_view();
        auto t = rig::start_turn(view, "hello");
        t.reporter->finish(cw::err(c.error));
        rig::frame(view, std::nullopt);
        EXPECT_FALSE(view.turn) << c.name;
        EXPECT_EQ(roles(view), (std::vector<Role>{Role::User, c.role})) << c.name << ": the empty reply is removed";
        EXPECT_EQ(view.messages.back().text, c.line) << c.name;
        EXPECT_FALSE(view.last_answer.text) << c.name;
        // A failed exchange is not kept for the history either.
        EXPECT_TRUE(view.stored_shown.empty()) << c.name;
    }
}

// ---- the target ---------------------------------------------------------------------------------

TEST(ChatTarget, ComesFromTheActiveProviderAndItsSavedModel) {
    struct Case {
        const char* name;
        const char* provider;
        std::optional<std::string> saved;
        // The entry expected to be chosen, and also the key under which the saved model is stored.
        const char* id;
        std::optional<std::string> model;  // none: the entry's default model
        // Set for an entry that has no default, where the target must come out without a model.
        bool no_model = false;
    };
    const Case cases[] = {
        {"a saved model", "anthropic", "claude-test", "anthropic", "claude-test"},
        {"a blank saved model gives the default", "openai", "  ", "openai", std::nullopt},
        {"no saved model gives the default", "openai", std::nullopt, "openai", std::nullopt},
        {"an unknown provider gives the first entry", "nobody", std::nullopt, "openai", std::nullopt},
        {"an entry without a default has no model", "groq", std::nullopt, "groq", std::nullopt, true},
    };
    for (const auto& c : cases) {
        cw::settings::Settings s;
        s.active_provider = c.provider;
        // Nothing is stored when the case has no saved model, which differs from the blank one:
        // that entry exists and holds only spaces.
        if (c.saved) s.provider_models[c.id] = *c.saved;
        s.ollama_base_url = "http://127.0.0.1:11434";
        s.max_ffmpeg_retries = 5;
        auto t = chat_view::Target::from_settings(s);
        // Checked first because the lines below read through the pointer.
        ASSERT_NE(t.spec, nullptr) << c.name;
        EXPECT_EQ(t.spec->id, c.id) << c.name;
        if (c.no_model) {
            EXPECT_FALSE(t.model) << c.name;
        } else {
            ASSERT_TRUE(t.spec->default_model) << c.name;
            // A case without a model of its own expects the entry's default, read from the entry
            // itself, so the test does not break when the default changes.
            EXPECT_EQ(t.model, c.model.value_or(std::string(*t.spec->default_model))) << c.name;
        }
        // The address and the retry limit are carried over whichever provider is active.
        EXPECT_EQ(t.address, "http://127.0.0.1:11434") << c.name;
        EXPECT_EQ(t.max_retries, 5) << c.name;
        EXPECT_FALSE(t.endpoint) << c.name;
        EXPECT_EQ(t.keys, nullptr) << c.name;
    }
    // The stored custom address goes with the custom entry only.
    cw::settings::Settings s;
    s.custom_base_url = "http://127.0.0.1:9911/v1";
    // The custom address stays set throughout and only the provider changes, so an endpoint here
    // would mean that it leaked to another entry.
    for (const char* id : {"openai", "lmstudio", "ollama"}) {
        s.active_provider = id;
        EXPECT_FALSE(chat_view::Target::from_settings(s).endpoint) << id;
    }
    s.active_provider = "openai_compatible";
    EXPECT_EQ(chat_view::Target::from_settings(s).endpoint, "http://127.0.0.1:9911/v1");
    s.custom_base_url.reset();
    EXPECT_FALSE(chat_view::Target::from_settings(s).endpoint) << "no setting: the entry's own default";
}

// ---- dropped pictures ---------------------------------------------------------------------------

TEST(ChatDrop, PicturesAreReadOffTheWindowThreadAndOnlyRealOnesAttach) {
    // Five files are dropped at once: a pipe, a huge file and three pictures. The good ones must
    // attach in the order dropped, and each bad one must leave one notice.
    cw::test::TempDir dir("cw-chat-drop");
    const fs::path fifo = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // its open would block for good
    const fs::path sparse = dir / "huge.png";
    {
        int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // 4LL << 30 is 4294967296, the size named in the log line below. The LL matters, as the
        // shift would overflow an int.
        ASSERT_EQ(::ftruncate(fd, 4LL << 30), 0);  // 4 GiB that fill no disk
        ::close(fd);
    }
    // 224 x 100 comes out as a thumbnail of 112 x 50, half of each side.
    cw::test::write_bytes(dir / "frame.png", cw::test::plain_png(224, 100, 3, {10, 20, 30}));
    cw::test::write_bytes(dir / "photo.jpg", cw::test::jpeg_bytes(16, 16));
    // One pixel wider than the 7680 allowed for a thumbnail.
    cw::test::write_bytes(dir / "wide.png", cw::test::plain_png(7681, 4320, 1, {0}));

    auto& logs = cw::test::fresh_log_capture();
    ChatView view = bare_view();
    view.attach_dropped({fifo, dir / "frame.png", sparse, dir / "photo.jpg", dir / "wide.png"});
    // The call came back: whatever the files are, the window's frame goes on.
    EXPECT_TRUE(view.attachments.empty()) << "nothing is read on the window's thread";
    // The reading ends at a time the test does not control, so frames are run until no drop is
    // pending.
    ASSERT_TRUE(rig::frames_until(view, std::nullopt, [&] { return view.drops.empty(); }));

    ASSERT_EQ(view.attachments.size(), 3u);
    const auto& a = view.attachments.items;
    EXPECT_EQ(a[0].image.mime_type, "image/png");
    ASSERT_TRUE(a[0].thumbnail);
    EXPECT_EQ(a[0].thumbnail->width, 112u);
    EXPECT_EQ(a[0].thumbnail->height, 50u);
    EXPECT_EQ(a[1].image.mime_type, "image/jpeg");
    EXPECT_FALSE(a[1].thumbnail) << "a JPEG is sent without a thumbnail";
    EXPECT_EQ(a[2].image.mime_type, "image/png");
    EXPECT_FALSE(a[2].thumbnail) << "over 7680 x 4320: attachable, no thumbnail";

    // Only the two refused files speak up, in the order they were dropped; the oversized picture
    // attaches without a word.
    EXPECT_EQ(roles(view), (std::vector<Role>{Role::Notice, Role::Notice}));
    EXPECT_EQ(view.messages[0].text, "The dropped file is not a supported image: pipe.png");
    EXPECT_EQ(view.messages[1].text, "The dropped file is not a supported image: huge.png");
    EXPECT_TRUE(logs.has(cw::log::Level::Info, chat_view::kTarget, "chat: dropped file refused: not a file"));
    EXPECT_TRUE(logs.has(cw::log::Level::Info, chat_view::kTarget,
                         "chat: dropped file refused: too large (4294967296 bytes, at most 10485760)"));
    const std::size_t frame_bytes = fs::file_size(dir / "frame.png");
    // The logged size is that of the base64 text, four characters for every three bytes begun: 100
    // bytes would give 102 / 3 * 4 = 136.
    EXPECT_TRUE(logs.has(cw::log::Level::Info, chat_view::kTarget,
                         "chat: image dropped (image/png, " + std::to_string((frame_bytes + 2) / 3 * 4) + " bytes)"));

    auto images = view.attachments.take_images();
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[1].mime_type, "image/jpeg");
}

}  // namespace
