// The main window's layout rules, the shortcut table read from the real key log, the mute rule,
// full screen, and the step's silence behind a modal card.
#include "app/ui/main_view/main_view.h"

#include <SDL.h>

#include "app/ui/kit/confirm.h"
#include "app/ui/main_view/help_overlay.h"
#include "app/ui/kit/slider.h"
#include "tests/app/ui/kit/frames.h"
#include "core/files.h"

namespace cw::app::ui::main_view {
namespace {

using shortcuts::Conditions;
using shortcuts::Shortcut;
namespace fv = files_view;

// ---- layout -------------------------------------------------------------------------------

float width(const Rect& r) { return r.max.x - r.min.x; }
float height(const Rect& r) { return r.max.y - r.min.y; }

TEST(MainLayout, WidthsAndHeightsKeepTheirLimits) {
    // A window area and the sizes asked for, with the sizes expected. In the 1240 wide window,
    // margins of 20 leave 1200; a chat of 1000 is cut to 874, which leaves 6 for the split and 320
    // for the player. A browser of 9000 is cut to 454: a body of 660 less the split and the
    // player's 200.
    struct Case {
        ImVec2 area;
        float chat_width, browser_height;
        bool folded;
        float chat, browser;
    } cases[] = {
        {{566, 700}, 380, 200, false, 200, 200},    // inner width 526: the chat gets 200
        {{1240, 800}, 1000, 200, false, 874, 200},  // 1200 inner: at most 1200 - 326
        {{1240, 800}, 100, 200, false, 200, 200},
        {{1240, 458}, 380, 200, false, 380, 120},   // a body of 326: the browser 120
        {{1240, 800}, 380, 50, false, 380, 120},
        {{1240, 800}, 380, 9000, false, 380, 454},  // the player keeps 200 (body 660)
        {{1240, 800}, 380, 200, true, 380, 44},
    };
    for (const auto& c : cases) {
        const Layout l = layout(ImVec2(0, 0), c.area, c.chat_width, c.browser_height, c.folded);
        EXPECT_FLOAT_EQ(width(l.chat), c.chat) << c.area.x << "x" << c.area.y;
        EXPECT_FLOAT_EQ(height(l.browser), c.browser) << c.area.x << "x" << c.area.y;
        // These values hold for every case: the split, the header and the margins do not change
        // with the window or with the sizes asked for.
        EXPECT_FLOAT_EQ(width(l.column_split), 6);
        EXPECT_FLOAT_EQ(l.header.min.x, 20);
        EXPECT_FLOAT_EQ(height(l.header), 52);
        EXPECT_FLOAT_EQ(l.footer.max.y, c.area.y - 20);
        EXPECT_FLOAT_EQ(l.player.min.y, 84);
    }
}

TEST(MainLayout, ATinyWindowGivesEmptyPanesNeverNegativeOnes) {
    // Each of these is too small for the fixed parts. In a width of 10, margins of 20 on both
    // sides would give -30 without a lower limit.
    for (ImVec2 area : {ImVec2(10, 10), ImVec2(300, 100), ImVec2(0, 0)}) {
        const Layout l = layout(ImVec2(5, 5), area, 380, 200, false);
        for (const Rect* r : {&l.header, &l.player, &l.player_split, &l.browser, &l.column_split, &l.chat, &l.footer}) {
            EXPECT_GE(width(*r), 0);
            EXPECT_GE(height(*r), 0);
        }
        // Even when squeezed to nothing, the panes keep their order and do not overlap: player,
        // split and browser downwards, player and chat across.
        EXPECT_LE(l.player.max.y, l.player_split.max.y);
        EXPECT_LE(l.player_split.max.y, l.browser.max.y);
        EXPECT_LE(l.player.max.x, l.chat.min.x);
    }
}

// The limit itself is still unfolded: 599 folds and 600 does not. A choice made by the user holds
// at any height.
TEST(MainLayout, TheBrowserFoldsUnder600PointsOnlyInAutomaticMode) {
    EXPECT_TRUE(folded(Fold::Automatic, 599));
    EXPECT_FALSE(folded(Fold::Automatic, 600));
    EXPECT_FALSE(folded(Fold::Unfolded, 300));
    EXPECT_TRUE(folded(Fold::Folded, 2000));
}

// ---- the shortcut table -------------------------------------------------------------------

enum class Focus { None, Button, Slider };

// One row of the table: a key press, the state it meets and the shortcut it must give. Without an
// expected shortcut, the press has to stay in the log for others.
struct Press {
    std::int32_t keycode;
    std::uint16_t sdl_mods;
    std::string_view typed;  // the character the press typed, if any
    Focus focus;
    bool help_open = false, full_screen = false, markers = false, popup = false;
    std::optional<Shortcut> expected{};
    // Last and zero by default, so that the rows which do not depend on the key's place can leave
    // it out.
    std::int32_t scancode = 0;
};

// Feeds one press to the log in the order SDL reports it: Shift going down, the key itself, then
// the character typed. Ctrl, Alt and the GUI key get no event of their own and show only in the
// key's modifiers.
void record(KeyLog& keys, const Press& p) {
    SDL_Event e{};
    if (p.sdl_mods & KMOD_SHIFT) {
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_LSHIFT;
        e.key.keysym.mod = KMOD_LSHIFT;
        keys.record(e);
    }
    // Cleared, so that nothing of the Shift event is carried into the key event.
    e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = p.keycode;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(p.scancode);
    e.key.keysym.mod = p.sdl_mods;
    keys.record(e);
    // SDL reports typed text in an event apart from the key. The rows for "?" and "." depend on
    // it, as the key code there names another character on some layouts.
    if (!p.typed.empty()) {
        SDL_Event t{};
        t.type = SDL_TEXTINPUT;
        // A string_view need not end in a zero byte, so its length is given. snprintf cuts what
        // does not fit and always ends the text.
        std::snprintf(t.text.text, sizeof t.text.text, "%.*s", int(p.typed.size()), p.typed.data());
        keys.record(t);
    }
}

// A focused button keeps Space and the plain arrow, but lets Shift+Left and Home through; a
// focused slider keeps all of these. Letters and the picture steps work with either. Escape is
// taken when it has something to close or clear, unless a popup is to have it first.
TEST(MainShortcuts, TableOfPressesThroughTheKeyLog) {
    const Press cases[] = {
        {SDLK_SPACE, KMOD_NONE, " ", Focus::None, false, false, false, false, Shortcut::PlayPause},
        {SDLK_SPACE, KMOD_NONE, " ", Focus::Button, false, false, false, false, std::nullopt},
        {SDLK_SPACE, KMOD_NONE, " ", Focus::Slider, false, false, false, false, std::nullopt},
        {SDLK_LEFT, KMOD_LSHIFT, {}, Focus::Button, false, false, false, false, Shortcut::Back1},
        {SDLK_LEFT, KMOD_LSHIFT, {}, Focus::Slider, false, false, false, false, std::nullopt},
        {SDLK_LEFT, KMOD_LCTRL | KMOD_LSHIFT, {}, Focus::None, false, false, false, false, Shortcut::Back10},
        {SDLK_LEFT, KMOD_NONE, {}, Focus::Button, false, false, false, false, std::nullopt},
        {SDLK_LEFT, KMOD_NONE, {}, Focus::None, false, false, false, false, Shortcut::Back5},
        {SDLK_RIGHT, KMOD_LALT, {}, Focus::None, false, false, false, false, Shortcut::Forward5},
        {SDLK_HOME, KMOD_NONE, {}, Focus::Button, false, false, false, false, Shortcut::First},
        {SDLK_END, KMOD_NONE, {}, Focus::Slider, false, false, false, false, std::nullopt},
        {SDLK_m, KMOD_NONE, "m", Focus::Slider, false, false, false, false, Shortcut::Mute},
        {SDLK_m, KMOD_LCTRL, {}, Focus::None, false, false, false, false, std::nullopt},
        {SDLK_m, KMOD_LGUI, {}, Focus::None, false, false, false, false, std::nullopt},
        // AZERTY: M stands where ";" is on a US keyboard; the key code says M.
        {SDLK_m, KMOD_NONE, "m", Focus::None, false, false, false, false, Shortcut::Mute, SDL_SCANCODE_SEMICOLON},
        // AZERTY "?" is Shift + comma: the help only, no step back.
        {SDLK_COMMA, KMOD_LSHIFT, "?", Focus::None, false, false, false, false, Shortcut::ToggleHelp},
        {SDLK_SLASH, KMOD_LSHIFT, "?", Focus::None, false, false, false, false, Shortcut::ToggleHelp},
        {SDLK_COMMA, KMOD_NONE, ",", Focus::Slider, false, false, false, false, Shortcut::PictureBack},
        {SDLK_SEMICOLON, KMOD_LSHIFT, ".", Focus::None, false, false, false, false, Shortcut::PictureForward},
        {SDLK_F1, KMOD_NONE, {}, Focus::Button, false, false, false, false, Shortcut::ToggleHelp},
        {SDLK_F5, KMOD_NONE, {}, Focus::None, false, false, false, false, Shortcut::Refresh},
        {SDLK_f, KMOD_NONE, "f", Focus::None, false, false, false, false, Shortcut::FullScreen},
        {SDLK_ESCAPE, KMOD_NONE, {}, Focus::None, false, false, false, false, std::nullopt},
        {SDLK_ESCAPE, KMOD_NONE, {}, Focus::None, false, false, true, false, Shortcut::Escape},
        {SDLK_ESCAPE, KMOD_NONE, {}, Focus::None, false, false, true, true, std::nullopt},  // the popup first
        {SDLK_ESCAPE, KMOD_NONE, {}, Focus::None, false, true, false, false, Shortcut::Escape},
        {SDLK_ESCAPE, KMOD_NONE, {}, Focus::None, true, false, false, false, Shortcut::Escape},
        {SDLK_i, KMOD_NONE, "i", Focus::None, false, false, false, false, Shortcut::MarkIn},
        {SDLK_o, KMOD_LSHIFT, "O", Focus::None, false, false, false, false, Shortcut::MarkOut},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Press& p = cases[i];
        // A new log for each case, since a press that is left would otherwise be read again by the
        // next one.
        KeyLog keys;
        record(keys, p);
        Conditions c;
        c.help_open = p.help_open;
        c.full_screen = p.full_screen;
        c.markers_set = p.markers;
        c.escape_elsewhere = p.popup;
        // A slider sets both conditions, a button just the first. That is how the table tells the
        // keys a slider needs from those any widget needs.
        c.widget_focused = p.focus != Focus::None;
        c.focused_drags = p.focus == Focus::Slider;
        const std::vector<Shortcut> got = shortcuts::take(keys, c);
        if (p.expected) {
            EXPECT_EQ(got, std::vector<Shortcut>{*p.expected}) << "case " << i;
            // A press that was acted on must be gone, or a widget drawn later in the frame could
            // act on it a second time.
            EXPECT_EQ(keys.count(p.keycode, mod_groups(p.sdl_mods)), 0u) << "case " << i << ": the press is consumed";
        } else {
            EXPECT_TRUE(got.empty()) << "case " << i;
            EXPECT_EQ(keys.count(p.keycode, mod_groups(p.sdl_mods)), 1u) << "case " << i << ": the press is left";
        }
    }
}

TEST(MainShortcuts, TwoPressesActOnceAndShiftLeftNeverReachesLeft) {
    KeyLog keys;
    record(keys, {SDLK_LEFT, KMOD_LSHIFT, {}, Focus::None});
    record(keys, {SDLK_LEFT, KMOD_LSHIFT, {}, Focus::None});
    record(keys, {SDLK_F5, KMOD_NONE, {}, Focus::None});
    // The result follows the order of the shortcut table, not of the presses: Refresh comes first
    // though F5 was pressed last. The two Shift+Left presses give one Back1, and no Back5 comes
    // with it.
    EXPECT_EQ(shortcuts::take(keys, {}), (std::vector<Shortcut>{Shortcut::Refresh, Shortcut::Back1}));
}

// ---- the step on a real state -------------------------------------------------------------

struct MainFrames : cw::test::KitFrames {
    State s{PlayerView::empty(60), fv::FilesView(fv::start_thread, std::make_shared<files::SystemTrash>()),
            ChatView(std::nullopt, std::nullopt)};
    // The time given to each frame. Every frame adds 0.05, so it never goes backwards within a
    // test.
    double t = 1;
    // The kit remembers a modal card of an earlier test's last frame: two empty frames first.
    MainFrames() {
        for (int i = 0; i < 2; ++i) frame(t += 0.05, ImVec2(-1, -1), false, [] {});
    }
    // Runs one frame with the pointer outside the window. The shortcuts are read first and `more`
    // comes after them, so whatever it draws or counts sees only the presses that were left.
    void run(const std::function<void()>& more = {}) {
        frame(t += 0.05, ImVec2(-1, -1), false, [&] {
            run_shortcuts(s, keys);
            if (more) more();
        });
    }
    // Writes to the key log and nothing else; the press has its effect in the next run().
    void press(std::int32_t keycode, std::string_view typed = {}) {
        record(keys, {keycode, KMOD_NONE, typed, Focus::None});
    }
};

TEST_F(MainFrames, MuteGivesTheVolumeBack) {
    // The volume at the start, then after the first and the second M. From 60 it goes to 0 and
    // back to 60. From 0 or from no volume there is nothing to give back, so 80 is used.
    struct Case {
        std::optional<std::uint8_t> volume;
        std::uint8_t first, second;
    } cases[] = {{60, 0, 60}, {0, 80, 0}, {std::nullopt, 0, 80}, {100, 0, 100}};
    for (const auto& c : cases) {
        s.player.volume = c.volume;
        // All cases work on the same state, so the mute mark of the one before is taken away.
        s.player.bar.muted = false;
        press(SDLK_m, "m");
        run();
        EXPECT_EQ(s.player.volume, c.first);
        press(SDLK_m, "m");
        run();
        EXPECT_EQ(s.player.volume, c.second);
    }
}

TEST_F(MainFrames, FullScreenTwiceThenEscapeLeavesItAndASecondEscapeIsNotTaken) {
    press(SDLK_f, "f");
    run();
    EXPECT_TRUE(s.full_screen);
    EXPECT_EQ(s.full_screen_request, true);
    // The request is a message to the window, apart from the state itself. No window takes it in
    // this test, so it is emptied by hand to show that the next F sends a new one.
    s.full_screen_request.reset();
    press(SDLK_f, "f");
    run();
    EXPECT_EQ(s.full_screen_request, true) << "sent again, even in full screen";
    press(SDLK_ESCAPE);
    run();
    EXPECT_FALSE(s.full_screen);
    EXPECT_EQ(s.full_screen_request, false);
    EXPECT_TRUE(s.player.queued.empty()) << "the first Escape leaves the markers alone";
    press(SDLK_ESCAPE);
    std::size_t left = 0;
    // Counted inside the frame, right after the shortcuts have had their turn.
    run([&] { left = keys.count(SDLK_ESCAPE); });
    EXPECT_EQ(left, 1u) << "no media, no list, no full screen: Escape goes on to the widgets";
}

TEST_F(MainFrames, TheHelpListTakesEveryShortcutAndActsOnlyToClose) {
    press(SDLK_F1);
    run();
    EXPECT_TRUE(s.help_open);
    // Both keys would act on the player if the list were closed: M would set the volume to 0. They
    // are pressed together and must both come to nothing.
    press(SDLK_SPACE, " ");
    press(SDLK_m, "m");
    run([&] { help_overlay::Help::show(s.help_open); });
    EXPECT_EQ(s.player.volume, 60);
    EXPECT_TRUE(s.player.queued.empty());
    EXPECT_TRUE(s.help_open);
    press(SDLK_SLASH, "?");
    run([&] { help_overlay::Help::show(s.help_open); });
    EXPECT_FALSE(s.help_open);
}

TEST_F(MainFrames, AFocusedSliderKeepsSpaceAndTheArrowsButNotM) {
    slider::Params sp;
    sp.label = "Volume";
    sp.max = 100;
    sp.value = 50;
    // Drawn the same way in every frame, so the focus stays on one and the same slider.
    auto draw = [&] { (void)slider::slider(ImVec2(100, 100), ImVec2(300, 120), sp); };
    run(draw);
    key(SDLK_TAB);
    run(draw);
    run(draw);
    // Without the focus on the slider, the shortcuts would take Space and Left and the counts
    // below would prove nothing, so the test stops here.
    ASSERT_TRUE(kit::focused_senses_drags());
    press(SDLK_SPACE, " ");
    press(SDLK_LEFT);
    press(SDLK_m, "m");
    std::size_t space = 0, left = 0;
    run([&] {
        // Both counts are read before the slider is drawn, because the slider may use the presses
        // itself.
        space = keys.count(SDLK_SPACE);
        left = keys.count(SDLK_LEFT);
        draw();
    });
    EXPECT_EQ(space, 1u);
    EXPECT_EQ(left, 1u);
    EXPECT_EQ(s.player.volume, 0) << "M still mutes";
    EXPECT_TRUE(s.player.queued.empty());
}

TEST_F(MainFrames, AnOpenQuestionKeepsEscapeAndTheShortcutsStill) {
    Confirm question;
    question.open_now();
    // Gives Escape something to do behind the question. If the shortcuts were not silent, it would
    // leave full screen and the check below would fail.
    s.full_screen = true;
    auto ask = [&] { return question.show_labelled("Undo?", "Undo", "Keep"); };
    // The question has to be drawn once before the keys are pressed. The shortcuts run ahead of it
    // in each frame, so they know of the modal card from the frame before.
    run([&] { ask(); });
    press(SDLK_ESCAPE);
    press(SDLK_SPACE, " ");
    // Starts as a value other than the one expected, so that the answer has to come from the
    // dialog.
    confirm::Answer a = confirm::Answer::Undecided;
    run([&] { a = ask(); });
    EXPECT_EQ(a, confirm::Answer::Kept) << "Escape reaches the dialog";
    EXPECT_TRUE(s.full_screen);
    EXPECT_TRUE(s.player.queued.empty()) << "Space does not play behind the question";
}

TEST_F(MainFrames, FullScreenLeftThroughTheWindowManagerIsFollowed) {
    press(SDLK_f, "f");
    run();
    ASSERT_TRUE(s.full_screen);
    // Emptied, so that a request found at the end can only be a new one.
    s.full_screen_request.reset();
    // The window reports full screen, then the window manager takes it out of it.
    for (bool now : {true, false}) {
        // Calls the whole view and not run(), since the window's own report of full screen goes in
        // through show(). The change from true to false is what ends the state: F had already set
        // it before the window reported anything.
        frame(t += 0.05, ImVec2(-1, -1), false, [&] {
            (void)show(ImVec2(0, 0), ImVec2(800, 600), s, ThemeKind::Pearl, {{}, 600, now, {}});
        });
    }
    EXPECT_FALSE(s.full_screen);
    press(SDLK_ESCAPE);
    run();
    EXPECT_FALSE(s.full_screen_request) << "the next Escape sends no second \"off\"";
}

}  // namespace
}  // namespace cw::app::ui::main_view
