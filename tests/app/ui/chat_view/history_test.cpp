// Each video's conversation through the real history store and writer, in a temporary HOME.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/app/ui/chat_view/rig.h"
#include "core/paths.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/seccomp.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
namespace chat_view = cw::app::ui::chat_view;
namespace rig = cw::test::chat;
using cw::app::ui::ChatView;
using cw::app::ui::message::Message;
using cw::app::ui::message::Role;
using cw::chat::history_store::HistoryStore;
using cw::chat::history_store::StoredMessage;
using cw::chat::history_store::StoredRole;
using cw::chat::history_writer::HistoryWriter;

// Drives a ChatView frame by frame against a history folder in a temporary HOME, and compares
// three things: the conversation on screen, the one the provider session holds, and the one queued
// or saved for a video. The fixture seeds files through a store of its own, runs frames until the
// view has settled on a video, and reads pending writes back from the view's writer. Expected
// lists are compared mostly as plain texts. The later tests need no store: they set fields on a
// bare view, or call the chat_view functions for path comparison, image markers and merging
// directly.
StoredMessage user(std::string t, std::int64_t at) { return {StoredRole::User, std::move(t), at}; }
StoredMessage assistant(std::string t, std::int64_t at) { return {StoredRole::Assistant, std::move(t), at}; }
StoredMessage action(std::string t, std::int64_t at) { return {StoredRole::Action, std::move(t), at}; }

// Takes every message in list order, errors and notices too, so an expected list has to name those
// as well.
std::vector<std::string> texts(const ChatView& v) {
    std::vector<std::string> out;
    for (const auto& m : v.messages) out.push_back(m.text);
    return out;
}
std::vector<Role> roles(const ChatView& v) {
    std::vector<Role> out;
    for (const auto& m : v.messages) out.push_back(m.role);
    return out;
}
// What the provider session holds, which can differ from the screen: image markers stay as text
// there, and errors or a deferred send are absent.
std::vector<std::string> session_texts(const ChatView& v) {
    std::vector<std::string> out;
    for (const auto& m : v.session->history()) out.push_back(m.content);
    return out;
}
// Drops role and time, so two lists that are equal here may still differ in both.
std::vector<std::string> stored_texts(const std::vector<StoredMessage>& list) {
    std::vector<std::string> out;
    for (const auto& m : list) out.push_back(m.text);
    return out;
}

// Member order matters. The environment variables need the temporary directory, and the folder
// below is computed from them; destruction runs the other way, so the view goes before the
// directory it writes into.
struct ChatHistory : ::testing::Test {
    cw::test::TempDir home{"cw-chat-history"};
    cw::test::EnvVar home_var{"HOME", home.path().string()};
    cw::test::EnvVar data_var{"XDG_DATA_HOME", (home / ".local" / "share").string()};
    // Dereferenced without a check, so data_dir() must find a value; the two variables set just
    // above point it into the temporary HOME.
    fs::path folder = *cw::paths::data_dir() / cw::chat::history_store::kFolderName;
    fs::path a = home / "a.mp4", b = home / "b.mp4", c = home / "c.mp4";
    ChatView view{std::nullopt, std::nullopt};

