// The card model: making and taking over cards, the coarse status, the log's start record,
// the status lines of every phase in two languages, the estimate lines, the hardware
// re-check, and the drawn lines as the painted-text records show them (no window).
#include "app/ui/action_card/action_card.h"

#include <array>
#include <chrono>
#include <functional>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "tests/app/ui/kit/frames.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "core/ffmpeg/errors.h"
#include "core/i18n.h"
#include "core/providers/catalog.h"
#include "support/env_var.h"
#include "support/gate_catalog.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::app::ui {
namespace {

namespace fs = std::filesystem;
namespace card = action_card;
namespace ph = action_card::phase;
using namespace std::chrono_literals;
using card::Line;
using card::Tone;
using chat::executor::FfmpegRequest;
using CK = CardStatus::Kind;
using card::Duration;

// The action carries the bare file name while the request carries the whole path. For "/v/out.mp4"
// that is "out.mp4" and "/v/out.mp4"; for "/v/" the bare name is empty, a case the first test
// relies on.
FfmpegRequest request(std::string arguments, const fs::path& output, std::optional<std::string> title = std::nullopt) {
    return FfmpegRequest{{std::move(arguments), output.filename().string(), std::nullopt, std::nullopt, std::move(title)},
                         output, std::nullopt};
}

// Builds a plain text line, with no bar and no fraction. Comparing whole lines against it checks
// the tone as well as the words.
Line L(std::string text, Tone tone) { return Line{std::move(text), tone, false, std::nullopt}; }

// Reduces lines to their words for tests that don't care about the tone. A bar has no words of its
// own, so it becomes "[bar]" and still counts as an entry.
std::vector<std::string> texts(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.bar ? "[bar]" : l.text);
    return out;
}

// The interface language is one global, so it is set on both sides of a test. TearDown also runs
// after a failed ASSERT, so a test that stops while in French does not change the language for the
// next one.
struct English : ::testing::Test {
    void SetUp() override { i18n::CURRENT = i18n::ENGLISH; }
    void TearDown() override { i18n::CURRENT = i18n::ENGLISH; }
};

using CardModel = English;

TEST_F(CardModel, IdsTitlesAndOutputNames) {
    const ActionCard a = ActionCard::shown(request("-an", "/v/out.mp4", " \t "), fs::path("/v/clip.mp4"));
    const ActionCard b = ActionCard::shown(request("-an", "/v/out.mp4", "  Drop the sound "), std::nullopt);
    // Ids are compared with each other, not with fixed numbers, because the counter is global and
    // goes on from whatever cards were made before in the same process.
    EXPECT_EQ(b.id, a.id + 1);
    EXPECT_EQ(card::LAST_ID.load(), b.id) << "a card keeps the counter's new value";
    // A title of blanks alone counts as no title and gives the default one; a title with words
    // loses the blanks around it.
    EXPECT_EQ(a.title, "ffmpeg command");
    EXPECT_EQ(b.title, "Drop the sound");
    EXPECT_EQ(a.command_line, "ffmpeg -i clip.mp4 -an out.mp4");
    EXPECT_EQ(a.output_name, "out.mp4");
    EXPECT_TRUE(std::holds_alternative<ph::Dismissed>(a.phase));
    EXPECT_TRUE(a.start_at_once);
    EXPECT_FALSE(a.attempt);
    EXPECT_TRUE(a.events.empty() && a.rows.empty());

    // A path ending in a slash has no file name, so the card falls back to the output text of the
    // action, slashes and spaces included.
    FfmpegRequest odd = request("-an", "/v/", std::nullopt);
    odd.action.output = "what/the model wrote";
    EXPECT_EQ(ActionCard::shown(odd, std::nullopt).output_name, "what/the model wrote");
    // The byte 0xFF cannot occur in UTF-8. The displayed name gets the replacement character
    // U+FFFD in its place, whose UTF-8 bytes are EF BF BD, and the rest of the name stays.
    FfmpegRequest bad = request("-an", std::string("/v/\xff.mp4"));
    EXPECT_EQ(ActionCard::shown(bad, std::nullopt).output_name, "\xEF\xBF\xBD.mp4");
}

TEST_F(CardModel, WithoutFfmpegACardIsBlocked) {
    // The third argument is the path of ffmpeg. Without it the card goes to Blocked at once
    // instead of starting a check, but it still takes its work and the known duration of 10
    // seconds.
    const ActionCard c = ActionCard::make(request("-an", "/v/out.mp4"), fs::path("/v/clip.mp4"), std::nullopt,
                                          Duration{10, 0}, chat::catalogs::make(), {});
    ASSERT_TRUE(std::holds_alternative<ph::Blocked>(c.phase));
    EXPECT_EQ(c.status().debug(), "Refused(\"ffmpeg is not available yet: open a video first.\")");
    EXPECT_TRUE(std::holds_alternative<card::work::Ffmpeg>(c.work));
    EXPECT_EQ(c.duration, (Duration{10, 0}));
}

// A card made in one language and drawn after a switch to another reads wholly in the new one:
// its title, and its refusal with the refusal's own reason.
TEST(CardLanguage, ACardMadeInOneLanguageReadsInTheLanguageThatDrawsIt) {
    const std::uint8_t langs[] = {i18n::ENGLISH, i18n::FRENCH, i18n::SPANISH};
    // This reason is itself a keyed text and is passed as an argument of another one below. Both
    // levels have to be resolved when the card is drawn; turning either into a string early would
    // leave words of the old language in the sentence.
    const i18n::Text why = i18n::Text::of("Net.NoHost", {"huggingface.co"});
    for (std::uint8_t made : langs) {
        for (std::uint8_t drawn : langs) {
            // Skipping equal pairs leaves six ordered pairs of the three languages, so each
            // language is both left and entered.
            if (made == drawn) continue;
            SCOPED_TRACE(std::string(i18n::code_of(made)) + " then " + std::string(i18n::code_of(drawn)));
            i18n::CURRENT = made;
            ActionCard c;
            c.title = std::string(i18n::t("Transcribe.Title"));
            // The key is what lets the title follow the language. The title string above is
            // already fixed in the language it was made in.
            c.title_key = "Transcribe.Title";
            c.phase = ph::Refused{i18n::Text::of("Transcribe.ModelDownloadFailedWhy", {"base", why})};
            const std::string before = c.lines()[0].text;
            i18n::CURRENT = drawn;
            // The expected sentence is built from the inside out: the network reason, then the
            // model sentence around it, then the refusal around that. The card must arrive at the
            // same text from its stored keys.
            const std::string reason = why.in(drawn);
            const std::string model = i18n::fill(i18n::text_at(drawn, "Transcribe.ModelDownloadFailedWhy"),
                                                 std::vector<std::string_view>{"base", reason});
            const std::array<std::string_view, 1> refusal{model};
            EXPECT_EQ(c.lines()[0].text, i18n::fill(i18n::text_at(drawn, "Card.Refused"), refusal));
            // Guards the comparison above: if two languages shared the sentence, a card that kept
            // its old text would pass unnoticed.
            EXPECT_NE(c.lines()[0].text, before);
            EXPECT_EQ(c.shown_title(), i18n::text_at(drawn, "Transcribe.Title"));
            EXPECT_EQ(c.status().text, model);
        }
    }
    // This test has no fixture to restore the language, so it does so itself.
    i18n::CURRENT = i18n::ENGLISH;
}

