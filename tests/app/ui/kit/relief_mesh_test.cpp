// The relief's meshes are kept per shape and shifted into place: whatever was painted before,
// a face has the toolkit's own tessellation of its rectangle at its own place, for every size,
// corner, fraction of a pixel and anti-aliasing.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/kit/widgets.h"

namespace {

using namespace cw::app::ui;

struct ReliefMesh : ::testing::Test {
    ImGuiContext* ctx = ImGui::CreateContext();
    ReliefMesh() {
        ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the folder the tests run from
        unsigned char* pixels;
        int w, h;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // The frame sets the shared data's corner tessellation.
        ImGui::GetIO().DisplaySize = ImVec2(800, 600);
        ImGui::NewFrame();
    }
    ~ReliefMesh() override {
        ImGui::EndFrame();
        ImGui::DestroyContext(ctx);
    }

    static void begin(ImDrawList& dl, ImDrawListFlags flags) {
        dl._ResetForNewFrame();
        dl.Flags = flags;
        dl.PushClipRect(ImVec2(-1e5f, -1e5f), ImVec2(1e5f, 1e5f));
        dl.PushTextureID(ImGui::GetIO().Fonts->TexID);
    }
};

TEST_F(ReliefMesh, AFaceIsTheToolkitsRectangleWhereverAndWhateverWasPaintedBefore) {
    struct Case {
        ImVec2 min, max;
        float radius;
        ImDrawListFlags flags;
    } cases[] = {
        {{10, 10}, {110, 42}, 8, ImDrawListFlags_AntiAliasedFill},
        {{10.5f, 10.25f}, {110.5f, 42.25f}, 8, ImDrawListFlags_AntiAliasedFill},
        {{10, 10}, {110, 42}, 8, ImDrawListFlags_None},
        {{10, 10}, {110, 42}, 3, ImDrawListFlags_AntiAliasedFill},
        {{10, 10}, {111, 42}, 8, ImDrawListFlags_AntiAliasedFill},
        {{-20.75f, 300.5f}, {40, 330}, 15, ImDrawListFlags_AntiAliasedFill},
    };
    const theme::Color white{255, 255, 255, 255};
    ImDrawList painted(ImGui::GetDrawListSharedData()), own(ImGui::GetDrawListSharedData());
    // Three rounds at places whole pixels apart: the later ones take kept meshes.
    for (float shift : {0.0f, 500.0f, 37.0f}) {
        for (const Case& c : cases) {
            const ImVec2 d(shift, shift * 2);
            const ImVec2 min(c.min.x + d.x, c.min.y + d.y), max(c.max.x + d.x, c.max.y + d.y);
            begin(painted, c.flags);
            widgets::paint_face(&painted, min, max, c.radius, white, white);
            begin(own, c.flags);
            own.AddRectFilled(min, max, IM_COL32_WHITE, c.radius);
            SCOPED_TRACE(testing::Message() << "shift " << shift << " min " << c.min.x << "," << c.min.y << " radius "
                                            << c.radius << " flags " << c.flags);
            ASSERT_EQ(painted.VtxBuffer.Size, own.VtxBuffer.Size);
            ASSERT_EQ(painted.IdxBuffer.Size, own.IdxBuffer.Size);
            for (int i = 0; i < own.VtxBuffer.Size; ++i) {
                EXPECT_NEAR(painted.VtxBuffer[i].pos.x, own.VtxBuffer[i].pos.x, 1e-3f) << i;
                EXPECT_NEAR(painted.VtxBuffer[i].pos.y, own.VtxBuffer[i].pos.y, 1e-3f) << i;
                EXPECT_EQ(painted.VtxBuffer[i].col >> IM_COL32_A_SHIFT, own.VtxBuffer[i].col >> IM_COL32_A_SHIFT) << i;
            }
            for (int i = 0; i < own.IdxBuffer.Size; ++i) EXPECT_EQ(painted.IdxBuffer[i], own.IdxBuffer[i]) << i;
        }
    }
}

}  // namespace
