// The per-frame advance of a card and the end of its work, step by step: answers the test
// sends on the card's own channels, threads the test holds back or refuses, and the times
// given to each frame (no test waits on the clock).
#include <gtest/gtest.h>

#include "app/ui/action_card/action_card.h"
#include "core/ffmpeg/args.h"
#include "core/ffmpeg/gate.h"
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
using Instant = ActionCard::Instant;

// logged() and messages() filter on this target, so a card line written under another target does
// not satisfy these tests.
constexpr std::string_view kTarget = "Clipwright::ui::action_card";
const fs::path kVideo = "/videos/clip.mp4";
const fs::path kOut = "/videos/cut.mp4";
// An invented start time: frames are given as kT0 plus some seconds, which lets the tests hit an
// interval exactly on its edge.
const Instant kT0 = Instant{} + 1h;

// The level counts in the match, so warnings have to be asked for with Warn. Lines that end in a
// system error's text are looked up with has_prefix instead.
bool logged(std::string_view message, log::Level level = log::Level::Info) {
    return test::log_capture().has(level, kTarget, message);
}

// The card's threads, held until the test runs them, or refused.
struct Launches {
    // Name and body in the order of launch; several tests rely on that order, not just on the
    // names.
    std::vector<std::pair<std::string, std::function<void()>>> held;
    bool refuse = false;
    // The returned function captures this, so the Launches object must stay where it is for as
    // long as a card may launch through it. Because refuse is read at each call, a test can flip
    // it after the card already holds the function.
    thread::Launch launch() {
        return [this](std::string name, std::function<void()> body) -> Result<void, IoError> {
            // EAGAIN is what the system reports when it has no resources for another thread. The
            // body is discarded here, so a refused launch leaves nothing for run_all().
            if (refuse) return err(IoError::from_errno(EAGAIN));
            held.emplace_back(std::move(name), std::move(body));
            return {};
        };
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [n, _] : held) out.push_back(n);
        return out;
    }
    void run_all() {
        // The list is emptied before the first body runs, so a body that launches again appends to
        // a fresh list instead of disturbing this loop. Bodies run on the test's own thread: when
        // run_all() returns they have ended, and the next poll can take what they sent.
        for (auto& [_, body] : std::exchange(held, {})) body();
    }
};

// A Checking card and the sending end of its check.
struct Checking {
    ActionCard card = ready_card(kVideo, kOut);
    Sender<card::Checked> answer;
    Checking() {
        auto ch = make_channel<card::Checked>();
        // The card gets the receiving end and the test keeps the sender, so the check answers
        // exactly when a test sends, or dies when a test resets the sender.
        answer = std::move(ch.sender);
        card.phase = ph::Checking{std::move(ch.receiver), make_cancel_flag()};
        // Cleared so that a validated command found after the poll must have come from the answer.
        card.validated.reset();
    }
};

card::Checked run_decision(DK kind, std::vector<std::string> words = {"-c", "copy"}) {
    card::Checked c;
    c.decision.kind = kind;
    c.decision.validated = accepted(kVideo, kOut, std::move(words));
    // The third number, 1'000, is the output's size and lies far under the 5'000'000'000 in front
    // of it. The room tests turn this round, with 1'000 in front of a size of 50'000'000, to get
    // an output that does not fit.
    c.estimate = {5'000'000'000, chat::card_cost::SizeKind::Known, 1'000, 1s};
    return c;
}

using CardPoll = English;

