// Whole cards in a real window under Xvfb, polled and drawn each frame as the chat's list does:
// their frames and wells in both themes, read back from screenshots, and the clicks that reach
// the desktop (the clipboard, the opener) or a card's own threads, made with a stand-in pointer.
#include <SDL.h>
#include <fmt/format.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/action_card/action_card.h"
#include "support/env_var.h"
#include "support/skip.h"
#include "tests/app/ui/action_card/fixture.h"
#include "tests/app/ui/files_view/window.h"

namespace cw::app::ui {
namespace {

namespace fs = std::filesystem;
using namespace cw::test::cards;
using namespace std::chrono_literals;
using RK = card::RowState::Kind;
using DK = chat::policy::Decision::Kind;
using theme::Color;

// Where each card was drawn in the last frame, and the range of what it painted.
struct Placed {
    // In window points, as ImGui reports the card's item; the pixel checks below use the same
    // numbers as screenshot coordinates.
    records::Rect rect;
    // Half-open range of indexes into `records::texts()`: the size of that list before and after
    // the card drew itself.
    std::size_t from = 0, to = 0;
};

// Cards in columns of 500 points over the window's ground.
struct Board {
    // Borrowed pointers: the cards must outlive the board and stay where they are in memory while
    // it draws.
    std::vector<std::vector<ActionCard*>> columns;
    std::vector<Placed> placed;  // in the order drawn
    std::optional<fs::path> loaded;
    std::optional<card::Duration> position{card::Duration{2, 0}};
    ThemeKind kind = ThemeKind::Pearl;
    // What the cards' `show_at` calls returned, over all frames; the click test expects it to stay
    // empty.
    std::vector<std::string> edits;

    // Draws one frame: the theme is applied again each time because a step may have changed `kind`
    // since the last frame, then the ground is painted, then one borderless window per column
    // holds that column's cards.
    void draw() {
        theme::apply(ImGui::GetCurrentContext(), kind);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        theme::paint_ground(ImGui::GetBackgroundDrawList(), vp->Pos, vp->Pos + vp->Size, kind);
        const records::Rect visible{vp->Pos, vp->Pos + vp->Size};
        placed.clear();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            // Columns start at x = 20, 550 and 1080, so a 30 point strip of bare ground lies
            // between neighbours.
            ImGui::SetNextWindowPos(ImVec2(20 + 530 * float(c), 20));
            ImGui::SetNextWindowSize(ImVec2(500, vp->Size.y - 40));
            // ImGui tells windows apart by name, so each column needs its own or the columns would
            // merge into one window.
            const std::string name = "column " + std::to_string(c);
            // No padding nor border: the window's clip starts at the card's own edge.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
            ImGui::Begin(name.c_str(), nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
            // Begin has already taken both values, so popping here leaves the cards to draw with
            // the theme's own style.
            ImGui::PopStyleVar(2);
            for (ActionCard* card : columns[c]) {
                // Polling comes before drawing, so whatever it changes in the card is already
                // visible in this frame.
                card->poll(loaded);
                Placed p;
                p.from = records::texts().size();
                if (auto e = card->show_at(theme::current_palette(), loaded, position, visible)) edits.push_back(*e);
                // ImGui keeps only the last item's rectangle, so this must follow `show_at`
                // directly, with no other item submitted in between.
                p.rect = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
                p.to = records::texts().size();
                placed.push_back(p);
            }
            ImGui::End();
        }
    }

