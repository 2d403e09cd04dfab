// One row of the file list: its background, the thumbnail or its placeholder, the name by kind,
// the media details when there is room, size and date; its clicks and context menu; the row under
// rename with its floating field; and the shortening of a text from either end.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <imgui_internal.h>

#include "app/ui/files_view/files_view.h"
#include "app/ui/files_view/draw.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/shell/fonts.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::app::ui::files_view {

namespace {

constexpr std::string_view kEllipsis = "…";
constexpr float kNameSize = 13, kDetailsSize = 11, kSizeSize = 12;
constexpr float kRenameFieldMin = 120;
constexpr ImGuiWindowFlags kFloating = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                       ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing;

struct MenuEntry {
    FileCommand command;
    const char* key;
};
constexpr std::array<MenuEntry, 5> kMenu = {{{FileCommand::Copy, "FileBrowser.Copy"},
                                             {FileCommand::Cut, "FileBrowser.Cut"},
                                             {FileCommand::Paste, "FileBrowser.Paste"},
                                             {FileCommand::Rename, "FileBrowser.Rename"},
                                             {FileCommand::Delete, "FileBrowser.Delete"}}};

// The positions a text may be cut at: the start of every character after the first, then its end.
std::vector<std::size_t> cut_positions(std::string_view text) {
    std::vector<std::size_t> at;
    std::size_t pos = utf8::char_len_at(text, 0);
    while (pos < text.size()) {
        at.push_back(pos);
        pos += std::max<std::size_t>(1, utf8::char_len_at(text, pos));
    }
    at.push_back(text.size());
    return at;
}

// Every row's picture box, left of the name column: a video's thumbnail, another kind's mark. It
// is shorter than the row so that the boxes of neighbouring rows keep a gap.
constexpr float kBoxLeft = 8, kBoxWidth = 56, kBoxHalfHeight = 16;
using draw::kNameLeft;

ImRect box_of(float x, float cy) { return {ImVec2(x + kBoxLeft, cy - kBoxHalfHeight), ImVec2(x + kBoxLeft + kBoxWidth, cy + kBoxHalfHeight)}; }

// The box of a row that has no thumbnail: a folder's tab, or a page with a folded corner.
void kind_box(ImDrawList* dl, const theme::Palette& p, ImVec2 min, ImVec2 max, std::uint8_t kind) {
    dl->AddRect(min, max, draw::u32(p.line), 4, 0, 1);
    const ImVec2 c = (min + max) * 0.5f;
    const ImU32 ink = draw::u32(p.muted);
    if (kind == kFolder) {
        const ImVec2 a(c.x - 9, c.y - 5), b(c.x + 9, c.y + 7);
        dl->AddRectFilled(ImVec2(a.x, a.y - 3), ImVec2(a.x + 7, a.y + 1), ink, 1);
        dl->AddRectFilled(a, b, ink, 2);
        return;
    }
    const ImVec2 a(c.x - 6, c.y - 8), b(c.x + 6, c.y + 8);
    const ImVec2 page[] = {a, ImVec2(b.x - 4, a.y), ImVec2(b.x, a.y + 4), b, ImVec2(a.x, b.y)};
    dl->AddPolyline(page, 5, ink, ImDrawFlags_Closed, 1.5f);
}

// The thumbnail box, or its placeholder: a box with a play triangle.
void thumbnail(ImDrawList* dl, const theme::Palette& p, ImVec2 min, ImVec2 max, Thumb* thumb, RowFrame& frame) {
    ImTextureID id = nullptr;
    if (thumb) {
        const bool waiting = std::holds_alternative<texture_state::Pending>(thumb->texture) && thumb->picture;
        if (!waiting || frame.decodes_left > 0) {
            if (waiting) --frame.decodes_left;
            id = texture_of(*thumb);
        } else {
            kit::request_repaint(0);  // its turn comes in a later frame
        }
    }
    if (id) {
        // The picture keeps its aspect inside the box, on black: a phone's upright video
        // stretched to the box's width made its people wide.
        const auto& ready = std::get<texture_state::Ready>(thumb->texture);
        ImVec2 a = min, b = max;
        if (ready.width > 0 && ready.height > 0) {
            const float bw = max.x - min.x, bh = max.y - min.y;
            const float k = std::min(bw / float(ready.width), bh / float(ready.height));
            const ImVec2 size(float(ready.width) * k, float(ready.height) * k), c = (min + max) * 0.5f;
            a = ImVec2(std::round(c.x - size.x * 0.5f), std::round(c.y - size.y * 0.5f));
            b = ImVec2(a.x + std::round(size.x), a.y + std::round(size.y));
            if (b.x - a.x < bw - 0.5f || b.y - a.y < bh - 0.5f) dl->AddRectFilled(min, max, IM_COL32(0, 0, 0, 255));
        }
        records::draw_texture(dl, "file-thumbnail", id, a, b);
        return;
    }
    dl->AddRectFilled(min, max, draw::u32(p.line), 4);
    const ImVec2 c = (min + max) * 0.5f;
    dl->AddTriangleFilled(ImVec2(c.x - 4, c.y - 7), ImVec2(c.x - 4, c.y + 7), ImVec2(c.x + 7, c.y), draw::u32(p.muted));
}

// The row's menu while it is open: five plain buttons; a pick closes it, Escape closes it with none.
void row_menu(const Row& row, RowFrame& frame) {
    // The rows' scroll area sets its items tight together; the menu has its own spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
    if (ImGui::BeginPopup("files-row-menu")) {
        records::LayerScope layer(records::Layer::Foreground);
        for (const MenuEntry& e : kMenu) {
            if (widgets::button(i18n::t(e.key), widgets::Kind::Plain, 140).clicked) {
                frame.menu = MenuPick{row.path, e.command};
                ImGui::CloseCurrentPopup();
            }
        }
        if (kit::take_any(SDLK_ESCAPE) > 0) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(2);
}

struct Name {
    std::string text;
    ImFont* font;
    theme::Color colour;
};

Name name_of(const Row& row, const theme::Palette& p) {
    if (row.kind == kFolder) return {text::shown(row.name) + "/", fonts::font_of(fonts::Family::Strong), p.text};
    if (row.kind == kVideo) return {text::shown(row.name), fonts::font_of(fonts::Family::Proportional), p.text};
    return {text::shown(row.name), fonts::font_of(fonts::Family::Proportional), p.text_secondary};
}

}  // namespace

theme::Color selection_colour(const theme::Palette& p) {
    auto mix = [](std::uint8_t accent, std::uint8_t ground) {
        const double v = 0.35 * accent + 0.65 * ground + 0.5;
        return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    };
    return {mix(p.accent.r, p.ground.r), mix(p.accent.g, p.ground.g), mix(p.accent.b, p.ground.b),
            mix(p.accent.a, p.ground.a)};
}

std::string elide_start(ImFont* font, float size, std::string_view text_, float width) {
    if (text::measure(font, size, text_).x <= width) return std::string(text_);
    const std::vector<std::size_t> at = cut_positions(text_);
    auto candidate = [&](std::size_t i) { return std::string(kEllipsis) + std::string(text_.substr(at[i])); };
    std::size_t low = 0, high = at.size() - 1;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (text::measure(font, size, candidate(mid)).x <= width) high = mid;
        else low = mid + 1;
    }
    return candidate(low);
}

