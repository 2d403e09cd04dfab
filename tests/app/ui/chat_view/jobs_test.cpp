// The chat's job runner on the real queue with stand-in cards: works started at once, batch
// lines in order under their own keys, results written into the job's own video's stored
// conversation, the repair chain, and the desktop notices of long jobs.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "core/chat/history_store.h"
#include "core/chat/history_writer.h"
#include "core/paths.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "tests/app/ui/chat_view/rig.h"

using namespace cw;
using namespace cw::app::ui;
using cw::chat::history_store::HistoryStore;
using cw::chat::history_writer::HistoryWriter;
using cw::test::chat::StandInCard;
namespace fs = std::filesystem;
namespace ph = action_card::phase;

namespace {

struct Runner : ::testing::Test {
    cw::test::TempDir home{"cw-chat-jobs"};
    fs::path a = home / "a.mp4", b = home / "b.mp4";
    ChatView view{std::nullopt, std::nullopt};

    // The reference stays valid when more cards are added, because the vector moves the owning
    // pointers and not the cards. A conversation reset destroys them, so tests take a new card
    // after one. Ids count up from 100 with the number of cards present.
    StandInCard& card(std::optional<fs::path> video) {
        auto c = std::make_unique<StandInCard>();
        c->id = 100 + view.cards.size();
        c->video = video;
        StandInCard& ref = *c;
        // Anchored at the current message count, that is, after the messages already there.
        view.cards.push_back(chat_view::Anchored{std::move(c), view.messages.size()});
        return ref;
    }
    // The video is both the only input and the video the job belongs to; the last field is the
    // output, from which the job gets its name.
    static action_card::QueueRequest request(const fs::path& video, const std::string& label, const fs::path& out) {
        return {label, {video}, video, out};
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& m : view.messages) out.push_back(m.text);
        return out;
    }
};

TEST_F(Runner, TheSecondWorkStartedAtOnceIsStopped) {
    // The jobs' own video is the one shown, so their result lines land in the messages on screen.
    view.shown_video = a;
    auto& first = card(a);
    auto& second = card(a);
    first.phase = ph::Running{};
    second.phase = ph::Running{};
    first.outbox.started = request(a, "Cut", home / "cut.mp4");
    second.outbox.started = request(a, "Shrink", home / "small.mp4");
    auto& log = cw::test::fresh_log_capture();
    view.poll_cards();
    // Key 0 belongs to the first card's job, and it keeps running: the second start is the one
    // turned away.
    EXPECT_EQ(view.queue.running_id, 0u);
    EXPECT_TRUE(log.has(cw::log::Level::Warn, chat_view::kTarget, "chat: a work started while another runs: it is stopped"));
    EXPECT_EQ(view.job_names.at(0), "cut.mp4");
    EXPECT_FALSE(view.cards[0].card->start_at_once) << "a job runs: new works queue";

    // The first ends: its result line, its ended record, and the queue is idle again.
    first.phase = ph::Done{"cut.mp4"};
    first.result = home / "cut.mp4";
    // The stopped work ends as a failure in the same pass, yet it adds neither a line nor an ended
    // record: both lists checked below hold the first job alone.
    second.phase = ph::Failed{"stopped"};
    view.poll_cards();
    EXPECT_EQ(texts(), std::vector<std::string>{"Created: cut.mp4"});
    ASSERT_EQ(view.ended.size(), 1u);
    EXPECT_EQ(view.ended[0].label, "Cut");
    EXPECT_EQ(view.ended[0].name, "cut.mp4");
    EXPECT_FALSE(view.ended[0].failed);
    EXPECT_TRUE(view.cards[0].card->start_at_once);
}

// The result line of a work and the repair chain's last word, made in Spanish, read in each
// of the other languages once the list makes its notes again (a frame's first step).
TEST_F(Runner, ResultNotesFollowTheLanguage) {
    view.shown_video = a;
    view.target = chat_view::Target{};
    view.target->max_retries = 3;
    // The language is shared by the whole test program, so it is set before the lines are made and
    // put back to English at the end.
    i18n::CURRENT = i18n::SPANISH;
    auto& done = card(a);
    done.phase = ph::Running{};
    done.outbox.started = request(a, "Cut", home / "cut.mp4");
    view.poll_cards();
    done.phase = ph::Done{"cut.mp4"};
    done.result = home / "cut.mp4";
    view.poll_cards();
    auto& failed = card(a);
    failed.command_line = "ffmpeg -i a.mp4 -bad out.mp4";
    // The third attempt of three, so this failure ends the chain with the closing line instead of
    // asking for another repair.
    failed.attempt = std::pair{3, 3};
    failed.outbox.retry_failure = cw::chat::retry::Failure::refused("bad option");
    view.poll_cards();
    ASSERT_EQ(texts(), (std::vector<std::string>{"Creado: cut.mp4",
                                                 "El comando de ffmpeg sigue fallando: se abandona tras 3 intentos."}));
    const std::pair<std::uint8_t, std::vector<std::string>> drawn[] = {
        {i18n::ENGLISH, {"Created: cut.mp4", "The ffmpeg command still fails: given up after 3 attempts."}},
        {i18n::FRENCH, {"Créé : cut.mp4", "La commande ffmpeg échoue toujours : abandon après 3 tentatives."}},
    };
    for (const auto& [language, lines] : drawn) {
        i18n::CURRENT = language;
        // Remakes the texts in place. French is made after English, which shows that a line can
        // change language more than once.
        message::follow_language(view.messages);
        EXPECT_EQ(texts(), lines);
    }
    i18n::CURRENT = i18n::ENGLISH;
}

