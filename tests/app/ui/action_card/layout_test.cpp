// A card drawn whole in a toolkit context without a window: what it paints, the buttons it
// offers in each phase and what a click on them does, read back through the kit's painted
// texts, click rectangles and accessibility records.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/action_card/action_card.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "core/i18n.h"
#include "support/log_capture.h"
#include "tests/app/ui/action_card/fixture.h"
#include "tests/app/ui/kit/frames.h"

namespace cw::app::ui {
namespace {

namespace fs = std::filesystem;
using namespace cw::test::cards;
using namespace std::chrono_literals;
using card::Action;
using RK = card::RowState::Kind;
using DK = chat::policy::Decision::Kind;
using Duration = card::Duration;

// Neither path has to exist: the card's threads never run, so a test states by hand what a look at
// the disk would have found. Both lie in /videos, the folder the batches are made for as well.
const fs::path kVideo = "/videos/clip.mp4";
const fs::path kOut = "/videos/cut.mp4";
// The log target the card's lines are written under; the log checks below match level, target and
// text together.
constexpr std::string_view kTarget = "Clipwright::ui::action_card";

// What the tests compare of a drawn button. The defaulted equality lets EXPECT_EQ take whole
// vectors, so a wrong order fails just as a wrong label or state does.
struct Button {
    std::string label;
    bool enabled = true;
    bool operator==(const Button&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in Button's namespace;
// without it a failed comparison could not print the labels readably.
void PrintTo(const Button& b, std::ostream* os) { *os << '"' << b.label << '"' << (b.enabled ? "" : " (disabled)"); }

// The card's short threads are held, never run: the tests answer for them.
struct Held {
    // The names of the threads asked for, in the order of asking; tests read it to tell that a
    // check was started, or that none was.
    std::vector<std::string> names;
    thread::Launch launch() {
        // Drops the work and reports success, so the card believes its thread has started and
        // waits for an answer that does not come by itself. The function keeps a pointer to this
        // object, so it must not be called once the Held is gone.
        return [this](std::string name, std::function<void()>) -> Result<void, IoError> {
            names.push_back(std::move(name));
            return {};
        };
    }
};

// Draws cards frame by frame and reads the records back. The fields below are the arguments of
// each show_at call: a test changes one and the next frame sees it.
struct CardFrames : test::KitFrames {
    // Goes to frame() as its first argument, 0.1 further each time, so no two frames of a test
    // share a value.
    double t = 1;
    Held threads;
    // The part of the screen that counts as in sight. Moving it thousands of points down puts a
    // card out of sight without moving the card.
    records::Rect everything{{0, 0}, {800, 600}};
    // The video the player is said to hold. It starts as the cards' own video; naming another
    // makes the Preview click fail.
    std::optional<fs::path> loaded = kVideo;
    // The player's position. While it is empty, no Preview button is offered.
    std::optional<Duration> position;
    float lift = 0;  // how far the card is drawn above the window's top, for a card taller than it

    // Labels are compared as English text, so the language is set before any card is made or
    // drawn.
    CardFrames() { i18n::CURRENT = i18n::ENGLISH; }

    // Call this before the card's first frame: drawing can already start a thread, such as the
    // result check of a finished card.
    ActionCard& held(ActionCard& c) {
        c.launch = threads.launch();
        return c;
    }

    // One frame of the card with the pointer at `mouse`; what show_at gave.
    std::optional<std::string> show(ActionCard& c, ImVec2 mouse = ImVec2(-1, -1), bool down = false) {
        // Declared outside the frame's body because show_at runs inside the lambda and its answer
        // has to outlive it.
        std::optional<std::string> edit;
        frame(t += 0.1, mouse, down, [&] {
            // With a lift of 600 the card's top goes to y = 100 - 600 = -500, which brings its
            // lower part into the window. With no lift the cursor stays where the window puts it.
            if (lift != 0) ImGui::SetCursorScreenPos(ImVec2(100, 100 - lift));
            edit = c.show_at(theme::current_palette(), loaded, position, everything);
        });
        return edit;
    }

    // The buttons drawn in the last frame, in their order.
    static std::vector<Button> buttons() {
        // Taken from the accessibility records because they carry the enabled state, which the
        // painted texts do not.
        std::vector<Button> out;
        for (const auto& n : access::nodes())
            if (n.role == access::Role::Button) out.push_back({n.label, n.enabled});
        return out;
    }
    static std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const auto& r : records::texts()) out.push_back(r.text);
        return out;
    }
    // Compares the whole text. A line with a changing end, or one that is only partly known, has
    // to be looked for with starts_with instead.
    static bool painted(std::string_view s) {
        for (const auto& r : records::texts())
            if (r.text == s) return true;
        return false;
    }
    // Gives the first match in painting order. Where a label is painted twice, as with two Cancels
    // or two cards' Run, the test collects the centres itself and picks one.
    static std::optional<ImVec2> centre_of(std::string_view s) {
        for (const auto& r : records::texts())
            if (r.text == s) return r.centre;
        return std::nullopt;
    }