    void SetUp() override {
        for (const auto& v : {a, b, c}) cw::test::write_bytes(v, "not really a video");
        HistoryStore s(folder);
        // The writer is made from the store before the store is moved into the view; the other way
        // round it would be built from a moved-from object. Its callback is empty because the
        // tests run the frames themselves.
        auto writer = HistoryWriter::spawn_notifying(s, [] {});
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a view
        // without a writer.
        ASSERT_TRUE(writer);
        view.set_history(std::move(s), std::move(*writer));
    }
    // Written straight through a store of its own, as an earlier run left it.
    void stored(const fs::path& video, const std::vector<StoredMessage>& list) {
        // The assertion returns from this helper alone; the calling test is marked as failed but
        // goes on.
        ASSERT_TRUE(HistoryStore(folder).save(video, list));
    }
    // Looks at the writer's pending list and not at the file, so a test can check what will be
    // written without flushing first. Empty when nothing is pending for the video.
    std::optional<std::vector<StoredMessage>> queued(const fs::path& video) {
        return view.history->writer->pending(video);
    }
    // The matching video is not enough: a pending load or an adoption under way could still change
    // the conversation, so both must be over before a test compares lists.
    bool shows(const std::optional<fs::path>& video) {
        return chat_view::same_place(view.shown_video, video) && !view.pending_history &&
               view.adoption.state == chat_view::Adoption::State::None;
    }
    // Shows `video` with its stored conversation.
    void open(const fs::path& video) { ASSERT_TRUE(rig::frames_until(view, video, [&] { return shows(video); })); }
    // A plain exchange that the dispatcher has taken.
    void exchange(const std::optional<fs::path>& loaded, const std::string& q, const std::string& ans) {
        // Question, answer, then one frame, which must be enough to end the turn. The caller
        // passes the video already loaded, so that this frame does not also look like a video
        // switch.
        auto t = rig::start_turn(view, q);
        rig::answer(view, t, ans);
        rig::frame(view, loaded);
        ASSERT_FALSE(view.turn);
        view.last_answer = {};  // the action dispatcher takes it every pass
    }
};

TEST_F(ChatHistory, AStoredVideoReplacesTheConversationWithFreshIds) {
    stored(a, {user("about a", 10), assistant("a's answer", 11)});
    stored(b, {user("look at these [image jointe] [image jointe]", 20), assistant("b's answer", 21),
               action("cut: b-cut.mp4", 22)});
    open(a);
    ASSERT_EQ(texts(view), (std::vector<std::string>{"about a", "a's answer"}));
    // Missing from the list expected after the switch: an error belonging to one video's
    // conversation does not follow to another video. The next test shows errors staying when no
    // video was shown.
    view.messages.push_back(Message::make(Role::Error, "an error of a's conversation"));
    // A send deferred while the video opens: its two messages carry over.
    chat_view::PendingSend deferred{"later", {}, {Message::make(Role::User, "later"),
                                                  Message::make(Role::Notice, "still opening")}};
    // The very messages held by the deferred send are put on screen, so both carry the same ids.
    // The check on ids 3 and 4 below relies on that.
    view.messages.insert(view.messages.end(), deferred.shown.begin(), deferred.shown.end());
    view.pending_send = deferred;
    view.inputs.video_opening = true;  // the deferred send waits for it
    // Read after the deferred messages were added, so it is the newest id on screen. The restored
    // messages must exceed it although they end up before the deferred ones: ids do not follow
    // list order.
    const std::uint64_t newest = view.messages.back().id;

    open(b);

    // The two trailing markers of the stored question turn into one label on a line of its own.
    // The restored conversation comes first, the deferred pair after it.
    EXPECT_EQ(texts(view), (std::vector<std::string>{"look at these\n2 images attached", "b's answer",
                                                     "cut: b-cut.mp4", "later", "still opening"}));
    // A stored action comes back as a Done message.
    EXPECT_EQ(roles(view), (std::vector<Role>{Role::User, Role::Assistant, Role::Done, Role::User, Role::Notice}));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_GT(view.messages[i].id, newest) << "restored message " << i;
    EXPECT_EQ(view.messages[3].id, deferred.shown[0].id);
    EXPECT_EQ(view.messages[4].id, deferred.shown[1].id);
    EXPECT_EQ(session_texts(view), (std::vector<std::string>{"look at these [image jointe] [image jointe]",
                                                            "b's answer", "cut: b-cut.mp4"}))
        << "the session gets the stored texts, markers included";
    // The same action line that is Done on screen enters the session under the assistant's role.
    EXPECT_EQ(view.session->history()[2].role, cw::providers::Role::Assistant);
    // The list kept for writing holds the stored wording with its markers, not the label drawn on
    // screen, and leaves out the deferred send, which has not been sent yet.
    EXPECT_EQ(stored_texts(view.stored_shown), stored_texts({user("look at these [image jointe] [image jointe]", 20),
                                                             assistant("b's answer", 21), action("cut: b-cut.mp4", 22)}));
    EXPECT_FALSE(view.history_loading());
}