TEST_F(CardPoll, TheCheckAnswers) {
    {
        Checking c;
        test::fresh_log_capture();
        c.answer.send(run_decision(DK::Run));
        // poll() returns a path when a run has created a file; a finished check yields none, even
        // though the card has changed.
        EXPECT_FALSE(c.card.poll(kVideo, kT0));
        EXPECT_EQ(c.card.status().kind, CK::Ready);
        ASSERT_TRUE(c.card.validated);
        // The folder is that of the output. Video and output both lie in /videos, so the video's
        // parent serves as the expected value.
        EXPECT_EQ(c.card.output_folder, kVideo.parent_path());
        // The card takes the time handed to poll(), not a clock reading, for both the check and
        // its estimate.
        EXPECT_EQ(c.card.checked_at, kT0);
        EXPECT_EQ(c.card.estimate_base, kT0);
        EXPECT_EQ(c.card.cost->size, 1'000u);
        // The files are shown by name alone: /videos/clip.mp4 becomes clip.mp4. A command
        // rewritten before its launch is shown with full paths instead, as
        // ARunsProgressAndRewrittenCommand expects.
        EXPECT_EQ(c.card.command_line, "ffmpeg -i clip.mp4 -c copy cut.mp4");
        EXPECT_FALSE(c.card.picture.reencoded);
        EXPECT_TRUE(test::log_capture().messages(kTarget).empty());
    }
    {
        // The shown line names the loaded video once, as the card showed it before its check.
        Checking c;
        // These arguments already hold an -i, unlike the default request. The line must keep -ss
        // in front of it and -an behind it, and must not add a second -i for the accepted input.
        c.card.request = request("-ss 5 -i clip.mp4 -an", kOut);
        c.answer.send(run_decision(DK::Run));
        c.card.poll(kVideo, kT0);
        EXPECT_EQ(c.card.command_line, "ffmpeg -ss 5 -i clip.mp4 -an cut.mp4");
    }
    {
        Checking c;
        c.answer.send(run_decision(DK::Exists));
        c.card.poll(kVideo, kT0);
        EXPECT_EQ(c.card.status().kind, CK::Confirm);
        // The accepted command is kept while the card asks about the existing output.
        EXPECT_TRUE(c.card.validated);
    }
    {
        // A check thread that dies: refused, and nothing in the log.
        Checking c;
        test::fresh_log_capture();
        // Dropping the sender unsent closes the channel. poll() has to tell this from a channel
        // that is still empty, which would leave the card Checking.
        c.answer.reset();
        c.card.poll(kVideo, kT0);
        EXPECT_EQ(c.card.status(), (CardStatus{CK::Refused, "the command could not be checked"}));
        EXPECT_TRUE(test::log_capture().messages(kTarget).empty());
    }
    {
        Checking c;
        test::fresh_log_capture();
        c.answer.send(card::Checked::refused("the output may not be a folder"));
        c.card.poll(kVideo, kT0);
        EXPECT_EQ(c.card.status(), (CardStatus{CK::Refused, "the output may not be a folder"}));
        // One refusal text reaches three places: the status, the parts shown in the card and the
        // events for the command log. Here it also leaves an Info line, which the dead check above
        // does not.
        EXPECT_EQ(c.card.parts, (std::vector<card::Part>{{card::Part::Kind::Refusal, "the output may not be a folder"}}));
        EXPECT_EQ(c.card.events, std::vector<log_view::Event>{log_view::event::Refused{"the output may not be a folder"}});
        EXPECT_FALSE(c.card.same_file);
        EXPECT_TRUE(logged("chat: ffmpeg action refused"));
    }
    {
        // The output that is the loaded video itself.
        test::TempDir dir{"cw-card-same-file"};
        test::write_bytes(dir / "clip.mp4", "x");
        Checking c;
        c.card.video = dir / "clip.mp4";
        c.card.request = request("-an", dir / "clip.mp4");
        // The loaded video, the request's output and the path given to poll() are one file on
        // disk, and the text is the gate's own SameFile message. The refusal before this one has
        // neither, and its same_file stays false.
        c.answer.send(card::Checked::refused(
            ffmpeg::gate::Refusal::of(ffmpeg::gate::Refusal::Kind::SameFile, "output").message()));
        c.card.poll(dir / "clip.mp4", kT0);
        EXPECT_TRUE(c.card.same_file);
    }
    {
        Checking c;
        test::fresh_log_capture();
        card::Checked batch;
        batch.decision.kind = DK::Batch;
        // The batch is copied out of what batch_of returns so that rows of other kinds can be
        // appended to it.
        auto rows = std::make_shared<chat::batch::Batch>(*batch_of(2, kVideo.parent_path(), DK::Run));
        rows->rows.push_back(batch_of(1, kVideo.parent_path(), DK::Exists)->rows[0]);
        rows->rows.push_back(batch_of(1, kVideo.parent_path(), DK::Refused)->rows[0]);
        batch.decision.batch = rows;
        c.answer.send(std::move(batch));
        c.card.poll(kVideo, kT0);
        ASSERT_TRUE(std::holds_alternative<ph::Batch>(c.card.phase));
        // Row by row: Run gives Ready, Exists gives WouldReplace, Refused gives NotRun with its
        // reason. The last row is at index 3 but reads "refused 0", since it was built as row 0 of
        // its own batch and its text is carried over unchanged.
        EXPECT_EQ(c.card.rows, (std::vector<card::RowState>{
                                   {RK::Ready, {}}, {RK::Ready, {}}, {RK::WouldReplace, {}}, {RK::NotRun, "refused 0"}}));
        EXPECT_EQ(c.card.output_folder, kVideo.parent_path());
        // The count covers the refused line and the one that would replace a file, so it is 4, not
        // the 2 that are Ready.
        EXPECT_TRUE(logged("chat: ffmpeg batch shown, 4 file(s)"));
    }
}

// Only the last video-encoder option decides whether the picture is encoded again.
TEST_F(CardPoll, TheLastVideoEncoderDecidesTheReencode) {
    // In the first case copy comes after libx264 and wins, so nothing is encoded; swapping them
    // gives true. -vcodec is ffmpeg's other spelling of -c:v. With -an alone no video encoder is
    // named, and ffmpeg then encodes the picture by default.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"-c:v", "libx264", "-c:v", "copy"}, false},
        {{"-c:v", "copy", "-c:v", "libx264"}, true},
        {{"-vcodec", "copy"}, false},
        {{"-an"}, true},
    };
    for (const auto& [words, encodes] : cases) {
        Checking c;
        c.answer.send(run_decision(DK::Run, words));
        c.card.poll(kVideo, kT0);
        EXPECT_EQ(c.card.picture.reencoded, encodes) << ::testing::PrintToString(words);
    }
}

