// The toast: one short notice floating over the top of the window for four seconds. The
// application holds the only slot; a new toast replaces the current one. This module makes the
// notice, tells whether a given message is showing, turns the command log's events and the
// player's notices into toasts, and draws the slot.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/ui/main_view/log_view.h"
#include "app/ui/kit/theme.h"

namespace cw::app::ui::toast {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::seconds kShownFor{4};
// A notice is cut to this many characters before it is kept: it is laid out every frame.
inline constexpr std::size_t kMaxText = 2000;

struct Toast {
    std::string text;  // finished, translated and filled
    Instant until;     // made + four seconds
};

using Slot = std::optional<Toast>;

// A new toast in the slot, dropping what was there; the text is cut and its controls made
// visible.
void show(Slot& slot, std::string_view text, Instant now);
bool showing(const Slot& slot, Instant now);
// Whether a toast is showing whose text is the message's text in English, French or Spanish.
bool says(const Slot& slot, std::string_view key, Instant now);

// The toast a command-log event makes: "Toast.Created" for Done and Finished, "Toast.Failed"
// for Failed, "Toast.Refused" for Refused, none for the others.
std::optional<std::string> of_event(const log_view::Event& event);
// Each event's toast shown in turn (the last one stays); true when there was any event.
bool take_events(Slot& slot, const std::vector<log_view::Event>& events, Instant now);
// A pending notice of the player taken out of it and shown.
void take_notice(Slot& slot, std::optional<std::string>& notice, Instant now);

// The box of a toast in the area [min, max]: its rectangle, rows, size and row height.
struct Box {
    ImVec2 min, max;
    std::vector<std::string> rows;
    float size = 13;
    float row_height = 13;
};
Box layout(std::string_view text, ImVec2 min, ImVec2 max);

// Draws the slot over the area; nothing (and nothing cleared) while `hidden` (the settings
// window, the first-run page or the log window is open). An expired toast leaves the slot.
void draw(Slot& slot, ImVec2 min, ImVec2 max, ThemeKind kind, Instant now, bool hidden);
// Puts a toast drawn in this frame back above the layers raised after it (the update banner).
void keep_above();

}  // namespace cw::app::ui::toast

namespace cw::app::ui {
using toast::Toast;
}