TEST_F(ChatHistory, AConversationBegunWithoutAVideoCarriesOverByTheRules) {
    struct Case {
        const char* name;
        bool b_stored;
    };
    for (const auto& c : {Case{"b has no conversation: it becomes b's", false},
                          Case{"b has one: only errors and failures stay", true}}) {
        SCOPED_TRACE(c.name);
        ChatHistory::SetUp();  // a fresh view and writer for each case
        // Each case has its own file, new.mp4 or stored.mp4, so the conversation written in the
        // first case cannot be found as a stored one in the second.
        const fs::path video = home / (std::string(c.b_stored ? "stored" : "new") + ".mp4");
        cw::test::write_bytes(video, "x");
        if (c.b_stored) stored(video, {user("earlier", 1), assistant("earlier answer", 2)});
        rig::frame(view, std::nullopt);
        exchange(std::nullopt, "hello", "hi there");
        view.messages.push_back(Message::make(Role::Error, "a failed turn"));
        view.messages.push_back(Message::make(Role::Done, "an action done"));
        view.messages.push_back(Message::make(Role::Failed, "an action failed"));
        // A copy, because the ids are compared after the switch has changed the list.
        const auto before = view.messages;
        // Five messages are on screen but two are kept for writing: the error, the done action and
        // the failed one were pushed onto the screen list alone.
        ASSERT_EQ(view.stored_shown.size(), 2u);
        EXPECT_FALSE(queued(video)) << "nothing is written for no video";

        open(video);

        // With nothing stored for the video, all five messages stay, the done action included, and
        // the question and its answer are queued under the new video.
        if (!c.b_stored) {
            EXPECT_EQ(texts(view), (std::vector<std::string>{"hello", "hi there", "a failed turn", "an action done",
                                                             "an action failed"}));
            EXPECT_EQ(view.messages.front().id, before.front().id) << "the messages stay as they are";
            ASSERT_TRUE(queued(video));
            EXPECT_EQ(stored_texts(*queued(video)), (std::vector<std::string>{"hello", "hi there"}));
        } else {
            // With a stored conversation the exchange and the done action disappear, and the error
            // and the failure follow the stored pair.
            EXPECT_EQ(texts(view), (std::vector<std::string>{"earlier", "earlier answer", "a failed turn",
                                                             "an action failed"}));
            // The error stood third before, after the exchange, and stands third now, after the
            // stored pair, so the index is 2 on both sides.
            EXPECT_EQ(view.messages[2].id, before[2].id);
            // The session is replaced outright: nothing of the exchange held without a video is
            // left for the model to see.
            EXPECT_EQ(session_texts(view), (std::vector<std::string>{"earlier", "earlier answer"}));
        }
    }
}

TEST_F(ChatHistory, LoadingBThenCQuicklyIgnoresBsAnswer) {
    stored(b, {user("about b", 1)});
    stored(c, {user("about c", 2), assistant("c's answer", 3)});
    open(a);
    auto& logs = cw::test::fresh_log_capture();
    // Set directly and without a frame in between, so the view has no pass in which it could take
    // b's answer before c is loaded.
    view.set_loaded_video(b);  // its load starts
    view.set_loaded_video(c);  // before its answer is taken
    ASSERT_TRUE(rig::frames_until(view, c, [&] { return shows(c); }));
    EXPECT_EQ(texts(view), (std::vector<std::string>{"about c", "c's answer"}));
    EXPECT_TRUE(logs.has(cw::log::Level::Info, chat_view::kTarget,
                         "chat history: the load of a video no longer loaded is ignored"));
}