TEST(CardStatusText, TheDebugForm) {
    // A kind without text prints its bare name. The others print their text in quotes, with inner
    // quotes and line breaks escaped, so that a status stays on one line in a failure message.
    const std::pair<CardStatus, std::string> cases[] = {
        {{CK::Checking, {}}, "Checking"},
        {{CK::Ready, {}}, "Ready"},
        {{CK::Confirm, {}}, "Confirm"},
        {{CK::Queued, {}}, "Queued"},
        {{CK::Running, {}}, "Running"},
        {{CK::Dismissed, {}}, "Dismissed"},
        {{CK::Refused, "no \"-y\" here"}, "Refused(\"no \\\"-y\\\" here\")"},
        {{CK::Done, "out.mp4"}, "Done(\"out.mp4\")"},
        {{CK::Failed, "a\nb"}, "Failed(\"a\\nb\")"},
    };
    for (const auto& [status, want] : cases) EXPECT_EQ(status.debug(), want);
}

TEST_F(CardModel, TheCoarseStatusOfEveryPhase) {
    ActionCard c = ActionCard::shown(request("-an", "/v/out.mp4"), std::nullopt);
    // Several phases share one status: ReadingSubtitles and ModelAsked read as Checking, and
    // Blocked reads as Refused. The table holds functions instead of phases, so each round makes a
    // fresh value that can be moved into the card.
    const std::pair<std::function<card::Phase()>, CardStatus> cases[] = {
        {[] { return ph::ReadingSubtitles{}; }, {CK::Checking, {}}},
        {[] { return ph::Ready{}; }, {CK::Ready, {}}},
        {[] { return ph::ModelAsked{}; }, {CK::Checking, {}}},
        {[] { return ph::Refused{"r"}; }, {CK::Refused, "r"}},
        {[] { return ph::Confirm{}; }, {CK::Confirm, {}}},
        {[] { return ph::Queued{true}; }, {CK::Queued, {}}},
        {[] { return ph::Blocked{"b"}; }, {CK::Refused, "b"}},
        {[] { return ph::Running{}; }, {CK::Running, {}}},
        {[] { return ph::Done{"out.mp4"}; }, {CK::Done, "out.mp4"}},
        {[] { return ph::Failed{"f"}; }, {CK::Failed, "f"}},
        {[] { return ph::Dismissed{}; }, {CK::Dismissed, {}}},
    };
    for (const auto& [make, want] : cases) {
        c.phase = make();
        EXPECT_EQ(c.status(), want) << want.debug();
    }
    c.phase = ph::Checking{};
    EXPECT_EQ(c.status().kind, CK::Checking);

    // A batch has no status of its own; it is worked out from the rows. One row still Ready gives
    // Ready, a Waiting row then outranks it and gives Queued, and the batch_running flag outranks
    // both, although no row here is in the Running state.
    c.phase = ph::Batch{};
    c.rows = {{card::RowState::Kind::Ready, {}}, {card::RowState::Kind::Done, "a.mp4"}};
    EXPECT_EQ(c.status().kind, CK::Ready);
    c.rows.push_back({card::RowState::Kind::Waiting, {}});
    EXPECT_EQ(c.status().kind, CK::Queued);
    c.batch_running = true;
    EXPECT_EQ(c.status().kind, CK::Running);
}

TEST_F(CardModel, ResultPathAndAttemptLabel) {
    ActionCard c = ActionCard::shown(request("-an", "/v/out.mp4"), std::nullopt);
    EXPECT_FALSE(c.result_path());
    c.result = "/v/out.mp4";
    EXPECT_EQ(c.result_path(), fs::path("/v/out.mp4"));
    // When both paths are set the alternative one wins, so a caller that wants the file must ask
    // result_path() and not read the result field.
    c.result_alt = "/v/out (1).mp4";
    EXPECT_EQ(c.result_path(), fs::path("/v/out (1).mp4"));

    EXPECT_FALSE(c.attempt_label());
    // A count of 0 out of 3 means that no attempt is to be shown, just like no count at all. The
    // label begins with attempt 1.
    c.attempt = {0, 3};
    EXPECT_FALSE(c.attempt_label());
    c.attempt = {1, 3};
    EXPECT_EQ(c.attempt_label(), "attempt 1/3");
    i18n::CURRENT = i18n::FRENCH;
    EXPECT_EQ(c.attempt_label(), "tentative 1/3");
}

TEST_F(CardModel, TheLogsStartRecord) {
    test::TempDir dir{"cw-card-event"};
    const fs::path video = dir / "clip.mp4";
    test::write_bytes(video, "v");
    ActionCard c = ActionCard::shown(request("-an", dir / "out.mp4"), video);
    // Nothing is validated yet, so the record falls back to the command line displayed on the
    // card.
    c.work = card::work::Ffmpeg{};
    EXPECT_EQ(c.started_event(), log_view::Event(log_view::event::Started{c.command_line}));

    // From here on the card holds a validated command, and the record must give that one. It
    // differs from the displayed line because it writes to a staged file with ".part-" in its
    // name.
    const auto d = c.request.decide(video, test::allowed_catalog());
    ASSERT_TRUE(d.validated) << d.refusal;
    c.validated = d.validated;
    const log_view::Event event = c.started_event();
    const auto* started = std::get_if<log_view::event::Started>(&event);
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->command.starts_with("ffmpeg -")) << started->command;
    EXPECT_NE(started->command.find(".part-"), std::string::npos) << "the staged output really launched";
    EXPECT_NE(started->command, c.command_line);

    // The kind of work is looked at before the validated command, which is still set here. A
    // transcription records its source by file name, without the folder, plus the language.
    c.work = card::work::Transcription{dir / "talk show.mp4", "fr", {}, "fr"};
    EXPECT_EQ(c.started_event(), log_view::Event(log_view::event::Transcribing{"talk show.mp4", "fr"}));
    // A subtitle edit likewise ignores the validated command left from above and records the
    // displayed line.
    c.work = card::work::SubtitleEdit{};
    EXPECT_EQ(c.started_event(), log_view::Event(log_view::event::Started{c.command_line}));
}