// A later action that writes the name of an earlier card's result (a confirmed Replace sent
// the old file to the trash) leaves the earlier card without its file: it says it was
// replaced and no longer offers to open what now stands at that name.
TEST_F(Runner, AResultWrittenAgainUnderItsNameIsReplacedOnTheEarlierCard) {
    view.shown_video = a;
    const fs::path same = home / "same.mp4";
    auto& first = card(a);
    // Finished under another name and never started as a job: it is there to show that a later
    // result touches the cards with the same name and no others.
    auto& other = card(a);
    first.phase = ph::Running{};
    first.outbox.started = request(a, "Cut", same);
    view.poll_cards();
    first.phase = ph::Done{"same.mp4"};
    first.result = same;
    other.phase = ph::Done{"other.mp4"};
    other.result = home / "other.mp4";
    view.poll_cards();
    // A card's own finished result must not count as replacing itself.
    EXPECT_EQ(first.result_fate, action_card::ResultFate::Own);

    auto& second = card(a);
    second.phase = ph::Running{};
    second.outbox.started = request(a, "Cut again", same);
    view.poll_cards();
    second.phase = ph::Done{"same.mp4"};
    second.result = same;
    view.poll_cards();
    // The match is by output path: the second card ended on the same path as the first, so the
    // first loses its claim to the file.
    EXPECT_EQ(first.result_fate, action_card::ResultFate::Replaced);
    EXPECT_EQ(first.result_exists, false);
    EXPECT_EQ(second.result_fate, action_card::ResultFate::Own) << "the new file is the later card's own";
    EXPECT_EQ(other.result_fate, action_card::ResultFate::Own);
}

TEST_F(Runner, BatchLinesTakeTheirOwnKeysAndRunInOrder) {
    view.shown_video = a;
    auto& batch = card(a);
    batch.phase = ph::Batch{};  // holds no batch: each line is refused when its turn comes
    // One row for each line queued below, since a queued line refers to its row by index.
    batch.rows.assign(3, {action_card::RowState::Kind::Waiting, {}});
    for (std::size_t i = 0; i < 3; ++i)
        batch.outbox.queued_rows.emplace_back(i, request(a, "Shrink · " + std::to_string(i), home / ("s" + std::to_string(i) + ".mp4")));
    auto& log = cw::test::fresh_log_capture();
    view.poll_cards();
    // Three lines take three consecutive keys, starting at kFirstBatchKey, so the next free one is
    // three further.
    EXPECT_EQ(view.next_batch_key, chat_view::kFirstBatchKey + 3);
    EXPECT_TRUE(log.has(cw::log::Level::Info, chat_view::kTarget, "chat: batch line queued, 3 waiting"));
    // The first pass queued the lines; three more are enough for all of them to have had their
    // turn and been refused.
    for (int i = 0; i < 3; ++i) view.poll_cards();
    EXPECT_EQ(texts(), std::vector<std::string>(3, "Failed: the card holds no batch"));
    ASSERT_EQ(view.ended.size(), 3u);
    // The labels carry the row number, so this checks the order in which the lines ran as well as
    // their count.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(view.ended[i].label, "Shrink · " + std::to_string(i));
    EXPECT_TRUE(view.batch_jobs.empty());

    // A reset conversation keeps counting.
    ASSERT_TRUE(view.reset_conversation());
    auto& later = card(a);
    later.phase = ph::Batch{};
    later.outbox.queued_rows.emplace_back(0, request(a, "x", home / "x.mp4"));
    view.poll_cards();
    // The three keys from before the reset plus one for the new line: a key is not given out again
    // after a reset.
    EXPECT_EQ(view.next_batch_key, chat_view::kFirstBatchKey + 4);
}

