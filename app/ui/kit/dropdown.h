// The kit's choice box: a field showing the current choice and a small triangle, and when open a
// floating list of every choice under (or over) it. Our own floating area: Dear ImGui 1.86's popups
// close on outside clicks by themselves and keep no highlight of ours.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <imgui.h>

namespace cw::app::ui::dropdown {

// The index the user chose this frame (it may equal `current`), or nothing.
std::optional<std::size_t> dropdown(std::string_view label, std::size_t current,
                                    std::span<const std::string_view> choices, float width);

struct Placement {
    ImVec2 min, max;
    bool below = true;
};
// Where the list of `count` choices opens for a field in a window content rectangle.
Placement place(ImVec2 field_min, ImVec2 field_max, ImVec2 content_min, ImVec2 content_max, std::size_t count);

}  // namespace cw::app::ui::dropdown
