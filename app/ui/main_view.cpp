/*
 * Draws one frame of a window over the viewport's work area: a title, then a left column with the
 * player above the file browser, and the chat to the right. `show` fits the stored width and
 * height into the room left under the title and hands the sizes to `panel` and `browser`. The fold
 * choice is read by both functions, and a click in the browser changes it after the sizes are set,
 * so it shows from the next frame.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/main_view.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/title.h"
#include "app/ui/widgets.h"
#include "core/i18n.h"

namespace cw::app::ui::main_view {

namespace {

constexpr float kShortWindow = 600;  // content less high than this folds the browser in automatic mode
constexpr float kStripHeight = 70;   // the folded browser's strip

constexpr ImGuiWindowFlags kWhole = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

template <class F>
void panel(const char* id, ImVec2 size, F draw) {
    ImGui::BeginChild(id, size, true);
    draw();
    ImGui::EndChild();
}

// The browser's card: the unfolded panel 18 inside it, or the folded strip with its button.
void browser(State& s, ImVec2 size, bool short_window, const shell::Waker& waker) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18, 18));
    ImGui::BeginChild("files", size, true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 min = ImGui::GetWindowPos(), max = min + ImGui::GetWindowSize();
    // Has to agree with the same test in `show`, which chose the height of this card.
    const bool folded = s.fold == Fold::Folded || (s.fold == Fold::Automatic && short_window);
    if (!folded) {
        if (files_view::show_foldable(min + ImVec2(18, 18), max - ImVec2(18, 18), s.files, short_window, waker))
            s.fold = Fold::Folded;
    } else {
        // `show_foldable` is not called while folded, so polling and thumbnail requests are made
        // here.
        s.files.poll();
        s.files.request_thumbs();
        if (widgets::button(i18n::text_at(i18n::CURRENT.load(), "FileBrowser.Unfold"), widgets::Kind::Plain, 0).clicked)
            s.fold = Fold::Unfolded;
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
}

}  // namespace

void show(State& s, const shell::Waker& waker) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    if (ImGui::Begin("main", nullptr, kWhole)) {
        view_title("App.Title");
        ImVec2 room = ImGui::GetContentRegionAvail();
        float gap = ImGui::GetStyle().ItemSpacing.x;
        // At most half the room: 420 stays 420 in a room of 1000 and becomes 350 in one of 700.
        float chat_w = std::clamp(s.chat_width, 0.0f, std::max(0.0f, room.x / 2));
        float left_w = std::max(0.0f, room.x - chat_w - gap);
        const bool short_window = vp->WorkSize.y < kShortWindow;
        const bool folded = s.fold == Fold::Folded || (s.fold == Fold::Automatic && short_window);
        float browser_h = folded ? kStripHeight : std::clamp(s.browser_height, 0.0f, room.y / 2);
        // The group makes the stacked panels one item, so SameLine puts the chat beside both.
        ImGui::BeginGroup();
        panel("player", ImVec2(left_w, room.y - browser_h - gap), [&] { s.player.show(); });
        browser(s, ImVec2(left_w, browser_h), short_window, waker);
        ImGui::EndGroup();
        ImGui::SameLine();
        panel("chat", ImVec2(chat_w, room.y), [&] { s.chat.card(s.composer); });
    }
    // ImGui wants End even when Begin returned false.
    ImGui::End();
}

}  // namespace cw::app::ui::main_view
