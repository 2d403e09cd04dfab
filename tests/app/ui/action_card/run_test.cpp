// Run, the queue's requests, the start of a card's work and Cancel, on real cards: what
// reaches the queue, what the card shows, what the command log gets, and what each cancel
// flag sees.
#include <gtest/gtest.h>

#include "app/ui/action_card/action_card.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "tests/app/ui/action_card/fixture.h"

namespace cw::app::ui {
namespace {

namespace fs = std::filesystem;
using namespace cw::test::cards;
using namespace std::chrono_literals;
using CK = CardStatus::Kind;
using RK = card::RowState::Kind;
using DK = chat::policy::Decision::Kind;

constexpr std::string_view kTarget = "Clipwright::ui::action_card";
const fs::path kVideo = "/videos/clip.mp4";
const fs::path kOut = "/videos/cut.mp4";
// A single card and a batch show this same text; their log lines differ.
const std::string kChanged =
    "the video has changed since this command was checked; nothing was run. Ask again for the video now open.";

// Looks for Info lines alone, under the card's own target.
bool logged(std::string_view message) { return test::log_capture().has(log::Level::Info, kTarget, message); }

// Reduces a card's lines to strings, with "[bar]" for a progress bar, so one comparison covers the
// texts, their order and the bar's place.
std::vector<std::string> texts(const std::vector<card::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.bar ? "[bar]" : l.text);
    return out;
}

using CardRun = English;

// Run on a card whose video is no longer the loaded one turns it Blocked; nothing is queued.
TEST_F(CardRun, AChangedVideoBlocksTheCard) {
    // The second value, no video at all, counts as a changed video too.
    const std::optional<fs::path> others[] = {fs::path("/videos/other.mp4"), std::nullopt};
    for (const auto& loaded : others) {
        test::fresh_log_capture();
        ActionCard c = ready_card(kVideo, kOut);
        c.run(loaded);
        EXPECT_EQ(c.status(), (CardStatus{CK::Refused, kChanged}));
        // The outbox is how a card asks for its work to be queued or started; a blocked card must
        // leave both requests empty.
        EXPECT_FALSE(c.outbox.queued || c.outbox.started);
        EXPECT_TRUE(c.events.empty());
        EXPECT_TRUE(logged("chat: action refused, the loaded video changed since its card was shown"));

        ActionCard b = batch_card(kVideo, batch_of(3, kVideo.parent_path(), DK::Run));
        b.run(loaded);
        EXPECT_EQ(b.status(), (CardStatus{CK::Refused, kChanged}));
        EXPECT_TRUE(b.outbox.queued_rows.empty());
        EXPECT_TRUE(logged("chat: batch refused, the loaded video changed since its card was shown"));
    }
    // The same file under another spelling is the same video.
    ActionCard c = ready_card(kVideo, kOut);
    // The doubled slash and the dot vanish when the path is normalised, which gives kVideo again;
    // comparing the raw strings would block this card.
    c.run(fs::path("/videos//./clip.mp4"));
    EXPECT_EQ(c.status().kind, CK::Queued);
}

// 50 files run without the count's tick, 51 need it; lines that would replace wait for theirs.
TEST_F(CardRun, BatchCountsAndReplacements) {
    struct Case {
        std::size_t files;
        DK kind;
        bool count_ticked, replace_ticked;
        std::size_t queued;
        const char* log;
    };
    // The limit lies between 50 and 51. Lines of kind Exists count as ready once replacing is
    // ticked, which turns 0 queued into 3; Refused lines stay out even with that tick.
    const Case cases[] = {
        {50, DK::Run, false, false, 50, "chat: batch run clicked, 50 file(s) queued"},
        {51, DK::Run, false, false, 0, "chat: batch not started, the user has not confirmed its count"},
        {51, DK::Run, true, false, 51, "chat: batch run clicked, 51 file(s) queued"},
        {3, DK::Exists, false, false, 0, "chat: batch not started, no line is ready to run"},
        {3, DK::Exists, false, true, 3, "chat: batch run clicked, 3 file(s) queued"},
        {2, DK::Refused, false, true, 0, "chat: batch not started, no line is ready to run"},
    };
    for (const auto& c : cases) {
        test::fresh_log_capture();
        ActionCard b = batch_card(kVideo, batch_of(c.files, kVideo.parent_path(), c.kind));
        // A reference into the card's own phase: a copy would leave the ticks unset in the card.
        auto& ticks = std::get<ph::Batch>(b.phase);
        ticks.count_confirmed = c.count_ticked;
        ticks.replace_confirmed = c.replace_ticked;
        // Set so that leave_preview has a preview to leave; the card asks for that just when its
        // run is accepted.
        b.preview_shown = true;
        b.run(kVideo);
        EXPECT_TRUE(logged(c.log)) << c.files << " " << c.log;
        ASSERT_EQ(b.outbox.queued_rows.size(), c.queued) << c.files;
        EXPECT_EQ(b.outbox.leave_preview, c.queued > 0);
        EXPECT_EQ(b.started_at.has_value(), c.queued > 0);
        if (c.queued == 0) {
            // A run that was turned down leaves the batch as it was, so the user can tick the box
            // and press Run again.
            EXPECT_EQ(b.status().kind, CK::Ready);
            continue;
        }
        EXPECT_EQ(b.status().kind, CK::Queued);
        for (std::size_t i = 0; i < c.queued; ++i) {
            // Each request carries its row number, which ties it to its line in the card. Title,
            // input and output come from that row, while the video is the same for the batch.
            const auto& [row, q] = b.outbox.queued_rows[i];
            EXPECT_EQ(row, i);
            EXPECT_EQ(b.rows[i].kind, RK::Waiting);
            EXPECT_EQ(q.title, "Batch · out" + std::to_string(i) + ".mp4");
            EXPECT_EQ(q.inputs, std::vector<fs::path>{kVideo.parent_path() / ("in" + std::to_string(i) + ".mp4")});
            EXPECT_EQ(q.video, kVideo);
            EXPECT_EQ(q.output, kVideo.parent_path() / ("out" + std::to_string(i) + ".mp4"));
        }
    }
}

// With the queue empty and nothing running the work starts at once and the card runs in the
// same frame; otherwise it waits its turn.
TEST_F(CardRun, AtOnceOrWaitingItsTurn) {
    test::TempDir dir{"cw-card-run"};
    ActionCard waits = ready_card(kVideo, kOut);
    // A second input beside the video, to show that the queue is told about each file the command
    // reads, in the order of the command.
    waits.validated->inputs.push_back({{}, ffmpeg::gate::FileSource{"/videos/logo.png", true}, std::nullopt, false});
    waits.run(kVideo);
    EXPECT_EQ(waits.status().kind, CK::Queued);
    EXPECT_EQ(texts(waits.lines()), std::vector<std::string>{"Waiting its turn in the queue."});
    ASSERT_TRUE(waits.outbox.queued);
    EXPECT_EQ(waits.outbox.queued->title, "Cut");
    EXPECT_EQ(waits.outbox.queued->inputs, (std::vector<fs::path>{kVideo, "/videos/logo.png"}));
    EXPECT_EQ(waits.outbox.queued->output, kOut);
    // The user had nothing to override here, so the flag for running despite the room stays down.
    EXPECT_FALSE(std::get<ph::Queued>(waits.phase).run_anyway);
    // The command log hears of the work when it starts; waiting in the queue leaves no event.
    EXPECT_TRUE(waits.events.empty());

    // A subtitle edit started at once: Running in the same frame, its start in the log.
    test::fresh_log_capture();
    // A real file with one cue, since this edit really runs, on a thread of its own.
    test::write_bytes(dir / "talk.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello.\n\n");
    ActionCard now = ActionCard::shown(request("", dir / "talk.shifted.srt", "Shift"), dir / "talk.mp4");
    chat::actions::SubtitleEdit edit;
    edit.operation.kind = chat::actions::SubtitleOperation::Kind::Shift;
    edit.operation.offset_ms = 500;
    now.work = card::work::SubtitleEdit{chat::subtitle_edit::SubtitleRequest::make(edit, dir / "talk.srt", {dir / "talk.srt"})};
    now.command_line = "shift +500 ms talk.srt";
    // Set by hand to skip the steps a shown card goes through first. A card from shown() then
    // starts at once without more setup, whereas one from ready_card waits unless start_at_once is
    // set.
    now.phase = ph::Ready{};
    now.run(dir / "talk.mp4");
    ASSERT_EQ(now.status().kind, CK::Running);
    EXPECT_TRUE(now.started_at);
    ASSERT_TRUE(now.outbox.started);
    // The input is the subtitle file that the edit reads, not the video the card was shown for.
    EXPECT_EQ(now.outbox.started->inputs, std::vector<fs::path>{dir / "talk.srt"});
    EXPECT_EQ(now.events, std::vector<log_view::Event>{log_view::event::Started{"shift +500 ms talk.srt"}});
    EXPECT_TRUE(logged("chat: subtitle edit started by the user"));
    EXPECT_TRUE(logged("chat: action started at once, the queue was empty"));
    EXPECT_EQ(texts(now.lines()), (std::vector<std::string>{"[bar]", "Running… "}));
    // The edit's thread ends before the test does.
    EXPECT_TRUE(test::wait_until([&] {
        // The card learns of the thread's end in poll(), so each try has to poll before it looks
        // at the status. Leaving earlier would remove the folder while the edit may still be
        // writing there.
        now.poll(dir / "talk.mp4");
        return now.status().kind == CK::Done;
    }));
}

// The refusals of a work that cannot start: shown as Failed and written to the log.
TEST_F(CardRun, WorkThatCannotStart) {
    struct Case {
        const char* name;
        std::function<void(ActionCard&)> set_up;
        std::string text;
    };
    // Each case lacks one thing. The transcription without ffmpeg uses the valid "en", so that the
    // language check does not refuse it first.
    const Case cases[] = {
        {"no accepted command", [](ActionCard& c) { c.validated.reset(); },
         "the command was never accepted: nothing was run"},
        {"no ffmpeg", [](ActionCard& c) { c.ffmpeg.reset(); }, "the command was never accepted: nothing was run"},
        {"a language Whisper does not take",
         [](ActionCard& c) {
             c.work = card::work::Transcription{kVideo, "english", {}, "english"};
         },
         "The language \"english\" is not one Whisper takes: two or three letters, or auto"},
        {"a transcription without ffmpeg",
         [](ActionCard& c) {
             c.work = card::work::Transcription{kVideo, "en", {}, "en"};
             c.ffmpeg.reset();
         },
         "ffmpeg is not available yet: open a video first."},
        {"a translation without a provider",
         [](ActionCard& c) { c.work = card::work::Translation{{"/videos/talk.srt", "fr", std::nullopt, std::nullopt}, {}}; },
         "No AI provider is configured. Open Settings to choose one."},
    };
    for (const auto& c : cases) {
        ActionCard card = ready_card(kVideo, kOut);
        // Without this the card from ready_card would be queued, and the work would not be started
        // inside run().
        card.start_at_once = true;
        c.set_up(card);
        card.run(kVideo);
        EXPECT_EQ(card.status(), (CardStatus{CK::Failed, c.text})) << c.name;
        // The work failed before any process ran, so the event carries the reason with an empty
        // list of output lines.
        EXPECT_EQ(card.events, std::vector<log_view::Event>{(log_view::event::Failed{c.text, {}})}) << c.name;
        EXPECT_FALSE(card.outbox.queued || card.outbox.started) << c.name;

        // Refused while the interface was in French, read after the switch back to English.
        ActionCard french = ready_card(kVideo, kOut);
        french.start_at_once = true;
        c.set_up(french);
        i18n::CURRENT = i18n::FRENCH;
        // The reason is stored as a message and not as finished French text; otherwise the English
        // comparison below would fail. The language is global and is put back before the status is
        // read.
        french.run(kVideo);
        i18n::CURRENT = i18n::ENGLISH;
        EXPECT_EQ(french.status(), (CardStatus{CK::Failed, c.text})) << c.name;
    }
}

TEST_F(CardRun, RoomAndReplacing) {
    test::fresh_log_capture();
    ActionCard c = ready_card(kVideo, kOut);
    // The output needs 50'000'000 bytes where 1'000 are free.
    c.cost = chat::card_cost::CostEstimate{1'000, chat::card_cost::SizeKind::Known, 50'000'000, 10s};
    c.output_folder = kVideo.parent_path();
    c.run(kVideo);
    EXPECT_EQ(c.status().kind, CK::Ready) << "an output that does not fit waits for Run anyway";
    EXPECT_TRUE(logged("chat: ffmpeg action not started, its output does not fit in its folder"));

    // Confirmed past the room: queued with the flag carried on.
    c.phase = ph::Confirm{true};
    // enqueue() does not measure the room again: true says the user accepted it, and the flag
    // travels in the Queued phase to the moment the work starts.
    c.enqueue(true, kVideo);
    ASSERT_EQ(c.status().kind, CK::Queued);
    EXPECT_TRUE(std::get<ph::Queued>(c.phase).run_anyway);

    // Only a Ready or Confirm card is enqueued.
    ActionCard done = ready_card(kVideo, kOut);
    done.phase = ph::Done{"cut.mp4"};
    done.enqueue(false, kVideo);
    EXPECT_EQ(done.status().kind, CK::Done);
}

// Cancel in every phase before the run: what the card shows and which flags go up.
TEST_F(CardRun, CancelBeforeTheRun) {
    ActionCard queued = ready_card(kVideo, kOut);
    queued.run(kVideo);
    queued.preview_shown = true;
    queued.cancel();
    EXPECT_EQ(queued.status().kind, CK::Dismissed);
    EXPECT_EQ(texts(queued.lines()), std::vector<std::string>{"Not run."});
    // Leaving the preview is asked of the outbox's reader, as it is when a run is accepted.
    EXPECT_TRUE(queued.outbox.leave_preview);

    ActionCard checking = ready_card(kVideo, kOut);
    const CancelFlag check = make_cancel_flag();
    // The empty receiver will do, because cancel() needs the flag alone.
    checking.phase = ph::Checking{Receiver<card::Checked>{}, check};
    const CancelFlag preview = make_cancel_flag();
    checking.preview_run = card::PreviewRun{{}, preview};
    test::fresh_log_capture();
    // One call stops both the check and the preview, and drops the preview's run, so a late answer
    // has nowhere to go.
    checking.cancel();
    EXPECT_TRUE(check->load());
    EXPECT_TRUE(preview->load());
    EXPECT_FALSE(checking.preview_run);
    EXPECT_EQ(checking.status().kind, CK::Dismissed);
    EXPECT_TRUE(logged("chat: five-second preview cancelled by the user"));

    // Static because the work stores a pointer to this row, which must stay valid for as long as a
    // card holds it.
    static const whisper::models::Model row{"base", "ggml-base.bin", "https://x/ggml-base.bin", "", 142'000'000};
    ActionCard model = ready_card(kVideo, kOut);
    model.work = card::work::Transcription{kVideo, "auto", {"/m/ggml-base.bin", &row, false}, "auto"};
    model.phase = ph::ModelAsked{};
    // This flag decides the outcome: with it, cancel() stops a download and the card says so;
    // without it, the same phase is just dismissed.
    model.model_download_asked = true;
    model.cancel();
    EXPECT_EQ(model.status(), (CardStatus{CK::Refused, "The download of the Whisper model \"base\" was cancelled"}));
    EXPECT_TRUE(logged("chat: the Whisper model download cancelled by the user"));
    // Before the user asked for the model nothing downloads: the card goes like a Ready one.
    ActionCard unasked = ready_card(kVideo, kOut);
    unasked.work = model.work;
    unasked.phase = ph::ModelAsked{};
    // Needed because the card before this one wrote the very line whose absence is checked below.
    test::fresh_log_capture();
    unasked.cancel();
    EXPECT_EQ(unasked.status().kind, CK::Dismissed);
    EXPECT_FALSE(logged("chat: the Whisper model download cancelled by the user"));

    for (int final_phase = 0; final_phase < 3; ++final_phase) {
        ActionCard c = ready_card(kVideo, kOut);
        if (final_phase == 0) c.phase = ph::Done{"cut.mp4"};
        else if (final_phase == 1) c.phase = ph::Failed{"no"};
        else c.phase = ph::Blocked{"no"};
        // The status is taken first and compared whole, so that a changed text would show up as
        // well as a changed kind.
        const CardStatus before = c.status();
        c.cancel();
        EXPECT_EQ(c.status(), before);
    }
}

// Cancel on a running card raises the run's flag; the card runs until the run reports its end.
TEST_F(CardRun, ARunningCardEndsWhenItsRunDoes) {
    ActionCard c = ready_card(kVideo, kOut);
    HeldRun run = held_run();
    c.phase = ph::Running{std::nullopt, std::nullopt, card::Stage::None, std::move(run.job)};
    test::fresh_log_capture();
    c.cancel();
    EXPECT_TRUE(logged("chat: action cancelled by the user"));
    EXPECT_TRUE(run.cancel.is_cancelled());
    // Raising the flag is a request. The run has not reported anything yet, so the card must stay
    // Running; leaving earlier would lose the run's real end.
    EXPECT_FALSE(c.poll(kVideo));
    EXPECT_EQ(c.status().kind, CK::Running);
    run.events.send(failed("ffmpeg was cancelled"));
    EXPECT_FALSE(c.poll(kVideo));
    EXPECT_EQ(c.status(), (CardStatus{CK::Failed, "ffmpeg was cancelled"}));
}

TEST_F(CardRun, CancellingBatchLines) {
    ActionCard b = batch_card(kVideo, batch_of(5, kVideo.parent_path(), DK::Run));
    // Without the tick for replacing, run() leaves this row out of the queue. Five files are under
    // the limit, so the count needs no tick.
    b.rows[4] = {RK::WouldReplace, {}};
    b.run(kVideo);  // rows 0 to 3 wait
    HeldRun line = held_run();
    b.rows[1] = {RK::Running, {}};
    b.batch_running = true;
    b.running_line = 1;
    b.batch_job = std::move(line.job);
    b.rows[2] = {RK::Running, {}};  // a line whose job is not attached

    b.cancel_row(9);  // past the rows: nothing
    // A waiting line has no job to stop. Its row is closed at once and its number goes to
    // cancelled_rows, so that the queue can drop it.
    b.cancel_row(0);
    EXPECT_EQ(b.rows[0], (card::RowState{RK::NotRun, "cancelled"}));
    EXPECT_EQ(b.outbox.cancelled_rows, std::vector<std::size_t>{0});
    test::fresh_log_capture();
    b.cancel_row(1);
    EXPECT_TRUE(logged("chat: batch line 1 cancelled while it ran"));
    EXPECT_TRUE(line.cancel.is_cancelled());
    EXPECT_TRUE(b.batch_running) << "the line ends when its job does";
    b.cancel_row(2);
    EXPECT_EQ(b.outbox.line_ends, (std::vector<card::LineEnd>{{2, true, "cancelled"}}));
    EXPECT_FALSE(b.batch_running);

    b.cancel();  // the rest: the waiting line 3 and the line that would replace
    EXPECT_EQ(b.rows[3], (card::RowState{RK::NotRun, "cancelled"}));
    EXPECT_EQ(b.rows[4], (card::RowState{RK::NotRun, "cancelled"}));
    // Row 4 is missing because it was never queued: the queue has nothing to drop for it.
    EXPECT_EQ(b.outbox.cancelled_rows, (std::vector<std::size_t>{0, 3}));

    // The cancelled line's job ends: its row keeps "cancelled" and the end is kept.
    line.events.send(failed("ffmpeg was cancelled"));
    EXPECT_FALSE(b.poll(kVideo));
    EXPECT_EQ(b.rows[1], (card::RowState{RK::NotRun, "cancelled"}));
    EXPECT_EQ(b.outbox.line_ends, (std::vector<card::LineEnd>{{2, true, "cancelled"}, {1, true, "cancelled"}}));
    EXPECT_FALSE(b.batch_job);
}

// The queue and the shutdown stop everything a card runs, and nothing else changes.
TEST_F(CardRun, EveryCancelFlagAtOnce) {
    ActionCard c = ready_card(kVideo, kOut);
    HeldRun run = held_run(), line = held_run();
    c.phase = ph::Running{std::nullopt, std::nullopt, card::Stage::None, std::move(run.job)};
    // A card would not normally have a run, a batch line, a preview and an output look together;
    // joined here, they show that one call reaches all four flags.
    c.batch_job = std::move(line.job);
    const CancelFlag preview = make_cancel_flag(), output = make_cancel_flag();
    c.preview_run = card::PreviewRun{{}, preview};
    c.output_check = card::OutputCheck{{}, {}, output};
    c.cancel_run();
    EXPECT_TRUE(run.cancel.is_cancelled() && line.cancel.is_cancelled() && preview->load() && output->load());
    EXPECT_EQ(c.status().kind, CK::Running);
    // cancel_run() raises flags and clears nothing, unlike cancel(), which drops the preview run
    // and dismisses a checking card. The work is still attached, so its end can be received.
    EXPECT_TRUE(c.preview_run && c.output_check && c.batch_job);

    ActionCard checking = ready_card(kVideo, kOut);
    const CancelFlag check = make_cancel_flag();
    checking.phase = ph::Checking{Receiver<card::Checked>{}, check};
    checking.cancel_run();
    EXPECT_TRUE(check->load());
    EXPECT_EQ(checking.status().kind, CK::Checking);
}

// What the chat view reads: busy cards hold the conversation; waiting ones are the user's.
TEST_F(CardRun, BusyOrWaitingForTheUser) {
    static const whisper::models::Model row{"base", "ggml-base.bin", "https://x/ggml-base.bin", "", 142'000'000};
    struct Case {
        const char* name;
        std::function<void(ActionCard&)> set_up;
        bool busy, waits, background;
    };
    // The last two answers exclude nothing by themselves: a queued card is neither busy nor
    // waiting for the user. A preview makes a finished card busy, while the look at its output is
    // background work alone. One waiting line is enough for a batch not to be the user's.
    const Case cases[] = {
        {"ready", [](ActionCard&) {}, false, true, false},
        {"confirm", [](ActionCard& c) { c.phase = ph::Confirm{}; }, false, true, false},
        {"checking", [](ActionCard& c) { c.phase = ph::Checking{}; }, true, false, true},
        {"reading", [](ActionCard& c) { c.phase = ph::ReadingSubtitles{}; }, true, false, true},
        {"running", [](ActionCard& c) { c.phase = ph::Running{}; }, true, false, false},
        {"queued", [](ActionCard& c) { c.phase = ph::Queued{}; }, false, false, false},
        {"done, looked at", [](ActionCard& c) {
             c.phase = ph::Done{"cut.mp4"};
             c.output_check.emplace();
         }, false, false, true},
        {"done, a preview renders", [](ActionCard& c) {
             c.phase = ph::Done{"cut.mp4"};
             c.preview_run.emplace();
         }, true, false, true},
        {"a model nobody asked for", [](ActionCard& c) {
             c.work = card::work::Transcription{kVideo, "auto", {"/m/ggml-base.bin", &row, false}, "auto"};
             c.phase = ph::ModelAsked{};
         }, false, true, false},
        {"a model asked for", [](ActionCard& c) {
             c.work = card::work::Transcription{kVideo, "auto", {"/m/ggml-base.bin", &row, false}, "auto"};
             c.phase = ph::ModelAsked{};
             c.model_download_asked = true;
         }, true, false, false},
        {"a batch with a waiting line", [](ActionCard& c) {
             c.phase = ph::Batch{};
             c.rows = {{RK::Waiting, {}}, {RK::Ready, {}}};
         }, false, false, false},
        {"a batch of finished and ready lines", [](ActionCard& c) {
             c.phase = ph::Batch{};
             c.rows = {{RK::Done, "a.mp4"}, {RK::Ready, {}}};
         }, false, true, false},
        {"a batch line running", [](ActionCard& c) {
             c.phase = ph::Batch{};
             c.batch_running = true;
             // The rest of the held run is dropped at once, its event sender included. That does
             // no harm here, since the card is asked about the job but is not polled.
             c.batch_job = held_run().job;
         }, true, false, false},
    };
    for (const auto& c : cases) {
        ActionCard card = ready_card(kVideo, kOut);
        c.set_up(card);
        EXPECT_EQ(card.busy(), c.busy) << c.name;
        EXPECT_EQ(card.waits_for_user(), c.waits) << c.name;
        EXPECT_EQ(card.has_background_work(), c.background) << c.name;
    }
}

}  // namespace
}  // namespace cw::app::ui
