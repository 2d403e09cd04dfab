// The chat card in a real window under Xvfb, driven with keys and the pointer: typing, Shift+Enter
// for a line break, Enter sending; Send's enabled rule; Stop during a turn; the copy button
// reaching the real clipboard; model text drawn as data; eight pictures on a narrow card; the
// search bar's Escape while the undo question is open.
#include "tests/app/ui/files_view/window.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "app/ui/kit/access.h"
#include "app/ui/chat_view/chat_view.h"
#include "support/files_env.h"
#include "support/skip.h"
#include "tests/app/ui/chat_view/rig.h"

using namespace cw;
using namespace cw::app::ui;
using namespace cw::test::panel;
namespace rig = cw::test::chat;

namespace {

// SDL hands out a string that the caller must free, so the text is copied into a std::string
// before SDL_free. A null result and an empty clipboard both come back as "".
std::string clipboard() {
    char* held = SDL_GetClipboardText();
    std::string out = held ? held : "";
    SDL_free(held);
    return out;
}

// The enabled state of the widget recorded over a point.
std::optional<bool> enabled_at(ImVec2 at) {
    // The widgets are searched from the last recorded to the first, so where two of them overlap
    // the later one answers for the point.
    const auto& ws = records::widgets();
    for (auto it = ws.rbegin(); it != ws.rend(); ++it)
        if (it->rect.contains(at)) return it->enabled;
    // No widget at the point is kept apart from a disabled one. The checks below compare with true
    // or false, and an unset optional equals neither, so a wrong position fails the test.
    return std::nullopt;
}

// One ImGui window holding the chat card, with the view and the composer text it edits. The
// window's place and the points the tests click are both computed from origin, width and height,
// so a test may change these and still hit the buttons.
struct CardPage {
    ChatView view{std::nullopt, std::nullopt};
    std::string composer;
    float width = 420;
    ImVec2 origin{20, 20};
    float height = 560;

