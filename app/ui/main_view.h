// The main window: the chat composer's text, the player, the file browser and the chat, and
// the layout values. For now it lays the three panels out side by side, each with its
// heading; the main window's own work fills in the header, splitters and footer.
#pragma once

#include <string>

#include "app/ui/chat_view.h"
#include "app/ui/files_view.h"
#include "app/ui/player_view.h"

namespace cw::app::ui::main_view {

enum class Fold { Folded, Unfolded, Automatic };

inline constexpr float kChatWidth = 420;
inline constexpr float kBrowserHeight = 220;

struct State {
    std::string composer;
    PlayerView player;
    FilesView files;
    ChatView chat;
    float chat_width = kChatWidth;
    float browser_height = kBrowserHeight;
    Fold fold = Fold::Automatic;

    State(PlayerView player, FilesView files, ChatView chat)
        : player(std::move(player)), files(std::move(files)), chat(std::move(chat)) {}
};

// Draws the main window over the whole viewport; `waker` asks the window for repaints.
void show(State& state, const shell::Waker& waker);

}  // namespace cw::app::ui::main_view
