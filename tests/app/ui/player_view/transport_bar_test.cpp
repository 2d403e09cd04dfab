// The transport bar driven frame by frame with a stand-in pointer on a fake clock: a drag seeks
// at most once per 80 ms, a release near a finding's mark seeks to the finding, a hover tile is
// uploaded only when it changes, the mute button keeps its memory, and a click seeks whenever its
// target is not the position.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/app/ui/kit/frames.h"
#include "app/ui/kit/records.h"
#include "app/ui/shell/texture.h"
#include "app/ui/player_view/transport.h"

using namespace cw::app::ui;
using K = player_view::Transport::Kind;
using Duration = cw::player::media_time::Duration;

namespace {

Duration secs(std::uint64_t s) { return {s, 0}; }

struct BarFrames : cw::test::KitFrames {
    transport::Bar bar;
    transport::BarInput in;
    const cw::player::scrub_preview::SpriteSheet* sheet = nullptr;
    std::vector<transport::BarRequest> sent;
    records::Rect slider{};
    int made = 0;

    BarFrames() {
        in.duration = secs(100);
        in.position = secs(10);
        in.times = {"00:10", "01:40", 44};
        in.plan = transport::plan_for(1, 0, false, 760, 44);
        texture::set_maker([this](int, int, std::span<const std::uint8_t>) {
            return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(++made));
        });
        texture::set_releaser([](ImTextureID) {});
    }
    ~BarFrames() override {
        bar.sprite.reset();
        texture::set_maker({});
        texture::set_releaser({});
    }

    void at(double t, ImVec2 mouse, bool down) {
        frame(t, mouse, down, [&] {
            const auto now = transport::Instant{} + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                        std::chrono::duration<double>(t));
            auto got = bar.show(ImVec2(20, 500), ImVec2(780, 534), in, {}, sheet, now);
            sent.insert(sent.end(), got.begin(), got.end());
            // The widest click-sensing rectangle is the position slider.
            float widest = 0;
            for (const auto& w : records::widgets())
                if (w.rect.max.x - w.rect.min.x > widest) {
                    widest = w.rect.max.x - w.rect.min.x;
                    slider = w.rect;
                }
        });
    }
    std::vector<Duration> seeks() const {
        std::vector<Duration> out;
        for (const auto& r : sent)
            if (const auto* t = std::get_if<player_view::Transport>(&r); t && t->kind == K::Seek) out.push_back(t->at);
        return out;
    }
    // The pointer's x over the track at time `s` of 100.
    float x_of(double s) const {
        const auto track = transport::track_of(slider.min, slider.max);
        return track.left + float(s / 100) * (track.right - track.left);
    }
    float mid_y() const { return (slider.min.y + slider.max.y) / 2; }
};

}  // namespace

TEST_F(BarFrames, ADragSeeksAtMostEvery80Ms) {
    at(1.0, ImVec2(0, 0), false);
    ASSERT_GT(slider.max.x - slider.min.x, 200);
    // Pressed at 10 s, dragged to 60 s over 500 ms at 60 frames a second, then released.
    double t = 1.0;
    at(t, ImVec2(x_of(10), mid_y()), true);
    for (int i = 1; i <= 30; ++i) {
        t = 1.0 + i / 60.0;
        at(t, ImVec2(x_of(10 + 50.0 * i / 30), mid_y()), true);
    }
    at(t + 1 / 60.0, ImVec2(x_of(60), mid_y()), false);
    const auto s = seeks();
    EXPECT_LE(s.size(), 7u);
    EXPECT_GE(s.size(), 5u);
    ASSERT_FALSE(s.empty());
    EXPECT_NEAR(s.back().as_seconds(), 60, 0.3) << "the release seeks where the pointer let go";
    for (std::size_t i = 1; i < s.size(); ++i) EXPECT_NE(s[i], s[i - 1]) << "no seek repeated";
}