TEST_F(CardPoll, AnAssemblysRebuiltCommand) {
    Checking c;
    // Two inputs whose durations are both unknown until the check answers.
    c.card.assembly = card::Assembly{{}, {std::nullopt, std::nullopt}};
    card::Checked checked = run_decision(DK::Run);
    // The rebuilt request replaces the card's own, arguments and title alike; the spaces around
    // the title are there to be trimmed.
    checked.rebuilt_request = request("-filter_complex concat -map [v]", kOut, "  Join the two halves  ");
    // A zero duration stands for one that could not be told: 3s is stored as 3s, zero as nullopt,
    // so later code cannot take it for a real length.
    checked.input_durations = {3s, std::chrono::nanoseconds::zero()};
    c.answer.send(std::move(checked));
    c.card.poll(kVideo, kT0);
    EXPECT_EQ(c.card.title, "Join the two halves");
    EXPECT_EQ(c.card.request.action.arguments, "-filter_complex concat -map [v]");
    EXPECT_EQ(c.card.assembly->durations,
              (std::vector<std::optional<std::chrono::nanoseconds>>{std::chrono::nanoseconds(3s), std::nullopt}));
}

TEST_F(CardPoll, TheSubtitlesRead) {
    const struct {
        std::optional<chat::cards::Counts> answer;  // none: the reader is gone
        CardStatus status;
    } cases[] = {
        {chat::cards::Counts(std::pair<std::size_t, std::size_t>{12, 2}), {CK::Ready, {}}},
        {chat::cards::Counts(err(std::string("the file is not a .srt, .vtt or .ass subtitle file"))),
         {CK::Refused, "the file is not a .srt, .vtt or .ass subtitle file"}},
        {std::nullopt, {CK::Refused, "The subtitle file could not be read."}},
    };
    for (const auto& c : cases) {
        ActionCard card = ready_card(kVideo, kOut);
        auto ch = make_channel<chat::cards::Counts>();
        card.phase = ph::ReadingSubtitles{std::move(ch.receiver)};
        if (c.answer) ch.sender.send(*c.answer);
        // The sender goes in all three cases. Where an answer was sent it must still be received
        // from the closed channel; where none was, the closed channel is itself the failure.
        ch.sender.reset();
        test::fresh_log_capture();
        card.poll(kVideo, kT0);
        EXPECT_EQ(card.status(), c.status);
        if (c.status.kind == CK::Ready) {
            EXPECT_EQ(card.translation_counts, (std::pair<std::size_t, std::size_t>{12, 2}));
        } else {
            // The same text is in the log, the status and the card's parts, whether the reader
            // sent it or the card supplied it because the reader was gone.
            EXPECT_TRUE(logged("chat: subtitle translation refused: " + c.status.text));
            EXPECT_EQ(card.parts, (std::vector<card::Part>{{card::Part::Kind::Refusal, c.status.text}}));
        }
    }
}

// A preview's answer: kept, replacing the older one; dropped after the video changed.
TEST_F(CardPoll, PreviewAnswers) {
    test::TempDir dir{"cw-card-previews"};
    // Each preview gets a folder of its own with a real file in it, because the test follows the
    // removal of these folders to see which preview the card still owns.
    auto preview_in = [&](const std::string& name) {
        fs::create_directories(dir / name);
        test::write_bytes(dir / name / "preview.mp4", "x");
        return chat::preview::Preview(dir / name, dir / name / "preview.mp4");
    };
    ActionCard c = ready_card(kVideo, kOut);
    // Puts a fresh run into the card, as a started preview would, and hands back the thread's
    // side: the sender and the cancel flag. Assigning preview_run replaces a run that is still
    // there.
    auto answer = [&c]() {
        auto ch = make_channel<Result<chat::preview::Preview, std::string>>();
        const CancelFlag flag = make_cancel_flag();
        c.preview_run = card::PreviewRun{std::move(ch.receiver), flag};
        return std::pair{std::move(ch.sender), flag};
    };

    auto [first, first_flag] = answer();
    c.poll(kVideo, kT0);
    EXPECT_TRUE(c.preview_run) << "nothing yet: the run stays";
    first.send(preview_in("a"));
    test::fresh_log_capture();
    c.poll(kVideo, kT0);
    ASSERT_TRUE(c.outbox.preview);
    EXPECT_EQ(c.outbox.preview->folder, dir / "a");
    EXPECT_TRUE(c.preview_shown);
    EXPECT_FALSE(c.preview_run);
    // The flag goes up when the run is put away, even after a successful answer.
    EXPECT_TRUE(first_flag->load());
    EXPECT_TRUE(logged("chat: five-second preview ready"));

    auto [second, second_flag] = answer();
    second.send(preview_in("b"));
    c.poll(kVideo, kT0);
    EXPECT_EQ(c.outbox.preview->folder, dir / "b");
    EXPECT_FALSE(fs::exists(dir / "a")) << "the first preview's folder is removed";

    // Late, after another video was opened: dropped with its line, the older preview kept.
    auto [late, late_flag] = answer();
    late.send(preview_in("c"));
    test::fresh_log_capture();
    // The video passed to poll() is compared with the card's own at the moment the answer is
    // taken, so an answer that was good when sent can still be dropped here.
    c.poll(fs::path("/videos/other.mp4"), kT0);
    EXPECT_TRUE(logged("chat: five-second preview dropped, the loaded video changed"));
    EXPECT_TRUE(late_flag->load());
    EXPECT_FALSE(c.preview_run);
    EXPECT_EQ(c.outbox.preview->folder, dir / "b");
    EXPECT_FALSE(fs::exists(dir / "c")) << "the undelivered preview's folder goes with its channel";

    auto [failing, _] = answer();
    failing.send(err(std::string("the arguments cannot be read")));
    c.poll(kVideo, kT0);
    EXPECT_EQ(c.preview_error, "the arguments cannot be read");
    answer();  // its sender dropped at once: the thread ended without an answer
    c.poll(kVideo, kT0);
    EXPECT_EQ(c.preview_error, "the preview's thread ended without an answer");
}

