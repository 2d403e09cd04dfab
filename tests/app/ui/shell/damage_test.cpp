// The damage between two frames' draw data, without a renderer: what moved, was recoloured,
// changed texture or is a draw callback is damaged; everything else is kept.
#include "app/ui/shell/damage.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

namespace damage = cw::app::ui::shell::damage;
using damage::Box;

void no_op(const ImDrawList*, const ImDrawCmd*) {}

// A context with a built atlas, and frames made of one draw list each.
struct Damage : ::testing::Test {
    ImGuiContext* ctx = ImGui::CreateContext();
    std::vector<std::unique_ptr<ImDrawList>> lists;
    std::vector<ImDrawList*> pointers;
    ImTextureID font{};
    ImTextureID other = reinterpret_cast<ImTextureID>(std::uintptr_t(77));

    Damage() {
        ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the folder the tests run from
        pointers.reserve(32);  // each frame's data points into it
        unsigned char* pixels;
        int w, h;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        font = ImGui::GetIO().Fonts->TexID;
        // The frame sets the shared data's corner tessellation.
        ImGui::GetIO().DisplaySize = ImVec2(400, 300);
        ImGui::NewFrame();
    }
    ~Damage() override {
        ImGui::EndFrame();
        lists.clear();
        ImGui::DestroyContext(ctx);
    }

    // A 400x300 display of one list painted by `paint`.
    ImDrawData frame(const std::function<void(ImDrawList&)>& paint) {
        auto dl = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        dl->_ResetForNewFrame();
        dl->Flags = ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines;
        dl->PushClipRect(ImVec2(0, 0), ImVec2(400, 300));
        dl->PushTextureID(font);
        paint(*dl);
        dl->_PopUnusedDrawCmd();
        pointers.push_back(dl.get());
        lists.push_back(std::move(dl));
        ImDrawData d;
        d.Valid = true;
        d.CmdLists = &pointers.back();
        d.CmdListsCount = 1;
        d.DisplayPos = ImVec2(0, 0);
        d.DisplaySize = ImVec2(400, 300);
        d.FramebufferScale = ImVec2(1, 1);
        return d;
    }

    damage::Damage between(const ImDrawData& a, const ImDrawData& b, std::vector<ImTextureID> made = {}) {
        damage::Record r;
        damage::keep(r, a);
        return damage::between(r, b, made);
    }
};

