// Translation runs against the scripted model server: real subtitle files in a temporary
// folder, the OpenAI wire of a local server entry, short limits passed in.
#include "core/chat/translation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/subtitles/io.h"
#include "support/log_capture.h"
#include "support/model_server.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::chat::translation {
namespace {

using namespace std::chrono_literals;
using namespace cw::test::model;
using test::TempDir;
using test::HttpRequest;
constexpr const char* kPath = "/v1/chat/completions";
using Counts = std::pair<std::uint64_t, std::uint64_t>;

// Cue texts "Line 1", "Line 2", ... one second apart.
std::string srt_text(std::size_t n, const std::function<std::string(std::size_t)>& text = {}) {
    std::string out;
    // Numbers start at 1 to match the cue numbers in the requests. The seconds wrap at 60, so in a
    // file of 100 cues number 60 starts at 0 s and 61 shares its time with 1: longer files have
    // start times that neither rise throughout nor stay unique.
    for (std::size_t i = 1; i <= n; ++i)
        out += fmt::format("{}\n00:00:{:02},000 --> 00:00:{:02},500\n{}\n\n", i, i % 60, i % 60,
                           text ? text(i) : fmt::format("Line {}", i));
    return out;
}

// The numbered lines of a request's user message.
std::vector<std::pair<std::uint64_t, std::string>> asked(const HttpRequest& r) {
    // Reads the request back as the model would see it, so tests can compare what was asked and
    // replies can be built from it. The user message is the second entry, after the system
    // message.
    auto body = json::parse(r.body);
    std::string batch = body["messages"][1]["content"];
    std::vector<std::pair<std::uint64_t, std::string>> out;
    std::size_t at = 0;
    // The bound includes size() so that a batch ending in a newline is handled: the last round
    // takes an empty line, which is skipped, and finds no further newline, which ends the loop.
    while (at <= batch.size()) {
        std::size_t end = batch.find('\n', at);
        std::string line = batch.substr(at, end == std::string::npos ? std::string::npos : end - at);
        auto bar = line.find('|');
        // Lines starting with '#' are context from earlier batches and do not count as asked. The
        // split is at the first bar, so the text may hold bars itself; what stands before it must
        // be a number, or stoull throws.
        if (!line.empty() && line[0] != '#' && bar != std::string::npos)
            out.emplace_back(std::stoull(line.substr(0, bar)), line.substr(bar + 1));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

Reply answer(const std::string& text) {
    return Reply::stream({sse(openai_text(text)), sse(openai_finish("stop")), kDone}, 64);
}

// "N|[fr] text" for every asked line, except what `edit` changes ("" drops the line).
Reply translating(const HttpRequest& r, const std::function<std::string(std::uint64_t, std::string)>& edit = {}) {
    std::string text;
    for (auto& [n, src] : asked(r)) {
        std::string line = fmt::format("{}|[fr] {}", n, src);
        // The edit gets the finished line, number included, so it can change the number, blank the
        // text after the bar, or drop the line.
        if (edit) line = edit(n, line);
        if (!line.empty()) text += line + "\n";
    }
    return answer(text);
}

// Each test sets the server's reply first, then writes an input, starts a run and reads the
// outcome, the requests and the written file. Tests change `limits` before starting, since the run
// gets them at its start.
struct TranslationRun : ::testing::Test {
    TempDir dir;
    ModelServer server;
    // Two retry delays go with three attempts: the first one and one after each delay. They are
    // kept at 10 ms so that retries cost the tests hardly any time.
    TranslateLimits limits{{10ms, 10ms}, 5s, 10s};

    // The capture is reached through a free function and outlives the fixture, so without clearing
    // it a log line from an earlier test could satisfy a has() check.
    void SetUp() override { test::log_capture().clear(); }

    fs::path file(const std::string& name, const std::string& text) {
        test::write_bytes(dir / name, text);
        return dir / name;
    }
    ProviderLink link() const {
        // The base address already ends in /v1, so the requests arrive at kPath. The key is empty
        // and there is no store, which suits the local server entry.
        return {"test-model", "", server.url("/v1"), providers::catalog::find("lmstudio"), nullptr};
    }
    TranslateRequest request(const fs::path& input, std::optional<fs::path> output = std::nullopt) const {
        return {input, "fr", std::nullopt, std::move(output)};
    }
    static Finished finish(TranslateRun& run) {
        // The outcome is collected by polling. If it does not come in time, the check below
        // records a failure and an empty Finished is returned, so the caller fails on its own
        // assertion instead of reading an absent value.
        test::wait_until([&] { return run.poll() != nullptr; }, 2 * test::kPatience, 5ms);
        EXPECT_TRUE(run.outcome().has_value());
        return run.outcome() ? *run.outcome() : Finished{};
    }
    Finished translate(const fs::path& input, std::optional<fs::path> output = std::nullopt) {
        auto run = start_translate_with(request(input, std::move(output)), link(), limits);
        return finish(run);
    }
    std::vector<subtitles::Cue> cues_of(const fs::path& p) {
        // The written file is read back through the subtitle reader, not compared as bytes. A file
        // that cannot be read gives no cues, which is why callers assert the size before they
        // index.
        auto r = subtitles::read_file_with(p, std::nullopt);
        EXPECT_TRUE(r.has_value()) << p;
        return r ? r->subtitles.cues : std::vector<subtitles::Cue>{};
    }
    std::vector<HttpRequest> chats() const {
        // This covers all chat requests since the server was created, so a test with several runs
        // has to subtract the count it had before.
        std::vector<HttpRequest> out;
        for (auto& r : server.requests())
            if (r.path == kPath) out.push_back(r);
        return out;
    }
};

TEST_F(TranslationRun, CleanRunWritesEveryCueBesideTheInput) {
    server.on(kPath, [](const HttpRequest& r) { return translating(r); });
    // The language in the input's name is replaced, not added to: movie.en.srt becomes
    // movie.fr.srt.
    auto input = file("movie.en.srt", srt_text(45));
    auto run = start_translate_with(request(input), link(), limits);
    Finished f = finish(run);

    ASSERT_TRUE(f.result.is_done()) << f.result.text;
    EXPECT_EQ(f.kind, "translate_subtitles");
    EXPECT_EQ(f.result.text, "created: movie.fr.srt (45 cues)");
    EXPECT_FALSE(f.result.detail);
    EXPECT_EQ(f.output, dir / "movie.fr.srt");
    EXPECT_EQ(run.progress(), Counts(45, 45));
    EXPECT_FALSE(run.thinking());

    auto before = cues_of(input);
    auto after = cues_of(dir / "movie.fr.srt");
    ASSERT_EQ(after.size(), 45u);
    // Only the text may change. Comparing by index with the input's cues also shows that no line
    // moved to another cue's time.
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].text, "[fr] " + before[i].text);
        EXPECT_EQ(after[i].start_ms, before[i].start_ms);
        EXPECT_EQ(after[i].end_ms, before[i].end_ms);
    }
    // Two batches, one request each; the second carries the last three accepted lines.
    auto sent = chats();
    // The 45 cues split into 40 and 5, which is why the second request starts at number 41.
    ASSERT_EQ(sent.size(), 2u);
    auto body = json::parse(sent[1].body);
    EXPECT_EQ(body["model"], "test-model");
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_NE(std::string(body["messages"][0]["content"]).find("into French (fr)."), std::string::npos);
    EXPECT_TRUE(std::string(body["messages"][1]["content"])
                    .starts_with("# Line 38\n# [fr] Line 38\n# Line 39\n# [fr] Line 39\n# Line 40\n# [fr] Line 40\n41|"));
    EXPECT_EQ(asked(sent[1]).front().first, 41u);
    EXPECT_TRUE(test::log_capture().has(log::Level::Info, kTarget, "translate: lmstudio: 45 cues in 2 batch(es)"));