TEST_F(CardModel, AJobKeepsItsOutcome) {
    auto ch = make_channel<chat::executor::Finished>();
    card::Job job{chat::subtitle_edit::SubtitleRun(std::move(ch.receiver), ffmpeg::run::CancelToken{})};
    // No answer has been sent yet: poll() returns empty at once instead of waiting.
    EXPECT_FALSE(job.poll());
    ch.sender.send(chat::executor::Finished{chat::executor::ActionResult::done("shifted"), "subtitle_edit", "/v/s.srt", {}});
    // The sender closes right after sending. The answer already in the channel must still arrive
    // and must not be taken for a lost job.
    ch.sender.reset();
    // The channel holds one answer, so the first poll takes it out. The second can succeed only if
    // the job has kept the outcome.
    for (int i = 0; i < 2; ++i) {
        const auto f = job.poll();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->result.text, "shifted");
        EXPECT_EQ(f->output, fs::path("/v/s.srt"));
    }

    auto lost = make_channel<chat::executor::Finished>();
    card::Job gone{chat::subtitle_edit::SubtitleRun(std::move(lost.receiver), ffmpeg::run::CancelToken{})};
    // A sender that closes without an answer means the work ended without reporting. The job turns
    // this into a failure of the same kind, so the card does not wait for ever.
    lost.sender.reset();
    const auto f = gone.poll();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->result.kind, chat::executor::ActionResult::Kind::Failed);
    EXPECT_EQ(f->kind, "subtitle_edit");
}

// A card in a phase, for its lines.
struct CardLines : English {
    // GoogleTest constructs the fixture before it calls SetUp, so this card is made in the
    // language the previous test left behind. That is why each fixture also restores English at
    // its end.
    ActionCard c = ActionCard::shown(request("-an", "/v/out.mp4", "Quiet"), fs::path("/v/clip.mp4"));
};

TEST_F(CardLines, OneOrTwoLinesPerPhase) {
    // Whole lines are compared, tone included. Ready gives no line here because the card has
    // neither an estimate nor a picture warning.
    const std::pair<std::function<card::Phase()>, std::vector<Line>> cases[] = {
        {[] { return ph::Checking{}; }, {L("Checking the command…", Tone::Muted)}},
        {[] { return ph::ReadingSubtitles{}; }, {L("Reading the subtitles…", Tone::Muted)}},
        {[] { return ph::Refused{"the model is gone"}; }, {L("Refused: the model is gone", Tone::Danger)}},
        {[] { return ph::Blocked{"no -y"}; }, {L("Refused: no -y", Tone::Danger)}},
        {[] { return ph::Confirm{}; }, {L("out.mp4 already exists: Replace moves it to the trash first.", Tone::Danger)}},
        {[] { return ph::Queued{}; }, {L("Waiting its turn in the queue.", Tone::Muted)}},
        {[] { return ph::Done{"out.mp4"}; }, {L("Created: out.mp4", Tone::Success)}},
        {[] { return ph::Failed{"the run was cancelled"}; }, {L("Failed: the run was cancelled", Tone::Danger)}},
        {[] { return ph::Dismissed{}; }, {L("Not run.", Tone::Muted)}},
        {[] { return ph::Ready{}; }, {}},
    };
    for (const auto& [make, want] : cases) {
        c.phase = make();
        EXPECT_EQ(c.lines(), want) << c.status().debug();
    }
    // A created file that is no longer the card's own is said so, in place of "Created".
    c.phase = ph::Done{"out.mp4"};
    // The phase stays Done; the fate alone changes the sentence and its tone. A later fate takes
    // the place of an earlier one, as the next call shows.
    c.result_left(card::ResultFate::Undone);
    EXPECT_EQ(c.lines(), std::vector<Line>{L("Undone: out.mp4 went to the trash.", Tone::Secondary)});
    c.result_left(card::ResultFate::Replaced);
    EXPECT_EQ(c.lines(), std::vector<Line>{L("Replaced: out.mp4 went to the trash when a later action wrote the same name.",
                                             Tone::Secondary)});
    // The Replaced fate is still set on the card, but it belongs to the Done line and does not
    // show in the phases below.
    i18n::CURRENT = i18n::FRENCH;
    c.phase = ph::Queued{};
    EXPECT_EQ(texts(c.lines()), std::vector<std::string>{"En attente de son tour dans la file."});
    c.phase = ph::Refused{"x"};
    EXPECT_EQ(texts(c.lines()), std::vector<std::string>{"Refusé : x"});
    // The flag marks a Confirm asked for lack of room. The sentence about an existing file would
    // be wrong then, and as this card has no estimate, nothing is left to say.
    c.phase = ph::Confirm{true};
    EXPECT_TRUE(c.lines().empty()) << "in Confirm for room the estimate lines say why";
}

// A name that begins with a dot makes a hidden file, which the file list leaves out: the
// card says so before the run, in the user's language.
TEST_F(CardLines, AHiddenOutputIsNamedAsSuch) {
    ActionCard hidden = ActionCard::shown(request("-an", "/v/.out.mp4", "Quiet"), fs::path("/v/clip.mp4"));
    const Line said{L(".out.mp4 begins with a dot, so it is a hidden file: the file list does not show it.",
                      Tone::Secondary)};
    hidden.phase = ph::Ready{};
    EXPECT_EQ(hidden.lines(), std::vector<Line>{said});
    // In Confirm the question about replacing comes first and the note about the hidden file
    // second. The note keeps its quieter tone, as it gives information and asks for no decision.
    hidden.phase = ph::Confirm{};
    EXPECT_EQ(hidden.lines(),
              (std::vector<Line>{L(".out.mp4 already exists: Replace moves it to the trash first.", Tone::Danger), said}));
    i18n::CURRENT = i18n::SPANISH;
    hidden.phase = ph::Ready{};
    EXPECT_EQ(texts(hidden.lines()),
              std::vector<std::string>{".out.mp4 empieza por un punto: es un archivo oculto, que la lista de archivos no muestra."});
}