bool inside(Box inner, Box outer) {
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

void two_rects(ImDrawList& dl, ImU32 first, ImVec2 second_at) {
    dl.AddRectFilled(ImVec2(20, 20), ImVec2(60, 50), first, 6);
    dl.AddRectFilled(second_at, ImVec2(second_at.x + 30, second_at.y + 20), IM_COL32(0, 0, 255, 255), 4);
}

TEST_F(Damage, TheSameFrameDamagesNothingAndAChangeOnlyItsOwnPixels) {
    const auto base = frame([](ImDrawList& dl) { two_rects(dl, IM_COL32_WHITE, ImVec2(200, 200)); });
    EXPECT_EQ(between(base, frame([](ImDrawList& dl) { two_rects(dl, IM_COL32_WHITE, ImVec2(200, 200)); })).boxes.size(), 0u);
    EXPECT_FALSE(between(base, base).whole);

    // Recoloured: the first rectangle (with its fringe), not the second.
    auto d = between(base, frame([](ImDrawList& dl) { two_rects(dl, IM_COL32(255, 0, 0, 255), ImVec2(200, 200)); }));
    ASSERT_FALSE(d.whole);
    ASSERT_EQ(d.boxes.size(), 1u);
    EXPECT_TRUE(inside(Box{20, 20, 60, 50}, d.boxes[0]));
    EXPECT_TRUE(inside(d.boxes[0], Box{17, 17, 63, 53}));

    // Moved: where it was and where it is.
    d = between(base, frame([](ImDrawList& dl) { two_rects(dl, IM_COL32_WHITE, ImVec2(300, 100)); }));
    ASSERT_FALSE(d.whole);
    long long area = 0;
    for (const Box& b : d.boxes) area += b.area();
    bool old_place = false, new_place = false;
    for (const Box& b : d.boxes) {
        old_place = old_place || inside(Box{200, 200, 230, 220}, b);
        new_place = new_place || inside(Box{300, 100, 330, 120}, b);
        EXPECT_FALSE(inside(Box{20, 20, 60, 50}, b));
    }
    EXPECT_TRUE(old_place && new_place);
    EXPECT_LT(area, 400 * 300 / 2);
}

TEST_F(Damage, ACallbackAndANewTextureAreDamagedEveryFrame) {
    auto paint = [this](ImDrawList& dl) {
        dl.AddRectFilled(ImVec2(10, 10), ImVec2(390, 290), IM_COL32(40, 40, 40, 255));
        dl.PushClipRect(ImVec2(100.4f, 50.6f), ImVec2(300.5f, 200.2f), true);
        dl.AddCallback(no_op, nullptr);
        dl.PopClipRect();
        dl.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
        dl.AddImage(other, ImVec2(20, 250), ImVec2(60, 280));
    };
    const auto a = frame(paint), b = frame(paint);
    auto d = between(a, b);
    ASSERT_FALSE(d.whole);
    ASSERT_EQ(d.boxes.size(), 1u);
    // The callback rounds its clip to the nearest pixels.
    EXPECT_EQ(d.boxes[0], (Box{100, 51, 301, 200}));

    d = between(a, b, {other});
    ASSERT_EQ(d.boxes.size(), 2u);
    EXPECT_TRUE(inside(Box{20, 250, 60, 280}, d.boxes[0]) || inside(Box{20, 250, 60, 280}, d.boxes[1]));
}

TEST_F(Damage, WhatCannotBeMatchedIsWhole) {
    const auto base = frame([](ImDrawList& dl) { dl.AddRectFilled(ImVec2(20, 20), ImVec2(60, 50), IM_COL32_WHITE); });
    // Another command (a clip of its own).
    auto more = frame([](ImDrawList& dl) {
        dl.AddRectFilled(ImVec2(20, 20), ImVec2(60, 50), IM_COL32_WHITE);
        dl.PushClipRect(ImVec2(0, 0), ImVec2(100, 100));
        dl.AddRectFilled(ImVec2(70, 70), ImVec2(90, 90), IM_COL32_WHITE);
        dl.PopClipRect();
    });
    EXPECT_TRUE(between(base, more).whole);
    auto resized = frame([](ImDrawList& dl) { dl.AddRectFilled(ImVec2(20, 20), ImVec2(60, 50), IM_COL32_WHITE); });
    resized.DisplaySize = ImVec2(500, 300);
    EXPECT_TRUE(between(base, resized).whole);
    auto scaled = base;
    scaled.FramebufferScale = ImVec2(2, 2);
    EXPECT_TRUE(between(base, scaled).whole);
    damage::Record none;
    EXPECT_TRUE(damage::between(none, base, {}).whole);
}

// The renderer truncates a clip's corner and its size; a callback rounds both corners. A
// narrowed clip is in whole pixels, so either rounding gives the narrowed box itself.
TEST_F(Damage, NarrowedClipsScissorToTheBoxAsTheRendererWould) {
    struct Case {
        ImVec4 clip;
        bool callback;
        Box scissor;
    };
    const Case cases[] = {
        {{10.5f, 20.7f, 20.3f, 40.2f}, false, {10, 22, 19, 41}},
        {{10.5f, 20.7f, 20.3f, 40.2f}, true, {11, 21, 20, 40}},
        {{0, 0, 400, 300}, false, {0, 0, 400, 300}},
        {{50, 50, 40, 60}, false, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(damage::scissor_of(c.clip, c.callback, ImVec2(0, 0), ImVec2(1, 1), 300), c.scissor)
            << c.clip.x << "," << c.clip.y << "," << c.clip.z << "," << c.clip.w;

    auto d = frame([](ImDrawList& dl) {
        dl.PushClipRect(ImVec2(10.5f, 20.7f), ImVec2(200.3f, 140.2f));
        dl.AddRectFilled(ImVec2(0, 0), ImVec2(400, 300), IM_COL32_WHITE);
        dl.PopClipRect();
        dl.AddRectFilled(ImVec2(300, 200), ImVec2(350, 250), IM_COL32_WHITE);
    });
    const Box box{100, 30, 250, 210};
    const auto clips = damage::narrow(d, box);
    const ImVector<ImDrawCmd>& cmds = d.CmdLists[0]->CmdBuffer;
    ASSERT_EQ(cmds.Size, 2);
    EXPECT_EQ(damage::scissor_of(cmds[0].ClipRect, false, ImVec2(0, 0), ImVec2(1, 1), 300), (Box{100, 30, 199, 141}));
    EXPECT_EQ(damage::scissor_of(cmds[1].ClipRect, false, ImVec2(0, 0), ImVec2(1, 1), 300), (Box{100, 30, 250, 210}));
    damage::restore(d, clips);
    EXPECT_EQ(cmds[0].ClipRect.x, 10.5f);
    EXPECT_EQ(cmds[1].ClipRect.z, 400.0f);
}

}  // namespace
