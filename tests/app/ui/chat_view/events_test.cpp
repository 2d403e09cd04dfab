// A turn's events sent straight into its channel through the real Reporter, and what the
// frames make of them: the reply and the status lines that split it, the cards' anchors,
// the measures, the parsed actions, a repair's card, the frame's drain budget and the
// history writer's notices.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/ui/chat_view/rig.h"
#include "app/ui/chat_view/chat_view.h"
#include "core/i18n.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
namespace chat_view = cw::app::ui::chat_view;
namespace rig = cw::test::chat;
using cw::app::ui::ChatView;
using cw::app::ui::message::Message;
using cw::app::ui::message::Role;
using cw::chat::perception::Activity;
using Line = std::pair<Role, std::string>;

// Role and text together, in list order, so one comparison covers wording, order and number.
std::vector<Line> lines(const ChatView& v) {
    std::vector<Line> out;
    for (const auto& m : v.messages) out.emplace_back(m.role, m.text);
    return out;
}

using Step = std::function<void(ChatView&, rig::RigTurn&)>;
// The builders return a step to be run later, once the turn exists. The text is captured by value
// because the parameter is gone by then.
Step delta(std::string text) {
    return [text](ChatView&, rig::RigTurn& t) { t.reporter->delta(text); };
}
Step activity(Activity::Kind kind, std::string name, std::uint32_t count) {
    return [=](ChatView&, rig::RigTurn& t) { t.reporter->activity({kind, name, count}); };
}
// Ends the turn with this as the final text. A piece sent afterwards is ignored, which the last
// case below relies on.
Step answer(std::string text) {
    return [text](ChatView& v, rig::RigTurn& t) { rig::answer(v, t, text); };
}
Step truncated() {
    return [](ChatView&, rig::RigTurn& t) { t.reporter->truncated(); };
}
// Releases the reporter, which closes the channel without an end. It has to be the last step of a
// case, since the other steps would go through the emptied pointer.
Step gone() {
    return [](ChatView&, rig::RigTurn& t) { t.reporter.reset(); };
}

const std::string kStopped = "Stopped by user.";
const std::string kCut = "The answer was cut: the model reached its length limit.";

