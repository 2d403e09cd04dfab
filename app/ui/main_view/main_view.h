// The main window: one screen with a header, the player over the foldable file browser on the
// left, the chat card on the right and a footer line. `show` draws it once per frame in the
// area it is given (the window's central area below the update banner) and answers the seven
// rectangles of its layout; the keyboard shortcuts run first in it and the shortcut list last.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/ui/chat_view/chat_view.h"
#include "app/ui/files_view/files_view.h"
#include "app/ui/player_view/player_view.h"
#include "app/ui/shell/shell.h"
#include "app/ui/main_view/shortcuts.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"

namespace cw::app::ui::main_view {

enum class Fold { Unfolded = 0, Folded = 1, Automatic = 2 };

inline constexpr float kChatWidth = 380;
inline constexpr float kBrowserHeight = 200;
inline constexpr float kShortWindow = 600;  // content lower than this folds an automatic browser
inline constexpr float kStripHeight = 44;   // the folded browser's strip
inline constexpr Fold kFirstFold = Fold::Automatic;

struct State {
    // Released in this order when the state is discarded.
    std::string composer;
    PlayerView player;
    FilesView files;
    ChatView chat;
    float chat_width = kChatWidth;
    float browser_height = kBrowserHeight;
    bool full_screen = false;
    bool help_open = false;
    Fold fold = kFirstFold;
    // The window's full-screen command asked for this frame (on or off); the application runs it.
    std::optional<bool> full_screen_request;
    // The header's settings button and the footer's "Log" link were clicked; the application
    // opens the page and clears the flag.
    bool settings_requested = false;
    bool log_requested = false;
    // Whether the window was in full screen in the previous frame, to see it left by other means.
    bool window_was_full_screen = false;

    State(PlayerView player, FilesView files, ChatView chat)
        : player(std::move(player)), files(std::move(files)), chat(std::move(chat)) {}
    // The views go in their declared order (members would go in the reverse one): the composer,
    // the player, the browser, then the chat, each moved out and dropped.
    ~State() {
        { std::string gone = std::move(composer); }
        { PlayerView gone = std::move(player); }
        { FilesView gone = std::move(files); }
        { ChatView gone = std::move(chat); }
    }
    State(State&&) = default;
};

struct Rect {
    ImVec2 min, max;
    bool contains(ImVec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
    bool operator==(const Rect& o) const {
        return min.x == o.min.x && min.y == o.min.y && max.x == o.max.x && max.y == o.max.y;
    }
};

struct Layout {
    Rect header, player, player_split, browser, column_split, chat, footer;
};

// What the window tells the main view each frame.
struct Window {
    shell::Waker waker;
    float content_height = 0;          // the whole window's content, not the area given
    bool full_screen = false;          // the window is in full screen now
    files_view::Drag drag;             // files dragged over or dropped on the window
};

// Whether the browser is folded: `Folded`, or `Automatic` in a window under 600 points high.
bool folded(Fold fold, float content_height);
// The seven rectangles in the area for the stored sizes.
Layout layout(ImVec2 min, ImVec2 max, float chat_width, float browser_height, bool folded);
// The brand button's width (the settings button stands left of it).
float brand_width();

// One frame of the main window in [min, max].
Layout show(ImVec2 min, ImVec2 max, State& state, ThemeKind kind, const Window& window);

// The splitter over `r` (the gap between two panes): a line through its middle, the resize
// cursor, and the toolkit's response (drags included).
widgets::Response splitter(const Rect& r, bool vertical, std::string_view label);

// The shortcut step alone: nothing while a text field has the focus or a modal card other than
// the shortcut list is open; else the frame's shortcut presses consumed and carried out.
void run_shortcuts(State& state, KeyLog& keys);

}  // namespace cw::app::ui::main_view