    // The next translation of the same file takes the next free name; a free requested name is used.
    EXPECT_EQ(translate(input).output, dir / "movie.2.fr.srt");
    EXPECT_EQ(translate(input, dir / "chosen.srt").output, dir / "chosen.srt");
    // The call before has just written chosen.srt, so the name is no longer free. The run falls
    // back to siblings, where movie.fr.srt and movie.2.fr.srt exist already, and takes number 3.
    EXPECT_EQ(translate(input, dir / "chosen.srt").output, dir / "movie.3.fr.srt");
}

TEST_F(TranslationRun, AssCommentsStayAndDialogueIsTranslated) {
    server.on(kPath, [](const HttpRequest& r) { return translating(r); });
    auto input = file("show.ssa",
                      "[Script Info]\nScriptType: v4.00+\n\n[Events]\n"
                      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                      "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hello\\Nthere\n"
                      "Comment: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,keep me\n"
                      "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,Bye\n");
    Finished f = translate(input);
    ASSERT_TRUE(f.result.is_done()) << f.result.text;
    EXPECT_EQ(f.output, dir / "show.fr.ssa");
    auto cues = cues_of(dir / "show.fr.ssa");
    // The comment is not sent to the model but must still be written back in its place between the
    // two dialogue lines.
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text, "[fr] Hello\nthere");
    EXPECT_EQ(cues[1].text, "keep me");
    EXPECT_EQ(cues[2].text, "[fr] Bye");
    // Numbers count the lines to translate, not the cues of the file: "Bye" is the third cue but
    // is asked as 2. A line break inside a cue travels as <br>, because a real one would split the
    // numbered line, and it is a break again in the written file.
    EXPECT_EQ(asked(chats().at(0)), (std::vector<std::pair<std::uint64_t, std::string>>{{1, "Hello<br>there"}, {2, "Bye"}}));
}