// A preview asked for without what it needs, or for a video no longer loaded.
TEST_F(CardPoll, PreviewStartRefusals) {
    Launches threads;
    ActionCard c = ready_card(kVideo, kOut);
    c.launch = threads.launch();
    // The second argument is the position shown in the player. Without one there is nothing to
    // render from, and the text is the same as for a missing ffmpeg.
    c.start_preview(kVideo, std::nullopt);
    ASSERT_TRUE(c.preview_error) << "no position shown";
    EXPECT_EQ(c.preview_error->str(), "ffmpeg is not available yet: open a video first.");
    c.start_preview(fs::path("/videos/other.mp4"), ffmpeg::gate::Duration{2, 0});
    ASSERT_TRUE(c.preview_error);
    EXPECT_EQ(c.preview_error->str(), "the video has changed since this command was checked; nothing was run. Ask "
                                      "again for the video now open.");
    // The error is held as a message and turned into text by str(), so it follows a later change
    // of language. CURRENT is global: it must be set back before the English comparisons below.
    i18n::CURRENT = i18n::FRENCH;
    EXPECT_NE(c.preview_error->str().find("vidéo"), std::string::npos) << "read in the language shown now";
    i18n::CURRENT = i18n::ENGLISH;
    threads.refuse = true;
    c.start_preview(kVideo, ffmpeg::gate::Duration{2, 0});
    ASSERT_TRUE(c.preview_error);
    EXPECT_TRUE(c.preview_error->str().starts_with("the preview could not be started: ")) << c.preview_error->str();
    threads.refuse = false;
    // A start that succeeds clears the error left by the refused one. The body stays held, so this
    // preview is still under way when the next start is tried.
    c.start_preview(kVideo, ffmpeg::gate::Duration{2, 0});
    EXPECT_FALSE(c.preview_error);
    EXPECT_EQ(threads.names(), std::vector<std::string>{"cwr-preview"});
    c.start_preview(kVideo, ffmpeg::gate::Duration{2, 0});
    EXPECT_EQ(threads.held.size(), 1u) << "one preview at a time";
}

// A Done card whose result lost its picture, with the folder's answer held by the test.
struct Reencode {
    // The order of these members matters: card is built from dir and launches through threads, so
    // both must exist before it and be destroyed after it.
    test::TempDir dir{"cw-card-reencode"};
    Launches threads;
    ActionCard card = ready_card(dir / "clip.mp4", dir / "cut.mp4");
    Reencode() {
        // This stores the address of threads in the card, so a Reencode must not be copied or
        // moved.
        card.launch = threads.launch();
        // Plain -c copy also copies the picture, which is what the re-encode must change. The
        // quoted title holds a space and an apostrophe, to show that rebuilding the argument
        // string keeps it as one word.
        card.request = request("-ss 2 -c copy -metadata \"title=it's mine\"", dir / "cut.mp4");
        card.phase = ph::Done{"cut.mp4"};
        card.result = dir / "cut.mp4";
        card.picture_lost = true;
    }
};