TEST_F(ChatHistory, AVideoSwitchDuringATurnWaitsForItsEnd) {
    stored(a, {user("about a", 10), assistant("a's answer", 11)});
    stored(b, {user("about b", 20)});
    open(a);
    auto t = rig::start_turn(view, "cut the start");
    // A partial answer, so that the list on screen has a streaming message that a switch in the
    // middle of the turn would lose.
    t.reporter->delta("Here is");
    // Repeated frames with b loaded give an early switch plenty of chances to show itself.
    for (int i = 0; i < 20; ++i) rig::frame(view, b);
    EXPECT_TRUE(chat_view::same_place(view.shown_video, a)) << "nothing changes while the turn runs";
    EXPECT_EQ(texts(view), (std::vector<std::string>{"about a", "a's answer", "cut the start", "Here is"}));
    EXPECT_FALSE(view.history_loading()) << "sends are not told to wait for a load";

    t.reporter->delta(" the cut");
    // The final text takes the place of the streamed pieces: the list below has one answer, not
    // the pieces and the whole.
    rig::answer(view, t, "Here is the cut");
    rig::frame(view, b);
    EXPECT_FALSE(view.turn);
    // Checked before the switch to b, since the answer has to be kept under a while a is still the
    // video shown.
    ASSERT_TRUE(queued(a));
    EXPECT_EQ(stored_texts(*queued(a)),
              (std::vector<std::string>{"about a", "a's answer", "cut the start", "Here is the cut"}))
        << "the answer is written into a's conversation";
    view.last_answer = {};  // the action dispatcher takes it
    ASSERT_TRUE(rig::frames_until(view, b, [&] { return shows(b); })) << "then the switch happens by itself";
    EXPECT_EQ(texts(view), (std::vector<std::string>{"about b"}));

    // The time is a deadline for the writer. The file is then read through a new store, so the
    // check below is about the disk and not about anything held in memory.
    view.history->writer->flush(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_EQ(stored_texts(HistoryStore(folder).load(a)),
              (std::vector<std::string>{"about a", "a's answer", "cut the start", "Here is the cut"}));
}

TEST_F(ChatHistory, AVideoTheModelOpenedAdoptsTheConversationAndKeepsItsFile) {
    stored(c, {user("old question", 5), assistant("old answer", 6)});
    rig::frame(view, std::nullopt);
    exchange(std::nullopt, "open c please", "opening it");
    const auto before = texts(view);
    // This is what sets an adoption apart from an ordinary switch: c arrives because the
    // conversation asked for it, so the conversation goes on instead of being replaced.
    view.asked_video = c;  // the model's open_video
    // Waiting for the queued write as well is needed, because the list to write depends on c's
    // kept conversation having been read.
    ASSERT_TRUE(rig::frames_until(view, c, [&] { return shows(c) && queued(c).has_value(); }));
    EXPECT_EQ(texts(view), before) << "the conversation continues";
    // The request is used up once the video is shown, so a later load of c by hand is not taken
    // for the model's.
    EXPECT_FALSE(view.asked_video);
    // The old pair is not drawn on screen but must survive in the file. No message is in both
    // lists, so the file's two come first and the shown two follow.
    EXPECT_EQ(stored_texts(*queued(c)),
              (std::vector<std::string>{"old question", "old answer", "open c please", "opening it"}));
}

TEST_F(ChatHistory, ExitDuringAnAdoptionWaitsAtMostItsDeadlineAndWritesNothing) {
    stored(c, {user("old question", 5)});
    // In a child, where the load thread cannot start: the adoption never gets its answer.
    const int status = cw::test::run_refusing({}, [&] {
        rig::frame(view, std::nullopt);
        // The exchange is finished before threads are refused, so that the adoption is the step
        // that meets the refusal.
        exchange(std::nullopt, "open c please", "opening it");
        // Both calls are refused because the C library may create a thread through either one.
        // Each check in this child returns a code of its own, since a gtest failure here would not
        // reach the parent; the status then tells which step failed.
        if (cw::test::refuse_from_here({{SYS_clone3, EAGAIN}, {SYS_clone, EAGAIN}}) != 0) return 10;
        auto& logs = cw::test::fresh_log_capture();
        view.asked_video = c;
        rig::frame(view, c);
        // A load that could not start leaves the adoption at Needed, so it still counts as
        // unsettled at exit.
        if (view.adoption.state != chat_view::Adoption::State::Needed) return 11;
        if (!logs.has_prefix(cw::log::Level::Warn, "chat history: its load thread did not start (")) return 12;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        // Must report failure, and not before the 300 ms are used up: a return after 100 ms would
        // give code 14.
        if (view.settle_adoption(deadline)) return 13;
        if (std::chrono::steady_clock::now() < deadline) return 14;
        if (!logs.has(cw::log::Level::Warn, chat_view::kTarget,
                      "chat history: the video's kept conversation was not read in time, the one shown is not "
                      "written"))
            return 15;
        // Writing the shown messages without having read the kept ones would lose the old
        // question, so nothing may be queued.
        if (queued(c)) return 16;
        // The deadline has already passed here, so the flush is given no further time.
        view.history->writer->flush(deadline);
        if (stored_texts(HistoryStore(folder).load(c)) != std::vector<std::string>{"old question"}) return 17;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(ChatHistory, ResetIsRefusedWhileAnythingOfTheConversationRuns) {
    struct Case {
        const char* name;
        std::function<void(ChatView&)> arrange;
        bool refused;
    };
    const Case cases[] = {
        {"a turn runs", [](ChatView& v) { rig::start_turn(v, "q"); }, true},
        {"a capture runs",
         [](ChatView& v) {
             // The sending end is gone when this function returns, yet the reset must still be
             // refused: it is the pending capture held by the view that counts.
             auto [tx, rx] = cw::make_channel<chat_view::CaptureAnswer>();
             v.pending_capture = chat_view::PendingCapture{std::move(rx), "/v.mp4", chat_view::CapturePurpose::Camera};
         },
         true},
        {"a card is busy",
         [](ChatView& v) {
             auto card = std::make_unique<rig::StandInCard>();
             card->is_busy = true;
             v.cards.push_back({std::move(card), 0});
         },
         true},
        {"a card waits for the user", [](ChatView& v) {
             auto card = std::make_unique<rig::StandInCard>();
             // Waiting for the user is not running: such a card does not hold up a reset and is
             // removed by it.
             card->waiting = true;
             v.cards.push_back({std::move(card), 0});
         },
         false},
    };
    for (const auto& c : cases) {
        ChatView v(std::nullopt, std::nullopt);
        v.messages.push_back(Message::make(Role::User, "kept?"));
        v.stored_shown.push_back(user("kept?", 1));
        c.arrange(v);
        // Kept for comparison: a refused reset leaves this session in place, an accepted one puts
        // another in its stead.
        const auto session = v.session;
        EXPECT_EQ(v.reset_conversation(), !c.refused) << c.name;
        if (c.refused) {
            EXPECT_FALSE(v.messages.empty()) << c.name;
            EXPECT_EQ(v.session, session) << c.name;
            // Showing a stored list would also replace the conversation, so it is held back by the
            // same running work as the reset.
            v.show_history(std::nullopt, {user("other", 2)});
            EXPECT_EQ(v.messages.front().text, "kept?") << c.name << ": a list to show is dropped";
        } else {
            EXPECT_TRUE(v.messages.empty() && v.cards.empty() && v.stored_shown.empty()) << c.name;
            EXPECT_NE(v.session, session) << c.name << ": a new, empty session";
        }
    }
}

TEST(ChatHistoryLoading, SaysWhetherTheLoadedVideosConversationIsStillComing) {
    struct Case {
        const char* name;
        std::optional<fs::path> shown, loaded, asked;
        bool open_failed, in_flight, expected;
    };
    // True takes three things at once: the loaded video differs from the one shown, a load is in
    // flight, and the model did not ask for that video. A video the model asked for continues the
    // conversation, so there is nothing to wait for.
    const Case cases[] = {
        {"the loaded video's conversation is shown, an older load still runs", "/v/a.mp4", "/v//a.mp4", {}, false,
         true, false},
        {"no video and no conversation of one", {}, {}, {}, false, true, false},
        {"another video's conversation, a load runs", "/v/a.mp4", "/v/b.mp4", {}, false, true, true},
        {"another video's conversation, nothing runs", "/v/a.mp4", "/v/b.mp4", {}, false, false, false},
        {"the model asked for the video", "/v/a.mp4", "/v/b.mp4", "/v/b.mp4", false, true, false},
        {"no video after the model's open failed", "/v/a.mp4", {}, {}, true, true, false},
    };
    for (const auto& c : cases) {
        ChatView v(std::nullopt, std::nullopt);
        v.shown_video = c.shown;
        v.loaded_video = c.loaded;
        v.asked_video = c.asked;
        v.asked_open_failed = c.open_failed;
        // Declared outside the condition so that the slot, which counts as a load in flight while
        // it exists, is still alive when the view is asked.
        std::optional<chat_view::LoadSlot> slot;
        if (c.in_flight) slot.emplace(v.loads_in_flight);
        EXPECT_EQ(v.history_loading(), c.expected) << c.name;
    }
}

TEST(ChatSameVideo, ComparesComponentsThenWhereTheyLead) {
    cw::test::TempDir dir("cw-same-video");
    cw::test::write_bytes(dir / "clip.mp4", "x");
    fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
    cw::test::write_bytes(dir / "other.mp4", "y");
    struct Case {
        const char* name;
        std::optional<fs::path> a, b;
        bool same;
    };
    // Paths that exist nowhere can still match by their components; a link matches its target only
    // by looking at the disk. Two absent paths are not the same video, as there is none to
    // compare.
    const Case cases[] = {
        {"a doubled separator, on no disk at all", "/no/such//clip.mp4", "/no/such/clip.mp4", true},
        {"a '.' component", "/no/such/./clip.mp4", "/no/such/clip.mp4", true},
        {"a link and its target", dir / "link.mp4", dir / "clip.mp4", true},
        {"a missing file and another path", dir / "gone.mp4", dir / "clip.mp4", false},
        {"two files", dir / "other.mp4", dir / "clip.mp4", false},
        {"one path absent", std::nullopt, dir / "clip.mp4", false},
        {"both absent", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(chat_view::same_video(c.a, c.b), c.same) << c.name;
}

TEST(ChatStoredText, TrailingImageMarkersBecomeTheAttachmentLabel) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // Only markers at the end count, with blanks and line breaks around them ignored. A message
    // made of markers alone gets the label without a leading line break, and text without a
    // trailing marker comes back untouched, spaces included.
    const Case cases[] = {
        {"what is on these? [image jointe] [image jointe]", "what is on these?\n2 images attached"},
        {"what is this?\n[image jointe]  \n", "what is this?\nImage attached"},
        {"[image jointe] [image jointe] [image jointe]", "3 images attached"},
        {"a [image jointe] in the middle stays", "a [image jointe] in the middle stays"},
        {"  no marker, spaces kept  ", "  no marker, spaces kept  "},
    };
    for (const auto& c : cases) EXPECT_EQ(chat_view::shown_user_text(c.stored), c.shown) << c.stored;
}

TEST(ChatWrittenConversation, MergesByTimeWhenTheyOverlapElseKeepsTheFileFirst) {
    struct Case {
        const char* name;
        std::vector<StoredMessage> kept, shown;
        std::vector<std::string> written;
    };
    // A message is in both lists when text and time agree. In the first case "both" at 5 is
    // shared, so it is written once and the rest is sorted: 1, 5, 5, 7, 9. In the second nothing
    // is shared, so k9 at time 9 stays ahead of s1 at time 1.
    const Case cases[] = {
        {"overlapping: merged by time, ties in shown order",
         {user("k1", 1), user("both", 5), assistant("k7", 7)},
         {user("both", 5), user("s5", 5), assistant("s9", 9)},
         {"k1", "both", "s5", "k7", "s9"}},
        {"no message in both: the file's first, then the shown ones",
         {user("k9", 9)},
         {user("s1", 1)},
         {"k9", "s1"}},
        {"the same text at another time is another message",
         {user("same", 1)},
         {user("same", 2)},
         {"same", "same"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stored_texts(chat_view::written_conversation(c.kept, c.shown)), c.written) << c.name;

    std::vector<StoredMessage> kept, shown;
    for (int i = 0; i < 150; ++i) kept.push_back(user("k" + std::to_string(i), i));
    // Times start at 1000, after the last kept one, and no message is shared. The 300 messages
    // lose their first 100, k0 to k99, which leaves 50 kept and 150 shown.
    for (int i = 0; i < 150; ++i) shown.push_back(user("s" + std::to_string(i), 1000 + i));
    const auto written = chat_view::written_conversation(kept, shown);
    ASSERT_EQ(written.size(), 200u) << "at most 200";
    EXPECT_EQ(written.front().text, "k100") << "the oldest go";
    EXPECT_EQ(written.back().text, "s149");
}

}  // namespace