    // The centre of what card `i` (in drawing order) painted as `label`.
    ImVec2 at(std::size_t i, std::string_view label) const {
        // Searches only this card's own range, so two cards with the same button label are not
        // confused. The match is exact and the first one wins; the extra size check covers a text
        // list that is now shorter than when the card was drawn.
        if (i < placed.size())
            for (std::size_t k = placed[i].from; k < placed[i].to && k < records::texts().size(); ++k)
                if (records::texts()[k].text == label) return records::texts()[k].centre;
        // The failure does not stop the test, so the point returned lies outside the window, where
        // a click meets no card.
        ADD_FAILURE() << "card " << i << " painted no " << label;
        return ImVec2(-100, -100);
    }
};

// The colour a premultiplied colour leaves over a pixel.
Color over(Color top, Color below) {
    auto one = [&](std::uint8_t s, std::uint8_t d) {
        // The top channel is already multiplied by its alpha, so only the lower one is scaled.
        // With s = 64, alpha 128 and d = 200: 64 + 200 * 127 / 255 + 0.5 = 164.1, stored as 164.
        // The cap keeps the sum within a byte.
        return static_cast<std::uint8_t>(std::min(255.0f, s + d * (255 - top.a) / 255.0f + 0.5f));
    };
    return {one(top.r, below.r), one(top.g, below.g), one(top.b, below.b), 255};
}

Color pixel(const shell::Screenshot& shot, ImVec2 at) {
    // Fractions are cut off, giving the pixel that holds the point. There is no bounds check, so
    // the point must lie inside the screenshot.
    const auto x = static_cast<std::size_t>(at.x), y = static_cast<std::size_t>(at.y);
    // Rows are packed with four bytes a pixel: at width 1600, pixel (14, 100) starts at byte (100
    // * 1600 + 14) * 4 = 640056.
    const std::uint8_t* p = shot.rgba.data() + (y * std::size_t(shot.size.w) + x) * 4;
    return {p[0], p[1], p[2], 255};
}

// Allows three steps per channel for rounding in blending: 250 matches 253 but not 254. Alpha is
// not compared.
bool near(Color a, Color b) {
    return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
}

std::string hex(Color c) { return fmt::format("#{:02x}{:02x}{:02x}", c.r, c.g, c.b); }

TEST(CardsWindow, EachPhaseInBothThemesOnItsFrameAndWells) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    i18n::CURRENT = i18n::ENGLISH;
    test::TempDir dir{"cw-cards-window"};
    const fs::path video = dir / "clip.mp4";
    std::vector<ActionCard> cards;
    // `add` hands out references that are used after later cards are added, so the vector must not
    // reallocate. Ten cards are made; raise this number before adding more than twelve.
    cards.reserve(12);
    auto add = [&](card::Phase p, const char* title) -> ActionCard& {
        cards.push_back(ready_card(video, dir / "cut.mp4"));
        ActionCard& c = cards.back();
        c.title = title;
        c.phase = std::move(p);
        // Reports success without running the body, so a card that launches work stays in the
        // phase set here.
        c.launch = [](std::string, std::function<void()>) -> Result<void, IoError> { return {}; };
        return c;
    };
    auto check = make_channel<card::Checked>();  // the check answers nothing while the test runs
    add(ph::Checking{std::move(check.receiver), make_cancel_flag()}, "Checking");
    auto& ready = add(ph::Ready{}, "Ready");
    ready.cost = card::CostEstimate{std::nullopt, chat::card_cost::SizeKind::Known, 1'572'864, 12s};
    add(ph::Confirm{}, "Replace");
    add(ph::Running{0.42, std::nullopt, card::Stage::None, nullptr}, "Running");
    auto& batch = cards.emplace_back(batch_card(video, batch_of(4, dir.path(), DK::Exists)));
    batch.title = "Batch";
    batch.rows[0] = {RK::Done, "out0.mp4"};
    batch.rows[1] = {RK::NotRun, "cancelled"};
    // Copied from the first card, because this one is not made through `add`.
    batch.launch = cards.front().launch;
    auto& done = add(ph::Done{"cut.mp4"}, "Done");
    done.result = dir / "cut.mp4";
    done.result_exists = true;
    auto& failed = add(ph::Failed{"ffmpeg failed"}, "Failed");
    failed.error_lines = {"[libx264] broken", "Conversion failed!"};
    failed.drawing.details_open = true;
    add(ph::Blocked{ffmpeg::gate::Refusal::of(ffmpeg::gate::Refusal::Kind::Confined, "output").message()}, "Blocked");
    auto& joined = add(ph::Ready{}, "Assembly");
    chat::executor::AssembleRequest a;
    a.inputs = {dir / "a.mp4", dir / "b.mp4"};
    a.output = dir / "ab.mp4";
    joined.assembly = card::Assembly{a, {std::chrono::seconds(3725), std::nullopt}};
    joined.drawing.command_shown = true;
    auto& cut = add(ph::Ready{}, "Cut list");
    // The two spans keep 3 s each, which gives the 6 s total, and both end within the 10 s
    // duration set below.
    cut.request.kept = chat::executor::KeptSpans{{{1s, 4s}, {6s, 9s}}, "edit_segments keep … -> cut.mp4", 6s, 1s};
    cut.duration = card::Duration{10, 0};
    cut.drawing.preset.emplace();