TEST_F(CardPoll, TheReencodeNameInTimeOrLate) {
    {
        Reencode r;
        // Takes the first name the card would choose, so the look-up has to go on to
        // "cut-reencoded (1).mp4".
        test::write_bytes(r.dir / "cut-reencoded.mp4", "taken");
        r.card.start_reencode(kT0);
        r.card.start_reencode(kT0 + 1s);
        ASSERT_EQ(r.threads.names(), std::vector<std::string>{"cwr-reencode-name"}) << "one look-up for two presses";
        r.threads.run_all();
        r.card.poll(r.dir / "clip.mp4", kT0 + 2s);
        ASSERT_TRUE(r.card.outbox.reencode);
        EXPECT_EQ(r.card.outbox.reencode->output, r.dir / "cut-reencoded (1).mp4");
        EXPECT_EQ(r.card.outbox.reencode->action.output, "cut-reencoded (1).mp4");
        auto words = ffmpeg::args::split(r.card.outbox.reencode->action.arguments);
        ASSERT_TRUE(words);
        // -c copy is replaced by copy for audio, subtitles and data. Video is left out, so ffmpeg
        // encodes the picture while the other streams stay as they are. Splitting the string again
        // proves the quoting.
        EXPECT_EQ(*words, (std::vector<std::string>{"-ss", "2", "-c:a", "copy", "-c:s", "copy", "-c:d", "copy",
                                                    "-metadata", "title=it's mine"}));
        EXPECT_FALSE(r.card.reencoded_request()) << "asked once";
    }
    {
        // The folder does not answer within the wait: the card says so; the late name is dropped.
        Reencode r;
        r.card.start_reencode(kT0);
        // The wait is five seconds and its end counts: at 4s the card is still waiting, at exactly
        // 5s it gives up.
        r.card.poll(r.dir / "clip.mp4", kT0 + 4s);
        EXPECT_FALSE(r.card.reencode.no_answer);
        test::fresh_log_capture();
        r.card.poll(r.dir / "clip.mp4", kT0 + 5s);
        EXPECT_TRUE(r.card.reencode.no_answer);
        EXPECT_TRUE(logged("chat: the folder of the re-encode does not answer", log::Level::Warn));
        // The look-up only ends now, after the card gave up. Its answer is taken off the channel
        // and logged, but no request reaches the outbox.
        r.threads.run_all();
        r.card.poll(r.dir / "clip.mp4", kT0 + 6s);
        EXPECT_TRUE(logged("chat: the folder of the re-encode answered too late, its answer is dropped"));
        EXPECT_FALSE(r.card.outbox.reencode);
        EXPECT_TRUE(r.card.reencode.no_answer) << "the card keeps showing that the folder does not answer";
    }
    {
        Reencode r;
        r.card.picture_lost = false;
        // Both conditions are needed: the picture was lost, and the command copied it. Each is
        // broken once here, then restored before the refused launch.
        EXPECT_FALSE(r.card.reencoded_request());
        r.card.picture_lost = true;
        r.card.request.action.arguments = "-c:v libx264";
        EXPECT_FALSE(r.card.reencoded_request()) << "a picture that was encoded";
        r.threads.refuse = true;
        r.card.request.action.arguments = "-c copy";
        test::fresh_log_capture();
        r.card.start_reencode(kT0);
        EXPECT_TRUE(test::log_capture().has_prefix(log::Level::Warn, "chat: no free name could be looked for to re-encode: "));
        // With no thread there is nothing to wait for; a deadline left standing would later report
        // a folder that does not answer.
        EXPECT_FALSE(r.card.reencode.deadline);
    }
}

TEST_F(CardPoll, ARunsProgressAndRewrittenCommand) {
    ActionCard c = ready_card(kVideo, kOut);
    // The job goes into the card while the test keeps its event sender, so the run reports just
    // what the test sends.
    HeldRun run = held_run();
    c.phase = ph::Running{std::nullopt, std::nullopt, card::Stage::None, std::move(run.job)};
    c.started_at = kT0;
    ffmpeg::progress::Tracked t;
    t.progress.fraction = 0.25;
    t.pace = ffmpeg::progress::Pace{2.0, 30s};
    run.events.send(t);
    // Both events are queued before a single poll(), which must take them all, not one per frame.
    run.events.send(chat::executor::Arguments{{"-i", "/videos/clip.mp4", "-af", "loudnorm=I=-16", "/videos/cut.mp4"}});
    test::fresh_log_capture();
    EXPECT_FALSE(c.poll(kVideo, kT0 + 1s));
    const auto& running = std::get<ph::Running>(c.phase);
    EXPECT_EQ(running.fraction, 0.25);
    EXPECT_EQ(running.pace->speed, 2.0);
    // These are the words ffmpeg is really given, joined with their full paths. The line, the log
    // event and the card's command part must agree on it.
    const std::string line = "ffmpeg -i /videos/clip.mp4 -af loudnorm=I=-16 /videos/cut.mp4";
    EXPECT_EQ(c.command_line, line);
    EXPECT_EQ(c.events, std::vector<log_view::Event>{log_view::event::Launched{line}});
    EXPECT_EQ(c.parts, (std::vector<card::Part>{{card::Part::Kind::Command, line}}));
    EXPECT_TRUE(logged("chat: the command rewritten before its launch is the one ffmpeg runs"));
    c.poll(kVideo, kT0 + 2s);
    EXPECT_EQ(c.events.size(), 1u) << "the rewrite is shown once";

    Launches looks;
    // A created file makes the card launch its looks at it; held here, they do not touch the disk.
    c.launch = looks.launch();
    run.events.send(created(kOut));
    EXPECT_EQ(c.poll(kVideo, kT0 + 3s), kOut) << "the created path, once";
    EXPECT_EQ(c.status(), (CardStatus{CK::Done, "cut.mp4"}));
    // The 3s are the time of this poll less started_at: kT0 + 3s minus kT0.
    EXPECT_EQ(c.events.back(), (log_view::Event{log_view::event::Done{3s, "cut.mp4"}}));
    EXPECT_FALSE(c.poll(kVideo, kT0 + 4s));
}