TEST_F(CardLines, ThePictureAtRiskFollowsTheEstimate) {
    c.phase = ph::Ready{};
    c.picture.at_risk = true;
    // 1,572,864 bytes are 1.5 times 1,048,576, hence "1.5 MB". At 59 seconds the time is just
    // short of the minute that would add the line about clicking Run, so the picture warning comes
    // straight after the estimate.
    c.cost = card::CostEstimate{std::nullopt, chat::card_cost::SizeKind::Known, 1'572'864, 59s};
    EXPECT_EQ(c.lines(), (std::vector<Line>{L("Estimated: about 1.5 MB, about 59 s.", Tone::Muted),
                                            L(std::string(i18n::text_at(i18n::ENGLISH, "Card.PictureAtRisk")), Tone::Danger)}));
}

TEST_F(CardLines, TheEstimateLines) {
    using chat::card_cost::SizeKind;
    c.phase = ph::Ready{};
    // Sizes use steps of 1024: 20,000,000 / 1,048,576 is 19.07, shown as 19.1 MB, and 3 << 30
    // bytes are 3.0 GB. A small size is not shown as zero: 100 bytes read as 1 KB. Times drop the
    // fraction, so 1500 ms is 1 s, and 333 ms becomes "under a second". From 60 seconds the second
    // line appears. With size kind None nothing is shown, even at 100 seconds; with Unknown the
    // time is left out as well.
    const struct {
        card::CostEstimate cost;
        std::vector<Line> lines;
    } cases[] = {
        {{std::nullopt, SizeKind::None, 5, 100s}, {}},
        {{std::nullopt, SizeKind::Known, 1'572'864, 59s}, {L("Estimated: about 1.5 MB, about 59 s.", Tone::Muted)}},
        {{std::nullopt, SizeKind::Known, 100, 1500ms}, {L("Estimated: about 1 KB, about 1 s.", Tone::Muted)}},
        {{std::nullopt, SizeKind::Known, 20'000'000, 333ms}, {L("Estimated: about 19.1 MB, under a second.", Tone::Muted)}},
        {{std::nullopt, SizeKind::Known, 3ull << 30, 60s},
         {L("Estimated: about 3.0 GB, about 1 min.", Tone::Muted),
          L("About 1 min: nothing starts before you click Run.", Tone::Danger)}},
        {{std::nullopt, SizeKind::Unknown, 0, 10s},
         {L("Estimated size: unknown (the quality setting leaves the bitrate open).", Tone::Muted)}},
    };
    for (const auto& k : cases) {
        c.cost = k.cost;
        EXPECT_EQ(c.lines(), k.lines) << k.cost.size;
    }
    // No estimate at all is allowed and gives no line, the same as the kind None above.
    c.cost.reset();
    EXPECT_TRUE(c.lines().empty());

    // Not enough room: that line alone, in Ready and Confirm; other phases show the estimate.
    c.output_folder = "/v/exports";
    // 1024 bytes are free and 1,572,864 are needed, so the shortage line replaces both lines that
    // 120 seconds would otherwise give. It names the last part of the folder's path, "exports",
    // and not the whole path.
    c.cost = card::CostEstimate{std::uint64_t{1024}, SizeKind::Known, 1'572'864, 120s};
    const std::vector<Line> room{
        L("Not enough space: about 1.5 MB are needed and 1 KB are free in exports.", Tone::Danger)};
    EXPECT_EQ(c.lines(), room);
    c.phase = ph::Confirm{true};
    EXPECT_EQ(c.lines(), room);
    // The card's own free_space takes precedence over the figure stored in the estimate, which
    // still says 1024. With 2^40 bytes free the shortage disappears and the two estimate lines
    // return, though the phase is still Confirm for room.
    c.free_space = std::uint64_t{1} << 40;  // a fresh look at the folder found room
    EXPECT_EQ(texts(c.lines()).size(), 2u);
    c.phase = ph::Queued{};
    EXPECT_EQ(texts(c.estimate_line_texts()),
              (std::vector<std::string>{"Estimated: about 1.5 MB, about 2 min.",
                                        "About 2 min: nothing starts before you click Run."}));
    i18n::CURRENT = i18n::FRENCH;
    // Without the newer figure the 1024 bytes of the estimate count again, and the shortage line
    // is back.
    c.free_space.reset();
    c.phase = ph::Ready{};
    EXPECT_EQ(texts(c.lines()),
              std::vector<std::string>{"Espace insuffisant : il faut environ 1.5 MB et 1 KB sont libres dans exports."});
}

TEST_F(CardLines, TheSpeechModelsDownload) {
    // The work keeps a pointer to its model row, and the card is a fixture member that outlives
    // the test body. Static rows keep that pointer valid until the card is gone. The two sizes
    // differ by one byte to show the rounding: 1,000,000 bytes are 1 MB and 1,000,001 are 2 MB, so
    // this size is rounded up in steps of a million, unlike the estimates.
    static const whisper::models::Model exact{"tiny", "ggml-tiny.bin", "https://x/ggml-tiny.bin", "", 1'000'000};
    static const whisper::models::Model over{"tiny", "ggml-tiny.bin", "https://x/ggml-tiny.bin", "", 1'000'001};
    c.work = card::work::Transcription{"/v/clip.mp4", "auto", {"/m/ggml-tiny.bin", &exact, false}, "auto"};
    c.phase = ph::ModelAsked{};
    // Until the user asks for it, nothing downloads: the card says what is missing.
    EXPECT_EQ(c.lines(), (std::vector<Line>{L("The Whisper model \"tiny\" (1 MB) is not installed: download it to "
                                              "transcribe.",
                                              Tone::Secondary)}));
    // The phase is still ModelAsked, but the request alone changes the lines: a bar without a
    // fraction, and 0 % until a download can report something.
    c.model_download_asked = true;
    EXPECT_EQ(c.lines(), (std::vector<Line>{{{}, Tone::Secondary, true, std::nullopt},
                                            L("Downloading the Whisper model \"tiny\" (1 MB) · 0 %", Tone::Secondary)}));
    // Swapping the row is enough to change the text, as the lines are built anew on each call.
    std::get<card::work::Transcription>(c.work).model.row = &over;
    EXPECT_EQ(c.lines()[1].text, "Downloading the Whisper model \"tiny\" (2 MB) · 0 %");

    // The byte counter is shared: the card reads the same atomic that the test, in the place of a
    // download, writes to.
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(250'000);
    std::get<card::work::Transcription>(c.work).model.row = &exact;
    using Answer = Result<fs::path, whisper::DownloadError>;
    // The sender of this channel is a temporary and is gone after this statement, so the task can
    // never answer. That does not matter here: the lines come from the byte counter and the
    // model's size, 250,000 of 1,000,000 being 0.25 or 25 %.
    auto task = runtime::Task<Answer>(make_channel<Answer>().receiver, std::stop_source{});
    c.phase = ph::ModelDownloading{card::ModelDownload{std::move(task), progress}};
    auto lines = c.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].fraction, 0.25f);
    EXPECT_EQ(lines[1].text, "Downloading the Whisper model \"tiny\" (1 MB) · 25 %");
    progress->store(3'000'000);  // more than announced: the bar stays full
    EXPECT_EQ(c.lines()[0].fraction, 1.0f);
    EXPECT_EQ(c.lines()[1].text, "Downloading the Whisper model \"tiny\" (1 MB) · 100 %");
}

