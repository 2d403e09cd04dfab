// The transport bar's and the pane's rules that need no window: time labels, the layout plan,
// the finding under the pointer, the mute memory, the picture rectangle, the decode size and
// the cue's size and bounds; and the waveform's bars read back from a draw list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/app/ui/kit/frames.h"
#include "app/ui/player_view/player_view.h"
#include "app/ui/player_view/transport.h"
#include "core/i18n.h"

using namespace cw::app::ui;
using transport::Finding;
using transport::Plan;
using Duration = cw::player::media_time::Duration;

namespace {

Duration secs(std::uint64_t s) { return {s, 0}; }

}  // namespace

TEST(TransportRules, TimeLabels) {
    struct Case {
        std::uint64_t position, duration;
        const char* shown;
        const char* total;
    };
    const Case cases[] = {
        {0, 0, "00:00", "--:--"},
        {3599, 0, "59:59", "--:--"},
        {3600, 0, "01:00:00", "--:--"},
        {0, 3599, "00:00", "59:59"},
        {3599, 3599, "59:59", "59:59"},
        {3600, 3600, "01:00:00", "01:00:00"},
        {0, 3600, "00:00:00", "01:00:00"},
        {5000, 3599, "59:59", "59:59"},           // past the end shows the end
        {400000, 360000, "100:00:00", "100:00:00"}, // hours are not cut to two digits
        {61, 125, "01:01", "02:05"},
    };
    for (const Case& c : cases) {
        const auto [p, d] = transport::time_labels(secs(c.position), secs(c.duration));
        EXPECT_EQ(p, c.shown) << c.position << "/" << c.duration;
        EXPECT_EQ(d, c.total) << c.position << "/" << c.duration;
    }
    // Fractions are dropped, not rounded.
    EXPECT_EQ(transport::time_labels({59, 999'999'999}, secs(100)).first, "00:59");
}

TEST(TransportRules, PlanAroundTheSliderRoom) {
    // Labels 42 wide: the slider's room is exactly 200 from 586 to 616 points (the volume
    // slider shrinks first), below it the bar stacks.
    constexpr float T = 42;
    struct Case {
        std::size_t audio, subs;
        bool offered;
        float width;
        Plan plan;
    };
    const Case cases[] = {
        {1, 0, false, 585, {90, 74, 130, false, false, true, false}},
        {1, 1, false, 585, {90, 114, 130, false, true, true, true}},
        {2, 0, false, 585, {90, 114, 130, true, false, true, true}},
        {1, 0, false, 586, {60, 34, 130, false, false, false, false}},
        {1, 0, false, 616, {90, 34, 130, false, false, false, false}},
        {1, 0, false, 600, {74, 34, 130, false, false, false, false}},
        // One menu: on its own row until the slider keeps 200 beside it.
        {2, 0, false, 759, {90, 74, 130, true, false, false, true}},
        {2, 0, false, 760, {90, 34, 130, true, false, false, false}},
        {1, 0, true, 760, {90, 34, 130, false, true, false, false}},
        // Two menus.
        {2, 3, false, 895, {90, 74, 130, true, true, false, true}},
        {2, 3, false, 896, {90, 34, 130, true, true, false, false}},
    };
    for (const Case& c : cases) {
        const Plan got = transport::plan_for(c.audio, c.subs, c.offered, c.width, T);
        EXPECT_EQ(got, c.plan) << c.audio << " audio, " << c.subs << " subtitles, width " << c.width << ": volume "
                               << got.volume_width << " height " << got.height << " menus " << got.audio_menu
                               << got.subtitle_menu << " stacked " << got.stacked << " row " << got.menus_row;
    }
}