TEST_F(CardPoll, ABatchLineEnds) {
    ActionCard b = batch_card(kVideo, batch_of(3, kVideo.parent_path(), DK::Run));
    // Plays the queue starting one line: the row runs, running_line names it and the job is
    // attached. The card has one batch_job, so each line must end before the next is attached.
    auto attach = [&](std::size_t row) {
        HeldRun line = held_run();
        b.rows[row] = {RK::Running, {}};
        b.running_line = row;
        b.batch_job = std::move(line.job);
        return std::move(line.events);
    };
    auto done = attach(0);
    done.send(chat::executor::Arguments{{"-i", "/videos/in0.mp4", "/videos/out0.mp4"}});
    EXPECT_FALSE(b.poll(kVideo, kT0));
    EXPECT_EQ(b.parts.back(), (card::Part{card::Part::Kind::Command, "ffmpeg -i /videos/in0.mp4 /videos/out0.mp4"}));
    done.send(created(kVideo.parent_path() / "out0.mp4"));
    test::fresh_log_capture();
    EXPECT_EQ(b.poll(kVideo, kT0), kVideo.parent_path() / "out0.mp4");
    EXPECT_EQ(b.rows[0], (card::RowState{RK::Done, "out0.mp4"}));
    // The flag in a LineEnd tells a cancelled line from one that ended by itself; a cancelled one
    // carries true in run_test.cpp.
    EXPECT_EQ(b.outbox.line_ends, (std::vector<card::LineEnd>{{0, false, "out0.mp4"}}));
    EXPECT_EQ(b.parts.back(), (card::Part{card::Part::Kind::Line, "out0.mp4"}));
    EXPECT_TRUE(logged("chat: batch line 0 ended"));

    auto broken = attach(1);
    broken.send(failed("Invalid data found when processing input"));
    EXPECT_FALSE(b.poll(kVideo, kT0));
    EXPECT_EQ(b.rows[1], (card::RowState{RK::NotRun, "Invalid data found when processing input"}));

    // A line number past the rows is dropped with a warning, never a crash.
    auto stray = attach(2);
    // Rows run from 0 to 2, so 7 has no row to receive the end.
    b.running_line = 7;
    stray.send(failed("no"));
    test::fresh_log_capture();
    EXPECT_FALSE(b.poll(kVideo, kT0));
    EXPECT_TRUE(logged("chat: batch line 7 ended, but the card has 3 line(s): its end is dropped", log::Level::Warn));
    // The job is let go all the same; otherwise the card would keep a batch line that has already
    // ended.
    EXPECT_FALSE(b.batch_job);
}

TEST_F(CardPoll, FinishingAFailure) {
    ActionCard c = ready_card(kVideo, kOut);
    std::vector<std::string> lines;
    for (int i = 0; i < 700; ++i) lines.push_back("line " + std::to_string(i));
    c.drawing.details_open = true;
    // The start lies ten seconds after the time given to finished(), so the elapsed time would be
    // negative.
    c.started_at = kT0 + 10s;  // a clock that went backwards
    EXPECT_FALSE(c.finished(failed("ffmpeg failed", lines), kT0));
    ASSERT_EQ(c.error_lines.size(), 500u);
    EXPECT_EQ(c.error_lines.front(), "line 200");
    EXPECT_EQ(c.error_lines.back(), "line 699");
    EXPECT_FALSE(c.drawing.details_open);
    EXPECT_FALSE(c.started_at);
    EXPECT_EQ(c.status(), (CardStatus{CK::Failed, "ffmpeg failed"}));
    EXPECT_EQ(c.events, std::vector<log_view::Event>{(log_view::event::Failed{"ffmpeg failed", c.error_lines})});
    ASSERT_TRUE(c.outbox.retry_failure);
    // The retry gets the whole output, while the card and its log event share the shortened list.
    EXPECT_EQ(c.outbox.retry_failure->lines.size(), 700u);
}