TEST_F(TranslationRun, RateLimitIsRetriedAfterTheGivenDelayNotRetryAfter) {
    // The handler runs while the test thread waits in finish(), hence the atomic. Its old value
    // tells the first request from the repeat.
    std::atomic<int> calls{0};
    server.on(kPath, [&](const HttpRequest& r) {
        if (calls++ == 0) return Reply::error(429, openai_error("slow down", "rate_limit", nullptr), {{"Retry-After", "30"}});
        return translating(r);
    });
    Finished f = translate(file("a.srt", srt_text(3)));
    ASSERT_TRUE(f.result.is_done()) << f.result.text;
    EXPECT_EQ(chats().size(), 2u);
    EXPECT_TRUE(test::log_capture().has(log::Level::Warn, kTarget, "translate: lmstudio: attempt 1: rate limited (HTTP 429), retry in 30 s"));
}

// Two kinds of bad answer are told apart. A missing number makes the whole answer doubtful, while
// a line with an unusable text costs only that line and its neighbours are kept.
TEST_F(TranslationRun, AMissingLineHasTheBatchAskedAgainWholeAndRefusedLinesStayUntranslated) {
    std::atomic<int> calls{0};
    server.on(kPath, [&](const HttpRequest& r) {
        const int call = calls++;
        return translating(r, [&](std::uint64_t n, std::string line) -> std::string {
            if (n == 10 && call == 0) return "";                   // missing at first
            if (n == 3) return "3|00:00:01,000 --> 00:00:02,000";  // always refused by the check
            return line;
        });
    });
    auto input = file("talk.srt", srt_text(10));
    Finished f = translate(input);
    ASSERT_TRUE(f.result.is_done()) << f.result.text;
    EXPECT_EQ(f.result.text, "created: talk.fr.srt (10 cues, 1 left untranslated: 3)");
    EXPECT_EQ(f.result.detail, "1 left untranslated: 3");

    // The first answer lacks a line, so none of its lines is taken: any could be shifted.
    auto sent = chats();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(asked(sent[1]), asked(sent[0]));
    EXPECT_EQ(asked(sent[1]).size(), 10u);
    EXPECT_EQ(asked(sent[2]), (std::vector<std::pair<std::uint64_t, std::string>>{{3, "Line 3"}}));
    EXPECT_EQ(asked(sent[3]), (std::vector<std::pair<std::uint64_t, std::string>>{{3, "Line 3"}}));
    auto cues = cues_of(dir / "talk.fr.srt");
    ASSERT_EQ(cues.size(), 10u);
    // A line that was given up keeps its source text, so the cue is neither empty nor missing.
    EXPECT_EQ(cues[2].text, "Line 3");
    EXPECT_EQ(cues[9].text, "[fr] Line 10");
}