TEST(TransportRules, OneRowPlanLeavesOutMenusBelow96) {
    constexpr float T = 42;
    // Room 284: two menus would be 92 wide; the subtitle menu alone fits at 130.
    Plan p = transport::plan_one_row(2, 1, false, 700, T);
    EXPECT_FALSE(p.audio_menu);
    EXPECT_TRUE(p.subtitle_menu);
    EXPECT_EQ(p.menu_width, 130);
    EXPECT_EQ(p.height, 34);
    EXPECT_FALSE(p.stacked);
    // Room 392: both at 146 → capped at 130.
    p = transport::plan_one_row(2, 1, false, 808, T);
    EXPECT_TRUE(p.audio_menu && p.subtitle_menu);
    EXPECT_EQ(p.menu_width, 130);
    // Room 14: nothing fits.
    p = transport::plan_one_row(2, 1, false, 400, T);
    EXPECT_FALSE(p.audio_menu || p.subtitle_menu);
    // Only an audio menu that does not fit: left out.
    p = transport::plan_one_row(2, 0, false, 500, T);
    EXPECT_FALSE(p.audio_menu || p.subtitle_menu);
}

TEST(TransportRules, FindingUnderThePointer) {
    // A track from 8 to 208: 2 points a second over 100 s.
    const ImVec2 min(0, 0), max(216, 34);
    const std::vector<Finding> findings{{secs(10), std::nullopt}, {secs(13), std::nullopt}, {secs(20), secs(40)}};
    struct Case {
        float x, y;
        std::optional<std::uint64_t> start;
    };
    const Case cases[] = {
        {30, 17, 10},           // 2 points from the first mark, 4 from the second
        {31, 17, 10},           // halfway: the earlier
        {33, 17, 13},           // nearer the second
        {24, 17, 10},           // 4 points before the first
        {23, 17, std::nullopt}, // 5 points before
        {60, 17, std::nullopt}, // inside the span, on the track's line
        {60, 25, 20},           // 8 points below the middle: the span
        {60, 24.5f, std::nullopt},
        {95, 30, std::nullopt}, // past the span's end
        {-50, 17, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = transport::finding_at(findings, min, max, secs(100), c.x, c.y);
        if (c.start) EXPECT_EQ(got, std::optional(secs(*c.start))) << c.x << "," << c.y;
        else EXPECT_EQ(got, std::nullopt) << c.x << "," << c.y;
    }
    EXPECT_EQ(transport::finding_at({}, min, max, secs(100), 28, 17), std::nullopt);
    EXPECT_EQ(transport::finding_at(findings, min, max, secs(0), 28, 17), std::nullopt);
    EXPECT_EQ(transport::finding_at(findings, min, ImVec2(16, 34), secs(100), 8, 17), std::nullopt) << "no track";
    EXPECT_EQ(transport::finding_at(findings, min, max, secs(100), std::numeric_limits<float>::quiet_NaN(), 17), std::nullopt);
}

TEST(TransportRules, MuteMemory) {
    transport::Bar bar;
    EXPECT_EQ(bar.toggle_mute(60), 0);
    EXPECT_TRUE(bar.muted);
    EXPECT_EQ(bar.toggle_mute(0), 60);
    EXPECT_FALSE(bar.muted);
    EXPECT_EQ(bar.toggle_mute(0), 80) << "nothing remembered";
    EXPECT_TRUE(bar.volume_changed);
    EXPECT_EQ(bar.new_volume, 80);
    // The memory outlives a media change.
    EXPECT_EQ(bar.toggle_mute(35), 0);
    bar.reset_media();
    EXPECT_EQ(bar.toggle_mute(0), 35);
}

TEST(TransportRules, SubtitleOptionsAndSortedFindings) {
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    const auto options = transport::TrackMenus::subtitle_options({"English", "Deutsch"});
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[1], "English");
    EXPECT_EQ(options[2], "Deutsch");
    EXPECT_NE(options.front(), options.back());
    transport::Bar bar;
    bar.set_findings({{secs(5), secs(9)}, {secs(1), std::nullopt}, {secs(5), std::nullopt}});
    ASSERT_EQ(bar.findings.size(), 3u);
    EXPECT_EQ(bar.findings[0].start, secs(1));
    EXPECT_EQ(bar.findings[1].end, std::optional(secs(9))) << "stable among equal starts";
}

