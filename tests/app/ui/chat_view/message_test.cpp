// One message's text split into prose and fenced blocks, and the blocks' titles; the search
// over the conversation: its matching rule, stepping and counter, and what it keeps.
#include <gtest/gtest.h>

#include <array>

#include "app/ui/chat_view/chat_view.h"
#include "app/ui/chat_view/message.h"
#include "core/i18n.h"

using namespace cw::app::ui;
using message::Segment;

namespace {

// An expected prose piece has the block flag off and an empty word, so comparing whole segments
// also checks that split leaves both that way.
Segment prose(std::string_view t) { return {false, {}, t}; }
Segment block(std::string_view lang, std::string_view t) { return {true, lang, t}; }

// A fence's own lines and the newline before the closing fence belong to no segment, while prose
// keeps its newlines. In "```\na\n```\n\n   \n```\nb\n```" the first closing line takes its
// newline with it, which leaves "\n   \n" as prose between the blocks "a" and "b". That blank
// prose stays a segment, whereas an empty text gives none at all.
TEST(MessageSplit, ProseAndFencedBlocks) {
    const struct {
        const char* name;
        std::string text;
        std::vector<Segment> segments;
        // A title names the action only when the block reads as JSON whose action is a string.
        // Otherwise it is the fence's word, or "Code" when there is no word, so the half-streamed
        // {"action": "ff is titled "json".
        std::vector<std::string> titles;  // of the blocks, in order
    } cases[] = {
        {"prose then an action block", "Here is the cut.\n```json\n{\"action\": \"ffmpeg\", \"args\": 1}\n```\n",
         {prose("Here is the cut.\n"), block("json", "{\"action\": \"ffmpeg\", \"args\": 1}")}, {"Action: ffmpeg"}},
        {"yaml", "```yaml\na: 1\n```", {block("yaml", "a: 1")}, {"yaml"}},
        {"not JSON, no word", "```\nls -l\n```", {block("", "ls -l")}, {"Code"}},
        {"action a number", "```json\n{\"action\": 3}\n```", {block("json", "{\"action\": 3}")}, {"json"}},
        {"action a number, no word", "```\n{\"action\": 3}\n```", {block("", "{\"action\": 3}")}, {"Code"}},
        {"unclosed while streaming", "Wait\n```json\n{\"action\": \"ff", {prose("Wait\n"), block("json", "{\"action\": \"ff")},
         {"json"}},
        {"a fence with a word inside a fence is code", "```\na\n```python\nb\n```\nafter",
         {block("", "a\n```python\nb"), prose("after")}, {"Code"}},
        {"four backticks close", "```sh\nx\n````\ny", {block("sh", "x"), prose("y")}, {"sh"}},
        {"blank prose between blocks", "```\na\n```\n\n   \n```\nb\n```",
         {block("", "a"), prose("\n   \n"), block("", "b")}, {"Code", "Code"}},
        {"carriage returns", "```\r\na\r\n```\r\n", {block("", "a")}, {"Code"}},
        {"only prose", "plain %s ##x", {prose("plain %s ##x")}, {}},
        {"empty", "", {}, {}},
        {"indented fence", "  ```json  \n{}\n  ```  ", {block("json", "{}")}, {"json"}},
    };
    for (const auto& c : cases) {
        const auto got = message::split(c.text);
        EXPECT_EQ(got, c.segments) << c.name;
        std::vector<std::string> titles;
        // Titles are made from the segments that split returned, not from the expected ones, so
        // the two functions are checked as they work together.
        for (const auto& s : got)
            if (s.block) titles.push_back(message::block_title(s));
        EXPECT_EQ(titles, c.titles) << c.name;
    }
    // A block too large to be read as JSON keeps its word.
    const std::string big = "{\"action\": \"ffmpeg\", \"pad\": \"" + std::string(70'000, 'x') + "\"}";
    // This JSON is well formed and has a string action, so its size of just over 70,000 bytes is
    // the one thing that keeps the title from being "Action: ffmpeg".
    EXPECT_EQ(message::block_title(block("json", big)), "json");
    // Deep nesting is refused by the reader, not the stack.
    const std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
    EXPECT_EQ(message::block_title(block("", deep)), "Code");
}

// The searches run on a bare view with no window or frame: messages go straight into its list, and
// a message's index is the order in which it was added.
struct Search : ::testing::Test {
    ChatView view{std::nullopt, std::nullopt};
    void add(std::string text) { view.messages.push_back(message::Message::make(message::Role::Assistant, std::move(text))); }
};

TEST_F(Search, MatchesStepsAndCounts) {
    add("Cut the intro");
    add("The CUT is ready");
    add("nothing here");
    add("ÉCLAIR and Ärger");
    add("last cut");
    const struct {
        std::string query;
        std::vector<std::size_t> hits;
    } cases[] = {
        {"cut", {0, 1, 4}}, {"CUT", {0, 1, 4}}, {"  cut ", {0, 1, 4}}, {"   ", {}}, {"", {}},
        {"éclair", {3}},    {"ärger", {3}},     {"zzz", {}},
    };
    for (const auto& c : cases) {
        // A whole new bar replaces the old one for each case, so no index is carried over from the
        // query before. A query that trims to nothing matches no message rather than all of them.
        view.search = chat_view::SearchBar{.query = c.query};
        EXPECT_EQ(view.search_matches(), c.hits) << c.query;
    }
    view.search = chat_view::SearchBar{.query = "cut"};
    // The index counts within the hits, not the messages. The hits for "cut" are messages 0, 1 and
    // 4, so three steps forward from the first hit give 1, 2 and then 0 again.
    for (std::size_t expect : {1u, 2u, 0u}) {
        view.step_search(true);
        EXPECT_EQ(view.search->index, expect);
    }
    // The scroll target is a message's id, not its place in the list, so it has to be compared
    // with the id of the message that the hit points to.
    EXPECT_EQ(view.scroll_target, view.messages[0].id);
    view.step_search(false);
    EXPECT_EQ(view.search->index, 2u) << "back from the first goes to the third";
    EXPECT_EQ(view.scroll_target, view.messages[4].id);

    // A blank query shows no counter at all; "No matches" is kept for a query that really looked
    // for something.
    EXPECT_EQ(chat_view::search_counter("  ", 0, 0), "");
    EXPECT_EQ(chat_view::search_counter("x", 0, 0), "No matches");
    EXPECT_EQ(chat_view::search_counter("cut", 2, 3), "3/3");
    // The index starts at zero and the shown number at one. With index 4 and only 3 hits left, 4
    // modulo 3 is 1, which is shown as 2.
    EXPECT_EQ(chat_view::search_counter("cut", 4, 3), "2/3") << "shown modulo a count that shrank";
}

TEST_F(Search, LowersEachMessageOnceAndRecomputesOnlyOnChange) {
    for (int i = 0; i < 100; ++i) add("message " + std::to_string(i));
    view.search = chat_view::SearchBar{.query = "message 9"};
    // "message 9" is found in message 9 and in messages 90 to 99, which makes eleven.
    EXPECT_EQ(view.search_matches().size(), 11u);
    const std::size_t lowered = view.search_cache.lowerings;
    EXPECT_EQ(lowered, 100u);
    view.search->query = "message 99";
    EXPECT_EQ(view.search_matches().size(), 1u);
    EXPECT_EQ(view.search_cache.lowerings, lowered) << "a new query lowers nothing again";
    // A streamed piece changes one message.
    view.messages[5].text += " and message 99";
    // Code that edits a text in place bumps the revision with it. Message 5 now reads "message 5
    // and message 99", so it joins message 99 as a hit at the cost of one more lowering.
    ++view.messages[5].revision;
    EXPECT_EQ(view.search_matches().size(), 2u);
    EXPECT_EQ(view.search_cache.lowerings, lowered + 1);
    // A query past the cap is cut.
    view.search->query = std::string(1000, 'm');
    EXPECT_TRUE(view.search_matches().empty());
    // The cached query is read after search_matches has run, since that call brings the cache up
    // to date. The letter m is one byte, so the cut falls exactly on the cap.
    EXPECT_EQ(view.search_cache.query.size(), chat_view::kMaxQuery);
}

}  // namespace

#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "tests/app/ui/kit/frames.h"

namespace {

// The view is a member of the fixture, so its layouts last from one frame to the next, and the
// tests can tell a reused layout from a new one by the build count.
struct ListFrames : cw::test::KitFrames {
    ChatView view{std::nullopt, std::nullopt};
    std::string composer;
    double t = 1;
    void step() {
        frame(t += 0.02, ImVec2(-100, -100), false, [&] {
            ImGui::SetCursorScreenPos(ImVec2(0, 0));
            view.messages_list(ImVec2(400, 500), std::nullopt);
        });
    }
};

TEST_F(ListFrames, ALongHistoryIsLaidOutOnceAndOnlyRowsInViewAreDrawn) {
    for (int i = 0; i < 300; ++i)
        view.messages.push_back(message::Message::make(message::Role::Assistant, "row " + std::to_string(i) + " %s%n ##x"));
    step();
    step();
    const std::size_t built = view.layouts.builds;
    // Two layouts for each of 300 rows give the bound of 600. The count is taken after two frames
    // because the width may still change between them.
    EXPECT_LE(built, 600u) << "once, and once more when the scroll bar took its width";
    step();
    EXPECT_EQ(view.layouts.builds, built) << "nothing laid out again";
    std::size_t rows = 0;
    bool last_drawn = false;
    for (const auto& tx : records::texts()) {
        // The comparison adds one for a drawn row and zero for other text. Between 4 and 39 of the
        // 300 rows may be drawn in a list 500 high, so neither an empty list nor a full one
        // passes.
        rows += tx.text.starts_with("row ");
        last_drawn |= tx.text == "row 299 %s%n ##x";
    }
    EXPECT_GT(rows, 3u);
    EXPECT_LT(rows, 40u);
    EXPECT_TRUE(last_drawn) << "the list keeps to the bottom, the text drawn as it is";
    // A streamed piece lays out that message alone.
    view.messages.back().text += " more";
    ++view.messages.back().revision;
    step();
    EXPECT_EQ(view.layouts.builds, built + 1);
}

}  // namespace

namespace {

TEST_F(ListFrames, TheComposerGrowsFromTwoToFiveRows) {
    float line = 0;
    // The current font is there only inside a frame, so one frame is run just to measure the line
    // height that the expected heights are built from.
    frame(1, ImVec2(-100, -100), false, [&] { line = cw::app::ui::text::measure(ImGui::GetFont(), 15, "Ag").y; });
    const struct {
        std::string text;
        bool turn;
        float rows;
    } cases[] = {
        {"", false, 2}, {"one line", false, 2}, {"a\nb", false, 2}, {"a\nb\nc", false, 3},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9", false, 5},
    };
    // Two rows stand 68 high and each further row adds one line, so nine lines of text, held to
    // five rows, give 68 plus three lines.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(chat_view::composer_height(c.text, 400, c.turn), 68 + (c.rows - 2) * line) << c.text;
    // A line that just fits without a turn wraps once the turn's wider reserve takes its room.
    std::string edge;
    while (cw::app::ui::text::measure(ImGui::GetFont(), 15, edge + "w").x < 400 - 20 - 70 - 4) edge += "w";
    // The loop stops at the widest run of w that stays below 400 - 20 - 70 - 4 = 306. Without a
    // turn it fits on one row, and the x makes two; with a turn the run takes two rows, so there
    // are three.
    EXPECT_FLOAT_EQ(chat_view::composer_height(edge + "\nx", 400, false), 68);
    EXPECT_FLOAT_EQ(chat_view::composer_height(edge + "\nx", 400, true), 68 + line);
    EXPECT_EQ(chat_view::tiles_that_fit(400), 6u);
    // A width too small for a single tile gives zero, the lowest value the unsigned count can
    // hold.
    EXPECT_EQ(chat_view::tiles_that_fit(55), 0u);
}

}  // namespace

namespace cw::app::ui::message {
namespace {

// A note made in one language reads in each of the others once the language changed, its
// argument (itself a note) too; what people and the model wrote stays as written.
TEST(MessageLanguage, ANoteMadeInOneLanguageReadsInTheLanguageThatDrawsIt) {
    const std::uint8_t langs[] = {i18n::ENGLISH, i18n::FRENCH, i18n::SPANISH};
    const i18n::Text why = i18n::Text::of("Net.Refused", {"127.0.0.1:8000"});
    const i18n::Text said = i18n::Text::of("Chat.Error", {why});
    for (std::uint8_t made : langs) {
        for (std::uint8_t drawn : langs) {
            if (made == drawn) continue;
            SCOPED_TRACE(std::string(i18n::code_of(made)) + " then " + std::string(i18n::code_of(drawn)));
            // The language is set before the note is made, because the note takes its first text
            // from the language current at that moment.
            i18n::CURRENT = made;
            std::vector<Message> list{Message::note(Role::Error, said), Message::make(Role::Assistant, "Bonjour")};
            EXPECT_EQ(list[0].text, said.in(made));
            const std::uint64_t revision = list[0].revision;
            i18n::CURRENT = drawn;
            follow_language(list);
            // The reason is kept in a named string because the argument array holds only a view of
            // it; a temporary would be gone before fill reads it.
            const std::string reason = why.in(drawn);
            const std::array<std::string_view, 1> args{reason};
            // The expected line is put together by hand from the template and the translated
            // reason, so a reason left in the first language would show up here.
            EXPECT_EQ(list[0].text, i18n::fill(i18n::text_at(drawn, "Chat.Error"), args));
            EXPECT_NE(list[0].text, said.in(made));
            EXPECT_GT(list[0].revision, revision) << "the row is laid out again";
            EXPECT_EQ(list[1].text, "Bonjour");
            const std::uint64_t settled = list[0].revision;
            follow_language(list);
            EXPECT_EQ(list[0].revision, settled) << "made once per change";
        }
    }
    // The current language is global to the process, so it is put back for the tests that run
    // afterwards.
    i18n::CURRENT = i18n::ENGLISH;
}

}  // namespace
}  // namespace cw::app::ui::message