TEST_F(TranslationRun, InjectedNumberingAndThinkingAreNotTakenAsLines) {
    std::atomic<int> calls{0};
    server.on(kPath, [&](const HttpRequest& r) {
        const int call = calls++;
        if (call == 0)  // a number twice and one never asked: nothing of it is taken
            return answer("<think>1|plan 2|plan</think>Here you go:\n1|Un\n1|Uno\n2|Deux\n99|Extra\n 3 | Trois\n");
        // Numbers inside the think block and the greeting are ignored, and the spaces around " 3 "
        // do not matter. All three asked numbers appear once, so this answer is taken.
        if (call == 1) return answer("<think>1|plan 2|plan</think>Here you go:\n1|Un\n2|Deux\n 3 | Trois 4|Quatre\n");
        return translating(r);
    });
    Finished f = translate(file("a.srt", srt_text(3)));
    ASSERT_TRUE(f.result.is_done()) << f.result.text;
    auto sent = chats();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(asked(sent[1]), asked(sent[0]));
    auto cues = cues_of(dir / "a.fr.srt");
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text, "Un");
    EXPECT_EQ(cues[1].text, "Deux");
    EXPECT_EQ(cues[2].text, "Trois 4|Quatre") << "4 was not asked: only text";
}

TEST_F(TranslationRun, AnswersThatLoseTheNumberingAreNeverWrittenShifted) {
    using Lines = std::vector<std::pair<std::uint64_t, std::string>>;
    // The correct translation of a line. A wrong answer below puts it under another line's number,
    // which the comparison with the source cues would reveal.
    auto fr = [](const std::pair<std::uint64_t, std::string>& l) { return "[fr] " + l.second; };
    struct Fault {
        const char* name;
        std::function<std::string(const Lines&)> answer;
    };
    const Fault faults[] = {
        {"drops the second line and numbers on",
         [&](const Lines& l) {
             std::string out;
             for (std::size_t i = 0; i + 1 < l.size(); ++i) out += fmt::format("{}|{}\n", l[i].first, fr(l[i ? i + 1 : 0]));
             return out;
         }},
        {"merges the second and third lines and numbers on",
         [&](const Lines& l) {
             std::string out = fmt::format("{}|{}\n{}|{} {}\n", l[0].first, fr(l[0]), l[1].first, fr(l[1]), l[2].second);
             for (std::size_t i = 2; i + 1 < l.size(); ++i) out += fmt::format("{}|{}\n", l[i].first, fr(l[i + 1]));
             return out;
         }},
        {"repeats a number",
         [&](const Lines& l) {
             std::string out;
             // The third line goes out under the second number: 1, 2, 2, 4 and so on. One number
             // comes twice and 3 not at all.
             for (std::size_t i = 0; i < l.size(); ++i) out += fmt::format("{}|{}\n", l[i == 2 ? 1 : i].first, fr(l[i]));
             return out;
         }},
        {"answers two lines in one",
         [&](const Lines& l) {
             std::string out;
             for (std::size_t i = 0; i < l.size(); ++i) {
                 out += fmt::format("{}|{}", l[i].first, fr(l[i]));
                 if (i == 1) out += fmt::format(" {}|{}", l[2].first, fr(l[2]));
                 out += "\n";
             }
             return out;
         }},
        {"splits a line and numbers on past the batch",
         [&](const Lines& l) {
             std::string out = fmt::format("{}|{}\n{}|[fr] Li\n", l[0].first, fr(l[0]), l[1].first);
             for (std::size_t i = 2; i < l.size(); ++i) out += fmt::format("{}|{}\n", l[i].first, fr(l[i - 1]));
             return out + fmt::format("{}|{}\n", l.back().first + 1, fr(l.back()));
         }},
    };
    // The fault shows whenever more lines than `up_to` are asked at once: the halves of the
    // twelve lines are then answered well, or only single lines are.
    struct Depth { std::size_t up_to; std::size_t requests; };
    for (const Fault& fault : faults) {
        // A batch is asked twice whole and then halved. With a depth of 6 the halves succeed: 2 +
        // 2 requests. With a depth of 1 each half of six fails once and is asked line by line: 2 +
        // 2 + 12.
        for (const Depth depth : {Depth{6, 2 + 2}, Depth{1, 2 + 2 + 12}}) {
            SCOPED_TRACE(fmt::format("{}, up to {} lines answered well", fault.name, depth.up_to));
            // A folder of its own for each round keeps talk.fr.srt free; in the shared one the
            // second round would write talk.2.fr.srt.
            TempDir here;
            server.on(kPath, [&](const HttpRequest& r) {
                const Lines lines = asked(r);
                // Wrong answers are built for 12 or 6 lines, never fewer, so the builders above
                // may index the third line. They take the numbers from the request, as the second
                // half does not begin at 1.
                return lines.size() > depth.up_to ? answer(fault.answer(lines)) : translating(r);
            });
            const std::size_t before = chats().size();
            test::write_bytes(here / "talk.srt", srt_text(12));
            auto run = start_translate_with(request(here / "talk.srt"), link(), limits);
            Finished f = finish(run);
            ASSERT_TRUE(f.result.is_done()) << f.result.text;
            EXPECT_EQ(f.result.text, "created: talk.fr.srt (12 cues)");
            EXPECT_EQ(chats().size() - before, depth.requests);
            // Lines that were asked several times still count once, so the progress ends at 12 and
            // not above it.
            EXPECT_EQ(run.progress(), Counts(12, 12));
            const auto source = cues_of(here / "talk.srt");
            const auto written = cues_of(here / "talk.fr.srt");
            ASSERT_EQ(written.size(), source.size());
            for (std::size_t i = 0; i < written.size(); ++i) {
                EXPECT_EQ(written[i].text, "[fr] " + source[i].text) << "cue " << i + 1;
                EXPECT_EQ(written[i].start_ms, source[i].start_ms);
                EXPECT_EQ(written[i].end_ms, source[i].end_ms);
            }
        }
    }
}

