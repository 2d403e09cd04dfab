/*
 * Applies the themes to real ImGui contexts and reads back what reaches the style and the draw
 * list. A small fixture opens a frame and a window without a renderer, so colours can be queried
 * and geometry counted in memory. The tests cover switching back and forth, a context created
 * after another was destroyed, the vertices and triangles of the painted ground, and the rounding
 * of mixed colours.
 */
#include <cstring>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/ui/kit/theme.h"

namespace cw::app::ui::theme {
namespace {

// A context with a built atlas and no renderer, in a frame.
struct Frame {
    // Created in the initializer, before the constructor body runs, because the body already uses
    // the current context's IO.
    ImGuiContext* ctx = ImGui::CreateContext();
    Frame() {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(800, 600);
        unsigned char* pixels;
        int w, h;
        // NewFrame needs a built font atlas. Asking for the pixels builds it, and the pixels
        // themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        ImGui::Begin("t");
    }
    // Closes in reverse order: the window, the frame, then the context. EndFrame is enough because
    // nothing is rendered.
    ~Frame() {
        ImGui::End();
        ImGui::EndFrame();
        ImGui::DestroyContext(ctx);
    }
};

// Compares the raw bytes, so every style field counts without being listed here.
bool same_style(const ImGuiStyle& a, const ImGuiStyle& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ThemeApply, InstallsBothStylesOnceAndSwitchesBetweenThem) {
    Frame f;
    apply(f.ctx, ThemeKind::Graphite);
    // A copy, not a reference: GetStyle returns the live style, which the next apply may change.
    ImGuiStyle graphite = ImGui::GetStyle();
    apply(f.ctx, ThemeKind::Graphite);
    EXPECT_TRUE(same_style(graphite, ImGui::GetStyle())) << "twice equals once";
    EXPECT_EQ(current(), ThemeKind::Graphite);
    EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_WindowBg), to_u32(palette(ThemeKind::Graphite).surface));
    EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_TextSelectedBg), IM_COL32(0x2e, 0x3c, 0x65, 0xff));

    // Pearl was installed by the first call too: switching shows its visuals at once.
    apply(f.ctx, ThemeKind::Pearl);
    EXPECT_EQ(current(), ThemeKind::Pearl);
    EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_Text), to_u32(palette(ThemeKind::Pearl).text));
    EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_TextSelectedBg), IM_COL32(0x86, 0x93, 0xbc, 0xff));
    EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_FrameBgActive), to_u32(palette(ThemeKind::Pearl).accent_pressed));
    EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_Button), to_u32(palette(ThemeKind::Pearl).raised));
    ImGuiStyle pearl = ImGui::GetStyle();
    apply(f.ctx, ThemeKind::Graphite);
    EXPECT_TRUE(same_style(graphite, ImGui::GetStyle()));
    apply(f.ctx, ThemeKind::Pearl);
    EXPECT_TRUE(same_style(pearl, ImGui::GetStyle()));
    // The blink setting lives in the IO rather than in the style, so the style comparisons above
    // do not cover it.
    EXPECT_FALSE(ImGui::GetIO().ConfigInputTextCursorBlink);
}

// A new context often gets the address of one just destroyed: it still gets both styles.
TEST(ThemeApply, ANewContextAtAnEarlierOnesAddressIsInstalledAfresh) {
    {
        // The inner scope destroys the first context before the next one is created, which lets
        // the allocator hand out the same address.
        Frame f;
        apply(f.ctx, ThemeKind::Graphite);
    }
    Frame again;
    // The destroyed context was on Graphite, so a record left over from it would show here as the
    // wrong theme.
    EXPECT_EQ(current(), ThemeKind::Pearl) << "nothing applied to this context yet";
    apply(again.ctx, ThemeKind::Graphite);
    EXPECT_EQ(ImGui::GetColorU32(ImGuiCol_WindowBg), to_u32(palette(ThemeKind::Graphite).surface));
    EXPECT_FALSE(ImGui::GetIO().ConfigInputTextCursorBlink);
}

TEST(ThemeGround, FlatForPearlAndAGradientMeshForGraphite) {
    Frame f;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The window has a draw list of its own that may already hold vertices, so the checks count
    // from these marks: four vertices and six indices make one quad.
    auto vtx0 = dl->VtxBuffer.Size, idx0 = dl->IdxBuffer.Size;
    paint_ground(dl, ImVec2(0, 0), ImVec2(100, 50), ThemeKind::Pearl);
    ASSERT_EQ(dl->VtxBuffer.Size - vtx0, 4);
    ASSERT_EQ(dl->IdxBuffer.Size - idx0, 6);
    for (int i = vtx0; i < dl->VtxBuffer.Size; ++i) EXPECT_EQ(dl->VtxBuffer[i].col, IM_COL32(0xa9, 0xaa, 0xae, 0xff));

    vtx0 = dl->VtxBuffer.Size;
    idx0 = dl->IdxBuffer.Size;
    paint_ground(dl, ImVec2(0, 0), ImVec2(100, 50), ThemeKind::Graphite);
    ASSERT_EQ(dl->VtxBuffer.Size - vtx0, 4);
    ASSERT_EQ(dl->IdxBuffer.Size - idx0, 6);
    const ImU32 top = IM_COL32(0x2b, 0x2d, 0x31, 0xff), bottom = IM_COL32(0x1e, 0x20, 0x23, 0xff);
    for (int i = vtx0; i < dl->VtxBuffer.Size; ++i) {
        const auto& v = dl->VtxBuffer[i];
        EXPECT_EQ(v.col, v.pos.y == 0 ? top : bottom) << "vertex at y " << v.pos.y;
    }
    // Triangles (top left, top right, bottom left) and (top right, bottom right, bottom left).
    auto pos = [&](int k) { return dl->VtxBuffer[dl->IdxBuffer[idx0 + k]].pos; };
    const ImVec2 want[6] = {{0, 0}, {100, 0}, {0, 50}, {100, 0}, {100, 50}, {0, 50}};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(pos(k).x, want[k].x) << k;
        EXPECT_EQ(pos(k).y, want[k].y) << k;
    }
    // A rectangle of no height still adds its mesh.
    vtx0 = dl->VtxBuffer.Size;
    paint_ground(dl, ImVec2(0, 10), ImVec2(100, 10), ThemeKind::Graphite);
    EXPECT_EQ(dl->VtxBuffer.Size - vtx0, 4);
}

TEST(ThemeColor, MixRoundsHalfUpOnEveryChannel) {
    // Half of 255 is 127.5, which must become 128 on all four channels, alpha included.
    EXPECT_EQ(mix({0, 0, 0, 0}, {255, 255, 255, 255}, 0.5f), (Color{128, 128, 128, 128}));
    // Equal ends must come back unchanged, whatever the weight does to the floating-point sum.
    EXPECT_EQ(mix({10, 20, 30, 255}, {10, 20, 30, 255}, 0.3f), (Color{10, 20, 30, 255}));
    EXPECT_EQ(mix({0, 0, 0, 255}, {255, 0, 0, 255}, 1.0f), (Color{255, 0, 0, 255}));
}

}  // namespace
}  // namespace cw::app::ui::theme
