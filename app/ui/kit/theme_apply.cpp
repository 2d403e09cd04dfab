// Installing the palettes into Dear ImGui's style, and the window ground.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/kit/theme.h"

namespace cw::app::ui::theme {
namespace {

// Per context: both styles, made once, and the kind in force. Dear ImGui 1.86 has one style
// and no theme preference, so "the toolkit's current theme" is the kind we last switched to.
struct Installed {
    ImGuiStyle styles[2];
    ThemeKind kind = ThemeKind::Pearl;
};

std::unordered_map<ImGuiContext*, Installed>& installed() {
    static std::unordered_map<ImGuiContext*, Installed> map;
    return map;
}

ImVec4 v4(Color c) { return ImGui::ColorConvertU32ToFloat4(to_u32(c)); }

ImGuiStyle styled(ThemeKind kind) {
    ImGuiStyle style = ImGui::GetStyle();
    if (kind == ThemeKind::Pearl) ImGui::StyleColorsLight(&style);
    else ImGui::StyleColorsDark(&style);
    const Palette& p = palette(kind);
    auto* c = style.Colors;
    c[ImGuiCol_Text] = v4(p.text);
    c[ImGuiCol_TextDisabled] = v4(p.muted);
    c[ImGuiCol_WindowBg] = v4(p.surface);
    c[ImGuiCol_PopupBg] = v4(p.surface);
    c[ImGuiCol_MenuBarBg] = v4(p.ground);
    c[ImGuiCol_Border] = v4(p.line);
    c[ImGuiCol_Separator] = v4(p.line);
    c[ImGuiCol_TableRowBgAlt] = v4(p.raised);
    c[ImGuiCol_ScrollbarBg] = v4(p.sunken);
    c[ImGuiCol_TextSelectedBg] = v4(mix(p.ground, p.accent, 0.35f));
    // Fill (tracks, check boxes, text fields) and weak fill (buttons) by state: inactive,
    // hovered, active; the open state is the header of an open list.
    c[ImGuiCol_FrameBg] = v4(p.sunken);
    c[ImGuiCol_FrameBgHovered] = v4(p.sunken);
    c[ImGuiCol_FrameBgActive] = v4(p.accent_pressed);
    c[ImGuiCol_Button] = v4(p.raised);
    c[ImGuiCol_ButtonHovered] = v4(p.raised_hover);
    c[ImGuiCol_ButtonActive] = v4(p.accent);
    c[ImGuiCol_Header] = v4(p.raised_hover);
    c[ImGuiCol_HeaderHovered] = v4(p.raised_hover);
    c[ImGuiCol_HeaderActive] = v4(p.accent);
    c[ImGuiCol_CheckMark] = v4(p.text);
    c[ImGuiCol_SliderGrab] = v4(p.track_edge);
    c[ImGuiCol_SliderGrabActive] = v4(p.focus);
    c[ImGuiCol_NavHighlight] = v4(p.focus);
    style.WindowBorderSize = 1.0f;
    style.FrameBorderSize = 1.0f;
    return style;
}

}  // namespace

Color mix(Color a, Color b, float t) {
    auto ch = [t](std::uint8_t x, std::uint8_t y) {
        float v = float(x) * (1.0f - t) + float(y) * t + 0.5f;
        return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

void apply(ImGuiContext* ctx, ThemeKind kind) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    auto [it, first] = installed().try_emplace(ctx);
    Installed& in = it->second;
    if (first) {
        // A later context may get the same address: the entry goes with its context.
        ImGuiContextHook gone;
        gone.Type = ImGuiContextHookType_Shutdown;
        gone.Callback = [](ImGuiContext* c, ImGuiContextHook*) { installed().erase(c); };
        ImGui::AddContextHook(ctx, &gone);
        in.styles[0] = styled(ThemeKind::Pearl);
        in.styles[1] = styled(ThemeKind::Graphite);
        ImGui::GetIO().ConfigInputTextCursorBlink = false;
    }
    if (first || in.kind != kind) {
        ImGui::GetStyle() = in.styles[kind == ThemeKind::Pearl ? 0 : 1];
        in.kind = kind;
    }
    ImGui::SetCurrentContext(previous);
}

ThemeKind current() {
    auto it = installed().find(ImGui::GetCurrentContext());
    return it == installed().end() ? ThemeKind::Pearl : it->second.kind;
}

const Palette& current_palette() { return palette(current()); }

void paint_ground(ImDrawList* painter, const ImVec2& min, const ImVec2& max, ThemeKind kind) {
    const Palette& p = palette(kind);
    if (p.ground_top == p.ground_bottom) {
        painter->AddRectFilled(min, max, to_u32(p.ground_top));
        return;
    }
    ImU32 top = to_u32(p.ground_top), bottom = to_u32(p.ground_bottom);
    ImVec2 uv = painter->_Data->TexUvWhitePixel;
    painter->PrimReserve(6, 4);
    auto base = static_cast<ImDrawIdx>(painter->_VtxCurrentIdx);
    painter->PrimWriteVtx(min, uv, top);                    // top left
    painter->PrimWriteVtx(ImVec2(max.x, min.y), uv, top);   // top right
    painter->PrimWriteVtx(ImVec2(min.x, max.y), uv, bottom);  // bottom left
    painter->PrimWriteVtx(max, uv, bottom);                 // bottom right
    for (int i : {0, 1, 2, 1, 3, 2}) painter->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

}  // namespace cw::app::ui::theme
