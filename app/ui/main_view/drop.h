// Files dropped on the window: the short naming of the dropped files in a notice, the taking
// back of the names from a finished notice (to merge notices of one kind), and the veil that
// covers the window while files are dragged over it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/ui/kit/theme.h"

namespace cw::app::ui::drop {

// The most characters a naming takes.
inline constexpr std::size_t kMaxNames = 32;

// The names in at most 32 characters, in the language the code names ("fr", "es", else
// English): all of them, else the first two or the first one with "Drop.NamesAndOthers", else
// the first one shortened in its middle. Each name is shown with its controls made visible.
std::string names(std::string_view language, std::span<const std::string> file_names);

// The part of `text` that stands for "{0}" in `notice_template`; none when the text was not
// made from it (or the template has no "{0}").
std::optional<std::string> argument(std::string_view notice_template, std::string_view text);

// Whether the veil is drawn: files hover over the window, and the pointer is not over the
// unfolded file browser (which takes drops itself).
bool veil_wanted(bool files_hovering, bool browser_folded, ImVec2 pointer, ImVec2 browser_min, ImVec2 browser_max);

// The veil over the area: the dimmed ground, the focus frame and the "Drop.Veil" pill.
void veil(ImVec2 min, ImVec2 max, ThemeKind kind);

}  // namespace cw::app::ui::drop