TEST_F(CardLines, ARunningCardsProgress) {
    // A fraction above one is capped in the text: 1.7 reads as 100 %. Without a fraction the words
    // keep their trailing space and the bar carries none either. The stage picks the words, and a
    // known pace replaces "Running…" by the percentage followed by the pace's own text.
    const struct {
        std::optional<double> fraction;
        card::Stage stage;
        std::optional<ffmpeg::progress::Pace> pace;
        std::string line;
    } cases[] = {
        {std::nullopt, card::Stage::None, std::nullopt, "Running… "},
        {0.42, card::Stage::None, std::nullopt, "Running… 42 %"},
        {1.7, card::Stage::None, std::nullopt, "Running… 100 %"},
        {0.5, card::Stage::Extracting, std::nullopt, "Extracting the audio: 50 %"},
        {std::nullopt, card::Stage::Recognising, std::nullopt, "Recognising the speech: "},
        {0.42, card::Stage::None, ffmpeg::progress::Pace{1.5, 187s}, "42 % — " + ffmpeg::progress::Pace{1.5, 187s}.text()},
    };
    for (const auto& k : cases) {
        c.phase = ph::Running{k.fraction, k.pace, k.stage, nullptr};
        const auto lines = c.lines();
        // The order is fixed, the bar first and the words below it; the checks further down read
        // the words at index 1.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].bar);
        EXPECT_EQ(lines[0].fraction.has_value(), k.fraction.has_value());
        EXPECT_EQ(lines[1], L(k.line, Tone::Secondary));
    }

    // For a translation the cue count takes the place of the percentage, so the fraction 0.3 does
    // not show in the words.
    c.work = card::work::Translation{};
    c.phase = ph::Running{0.3, std::nullopt, card::Stage::None, nullptr};
    c.translation_progress = {{3, 10}};
    EXPECT_EQ(c.lines()[1].text, "Translating: 3/10 cues");
    c.model_thinking = true;
    EXPECT_EQ(c.lines()[1].text, "Translating: 3/10 cues (the model is thinking…)");
    // With no cue done yet a count would say little, so the thinking note stands alone. From the
    // first cue on it is added to the count in brackets, as above.
    c.translation_progress = {{0, 10}};
    EXPECT_EQ(c.lines()[1].text, "The model is thinking…");
}

TEST_F(CardLines, TheFactsOfADoneCard) {
    c.phase = ph::Done{"out.mp4"};
    c.result = "/v/out.mp4";
    ffmpeg::probe::Metadata m;
    m.path = "/v/out.mp4";
    // The pair is seconds and nanoseconds, so this is 1.5 s, rounded up to 00:00:02. Further down
    // 1.4 s gives 00:00:01, and 0.4 s, which would round to zero, leaves the time out.
    m.duration = {1, 500'000'000};
    m.resolution = "1920x1080";
    // A quarter turn swaps the sides, so the stored 1920x1080 reads as 1080x1920, the way a player
    // shows it. With rotation 0 the stored order stays.
    m.rotation = 90;
    m.audio = {ffmpeg::probe::StreamInfo{}};
    c.output_metadata = m;
    EXPECT_EQ(c.lines()[1], (L("00:00:02 · 1080x1920 · with sound", Tone::Secondary)));

    c.output_metadata->duration = {1, 400'000'000};
    c.output_metadata->rotation = 0;
    // Both figures are rounded to one decimal: -23.04 becomes -23.0 and -1.46 becomes -1.5.
    c.loudness = ffmpeg::detect::Loudness{-23.04, 5.0, -1.46, std::nullopt, std::nullopt};
    EXPECT_EQ(c.lines()[1].text, "00:00:01 · 1920x1080 · with sound · -23.0 LUFS · -1.5 dBTP");
    // Without a finite peak the LUFS figure disappears too, although it still holds -23.04: the
    // two are shown together or not at all.
    c.loudness->true_peak = -INFINITY;
    EXPECT_EQ(c.lines()[1].text, "00:00:01 · 1920x1080 · with sound") << "a silent peak gives no loudness";

    // The metadata still holds 1920x1080, yet an .m4a result reads as "no picture".
    c.result = "/v/out.m4a";
    c.output_metadata->duration = {0, 400'000'000};
    c.output_metadata->audio.clear();
    EXPECT_EQ(c.lines()[1].text, "no picture · no sound");

    c.picture_lost = true;
    c.reencode.no_answer = true;
    c.result_note = "re-encoded from windows-1252";
    // The five counts are 2, 0, 1, 0 and 3. A count of zero is left out of the line, so three
    // parts remain, in their stored order.
    c.qa_issues = subtitles::qa::Issues{2, 0, 1, 0, 3};
    EXPECT_EQ(texts(c.lines()),
              (std::vector<std::string>{
                  "Created: out.mp4", "no picture · no sound",
                  "The result has no picture, although the source video has one.",
                  "The video's folder does not answer: the re-encode cannot be prepared.", "re-encoded from windows-1252",
                  "2 cue(s) with a line over 42 characters · 1 cue(s) over 17 characters/s · 3 cue(s) shorter than 0.7 s"}));
    // French changes the decimal sign as well as the words. The finite peak brings the loudness
    // back, and the duration of 0.4 s stays hidden.
    i18n::CURRENT = i18n::FRENCH;
    c.output_metadata->audio = {ffmpeg::probe::StreamInfo{}};
    c.loudness->true_peak = -1.46;
    EXPECT_EQ(c.lines()[1].text, "sans image · avec son · -23,0 LUFS · -1,5 dBTP");
}