TEST_F(BarFrames, AReleaseNearAFindingSeeksToIt) {
    bar.set_findings({{secs(30), std::nullopt}});
    at(1.0, ImVec2(0, 0), false);
    struct Case {
        float dx;
        bool to_finding;
    } cases[] = {{3, true}, {5, false}, {0, true}};
    double t = 2;
    for (const Case& c : cases) {
        sent.clear();
        bar.last_seek.reset();
        at(t, ImVec2(x_of(30), mid_y()), false);
        at(t + 0.02, ImVec2(x_of(30), mid_y()), true);
        at(t + 0.04, ImVec2(x_of(30) + c.dx, mid_y()), true);
        at(t + 0.06, ImVec2(x_of(30) + c.dx, mid_y()), false);
        t += 1;
        const auto s = seeks();
        ASSERT_FALSE(s.empty()) << c.dx;
        if (c.to_finding) EXPECT_EQ(s.back(), secs(30)) << c.dx;
        else EXPECT_NEAR(s.back().as_seconds(), 30 + c.dx * 100 / (x_of(100) - x_of(0)), 0.02) << c.dx;
        if (!c.to_finding) { EXPECT_NE(s.back(), secs(30)); }
    }
}

TEST_F(BarFrames, HoverTileUploadedOnlyOnChange) {
    cw::player::scrub_preview::SpriteSheet s;
    s.file = "/cache/sheet.sprite2.png";
    s.width = 1600;
    s.height = 900;
    s.duration = secs(100);
    s.pixels.assign(1600 * 900 * 4, 200);
    sheet = &s;
    at(1.0, ImVec2(0, 0), false);
    const float y = mid_y();
    at(1.1, ImVec2(x_of(20.2), y), false);
    at(1.2, ImVec2(x_of(20.2), y), false);
    at(1.3, ImVec2(x_of(20.6), y), false);  // the same tile
    EXPECT_EQ(bar.uploads, 1u);
    bool drawn = false;
    for (const auto& t : records::textures()) drawn |= t.name == "scrub-preview";
    EXPECT_TRUE(drawn);
    at(1.4, ImVec2(x_of(45.5), y), false);
    EXPECT_EQ(bar.uploads, 2u);
    at(1.5, ImVec2(x_of(45.5), 100), false);  // away from the slider: no preview
    at(1.6, ImVec2(x_of(45.5), y), false);
    EXPECT_EQ(bar.uploads, 2u);
    // A sheet whose bytes do not fit its size shows no picture.
    s.pixels.pop_back();
    s.file = "/cache/other.sprite2.png";
    at(1.7, ImVec2(x_of(70), y), false);
    EXPECT_FALSE(bar.sprite);
    EXPECT_EQ(bar.uploads, 2u);
}

TEST_F(BarFrames, MuteButtonAndVolumeRequests) {
    in.volume = 60;
    at(1.0, ImVec2(0, 0), false);
    // The mute button: 6 left of the volume slider, 34 wide.
    const float mute_x = 780 - in.plan.volume_width - 6 - 17;
    const ImVec2 mute(mute_x, 517);
    at(1.1, mute, false);
    at(1.2, mute, true);
    at(1.3, mute, false);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(std::get<transport::Volume>(sent.back()).value, 0);
    in.volume = 0;
    sent.clear();
    at(2.0, mute, false);
    at(2.1, mute, true);
    at(2.2, mute, false);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(std::get<transport::Volume>(sent.back()).value, 60);
}

// A click seeks whenever its target is not where the position stands, whatever the previous click
// asked for; a click on the position itself asks for nothing. One pixel, clicked again and again.
TEST_F(BarFrames, AClickSeeksWheneverItsTargetIsNotThePosition) {
    at(1.0, ImVec2(0, 0), false);
    struct Case {
        std::optional<double> position;  // where the player stands before the click; none: where the last seek went
        bool seeks;
        const char* what;
    } cases[] = {
        {10, true, "the first click"},
        {std::nullopt, false, "the same pixel where that seek landed"},
        {0, true, "the same pixel after the position went to the start"},
        {40, true, "the same pixel after playback moved the position"},
    };
    std::optional<Duration> target;
    double t = 2;
    for (const Case& c : cases) {
        sent.clear();
        in.position = c.position ? Duration{static_cast<std::uint64_t>(*c.position), 0} : *target;
        at(t, ImVec2(x_of(75), mid_y()), false);
        at(t + 0.02, ImVec2(x_of(75), mid_y()), true);
        at(t + 0.04, ImVec2(x_of(75), mid_y()), false);
        t += 1;
        const auto s = seeks();
        EXPECT_EQ(s.size(), c.seeks ? 1u : 0u) << c.what;
        if (s.empty()) continue;
        EXPECT_NEAR(s.back().as_seconds(), 75, 0.2) << c.what;
        if (target) {
            EXPECT_EQ(s.back(), *target) << c.what;
        }
        target = s.back();
    }
}
