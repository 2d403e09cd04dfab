#include "app/ui/main_view.h"

#include <algorithm>

#include <imgui.h>

#include "app/ui/title.h"

namespace cw::app::ui::main_view {

namespace {

constexpr ImGuiWindowFlags kWhole = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

template <class F>
void panel(const char* id, ImVec2 size, F draw) {
    ImGui::BeginChild(id, size, true);
    draw();
    ImGui::EndChild();
}

}  // namespace

void show(State& s) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    if (ImGui::Begin("main", nullptr, kWhole)) {
        view_title("App.Title");
        ImVec2 room = ImGui::GetContentRegionAvail();
        float gap = ImGui::GetStyle().ItemSpacing.x;
        float chat_w = std::clamp(s.chat_width, 0.0f, std::max(0.0f, room.x / 2));
        float left_w = std::max(0.0f, room.x - chat_w - gap);
        float browser_h = s.fold == Fold::Folded ? 0.0f : std::clamp(s.browser_height, 0.0f, room.y / 2);
        ImGui::BeginGroup();
        panel("player", ImVec2(left_w, room.y - browser_h - (browser_h > 0 ? gap : 0)), [&] { s.player.show(); });
        if (browser_h > 0) panel("files", ImVec2(left_w, browser_h), [&] { s.files.show(); });
        else s.files.poll();  // folded: the browser's answers are still taken
        ImGui::EndGroup();
        ImGui::SameLine();
        panel("chat", ImVec2(chat_w, room.y), [&] { s.chat.show(); });
    }
    ImGui::End();
}

}  // namespace cw::app::ui::main_view