TEST(TransportRules, HoverTileCutFromTheSheet) {
    cw::player::scrub_preview::SpriteSheet sheet;
    sheet.width = 40;
    sheet.height = 20;
    sheet.tiles = 8;
    sheet.columns = 4;
    sheet.pixels.resize(40 * 20 * 4);
    for (std::size_t i = 0; i < sheet.pixels.size(); i += 4) {
        const std::size_t px = i / 4, x = px % 40, y = px / 40;
        sheet.pixels[i] = static_cast<std::uint8_t>(x / 10 + 4 * (y / 10));  // the tile number
        sheet.pixels[i + 3] = 255;
    }
    const auto tile = transport::tile_of(sheet, 6);
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->width, 10);
    EXPECT_EQ(tile->height, 10);
    for (std::size_t i = 0; i < tile->rgba.size(); i += 4) ASSERT_EQ(tile->rgba[i], 6);
    EXPECT_TRUE(transport::tile_of(sheet, 100)) << "past the last tile: the last";
    sheet.pixels.pop_back();
    EXPECT_FALSE(transport::tile_of(sheet, 0)) << "bytes that do not fit the size";
}

TEST(PlayerGeometry, PictureRectangle) {
    using player_view::picture_rect;
    // 1280×720 in 800×600: 800×450 centred.
    auto r = picture_rect(ImVec2(0, 0), ImVec2(800, 600), 1280, 720, 1.0f);
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(r->first.y, 75);
    EXPECT_FLOAT_EQ(r->second.y, 525);
    // Taller than the panel: full height, centred across.
    r = picture_rect(ImVec2(100, 0), ImVec2(900, 300), 640, 480, 1.0f);
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(r->first.x, 300);
    EXPECT_FLOAT_EQ(r->second.x, 700);
    // A sample aspect of 0, below zero or NaN counts as 1; 2 doubles the width.
    for (float s : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const auto q = picture_rect(ImVec2(0, 0), ImVec2(800, 600), 400, 400, s);
        ASSERT_TRUE(q);
        EXPECT_FLOAT_EQ(q->second.x - q->first.x, 600) << s;
    }
    const auto wide = picture_rect(ImVec2(0, 0), ImVec2(800, 600), 200, 200, 2.0f);
    EXPECT_FLOAT_EQ(wide->second.y - wide->first.y, 400);
    EXPECT_FALSE(picture_rect(ImVec2(0, 0), ImVec2(0, 600), 640, 360, 1));
    EXPECT_FALSE(picture_rect(ImVec2(0, 0), ImVec2(800, 600), 0, 360, 1));
}

TEST(PlayerGeometry, DecodeTarget) {
    using player_view::decode_target;
    using player_view::Size;
    EXPECT_EQ(decode_target(ImVec2(3, 1.7f), 1, 8192), std::nullopt) << "a 3-point window";
    EXPECT_EQ(decode_target(ImVec2(801, 451), 1, 8192), std::optional(Size{800, 450})) << "even";
    EXPECT_EQ(decode_target(ImVec2(400, 225), 2, 8192), std::optional(Size{800, 450})) << "pixels per point";
    EXPECT_EQ(decode_target(ImVec2(8000, 2000), 1, 4096), std::optional(Size{4096, 1024})) << "capped at M";
    EXPECT_EQ(decode_target(ImVec2(NAN, 300), 1, 4096), std::nullopt);
    // Worth a new pipe: 16 pixels and 5 % in a side.
    using player_view::resize_matters;
    EXPECT_FALSE(resize_matters({815, 450}, {800, 450}));
    EXPECT_FALSE(resize_matters({1900, 1080}, {1920, 1080})) << "20 pixels but only 1 %";
    EXPECT_TRUE(resize_matters({760, 450}, {800, 450}));
    EXPECT_TRUE(resize_matters({800, 300}, {800, 450}));
}