TEST_F(CardLines, AFailedRunSaysFfmpegsErrorInTheInterfaceLanguage) {
    c.phase = ph::Failed{"ffmpeg failed"};
    // As long as there are error lines, their sentence replaces the text held in the Failed phase.
    // It is chosen while drawing, so a change of language changes it too.
    c.error_lines = {"clip.mp4: No such file or directory"};
    const std::string english = ffmpeg::errors::sentence_in("en", c.error_lines);
    EXPECT_EQ(c.lines(), (std::vector<Line>{L(english, Tone::Danger)}));
    i18n::CURRENT = i18n::FRENCH;
    EXPECT_EQ(c.lines()[0].text, ffmpeg::errors::sentence_in("fr", c.error_lines));
    EXPECT_NE(c.lines()[0].text, english);
    // The card must not hold on to the sentence worked out for the earlier lines. An unknown error
    // gets a general sentence that points to the details.
    c.error_lines = {"something nobody knows"};
    EXPECT_EQ(c.lines()[0].text, "ffmpeg a échoué ; voir Détails.") << "a new outcome, a new sentence";
    // With no error lines the phase's own text is used again. It was given as a finished string,
    // so just the word in front of it is translated.
    c.error_lines.clear();
    EXPECT_EQ(c.lines()[0].text, "Échec : ffmpeg failed");
}

TEST_F(CardLines, ABatchSummary) {
    auto batch = std::make_shared<chat::batch::Batch>();
    // The total of 5 and the card's row states must agree, so both lists get five entries.
    batch->rows.resize(5);
    c.phase = ph::Batch{batch};
    using RK = card::RowState::Kind;
    c.rows = {{RK::Ready, {}}, {RK::WouldReplace, {}}, {RK::Ready, {}}, {RK::WouldReplace, {}}, {RK::Ready, {}}};
    c.picture.at_risk = true;
    EXPECT_EQ(texts(c.lines()), (std::vector<std::string>{
                                    "5 file(s): 3 ready to run, 2 would replace an existing file.",
                                    std::string(i18n::text_at(i18n::ENGLISH, "Card.PictureAtRisk"))}));
    // Once replacing is confirmed, the two rows that would replace a file count as ready too: 3 +
    // 2 = 5. The second figure still says 2, so the user keeps seeing what will be overwritten.
    std::get<ph::Batch>(c.phase).replace_confirmed = true;
    EXPECT_EQ(c.lines()[0].text, "5 file(s): 5 ready to run, 2 would replace an existing file.");
    // Done, NotRun, Waiting and Running all count as not ready. The picture warning goes as well,
    // although at_risk is still true, because no row is left that the user could hold back.
    c.rows = {{RK::Done, "a"}, {RK::NotRun, "cancelled"}, {RK::Waiting, {}}, {RK::Running, {}}, {RK::Done, "e"}};
    EXPECT_EQ(texts(c.lines()), std::vector<std::string>{"5 file(s): 0 ready to run."})
        << "no line left to run: no picture warning";
}

TEST_F(CardLines, ATranslationAsksForConsentAndCountsItsCues) {
    c.work = card::work::Translation{};
    c.phase = ph::Ready{};
    // The pair is cues, then requests. Without a link to a provider the card shows these counts
    // alone and says nothing about where the text goes.
    c.translation_counts = {{12, 1}};
    EXPECT_EQ(texts(c.lines()), std::vector<std::string>{"12 cues · 1 request(s)"});
    auto& t = std::get<card::work::Translation>(c.work);
    // The provider's catalog entry decides the sentence. For a remote one the card says that the
    // text will be sent away; for a local one, as below, that it is translated on this machine.
    t.link = chat::translation::ProviderLink{"gpt-4.1", "", std::nullopt, providers::catalog::find("openai"), nullptr};
    EXPECT_EQ(c.lines(), (std::vector<Line>{L("The subtitles' text will be sent to OpenAI (gpt-4.1).", Tone::Secondary),
                                            L("12 cues · 1 request(s)", Tone::Muted)}));
    t.link->spec = providers::catalog::find("lmstudio");
    t.link->model = "qwen";
    EXPECT_EQ(c.lines()[0].text, "The subtitles' text is translated locally (LM Studio, qwen).");
    // 100 seconds would give an ffmpeg card a time estimate and the line about clicking Run. Here
    // the consent line and the counts remain the only two.
    c.cost = card::CostEstimate{std::nullopt, chat::card_cost::SizeKind::Known, 100, 100s};
    EXPECT_EQ(c.lines().size(), 2u) << "a translation shows no estimate";
}

using CardDrawing = test::KitFrames;