    void draw() {
        theme::apply(ImGui::GetCurrentContext(), ThemeKind::Pearl);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        theme::paint_ground(ImGui::GetBackgroundDrawList(), vp->Pos, vp->Pos + vp->Size, ThemeKind::Pearl);
        // Polling comes before the card is drawn, so what a turn has delivered shows in this same
        // frame. The empty callback ignores the view's request for another frame.
        view.poll([] {});
        view.poll_cards();
        ImGui::SetNextWindowPos(origin);
        ImGui::SetNextWindowSize(ImVec2(width, height));
        // Without the zero padding the card would start inside the window's border and the points
        // from send() and stop() would be off. ImGui reads the padding in Begin, so it can be
        // popped right after and does not reach windows opened by the card.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("chat-card-test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        view.card(composer);
        ImGui::End();
    }
    // The middle of Send, measured from the card's bottom-right corner. With the default size x is
    // 20 + 420 - 34 + 14 = 420 and y is 20 + 560 - 6 - 14 = 560.
    ImVec2 send() const { return ImVec2(origin.x + width - 34 + 14, origin.y + height - 6 - 14); }
    // Same row as Send, 32 points further left: x is 20 + 420 - 66 + 14 = 388.
    ImVec2 stop() const { return ImVec2(origin.x + width - 66 + 14, origin.y + height - 6 - 14); }
};

// One conversation walked through in order. The steps share the page, the open turn and the
// clipboard text, and each relies on what the earlier ones left, such as the focus in the
// composer, so they cannot be reordered freely.
TEST(ChatCardWindow, TypingSendingStoppingAndCopying) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    CardPage page;
    test::PanelRun run;
    // The card's 420 x 560 plus the 20-point origin on both sides, so no part of the card is cut
    // off.
    run.w.options.inner = {460, 600};
    run.draw = [&](shell::Frame&) { page.draw(); };
    // Filled inside the steps, while the frame in question is on screen, and checked after the
    // run. They start unset, so a step that never got there does not pass for a result.
    std::optional<bool> send_for_spaces, send_for_picture;
    std::optional<ImVec2> user_text;
    // Kept outside the steps because the reporter has to live on between them: letting go of it
    // closes the channel and ends the turn.
    rig::RigTurn turn;
    std::string copied;
    // Printf conversions and ImGui's ## mark would be swallowed or misread if the text were used
    // as a format or a label. The fenced block shows whether the copy button gives the raw text.
    const std::string answer = "Here %s%s%n ##id is the cut.\n```json\n{\"action\": \"ffmpeg\"}\n```";
    run.steps = {
        {"the composer takes the focus",
         [&](shell::Frame&) { run.pointer->click(test::at("Ask AI: cut, compress, extract audio...")); },
         [&](shell::Frame&) { return page.view.composer_id && kit::focused() == *page.view.composer_id; }},
        {"spaces only", [&](shell::Frame&) { test::push_text("   "); },
         [&](shell::Frame&) {
             // Send is looked at only once the spaces have arrived. Earlier it would be disabled
             // for an empty composer, which proves nothing about blanks.
             if (page.composer != "   ") return false;
             send_for_spaces = enabled_at(page.send());
             return true;
         }},
        {"one picture", [&](shell::Frame&) {
             // With the text gone, the picture is the only thing that can enable Send.
             page.composer.clear();
             // The bytes are no real JPEG and there is no thumbnail, so the tile paints the
             // format's name, which the check waits for.
             page.view.attachments.push({"image/jpeg", std::string("not decoded")}, std::nullopt);
         },
         [&](shell::Frame&) {
             if (!test::painted("JPEG")) return false;
             send_for_picture = enabled_at(page.send());
             // Taken out again so that the message sent next consists of text alone.
             page.view.attachments.items.clear();
             return true;
         }},
        {"typed with a line break", [&](shell::Frame&) {
             test::push_text("hello");
             // Shift turns Return into a line break. The text before and after it is pushed in the
             // same act, so the order of the events is checked too.
             test::push_key(SDLK_RETURN, KMOD_LSHIFT);
             test::push_text("world");
         },
         [&](shell::Frame&) { return page.composer == "hello\nworld"; }},
        {"Enter sends", [&](shell::Frame&) { test::push_key(SDLK_RETURN); },
         [&](shell::Frame&) {
             if (!page.composer.empty() || page.view.messages.empty()) return false;
             // The place of the first line on screen, kept for the check that the bubble stands in
             // the right half.
             user_text = test::painted("hello");
             return user_text.has_value();
         }},
        {"a turn streams", [&](shell::Frame&) {
             turn = rig::start_turn(page.view, "cut it");
             // A piece without an end: the turn stays open, which the Stop step needs.
             turn.reporter->delta(answer);
         },
         [&](shell::Frame&) { return test::painted("Here %s%s%n ##id is the cut.").has_value(); }},
        {"Stop", [&](shell::Frame&) { run.pointer->click(page.stop()); },
         [&](shell::Frame&) { return page.view.turn && page.view.turn->stopped; }},
        {"the turn ends stopped", [&](shell::Frame&) { turn.reporter.reset(); },
         [&](shell::Frame&) { return !page.view.turn && test::painted("Stopped by user.").has_value(); }},
        {"shown", nullptr, [&](shell::Frame& f) { return run.screenshot(f); }},
        {"copy", [&](shell::Frame&) {
             // The answer's copy button: the only 22-point square.
             for (const auto& w : records::widgets())
                 if (std::abs(w.rect.max.x - w.rect.min.x - 22) < 0.5f && std::abs(w.rect.max.y - w.rect.min.y - 22) < 0.5f)
                     run.pointer->click(ImVec2((w.rect.min.x + w.rect.max.x) / 2, (w.rect.min.y + w.rect.max.y) / 2));
         },
         [&](shell::Frame& f) {
             (void)f;
             copied = clipboard();
             return !copied.empty();
         }},
        // A turn that ends without an answer puts its question back into an empty composer,
        // and never over what was typed since.
        {"a failed turn gives its question back", [&](shell::Frame&) {
             // The question only goes back into an empty composer, so leftovers would hide the
             // result.
             page.composer.clear();
             turn = rig::start_turn(page.view, "make it shorter");
             // Set by hand after the start; this is the text the view returns when the turn fails.
             page.view.turn->question = "make it shorter";
             turn.reporter->finish(cw::err(chat::session::SessionError{chat::session::SessionError::Kind::Provider,
                                                                       providers::ProviderError::provider_failed(500)}));
         },
         [&](shell::Frame&) { return !page.view.turn && page.composer == "make it shorter"; }},
        {"but not over newer text", [&](shell::Frame&) {
             // Stands for text typed while the older question was still being answered. It must
             // survive the failure, and the check also wants nothing left waiting in unanswered.
             page.composer = "typed since";
             turn = rig::start_turn(page.view, "older question");
             page.view.turn->question = "older question";
             turn.reporter->finish(cw::err(chat::session::SessionError{chat::session::SessionError::Kind::Provider,
                                                                       providers::ProviderError::provider_failed(500)}));
         },
         [&](shell::Frame&) { return !page.view.turn && !page.view.unanswered && page.composer == "typed since"; }},
    };
    run.run();
    // An assertion rather than an expectation, since the next line takes the first shot.
    ASSERT_EQ(run.shots.size(), 1u);
    const auto& s = run.shots[0];
    // Four bytes a pixel and no gap between rows, so the stride is the width times four: 1840
    // bytes for a row of 460 pixels.
    stbi_write_png((screenshot_dir() / "chat-card.png").c_str(), s.size.w, s.size.h, 4, s.rgba.data(), s.size.w * 4);
    EXPECT_EQ(send_for_spaces, false);
    EXPECT_EQ(send_for_picture, true);
    ASSERT_GE(page.view.messages.size(), 2u);
    EXPECT_EQ(page.view.messages[0].text, "hello\nworld");
    EXPECT_EQ(page.view.messages[0].role, message::Role::User);
    ASSERT_TRUE(user_text);
    // The middle of the card lies at 20 + 420 / 2 = 230.
    EXPECT_GT(user_text->x, page.origin.x + page.width / 2) << "the user's bubble stands right";
    EXPECT_EQ(copied, answer) << "the raw text, fenced block included";
}

