// The scripted runs' steps as tables over the views' state: plain values, no window.
#include <gtest/gtest.h>

#include <functional>

#include "app/script/steps.h"
#include "core/chat/history_writer.h"
#include "core/i18n.h"
#include "support/env_var.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "tests/app/script/fixture.h"

using namespace std::chrono_literals;
using namespace cw::app::script;
using cw::test::card_status;
using cw::test::kT0;
using cw::test::MediaTime;
using cw::test::ScriptViews;
namespace ui = cw::app::ui;
using Role = ui::message::Role;
using CK = ui::CardStatus::Kind;
using RK = StepResult::Kind;

namespace {

// Flattens a result into one string, so that a table row checks the kind and the failure text with
// a single comparison and a mismatch prints readably. Only a failure carries its text along.
std::string shown(const StepResult& r) {
    switch (r.kind) {
    case RK::Done: return "Done";
    case RK::Wait: return "Wait";
    case RK::Failed: return "Failed: " + r.text;
    }
    // Reached for a kind outside the three above. The empty string equals no expected text in the
    // tables below, so such a result makes its row fail.
    return {};
}

// Builds the expected string of a failure. The prefix must stay the same as the one shown()
// writes, or the failure rows stop matching.
std::string failed(std::string text) { return "Failed: " + text; }

// No chat server named by the environment unless a test says so.
struct Unset {
    // Clears both variables for the process when it is constructed. It has no destructor, so
    // nothing puts the old values back; a test that needs an address or a video sets it after
    // this.
    Unset() {
        ::unsetenv(kServerVariable);
        ::unsetenv(kVideoVariable);
    }
};

}  // namespace

// Every wait at the edge of its limit: one nanosecond short of the whole seconds is a wait,
// the limit itself the failure; a clock that reads earlier than the start waits.
TEST(ScriptLimits, EveryWaitAtItsEdge) {
    // One wait, with the limit it must keep and the text it must fail with. The check gets fresh
    // views and a fresh script at each instant tried.
    struct Case {
        const char* name;
        // The first elapsed time that counts as a failure. With 30 s, 29.999999999 s still waits
        // and 30 s fails.
        std::chrono::seconds limit;
        // Sets up the views and the script with the wait's start at kT0, then runs the check.
        std::function<StepResult(ScriptViews&, Script&, Instant now)> check;
        // The failure text without the "Failed: " prefix, which failed() adds in the loop below.
        std::string text;
    };
    // Puts a picture on screen and marks playback as begun at kT0. The step then does not start
    // the 30 s again at the instant it is called with.
    auto playing_open = [](ScriptViews& v, Script& s) {
        v.show_picture();
        s.playing_since = kT0;
    };
    // Each row sets up just enough state to get past the earlier parts of its step, so that the
    // text proves which wait ran out, not merely that some wait did.
    const std::vector<Case> cases = {
        {"picture", 30s,
         [](ScriptViews& v, Script&, Instant now) { return wait_for_picture(v.player.status(), kT0, now); },
         "no picture of the video within 30 s"},
        {"answer", 30s, [](ScriptViews&, Script&, Instant now) { return wait_for_answer(true, {}, kT0, now); },
         "no answer in the chat within 30 s"},
        {"playback", 30s,
         [&](ScriptViews& v, Script& s, Instant now) {
             playing_open(v, s);
             auto w = v.world();
             return playing(s, w, now);
         },
         "the position did not pass 1 s within 30 s of playback"},
        {"subtitle line", 30s,
         [&](ScriptViews& v, Script& s, Instant now) {
             // The position is put one nanosecond past 1 s by the second argument. The playback
             // part is then satisfied, and what remains to wait for is the subtitle line; at a
             // position of 1 s or less the playback text would come instead.
             playing_open(v, s);
             v.show_picture({0, 0}, {1, 1});
             s.scenario = Scenario::Subtitles;
             s.step_started = kT0;
             auto w = v.world();
             return run_step(s, w, now);
         },
         "no subtitle line on the picture within 30 s of playback"},
        {"seek shown", 30s,
         [](ScriptViews& v, Script& s, Instant now) {
             // No picture and no message are set up, hence "None" and "false" in the expected
             // text.
             s.asked_at = kT0;
             return seek_shown(s, v.world(), now);
         },
         "the player did not show 2 s within 30 s (picture at None, outcome shown: false)"},
        {"cut", 60s,
         [](ScriptViews& v, Script&, Instant now) {
             // The views hold no card, so the limit ends in the missing card's text. CutTable
             // covers the other text, for a card that is there but does not finish.
             bool clicked = false;
             return wait_for_cut(v.chat, v.files.rows, clicked, kT0, now);
         },
         "no action card under the answer"},
        {"read-back", 90s,
         [](ScriptViews& v, Script& s, Instant now) {
             // The chat has no messages here, which is the 0 in the expected text; the ReadBack
             // test reaches the same limit with two messages.
             s.asked_at = kT0;
             auto w = v.world();
             return read_back(s, w, now);
         },
         "the video's conversation was not read back (messages: 0)"},
        {"compare button", 20s,
         [](ScriptViews& v, Script& s, Instant now) {
             // The picture, the question and the cut are marked as behind the script, so the step
             // goes straight to looking for the button. No text is painted, so it finds none.
             v.show_picture();
             s.scenario = Scenario::Compare;
             s.step_started = s.asked_at = s.compare_since = kT0;
             auto w = v.world();
             return run_step(s, w, now);
         },
         "the cut's card offered no « Compare » to click within 20 s"},
        {"compare pictures", 20s,
         [](ScriptViews& v, Script& s, Instant now) {
             // The same state as the row above plus a recorded click. That alone moves the step on
             // to the second wait, with its own text and its own 20 s counted from the click.
             v.show_picture();
             s.scenario = Scenario::Compare;
             s.step_started = s.asked_at = s.compare_since = s.compare_clicked_at = kT0;
             auto w = v.world();
             return run_step(s, w, now);
         },
         "« Compare » did not show both pictures within 20 s (view open: false, pictures: 0)"},
    };
    // Three instants per row: the last one that waits, the first one that fails, and one before
    // the start.
    for (const Case& c : cases) {
        // Views and script are built anew for each instant. The checks write to them, for example
        // the click flag or the start times, and a call at one instant must not change the result
        // at the next.
        auto at = [&](Instant now) {
            ScriptViews v;
            Script s = Script::make("/shots", Scenario::Smoke);
            return shown(c.check(v, s, now));
        };
        EXPECT_EQ(at(kT0 + c.limit - 1ns), "Wait") << c.name;
        EXPECT_EQ(at(kT0 + c.limit), failed(c.text)) << c.name;
        // The elapsed time is minus 100 s here. It must compare as less than the limit; taken as
        // an unsigned number it would be huge and end the wait at once.
        EXPECT_EQ(at(kT0 - 100s), "Wait") << c.name;
    }
    // The bare comparison without a step around it: 59.999 s is not rounded up to 60 s, and
    // exactly 60 s counts as reached.
    EXPECT_FALSE(limit_reached(kT0, kT0 + 59s + 999ms, 60s));
    EXPECT_TRUE(limit_reached(kT0, kT0 + 60s, 60s));
}

