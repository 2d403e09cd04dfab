// What shows only a frame late is seen as not settled until that frame, and a steady frame as
// settled: a menu opened on a release, a tooltip, a list kept to its bottom as it grows.
#include "app/ui/kit/settle.h"

#include <imgui_internal.h>

#include "tests/app/ui/kit/frames.h"

namespace cw::app::ui::settle {
namespace {

struct Settle : cw::test::KitFrames {
    double t = 1;
    ImVec2 mouse{-1, -1};
    bool down = false;
    void run(const std::function<void()>& body) { frame(t += 0.05, mouse, down, body); }
};

// A menu that opens when the button under it is released (the file list's rows): pressed and
// released between two frames, the release frame opens it hidden; the next shows it.
TEST_F(Settle, AMenuOpenedOnReleaseWantsTheNextFrame) {
    bool shown = false;
    auto body = [&] {
        ImGui::Button("row", ImVec2(200, 30));
        if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) ImGui::OpenPopup("menu");
        shown = false;
        if (ImGui::BeginPopup("menu")) {
            shown = !ImGui::GetCurrentWindow()->Hidden;
            ImGui::TextUnformatted("Rename");
            ImGui::EndPopup();
        }
    };
    mouse = ImVec2(150, 115);
    run(body);
    run(body);
    EXPECT_FALSE(pending()) << "a steady frame";
    down = true;
    run(body);
    down = false;
    run(body);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(pending()) << "opened, measured hidden";
    run(body);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(pending());
    run(body);
    EXPECT_FALSE(pending()) << "open and steady";
}

// A popup opened after its place in the frame: it begins only in the next one.
TEST_F(Settle, APopupOpenedAfterItsPlaceWantsTheNextFrame) {
    bool open_now = false;
    auto body = [&] {
        if (ImGui::BeginPopup("late")) {
            ImGui::TextUnformatted("late");
            ImGui::EndPopup();
        }
        if (std::exchange(open_now, false)) ImGui::OpenPopup("late");
    };
    run(body);
    EXPECT_FALSE(pending());
    open_now = true;
    run(body);
    EXPECT_TRUE(pending());
    run(body);
    EXPECT_TRUE(pending()) << "begun this frame, hidden while measured";
    run(body);
    EXPECT_FALSE(pending());
}

// A hover note comes hidden for its first frame and shows in the next; none asked, none wanted.
TEST_F(Settle, AHoverNoteWantsTheFrameThatShowsIt) {
    bool hover = false, shown = false;
    auto body = [&] {
        ImGui::Button("chip", ImVec2(80, 28));
        shown = false;
        if (hover) {
            ImGui::BeginTooltip();
            shown = !ImGui::GetCurrentWindow()->Hidden;
            ImGui::TextUnformatted("3 files");
            ImGui::EndTooltip();
        }
    };
    run(body);
    hover = true;
    run(body);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(pending());
    run(body);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(pending());
    hover = false;
    run(body);
    EXPECT_FALSE(pending()) << "gone at once: nothing left to settle";
}

// A list kept to its bottom with SetScrollHereY every frame (the chat): steady at the bottom it is
// settled; a new row makes the request move it, for one frame.
TEST_F(Settle, AListKeptToItsBottomWantsAFrameOnlyWhenItGrows) {
    int rows = 30;
    float last_row_bottom = 0, visible_bottom = 0;
    auto body = [&] {
        ImGui::BeginChild("list", ImVec2(300, 200));
        for (int i = 0; i < rows; ++i) ImGui::Button(("row " + std::to_string(i)).c_str(), ImVec2(280, 30));
        last_row_bottom = ImGui::GetItemRectMax().y;
        visible_bottom = ImGui::GetCurrentWindow()->InnerClipRect.Max.y;
        ImGui::SetScrollHereY(1.0f);
        ImGui::EndChild();
    };
    for (int i = 0; i < 3; ++i) run(body);
    EXPECT_FALSE(pending()) << "at its bottom, the same request every frame moves nothing";
    ++rows;
    run(body);
    EXPECT_TRUE(pending()) << "a row more: the request moves the list in the next frame";
    EXPECT_GT(last_row_bottom, visible_bottom + 1) << "the new row is still below the view";
    run(body);
    EXPECT_LE(last_row_bottom, visible_bottom + 1) << "in view";
    EXPECT_FALSE(pending());
}

}  // namespace
}  // namespace cw::app::ui::settle