TEST_F(TranslationRun, AModelThatGivesTheLinesBackUnchangedWritesNothing) {
    // The first `echoed` lines come back as they were sent.
    struct Case { std::size_t echoed; std::optional<std::string> source; std::string outcome; };
    // More than half of the lines unchanged fails the run: 6 of 10 does, 5 of 10 does not and is
    // merely reported. With "FR-ca" as source the language is the target's own, whatever the case
    // or region, so even 10 of 10 is written.
    const Case cases[] = {
        {10, std::nullopt, "10 of 10 subtitle lines came back unchanged, not translated: nothing was written"},
        {6, "en", "6 of 10 subtitle lines came back unchanged, not translated: nothing was written"},
        {5, std::nullopt, "created: m.fr.srt (10 cues, 5 returned unchanged: 1, 2, 3, 4, 5)"},
        {10, "FR-ca", "created: m.fr.srt (10 cues, 10 returned unchanged: 1, 2, 3, 4, 5\u2026)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} echoed, from {}", c.echoed, c.source.value_or("an unnamed language")));
        TempDir here;
        server.on(kPath, [&](const HttpRequest& r) {
            std::string text;
            for (auto& [n, src] : asked(r)) text += fmt::format("{}|{}{}\n", n, n <= c.echoed ? "" : "[fr] ", src);
            return answer(text);
        });
        test::write_bytes(here / "m.srt", srt_text(10));
        auto run = start_translate_with({here / "m.srt", "fr", c.source, std::nullopt}, link(), limits);
        Finished f = finish(run);
        EXPECT_EQ(f.result.text, c.outcome);
        // The file must exist exactly when the run reports success; a failed run may leave nothing
        // under the output name.
        EXPECT_EQ(fs::exists(here / "m.fr.srt"), f.result.is_done());
    }
}