// Which looks a created file gets, by its kind and the card's work.
TEST_F(CardPoll, FinishingStartsTheLooksOfTheCreatedFile) {
    struct Case {
        fs::path output;
        std::function<void(ActionCard&)> set_up;
        // Expected names in order of launch: the look that fits the kind of file first, the result
        // check last.
        std::vector<std::string> threads;
        bool finished_event = false;
    };
    // Media files are probed, subtitle files get the quality check instead. A %03d name stands for
    // a numbered series and is no file itself, so it gets just the result check. Without ffmpeg
    // the probe is left out but the result check remains.
    const Case cases[] = {
        {"/videos/cut.mp4", [](ActionCard&) {}, {"cwr-output-probe", "cwr-result-check"}},
        {"/videos/out.wav", [](ActionCard&) {}, {"cwr-output-probe", "cwr-result-check"}},
        {"/videos/sub.srt", [](ActionCard&) {}, {"cwr-subtitle-qa", "cwr-result-check"}},
        {"/videos/frame_%03d.png", [](ActionCard&) {}, {"cwr-result-check"}},
        {"/videos/part_%03d.mp4", [](ActionCard&) {}, {"cwr-result-check"}},
        {"/videos/cut.mp4", [](ActionCard& c) { c.ffmpeg.reset(); }, {"cwr-result-check"}},
        {"/videos/talk.fr.srt",
         [](ActionCard& c) { c.work = card::work::Translation{{"/videos/talk.srt", "fr", std::nullopt, std::nullopt}, {}}; },
         {"cwr-subtitle-qa", "cwr-result-check"}, true},
    };
    for (const auto& c : cases) {
        Launches threads;
        ActionCard card = ready_card(kVideo, kOut);
        card.launch = threads.launch();
        c.set_up(card);
        EXPECT_EQ(card.finished(created(c.output), kT0), c.output);
        EXPECT_EQ(threads.names(), c.threads) << c.output;
        EXPECT_EQ(card.result, c.output);
        // The translation ends its log entry with Finished; the ffmpeg commands end theirs with
        // another event.
        EXPECT_EQ(std::holds_alternative<log_view::event::Finished>(card.events.back()), c.finished_event) << c.output;
    }

    // The three looks refused to start: each says so, the card stays Done.
    Launches refused;
    refused.refuse = true;
    ActionCard card = ready_card(kVideo, kOut);
    card.launch = refused.launch();
    test::fresh_log_capture();
    // Two files are needed to meet all three refusals: the .mp4 brings the output probe, the .srt
    // the subtitle check, and both the result check.
    card.finished(created("/videos/cut.mp4"), kT0);
    card.finished(created("/videos/sub.srt"), kT0);
    EXPECT_EQ(card.status().kind, CK::Done);
    for (const char* prefix : {"chat: the card's output could not be looked at: ",
                               "chat: the created subtitle file could not be checked: ",
                               "chat: the card's result could not be checked: "})
        EXPECT_TRUE(test::log_capture().has_prefix(log::Level::Warn, prefix)) << prefix;
    // The refused try is timed like an answered one, so the card does not try again on each frame.
    EXPECT_EQ(card.result_checked_at, kT0) << "the next try waits";
}

// The result check: its answer, its interval, and a series' first file found with it.
TEST_F(CardPoll, TheResultCheck) {
    test::TempDir dir{"cw-card-result"};
    Launches threads;
    ActionCard c = ready_card(dir / "clip.mp4", dir / "cut.mp4");
    c.launch = threads.launch();
    test::write_bytes(dir / "cut.mp4", "x");
    c.finished(created(dir / "cut.mp4"), kT0);
    // finished() launches the probe first, as the test before this one fixes, so erasing the front
    // leaves the result check.
    threads.held.erase(threads.held.begin());  // the output probe is not this test's
    threads.run_all();
    EXPECT_FALSE(c.result_exists) << "unknown until the answer is taken";
    c.poll(dir / "clip.mp4", kT0 + 1s);
    EXPECT_EQ(c.result_exists, true);
    EXPECT_EQ(c.result_checked_at, kT0 + 1s);

    fs::remove(dir / "cut.mp4");
    // The interval counts from when the answer was taken, kT0 + 1s. At + 5s four seconds have
    // passed and nothing starts; at + 6s the full five have.
    c.start_result_check(kT0 + 5s);
    EXPECT_TRUE(threads.held.empty()) << "answered less than five seconds ago";
    c.start_result_check(kT0 + 6s);
    ASSERT_EQ(threads.names(), std::vector<std::string>{"cwr-result-check"});
    threads.run_all();
    c.poll(dir / "clip.mp4", kT0 + 6s);
    // Compared with false rather than tested with EXPECT_FALSE, which an unknown result would also
    // satisfy.
    EXPECT_EQ(c.result_exists, false) << "a deleted result disables Open at the next check";

    // A numbered series: no path to open until the check has found its first file.
    ActionCard s = ready_card(dir / "clip.mp4", dir / "frame_%03d.png");
    s.launch = threads.launch();
    // Written out of order on purpose: 002 must win over 010 by its number, and frame_x.png must
    // be ignored because x is not a number.
    for (const char* name : {"frame_010.png", "frame_002.png", "frame_x.png"}) test::write_bytes(dir / name, "x");
    s.finished(created(dir / "frame_%03d.png"), kT0);
    EXPECT_FALSE(s.result_path());
    threads.run_all();
    s.poll(dir / "clip.mp4", kT0);
    EXPECT_EQ(s.result_alt, dir / "frame_002.png");
    EXPECT_EQ(s.result_path(), dir / "frame_002.png");
    EXPECT_EQ(s.result_exists, true);
}

