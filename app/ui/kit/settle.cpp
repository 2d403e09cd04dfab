#include "app/ui/kit/settle.h"

#include <cfloat>
#include <cmath>

#include <imgui_internal.h>

namespace cw::app::ui::settle {
namespace {

// The toolkit's own edge snap of a scroll target (as its Begin applies it).
float edge_snap(float target, float snap_min, float snap_max, float threshold, float ratio) {
    if (target <= snap_min + threshold) return ImLerp(snap_min, target, ratio);
    if (target >= snap_max - threshold) return ImLerp(target, snap_max, ratio);
    return target;
}

// Where the window's pending scroll request puts it when it next begins: its scroll limit then is
// measured from what this frame laid out in it.
float next_scroll(const ImGuiWindow* w, int axis) {
    const float target = axis == 0 ? w->ScrollTarget.x : w->ScrollTarget.y;
    const float ratio = axis == 0 ? w->ScrollTargetCenterRatio.x : w->ScrollTargetCenterRatio.y;
    const float snap = axis == 0 ? w->ScrollTargetEdgeSnapDist.x : w->ScrollTargetEdgeSnapDist.y;
    const float explicit_size = axis == 0 ? w->ContentSizeExplicit.x : w->ContentSizeExplicit.y;
    const float laid_out = axis == 0 ? w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x : w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y;
    const float content = explicit_size != 0 ? explicit_size : std::floor(laid_out);
    const float padding = axis == 0 ? w->WindowPadding.x : w->WindowPadding.y;
    const float inner = axis == 0 ? w->InnerRect.GetWidth() : w->InnerRect.GetHeight();
    const float scroll_max = ImMax(0.0f, content + padding * 2 - inner);
    const float size = axis == 0 ? w->SizeFull.x : w->SizeFull.y;
    const float decoration =
        axis == 0 ? w->ScrollbarSizes.x : w->TitleBarHeight() + w->MenuBarHeight() + w->ScrollbarSizes.y;
    float t = target;
    if (snap > 0) t = edge_snap(t, 0, scroll_max + size - decoration, snap, ratio);
    float s = std::floor(ImMax(t - ratio * (size - decoration), 0.0f));
    if (!w->Collapsed && !w->SkipItems) s = ImMin(s, scroll_max);
    return s;
}

bool scroll_moves(const ImGuiWindow* w) {
    if (w->ScrollTarget.x < FLT_MAX && std::abs(next_scroll(w, 0) - w->Scroll.x) >= 1) return true;
    if (w->ScrollTarget.y < FLT_MAX && std::abs(next_scroll(w, 1) - w->Scroll.y) >= 1) return true;
    return false;
}

}  // namespace

bool pending() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g) return false;
    // Opened this frame after its place in the frame had passed: it begins in the next.
    for (const ImGuiPopupData& popup : g->OpenPopupStack)
        if (!popup.Window && popup.OpenFrameCount == g->FrameCount) return true;
    for (const ImGuiWindow* w : g->Windows) {
        if (!w->Active) continue;
        // Begun hidden while it measures itself (a popup, a tooltip, a new window), or still
        // fitting its size to its content.
        if (w->HiddenFramesCannotSkipItems > 0 || w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0) return true;
        if (scroll_moves(w)) return true;
    }
    return false;
}

}  // namespace cw::app::ui::settle
