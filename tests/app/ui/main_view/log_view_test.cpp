// The command log's lines: the bound, the in-place rewrite, the error count, the times, the
// texts from outside kept as data.
#include <gtest/gtest.h>

#include "app/ui/main_view/log_view.h"
#include "core/utf8.h"

using namespace cw::app::ui;
using namespace std::chrono;
using log_view::Level;
namespace ev = log_view::event;

namespace {

// A fixed start instead of the real clock, so the elapsed times can be compared exactly.
const steady_clock::time_point T0{};

struct LogCase : ::testing::Test {
    std::vector<std::filesystem::path> opened;
    log_view::Log log{T0, [this](const std::filesystem::path& p) { opened.push_back(p); }};
    void push(const log_view::Event& e, seconds at = 1s) { log.push(e, T0 + at); }
    // Counts the errors afresh from the lines, as a check on the running count in `log.errors`,
    // which must follow every line added or dropped.
    std::size_t counted_errors() const {
        std::size_t n = 0;
        for (const auto& l : log.lines) n += l.level == Level::Error;
        return n;
    }
};

TEST_F(LogCase, EachEventWritesItsLines) {
    const struct {
        const char* name;
        log_view::Event event;
        std::vector<std::string> lines;
        Level level;
    } cases[] = {
        {"started", ev::Started{"ffmpeg -i a.mp4 b.mp4"}, {"started: ffmpeg -i a.mp4 b.mp4"}, Level::Normal},
        {"transcribing", ev::Transcribing{"talk.mp4", "fr"}, {"transcription: talk.mp4 (fr)"}, Level::Normal},
        {"done", ev::Done{2500ms, "cut.mp4"}, {"done, exit 0 in 2.5 s: cut.mp4"}, Level::Normal},
        {"finished", ev::Finished{1240ms, "talk.srt"}, {"done in 1.2 s: talk.srt"}, Level::Normal},
        {"refused", ev::Refused{"no"}, {"refused by the barrier: no"}, Level::Error},
        {"failed", ev::Failed{"exit 1", {"a", "b", "c"}},
         {"failed: exit 1", "    a", "    b", "    c"}, Level::Error},
        {"undone", ev::Undone{std::filesystem::path("/v"), "2 files"}, {"undo: 2 files"}, Level::Normal},
        // Arguments are filled once: a placeholder inside one stays as written.
        {"placeholder", ev::Transcribing{"{1}", "en"}, {"transcription: {1} (en)"}, Level::Normal},
        // Control characters are shown, not obeyed.
        {"controls", ev::Started{"a\nb\x1b[2J"}, {"started: a\u240Ab\u241B[2J"}, Level::Normal},
    };
    for (const auto& c : cases) {
        // The cases share one log, so it is emptied before each of them.
        log.clear();
        push(c.event, 3s);
        ASSERT_EQ(log.lines.size(), c.lines.size()) << c.name;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(log.lines[i].text, c.lines[i]) << c.name;
            EXPECT_EQ(log.lines[i].level, c.level) << c.name;
            EXPECT_EQ(log.lines[i].elapsed, 3s) << c.name;
        }
        // Errors are counted by line, not by event: "failed" with three details makes four.
        EXPECT_EQ(log.errors, c.level == Level::Error ? c.lines.size() : 0u) << c.name;
        // The folder belongs to the first line of an undo; the first line of any other event has
        // none.
        if (std::holds_alternative<ev::Undone>(c.event)) EXPECT_EQ(log.lines[0].path, std::filesystem::path("/v"));
        else EXPECT_FALSE(log.lines[0].path) << c.name;
    }
}

TEST_F(LogCase, TheBoundDropsTheOldestAndTheErrorCountFollows) {
    // 1 + 998 + 1 lines fill the log to exactly 1000. The next push drops the oldest, the refusal
    // "first", so "started: 0" comes to the front and the error count goes from 2 to 1.
    push(ev::Refused{"first"});
    for (int i = 0; i < 998; ++i) push(ev::Started{std::to_string(i)});
    push(ev::Refused{"last"});
    EXPECT_EQ(log.lines.size(), 1000u);
    EXPECT_EQ(log.errors, 2u);
    push(ev::Started{"the 1,001st"});
    EXPECT_EQ(log.lines.size(), 1000u);
    EXPECT_EQ(log.lines.front().text, "started: 0");
    EXPECT_EQ(log.errors, 1u);
    EXPECT_EQ(counted_errors(), 1u);
    // One event that writes three lines at the bound drops three old ones, and adds three errors
    // to the one left.
    push(ev::Failed{"x", {"1", "2"}});
    EXPECT_EQ(log.errors, counted_errors());
}