TEST_F(CardDrawing, TheLinesArePaintedAsDataWithTheBarAcrossTheCard) {
    // This fixture is not the English one, so the test sets the language itself and puts it back
    // at the end.
    i18n::CURRENT = i18n::ENGLISH;
    ActionCard c = ActionCard::shown(request("-an", "/v/out.mp4", "Quiet"), fs::path("/v/clip.mp4"));
    // The name holds a bell and U+202E, which reverses the direction of the text after it and can
    // disguise a file's ending. The record must hold the text after text::shown() has dealt with
    // such characters, with the bell as the visible sign U+2407.
    c.phase = ph::Blocked{"bad \x07 name \u202e.mp4"};
    frame(1, ImVec2(-1, -1), false, [&] { c.state_line(); });
    ASSERT_EQ(records::texts().size(), 1u);
    EXPECT_EQ(records::texts()[0].text, text::shown("Refused: bad \x07 name \u202e.mp4"));
    EXPECT_NE(records::texts()[0].text.find("\u2407"), std::string::npos) << "the bell made visible";

    c.phase = ph::Running{0.5, std::nullopt, card::Stage::None, nullptr};
    float before = 0, after = 0;
    // The bar leaves no text record, so its presence is measured by how far the cursor moves down;
    // the words are the single record.
    frame(2, ImVec2(-1, -1), false, [&] {
        before = ImGui::GetCursorScreenPos().y;
        c.state_line();
        after = ImGui::GetCursorScreenPos().y;
    });
    ASSERT_EQ(records::texts().size(), 1u);
    EXPECT_EQ(records::texts()[0].text, "Running… 50 %");
    EXPECT_GT(after - before, 8.0f) << "the bar takes its height, the line below it";

    theme::apply(ctx, ThemeKind::Graphite);
    c.phase = ph::Done{"out.mp4"};
    float scale = 0;
    frame(3, ImVec2(-1, -1), false, [&] {
        // The scale is set to 1.25 and not left at 1, so that a state_line() which reset it to 1
        // instead of restoring it would be noticed.
        ImGui::SetWindowFontScale(1.25f);
        c.state_line();
        scale = ImGui::GetCurrentWindow()->FontWindowScale;
    });
    ASSERT_EQ(records::texts().size(), 1u);
    EXPECT_EQ(records::texts()[0].text, "Created: out.mp4");
    EXPECT_EQ(scale, 1.25f) << "the window's own text scale comes back";

    i18n::CURRENT = i18n::FRENCH;
    c.phase = ph::Checking{};
    frame(4, ImVec2(-1, -1), false, [&] { c.state_line(); });
    ASSERT_EQ(records::texts().size(), 1u);
    EXPECT_EQ(records::texts()[0].text, "Vérification de la commande…");
    i18n::CURRENT = i18n::ENGLISH;
}

TEST_F(CardModel, TheHardwareAnswerBuildsTheEstimateAgainEveryThreeSecondsAtMost) {
    auto& log = test::fresh_log_capture();
    test::TempDir dir{"cw-recheck"};
    // The script is there to give key_of() a real file to identify. The hardware answer itself is
    // put in by hand further down.
    test::write_script(dir / "ffmpeg", "exit 1");
    auto key = ffmpeg::hw::key_of(dir / "ffmpeg");
    ASSERT_TRUE(key);
    auto catalog = std::make_shared<const ffmpeg::catalog::Catalog>(test::allowed_catalog());
    ActionCard c = ActionCard::shown(request("-c:v h264_nvenc -b:v 800k -an", "/v/out.mp4"), std::nullopt);
    c.phase = ph::Ready{};
    // The figures agree with each other: 800,000 bits a second for 20 seconds are 16,000,000 bits
    // or 2,000,000 bytes. The size must therefore stay the same after the rebuild, while the time
    // drops from 60 to 20 seconds.
    c.cost = card::CostEstimate{std::uint64_t{7}, chat::card_cost::SizeKind::Known, 2'000'000, 60s};
    c.hw_recheck = card::HwRecheck{*key, std::nullopt, 20s, {"-c:v", "h264_nvenc", "-b:v", "800k", "-an"}, std::nullopt,
                                   catalog};
    // The clock is passed in, so the test steps through time without sleeping.
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    // The first look finds no answer. It leaves the estimate alone and keeps the recheck for
    // later, but it starts the three seconds before the next look.
    c.refresh_hw_estimate(t0);
    EXPECT_TRUE(c.hw_recheck) << "nothing known yet";
    EXPECT_EQ(c.cost->time, 60s);

    ffmpeg::hw::insert(*key, {ffmpeg::hw::known(*catalog), {"h264_nvenc"}});
    // The answer is there by now, but 2.9 seconds after the first look the card does not ask for
    // it yet.
    c.refresh_hw_estimate(t0 + 2900ms);
    EXPECT_TRUE(c.hw_recheck) << "the last look was under three seconds ago";
    c.phase = ph::Queued{};
    c.refresh_hw_estimate(t0 + 10s);
    EXPECT_TRUE(c.hw_recheck) << "only a waiting card is rebuilt";
    c.phase = ph::Confirm{};
    // The same instant as the call in Queued, which did nothing. It works now because a call in a
    // phase that is not rebuilt does not count as a look; otherwise the three seconds would have
    // started again.
    c.refresh_hw_estimate(t0 + 10s);
    // The recheck is dropped once it has been used, so later frames have nothing left to look up.
    EXPECT_FALSE(c.hw_recheck);
    EXPECT_EQ(c.cost->time, 20s) << "a working hardware encoder: as fast as the video plays";
    EXPECT_EQ(c.cost->size, 2'000'000u);
    EXPECT_EQ(c.cost->free_space, std::uint64_t{7}) << "the free space stays";
    EXPECT_TRUE(log.has(log::Level::Info, "Clipwright::ui::action_card",
                        "chat: the hardware probe answered, the card's estimate is built again"));
}