std::string elide_end(ImFont* font, float size, std::string_view text_, float width) {
    if (text::measure(font, size, text_).x <= width) return std::string(text_);
    // Cut before a position: the start of every character, the first excluded.
    std::vector<std::size_t> at = cut_positions(text_);
    at.insert(at.begin(), 0);
    at.pop_back();
    auto candidate = [&](std::size_t i) { return std::string(text_.substr(0, at[i])) + std::string(kEllipsis); };
    std::size_t low = 0, high = at.size() - 1;  // the longest start that fits
    while (low < high) {
        const std::size_t mid = low + (high - low + 1) / 2;
        if (text::measure(font, size, candidate(mid)).x <= width) low = mid;
        else high = mid - 1;
    }
    return candidate(low);
}

std::optional<Click> draw_row(const Row& row, bool selected, RowFrame& frame) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const theme::Palette& p = theme::current_palette();
    const ImVec2 min = window->DC.CursorPos;
    const ImVec2 max(min.x + std::max(ImGui::GetContentRegionAvail().x, 0.0f), min.y + kRowHeight);
    ImGui::ItemSize(ImRect(min, max));
    access::Node node = draw::node(access::Role::ListOption, text::shown(row.name));
    node.on = selected;
    const widgets::Response a = widgets::interact({.id = kit::id_of("files-row"),
                                                   .min = min,
                                                   .max = max,
                                                   .node = std::move(node),
                                                   .takes_space = false,
                                                   .button_flags = ImGuiButtonFlags_PressedOnClick});
    ImGui::OpenPopupOnItemClick("files-row-menu", ImGuiPopupFlags_MouseButtonRight);
    if (!ImGui::IsItemVisible()) {
        row_menu(row, frame);
        return std::nullopt;
    }

    ImDrawList* dl = window->DrawList;
    if (selected) dl->AddRectFilled(min, max, draw::u32(selection_colour(p)), 6);
    else if (a.hovered) dl->AddRectFilled(min, max, draw::u32(p.line), 6);

    const float x = min.x, right = max.x, cy = (min.y + max.y) * 0.5f;
    Thumb* thumb = nullptr;
    if (frame.thumbs) {
        auto it = frame.thumbs->find(key_of(row.path));
        if (it != frame.thumbs->end()) thumb = &it->second;
    }
    const ImRect box = box_of(x, cy);
    if (row.kind == kVideo) thumbnail(dl, p, box.Min, box.Max, thumb, frame);
    else kind_box(dl, p, box.Min, box.Max, row.kind);

    const Name name = name_of(row, p);
    const draw::Columns shown = draw::columns(right - x);
    const float name_left = x + kNameLeft;
    float name_right = right - shown.name_right - draw::kColumnGap;
    if (thumb && thumb->info) {
        const std::string details = text::shown(thumb->info->line());
        if (!details.empty()) {
            const float w = text::measure(fonts::font_of(fonts::Family::Proportional), kDetailsSize, details).x;
            const float left = right - shown.name_right - draw::kColumnGap - w;
            if (left - 8 - name_left >= 60) {
                draw::line(
                    dl, fonts::font_of(fonts::Family::Proportional), kDetailsSize,
                    ImVec2(left, draw::centred_top(fonts::font_of(fonts::Family::Proportional), kDetailsSize, cy)),
                    p.muted, details);
                name_right = left - 8;
            }
        }
    }
    dl->PushClipRect(ImVec2(name_left, min.y), ImVec2(std::max(name_left, name_right), max.y), true);
    draw::line(dl, name.font, kNameSize, ImVec2(name_left, draw::centred_top(name.font, kNameSize, cy)), name.colour,
               name.text);
    dl->PopClipRect();

    const float top = draw::centred_top(fonts::font_of(fonts::Family::Proportional), kSizeSize, cy);
    if (shown.size && !row.size_text.empty()) {
        const float w = text::measure(fonts::font_of(fonts::Family::Proportional), kSizeSize, row.size_text).x;
        draw::line(dl, fonts::font_of(fonts::Family::Proportional), kSizeSize, ImVec2(right - shown.size_right - w, top),
                   p.muted, row.size_text);
    }
    if (shown.modified && !row.date_text.empty())
        draw::line(dl, fonts::font_of(fonts::Family::Proportional), kSizeSize, ImVec2(right - shown.modified_left, top), p.muted,
                   row.date_text);

    widgets::finish(a, 6);
    if (a.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);  // a row is not a link
    row_menu(row, frame);

    if (!a.clicked) return std::nullopt;
    const ImGuiIO& io = ImGui::GetIO();
    const bool toggle = io.KeyCtrl || io.KeySuper;
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && !toggle) return Click{row.path, true, false};
    return Click{row.path, false, toggle};
}

