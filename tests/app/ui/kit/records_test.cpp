// The kit's paint records of one frame: texts with their clip, the widgets that sense clicks
// and the named textures drawn, emptied at the start of every frame.
#include <gtest/gtest.h>

#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/shell/texture.h"
#include "app/ui/kit/widgets.h"
#include "tests/app/ui/kit/frames.h"

using namespace cw::app::ui;

using Records = cw::test::KitFrames;

TEST_F(Records, NamedTexturesDrawnThisFrame) {
    // Made-up ids: with no renderer they are stored and compared, and nothing looks up a texture
    // behind them.
    const auto a = reinterpret_cast<ImTextureID>(std::uintptr_t{7});
    const auto b = reinterpret_cast<ImTextureID>(std::uintptr_t{8});
    frame(1.0, ImVec2(-1, -1), false, [&] {
        ImDrawList* painter = ImGui::GetWindowDrawList();
        records::draw_texture(painter, "compare-0", a, ImVec2(0, 0), ImVec2(10, 10));
        records::draw_texture(painter, "compare-0", a, ImVec2(20, 0), ImVec2(30, 10));  // the same one again
        records::draw_texture(painter, "compare-1", b, ImVec2(40, 0), ImVec2(50, 10));
        records::draw_texture(painter, "nothing", nullptr, ImVec2(40, 0), ImVec2(50, 10));  // no texture: not drawn
    });
    // Four calls leave two entries: the repeated name and id add none, and neither does the null
    // texture. The order is that of the first drawing.
    ASSERT_EQ(records::textures().size(), 2u);
    EXPECT_EQ(records::textures()[0].name, "compare-0");
    EXPECT_EQ(records::textures()[1].name, "compare-1");
    EXPECT_EQ(records::textures()[1].id, b);
    frame(1.1, ImVec2(-1, -1), false, [] {});
    EXPECT_TRUE(records::textures().empty());
}

TEST_F(Records, TextsAndWidgetsOfAFrameWithTheirLayer) {
    frame(1.0, ImVec2(-1, -1), false, [] {
        text::label("Before");
        widgets::button("Compare", widgets::Kind::Plain, 0);
        // The scope lasts to the end of the lambda, so "Cancel" is recorded in the foreground,
        // while what was painted before it keeps the background.
        records::LayerScope modal(records::Layer::Foreground);
        ImGui::BeginDisabled();
        widgets::button("Cancel", widgets::Kind::Plain, 0);
        ImGui::EndDisabled();
    });
    std::vector<std::pair<std::string, records::Layer>> texts;
    for (const auto& t : records::texts()) texts.push_back({t.text, t.layer});
    EXPECT_EQ(texts, (std::vector<std::pair<std::string, records::Layer>>{{"Before", records::Layer::Background},
                                                                           {"Compare", records::Layer::Background},
                                                                           {"Cancel", records::Layer::Foreground}}));
    // The plain label senses no clicks and is not counted here. The disabled button is still
    // recorded, marked as not enabled.
    ASSERT_EQ(records::widgets().size(), 2u);
    EXPECT_TRUE(records::widgets()[0].enabled);
    EXPECT_EQ(records::widgets()[0].layer, records::Layer::Background);
    EXPECT_FALSE(records::widgets()[1].enabled);
    EXPECT_EQ(records::widgets()[1].layer, records::Layer::Foreground);
    // The button's label sits inside its own rectangle.
    const auto& label = records::texts()[1];
    // The two lists are numbered apart: text 1 is "Compare", because "Before" is text 0, and its
    // button is widget 0.
    EXPECT_TRUE(records::widgets()[0].rect.contains(label.centre));
    frame(1.1, ImVec2(-1, -1), false, [] {});
    EXPECT_TRUE(records::texts().empty());
    EXPECT_TRUE(records::widgets().empty());
    // The foreground scope of the earlier frame has ended, so painting starts in the background
    // layer again.
    EXPECT_EQ(records::layer(), records::Layer::Background);
}