TEST_F(CardPoll, SubtitleCountsShowOnlyWhenSomethingIsWrong) {
    // No answer stays empty. A report with zero in each count is dropped too, so qa_issues holds a
    // value just when there is something to show.
    const std::pair<std::optional<subtitles::qa::Issues>, std::optional<subtitles::qa::Issues>> cases[] = {
        {std::nullopt, std::nullopt},
        {subtitles::qa::Issues{}, std::nullopt},
        {subtitles::qa::Issues{1, 0, 0, 1, 0}, subtitles::qa::Issues{1, 0, 0, 1, 0}},
    };
    for (const auto& [answer, kept] : cases) {
        ActionCard c = ready_card(kVideo, kOut);
        c.phase = ph::Done{"sub.srt"};
        auto ch = make_channel<std::optional<subtitles::qa::Issues>>();
        c.qa_check = std::move(ch.receiver);
        ch.sender.send(answer);
        c.poll(kVideo, kT0);
        EXPECT_EQ(c.qa_issues, kept);
        EXPECT_FALSE(c.qa_check);
    }
    ActionCard c = ready_card(kVideo, kOut);
    c.phase = ph::Done{"sub.srt"};
    // The first and fourth counts are 1, and the line names these two alone; counts of zero are
    // left out.
    c.qa_issues = subtitles::qa::Issues{1, 0, 0, 1, 0};
    std::vector<std::string> shown;
    for (const auto& l : c.lines()) shown.push_back(l.text);
    EXPECT_EQ(shown, (std::vector<std::string>{"Created: sub.srt",
                                               "1 cue(s) with a line over 42 characters · 1 overlapping cue(s)"}));
}

// The room measured again while a card waits for it.
TEST_F(CardPoll, RoomComingBack) {
    // Static, so the lambda below can read it without a capture, and atomic, so it may be read
    // from another thread.
    static std::atomic<std::uint64_t> room{1'000};
    struct Case {
        const char* name;
        bool for_room;        // Confirm because of room (else: the output exists)
        fs::path answered;    // the folder the answer is for
        std::uint64_t free;
        CK status;
    };
    // The output needs 50'000'000 bytes: 60'000'000 is enough, 2'000 is not. Enough room does not
    // release a card that is asking about an existing output, nor does a figure for a folder the
    // output no longer goes to.
    const Case cases[] = {
        {"room back", true, "/videos", 60'000'000, CK::Ready},
        {"still short", true, "/videos", 2'000, CK::Confirm},
        {"an existing output stays", false, "/videos", 60'000'000, CK::Confirm},
        {"another folder is ignored", true, "/elsewhere", 60'000'000, CK::Confirm},
    };
    for (const auto& c : cases) {
        Launches threads;
        ActionCard card = ready_card(kVideo, kOut);
        card.launch = threads.launch();
        card.cost = chat::card_cost::CostEstimate{1'000, chat::card_cost::SizeKind::Known, 50'000'000, 10s};
        card.output_folder = "/videos";
        card.phase = ph::Confirm{c.for_room};
        const fs::path folder = c.answered;
        const std::uint64_t bytes = c.free;
        // Copies of the folder and the size are captured, so the measuring body does not depend on
        // the loop's variables.
        card.free_space_of = [folder, bytes](const fs::path&) { return std::optional<std::uint64_t>(bytes); };
        if (folder != "/videos") card.output_folder = folder;  // measured for the old folder...
        // True means that the output still does not fit, not that a thread was launched: further
        // down it is true with nothing held.
        EXPECT_TRUE(card.start_free_check(kT0)) << c.name;
        card.output_folder = "/videos";  // ...then the output was moved
        ASSERT_EQ(threads.names(), std::vector<std::string>{"cwr-free-check"}) << c.name;
        threads.run_all();
        test::fresh_log_capture();
        card.poll(kVideo, kT0 + 1s);
        EXPECT_EQ(card.status().kind, c.status) << c.name;
        // Even an ignored answer is timed, so the next measurement waits its interval.
        EXPECT_EQ(card.free_checked_at, kT0 + 1s) << c.name;
        EXPECT_EQ(logged("chat: the room left now fits the output, the card is ready again"), c.status == CK::Ready)
            << c.name;
    }

    Launches threads;
    ActionCard card = ready_card(kVideo, kOut);
    card.launch = threads.launch();
    card.cost = chat::card_cost::CostEstimate{1'000, chat::card_cost::SizeKind::Known, 50'000'000, 10s};
    card.output_folder = "/videos";
    card.free_space_of = [](const fs::path&) { return std::optional<std::uint64_t>(room.load()); };
    card.start_free_check(kT0);
    threads.run_all();
    card.poll(kVideo, kT0);
    // Two seconds after the answer at kT0 no thread starts; at exactly three one does.
    EXPECT_TRUE(card.start_free_check(kT0 + 2s));
    EXPECT_TRUE(threads.held.empty()) << "at most once every three seconds";
    EXPECT_TRUE(card.start_free_check(kT0 + 3s));
    EXPECT_EQ(threads.held.size(), 1u);
    threads.run_all();
    card.poll(kVideo, kT0 + 3s);
    threads.refuse = true;
    test::fresh_log_capture();
    // Three seconds after the last answer, so the launch is tried; it is refused, and its time is
    // kept like an answer's.
    card.start_free_check(kT0 + 6s);
    EXPECT_TRUE(test::log_capture().has_prefix(log::Level::Warn, "chat: the room left could not be read again: "));
    EXPECT_EQ(card.free_checked_at, kT0 + 6s);
    // The newly measured 100'000'000 counts instead of the estimate's 1'000 and covers the
    // 50'000'000 needed, so no look starts although the interval is long over.
    card.free_space = 100'000'000;
    EXPECT_FALSE(card.start_free_check(kT0 + 20s)) << "no longer waiting for room";
}

}  // namespace
}  // namespace cw::app::ui