    Board board;
    board.loaded = video;
    // Drawing goes column by column, so listing the cards in vector order makes `placed[i]` belong
    // to `cards[i]`; the pixel checks rely on that.
    board.columns = {{&cards[0], &cards[1], &cards[2], &cards[3]},
                     {&cards[4], &cards[5], &cards[6]},
                     {&cards[7], &cards[8], &cards[9]}};
    test::PanelRun run;
    // Wide enough for three columns: the last one ends at 20 + 2 * 530 + 500 = 1580.
    run.w.options.inner = {1600, 1000};
    run.draw = [&](shell::Frame&) { board.draw(); };
    std::vector<std::vector<Placed>> places;
    for (ThemeKind kind : {ThemeKind::Pearl, ThemeKind::Graphite})
        run.steps.push_back({std::string(theme::theme_name(kind)), [&board, kind](shell::Frame&) { board.kind = kind; },
                             [&](shell::Frame& f) {
                                 if (!run.screenshot(f)) return false;
                                 // Saved along with the screenshot, since the next frame
                                 // overwrites the board's own list.
                                 places.push_back(board.placed);
                                 return true;
                             }});
    run.run();
    ASSERT_EQ(run.shots.size(), 2u);

    const ThemeKind kinds[] = {ThemeKind::Pearl, ThemeKind::Graphite};
    for (std::size_t s = 0; s < 2; ++s) {
        const auto& shot = run.shots[s];
        const theme::Palette& p = theme::palette(kinds[s]);
        const fs::path name = test::panel::screenshot_dir() / ("cards-whole-" + std::string(theme::theme_name(kinds[s])) + ".png");
        // Written before the checks, so the picture is there to look at when one of them fails.
        stbi_write_png(name.c_str(), shot.size.w, shot.size.h, 4, shot.rgba.data(), shot.size.w * 4);
        ASSERT_EQ(places[s].size(), cards.size());
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const records::Rect r = places[s][i].rect;
            const float mid = std::round((r.min.y + r.max.y) / 2);
            EXPECT_EQ(r.max.x - r.min.x, 500.0f) << cards[i].title;
            // The ground is sampled beside each card, so the expected colours do not depend on
            // what the ground looks like at that place.
            const Color ground = pixel(shot, ImVec2(r.min.x - 6, mid));
            // Six points in is past the stroke and still left of the sample used for the well.
            const Color fill = pixel(shot, ImVec2(r.min.x + 6, mid));
            EXPECT_TRUE(near(fill, over(p.raised, ground))) << cards[i].title << ": fill " << hex(fill);
            // The stroke is blended over the raised fill, which is itself blended over the ground,
            // hence the nested `over`.
            const Color edge = pixel(shot, ImVec2(r.min.x, mid));
            EXPECT_TRUE(near(edge, over(p.line, over(p.raised, ground)))) << cards[i].title << ": stroke " << hex(edge);
            // The right bound is exclusive: a card from 20 to 520 has its last pixel column at
            // 519.
            const Color right = pixel(shot, ImVec2(r.max.x - 1, mid));
            EXPECT_TRUE(near(right, edge)) << cards[i].title << ": the stroke is one point on both sides";
            // The command's well under the one-row title.
            const Color well = pixel(shot, ImVec2(r.min.x + 12 + 10, r.min.y + 12 + 14 + 8 + 3));
            // The sample lies 22 points in and 37 down from the card's corner, so a card at (20,
            // 20) is read at (42, 57). A title of two rows would move the well away from that
            // point.
            EXPECT_TRUE(near(well, over(p.sunken, fill))) << cards[i].title << ": well " << hex(well);
        }
    }
}

// Launches run at once, but the re-encode's name waits until the test lets it go.
struct HeldName {
    std::vector<std::string> names;
    std::vector<std::function<void()>> held;
    // The returned function keeps a pointer to this object, which must therefore stay in place
    // while a card can still launch.
    thread::Launch launch() {
        return [this](std::string name, std::function<void()> body) -> Result<void, IoError> {
            // Recorded before the choice below, so held launches count too.
            names.push_back(name);
            if (name == "cwr-reencode-name") held.push_back(std::move(body));
            else body();
            // A held body also reports success, so the card takes its thread as started.
            return {};
        };
    }
};