TEST_F(TranslationRun, HugeAnswerIsCutAndReadAsFarAsItCame) {
    server.on(kPath, [](const HttpRequest&) {
        // Both lines are complete, newline included, before the filler starts. The filler forms a
        // line without a number, so cutting it anywhere does not touch the two translations.
        std::vector<std::string> events{sse(openai_text("1|Un\n2|Deux\n"))};
        const std::string filler(60'000, 'z');
        for (int i = 0; i < 150; ++i) events.push_back(sse(openai_text(filler)));  // 9 MB of text
        events.push_back(sse(openai_finish("stop")));
        events.push_back(kDone);
        return Reply::stream(events, 65'536, 2ms);
    });
    Finished f = translate(file("a.srt", srt_text(2)));
    ASSERT_TRUE(f.result.is_done()) << f.result.text;
    // Hitting the size limit is not a failed attempt: the text received so far is used and no
    // second request follows. The client closes the connection itself, which the hang-up below
    // confirms.
    EXPECT_EQ(chats().size(), 1u);
    EXPECT_TRUE(server.wait_hang_up(5s));
    EXPECT_EQ(cues_of(dir / "a.fr.srt")[1].text, "Deux");
}

TEST_F(TranslationRun, StallIsCutByTheStallLimitAndRetried) {
    std::atomic<int> calls{0};
    server.on(kPath, [&](const HttpRequest& r) {
        if (calls++ < 2) {
            Reply stalled = Reply::stream({sse(openai_text("1|")), sse(openai_text("Un"))});
            // Each event is set as one piece, so the 3 s pause falls between "1|" and "Un", far
            // beyond the 200 ms stall limit set below.
            stalled.pieces = {sse(openai_text("1|")), sse(openai_text("Un"))};
            stalled.pause = 3s;
            return stalled;
        }
        return translating(r);
    });
    limits.stall = 200ms;
    Finished f = translate(file("a.srt", srt_text(2)));
    ASSERT_TRUE(f.result.is_done()) << f.result.text;
    // Two stalled attempts and the good one. The third is the last that is allowed, so one more
    // stall would have left the lines untranslated.
    EXPECT_EQ(chats().size(), 3u);
    EXPECT_TRUE(test::log_capture().has(log::Level::Warn, kTarget,
                                        "translate: lmstudio: attempt 1: a batch timed out after 200ms without a piece"));
    EXPECT_TRUE(test::log_capture().has(log::Level::Warn, kTarget,
                                        "translate: lmstudio: attempt 2: a batch timed out after 200ms without a piece"));
}

TEST_F(TranslationRun, ReasoningKeepsTheAttemptAliveAndRaisesTheThinkingFlag) {
    std::atomic<bool> seen_thinking{false};
    // The handler has to look at the run, but it is registered before the run exists. The optional
    // stands in for it until emplace, and the mutex orders that write against the read in the
    // handler.
    std::optional<TranslateRun> run;
    std::mutex run_mutex;
    server.on(kPath, [&](const HttpRequest& r) {
        std::vector<std::string> events;
        for (int i = 0; i < 16; ++i) events.push_back(sse(openai_reasoning("hmm ")));
        Reply out = translating(r);
        // The reasoning goes in front of the answer's own pieces, so indexes 0 to 15 are reasoning
        // and the text starts at 16.
        out.pieces.insert(out.pieces.begin(), events.begin(), events.end());
        // 3.2 s of reasoning against a 2 s stall limit, each piece ten times inside it.
        out.pause = 200ms;
        out.before_piece = [&](std::size_t i) {
            // By piece 8 eight pieces of reasoning have gone out and no answer text has, so the
            // flag must be up at this point.
            if (i != 8) return;
            std::lock_guard l(run_mutex);
            if (run && run->thinking()) seen_thinking = true;
        };
        return out;
    });
    limits.stall = 2s;
    {
        // The lock is held across the start: a handler that reaches the look at `run` early waits
        // until the handle is in place.
        std::lock_guard l(run_mutex);
        run.emplace(start_translate_with(request(file("a.srt", srt_text(2))), link(), limits));
    }
    Finished f = finish(*run);
    ASSERT_TRUE(f.result.is_done()) << f.result.text;
    // A single request shows that reasoning counts as a sign of life. If only answer text reset
    // the stall clock, the attempt would have been cut after 2 s and repeated.
    EXPECT_EQ(chats().size(), 1u);
    EXPECT_TRUE(seen_thinking.load());
    EXPECT_FALSE(run->thinking());
}

TEST_F(TranslationRun, AttemptLongerThanTheTotalLimitEnds) {
    // Pieces keep coming, so only the limit in all can end the attempt.
    Reply slow;
    slow.headers = {{"Content-Type", "text/event-stream"}};
    // 200 pieces at 20 ms apart make about 4 s, well past the total limit of 150 ms, while no gap
    // comes near the 2 s stall limit.
    for (int i = 0; i < 200; ++i) slow.pieces.push_back(sse(openai_text(".")));
    slow.pause = 20ms;
    server.on(kPath, slow);
    limits.stall = 2s;
    limits.total = 150ms;
    Finished f = translate(file("a.srt", srt_text(2)));
    EXPECT_EQ(f.result.text, "2 of 2 subtitle lines could not be translated: nothing was written");
    EXPECT_EQ(chats().size(), 3u);
    EXPECT_TRUE(test::log_capture().has(log::Level::Warn, kTarget,
                                        "translate: lmstudio: attempt 3: a batch timed out after 150ms in all"));
    EXPECT_FALSE(fs::exists(dir / "a.fr.srt"));
}

TEST_F(TranslationRun, UntranslatedLimit) {
    // Lines 1..k always come back empty: given up after three attempts each.
    for (std::uint64_t k : {10u, 11u}) {
        TempDir here;
        std::atomic<int> calls{0};
        server.on(kPath, [&, k](const HttpRequest& r) {
            ++calls;
            // The number is kept and only the text is blank. Returning "" would drop the line,
            // make the whole answer count as incomplete and change the number of requests.
            return translating(r, [&](std::uint64_t n, std::string line) { return n <= k ? std::to_string(n) + "|" : line; });
        });
        test::write_bytes(here / "m.srt", srt_text(100));
        auto run = start_translate_with(request(here / "m.srt"), link(), limits);
        Finished f = finish(run);
        if (k == 10) {
            ASSERT_TRUE(f.result.is_done()) << f.result.text;
            EXPECT_EQ(f.result.text, "created: m.fr.srt (100 cues, 10 left untranslated: 1, 2, 3, 4, 5\u2026)");
        } else {
            EXPECT_EQ(f.result.text, "11 of 100 subtitle lines could not be translated: nothing was written");
            EXPECT_FALSE(fs::exists(here / "m.fr.srt"));
        }
        EXPECT_EQ(calls.load(), 5);  // three for the first batch, one for each other
        // Lines that were given up count as dealt with, so the progress is full even when nothing
        // is written.
        EXPECT_EQ(run.progress(), Counts(100, 100));
    }
}

TEST_F(TranslationRun, RefusedKeyEndsAtOnceWithoutRetry) {
    server.on(kPath, Reply::error(401, openai_error("bad key", "invalid_request_error", "invalid_api_key")));
    Finished f = translate(file("a.srt", srt_text(2)));
    EXPECT_EQ(f.result.text, "the API key was refused (HTTP 401): nothing was written");
    EXPECT_FALSE(f.output);
    // Unlike a rate limit or a busy server, a refused key is not tried again, since the same key
    // would be sent.
    EXPECT_EQ(chats().size(), 1u);
}

TEST_F(TranslationRun, KeyFromTheStoreTravelsOnlyInItsHeader) {
    // No session bus: the store keeps its keys in the encrypted file.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("DISPLAY");
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    const std::string key = "sk-translate-5e1f0c9a7b3d";
    auto store = std::make_shared<secrets::SecretStore>(dir / "keys.v2.dat");
    ASSERT_TRUE(store->set("openai_compatible", secrets::ApiKey(key)).has_value());
    server.on(kPath, [](const HttpRequest& r) { return translating(r); });
    ProviderLink l = link();
    // The entry and the store are changed together: the key was stored under this entry's name,
    // and the link itself still carries none.
    l.spec = providers::catalog::find("openai_compatible");
    l.secrets = store;
    auto run = start_translate_with(request(file("a.srt", srt_text(2))), l, limits);
    Finished f = finish(run);
    ASSERT_TRUE(f.result.is_done()) << f.result.text;
    // Looks at what the server received, so a key that also slipped into the address or the body
    // would be noticed. The next line checks the log in the same way.
    EXPECT_TRUE(server.key_only_in("Authorization", key));
    EXPECT_TRUE(log_free_of(key));
}

TEST_F(TranslationRun, FilesWithoutLinesFailBeforeAnyRequest) {
    struct Case {
        std::string name;
        std::string text;
        std::string outcome;
    };
    const std::vector<Case> cases{
        {"empty.srt", "", "the file holds no subtitle line to translate: nothing was written"},
        {"notes.ass",
         "[Script Info]\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,note\n",
         "the file holds only comments, no line to translate: nothing was written"},
        {"bad.vtt", "00:00:01.000 --> 00:00:02.000\nno header\n", "a WebVTT file must start with WEBVTT"},
    };
    // No reply is registered in this test. The outcome has to come from reading the file, and the
    // empty request list at the end confirms that no model was asked.
    for (const auto& c : cases) EXPECT_EQ(translate(file(c.name, c.text)).result.text, c.outcome) << c.name;
    // A missing input does not make the start fail: a run comes back as usual and its outcome
    // carries the reason.
    EXPECT_EQ(translate(dir / "gone.srt").result.text, "the subtitle file could not be read or written");
    EXPECT_TRUE(chats().empty());
}

TEST_F(TranslationRun, CancelDuringTheWaitEndsAtOnce) {
    server.on(kPath, Reply::error(503, openai_error("busy", "server_error", nullptr)));
    // The 503 is one that gets retried, so the run goes into a wait of 60 s. The cancellation has
    // to interrupt that wait rather than be noticed after it.
    limits.retry_delays = {60s, 60s};
    auto input = file("a.srt", srt_text(2));
    auto run = start_translate_with(request(input), link(), limits);
    ASSERT_TRUE(test::wait_until([&] { return !chats().empty(); }));
    ASSERT_EQ(chats().size(), 1u);
    run.cancel();
    // A second cancel must change nothing: the outcome is still the one cancellation text.
    run.cancel();
    Finished f = finish(run);
    EXPECT_EQ(f.result.text, "the translation was cancelled: nothing was written");
    EXPECT_FALSE(f.result.detail);
    EXPECT_FALSE(fs::exists(dir / "a.fr.srt"));
}

TEST_F(TranslationRun, DroppingARunningHandleStopsItsStream) {
    Reply stalled = Reply::stream({sse(openai_text("1|"))});
    stalled.stall = 120s;  // a hang-up seen below came before the stall's end
    server.on(kPath, stalled);
    // Raised above the server's own stall of 120 s, so that the stall limit is not what closes the
    // connection.
    limits.stall = 300s;
    {
        auto run = start_translate_with(request(file("a.srt", srt_text(2))), link(), limits);
        // Waits until the request has arrived; otherwise the handle could be dropped before any
        // stream was open and there would be nothing to hang up.
        ASSERT_TRUE(test::wait_until([&] { return !chats().empty(); }));
        ASSERT_EQ(chats().size(), 1u);
    }
    EXPECT_TRUE(server.wait_hang_up(test::kPatience));
    EXPECT_FALSE(fs::exists(dir / "a.fr.srt"));
}

TEST(TranslateRunHandle, ClosedChannelReadsAsCancelledOrUnknown) {
    for (bool cancel : {true, false}) {
        auto ch = make_channel<Finished>();
        runtime::Task<Finished> task(std::move(ch.receiver), std::stop_source{});
        // A handle put together by hand, with no work behind it, so the test alone decides when
        // the channel closes.
        TranslateRun run(std::nullopt, std::move(task), std::stop_source{}, std::make_shared<SharedProgress>(),
                         std::make_shared<std::atomic<bool>>(false));
        EXPECT_EQ(run.poll(), nullptr);
        if (cancel) run.cancel();
        // Replacing the sender destroys the old one and closes the channel without a result.
        // poll() then has to make up an outcome, and whether cancel() was called before decides
        // which text it gives.
        ch.sender = {};
        const Finished* f = run.poll();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->result.text, cancel ? "the translation was cancelled: nothing was written"
                                         : "the translation stopped unexpectedly: its result is unknown");
        EXPECT_EQ(f->kind, "translate_subtitles");
        EXPECT_EQ(run.progress(), Counts(0, 0));
    }
    // The language is trimmed and compared without regard to case. One without a text of its own,
    // such as "de", gets the English sentence.
    EXPECT_EQ(cancelled_reason_in(" FR "), "la traduction a été annulée : rien n'a été écrit");
    EXPECT_EQ(cancelled_reason_in("de"), "the translation was cancelled: nothing was written");

    // A wait too long for the clock still ends when the token fires.
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    // Adding the largest duration to the current time would overflow, and a deadline computed that
    // way could lie in the past. The wait has to depend on the token here, which fires after 20
    // ms.
    wait_or_cancel(Duration::max(), stop.get_token());
    // The thread holds a reference to `stop` and must be joined before either goes out of scope;
    // destroying a joinable std::thread ends the program.
    canceller.join();
    EXPECT_TRUE(stop.stop_requested());
}

}  // namespace
}  // namespace cw::chat::translation