TEST(ChatEvents, SequencesMakeTheRepliesStatusLinesAndAnchors) {
    // The language is a global, and the expected lines are the English ones.
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Line> after;  // after the user's request
        // The number of messages above the card. It starts at 2, and a message put in before the
        // card raises it by one. In the look case the list is request, first reply, notice and
        // second reply, which gives 4. The stop notice lands after the card, so there it stays 2.
        std::size_t anchor;       // of a card made right after the first reply
        bool answered;            // something left for the dispatcher
    };
    // A status line closes the reply written so far, and later text goes into a new reply without
    // its leading blank: " Second sentence." is shown as "Second sentence.". The final text holds
    // the whole answer, so the part already shown is taken off its front. If nothing remains, the
    // new reply is removed; if the front does not match, the replies stay as streamed.
    const Case cases[] = {
        {"two pieces, the second beginning with a blank",
         {delta("Hello"), delta(" world"), answer("Hello world")},
         {{Role::Assistant, "Hello world"}},
         2,
         true},
        {"a look after a first sentence splits the answer",
         {delta("First sentence."), activity(Activity::Kind::Looking, "", 4), delta(" Second sentence."),
          answer("First sentence. Second sentence.")},
         {{Role::Assistant, "First sentence."},
          {Role::Notice, "Looking at the video (4 image(s))…"},
          {Role::Assistant, "Second sentence."}},
         4,
         true},
        {"an analysis before any text goes before the still empty reply",
         {activity(Activity::Kind::Analyzing, "silences", 0), delta("Found one."), answer("Found one.")},
         {{Role::Notice, "Analysis: silences…"}, {Role::Assistant, "Found one."}},
         3,
         true},
        {"a blank final text removes the empty reply",
         {delta("Only this."), activity(Activity::Kind::ReadingTranscript, "", 0), answer("Only this.")},
         {{Role::Assistant, "Only this."}, {Role::Notice, "Reading the transcript…"}},
         3,
         true},
        {"an answer that does not begin with the first segment keeps what the reply shows",
         {delta("Draft."), activity(Activity::Kind::Looking, "", 1), delta(" More."), answer("Something else.")},
         {{Role::Assistant, "Draft."}, {Role::Notice, "Looking at the video (1 image(s))…"}, {Role::Assistant, "More."}},
         4,
         true},
        {"a split answer cut at the length limit",
         {delta("Part one."), activity(Activity::Kind::Looking, "", 2), delta(" Part two"), truncated(),
          answer("Part one. Part two")},
         {{Role::Assistant, "Part one."},
          {Role::Notice, "Looking at the video (2 image(s))…"},
          {Role::Assistant, "Part two"},
          {Role::Notice, kCut}},
         5,
         true},
        {"a closed channel gives cancelled, the text stays",
         {delta("Half"), gone()},
         {{Role::Assistant, "Half"}, {Role::Notice, kStopped}},
         2,
         false},
        {"a closed channel before any text removes the reply",
         {gone()},
         {{Role::Notice, kStopped}},
         2,
         false},
        {"what follows the end is never read",
         {answer("Done."), delta(" and more")},
         {{Role::Assistant, "Done."}},
         2,
         true},
    };
    for (const auto& c : cases) {
        ChatView view(std::nullopt, std::nullopt);
        auto t = rig::start_turn(view, "the request");
        // Added while the list holds the request and the empty reply, so its anchor is 2 before
        // any event is read.
        view.cards.push_back({std::make_unique<rig::StandInCard>(), view.messages.size()});
        // All events are in the channel before the first frame, so the result depends on their
        // order alone and not on timing.
        for (const auto& s : c.steps) s(view, t);
        // A frame drains within its time budget; a slow machine may need a few.
        for (int frames = 0; frames < 1000 && (frames == 0 || view.turn); ++frames) rig::frame(view, std::nullopt);
        EXPECT_FALSE(view.turn) << c.name;
        // The request is common to all cases and is put in front here.
        std::vector<Line> expected{{Role::User, "the request"}};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(lines(view), expected) << c.name;
        EXPECT_EQ(view.cards[0].anchor, c.anchor) << c.name;
        EXPECT_EQ(view.last_answer.text.has_value(), c.answered) << c.name;
    }
}