TEST_F(LogCase, LaunchedRewritesTheStartedLineWhileItIsKept) {
    push(ev::Started{"card text"}, 1s);
    push(ev::Done{1s, "x"}, 2s);
    // Launched replaces the text of the earlier started line, though another line has come after
    // it. The count stays at 2.
    push(ev::Launched{"ffmpeg -y real"}, 5s);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].text, "started: ffmpeg -y real");
    EXPECT_EQ(log.lines[0].elapsed, 1s) << "its time stays";

    // Once the bound drops that line, Launched writes a new one, which is rewritten next.
    for (int i = 0; i < 999; ++i) push(ev::Refused{"r"});
    EXPECT_FALSE(log.in_place);
    push(ev::Launched{"second"}, 9s);
    EXPECT_EQ(log.lines.back().text, "started: second");
    EXPECT_EQ(log.lines.back().elapsed, 9s);
    // "third" takes the place of "second", so the line before it is still a refusal.
    push(ev::Launched{"third"}, 10s);
    EXPECT_EQ(log.lines.back().text, "started: third");
    EXPECT_EQ(log.lines[log.lines.size() - 2].text, "refused by the barrier: r");

    // The line keeps its place while older lines go.
    push(ev::Started{"kept"});
    // The log is full, so this push drops a line at the front and moves "kept" one place up. The
    // rewrite has to follow that shift to hit the last line but one.
    push(ev::Refused{"r"});
    push(ev::Launched{"moved"});
    EXPECT_EQ(log.lines[log.lines.size() - 2].text, "started: moved");
}

TEST_F(LogCase, ClearKeepsTheFilterAndForgetsTheRewrite) {
    log.errors_only = true;
    push(ev::Started{"a"});
    push(ev::Refused{"b"});
    log.clear();
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(log.errors, 0u);
    EXPECT_TRUE(log.errors_only);
    // Without the forgetting, this would write to a line that clear has removed. It adds a line of
    // its own instead.
    push(ev::Launched{"c"});
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(LogCase, TimesReadAsHoursMinutesSeconds) {
    // Hours run on past two digits, parts of a second are cut and not rounded (59999 ms reads 59
    // s), and a negative time reads as zero.
    const std::pair<nanoseconds, const char*> cases[] = {
        {0s, "00:00:00"}, {3h + 5min + 9s, "03:05:09"}, {100h, "100:00:00"}, {59999ms, "00:00:59"}, {-5s, "00:00:00"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(log_view::clock_text(d), text);
    push(ev::Started{"a"}, -3s);
    EXPECT_EQ(log.lines.back().elapsed, 0s) << "a clock that went backwards";
}

TEST_F(LogCase, CopyAllFollowsTheFilterAndCarriesFolders) {
    push(ev::Started{"ffmpeg"}, 1s);
    push(ev::Failed{"bad", {"detail"}}, 2s);
    push(ev::Undone{std::filesystem::path("/videos/out"), "1 file"}, 3s);
    // The folder of an undo follows on an indented line of its own, without a time. With the
    // filter on, that line goes together with its undo.
    EXPECT_EQ(log.copied(),
              "00:00:01  started: ffmpeg\n00:00:02  failed: bad\n00:00:02      detail\n00:00:03  undo: 1 file\n"
              "    /videos/out\n");
    log.errors_only = true;
    EXPECT_EQ(log.copied(), "00:00:02  failed: bad\n00:00:02      detail\n");
    log.clear();
    push(ev::Started{"x"});
    // The filter outlives clear, and the one line left is no error, so there is nothing to show.
    EXPECT_FALSE(log.shows_any());
}

TEST_F(LogCase, AnEndlessLineIsCut) {
    const std::string huge(1'000'000, 'x');
    push(ev::Started{huge});
    const std::string& t = log.lines.back().text;
    // The limit counts characters, and the ellipsis comes on top of it, hence the + 1.
    EXPECT_EQ(cw::utf8::count(t), log_view::kMaxLineChars + 1);
    EXPECT_TRUE(t.ends_with("…"));
    // Four-byte characters and invalid bytes.
    std::string wide;
    // 5000 characters of four bytes each. A cut made by bytes could split one of them and leave
    // invalid UTF-8.
    for (int i = 0; i < 5000; ++i) wide += "\xF0\x9F\x8E\xAC";
    wide += "\xFF";
    const std::string c = log_view::cleaned(wide);
    EXPECT_TRUE(cw::utf8::is_valid(c));
    EXPECT_EQ(cw::utf8::count(c), log_view::kMaxLineChars + 1);
    EXPECT_EQ(log_view::cleaned(std::string(4000, 'y')), std::string(4000, 'y')) << "at the bound, not cut";
}

}  // namespace