// The picture must sit within 100 ms of 2 s, either side, counted in whole nanoseconds.
TEST(ScriptSteps, SeekShownAtTheEdges) {
    // A picture time and whether the seek's outcome is the last message. Both must be right for
    // the step to be done.
    struct Case {
        MediaTime pts;
        bool outcome_last;
        const char* expected;
    };
    // 2.1 s is 100,000,000 ns away from 2 s and passes; 2.100000001 s is 100,000,001 ns away and
    // waits. Below 2 s, 1.9 s passes and 1.899999999 s waits. Rounding to milliseconds would
    // accept both of the waiting values.
    const std::vector<Case> cases = {
        {{2, 100'000'000}, true, "Done"},
        {{2, 200'000'000}, true, "Wait"},
        {{1, 900'000'000}, true, "Done"},
        {{1, 899'999'999}, true, "Wait"},
        {{2, 100'000'001}, true, "Wait"},
        {{2, 0}, true, "Done"},
        {{2, 0}, false, "Wait"},
    };
    for (const Case& c : cases) {
        ScriptViews v;
        Script s = Script::make("/shots", Scenario::ChatSeek);
        s.asked_at = kT0;
        v.show_picture(c.pts);
        v.answered(std::string(kSeekQuestion));
        // Without this message the chat ends with the answer. The step then keeps waiting even
        // though the picture stands exactly at 2 s.
        if (c.outcome_last) v.say(Role::Done, "Seeked to 00:00:02");
        EXPECT_EQ(shown(seek_shown(s, v.world(), kT0 + 1s)), c.expected) << c.pts.secs << "." << c.pts.nanos;
    }
    // At the limit the failure tells where the picture was.
    ScriptViews v;
    Script s = Script::make("/shots", Scenario::ChatSeek);
    s.asked_at = kT0;
    v.show_picture({2, 200'000'000});
    v.say(Role::Done, "Seeked");
    // 2.2 s is 200 ms off, twice the tolerance, so the outcome is shown but the picture does not
    // match. The text gives both facts separately, which tells a wrong position from a missing
    // message.
    EXPECT_EQ(shown(seek_shown(s, v.world(), kT0 + 30s)),
              failed("the player did not show 2 s within 30 s (picture at Some(2.2s), outcome shown: true)"));
    // A picture of an older request is no picture of the seek.
    v.player.media->controller.player.seeks += 1;
    // The picture is still the one at 2.2 s; what changed is the player's seek count. The picture
    // no longer belongs to the latest request, so the text reports None and not the old position.
    EXPECT_EQ(shown(seek_shown(s, v.world(), kT0 + 30s)),
              failed("the player did not show 2 s within 30 s (picture at None, outcome shown: true)"));
    // A failed action anywhere in the chat, and a failed player, end the step at once.
    v.say(Role::Failed, "the seek went wrong");
    v.say(Role::Done, "later note");
    // Called at kT0, so no time has passed and the limit plays no part. The failed message is not
    // the last one, which shows that looking at the end of the chat would not be enough.
    EXPECT_EQ(shown(seek_shown(s, v.world(), kT0)), failed("the answer's action failed: the seek went wrong"));
    ScriptViews broken;
    broken.player.refusal = "no such file";
    // A fresh set of views, because the failed message above would end the step before the
    // player's refusal could be seen.
    EXPECT_EQ(shown(seek_shown(s, broken.world(), kT0)), failed("the player failed: no such file"));
}