// Floods one turn with far more events than a frame may take, and checks after each poll that the
// view took no more than its share and showed all it took.
TEST(ChatEvents, TheFramesBudgetHoldsAHundredThousandPiecesInOrder) {
    ChatView view(std::nullopt, std::nullopt);
    auto t = rig::start_turn(view, "count");
    std::string sent;
    for (int i = 0; i < 100'000; ++i) {
        // One letter per piece, so the length of the text equals the number of pieces drained. The
        // letters run through the alphabet, so a lost or swapped piece shows.
        const std::string piece(1, char('a' + i % 26));
        t.reporter->delta(piece);
        sent += piece;
    }
    rig::answer(view, t, sent);
    int frames = 0, asked = 0;
    std::size_t shown = 0;
    while (view.turn) {
        // The callback is how the view asks for another frame; the count is compared with the
        // number of frames at the end.
        view.poll([&] { ++asked; });
        ++frames;
        // Fails the test instead of looping for ever if the turn never ends.
        ASSERT_LT(frames, 200'000);
        // The last poll drops the turn, and the lines below read through it.
        if (!view.turn) break;
        const std::size_t now = view.turn->text.size();
        // The growth since the last frame is the number of pieces this frame took.
        ASSERT_LE(now - shown, chat_view::kDrainEvents) << "frame " << frames;
        // Compared inside ASSERT_TRUE, so a failure does not print two texts of up to 100,000
        // letters.
        ASSERT_TRUE(view.messages.back().text == view.turn->text) << "frame " << frames;
        shown = now;
    }
    // A lower bound only: a frame may also stop early on its time budget, which makes more frames.
    EXPECT_GE(frames, int(100'000 / chat_view::kDrainEvents));
    // The frame that reads the end leaves nothing behind and asks for nothing, hence one less.
    EXPECT_EQ(asked, frames - 1) << "every frame that left events behind asked for the next";
    EXPECT_TRUE(view.messages.back().text == sent) << "the pieces arrived whole and in order";
    ASSERT_TRUE(view.last_answer.text);
    EXPECT_TRUE(*view.last_answer.text == sent);
}

TEST(ChatEvents, MeasuresAreKeptForTheLoadedVideoOnlyOnePerKind) {
    using cw::chat::perception::Measure;
    using cw::chat::perception::Measures;
    using Kind = cw::ffmpeg::detect::Kind;
    const fs::path video = "/videos/talk.mkv";
    ChatView view(std::nullopt, std::nullopt);
    view.loaded_video = video;
    auto facts = std::make_shared<chat_view::VideoFacts>();
    facts->path = video;
    // Time and size together mark the state of the file that the measures belong to.
    facts->stamp = chat_view::FileStamp{fs::file_time_type{std::chrono::seconds(100)}, 4096};
    view.inputs.video_facts = facts;
    auto t = rig::start_turn(view, "measure");
    // A span of one second starting at s, so the numbers tell the spans apart below.
    auto at = [](int s) { return Measure{std::chrono::seconds(s), std::chrono::seconds(s + 1)}; };
    auto frame = [&] { view.poll([] {}); };

    // A different path from the loaded video, so neither the view nor its outbox may take it.
    t.reporter->measures(Measures{"/videos/other.mkv", {at(1)}, Kind::Silences});
    frame();
    EXPECT_FALSE(view.measures) << "another video's measures are dropped";
    EXPECT_FALSE(view.outbox.measures);

    t.reporter->measures(Measures{"/videos/./talk.mkv", {at(1)}, Kind::Silences});
    // A second kind sits between the two Silences. The later Silences replaces the earlier and
    // stands last, so the order becomes Scenes, Silences.
    t.reporter->measures(Measures{video, {at(5)}, Kind::Scenes});
    t.reporter->measures(Measures{video, {at(2), at(3)}, Kind::Silences});  // replaces the first
    frame();
    ASSERT_TRUE(view.measures);
    EXPECT_TRUE(view.outbox.measures);
    // The stamp is stored with the measures, so a later change of the file can be noticed.
    EXPECT_EQ(view.measures_stamp, facts->stamp);
    ASSERT_EQ(view.measures->entries.size(), 2u);
    EXPECT_EQ(view.measures->entries[0].kind, Kind::Scenes);
    EXPECT_EQ(view.measures->entries[1].kind, Kind::Silences);
    EXPECT_EQ(view.measures->entries[1].values, (std::vector<Measure>{at(2), at(3)}));

    // The file changed under the same name: the measures start again.
    auto changed = std::make_shared<chat_view::VideoFacts>(*facts);
    // Changed on a copy, since the view still shares the first facts. Only the size differs, 8192
    // against 4096, and that is enough to make the stamps unequal.
    changed->stamp->size = 8192;
    view.inputs.video_facts = changed;
    t.reporter->measures(Measures{video, {at(7)}, Kind::Black});
    frame();
    // Scenes and Silences belonged to the earlier state of the file, so Black stands alone under
    // the new stamp.
    ASSERT_EQ(view.measures->entries.size(), 1u);
    EXPECT_EQ(view.measures->entries[0].kind, Kind::Black);
    EXPECT_EQ(view.measures_stamp, changed->stamp);
}

TEST(ChatEvents, TheLastParsedActionsGoToTheDispatcherWithTheTurnsVideo) {
    ChatView view(std::nullopt, std::nullopt);
    // Set before the turn starts, as the answer carries the video that the turn was about.
    view.loaded_video = "/videos/a.mp4";
    auto t = rig::start_turn(view, "do it");
    cw::chat::parser::Parsed first, second;
    first.text = "first";
    second.text = "second";
    t.reporter->parsed(first);
    // Sent after the first with no answer in between; the later result replaces the earlier one.
    t.reporter->parsed(second);
    t.reporter->delta("Done.");
    rig::answer(view, t, "Done.");
    view.poll([] {});
    ASSERT_TRUE(view.last_answer.parsed);
    EXPECT_EQ(view.last_answer.parsed->text, "second");
    EXPECT_EQ(view.last_answer.video, fs::path("/videos/a.mp4"));
    EXPECT_EQ(view.last_answer.reply_id, view.messages.back().id);
    // The request and its answer make the two entries.
    EXPECT_EQ(view.stored_shown.size(), 2u) << "the exchange is kept for the history";
}

// A repair is a turn started for a failed card. Its answer goes back to that card instead of the
// dispatcher: a command in it makes a new card, an answer without one ends the retries with a
// notice, and when the failed card is gone only the reply is shown.
TEST(ChatEvents, ARepairsAnswerMakesTheCardOfItsCommandOrEndsTheRetries) {
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::TempDir dir("cw-chat-repair");
    const fs::path video = dir / "clip.mp4";
    cw::test::write_bytes(video, "not really a video");
    // The output is a bare name; the new file is expected in the video's own folder, as dir /
    // "fixed.mp4".
    const std::string block = "```json\n{\"action\":\"ffmpeg\",\"arguments\":\"-t 1 -c copy\",\"output\":\"fixed.mp4\"}\n```";
    struct Case {
        const char* name;
        std::string answer;
        // Index 5 in a list of one card means that the card no longer exists.
        std::size_t card;  // the failed card's index
        bool made;
        std::vector<Line> after;
        const char* log;
    };
    const Case cases[] = {
        {"a command", "This drops the missing stream.\n" + block, 0, true,
         {{Role::Assistant, "This drops the missing stream.\n" + block}}, "chat: ffmpeg retry 2/3 shown on a card"},
        {"no command", "I cannot fix that one.", 0, false,
         {{Role::Assistant, "I cannot fix that one."},
          {Role::Notice, "The AI did not propose a new command, so the retries stop here."}},
         "chat: the retry's answer holds no ffmpeg action"},
        {"the failed card is gone", "Here:\n" + block, 5, false, {{Role::Assistant, "Here:\n" + block}}, nullptr},
    };
    for (const auto& c : cases) {
        auto& logs = cw::test::fresh_log_capture();
        ChatView view(std::nullopt, std::nullopt);
        view.loaded_video = video;
        auto failed = std::make_unique<rig::StandInCard>();
        failed->id = 7;
        failed->video = video;
        // Taken before the pointer is moved into the view. It stays good when the list grows,
        // because that moves the owning pointers and not the cards.
        auto* failed_card = failed.get();
        view.cards.push_back({std::move(failed), 0});
        // Attempt 2 of 3 for the card at c.card. It has to be in place before the answer is
        // drained, or the answer would be handled as an ordinary one.
        view.turn_retry = chat_view::Retry{"the repair request", c.card, 2, 3};
        auto t = rig::start_turn(view, "the repair request");
        t.reporter->delta(c.answer);
        rig::answer(view, t, c.answer);
        view.poll([] {});
        EXPECT_FALSE(view.turn_retry) << c.name;
        EXPECT_FALSE(view.last_answer.text) << c.name << ": a repair's answer is not dispatched";
        std::vector<Line> expected{{Role::User, "the repair request"}};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(lines(view), expected) << c.name;
        ASSERT_EQ(view.cards.size(), c.made ? 2u : 1u) << c.name;
        if (c.made) {
            // The new card stands below the repair's reply, at the end of the conversation.
            EXPECT_EQ(view.cards[1].anchor, view.messages.size()) << c.name;
            EXPECT_EQ(view.cards[1].card->id, 1007u) << c.name;
            // The failed card was asked once, with the output path, the attempt and the limit,
            // which are checked one by one.
            ASSERT_EQ(failed_card->repairs.size(), 1u) << c.name;
            EXPECT_EQ(std::get<0>(failed_card->repairs[0]), dir / "fixed.mp4") << c.name;
            EXPECT_EQ(std::get<1>(failed_card->repairs[0]), 2) << c.name;
            EXPECT_EQ(std::get<2>(failed_card->repairs[0]), 3) << c.name;
        }
        if (c.log) {
            EXPECT_TRUE(logs.has(cw::log::Level::Info, chat_view::kTarget, c.log)) << c.name;
        }
    }

    // A repair that fails ends its chain: no card, nothing stored.
    ChatView view(std::nullopt, std::nullopt);
    view.cards.push_back({std::make_unique<rig::StandInCard>(), 0});
    // This is attempt 1 of 3, so attempts remain, and still the failed turn ends the chain.
    view.turn_retry = chat_view::Retry{"the repair request", 0, 1, 3};
    auto t = rig::start_turn(view, "the repair request");
    t.reporter->finish(cw::err(cw::chat::session::SessionError{cw::chat::session::SessionError::Kind::EmptyAnswer, {}}));
    view.poll([] {});
    EXPECT_FALSE(view.turn_retry);
    EXPECT_EQ(view.cards.size(), 1u);
    EXPECT_TRUE(view.stored_shown.empty());
}

TEST(ChatEvents, TheHistoryWritersNoticesNameTheVideoOnceEachWhenNoTurnRuns) {
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::TempDir dir("cw-chat-notices");
    const fs::path folder = dir / "history";
    // A plain file where the folder belongs makes every write below it fail. Unlike a folder
    // without write permission, this also holds for root.
    cw::test::write_bytes(folder, "a file where the folder should be");
    cw::chat::history_store::HistoryStore store(folder);
    auto writer = cw::chat::history_writer::HistoryWriter::spawn_notifying(store, [] {});
    ASSERT_TRUE(writer);
    ChatView view(std::nullopt, std::nullopt);
    view.set_history(std::move(store), std::move(*writer));
    const fs::path video = dir / "holiday.mp4";
    view.loaded_video = video;
    view.shown_video = video;
    // Store and writer were moved into the view, so from here on the writer is reached through it;
    // the local one has been emptied.
    auto& w = *view.history->writer;
    auto t = rig::start_turn(view, "hello");
    // One save and two clears, all bound to fail. The two clears give equal notices in a row,
    // which must show as a single message.
    w.save(video, {{cw::chat::history_store::StoredRole::User, "hello", 1}});
    w.clear(video);
    w.clear(video);
    // Waits up to ten seconds for the writer to work through its queue, so the notices are ready
    // before the first poll.
    w.flush(std::chrono::steady_clock::now() + std::chrono::seconds(10));

    view.poll([] {});
    // The request and the empty reply, nothing else: the notices wait so that they do not land in
    // the middle of a reply.
    EXPECT_EQ(view.messages.size(), 2u) << "not while a turn runs";
    t.reporter->finish(cw::err(cw::chat::session::SessionError{cw::chat::session::SessionError::Kind::EmptyAnswer, {}}));
    // One poll ends the turn and then shows the waiting notices, so the turn's own error comes
    // first.
    view.poll([] {});
    const std::string where = folder.string();
    std::vector<Line> expected{
        {Role::User, "hello"},
        {Role::Error, "The AI gave an empty answer. Try again or rephrase."},
        {Role::Error, "The conversation of « holiday.mp4 » is not being saved: its file could not be written in the "
                      "folder " + where + ". Check the free space and that this folder can be written to."},
        {Role::Error, "The conversation of « holiday.mp4 » could not be erased from the disk: its file is still in "
                      "the folder " + where + ". Check that this folder can be written to, then clear the "
                      "conversation again."},
    };
    EXPECT_EQ(lines(view), expected) << "two equal notices in a row make one message";
    // Polled once more with nothing new queued, to see that shown notices are used up.
    view.poll([] {});
    EXPECT_EQ(lines(view), expected) << "each notice is shown once";
}

}  // namespace