// Eight pictures are put on a card with room for six tiles, then the search bar and the undo
// question are opened together to see which of them Escape reaches.
TEST(ChatCardWindow, EightPicturesOnANarrowCardAndEscapeUnderTheUndoQuestion) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::test::trash_home();
    cw::test::TempDir dir{"cw-chat-card"};
    const fs::path out = dir / "made.mp4";
    // The file has to exist before CreatedFile::of looks at it, and the journal entry is what
    // gives undo_last something to ask about.
    cw::test::write_bytes(out, "made");
    jobs::journal::Journal journal(dir / "undo.json");
    ASSERT_TRUE(journal.record({0, 0, dir / "v.mp4", "Cut", {}, {jobs::journal::CreatedFile::of(out).value()}}));
    CardPage page;
    // Tiles are 56 wide and start 64 apart. Six of them end at 5 * 64 + 56 = 376, while a seventh
    // would end at 440, past the 400 of the card.
    page.width = 400;
    for (int i = 0; i < 7; ++i) page.view.attachments.push({"image/webp", std::string("x")}, std::nullopt);
    // The last picture alone has another type, so the test can tell which one a removal took.
    page.view.attachments.push({"image/avif", std::string("x")}, std::nullopt);
    page.view.undo.emplace(journal, std::make_shared<files::SystemTrash>());
    test::PanelRun run;
    run.w.options.inner = {440, 600};
    run.draw = [&](shell::Frame&) { page.draw(); };
    std::size_t webp_tiles = 0;
    bool more = false;
    std::size_t removes = 0;
    run.steps = {
        {"drawn", nullptr, [&](shell::Frame& f) {
             // Nothing is counted until the screenshot is done. The counting then happens on one
             // frame only, which matters because removes adds up and a second pass would double
             // it.
             if (!run.screenshot(f)) return false;
             webp_tiles = test::painted_count("WEBP");
             more = test::painted("+3").has_value();
             for (const auto& n : access::nodes()) removes += n.label == "Remove";
             return true;
         }},
        {"the last tile's remove takes the last picture", [&](shell::Frame&) {
             // The remove control of tile 5: 3 in from the tile's top-right corner.
             const float strip_top = page.origin.y + page.height - 68 - 8 - 56;
             // With strip_top at 20 + 560 - 68 - 8 - 56 = 448 the click lands at x 20 + 320 + 56 -
             // 12 = 384 and y 460. This is the sixth tile, the one that reads +3.
             run.pointer->click(ImVec2(page.origin.x + 64 * 5 + 56 - 3 - 9, strip_top + 3 + 9));
         },
         [&](shell::Frame&) { return page.view.attachments.size() == 7; }},
        {"the search bar", [&](shell::Frame&) { test::push_key(SDLK_f, KMOD_LCTRL); },
         [&](shell::Frame&) { return page.view.search.has_value(); }},
        {"the undo question", [&](shell::Frame&) { page.view.undo_last(); },
         [&](shell::Frame&) { return page.view.undo->dialog.open && kit::modal_open(); }},
        {"Escape answers the question, not the bar", [&](shell::Frame&) { test::push_key(SDLK_ESCAPE); },
         [&](shell::Frame&) { return !page.view.undo->dialog.open; }},
    };
    run.run();
    ASSERT_EQ(run.shots.size(), 1u);
    const auto& s = run.shots[0];
    stbi_write_png((screenshot_dir() / "chat-card-pictures.png").c_str(), s.size.w, s.size.h, 4, s.rgba.data(),
                   s.size.w * 4);
    // Five tiles show a picture each and the sixth counts the other three, 5 + 3 = 8.
    EXPECT_EQ(webp_tiles, 5u);
    EXPECT_TRUE(more) << "the sixth tile stands for the three past the edge";
    // The +3 tile has a remove control as well, hence six and not five.
    EXPECT_EQ(removes, 6u);
    EXPECT_TRUE(page.view.search.has_value()) << "Escape went to the question";
    // Escape declined the undo, so the file named in the journal was not taken away.
    EXPECT_TRUE(fs::exists(out)) << "kept";
    for (const auto& a : page.view.attachments.items) EXPECT_EQ(a.image.mime_type, "image/webp") << "the last one went";
}