TEST_F(Runner, AJobEndingWhileAnotherVideoIsShownWritesIntoItsOwnHistory) {
    cw::test::EnvVar data_var{"XDG_DATA_HOME", (home / "data").string()};
    const fs::path folder = home / "data" / "history";
    HistoryStore store(folder);
    ASSERT_TRUE(store.save(a, {{cw::chat::history_store::StoredRole::User, "cut a", 5}}));
    auto writer = HistoryWriter::spawn_notifying(store, [] {});
    ASSERT_TRUE(writer);
    view.set_history(store, std::move(*writer));
    // The card below belongs to a while b is on screen, so the runner has to go by the job's video
    // and not by the one shown.
    view.shown_video = b;
    auto& c = card(a);
    c.phase = ph::Running{};
    c.outbox.started = request(a, "Cut", home / "cut.mp4");
    view.poll_cards();
    c.phase = ph::Done{"cut.mp4"};
    c.result = home / "cut.mp4";
    view.poll_cards();
    EXPECT_TRUE(view.messages.empty()) << "not into b's conversation on screen";
    // The writer works in the background, so the file is read only after a flush; without it the
    // load could still find the old list.
    view.history->writer->flush(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    const auto kept = HistoryStore(folder).load(a);
    // The earlier message must still be there: the result is added to what the file held and does
    // not replace it.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].text, "Created: cut.mp4");
    EXPECT_EQ(kept[1].role, cw::chat::history_store::StoredRole::Action);
    EXPECT_TRUE(HistoryStore(folder).load(b).empty());
}

TEST_F(Runner, FailedRunsAskForRepairsUntilTheChainIsUsedUp) {
    // The target supplies the limit of three attempts for a card that is not yet part of a repair
    // chain.
    view.target = chat_view::Target{};
    view.target->max_retries = 3;
    // No attempt means a first run, not a repair. With a limit of 3 the chain goes from none to 1,
    // from 1 to 2 and from 2 to 3; a failure at 3 of 3 gives up. A failed transcription gets
    // neither a line nor a repair.
    const struct {
        std::optional<std::pair<std::uint8_t, std::uint8_t>> attempt;
        bool transcription;
        std::string line;
        std::size_t retries;
    } cases[] = {
        {std::nullopt, false, "FFmpeg error: bad option\nRetrying...", 1},
        {std::pair{1, 3}, false, "FFmpeg error: bad option\nRetrying...", 1},
        {std::pair{2, 3}, false, "FFmpeg error: bad option\nRetrying...", 1},
        {std::pair{3, 3}, false, cw::chat::retry::give_up_text(3).str(), 0},
        {std::nullopt, true, "", 0},
    };
    for (const auto& c : cases) {
        // Empties the messages and the waiting repairs, so the counts below belong to one case and
        // do not add up over the table.
        ASSERT_TRUE(view.reset_conversation());
        auto& failed = card(a);
        failed.command_line = "ffmpeg -i a.mp4 -bad out.mp4";
        failed.attempt = c.attempt;
        if (c.transcription) failed.work = action_card::work::Transcription{};
        failed.outbox.retry_failure = cw::chat::retry::Failure::refused("bad option");
        view.poll_cards();
        EXPECT_EQ(view.retries.size(), c.retries);
        if (c.line.empty()) {
            EXPECT_TRUE(view.messages.empty());
            continue;
        }
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text, c.line);
        if (c.retries) {
            // The repair carries the next number in the chain: after attempt 2 of 3 it is 3, after
            // a first run it is 1.
            EXPECT_EQ(view.retries.front().attempt, c.attempt ? c.attempt->first + 1 : 1);
            EXPECT_EQ(view.retries.front().max, 3);
        }
    }
}