// A file that does not exist yet gives an empty list, so steps can poll the record before the
// opener has written it.
std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(CardsWindow, ClicksReachTheClipboardTheOpenerAndTheirOwnCard) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    i18n::CURRENT = i18n::ENGLISH;
    test::TempDir dir{"cw-cards-clicks"};
    test::panel::touch(dir / "cut.mp4", 10);
    test::panel::touch(dir / "lost.mp4", 10);
    test::TempDir bin{"cw-cards-opener"};
    const fs::path record = bin / "record";
    test::write_script(bin / "xdg-open", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"${0%/*}/record\"; done");
    const char* old_path = std::getenv("PATH");
    test::EnvVar path{"PATH", bin.path().string() + ":" + (old_path ? old_path : "/usr/bin:/bin")};
    // The result is named as the folder it was made in sees it.
    test::CurrentDir here(dir.path());

    const fs::path video = dir / "clip.mp4";
    ActionCard copy = ready_card(video, dir / "quiet.mp4");
    // Spaces, quotes and an ampersand show whether the text reaches the clipboard unaltered.
    copy.command_line = "ffmpeg -i clip.mp4 -an \"quiet & calm.mp4\"";
    ActionCard first = ready_card(video, dir / "one.mp4"), second = ready_card(video, dir / "two.mp4");
    ActionCard open = ready_card(video, dir / "cut.mp4");
    open.phase = ph::Done{"cut.mp4"};
    // Relative on purpose, unlike the other result: the opener is expected to receive it as an
    // absolute path.
    open.result = fs::path("cut.mp4");
    ActionCard lost = ready_card(video, dir / "lost.mp4");
    HeldName threads;
    lost.launch = threads.launch();
    lost.request = request("-ss 2 -c copy", dir / "lost.mp4");
    lost.phase = ph::Done{"lost.mp4"};
    lost.result = dir / "lost.mp4";
    lost.picture_lost = true;

    Board board;
    board.loaded = video;
    board.columns = {{&copy, &first, &second}, {&open, &lost}};
    // Positions in drawing order: the first column holds 0 to 2, so the second starts at 3.
    constexpr std::size_t kCopy = 0, kSecond = 2, kOpen = 3, kLost = 4;
    test::PanelRun run;
    run.w.options.inner = {1100, 800};
    run.draw = [&](shell::Frame&) { board.draw(); };
    auto click = [&](std::size_t card, std::string label) {
        // The label is looked up when the step runs, because nothing has been placed yet while the
        // steps are being built.
        return [&, card, label](shell::Frame&) { run.pointer->click(board.at(card, label)); };
    };
    run.steps = {
        {"the results are there", nullptr, [&](shell::Frame&) { return open.result_exists == true && lost.result_exists == true; }},
        {"copy", click(kCopy, "Copy"),
         [&](shell::Frame&) {
             // SDL hands over a buffer that the caller must free, so the text is compared first
             // and released afterwards.
             char* got = SDL_GetClipboardText();
             const bool same = got && std::string(got) == copy.command_line;
             SDL_free(got);
             return same;
         }},
        {"re-encode twice",
         [&](shell::Frame&) {
             // Looked up once, so both clicks land on the same spot within one step, while the
             // name look-up is still held.
             const ImVec2 at = board.at(kLost, "Re-encode");
             run.pointer->click(at);
             run.pointer->click(at);
         },
         nullptr},
        {"the name comes",
         [&](shell::Frame&) {
             EXPECT_EQ(std::count(threads.names.begin(), threads.names.end(), "cwr-reencode-name"), 1)
                 << "one look-up for two clicks";
             // The list is emptied before the bodies run, so a body that launches another held
             // look-up cannot disturb this loop.
             for (auto& body : std::exchange(threads.held, {})) body();
         },
         [&](shell::Frame&) { return lost.outbox.reencode.has_value(); }},
        {"open", click(kOpen, "Open"), [&](shell::Frame&) { return lines_of(record).size() >= 1; }},
        {"show in folder", click(kOpen, "Show in folder"), [&](shell::Frame&) { return lines_of(record).size() >= 2; }},
        {"the second Run", click(kSecond, "Run"),
         [&](shell::Frame&) { return std::holds_alternative<ph::Queued>(second.phase); }},
    };
    run.run();
    EXPECT_EQ(lost.outbox.reencode->output, dir / "lost-reencoded.mp4");
    // The script only appends, so the lines keep the order of the clicks: "Open" waited for one
    // line, "Show in folder" for two.
    const auto opened = lines_of(record);
    EXPECT_EQ(opened, (std::vector<std::string>{(dir / "cut.mp4").string(), dir.path().string()}))
        << "one absolute path each: the file, then its folder";
    // Both cards paint a button labelled "Run", so this shows that the click reached only the card
    // it was aimed at.
    EXPECT_TRUE(std::holds_alternative<ph::Ready>(first.phase)) << "the first card's Run was not pressed";
    EXPECT_TRUE(std::holds_alternative<ph::Ready>(copy.phase));
    EXPECT_TRUE(board.edits.empty());
}

}  // namespace
}  // namespace cw::app::ui