// Real keys from the X server through XTEST: characters typed and Enter pressed so quickly that
// they all reach one frame (the frame that sends them is held until xdotool has sent every
// one). The message sent is exactly what was typed before the Enter, and what was typed after
// it begins the next message.
TEST(ChatCardWindow, ABurstOfKeysAndEnterInOneFrameSendsWhatWasTyped) {
    test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    if (std::system("command -v xdotool >/dev/null") != 0) CW_SKIP() << "no xdotool";
    CardPage page;
    test::PanelRun run;
    run.w.options.inner = {460, 600};
    // A fixed place on the screen, because xdotool moves the pointer in screen coordinates. The
    // window covers 100 to 560 across and 100 to 700 down, so 300, 400 falls inside it.
    run.w.options.position = shell::Point{100, 100};
    run.draw = [&](shell::Frame&) { page.draw(); };
    // The user's messages in the order sent. Other roles are left out, so replies or errors that
    // the sending brings about do not disturb the count.
    auto sent = [&] {
        std::vector<std::string> out;
        for (const auto& m : page.view.messages)
            if (m.role == message::Role::User) out.push_back(m.text);
        return out;
    };
    run.steps = {
        {"the composer takes the focus",
         [&](shell::Frame&) { run.pointer->click(test::at("Ask AI: cut, compress, extract audio...")); },
         [&](shell::Frame&) { return page.view.composer_id && kit::focused() == *page.view.composer_id; }},
        // Without a window manager the keyboard goes to the window under the X pointer.
        {"the keyboard comes to the window",
         [&](shell::Frame&) { ASSERT_EQ(std::system("xdotool mousemove --sync 300 400"), 0); },
         [&](shell::Frame& f) { return f.window.focused; }},
        {"typed, Enter, typed on, in one frame",
         [&](shell::Frame&) {
             // std::system returns only when the whole chain has run, and && ends the chain at the
             // first failure, which then shows as a non-zero status.
             ASSERT_EQ(std::system("xdotool type --delay 0 'explain one two three end' && xdotool key Return && "
                                   "xdotool type --delay 0 'next'"),
                       0);
         },
         [&](shell::Frame&) { return !sent().empty() && page.composer == "next"; }},
        {"and once more at once", [&](shell::Frame&) { ASSERT_EQ(std::system("xdotool type --delay 0 ' please' && xdotool key Return"), 0); },
         [&](shell::Frame&) { return sent().size() == 2 && page.composer.empty(); }},
    };
    run.run();
    // The second message joins "next", left in the composer by the first burst, with " please"
    // from the second.
    EXPECT_EQ(sent(), (std::vector<std::string>{"explain one two three end", "next please"}));
    EXPECT_EQ(page.composer, "");
}

}  // namespace