TEST_F(Runner, LongJobsNoticedOnlyWhileTheWindowIsElsewhere) {
    // A notifier that writes its arguments, one a line, into a file of its own.
    const fs::path said = home / "said";
    const fs::path notifier = home / "notify-send";
    {
        // The inner block closes the file before the script is used; running a file still open for
        // writing can fail. The script writes to a temporary name and then moves it, so the final
        // file appears complete.
        std::ofstream f(notifier);
        f << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << said.string() << ".tmp\"\nmv \""
          << said.string() << ".tmp\" \"" << said.string() << "\"\n";
    }
    ::chmod(notifier.c_str(), 0755);
    view.notifier = notifier;
    int attention = 0;
    auto ask = [&] { ++attention; };
    using namespace std::chrono;
    // A tenth of a second short of the 30 s that do raise a notice further down, which pins the
    // limit between the two.
    view.ended = {{"Cut", "short.mp4", duration_cast<nanoseconds>(29900ms), false}};
    view.raise_notices(false, ask);
    EXPECT_EQ(attention, 0);
    // Both jobs are long enough, so the focus is the one thing that can hold their notices back.
    view.ended = {{"Cut", "cut.mp4", 30s, false}, {"Shrink", "small.mp4", 45s, true}};
    view.raise_notices(true, ask);
    EXPECT_EQ(attention, 0) << "the window has the focus";
    EXPECT_TRUE(view.ended.empty()) << "dropped";
    view.ended = {{"Cut", "cut.mp4", 30s, false}};
    view.raise_notices(false, ask);
    EXPECT_EQ(attention, 1);
    // The notifier is a separate process, so its file is awaited: up to 5000 sleeps of 1 ms, about
    // five seconds before the check fails.
    for (int i = 0; i < 5000 && !fs::exists(said); ++i) std::this_thread::sleep_for(1ms);
    // One argument a line. The double dash ends the options, so a title or text starting with a
    // dash is not read as one.
    EXPECT_EQ(cw::test::read_bytes(said), "--app-name=Clipwright\n--\nClipwright\nCut finished: cut.mp4\n");
    EXPECT_FALSE(fs::exists(home / "said.tmp"));
}

// The renders the cards hand over become the chat's preview request: a newer one replaces one
// not taken yet (whose folder goes), only the card whose render was asked last can ask to leave
// it, and a new turn forgets an untaken render.
TEST_F(Runner, RendersBecomeThePreviewRequestAndOnlyTheirCardLeavesThem) {
    // Makes a real folder with a file in it, because the test follows who owns a render by whether
    // its folder is still on disk.
    auto made = [&](const std::string& name) {
        fs::create_directories(home / name);
        cw::test::write_bytes(home / name / "preview.mp4", "x");
        return std::make_unique<cw::chat::preview::Preview>(home / name, home / name / "preview.mp4");
    };
    using Play = cw::chat::preview::Preview;
    auto& first = card(a);
    auto& second = card(a);
    first.outbox.preview = made("1");
    view.poll_cards();
    ASSERT_TRUE(std::holds_alternative<Play>(view.preview_request));
    EXPECT_EQ(view.preview_owner, first.id);
    second.outbox.preview = made("2");
    view.poll_cards();
    // Replacing the request destroys the earlier render object, and its folder goes with it.
    EXPECT_FALSE(fs::exists(home / "1")) << "the untaken render is dropped";
    {
        // Held in a block of its own: the folder lives as long as this object and is gone right
        // after the closing brace.
        auto taken = view.take_preview_request();
        ASSERT_TRUE(std::holds_alternative<Play>(taken));
        EXPECT_EQ(std::get<Play>(taken).folder, home / "2");
        EXPECT_TRUE(std::holds_alternative<std::monostate>(view.preview_request));
        EXPECT_TRUE(fs::exists(home / "2")) << "the taken render owns its folder";
    }
    EXPECT_FALSE(fs::exists(home / "2"));

    // Taking a render does not clear its owner. The second card's was asked last, so this request
    // from the first one is ignored.
    first.outbox.leave_preview = true;
    view.poll_cards();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(view.preview_request)) << "not the card shown";
    second.outbox.leave_preview = true;
    view.poll_cards();
    EXPECT_TRUE(std::holds_alternative<chat_view::LeavePreview>(view.preview_request));
    // Leaving ends the ownership, so no card can ask to leave a second time.
    EXPECT_FALSE(view.preview_owner);

    first.outbox.preview = made("3");
    view.poll_cards();
    // Drops the render still waiting, together with its folder and its owner.
    view.forget_preview();
    EXPECT_FALSE(fs::exists(home / "3"));
    EXPECT_FALSE(view.preview_owner);
}

TEST(NoticeName, OutputElseFirstInputElseLabel) {
    // A path without a usable file name counts as absent: "/v/.." ends in dots, "/" has no last
    // component and "" is empty, so all of these fall through to the label. A byte that is not
    // valid UTF-8 becomes the replacement character, so the name can be shown as text.
    const struct {
        std::optional<fs::path> output;
        std::vector<fs::path> inputs;
        std::string name;
    } cases[] = {
        {fs::path("/v/out.mp4"), {"/v/in.mp4"}, "out.mp4"},
        {std::nullopt, {"/v/in.mp4"}, "in.mp4"},
        {fs::path("/v/.."), {"/"}, "label"},
        {fs::path(""), {}, "label"},
        {fs::path("/v/b\xff.mp4"), {}, "b\xEF\xBF\xBD.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chat_view::notice_name({"label", c.inputs, std::nullopt, c.output}), c.name);
}

}  // namespace