// These forms appear inside the steps' limit texts, as in "(card: Done("cut.mp4"))", so a change
// here changes those texts too.
TEST(ScriptSteps, CardStatusDebugForms) {
    // Kinds with a text put it in quotes and escape it: the quotes in say "no" get a backslash,
    // and a line break becomes the two characters \n. A status thus stays on one line inside a
    // failure text.
    const std::vector<std::pair<ui::CardStatus, std::string>> cases = {
        {card_status(CK::Checking), "Checking"},
        {card_status(CK::Ready), "Ready"},
        {card_status(CK::Confirm), "Confirm"},
        {card_status(CK::Queued), "Queued"},
        {card_status(CK::Refused, "say \"no\""), "Refused(\"say \\\"no\\\"\")"},
        {card_status(CK::Running), "Running"},
        {card_status(CK::Done, "cut.mp4"), "Done(\"cut.mp4\")"},
        {card_status(CK::Failed, "line\nbreak"), "Failed(\"line\\nbreak\")"},
        {card_status(CK::Dismissed), "Dismissed"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(status.debug(), text);
}

// "retry"'s first step: the first card without a repair attempt, row by row.
TEST(ScriptSteps, RetryFailingCardTable) {
    // One state of the failing card. The click flag says whether Run was already pressed before
    // the call; the last field says whether this call must press it.
    struct Case {
        std::optional<ui::CardStatus> card;  // none: no card
        bool clicked;
        // Time since the question was asked, which is where this step's 60 s start.
        std::chrono::seconds after;
        std::string expected;
        bool pressed = false;
    };
    // This step wants the card to fail, so a failure with a reason is "Done" and a finished run is
    // an error. Refused, finished, failed and dismissed cards decide at once, after 1 s; the other
    // states wait until 60 s and then name the card's status. A reason of nothing but white space
    // counts as none.
    const std::vector<Case> cases = {
        {std::nullopt, false, 59s, "Wait"},
        {std::nullopt, false, 60s, failed("no action card under the answer")},
        {card_status(CK::Ready), false, 1s, "Wait", true},
        {card_status(CK::Ready), true, 59s, "Wait"},
        {card_status(CK::Ready), true, 60s, failed("the card did not fail within 60 s (card: Ready)")},
        {card_status(CK::Refused, "outside the folder"), false, 1s,
         failed("the failing command was refused: outside the folder")},
        {card_status(CK::Done, "retry.mp4"), false, 1s, failed("the failing command created retry.mp4 instead of failing")},
        {card_status(CK::Failed, "Stream map '0:s:7' matches no streams."), false, 1s, "Done"},
        {card_status(CK::Failed, " \n\t"), false, 1s, failed("the card failed without a reason")},
        {card_status(CK::Dismissed), false, 1s, failed("the failing command's card was dismissed")},
        {card_status(CK::Checking), false, 60s, failed("the card did not fail within 60 s (card: Checking)")},
        {card_status(CK::Confirm), false, 60s, failed("the card did not fail within 60 s (card: Confirm)")},
        {card_status(CK::Queued), false, 59s, "Wait"},
        {card_status(CK::Running), false, 60s, failed("the card did not fail within 60 s (card: Running)")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ScriptViews v;
        Script s = Script::make("/shots", Scenario::Retry);
        // With the question marked as asked, the step does not try to reach a chat server and goes
        // on to the answer and its card.
        s.step_started = s.asked_at = kT0;
        s.clicked = c.clicked;
        v.show_picture();
        v.answered(std::string(kRetryQuestion));
        // A repair card before it is not the one looked at.
        v.card(card_status(CK::Done, "other.mp4"), "attempt 2/3");
        // In rows without a card the repair card above is the one card in the chat. The step must
        // still report that there is none, so it cannot simply take the first card it finds.
        cw::test::TestCard* card = c.card ? &v.card(*c.card) : nullptr;
        auto w = v.world();
        EXPECT_EQ(shown(run_step(s, w, kT0 + c.after)), c.expected) << "row " << i;
        // The card notes the video of each run it is told to start, so the count shows whether
        // this call pressed Run. The row that is Ready and already clicked must stay at 0: the
        // button is pressed once per run.
        if (card) {
            EXPECT_EQ(card->runs.size(), c.pressed ? 1u : 0u) << "row " << i;
        }
        // Run must be given the chat's video, and the script must remember the press; without that
        // flag the next call would start the command again.
        if (c.pressed) {
            EXPECT_EQ(card->runs[0], v.video);
            EXPECT_TRUE(s.clicked);
        }
    }
}

// "retry"'s second step: the last card whose run is a repair attempt, and the browser's rows.
TEST(ScriptSteps, RetryRepairCardTable) {
    // One state of the repair card, with the file names the browser lists at that moment.
    struct Case {
        std::optional<ui::CardStatus> card;
        std::vector<std::string> listed;
        std::chrono::seconds after;
        std::string expected;
        bool clicked = false;
    };
    // A finished card is not enough: retry.mp4 must also be listed, and until then the step waits
    // up to 60 s. Another file name fails at once, even when the browser lists it. Confirm fails
    // at once here, unlike in the first step, because it means that the file is already there.
    const std::vector<Case> cases = {
        {std::nullopt, {}, 59s, "Wait"},
        {std::nullopt, {}, 60s, failed("the retry's card never appeared under the answer")},
        {card_status(CK::Ready), {}, 1s, "Wait"},
        {card_status(CK::Ready), {}, 60s, failed("the retry did not end with retry.mp4 in the browser within 60 s (card: Ready)"),
         true},
        {card_status(CK::Refused, "not allowed"), {}, 1s, failed("the retry was refused: not allowed")},
        {card_status(CK::Confirm), {}, 1s, failed("retry.mp4 already exists beside the video")},
        {card_status(CK::Done, "retry.mp4"), {"clip.mp4", "retry.mp4"}, 1s, "Done"},
        {card_status(CK::Done, "retry.mp4"), {"clip.mp4"}, 59s, "Wait"},
        {card_status(CK::Done, "retry.mp4"), {"clip.mp4"}, 60s,
         failed("the retry did not end with retry.mp4 in the browser within 60 s (card: Done(\"retry.mp4\"))")},
        {card_status(CK::Done, "retry-2.mp4"), {"clip.mp4", "retry-2.mp4"}, 1s,
         failed("the retry created retry-2.mp4 instead of retry.mp4 (browser lists: [\"clip.mp4\", \"retry-2.mp4\"])")},
        {card_status(CK::Failed, "again"), {}, 1s, failed("the retry failed: again")},
        {card_status(CK::Dismissed), {}, 1s, failed("the retry's card was dismissed")},
        {card_status(CK::Running), {}, 60s,
         failed("the retry did not end with retry.mp4 in the browser within 60 s (card: Running)")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ScriptViews v;
        Script s = Script::make("/shots", Scenario::Retry);
        s.step = 1;
        s.asked_at = kT0;
        // Five seconds after the question on purpose. The rows at 60 s must fail, so the limit is
        // counted from the question: counted from this instant only 55 s would have passed and
        // they would still wait.
        s.step_started = kT0 + 5s;  // the second step's own picture wait
        s.clicked = c.clicked;
        v.show_picture();
        v.files.rows = cw::test::rows_named(c.listed);
        // It carries no attempt text. In the rows without a repair card it is the last card in the
        // chat, and the step must still say that the retry's card never appeared.
        v.card(card_status(CK::Failed, "the first attempt"));  // the failing card, not looked at
        cw::test::TestCard* card = c.card ? &v.card(*c.card, "attempt 2/3") : nullptr;
        auto w = v.world();
        EXPECT_EQ(shown(run_step(s, w, kT0 + c.after)), c.expected) << "row " << i;
        // A ready repair card is run by the script itself: once if it was not clicked before, not
        // again if it was.
        if (card && c.card->kind == CK::Ready) {
            EXPECT_EQ(card->runs.size(), c.clicked ? 0u : 1u) << "row " << i;
        }
    }
}

// "full"'s fifth step: the answer's last card must become ready; it is not run.
TEST(ScriptSteps, FullCardTable) {
    // One state of the answer's last card and the time since the question.
    struct Case {
        std::optional<ui::CardStatus> card;
        std::chrono::seconds after;
        std::string expected;
    };
    // Ready is the goal here, so a card that is already running or done does not satisfy the step
    // and ends in the limit's text. Refused, Confirm, Failed and Dismissed cannot become ready by
    // waiting and fail after 1 s.
    const std::vector<Case> cases = {
        {std::nullopt, 59s, "Wait"},
        {std::nullopt, 60s, failed("no action card under the answer")},
        {card_status(CK::Ready), 1s, "Done"},
        {card_status(CK::Refused, "why"), 1s, failed("the card was refused: why")},
        {card_status(CK::Confirm), 1s, failed("cut.mp4 already exists beside the video")},
        {card_status(CK::Failed, "broken"), 1s, failed("the card failed: broken")},
        {card_status(CK::Dismissed), 1s, failed("the answer's card was dismissed")},
        {card_status(CK::Checking), 59s, "Wait"},
        {card_status(CK::Checking), 60s, failed("the card was not ready within 60 s (card: Checking)")},
        {card_status(CK::Queued), 60s, failed("the card was not ready within 60 s (card: Queued)")},
        {card_status(CK::Running), 60s, failed("the card was not ready within 60 s (card: Running)")},
        {card_status(CK::Done, "cut.mp4"), 60s, failed("the card was not ready within 60 s (card: Done(\"cut.mp4\"))")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ScriptViews v;
        Script s = Script::make("/shots", Scenario::Full);
        // Steps count from 0, so 4 is the fifth.
        s.step = 4;
        s.asked_at = kT0;
        v.card(card_status(CK::Dismissed));  // an older card: only the last one counts
        cw::test::TestCard* card = c.card ? &v.card(*c.card) : nullptr;
        // The older card has to go in these rows. Left in place it would be the last card, and the
        // row would get the dismissed text instead of the missing card's.
        if (!card) v.chat.cards.clear();
        auto w = v.world();
        EXPECT_EQ(shown(run_step(s, w, kT0 + c.after)), c.expected) << "row " << i;
        // Checked for the ready row as well: reaching Ready ends the step without a press.
        if (card) {
            EXPECT_TRUE(card->runs.empty()) << "row " << i;
        }
    }
}

// The cut: Run pressed once on the last card, then "cut.mp4" in the browser.
TEST(ScriptSteps, CutTable) {
    // A card is present in each row; the missing card is covered by ScriptLimits. The click flag
    // is the value before the call.
    struct Case {
        ui::CardStatus card;
        bool clicked;
        std::vector<std::string> listed;
        std::chrono::seconds after;
        std::string expected;
    };
    // As with the retry, Done counts only together with cut.mp4 in the browser's rows. With only
    // clip.mp4 listed, the same card waits at 59 s and fails at 60 s.
    const std::vector<Case> cases = {
        {card_status(CK::Ready), false, {}, 1s, "Wait"},
        {card_status(CK::Ready), true, {}, 59s, "Wait"},
        {card_status(CK::Refused, "why"), false, {}, 1s, failed("the cut was refused: why")},
        {card_status(CK::Confirm), false, {}, 1s, failed("cut.mp4 already exists beside the video")},
        {card_status(CK::Failed, "broken"), true, {}, 1s, failed("the cut failed: broken")},
        {card_status(CK::Dismissed), true, {}, 1s, failed("the cut's card was dismissed")},
        {card_status(CK::Done, "cut.mp4"), true, {"clip.mp4", "cut.mp4"}, 1s, "Done"},
        {card_status(CK::Done, "cut.mp4"), true, {"clip.mp4"}, 59s, "Wait"},
        {card_status(CK::Done, "cut.mp4"), true, {"clip.mp4"}, 60s,
         failed("the cut did not end with cut.mp4 in the browser within 60 s (card: Done(\"cut.mp4\"))")},
        {card_status(CK::Queued), true, {}, 60s, failed("the cut did not end with cut.mp4 in the browser within 60 s (card: Queued)")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        ScriptViews v;
        v.chat.loaded_video = v.video;
        auto& card = v.card(c.card);
        bool clicked = c.clicked;
        // Called directly and not through run_step, with kT0 as the start. The click flag goes in
        // by reference: the function reads it to avoid a second press and sets it when it presses.
        EXPECT_EQ(shown(wait_for_cut(v.chat, cw::test::rows_named(c.listed), clicked, kT0, kT0 + c.after)), c.expected) << "row " << i;
        // A press is expected for exactly one combination, a ready card not clicked yet. The other
        // rows must leave the card's runs empty.
        const bool press = c.card.kind == CK::Ready && !c.clicked;
        EXPECT_EQ(card.runs.size(), press ? 1u : 0u) << "row " << i;
        if (press) {
            EXPECT_TRUE(clicked);
        }
    }
}

// Decides from the messages and the running turn alone; the time limit is covered by ScriptLimits.
TEST(ScriptSteps, AnswerWait) {
    struct Case {
        // The chat from top to bottom, then whether a turn is still running.
        std::vector<std::pair<Role, std::string>> messages;
        bool turn;
        std::string expected;
    };
    // A running turn waits even when text is already there, since the answer may still grow. With
    // the turn over and no answer, the last message becomes the reason: a question "q" followed by
    // an error gives the error's text, and a question alone gives "q". A blank answer or an empty
    // chat still waits.
    const std::vector<Case> cases = {
        {{{Role::User, "q"}, {Role::Assistant, "an answer"}}, false, "Done"},
        // Program notes under the answer do not hide it.
        {{{Role::User, "q"}, {Role::Assistant, "an answer"}, {Role::Done, "done"}, {Role::Failed, "no"}},
         false, "Done"},
        {{{Role::User, "q"}, {Role::Assistant, "an answer"}}, true, "Wait"},
        {{{Role::User, "q"}, {Role::Assistant, " \n "}}, false, "Wait"},
        {{{Role::User, "q"}}, false, failed("the chat gave no answer: q")},
        {{{Role::User, "q"}, {Role::Error, "the server said no"}}, false, failed("the chat gave no answer: the server said no")},
        {{{Role::Notice, "loading"}}, false, failed("the chat gave no answer: loading")},
        {{}, false, "Wait"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ScriptViews v;
        for (const auto& [k, t] : cases[i].messages) v.say(k, t);
        // One second after the start, far inside the 30 s, so the failures in this table come from
        // the messages and not from the limit.
        EXPECT_EQ(shown(wait_for_answer(cases[i].turn, v.chat.messages, kT0, kT0 + 1s)), cases[i].expected) << "row " << i;
    }
}

// Goes from nothing open to opening to refused on the same views, then to a picture on fresh ones.
TEST(ScriptSteps, PictureWait) {
    ScriptViews v;
    EXPECT_EQ(shown(wait_for_picture(v.player.status(), kT0, kT0)), "Wait");  // nothing open
    v.player.opening_path = v.video;
    EXPECT_EQ(shown(wait_for_picture(v.player.status(), kT0, kT0)), "Wait");
    v.player.refusal = "not a video";
    // The opening path is still set, yet the refusal decides, and it does so without any time
    // having passed.
    EXPECT_EQ(shown(wait_for_picture(v.player.status(), kT0, kT0)), failed("the video did not open: not a video"));
    ScriptViews showing;
    showing.show_picture();
    // An hour is far past the 30 s. The picture is looked at before the limit, so a slow open that
    // did succeed is not reported as a failure.
    EXPECT_EQ(shown(wait_for_picture(showing.player.status(), kT0, kT0 + 1h)), "Done");
}

// Playing: one toggle queued per step; the position must pass one second.
TEST(ScriptSteps, Playing) {
    ScriptViews v;
    v.show_picture();
    Script s = Script::make("/shots", Scenario::Playing);
    auto w = v.world();
    // The first call queues the toggle and notes the time; the second must find that time set and
    // leave the queue alone. A second toggle would pause the video again, and the position would
    // never pass 1 s.
    EXPECT_EQ(shown(playing(s, w, kT0)), "Wait");
    EXPECT_EQ(shown(playing(s, w, kT0 + 1s)), "Wait");
    ASSERT_EQ(v.player.queued.size(), 1u);
    EXPECT_EQ(v.player.queued[0].kind, ui::player_view::Transport::Kind::Toggle);
    EXPECT_EQ(s.playing_since, kT0);
    v.player.media->controller.player.base = {1, 0};
    EXPECT_EQ(shown(playing(s, w, kT0 + 2s)), "Wait");  // exactly one second is not past it
    // One nanosecond past the second is enough; the comparison is strict and made on the full
    // time, not on whole seconds.
    v.player.media->controller.player.base = {1, 1};
    EXPECT_EQ(shown(playing(s, w, kT0 + 2s)), "Done");
    v.player.refusal = "the decoder stopped";
    // The position is still past 1 s, which was "Done" on the call before. The refusal is
    // therefore checked first.
    EXPECT_EQ(shown(playing(s, w, kT0 + 2s)), failed("the video stopped playing: the decoder stopped"));
}

// "subtitles": the selected track's line at the position.
TEST(ScriptSteps, SubtitleLine) {
    ScriptViews v;
    // 1.5 s is past the one second that playback must reach and inside the cue's 0 to 20 s, so
    // both parts of the step can succeed at this position.
    v.show_picture({0, 0}, {1, 500'000'000});
    cw::subtitles::Cue cue;
    cue.text = "Scripted subtitle line";
    cue.start_ms = 0;
    cue.end_ms = 20'000;
    auto& tracks = v.player.media->tracks;
    // The list entry and its text go into two lists that share their index: the selection of 0
    // below means this entry and the cue pushed next. Pushing to one list alone would shift them
    // against each other.
    tracks.subtitles.push_back({"clip.srt", cw::player::tracks::Companion{"/videos/clip.srt"}});
    tracks.texts.push_back(cw::player::tracks::SubtitleText::from_cues({cue}));
    Script s = Script::make("/shots", Scenario::Subtitles);
    auto w = v.world();
    // The cue covers the position already, but a line counts only when its track is selected.
    EXPECT_EQ(shown(run_step(s, w, kT0)), "Wait");  // no track selected
    tracks.selected_subtitle = 0;
    EXPECT_EQ(shown(run_step(s, w, kT0 + 1s)), "Done");
    // 25 s is past the cue's end at 20 s. The step looks for the line at the present position on
    // each call and does not keep its earlier success.
    v.player.media->controller.player.base = {25, 0};  // past the line
    EXPECT_EQ(shown(run_step(s, w, kT0 + 2s)), "Wait");
}

// Follows one chat through the outcomes of asking: no server, conversation still loading, refused,
// and taken. The messages add up from part to part, so the counts depend on this order.
TEST(ScriptSteps, AskTheChat) {
    Unset unset;
    ScriptViews v;
    // No address and an empty address give the same failure, and neither touches the chat's
    // target.
    EXPECT_EQ(shown(ask_to({}, v.chat, std::nullopt, kSeekQuestion)),
              failed("CLIPWRIGHT_SCRIPT_LLM_URL names no chat server"));
    EXPECT_EQ(shown(ask_to({}, v.chat, std::string(), kSeekQuestion)),
              failed("CLIPWRIGHT_SCRIPT_LLM_URL names no chat server"));
    EXPECT_FALSE(v.chat.target);
    // The environment: empty and not UTF-8 count as missing.
    {
        cw::test::EnvVar empty(kServerVariable, "");
        EXPECT_EQ(server_address(), std::nullopt);
    }
    {
        cw::test::EnvVar bad(kServerVariable, "http://127.0.0.1:1/\xff");
        EXPECT_EQ(server_address(), std::nullopt);
    }
    {
        cw::test::EnvVar good(kServerVariable, "http://127.0.0.1:8123/v1");
        EXPECT_EQ(server_address(), "http://127.0.0.1:8123/v1");
    }

    // The user's own target, with settings of their own.
    v.chat.target = ui::chat_view::Target::from_settings(cw::settings::Settings::defaults());
    // The address and the 9 retries differ from what the scripted target must have, so anything
    // left over from the user's target shows up in the checks below.
    v.chat.target->address = "http://127.0.0.1:11434";
    v.chat.target->max_retries = 9;

    // While the video's conversation loads (its load thread still reading) the chat says so
    // once, and the question waits.
    v.chat.loaded_video = v.video;
    *v.chat.loads_in_flight = 1;
    ASSERT_TRUE(v.chat.history_loading());
    // Two calls, one message: the notice is not repeated on each pass while the conversation
    // loads, and a waiting question leaves no trace of its own in the chat.
    EXPECT_EQ(shown(ask_to({}, v.chat, "http://127.0.0.1:8123/v1", kSeekQuestion)), "Wait");
    EXPECT_EQ(shown(ask_to({}, v.chat, "http://127.0.0.1:8123/v1", kSeekQuestion)), "Wait");
    ASSERT_EQ(v.chat.messages.size(), 1u);
    EXPECT_EQ(v.chat.messages[0].role, Role::Notice);
    EXPECT_EQ(v.chat.messages[0].text, cw::i18n::text_at(cw::i18n::CURRENT.load(), "Chat.HistoryLoading"));
    EXPECT_FALSE(v.chat.turn);
    // The target now names the scripted server, whatever the user's settings said.
    ASSERT_TRUE(v.chat.target);
    const auto& t = *v.chat.target;
    // The server is named by the endpoint, so the user's address must be emptied and not merely
    // overruled. The retries go back from 9 to the default.
    EXPECT_EQ(t.address, "");
    EXPECT_EQ(t.model, "fake-model");
    EXPECT_EQ(t.endpoint, "http://127.0.0.1:8123/v1");
    ASSERT_NE(t.spec, nullptr);
    EXPECT_EQ(t.spec->id, "openai_compatible");
    EXPECT_EQ(t.keys, nullptr);
    EXPECT_EQ(t.max_retries, cw::settings::Settings::defaults().max_ffmpeg_retries);
    *v.chat.loads_in_flight = 0;
    ASSERT_FALSE(v.chat.history_loading());

    // Refused for any other reason (here a send already held back): the run fails.
    v.chat.pending_send = ui::chat_view::PendingSend{"an earlier question", {}, {}};
    // Puts a different message under the loading notice, so that the notice is no longer the last
    // thing in the chat when the refusal comes.
    v.say(Role::Assistant, "something else");
    EXPECT_EQ(shown(ask_to({}, v.chat, "http://127.0.0.1:8123/v1", kSeekQuestion)),
              failed("the chat refused the question"));
    // Still the notice and the line above: a refused question adds nothing to the chat.
    EXPECT_EQ(v.chat.messages.size(), 2u);

    // Taken while the video opens: held back, the question on screen, no turn yet.
    v.chat.pending_send.reset();
    v.chat.inputs.video_opening = true;
    EXPECT_EQ(shown(ask_to({}, v.chat, "http://127.0.0.1:8123/v1", kSeekQuestion)), "Done");
    ASSERT_TRUE(v.chat.pending_send);
    EXPECT_EQ(v.chat.pending_send->text, kSeekQuestion);
    // Two messages came with the held question: the question itself at index 2 and one more after
    // it.
    ASSERT_EQ(v.chat.messages.size(), 4u);
    EXPECT_EQ(v.chat.messages[2].role, Role::User);
    EXPECT_EQ(v.chat.messages[2].text, kSeekQuestion);
    EXPECT_FALSE(v.chat.turn);
}

// Asking happens once per run: "asked_at" holds, and the question is not sent again.
TEST(ScriptSteps, AskedOnce) {
    Unset unset;
    ScriptViews v;
    Script s = Script::make("/shots", Scenario::Chat);
    s.asked_at = kT0;
    v.answered(std::string(kCutQuestion));
    auto w = v.world();
    EXPECT_EQ(shown(run_step(s, w, kT0 + 1s)), "Done");
    EXPECT_FALSE(v.chat.target);  // no question went out
    // The same chat, with its answer in place, but a script that has not asked yet. Asking comes
    // before looking for an answer, and a failed attempt leaves the time unset.
    Script fresh = Script::make("/shots", Scenario::Chat);
    EXPECT_EQ(shown(run_step(fresh, w, kT0)), failed("CLIPWRIGHT_SCRIPT_LLM_URL names no chat server"));
    EXPECT_FALSE(fresh.asked_at);
}

// Checks what the step writes to the player and the file browser when it opens the video, and that
// it does so a single time.
TEST(ScriptSteps, FullOpensItsOwnVideo) {
    Unset unset;
    ScriptViews v;
    Script s = Script::make("/shots", Scenario::Full);
    s.step = 1;
    auto w = v.world();
    EXPECT_EQ(shown(run_step(s, w, kT0)), failed("CLIPWRIGHT_SCRIPT_VIDEO names no video"));
    // The start time is set only when a video is really being opened; otherwise the picture wait
    // would run for a video that was never named.
    EXPECT_FALSE(s.step_started);

    // The byte \xff is not valid UTF-8. A path may hold it and must arrive unchanged, while the
    // server's address is rejected for it.
    cw::test::EnvVar video(kVideoVariable, "/media/films/take\xff.mp4");
    w.ffmpeg_folder = "/opt/ffmpeg";
    EXPECT_EQ(shown(run_step(s, w, kT0)), "Wait");
    EXPECT_EQ(v.files.pending_folder, std::filesystem::path("/media/films"));  // listed on its job
    EXPECT_EQ(v.player.opening_path, std::filesystem::path("/media/films/take\xff.mp4"));
    EXPECT_TRUE(v.player.queued.empty());
    EXPECT_EQ(s.step_started, kT0);
    // Opened once; the picture wait runs from then.
    v.player.opening_path = std::filesystem::path("/elsewhere.mp4");
    // The path was swapped by hand before this call. Had the step opened the video again, its own
    // path would be back in place and the 30 s would have started anew.
    EXPECT_EQ(shown(run_step(s, w, kT0 + 30s)), failed("no picture of the video within 30 s"));
    EXPECT_EQ(v.player.opening_path, std::filesystem::path("/elsewhere.mp4"));

    // A bare file name has no folder to follow.
    ScriptViews bare;
    Script b = Script::make("/shots", Scenario::Full);
    b.step = 1;
    cw::test::EnvVar name(kVideoVariable, "take.mp4");
    auto bw = bare.world();
    // The parent path of a bare file name is empty, so the video is opened but the browser is not
    // asked to list a folder.
    EXPECT_EQ(shown(run_step(b, bw, kT0)), "Wait");
    EXPECT_FALSE(bare.files.pending);
}

// The request is a field that the script sets and someone else takes and clears, so "already
// asked" cannot be read from the field itself.
TEST(ScriptSteps, FullAsksForTheSettingsPagesOnce) {
    for (const auto& [step, page] : {std::pair{6u, SettingsRequest::General}, std::pair{7u, SettingsRequest::About}}) {
        ScriptViews v;
        Script s = Script::make("/shots", Scenario::Full);
        s.step = step;
        auto w = v.world();
        EXPECT_EQ(shown(run_step(s, w, kT0)), "Done");
        EXPECT_EQ(s.settings_request, page);
        // Cleared by hand, as the taker would do. The second call must not set it again, or the
        // page would be requested on each pass for as long as the step lasts.
        s.settings_request = SettingsRequest::None;  // the pass took it
        EXPECT_EQ(shown(run_step(s, w, kT0)), "Done");
        EXPECT_EQ(s.settings_request, SettingsRequest::None);
    }
}

// "compare" after its cut: the click on « Compare », then both halves painted.
TEST(ScriptSteps, CompareView) {
    using ui::records::Layer;
    // Looked up in the current language, as the painted label is, so the test does not depend on
    // which language is active.
    const std::string compare(cw::i18n::text_at(cw::i18n::CURRENT.load(), "Card.Compare"));
    // Used as the clip area of the painted texts, large enough that none of them is cut off.
    const ui::records::Rect everywhere{{0, 0}, {2000, 2000}};
    ScriptViews v;
    v.show_picture();
    Script s = Script::make("/shots", Scenario::Compare);
    s.step_started = s.asked_at = s.compare_since = kT0;
    // The label's point (300, 200) is the middle of the widget pushed next, which spans 250 to 350
    // and 190 to 210. The button is found by its text and the widget around it.
    v.texts.push_back({compare, {300, 200}, everywhere, Layer::Background});
    v.widgets.push_back({{{250, 190}, {350, 210}}, true, Layer::Background});
    auto w = v.world();
    // The first pass that sees the button only waits; the click comes on the next pass, with the
    // button still in the same place.
    EXPECT_EQ(shown(run_step(s, w, kT0 + 1s)), "Wait");
    EXPECT_FALSE(s.compare_clicked_at);
    EXPECT_EQ(shown(run_step(s, w, kT0 + 2s)), "Wait");
    // The click's own time is kept, because the wait for the pictures counts from it and not from
    // the end of the cut.
    EXPECT_EQ(s.compare_clicked_at, kT0 + 2s);
    EXPECT_EQ(v.mouse.queued().size(), 4u);

    // Labels are translation keys, textures the names of the painted pictures.
    struct Case {
        std::vector<std::string> labels;
        std::vector<std::string> textures;
        std::string expected;
    };
    // Both labels and both pictures are needed. The names must match whole: "compare-10" and
    // "compare-" do not stand in for "compare-1". The failed half's label decides even when both
    // pictures are there.
    const std::vector<Case> cases = {
        {{"Compare.Before", "Compare.After"}, {"compare-0", "compare-1"}, "Done"},
        {{"Compare.Before", "Compare.After"}, {"compare-0"}, "Wait"},
        {{"Compare.Before", "Compare.After"}, {"compare-0", "compare-10", "compare-"}, "Wait"},
        {{"Compare.Before"}, {"compare-0", "compare-1"}, "Wait"},
        {{"Compare.Before", "Compare.After", "Compare.HalfFailed"}, {"compare-0", "compare-1"},
         failed("a half of the comparison could not be opened")},
        {{"Compare.HalfFailed"}, {"compare-0"}, failed("a half of the comparison could not be opened")},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        v.texts.clear();
        v.textures.clear();
        for (const auto& key : cases[i].labels)
            v.texts.push_back({std::string(cw::i18n::text_at(cw::i18n::CURRENT.load(), key)), {100, 100}, everywhere,
                               Layer::Background});
        for (const auto& name : cases[i].textures) v.textures.push_back({name, reinterpret_cast<ImTextureID>(i + 1)});
        // What is painted is taken again after the lists were refilled; the rest of the world and
        // the script carry over from row to row. The rows run 3 s after the click, well inside the
        // limit.
        w.painted = v.world().painted;
        EXPECT_EQ(shown(run_step(s, w, kT0 + 5s)), cases[i].expected) << "row " << i;
    }
    v.textures = {{"compare-0", nullptr}};
    v.texts.clear();
    w.painted = v.world().painted;
    // 20 s after the click at 2 s, which is 22 s after the cut. The picture has a null texture and
    // is still counted, so the count goes by name.
    EXPECT_EQ(shown(run_step(s, w, kT0 + 2s + 20s)),
              failed("« Compare » did not show both pictures within 20 s (view open: false, pictures: 1)"));
}

// "chat-seek"'s read-back of the conversation from the video's history.
TEST(ScriptSteps, ReadBack) {
    namespace hs = cw::chat::history_store;
    namespace cv = ui::chat_view;
    cw::test::TempDir dir("cw-script-history");
    hs::HistoryStore store(dir.path());
    // The conversation as the history keeps it. The action comes back on screen as a message of
    // role Done, which the writer's case below checks.
    const std::vector<hs::StoredMessage> exchange = {{hs::StoredRole::User, std::string(kSeekQuestion), 1},
                                                     {hs::StoredRole::Assistant, "Going to 2 s.", 2},
                                                     {hs::StoredRole::Action, "Seeked to 00:00:02", 3}};
    // The chat with its history and the video's conversation on screen.
    auto with_store = [&](ScriptViews& v) {
        v.chat.set_history(store.clone(), nullptr);
        v.chat.loaded_video = v.video;
        v.chat.shown_video = v.video;
    };
    // Builds the world again for each call, so changes made to the views between two calls are
    // seen.
    auto run = [](ScriptViews& v, Script& s, Instant now) {
        auto w = v.world();
        return shown(read_back(s, w, now));
    };
    auto script = [] {
        Script s = Script::make("/shots", Scenario::ChatSeek);
        s.asked_at = kT0;
        return s;
    };
    // A load that never answers: only the receiving end is kept and nothing is sent on it. The
    // last argument says whether the loaded conversation is to be put on screen.
    auto load_of = [](const std::optional<std::filesystem::path>& video, bool show) {
        return cv::PendingHistory{cw::make_channel<cv::LoadAnswer>().receiver, video, std::nullopt, show};
    };

    // Not idle, or a conversation still being read: the time limit alone.
    const std::vector<std::pair<const char*, std::function<void(ScriptViews&)>>> busy = {
        {"no history store", [](ScriptViews& v) { v.chat.history.reset(); }},
        {"turn", [](ScriptViews& v) { v.chat.turn.emplace(cv::Turn{cw::make_channel<cv::Event>().receiver}); }},
        {"held send", [](ScriptViews& v) { v.chat.pending_send = cv::PendingSend{"later", {}, {}}; }},
        {"capture",
         [](ScriptViews& v) {
             v.chat.pending_capture =
                 cv::PendingCapture{cw::make_channel<cv::CaptureAnswer>().receiver, v.video, cv::CapturePurpose::ForModel};
         }},
        {"checking card", [](ScriptViews& v) { v.card(card_status(CK::Checking)); }},
        {"running card", [](ScriptViews& v) { v.card(card_status(CK::Running)); }},
        {"card at work", [](ScriptViews& v) { v.card(card_status(CK::Done, "cut.mp4")).working = true; }},
        {"load thread reading", [](ScriptViews& v) { *v.chat.loads_in_flight = 1; }},
        {"load of another video", [&](ScriptViews& v) { v.chat.pending_history = load_of("/videos/other.mp4", true); }},
        {"the video's load, not shown", [&](ScriptViews& v) { v.chat.pending_history = load_of(v.video, false); }},
        // A conversation carried over to the video is written once its kept one is read.
        {"carried over, not yet written", [](ScriptViews& v) { v.chat.adoption.state = cv::Adoption::State::Needed; }},
    };
    // The chat already holds the question and an answer, and still the step must not succeed: they
    // are the live messages, not ones read back. It waits at 89 s, fails at 90 s, and in between
    // must not reset the chat, hence the 2 messages in the text.
    for (const auto& [name, make_busy] : busy) {
        ScriptViews v;
        with_store(v);
        v.answered(std::string(kSeekQuestion));
        make_busy(v);
        Script s = script();
        EXPECT_EQ(run(v, s, kT0 + 89s), "Wait") << name;
        EXPECT_EQ(v.chat.messages.size(), 2u) << name;  // nothing was reset
        EXPECT_EQ(run(v, s, kT0 + 90s), failed("the video's conversation was not read back (messages: 2)")) << name;
        EXPECT_FALSE(s.history_checked) << name;
        EXPECT_FALSE(v.chat.just_restored) << name;
    }

    // The writer still holds the video's messages: they are shown, and they hold the exchange.
    {
        auto writer = cw::chat::history_writer::HistoryWriter::spawn_notifying(store, [] {});
        ASSERT_TRUE(writer);
        ScriptViews v;
        with_store(v);
        v.chat.history->writer = std::move(writer.value());
        v.chat.history->writer->save(v.video, exchange);
        // Deliberately not the exchange. When the step finds it afterwards, it can only have come
        // from the writer's unwritten messages.
        v.answered("something unrelated");
        v.card(card_status(CK::Done, "cut.mp4"));
        Script s = script();
        // Done within the same call: the messages come straight from the writer, with no load to
        // wait for. The old card goes away with the old conversation.
        EXPECT_EQ(run(v, s, kT0 + 1s), "Done");
        EXPECT_TRUE(s.history_checked);
        EXPECT_TRUE(v.chat.just_restored);
        EXPECT_EQ(v.chat.shown_video, v.video);
        ASSERT_EQ(v.chat.messages.size(), 3u);
        EXPECT_EQ(v.chat.messages[2].role, Role::Done);
        EXPECT_TRUE(v.chat.cards.empty());
        // Gives the writer up to 2 s to finish, because the cases below use the same store and
        // must not meet a write that is still under way.
        v.chat.history->writer->flush(std::chrono::steady_clock::now() + 2s);
    }

    // Nothing unwritten: the conversation starts afresh, the stored one is loaded on its
    // thread and shown when it arrives.
    {
        // Saved directly in the store, with no writer attached to the chat, so there is nothing
        // unwritten and the step has to load.
        ASSERT_TRUE(store.save("/videos/clip.mp4", exchange));
        ScriptViews v;
        with_store(v);
        v.answered(std::string(kSeekQuestion));
        Script s = script();
        EXPECT_EQ(run(v, s, kT0 + 1s), "Wait");
        EXPECT_TRUE(v.chat.messages.empty());
        EXPECT_FALSE(v.chat.just_restored);
        EXPECT_FALSE(v.chat.shown_video);  // the emptied conversation belongs to no video meanwhile
        ASSERT_TRUE(v.chat.pending_history);
        EXPECT_TRUE(v.chat.pending_history->show);
        EXPECT_EQ(v.chat.pending_history->video, v.video);
        EXPECT_EQ(run(v, s, kT0 + 2s), "Wait");  // pending for the video: not started again
        // The test polls the chat itself, since no window runs here to do it. The load's thread
        // hands over its answer through this call, and only then does the pending load go away.
        ASSERT_TRUE(cw::test::wait_until([&] {
            v.chat.poll_history();
            return !v.chat.pending_history;
        }));
        EXPECT_TRUE(v.chat.just_restored);
        EXPECT_EQ(v.chat.shown_video, v.video);
        EXPECT_EQ(run(v, s, kT0 + 3s), "Done");
        EXPECT_TRUE(s.history_checked);
        // The following cases share the store, so the saved conversation is removed again.
        ASSERT_TRUE(store.clear("/videos/clip.mp4"));
    }
    // ... unless a card holds a job of its own: the reset is refused and nothing changes.
    {
        ScriptViews v;
        with_store(v);
        v.answered(std::string(kSeekQuestion));
        // A queued card is not among the busy states above, so the step does try the reset here.
        // It is the job held by the card that makes the chat refuse.
        v.card(card_status(CK::Queued)).holds_job = true;
        Script s = script();
        EXPECT_EQ(run(v, s, kT0 + 1s), "Wait");
        EXPECT_EQ(v.chat.messages.size(), 2u);
        EXPECT_EQ(v.chat.cards.size(), 1u);
        EXPECT_FALSE(v.chat.pending_history);
        EXPECT_EQ(v.chat.shown_video, v.video);
    }
    // ... and the writer's messages are not marked as shown when they could not be.
    {
        auto writer = cw::chat::history_writer::HistoryWriter::spawn_notifying(store, [] {});
        ASSERT_TRUE(writer);
        ScriptViews v;
        with_store(v);
        v.chat.history->writer = std::move(writer.value());
        v.chat.history->writer->save(v.video, exchange);
        // The live chat holds the question and an answer, so "Wait" also shows that these are not
        // mistaken for the restored exchange when the restore was refused.
        v.answered(std::string(kSeekQuestion), "the answer before the read-back");
        v.card(card_status(CK::Queued)).holds_job = true;
        Script s = script();
        EXPECT_EQ(run(v, s, kT0 + 1s), "Wait");
        EXPECT_FALSE(v.chat.just_restored);
        EXPECT_FALSE(s.history_checked);
        EXPECT_EQ(v.chat.messages.size(), 2u);
        v.chat.history->writer->flush(std::chrono::steady_clock::now() + 2s);
    }
    // Already shown for this video, or about to be: only the exchange is looked for, in order.
    {
        ScriptViews v;
        with_store(v);
        v.chat.just_restored = true;
        // An answer above the question does not count, and neither does a blank one below it. A
        // program note between the question and the answer does no harm.
        v.say(Role::Assistant, "an answer before the question");
        v.say(Role::User, std::string(kSeekQuestion));
        Script s = script();
        EXPECT_EQ(run(v, s, kT0 + 1s), "Wait");
        EXPECT_EQ(v.chat.messages.size(), 2u);
        v.say(Role::Done, "note");
        v.say(Role::Assistant, "  ");
        EXPECT_EQ(run(v, s, kT0 + 1s), "Wait");
        v.say(Role::Assistant, "Going to 2 s.");
        EXPECT_EQ(run(v, s, kT0 + 1s), "Done");
    }
    {
        ScriptViews v;
        with_store(v);
        // A load for this video that will be shown is already on its way, so none is started and
        // the messages on screen are searched. Nobody polls the chat here, so the load is still
        // pending afterwards.
        v.chat.pending_history = load_of(v.video, true);
        v.answered(std::string(kSeekQuestion));
        Script s = script();
        EXPECT_EQ(run(v, s, kT0 + 1s), "Done");
        EXPECT_TRUE(v.chat.pending_history);
    }
    // No video: the empty conversation is shown, from history.
    {
        ScriptViews v;
        v.chat.set_history(store.clone(), nullptr);
        v.answered(std::string(kSeekQuestion));
        Script s = script();
        // Without a video there is nothing to load: the chat is emptied and marked as restored in
        // the same call. The step still waits, because an empty conversation does not hold the
        // exchange.
        EXPECT_EQ(run(v, s, kT0 + 1s), "Wait");
        EXPECT_TRUE(v.chat.messages.empty());
        EXPECT_TRUE(v.chat.just_restored);
        EXPECT_FALSE(v.chat.shown_video);
    }
}

// A question held back while the video opens is a turn on its way: the answer is waited for.
TEST(ScriptSteps, AnswerAfterAHeldSend) {
    ScriptViews v;
    v.chat.inputs.video_opening = true;
    // The send is accepted but held, because the video is still opening; no turn runs yet.
    ASSERT_TRUE(v.chat.send_with({}, kSeekQuestion, true));
    Script s = Script::make("/shots", Scenario::ChatSeek);
    s.asked_at = kT0;
    auto w = v.world();
    // No turn and no answer would normally fail at once with "the chat gave no answer". The held
    // question has to count like a running turn, so the step waits and fails only at the 30 s
    // limit, counted from the question.
    EXPECT_EQ(shown(answer(s, w, kT0 + 1s)), "Wait");
    EXPECT_EQ(shown(answer(s, w, kT0 + 30s)), failed("no answer in the chat within 30 s"));
}