TEST(PlayerCues, SizeAndBounds) {
    EXPECT_EQ(player_view::cue_size(200), 14);
    EXPECT_EQ(player_view::cue_size(1000), 40);
    EXPECT_EQ(player_view::cue_size(500), 25);
    EXPECT_EQ(player_view::cue_size(437), 22) << "whole pixels, a size with a bake of its own";
    EXPECT_EQ(player_view::cue_size(NAN), 14);
    std::string many;
    for (int i = 0; i < 20; ++i) many += "line\n";
    const std::string eight = player_view::bounded_cue(many);
    EXPECT_EQ(std::count(eight.begin(), eight.end(), '\n'), 7) << eight;
    const std::string huge = player_view::bounded_cue(std::string(5000, 'a') + "\xC3\xA9");
    EXPECT_EQ(huge.size(), 1000u);
    EXPECT_EQ(player_view::bounded_cue("\xC3\xA9\xC3\xA9"), "\xC3\xA9\xC3\xA9") << "code points, not bytes";
    // Controls are made visible; a bidi override cannot reorder the line.
    EXPECT_EQ(player_view::bounded_cue("a\x1b[31mb").find('\x1b'), std::string::npos);
    EXPECT_EQ(player_view::bounded_cue("x\xE2\x80\xAEy").find("\xE2\x80\xAE"), std::string::npos);
}

namespace {

struct Bar {
    float x0, x1, y0, y1;
    ImU32 colour;
};

// The filled rectangles of a draw list, by their four-vertex quads.
std::vector<Bar> bars_of(const ImDrawList& dl) {
    std::vector<Bar> out;
    for (int i = 0; i + 3 < dl.VtxBuffer.Size; i += 4) {
        const ImDrawVert* v = &dl.VtxBuffer[i];
        out.push_back({v[0].pos.x, v[2].pos.x, v[0].pos.y, v[2].pos.y, v[0].col});
    }
    return out;
}

}  // namespace

struct PlayerWaveform : cw::test::KitFrames {
    std::vector<Bar> paint(ImVec2 min, ImVec2 max, std::vector<float> peaks, float fraction) {
        ImDrawList dl(ImGui::GetDrawListSharedData());
        dl.Flags = ImDrawListFlags_None;  // no anti-aliasing fringe: one quad a rectangle
        dl._ResetForNewFrame();
        dl.PushClipRectFullScreen();
        dl.PushTextureID(ImGui::GetIO().Fonts->TexID);
        player_view::paint_waveform(&dl, theme::palette(ThemeKind::Pearl), min, max, peaks, fraction);
        auto out = bars_of(dl);
        if (!out.empty()) out.pop_back();  // the play line
        return out;
    }
};

TEST_F(PlayerWaveform, BarsFromPeaks) {
    frame(1, ImVec2(-1, -1), false, [] {});
    const auto& p = theme::palette(ThemeKind::Pearl);
    const ImU32 played = theme::to_u32(p.brand_ink), ahead = theme::to_u32(p.muted);
    // A box 2 points wide: one bar, the largest peak of all, full height.
    auto bars = paint(ImVec2(0, 0), ImVec2(2, 100), {0.1f, 0.8f, 0.3f}, 0);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_NEAR(bars[0].y1 - bars[0].y0, 100, 0.01);
    // All zero: 2-point bars.
    bars = paint(ImVec2(0, 0), ImVec2(300, 100), std::vector<float>(500, 0.0f), 0);
    ASSERT_EQ(bars.size(), 100u);
    for (const Bar& b : bars) EXPECT_NEAR(b.y1 - b.y0, 2, 0.01);
    // Fewer peaks than width / 3: one bar a peak, each (w / n) × 2/3 wide, centred.
    bars = paint(ImVec2(0, 0), ImVec2(300, 100), {0.5f, 1.0f, NAN, 0.25f}, 0.5f);
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_NEAR(bars[0].x1 - bars[0].x0, 50, 0.01);
    EXPECT_NEAR((bars[1].x0 + bars[1].x1) / 2, 112.5f, 0.01);
    EXPECT_NEAR(bars[0].y1 - bars[0].y0, 50, 0.01);
    EXPECT_NEAR(bars[2].y1 - bars[2].y0, 2, 0.01) << "a peak that is no number";
    // Colour by the play line at 150: the first two bars are played.
    EXPECT_EQ(bars[0].colour, played);
    EXPECT_EQ(bars[1].colour, played);
    EXPECT_EQ(bars[2].colour, ahead);
    EXPECT_TRUE(paint(ImVec2(0, 0), ImVec2(300, 100), {}, 0).empty());
}

