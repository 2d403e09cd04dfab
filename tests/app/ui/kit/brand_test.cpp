/*
 * Draws the brand button in test frames and checks what a click opens, how the button describes
 * itself to accessibility and how many logo textures it asks for. The fixture replaces the URL
 * opener and the texture maker with recorders, so a test reads the effects from two vectors. The
 * last test needs no frame and runs the logo scaler on tiny pixel blocks.
 */
#include "app/ui/kit/brand.h"

#include "app/ui/kit/access.h"
#include "tests/app/ui/kit/frames.h"
#include "app/ui/shell/texture.h"
#include "core/i18n.h"

namespace cw::app::ui::brand {
namespace {

struct Brand : cw::test::KitFrames {
    std::vector<std::string> opened;
    std::vector<std::pair<int, int>> made;
    Brand() {
        set_opener([this](std::string_view url) { opened.emplace_back(url); });
        texture::set_maker([this](int w, int h, std::span<const std::uint8_t>) {
            made.emplace_back(w, h);
            // The handle is the count after the new entry, so the first texture gets 1 and none
            // gets 0, which ImGui treats as no texture.
            return reinterpret_cast<ImTextureID>(std::uintptr_t(made.size()));
        });
    }
    // Both hooks hold a pointer to this fixture and outlive it unless replaced, so a later draw
    // would call into a destroyed object. The language is put back for tests that expect English.
    ~Brand() override {
        set_opener({});
        texture::set_maker({});
        i18n::set_language("en");
    }
};

TEST_F(Brand, OneOpenPerClickAndNoneForHovering) {
    const ImVec2 on(140, 115);
    frame(1, on, false, [] { brand_button(); });
    frame(1.1, on, false, [] { brand_button(); });
    EXPECT_TRUE(opened.empty());
    // Press, release, then one more frame with the pointer still over the button: the count must
    // stay at one after the release has been handled.
    frame(1.2, on, true, [] { brand_button(); });
    frame(1.3, on, false, [] { brand_button(); });
    frame(1.4, on, false, [] { brand_button(); });
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], kSite);
    EXPECT_TRUE(std::string_view(kSite).starts_with("https://"));
}

TEST_F(Brand, TheAccessibleLabelFollowsTheLanguage) {
    i18n::set_language("fr");
    frame(1, ImVec2(-1, -1), false, [] { brand_button(); });
    ASSERT_EQ(access::nodes().size(), 1u);
    EXPECT_EQ(access::nodes()[0].label, "par Lumadrift");
    EXPECT_EQ(access::nodes()[0].role, access::Role::Button);
}

TEST_F(Brand, OneLogoTexturePerPixelDensity) {
    ASSERT_TRUE(logo::source().has_value());
    EXPECT_EQ(logo::source()->w, 128);
    const std::size_t before = made.size();
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(1, 1);
    frame(1, ImVec2(-1, -1), false, [] { brand_button(); });
    frame(1.1, ImVec2(-1, -1), false, [] { brand_button(); });
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(1.5f, 1.5f);
    frame(1.2, ImVec2(-1, -1), false, [] { brand_button(); });
    // Going back to density 1 must find the first texture again. Four frames at two densities
    // therefore make two textures at most.
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(1, 1);
    frame(1.3, ImVec2(-1, -1), false, [] { brand_button(); });
    std::vector<std::pair<int, int>> fresh(made.begin() + long(before), made.end());
    // The cache lives for the process: a side seen in an earlier test is not made again.
    for (auto [w, h] : fresh) {
        EXPECT_EQ(w, h);
        // The logo is 24 points a side: 24 pixels at density 1 and 24 * 1.5 = 36 at density 1.5.
        EXPECT_TRUE(w == 24 || w == 36) << w;
    }
    EXPECT_LE(fresh.size(), 2u);
}

TEST(BrandLogo, ScalingAveragesColourByAlpha) {
    // 2x2: one opaque red pixel, one transparent green, two transparent black.
    logo::Pixels src{2, 2, {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    // All four pixels fall into one. Alpha is 255 / 4 = 63.75, rounded to 64; red is 255 * 255 /
    // 255 = 255, where a plain mean would give a dark 64.
    logo::Pixels one = logo::scaled(src, 1);
    ASSERT_EQ(one.rgba.size(), 4u);
    EXPECT_EQ(one.rgba[0], 255) << "colour weighted by alpha: the transparent green adds nothing";
    EXPECT_EQ(one.rgba[1], 0);
    EXPECT_EQ(one.rgba[3], 64) << "alpha is the block's mean";
    // With no alpha at all there is no weight to divide by, and the result is zeros, not the
    // hidden 9s.
    logo::Pixels clear{1, 1, {9, 9, 9, 0}};
    EXPECT_EQ(logo::scaled(clear, 1).rgba, (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(logo::scaled(*logo::source(), 24).w, 24);
    EXPECT_EQ(logo::scaled(*logo::source(), 36).rgba.size(), 36u * 36 * 4);
}

}  // namespace
}  // namespace cw::app::ui::brand
