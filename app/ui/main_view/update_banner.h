// The update banner across the top of the window: a newer version announced by the update
// check, its release notes, the link to its page, and the choices to ignore that version or to
// hear of it later. The application keeps one `UpdateBanner`, hands it every check's answer
// (`receive`), draws it before the main window and lays the main window out below `height`.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/ui/kit/theme.h"
#include "core/settings.h"
#include "core/update.h"

namespace cw::app::ui::update_banner {

// Outside texts of an announcement are cut to these many characters before they are kept.
inline constexpr std::size_t kMaxNotes = 20'000;
inline constexpr std::size_t kMaxVersion = 64;
inline constexpr float kHeight = 90;
inline constexpr float kMaxNotesHeight = 140;

struct UpdateBanner {
    std::optional<update::Announcement> announcement;
    bool later = false;       // "Later": no banner for the rest of the run
    bool notes_open = false;  // the full notes are unfolded
};

// Opens an address in the browser (the window's desktop opener; tests record it).
using LinkOpener = std::function<void(const std::string& address)>;

// Takes one answer of an update check on `today` (local "%Y-%m-%d"); true when the settings
// changed (the caller hands a copy to the settings writer).
bool receive(UpdateBanner& banner, settings::Settings& settings, const update::CheckResult& answer,
             std::string_view today);

// Notes are long, and can be unfolded, when trimmed they hold a line break or 121 characters.
bool long_notes(std::string_view notes);
// The first line of the trimmed notes, trimmed again.
std::string_view first_line(std::string_view notes);
// The wrap width of the unfolded notes in a central area `width` wide.
float notes_wrap(float width);
// The banner's height for a laid-out notes height: 0 without an announcement, 90, or with
// unfolded long notes ceil(min(notes, 140)) + 98.
float height_for(const UpdateBanner& banner, float notes_height);
// The banner's height in a central area `width` wide (the notes laid out at 13 points).
float height(const UpdateBanner& banner, float width);

// What a frame of the banner asked for.
struct Outcome {
    bool settings_changed = false;  // "Ignore this version": hand the settings to the writer
};

// Draws the banner's strip at `top_left`, `width` wide; nothing without an announcement.
Outcome draw(UpdateBanner& banner, settings::Settings& settings, ThemeKind kind, ImVec2 top_left, float width,
             const LinkOpener& open_link);

// The address "See" opens: the announcement's link when it is an https page of the maker's
// site, normalised; else none.
std::optional<std::string> link_to_open(const update::Announcement& announcement);

}  // namespace cw::app::ui::update_banner

namespace cw::app::ui {
using update_banner::UpdateBanner;
}