// The bar's layout as a pure function over the plans above: the buttons from the left, the volume
// and mute at the right end, the slider between its two labels after the buttons or on a row of its
// own, the menus beside the mute button or on a row of their own; too low an area takes the
// one-row plan; nothing has a negative width however narrow.
TEST(BarLayout, PartsFollowThePlanAtEveryWidthAndHeight) {
    constexpr float T = 42;
    struct Case {
        std::size_t audio, subs;
        float width, height;  // the area given
    };
    const Case cases[] = {
        {1, 0, 900, 34},  {1, 0, 600, 74},  {1, 0, 585, 74},  {2, 3, 896, 34}, {2, 3, 895, 74},
        {2, 0, 759, 74},  {2, 3, 585, 114}, {2, 3, 585, 34},  {1, 0, 120, 74}, {2, 3, 40, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.audio << " audio, " << c.subs << " subtitles, " << c.width << " x " << c.height);
        const ImVec2 min(10, 500), max(10 + c.width, 500 + c.height);
        const Plan planned = transport::plan_for(c.audio, c.subs, false, c.width, T);
        const transport::BarLayout l = transport::bar_layout(min, max, planned, c.audio, c.subs, false, T);
        const Plan want = planned.height > c.height ? transport::plan_one_row(c.audio, c.subs, false, c.width, T) : planned;
        EXPECT_EQ(l.plan, want);
        const float top = min.y + std::max(0.0f, (c.height - want.height) / 2);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(l.buttons[i].min.x, min.x + 40 * float(i));
            EXPECT_FLOAT_EQ(l.buttons[i].min.y, top);
            EXPECT_FLOAT_EQ(l.buttons[i].max.x - l.buttons[i].min.x, 34);
        }
        EXPECT_FLOAT_EQ(l.volume.max.x, max.x);
        EXPECT_FLOAT_EQ(l.volume.max.x - l.volume.min.x, want.volume_width);
        EXPECT_FLOAT_EQ(l.mute.max.x, l.volume.min.x - 6);
        // The slider between its labels, 10 from each, never narrower than nothing.
        EXPECT_FLOAT_EQ(l.position_label.max.x - l.position_label.min.x, T);
        EXPECT_FLOAT_EQ(l.slider.min.x, l.position_label.max.x + 10);
        EXPECT_GE(l.slider.max.x, l.slider.min.x);
        EXPECT_FLOAT_EQ(l.slider.min.y, l.position_label.min.y);
        if (want.stacked) {
            EXPECT_FLOAT_EQ(l.position_label.min.x, min.x);
            EXPECT_FLOAT_EQ(l.duration_label.max.x, max.x);
            EXPECT_FLOAT_EQ(l.slider.min.y, top + 40);
        } else {
            EXPECT_FLOAT_EQ(l.position_label.min.x, min.x + 3 * 40 + 34 + 8);
            EXPECT_FLOAT_EQ(l.slider.min.y, top);
        }
        // The menus: shown as planned, beside the mute button or on their own row at the left.
        EXPECT_EQ(l.audio_menu.max.x > l.audio_menu.min.x, want.audio_menu);
        EXPECT_EQ(l.subtitle_menu.max.x > l.subtitle_menu.min.x, want.subtitle_menu);
        for (const auto* m : {&l.audio_menu, &l.subtitle_menu}) {
            if (m->max.x <= m->min.x) continue;
            EXPECT_FLOAT_EQ(m->max.x - m->min.x, want.menu_width);
            if (want.menus_row) {
                EXPECT_GT(m->min.y, l.slider.min.y - (want.stacked ? 0 : 1));
            } else {
                EXPECT_FLOAT_EQ(m->min.y, top);
                EXPECT_LE(m->max.x, l.mute.min.x - 14);
                EXPECT_GE(m->min.x, l.duration_label.max.x + 14);
            }
        }
        if (want.audio_menu && want.subtitle_menu) { EXPECT_FLOAT_EQ(l.subtitle_menu.min.x, l.audio_menu.max.x + 6); }
    }
}