    // A click on the painted text: the pointer comes, presses and lets go. What the last frame gave.
    std::optional<std::string> click(ActionCard& c, std::string_view label) {
        // Draws the card once with the pointer away, so that the centre is looked up in the card's
        // present layout and not in a frame from before the test's last change.
        show(c);
        const auto at = centre_of(label);
        EXPECT_TRUE(at) << "nothing painted reads " << label;
        // ASSERT_TRUE cannot be used in a function that returns a value, so the missing label is
        // reported above and the click is given up here.
        if (!at) return std::nullopt;
        // Three frames: the pointer rests on the text, the button goes down, the button comes up.
        // The click takes effect in the last one, so its answer is returned and its records are
        // what the test reads next.
        show(c, *at);
        show(c, *at, true);
        return show(c, *at);
    }
};

// Keeps ready_card's accepted command and ffmpeg path whatever the phase, so a row of the table
// differs from Ready in its phase and in what the test sets besides.
ActionCard ffmpeg_card(card::Phase phase) {
    ActionCard c = ready_card(kVideo, kOut);
    c.phase = std::move(phase);
    return c;
}

// A card whose work is not an ffmpeg command; its request has empty arguments, and no accepted
// command or ffmpeg path is set here.
ActionCard other_card(card::Work work, card::Phase phase) {
    ActionCard c = ActionCard::shown(request("", kOut, "Other"), kVideo);
    c.work = std::move(work);
    c.phase = std::move(phase);
    return c;
}

// Whether the model is there is what the caller says, not what the disk holds. The row is simply
// the table's first; the card keeps a pointer to it, so it must point into the table and not at a
// local copy.
card::work::Transcription transcription(bool installed) {
    static const whisper::models::Model& row = whisper::models::table().front();
    return {kVideo, "en", chat::cards::SpeechModel{"/models/ggml-base.bin", &row, installed}, "base"};
}

// The output does not fit in its folder.
void short_of_room(ActionCard& c) {
    // Changes Run into "Run anyway" on a Ready card. Drawing such a card also asks for a fresh
    // measure of the folder, and since that thread is held, the shortage set here stays.
    c.cost = card::CostEstimate{std::uint64_t{1000}, chat::card_cost::SizeKind::Known, 5'000'000, 10s};
    c.output_folder = kOut.parent_path();
}

// The disabled buttons come first in the result, though they are the second argument: B({"Copy"},
// {"Read"}) is Read disabled, then Copy. A disabled button between enabled ones has to be written
// out as a plain list.
std::vector<Button> B(std::initializer_list<const char*> enabled, std::initializer_list<const char*> disabled = {}) {
    std::vector<Button> out;
    for (auto l : disabled) out.push_back({l, false});
    for (auto l : enabled) out.push_back({l, true});
    return out;
}

// Each row's card is drawn for one frame, and its buttons are compared with the expected list
// twice: as the accessibility records show them and as button_specs gives them.
TEST_F(CardFrames, EachPhaseOffersItsButtonsInOrder) {
    struct Case {
        const char* name;
        // A function, so that each card is built when its row's turn comes and rows share no card
        // state.
        std::function<ActionCard()> make;
        std::optional<Duration> position;
        std::vector<Button> want;
    };
    // The value does not matter here: button_specs is only told whether there is a position.
    const Duration at{3, 0};
    const std::vector<Case> cases = {
        {"checking", [] { return ffmpeg_card(ph::Checking{}); }, at, B({"Copy", "Cancel"})},
        {"ready", [] { return ffmpeg_card(ph::Ready{}); }, at,
         B({"Run", "Preview 5 s", "Edit", "Copy", "Cancel", "Save as preset"})},
        {"ready, no position shown", [] { return ffmpeg_card(ph::Ready{}); }, std::nullopt,
         B({"Run", "Edit", "Copy", "Cancel", "Save as preset"})},
        {"ready, short of room",
         [] {
             auto c = ffmpeg_card(ph::Ready{});
             short_of_room(c);
             return c;
         },
         std::nullopt, B({"Run anyway", "Edit", "Copy", "Cancel", "Save as preset"})},
        {"ready, previewing",
         [] {
             auto c = ffmpeg_card(ph::Ready{});
             // An empty PreviewRun is enough: its being set takes "Preview 5 s" away although a
             // position is shown.
             c.preview_run = card::PreviewRun{};
             return c;
         },
         at, B({"Run", "Edit", "Copy", "Cancel", "Save as preset"})},
        {"confirm, output exists", [] { return ffmpeg_card(ph::Confirm{}); }, at,
         B({"Replace", "Preview 5 s", "Edit", "Copy", "Cancel"})},
        {"confirm, room",
         [] {
             // The flag is the phase's for_room: the question is about space and not about an
             // existing file, so the button reads "Confirm run" instead of "Replace".
             return ffmpeg_card(ph::Confirm{true});
         },
         std::nullopt, B({"Confirm run", "Edit", "Copy", "Cancel"})},
        {"queued", [] { return ffmpeg_card(ph::Queued{}); }, at, B({"Copy", "Cancel"})},
        {"running", [] { return ffmpeg_card(ph::Running{}); }, at, B({"Copy", "Cancel"})},
        {"blocked, its folder",
         [] {
             // Blocked holds only a text, so the message is taken from the gate itself. This
             // refusal brings "Save elsewhere…", which the plain text in the next row does not.
             return ffmpeg_card(ph::Blocked{
                 ffmpeg::gate::Refusal::of(ffmpeg::gate::Refusal::Kind::Confined, "output").message()});
         },
         at, B({"Edit", "Copy", "Save elsewhere…"})},
        {"blocked, other", [] { return ffmpeg_card(ph::Blocked{"-y is refused"}); }, at, B({"Edit", "Copy"})},
        {"failed", [] { return ffmpeg_card(ph::Failed{"ffmpeg failed"}); }, at, B({"Edit", "Copy"})},
        {"dismissed", [] { return ffmpeg_card(ph::Dismissed{}); }, at, B({"Edit", "Copy"})},
        {"done, video, not checked yet",
         [] {
             // result_exists is left unset, as before the first look at the disk. The four buttons
             // that need the file are drawn but disabled, the same as when the file is known to be
             // gone.
             auto c = ffmpeg_card(ph::Done{"cut.mp4"});
             c.result = kOut;
             return c;
         },
         at, B({"Copy", "Save as preset"}, {"Read", "Compare", "Open", "Show in folder"})},
        {"done, video there",
         [] {
             auto c = ffmpeg_card(ph::Done{"cut.mp4"});
             c.result = kOut;
             c.result_exists = true;
             return c;
         },
         at, B({"Read", "Compare", "Open", "Show in folder", "Copy", "Save as preset"})},
        {"done, video gone",
         [] {
             auto c = ffmpeg_card(ph::Done{"cut.mp4"});
             c.result = kOut;
             c.result_exists = false;
             return c;
         },
         at, B({"Copy", "Save as preset"}, {"Read", "Compare", "Open", "Show in folder"})},
        // Undone or replaced since: whatever stands at its name now is not the card's file, so
        // nothing that would open or read it is offered, even after a look found a file there.
        {"done, replaced since",
         [] {
             auto c = ffmpeg_card(ph::Done{"cut.mp4"});
             c.result = kOut;
             // Makes the Re-encode button appear, so the row also shows that a replaced result
             // disables it.
             c.picture_lost = true;
             c.result_left(card::ResultFate::Replaced);
             c.result_exists = true;
             return c;
         },
         at, B({"Copy", "Save as preset"}, {"Read", "Compare", "Open", "Show in folder", "Re-encode"})},
        {"done, undone since",
         [] {
             auto c = ffmpeg_card(ph::Done{"cut.mp4"});
             c.result = kOut;
             c.result_left(card::ResultFate::Undone);
             return c;
         },
         at, B({"Copy", "Save as preset"}, {"Read", "Compare", "Open", "Show in folder"})},
        {"done, sound only",
         [] {
             // Apart from its names this is the row of the video that is there: the .m4a result
             // alone takes Read and Compare off the card.
             auto c = ffmpeg_card(ph::Done{"cut.m4a"});
             c.result = "/videos/cut.m4a";
             c.result_exists = true;
             return c;
         },
         at, B({"Open", "Show in folder", "Copy", "Save as preset"})},
        {"done, picture lost",
         [] {
             auto c = ffmpeg_card(ph::Done{"cut.mp4"});
             c.result = kOut;
             c.result_exists = true;
             c.picture_lost = true;
             return c;
         },
         at, B({"Read", "Compare", "Open", "Show in folder", "Re-encode", "Copy", "Save as preset"})},
        {"done, picture lost, asked",
         [] {
             auto c = ffmpeg_card(ph::Done{"cut.mp4"});
             c.result = kOut;
             c.result_exists = true;
             c.picture_lost = true;
             // A request already waiting in the outbox disables Re-encode but leaves it in its
             // place, so the same card cannot ask twice and the other buttons do not move.
             c.outbox.reencode = c.request;
             return c;
         },
         at,
         {{"Read", true}, {"Compare", true}, {"Open", true}, {"Show in folder", true}, {"Re-encode", false},
          {"Copy", true}, {"Save as preset", true}}},
        {"transcription, ready", [] { return other_card(transcription(true), ph::Ready{}); }, at, B({"Run", "Cancel"})},
        {"transcription, its model missing", [] { return other_card(transcription(false), ph::ModelAsked{}); }, at,
         B({"Download the model", "Cancel"})},
        {"transcription, its model asked for",
         [] {
             auto c = other_card(transcription(false), ph::ModelAsked{});
             // Once the download is asked for, its button goes and only Cancel is left.
             c.model_download_asked = true;
             return c;
         },
         at, B({"Cancel"})},
        {"transcription, refused for its model",
         [] { return other_card(transcription(false), ph::Refused{"no model"}); }, at, B({"Download the model", "Cancel"})},
        {"transcription, refused, model there",
         [] { return other_card(transcription(true), ph::Refused{"bad language"}); }, at, B({"Cancel"})},
        {"transcription, done",
         [] {
             // A subtitle file is no video, and this card has no ffmpeg command: besides Read and
             // Compare, also Copy and "Save as preset" are absent.
             auto c = other_card(transcription(true), ph::Done{"clip.srt"});
             c.result = "/videos/clip.srt";
             c.result_exists = true;
             return c;
         },
         at, B({"Open", "Show in folder"})},
        {"subtitle edit, running",
         [] { return other_card(card::work::SubtitleEdit{}, ph::Running{}); }, at, B({"Cancel"})},
        {"translation, reading",
         [] { return other_card(card::work::Translation{}, ph::ReadingSubtitles{}); }, at, B({"Cancel"})},
        {"translation, failed", [] { return other_card(card::work::Translation{}, ph::Failed{"no key"}); }, at, B({})},
    };
    for (const auto& c : cases) {
        ActionCard card = c.make();
        held(card);
        // This sets the fixture's field, which show() hands to the card; the specs below get the
        // same answer through has_value(), or the two lists could not agree.
        position = c.position;
        show(card);
        EXPECT_EQ(buttons(), c.want) << c.name;
        std::vector<Button> specs;
        for (const auto& s : card.button_specs(c.position.has_value())) specs.push_back({s.label, s.enabled});
        EXPECT_EQ(specs, c.want) << c.name << ": the specs are what is drawn";
        for (const auto& s : card.button_specs(c.position.has_value())) {
            // Judged by the action, not the label. These three are the main ones, and every other
            // button has to be marked secondary.
            const bool main = s.action == Action::Run || s.action == Action::DownloadModel || s.action == Action::Reencode;
            EXPECT_EQ(s.secondary, !main) << c.name << ": " << s.label;
        }
    }
}

// Two separate ticks hold a batch back: one for its number of files, one for replacing files. Run
// is left out of the row until the tick is set, not drawn disabled.
TEST_F(CardFrames, WideAndReplacingBatchesWaitForTheirTicks) {
    // Both sides of the limit: 50 files run without a question, 51 ask for the tick.
    for (const std::size_t n : {50u, 51u}) {
        ActionCard c = batch_card(kVideo, batch_of(n, kVideo.parent_path(), DK::Run));
        held(c);
        show(c);
        const std::string tick = "I confirm: run this batch on " + std::to_string(n) + " files";
        if (n == 50) {
            EXPECT_EQ(buttons(), B({"Run", "Copy", "Cancel"}));
            EXPECT_FALSE(painted(tick));
            continue;
        }
        EXPECT_EQ(buttons(), B({"Copy", "Cancel"})) << "no Run before the tick";
        ASSERT_TRUE(painted(tick));
        lift = 600;  // the box lies under the 51 lines
        show(c);
        click(c, tick);
        EXPECT_TRUE(std::get<ph::Batch>(c.phase).count_confirmed);
        // One more frame, drawn with the tick already stored, so the buttons and the box are read
        // in their new state.
        show(c);
        // Only later frames are affected: the checks below still read the records of the lifted
        // frame just drawn.
        lift = 0;
        EXPECT_EQ(buttons(), B({"Run", "Copy", "Cancel"}));
        // The box must also be reported as ticked to accessibility, once and under the same label
        // as the painted text.
        const auto boxes = std::count_if(access::nodes().begin(), access::nodes().end(), [&](const access::Node& a) {
            return a.role == access::Role::CheckBox && a.label == tick && a.on == true;
        });
        EXPECT_EQ(boxes, 1);
    }

    // Taken before the clicks on the second card, so the lines found below are its own.
    auto& log = test::fresh_log_capture();
    // Three files are far below the count limit, so the replacement tick is the only thing between
    // this card and its Run.
    ActionCard c = batch_card(kVideo, batch_of(3, kVideo.parent_path(), DK::Exists));
    held(c);
    show(c);
    EXPECT_EQ(buttons(), B({"Copy", "Cancel"})) << "every line would replace: no Run yet";
    EXPECT_TRUE(painted("in0.mp4 → out0.mp4 — would replace out0.mp4"));
    click(c, "Replace the 3 existing file(s)");
    EXPECT_TRUE(std::get<ph::Batch>(c.phase).replace_confirmed);
    EXPECT_TRUE(log.has(log::Level::Info, kTarget, "chat: batch replacement confirmed by the user for 3 file(s)"));
    show(c);
    EXPECT_EQ(buttons(), B({"Run", "Copy", "Cancel"}));
    // The same box clears the tick: the permission is withdrawn, the change is logged, and Run
    // goes away again.
    click(c, "Replace the 3 existing file(s)");
    EXPECT_FALSE(std::get<ph::Batch>(c.phase).replace_confirmed);
    EXPECT_TRUE(log.has(log::Level::Info, kTarget, "chat: batch replacement withdrawn by the user"));
    show(c);
    EXPECT_EQ(buttons(), B({"Copy", "Cancel"}));
}

// Five lines with a state, many without one, in a batch far longer than the window: checks both
// the wording and that drawing stops at what can be seen.
TEST_F(CardFrames, BatchLinesSayTheirStatesAndOnlyThoseInSightAreDrawn) {
    ActionCard c = batch_card(kVideo, batch_of(2000, kVideo.parent_path(), DK::Run));
    held(c);
    c.rows[0] = {RK::Waiting, {}};
    c.rows[1] = {RK::Running, {}};
    c.rows[2] = {RK::Done, "out2.mp4"};
    c.rows[3] = {RK::NotRun, "cancelled"};
    c.rows.resize(5);  // the last lines have no state yet
    // The qualified name is needed because the variable hides the function of the same name. The
    // variable also keeps the sending end, so the channel stays open while the card is drawn.
    auto held_run = test::cards::held_run();
    c.batch_job = std::move(held_run.job);
    c.batch_running = true;
    show(c);
    for (const char* line : {"in0.mp4 → out0.mp4 — waiting its turn", "in2.mp4 → out2.mp4 — created: out2.mp4",
                             "in3.mp4 → out3.mp4 — not run: cancelled", "in4.mp4 → out4.mp4", "in5.mp4 → out5.mp4"})
        EXPECT_TRUE(painted(line)) << line;
    // Only the beginning is compared, since what follows "running" is not fixed here.
    EXPECT_TRUE(std::any_of(records::texts().begin(), records::texts().end(), [](const records::Text& r) {
        return r.text.starts_with("in1.mp4 → out1.mp4 — running");
    })) << "a line without its fraction yet";
    const auto lines = std::count_if(records::texts().begin(), records::texts().end(),
                                     [](const records::Text& r) { return r.text.starts_with("in"); });
    // The bounds are wide so that a change of font or spacing does not break the test: more than
    // 10 proves the list is drawn, fewer than 60 that it is not drawn whole.
    EXPECT_GT(lines, 10);
    EXPECT_LT(lines, 60) << "a 600-point window shows a few dozen of 2,000 lines";
    EXPECT_NE(std::find(repaints.begin(), repaints.end(), 0.1), repaints.end())
        << "a line runs: the card asks to be drawn again";
}

// The check's thread is held, so result_exists stays unset for the whole test and the file buttons
// stay disabled.
TEST_F(CardFrames, DoneBeforeTheResultCheckSaysTheFileIsNotFoundOnHover) {
    ActionCard c = ffmpeg_card(ph::Done{"cut.mp4"});
    held(c);
    c.result = kOut;
    show(c);
    EXPECT_EQ(threads.names, std::vector<std::string>{"cwr-result-check"}) << "the card is in sight";
    for (const char* label : {"Read", "Compare", "Open", "Show in folder"}) {
        const auto at = centre_of(label);
        ASSERT_TRUE(at) << label;
        // The pointer stays on the button for two frames before the hint is looked for; the press
        // and release come after that.
        show(c, *at);
        show(c, *at);
        EXPECT_TRUE(painted("file not found")) << label;
        show(c, *at, true);
        show(c, *at);
        EXPECT_FALSE(c.outbox.read || c.outbox.compare) << label << " is inert";
    }
    // Away from the buttons the hint has to go.
    show(c, ImVec2(700, 590));
    EXPECT_FALSE(painted("file not found"));

    ActionCard away = ffmpeg_card(ph::Done{"cut.mp4"});
    away.result = kOut;
    // A launcher of its own, because the first card has already left a name in the shared one.
    Held elsewhere;
    away.launch = elsewhere.launch();
    // The card is drawn at the same place as before; it is the region in sight that moves below
    // it.
    everything = {{0, 2000}, {800, 2600}};
    show(away);  // measured once, out of sight
    show(away);
    EXPECT_TRUE(elsewhere.names.empty()) << "a card scrolled away looks for nothing";
}

// Walks through the clicks, with a new card for each situation, so that the phase or request left
// by one does not decide the next. Results are read from the outbox, the phase or the log.
TEST_F(CardFrames, TheClicksLeaveTheirRequests) {
    auto& log = test::fresh_log_capture();
    ActionCard done = ffmpeg_card(ph::Done{"cut.mp4"});
    held(done);
    done.result = kOut;
    done.result_exists = true;
    click(done, "Read");
    EXPECT_EQ(done.outbox.read, kOut);
    click(done, "Compare");
    // Compare passes the arguments as they were requested, "-c copy", along with the file, not the
    // full command line.
    EXPECT_EQ(done.outbox.compare, (std::pair<fs::path, std::string>{kOut, "-c copy"}));
    click(done, "Save as preset");
    ASSERT_TRUE(done.drawing.preset);
    // Either is accepted: the focus is still marked as wanted, or the kit has already given it to
    // a field.
    EXPECT_TRUE(done.drawing.preset->focus || kit::focused() != 0) << "the name field takes the focus";

    ActionCard blocked =
        ffmpeg_card(ph::Blocked{ffmpeg::gate::Refusal::of(ffmpeg::gate::Refusal::Kind::Confined, "output").message()});
    held(blocked);
    click(blocked, "Save elsewhere…");
    EXPECT_TRUE(blocked.outbox.save_elsewhere);
    // Edit leaves nothing in the outbox. Its text is what show_at returns in the frame of the
    // release, so the caller has to take it then.
    EXPECT_EQ(click(blocked, "Edit"), blocked.command_line);

    ActionCard cut = ffmpeg_card(ph::Failed{"ffmpeg failed"});
    held(cut);
    cut.request.kept = chat::executor::KeptSpans{{{1s, 2s}}, "edit_segments keep 00:00:01.000-00:00:02.000 -> cut.mp4", 1s, 1s};
    EXPECT_EQ(click(cut, "Edit"), "edit_segments keep 00:00:01.000-00:00:02.000 -> cut.mp4") << "a cut list edits its list";
    EXPECT_EQ(show(cut), std::nullopt) << "the edit text comes once";

    // Run past the room asks first, then queues without replacing.
    ActionCard roomy = ffmpeg_card(ph::Ready{});
    held(roomy);
    short_of_room(roomy);
    show(roomy);
    // Exactly one after one frame; the thread is held, so nothing answers it.
    EXPECT_EQ(std::count(threads.names.begin(), threads.names.end(), "cwr-free-check"), 1)
        << "a card short of room measures the folder again as it is drawn";
    click(roomy, "Run anyway");
    EXPECT_TRUE(std::holds_alternative<ph::Confirm>(roomy.phase));
    EXPECT_TRUE(std::get<ph::Confirm>(roomy.phase).for_room);
    EXPECT_TRUE(log.has(log::Level::Info, kTarget, "chat: ffmpeg action asks to confirm running past the estimated room"));
    click(roomy, "Confirm run");
    ASSERT_TRUE(std::holds_alternative<ph::Queued>(roomy.phase));
    // Agreeing to run short of room is no permission to replace a file: run_anyway stays false
    // here, and only the Replace click below sets it.
    EXPECT_FALSE(std::get<ph::Queued>(roomy.phase).run_anyway);

    ActionCard exists = ffmpeg_card(ph::Confirm{});
    held(exists);
    click(exists, "Replace");
    ASSERT_TRUE(std::holds_alternative<ph::Queued>(exists.phase));
    EXPECT_TRUE(std::get<ph::Queued>(exists.phase).run_anyway);

    ActionCard model = other_card(transcription(false), ph::Refused{"no model"});
    held(model);
    click(model, "Download the model");
    // A refusal for a missing model is not final: the click moves the card back to ModelAsked with
    // the download already marked as asked for.
    EXPECT_TRUE(std::holds_alternative<ph::ModelAsked>(model.phase));
    EXPECT_TRUE(model.model_download_asked);
    EXPECT_TRUE(log.has(log::Level::Info, kTarget, "chat: the Whisper model download asked for again"));

    // A card whose model is missing waits for the press without asking for frames meanwhile.
    ActionCard first = other_card(transcription(false), ph::ModelAsked{});
    held(first);
    // Earlier cards of this test have asked for repaints too; the list is emptied so that only
    // this card's count.
    repaints.clear();
    show(first);
    show(first);
    EXPECT_TRUE(repaints.empty()) << "no timed repaint while the card only waits for a click";
    click(first, "Download the model");
    EXPECT_TRUE(std::holds_alternative<ph::ModelAsked>(first.phase));
    EXPECT_TRUE(first.model_download_asked);
    EXPECT_TRUE(log.has(log::Level::Info, kTarget, "chat: the Whisper model download asked for"));
    repaints.clear();
    show(first);
    EXPECT_FALSE(repaints.empty()) << "the download starts in the next frame";

    ActionCard unwanted = other_card(transcription(false), ph::ModelAsked{});
    held(unwanted);
    // Clears what the downloads above logged before the lines about a cancelled one are counted.
    log.clear();
    click(unwanted, "Cancel");
    EXPECT_TRUE(std::holds_alternative<ph::Dismissed>(unwanted.phase)) << "nothing downloaded: the card goes";
    EXPECT_EQ(log.count_containing("download cancelled"), 0u);

    ActionCard checking = ffmpeg_card(ph::Checking{});
    held(checking);
    click(checking, "Cancel");
    EXPECT_TRUE(std::holds_alternative<ph::Dismissed>(checking.phase));

    // Preview after the player opened another video: the card says so.
    ActionCard preview = ffmpeg_card(ph::Ready{});
    held(preview);
    position = Duration{4, 0};
    // The other video does not take the button away; the mismatch is found when Preview is
    // clicked, and the note is painted in the next frame.
    loaded = fs::path("/videos/other.mp4");
    click(preview, "Preview 5 s");
    EXPECT_EQ(preview.preview_error, i18n::Text::of("Card.VideoChanged"));
    show(preview);
    EXPECT_TRUE(std::any_of(records::texts().begin(), records::texts().end(),
                            [](const records::Text& r) { return r.text.starts_with("Preview not made: "); }));
}

TEST_F(CardFrames, AnAssemblyShowsItsCommandOnDemand) {
    ActionCard c = ffmpeg_card(ph::Ready{});
    held(c);
    chat::executor::AssembleRequest a;
    a.action.mode = chat::actions::AssembleMode::Pip;
    a.inputs = {"/videos/main.mp4", "/videos/corner.mp4"};
    a.output = "/videos/both.mp4";
    // Lengths go with the inputs by index. 3725 s is 1 h (3600), 2 min (120) and 5 s, hence
    // 01:02:05; the second input has no known length.
    c.assembly = card::Assembly{a, {std::chrono::seconds(3725), std::nullopt}};
    c.command_line = "ffmpeg -i main.mp4 -i corner.mp4 -filter_complex overlay both.mp4";
    show(c);
    EXPECT_TRUE(painted("Background: main.mp4 — 01:02:05"));
    EXPECT_TRUE(painted("Inset: corner.mp4")) << "an unknown length leaves the name alone";
    EXPECT_TRUE(painted("Output: /videos/both.mp4"));
    EXPECT_FALSE(painted(c.command_line));
    click(c, "Show the command");
    EXPECT_TRUE(painted(c.command_line)) << "shown in the frame of the click";
    show(c);
    EXPECT_TRUE(painted("Hide the command"));
    click(c, "Hide the command");
    EXPECT_FALSE(painted(c.command_line));

    // Without a window, through assembly_lines: joining numbers its inputs from 1 where the inset
    // form names their roles. 360000 s is 100 hours, so the hours may grow past two digits.
    a.action.mode = chat::actions::AssembleMode::Concat;
    c.assembly = card::Assembly{a, {std::chrono::seconds(59), std::chrono::seconds(360000)}};
    EXPECT_EQ(card::assembly_lines(*c.assembly),
              (std::vector<std::string>{"1. main.mp4 — 00:00:59", "2. corner.mp4 — 100:00:00", "Output: /videos/both.mp4"}));

    ActionCard plain = ffmpeg_card(ph::Ready{});
    held(plain);
    show(plain);
    EXPECT_TRUE(painted(plain.command_line)) << "any other card always shows its command";
    EXPECT_FALSE(painted("Show the command"));
}

TEST_F(CardFrames, DetailsNotesAndWidth) {
    ActionCard c = ffmpeg_card(ph::Failed{"ffmpeg failed"});
    held(c);
    show(c);
    EXPECT_FALSE(painted("Details")) << "no lines, no Details";

    // 500 lines of 16 KiB: joined once, bounded, drawn a dozen rows at a time.
    c.error_lines.assign(500, std::string(16 * 1024, 'x'));
    // Put in the first line because only the first rows are in sight when Details opens.
    c.error_lines[0] = "bad \x1b[31m colour";
    show(c);
    click(c, "Details");
    ASSERT_TRUE(c.drawing.details_open);
    const auto rows = std::count_if(records::texts().begin(), records::texts().end(),
                                    [](const records::Text& r) { return r.text.starts_with("xxxx") || r.text.starts_with("bad"); });
    EXPECT_GE(rows, 1);
    // One row more than kDetailsRows is allowed; what matters is that the number does not grow
    // with the text.
    EXPECT_LE(rows, card::kDetailsRows + 1);
    EXPECT_TRUE(painted(text::shown("bad \x1b[31m colour"))) << "the escape made visible";
    const std::string joined = card::details_text(c.error_lines);
    // The limit holds with the closing "…" included.
    EXPECT_LE(joined.size(), card::kDetailsMaxBytes);
    EXPECT_TRUE(joined.ends_with("…"));
    // Lines are joined with a newline between them and none at the end, so the empty first line
    // leaves just its newline. A control byte becomes its visible symbol and an invalid UTF-8 byte
    // the replacement character.
    EXPECT_EQ(card::details_text(std::vector<std::string>{"", "a\x01", "\xff"}), "\na\u2401\n\uFFFD");
    click(c, "Details");
    EXPECT_FALSE(c.drawing.details_open);

    // The failed preview's note wins over the one being made.
    ActionCard p = ffmpeg_card(ph::Ready{});
    held(p);
    p.preview_run = card::PreviewRun{};
    show(p);
    EXPECT_TRUE(painted("Making the preview…"));
    // preview_run is still set, so both notes would apply; only the error may be painted.
    p.preview_error = "ffmpeg wrote no preview";
    show(p);
    EXPECT_TRUE(painted("Preview not made: ffmpeg wrote no preview"));
    EXPECT_FALSE(painted("Making the preview…"));

    // However narrow the chat, the card keeps 120 points.
    ActionCard narrow = ffmpeg_card(ph::Ready{});
    held(narrow);
    float wide = 0;
    // Calls frame() directly, since show() has no way to put the card inside a child window.
    frame(t += 0.1, ImVec2(-1, -1), false, [&] {
        ImGui::BeginChild("chat", ImVec2(60, 400));
        narrow.show_at(theme::current_palette(), loaded, position, everything);
        // Has to be read straight after show_at, while the card is still ImGui's last item. The
        // child is 60 points wide, and the card comes out at 120.
        wide = ImGui::GetItemRectSize().x;
        ImGui::EndChild();
    });
    EXPECT_EQ(wide, 120.0f);
}

// Guards against details kept from the failure before: the shown text must follow the new lines,
// not a likeness of them.
TEST_F(CardFrames, ANewFailureShowsItsOwnDetailsEvenWithTheSameOutline) {
    ActionCard c = ffmpeg_card(ph::Running{});
    held(c);
    c.finished(failed("ffmpeg failed", {"Error while opening encoder A for output", "Conversion failed!"}));
    c.drawing.details_open = true;
    show(c);
    EXPECT_TRUE(painted("Error while opening encoder A for output"));
    // The repaired run fails again: lines of the same lengths and ends, another middle.
    c.phase = ph::Running{};
    // Only the letter A became B, in the middle of a line. Telling the texts apart by number of
    // lines, length or first and last characters would leave the old message on the card.
    c.finished(failed("ffmpeg failed", {"Error while opening encoder B for output", "Conversion failed!"}));
    c.drawing.details_open = true;
    show(c);
    EXPECT_TRUE(painted("Error while opening encoder B for output"));
    EXPECT_FALSE(painted("Error while opening encoder A for output"));
}

TEST_F(CardFrames, AnOutsideTitleOrCommandIsBoundedAsItIsShown) {
    ActionCard c = ffmpeg_card(ph::Ready{});
    held(c);
    // Over a million characters behind an escape byte: the length has to be cut and the escape
    // shown as a symbol, both in the same text.
    c.title = "\x1b" + std::string(1 << 20, 't');
    c.command_line = "ffmpeg " + std::string(1 << 20, 'c');
    show(c);
    std::size_t title = 0, command = 0;  // the rows in sight: those below the window are not drawn
    for (const auto& r : records::texts()) {
        // The text is painted in several rows, so their sizes are added up. The first row starts
        // with the escape's symbol, the later ones with plain letters.
        if (r.text.starts_with("\u241b") || r.text.starts_with("ttt")) title += r.text.size();
        if (r.text.starts_with("ffmpeg") || r.text.starts_with("ccc")) command += r.text.size();
    }
    // Without this the upper bound would also pass if no row were found. The command gets no such
    // check, as its rows may lie below the window.
    EXPECT_GT(title, 0u);
    EXPECT_LE(title, card::kShownMaxBytes);
    EXPECT_LE(command, card::kShownMaxBytes);
    const std::string shown = card::shown_bounded(c.title);
    // Exactly the limit: the "…" takes its bytes from the text and is not added on top.
    EXPECT_EQ(shown.size(), card::kShownMaxBytes);
    EXPECT_TRUE(shown.ends_with("…")) << "cut, and said to be";
    EXPECT_TRUE(shown.starts_with("\u241b")) << "the escape made visible";
    EXPECT_EQ(card::shown_bounded("short"), "short");
}

// Both cards are drawn in one window with equal labels, so their buttons need distinct ImGui ids;
// otherwise a click on one could reach the other.
TEST_F(CardFrames, CardsWithTheSameLabelsKeepTheirOwnClicks) {
    ActionCard a = ffmpeg_card(ph::Ready{}), b = ffmpeg_card(ph::Ready{});
    held(a);
    held(b);
    std::vector<ImVec2> runs;
    auto both = [&](ImVec2 mouse, bool down) {
        frame(t += 0.1, mouse, down, [&] {
            a.show_at(theme::current_palette(), loaded, position, everything);
            b.show_at(theme::current_palette(), loaded, position, everything);
        });
    };
    both(ImVec2(-1, -1), false);
    // The centres come in painting order, so runs[0] belongs to card a and runs[1] to card b.
    for (const auto& r : records::texts())
        if (r.text == "Run") runs.push_back(r.centre);
    ASSERT_EQ(runs.size(), 2u);
    both(runs[1], false);
    both(runs[1], true);
    both(runs[1], false);
    EXPECT_TRUE(std::holds_alternative<ph::Ready>(a.phase)) << "the first card is untouched";
    EXPECT_TRUE(std::holds_alternative<ph::Queued>(b.phase));
}

// A card out of sight must still move the cursor by its full height, or the cards after it and the
// scroll position would jump as it leaves the view.
TEST_F(CardFrames, OffScreenCardsTakeTheirHeightAndDrawNothing) {
    ActionCard c = ffmpeg_card(ph::Ready{});
    held(c);
    float drawn = 0, skipped = 0;
    frame(t += 0.1, ImVec2(-1, -1), false, [&] {
        const float y = ImGui::GetCursorScreenPos().y;
        c.show_at(theme::current_palette(), loaded, position, everything);
        drawn = ImGui::GetCursorScreenPos().y - y;
    });
    // Moved only after the first frame, which drew the card and gave its height; the second frame
    // has to repeat that height without painting.
    everything = {{0, 5000}, {800, 5600}};
    frame(t += 0.1, ImVec2(-1, -1), false, [&] {
        const float y = ImGui::GetCursorScreenPos().y;
        c.show_at(theme::current_palette(), loaded, position, everything);
        skipped = ImGui::GetCursorScreenPos().y - y;
    });
    EXPECT_GT(drawn, 100.0f);
    EXPECT_EQ(skipped, drawn);
    EXPECT_TRUE(records::texts().empty());
}

// Plain functions with no drawing, hence TEST without the fixture and its ImGui frames.
TEST(CardPassages, PassagesOfACutList) {
    using std::chrono::milliseconds;
    using P = card::Passage;
    // Spans that touch stay two kept passages, with no empty removed one between them.
    const std::vector<ffmpeg::segments::Span> whole = {{0s, 4s}, {4s, 10s}};
    const auto all = card::passages(whole, 10s);
    EXPECT_EQ(all, (std::vector<P>{{0s, 4s, true}, {4s, 10s, true}}));
    EXPECT_EQ(card::strip_text(all), "Kept passages: 00:00:00.000-00:00:04.000, 00:00:04.000-00:00:10.000.");
    // The 400 microseconds after the span are dropped. The list below has a gap of exactly 1 ms,
    // which does count as a removed passage.
    EXPECT_EQ(card::passages(std::vector<ffmpeg::segments::Span>{{0s, 10s}}, 10s + std::chrono::microseconds(400)).size(),
              1u)
        << "less than a millisecond left over is no passage";

    const std::vector<ffmpeg::segments::Span> gaps = {{1s, 2s}, {2s + milliseconds(1), 9s}};
    const auto list = card::passages(gaps, 10s);
    EXPECT_EQ(list, (std::vector<P>{{0s, 1s, false},
                                    {1s, 2s, true},
                                    {2s, 2s + milliseconds(1), false},
                                    {2s + milliseconds(1), 9s, true},
                                    {9s, 10s, false}}));
    EXPECT_EQ(card::strip_text(list),
              "Kept passages: 00:00:01.000-00:00:02.000, 00:00:02.001-00:00:09.000. Removed passages: "
              "00:00:00.000-00:00:01.000, 00:00:02.000-00:00:02.001, 00:00:09.000-00:00:10.000.");
    // 10 s over 400 points is 40 points a second, so 1 ms would get 0.04. It is raised to at least
    // 2, and the other passages give up the difference, since the sum stays 400.
    const auto widths = card::passage_widths(list, 400);
    ASSERT_EQ(widths.size(), 5u);
    EXPECT_GE(widths[2], 2.0f) << "a 1 ms passage still shows";
    EXPECT_NEAR(widths[0] + widths[1] + widths[2] + widths[3] + widths[4], 400.0f, 0.01f);
    EXPECT_GT(widths[3], widths[1]);
    // Five passages at 2 points each would need 10, but there are only 5, so each gets 1.
    const auto tight = card::passage_widths(list, 5);
    EXPECT_NEAR(tight[2], 1.0f, 0.01f) << "a strip too narrow shares what it has";
    EXPECT_TRUE(card::passages({}, 10s).empty());
    // A video length of zero gives no passages, even when the list has spans.
    EXPECT_TRUE(card::passages(gaps, 0s).empty());
    // Both lengths are zero, so there is no scale to compute; each passage gets the least width
    // instead.
    const auto zero = card::passage_widths(std::vector<P>{{1s, 1s, true}, {1s, 1s, false}}, 100);
    EXPECT_NEAR(zero[0], 2.0f, 0.01f) << "no length at all divides by nothing";
}

TEST_F(CardFrames, TheStripIsDrawnForACutListWithItsLength) {
    ActionCard c = ffmpeg_card(ph::Ready{});
    held(c);
    c.request.kept = chat::executor::KeptSpans{{{0s, 10s}}, "edit_segments keep … -> cut.mp4", 10s, 0s};
    show(c);
    // Looked up in the accessibility records, where the strip's label puts the passages into
    // words.
    EXPECT_FALSE(std::any_of(access::nodes().begin(), access::nodes().end(),
                             [](const access::Node& n) { return n.label.starts_with("Kept passages"); }))
        << "no strip while the video's length is unknown";
    c.duration = Duration{10, 0};
    show(c);
    const auto strip = std::find_if(access::nodes().begin(), access::nodes().end(),
                                    [](const access::Node& n) { return n.label.starts_with("Kept passages"); });
    ASSERT_NE(strip, access::nodes().end());
    // The span covers the whole video, so the sentence about removed passages is left out.
    EXPECT_EQ(strip->label, "Kept passages: 00:00:00.000-00:00:10.000.");
}

TEST_F(CardFrames, APresetNeedsAValidNameAndIsSavedTrimmed) {
    ActionCard c = ffmpeg_card(ph::Ready{});
    held(c);
    click(c, "Save as preset");
    ASSERT_TRUE(c.drawing.preset);
    // Empty when there is no such button, so the comparison with false below tells a disabled
    // button from a missing one.
    auto save_enabled = [&] {
        for (const auto& b : buttons())
            if (b.label == "Save preset") return std::optional(b.enabled);
        return std::optional<bool>{};
    };
    // Nothing but spaces, 41 letters, and a tab inside: each must be refused, and a press on the
    // disabled button must leave the outbox empty.
    for (const auto& name : {std::string("   "), std::string(41, 'a'), std::string("a\tb")}) {
        c.drawing.preset->name = name;
        show(c);
        EXPECT_EQ(save_enabled(), false) << '"' << name << '"';
        const auto at = centre_of("Save preset");
        ASSERT_TRUE(at);
        show(c, *at, true);
        show(c, *at);
        EXPECT_FALSE(c.outbox.preset);
    }
    c.drawing.preset->name = " Cut ";
    show(c);
    EXPECT_EQ(save_enabled(), true);
    click(c, "Save preset");
    // The spaces around the name are gone, and the preset holds the card's whole command line, not
    // only the requested arguments.
    EXPECT_EQ(c.outbox.preset, (settings::Preset{"Cut", c.command_line}));
    // Saving closes the editor by itself.
    EXPECT_FALSE(c.drawing.preset);

    click(c, "Save as preset");
    ASSERT_TRUE(c.drawing.preset);
    EXPECT_TRUE(c.drawing.preset->name.empty()) << "the saved name is not offered again";
    c.drawing.preset->name = "Other";
    show(c);
    // Two Cancels on the card: the editor's closes the editor, the row's is the card's.
    std::vector<ImVec2> cancels;
    for (const auto& r : records::texts())
        if (r.text == "Cancel") cancels.push_back(r.centre);
    // The second one painted is the editor's, as it lies below the card's row of buttons.
    ASSERT_EQ(cancels.size(), 2u);
    show(c, cancels[1]);
    show(c, cancels[1], true);
    show(c, cancels[1]);
    EXPECT_FALSE(c.drawing.preset);
    EXPECT_TRUE(std::holds_alternative<ph::Ready>(c.phase)) << "the card's Cancel was not pressed";
    // The outbox still holds the first preset: closing the editor with Cancel drops "Other" and
    // leaves what was saved before.
    EXPECT_EQ(c.outbox.preset->name, "Cut");
}

}  // namespace
}  // namespace cw::app::ui