TEST_F(CardModel, TheDispatchersCardsAreTakenOverWithTheirPhase) {
    namespace cards = chat::cards;
    // The values differ from what a card made here would get, such as its own id or start_at_once
    // being true. A field that adopted() failed to copy would show.
    auto base = [] {
        cards::Card c;
        c.id = 77;
        c.title = "T";
        c.detail = "D";
        c.command_line = "L";
        c.media = fs::path("/v/clip.mp4");
        c.start_at_once = false;
        return c;
    };
    cards::Card transcription = base();
    transcription.work = cards::TranscribeRequest{"/v/clip.mp4", "fr"};
    // The same dispatcher refusal becomes Refused for a transcription and Blocked for a subtitle
    // edit, as the edit card below shows. The kind of work decides, and both read as Refused in
    // the coarse status.
    transcription.phase = cards::Phase::refused("the language is wrong");
    ActionCard t = ActionCard::adopted(std::move(transcription), {});
    EXPECT_EQ(t.id, 77u);
    EXPECT_EQ(t.detail, "D");
    EXPECT_FALSE(t.start_at_once);
    EXPECT_TRUE(std::holds_alternative<ph::Refused>(t.phase)) << "a transcription is refused, not blocked";
    EXPECT_EQ(std::get<card::work::Transcription>(t.work).language, "fr");
    EXPECT_EQ(t.started_event(), log_view::Event(log_view::event::Transcribing{"clip.mp4", "fr"}));

    cards::Card asked = base();
    asked.work = cards::TranscribeRequest{"/v/clip.mp4", "auto"};
    asked.phase.kind = cards::Phase::Kind::AskDownload;
    EXPECT_TRUE(std::holds_alternative<ph::ModelAsked>(ActionCard::adopted(std::move(asked), {}).phase));

    cards::Card edit = base();
    edit.work = chat::subtitle_edit::SubtitleRequest{};
    edit.phase = cards::Phase::refused("no video");
    const ActionCard e = ActionCard::adopted(std::move(edit), {});
    EXPECT_EQ(e.status().debug(), "Refused(\"no video\")");
    EXPECT_TRUE(std::holds_alternative<ph::Blocked>(e.phase));

    // The phase is left at its default, which is taken over as Ready.
    cards::Card ready = base();
    ready.work = chat::subtitle_edit::SubtitleRequest{};
    EXPECT_TRUE(std::holds_alternative<ph::Ready>(ActionCard::adopted(std::move(ready), {}).phase));

    cards::Card reading = base();
    auto counts = make_channel<cards::Counts>();
    reading.work = chat::executor::TranslateRequest{"/v/s.srt", "de", std::nullopt, std::nullopt};
    reading.phase.kind = cards::Phase::Kind::ReadingSubtitles;
    reading.phase.counts = std::make_shared<Receiver<cards::Counts>>(std::move(counts.receiver));
    reading.target = cards::Target{"openai_compatible", "gpt", "http://127.0.0.1:9/v1", "http://127.0.0.1:11434",
                                   providers::catalog::find("openai_compatible"), nullptr};
    ActionCard r = ActionCard::adopted(std::move(reading), {});
    ASSERT_TRUE(std::holds_alternative<ph::ReadingSubtitles>(r.phase));
    // The answer is sent after the card was taken over. It can arrive only if the card holds the
    // receiving end of this very channel.
    counts.sender.send(std::pair<std::size_t, std::size_t>{3, 1});
    EXPECT_TRUE(std::get<ph::ReadingSubtitles>(r.phase).answer.try_recv().ok()) << "the dispatcher's channel, kept";
    ASSERT_TRUE(std::get<card::work::Translation>(r.work).link);
    EXPECT_EQ(std::get<card::work::Translation>(r.work).link->model, "gpt");
    // Both addresses reach the job: the custom server's and, for a local Ollama, the setting's.
    EXPECT_EQ(std::get<card::work::Translation>(r.work).link->custom_base_url, "http://127.0.0.1:9/v1");
    EXPECT_EQ(std::get<card::work::Translation>(r.work).link->ollama_base_url, "http://127.0.0.1:11434");

    cards::Card assembly = base();
    // Joining files runs as ordinary ffmpeg work, with the request kept beside it in the card's
    // assembly. The durations get one slot for each input, two here.
    chat::executor::AssembleRequest a;
    a.action.output = "joined.mp4";
    a.inputs = {"/v/a.mp4", "/v/b.mp4"};
    a.output = "/v/joined.mp4";
    assembly.work = a;
    auto checked = make_channel<card::Checked>();
    assembly.phase.kind = cards::Phase::Kind::Checking;
    assembly.phase.checked = std::make_shared<Receiver<card::Checked>>(std::move(checked.receiver));
    assembly.phase.cancel = make_cancel_flag();
    ActionCard j = ActionCard::adopted(std::move(assembly), {});
    ASSERT_TRUE(std::holds_alternative<ph::Checking>(j.phase));
    ASSERT_TRUE(j.assembly);
    EXPECT_EQ(j.assembly->durations.size(), 2u);
    EXPECT_EQ(j.output_name, "joined.mp4");
    EXPECT_TRUE(std::holds_alternative<card::work::Ffmpeg>(j.work));
}

// A real check of a real clip, from a card made here and from one the dispatcher made.
TEST_F(CardModel, AnFfmpegCardChecksItselfAtOnce) {
    test::TempDir dir{"cw-card-check"};
    // Points the XDG data directory into the temporary folder, so that data stored there during
    // the check stays out of the user's own.
    test::EnvVar data("XDG_DATA_HOME", (dir / "data").string());
    test::Clip clip;
    clip.seconds = 3;
    const fs::path video = test::make_clip(dir.path(), "clip.mp4", clip);
    const auto slot = chat::catalogs::make();
    ActionCard c = ActionCard::make(request("-ss 1 -c copy", dir / "cut.mp4"), video, test::ffmpeg_path(),
                                    Duration{3, 0}, slot, {});
    ASSERT_TRUE(std::holds_alternative<ph::Checking>(c.phase)) << c.status().debug();
    // The check runs in the background and answers through the phase's channel. The limit makes a
    // check that hangs fail the test instead of blocking it.
    auto answer = std::get<ph::Checking>(c.phase).answer.recv_timeout(60s);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value->decision.kind, chat::policy::Decision::Kind::Run) << answer.value->decision.refusal;
    EXPECT_EQ(answer.value->picture, true) << "a copied cut after zero: the source was probed";
    EXPECT_EQ(answer.value->estimate.size_kind, chat::card_cost::SizeKind::Known);

    chat::cards::Inputs in;
    in.media = video;
    in.ffmpeg = test::ffmpeg_path();
    in.ffprobe = test::ffprobe_path();
    in.known_duration = Duration{3, 0};
    in.catalogs = slot;
    // The other way in: the dispatcher makes the card and starts its check, and this card takes
    // over the pending answer. Both ways must end in Checking with a channel that delivers a
    // decision.
    ActionCard d = ActionCard::adopted(chat::cards::make(request("-an", dir / "quiet.mp4"), in, {}), {});
    ASSERT_TRUE(std::holds_alternative<ph::Checking>(d.phase)) << d.status().debug();
    auto second = std::get<ph::Checking>(d.phase).answer.recv_timeout(60s);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value->decision.kind, chat::policy::Decision::Kind::Run) << second.value->decision.refusal;
    EXPECT_FALSE(second.value->picture) << "nothing needed probing";
    // The hardware encoders' test the check may have started ends before the test does.
    EXPECT_TRUE(test::wait_until([] {
        // The set is shared with the threads that run the probes, so it is read under its lock.
        // The lock lives inside the condition and is released between looks, which lets a probe
        // remove its own entry.
        std::lock_guard lk(chat::card_cost::HW_PROBES_IN_FLIGHT.mu);
        return chat::card_cost::HW_PROBES_IN_FLIGHT.paths.empty();
    }));
}

}  // namespace
}  // namespace cw::app::ui