RenameOutcome rename_row(const Row& row, Renaming& renaming) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const theme::Palette& p = theme::current_palette();
    const ImVec2 min = window->DC.CursorPos;
    const ImVec2 max(min.x + std::max(ImGui::GetContentRegionAvail().x, 0.0f), min.y + kRowHeight);
    ImGui::ItemSize(ImRect(min, max));
    // The keys of this frame, whatever has the focus; an input method's own Enter and Escape are
    // logged as taken already.
    const bool escape = kit::take_any(SDLK_ESCAPE) > 0;
    const bool enter = kit::take_any(SDLK_RETURN) + kit::take_any(SDLK_KP_ENTER) > 0;

    ImDrawList* dl = window->DrawList;
    const float x = min.x, right = max.x, cy = (min.y + max.y) * 0.5f;
    dl->AddRectFilled(min, max, draw::u32(selection_colour(p)), 6);
    const ImRect box = box_of(x, cy);
    kind_box(dl, p, box.Min, box.Max, row.kind == kVideo ? kAudio : row.kind);
    // The field stands in the name column, where the name was.
    const float name_left = x + kNameLeft;
    const float name_end = right - draw::columns(right - x).name_right;
    dl->PushClipRect(ImVec2(name_left, min.y), ImVec2(std::max(name_left, name_end), max.y), true);
    draw::line(dl, fonts::font_of(fonts::Family::Proportional), kNameSize,
               ImVec2(name_left, draw::centred_top(fonts::font_of(fonts::Family::Proportional), kNameSize, cy)), p.text,
               text::shown(row.name));
    dl->PopClipRect();

    const float width = std::max(name_end - name_left - 4, kRenameFieldMin);
    const ImGuiID id = kit::id_of(row.path.native());
    ImGui::SetNextWindowPos(ImVec2(name_left, cy - 17));
    ImGui::SetNextWindowSize(ImVec2(width, text_input::kHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    {
        records::LayerScope layer(records::Layer::Foreground);
        // One floating window (the toolkit keeps every window it has seen), the field in it
        // under the path's identity.
        ImGui::Begin("##files-rename", nullptr, kFloating);
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImGui::PushOverrideID(id);
        const text_input::Response r = text_input::text_input(renaming.text, "");
        ImGui::PopID();
        if (std::exchange(renaming.focus, false)) kit::set_focus(r.id);
        ImGui::End();
    }
    ImGui::PopStyleVar(2);

    if (escape) return RenameOutcome::Cancel;
    if (enter) return RenameOutcome::Commit;
    return RenameOutcome::None;
}

}  // namespace cw::app::ui::files_view
