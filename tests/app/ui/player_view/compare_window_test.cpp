// The comparison in the player card under Xvfb: a red source and a blue result side by side at
// the divider, the divider dragged to its limits, a second comparison replacing the first, the
// close by Escape that leaves the markers alone, Back to the panel where it was paused, a side
// without pictures, and the notice without a video.
#include <gtest/gtest.h>

#include "tests/app/ui/player_view/window.h"
#include "app/ui/kit/access.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "core/i18n.h"
#include "support/skip.h"
#include "support/tempdir.h"

using namespace cw::app::ui;
using cw::test::count_pixels;
using cw::test::PaneWindow;
using player_view::PlayerStatus;
using K = player_view::Transport::Kind;
namespace fs = std::filesystem;
using PE = cw::app::script::PointerEvent;

namespace {

// Same size as the 640 × 360 pictures the sides are given, at 25 pictures a second; one flat
// colour lets the pixel counts below tell which file a half shows.
fs::path coloured(const fs::path& dir, const std::string& name, const std::string& colour, int seconds) {
    const fs::path p = dir / name;
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":s=640x360:r=25:d=" + std::to_string(seconds),
                          "-c:v", "libx264", "-pix_fmt", "yuv420p", p.string()});
    return p;
}

// Looks the texture up by name in the draw records, so it tells that a side's picture was drawn,
// not what the picture holds; the screenshots check that.
bool drawn(const char* name) {
    for (const auto& t : records::textures())
        if (t.name == name) return true;
    return false;
}
// Matches a whole recorded text, not part of one, so a changed word or dash makes it false.
bool painted(std::string_view text) {
    for (const auto& t : records::texts())
        if (t.text == text) return true;
    return false;
}

// Each channel must lie strictly within 40 of the wanted one, which absorbs the colour shift of
// video coding. The values are captured by copy because the returned function outlives the
// arguments.
auto near(int r, int g, int b) {
    return [=](int R, int G, int B) { return std::abs(R - r) < 40 && std::abs(G - g) < 40 && std::abs(B - b) < 40; };
}

}  // namespace

// One window runs through numbered phases, advanced by the step function once its condition holds.
// Returning true asks for another frame and false ends the run. Results are stored in locals and
// checked after the run, so a phase that is never reached shows up as an empty value.
TEST(CompareWindow, SidesDividerReplaceCloseAndBack) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::TempDir dir("cw-compare-window");
    const fs::path source = coloured(dir.path(), "red.mp4", "red", 6);
    const fs::path blue = coloured(dir.path(), "blue.mp4", "blue", 4);
    // Given as a number because ffmpeg's named "green" is the darker 0x008000: its 128 would be
    // far outside the 40 allowed around 255.
    const fs::path green = coloured(dir.path(), "green.mp4", "0x00FF00", 4);
    const fs::path wav = dir.path() / "tone.wav";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=3", wav.string()});
    cw::player::markers::MarkersStore store{dir.path() / "markers"};

    PaneWindow w;
    w.create = [&](PlayerView& v) {
        v.markers_store = store;
        v.open(source, cw::test::ffmpeg_path().parent_path());
    };
    // "wait" counts frames inside a phase, so it goes back to zero before a phase that counts
    // again.
    int phase = 0, wait = 0;
    std::optional<records::Rect> grab;
    std::optional<cw::player::media_time::Duration> kept;
    std::vector<std::string> failures;
    std::optional<shell::Screenshot> sides, replaced, half;
    float right_edge = 0, left_edge = 0;
    bool paused_text = false, half_text = false, closed_by_escape = false, back_at_kept = false;
    std::optional<cw::app::ui::access::Node> divider_node;
    bool divider_stop = false;
    // Records the reason and returns false, so "return fail(...)" both notes the failure and ends
    // the run. The reasons are reported after the window has closed.
    auto fail = [&](std::string why) {
        failures.push_back(std::move(why));
        return false;
    };
    w.step = [&](shell::Frame& f, int n) {
        PlayerView& v = w.view;
        // The frame number runs over all phases, so this bounds the whole test: a phase whose
        // condition never comes true ends here with its number.
        if (n > 6000) return fail("too many frames in phase " + std::to_string(phase));
        if (v.refusal) return fail("refused: " + v.refusal->str());
        auto* mouse = f.plugins ? &cw::app::script::Mouse::of(*f.plugins) : nullptr;
        if (!mouse) return fail("no scripted pointer");
        switch (phase) {
            case 0:  // the source shown and paused at 1 s, markers set
                if (v.status().kind != PlayerStatus::Kind::Shown) return true;
                v.input_command({K::Pause});
                // The pause and seek come before the mark, so the in marker lands at the position
                // that the comparison later keeps; the stored marker is compared with it at the
                // end.
                v.input_command({K::Seek, {1, 0}});
                v.input_command({K::MarkIn});
                phase = 1;
                return true;
            case 1:
                // The counter starts only once the marker exists, since the first condition
                // returns before it is raised. The comparison is then asked for on the twentieth
                // such frame.
                if (!v.media->in_marker || ++wait < 20) return true;
                if (auto refused = v.compare(blue, "-ss 2 -i in.mp4 -t 2 out.mp4")) return fail("refused: " + *refused);
                wait = 0;
                phase = 2;
                return true;
            case 2:  // both pictures drawn: take a picture
                if (v.outbox.compare_notice) return fail("notice: " + *v.outbox.compare_notice);
                if (!v.comparison || !drawn("compare-0") || !drawn("compare-1")) return true;
                // Tested with == so the picture is asked for once. The shot may arrive in a later
                // frame, and the phase stays here until it does.
                if (++wait == 5) w.snap(f);
                if (w.shot) {
                    sides = std::move(w.shot);
                    w.shot.reset();
                    kept = v.comparison->kept;
                    // The grab area is recognised by its size, 22 × 64 within half a pixel;
                    // another widget of that size would be taken for it.
                    for (const auto& wd : records::widgets())
                        if (std::abs(wd.rect.max.x - wd.rect.min.x - 22) < 0.5f && std::abs(wd.rect.max.y - wd.rect.min.y - 64) < 0.5f)
                            grab = wd.rect;
                    if (!grab) return fail("no divider grab area");
                    // The divider reports itself as a slider at its place in the Tab order.
                    for (const auto& node : cw::app::ui::access::nodes())
                        if (node.label == cw::i18n::t("Compare.Divider")) divider_node = node;
                    if (divider_node) {
                        const auto& stops = cw::app::ui::kit::focus_stops();
                        divider_stop = std::find(stops.begin(), stops.end(), divider_node->id) != stops.end();
                    }
                    const ImVec2 c((grab->min.x + grab->max.x) / 2, (grab->min.y + grab->max.y) / 2);
                    // Pressed at the centre, dragged 100 to the right, then to 795, close to the
                    // right edge of the 800 wide window and beyond the divider's limit. The next
                    // phase gives these five events twelve frames to take effect.
                    for (auto e : {PE{PE::Kind::Moved, c}, PE{PE::Kind::Pressed, c}, PE{PE::Kind::Moved, ImVec2(c.x + 100, c.y)},
                                   PE{PE::Kind::Moved, ImVec2(795, c.y)}, PE{PE::Kind::Released, ImVec2(795, c.y)}})
                        mouse->push(e);
                    wait = 0;
                    phase = 3;
                }
                return true;
            case 3:
                if (++wait < 12) return true;
                right_edge = v.comparison->divider;
                {
                    // The divider has moved, so the recorded grab area is out of date sideways and
                    // x is worked out anew. The card spans 18 to 782, so a divider at 0.92 stands
                    // at 18 + 0.92 * 764 = 720.88. The height has not changed.
                    const float x = 18 + right_edge * (800 - 36);
                    const float y = (grab->min.y + grab->max.y) / 2;
                    for (auto e : {PE{PE::Kind::Moved, ImVec2(x, y)}, PE{PE::Kind::Pressed, ImVec2(x, y)},
                                   PE{PE::Kind::Moved, ImVec2(x - 200, y)}, PE{PE::Kind::Moved, ImVec2(2, y)},
                                   PE{PE::Kind::Released, ImVec2(2, y)}})
                        mouse->push(e);
                }
                wait = 0;
                phase = 4;
                return true;
            case 4:
                if (++wait < 12) return true;
                left_edge = v.comparison->divider;
                v.comparison->divider = 0.5f;
                if (auto refused = v.compare(green, "-ss 2")) return fail("refused: " + *refused);
                wait = 0;
                phase = 5;
                return true;
            case 5: {  // the second replaces the first: its green, never blue
                // The first comparison may still be open while the second is being probed, so the
                // pending request is checked first; after it has gone, an open comparison is the
                // new one.
                if (v.comparing) return true;
                if (!v.comparison) return fail("the second comparison did not open");
                if (!drawn("compare-0") || !drawn("compare-1")) return true;
                if (++wait == 5) w.snap(f);
                if (!w.shot) return true;
                replaced = std::move(w.shot);
                w.shot.reset();
                v.input_command({K::ClearMarkers});
                wait = 0;
                phase = 6;
                return true;
            }
            case 6:  // Escape's ClearMarkers closed it; the markers stand
                // The command that clears markers is taken by the open comparison as a close. Both
                // halves matter: the comparison is gone and the in marker is still set.
                closed_by_escape = !v.comparison && v.media && v.media->in_marker.has_value();
                if (auto refused = v.compare(wav, "")) return fail("refused: " + *refused);
                phase = 7;
                return true;
            case 7:  // a result without pictures: its half says so, the source plays on
                if (v.comparing || !v.comparison) return true;
                // Read from the current frame's texts, and required together with the source's
                // texture, so the picture shows the message and a working source side by side.
                half_text = painted("This side could not be opened");
                if (!half_text || !drawn("compare-0")) return true;
                if (++wait == 3) w.snap(f);
                if (!w.shot) return true;
                half = std::move(w.shot);
                w.shot.reset();
                // The button is clicked at the centre of its label, found among the texts of this
                // frame.
                for (const auto& t : records::texts())
                    if (t.text == "Back to the player")
                        for (auto e : {PE{PE::Kind::Moved, t.centre}, PE{PE::Kind::Pressed, t.centre}, PE{PE::Kind::Released, t.centre}})
                            mouse->push(e);
                wait = 0;
                phase = 8;
                return true;
            case 8:  // Back: the panel where it was paused
                // Up to 59 more frames for the click to work; then the right-hand side records the
                // failure and returns false.
                if (v.comparison) return ++wait < 60 || fail("Back did not close the comparison");
                back_at_kept = v.media && kept && v.media->controller.player.position() == *kept;
                if (auto refused = v.compare(blue, "")) return fail("refused: " + *refused);
                // The video is closed while the probe is still pending. The comparison must open
                // all the same, but there is no paused position to name, so the general notice is
                // expected.
                v.close_media();
                phase = 9;
                return true;
            case 9:  // opened with no video in the panel
                if (v.comparing || !v.comparison) return true;
                paused_text = painted("Player paused \xE2\x80\x94 Back returns to it");
                // Ends the run as soon as the notice is painted, or after 100 frames without it;
                // the check after the run then fails.
                return !paused_text && ++wait < 100;
        }
        return false;
    };
    w.run();
    for (const auto& why : failures) ADD_FAILURE() << why;
    ASSERT_TRUE(sides);
    cw::test::save_png(*sides, "compare-sides.png");
    // The card: 18 in, the bar below. The divider at the middle: red left, blue right.
    EXPECT_GT(count_pixels(*sides, 40, 150, 380, 400, near(255, 0, 0)), 0.9 * 340 * 250);
    // The area is 340 by 250, 85000 pixels, of which over 76500 must match. The divider at one
    // half stands at 18 + 0.5 * 764 = 400, so both areas keep 20 pixels clear of it.
    EXPECT_GT(count_pixels(*sides, 420, 150, 760, 400, near(0, 0, 255)), 0.9 * 340 * 250);
    EXPECT_EQ(count_pixels(*sides, 420, 150, 760, 400, near(255, 0, 0)), 0);
    // Both drags went past the card's usable range, so these are the limits the divider is held
    // to, not positions of the pointer.
    EXPECT_FLOAT_EQ(right_edge, 0.92f);
    EXPECT_FLOAT_EQ(left_edge, 0.08f);
    ASSERT_TRUE(replaced);
    cw::test::save_png(*replaced, "compare-replaced.png");
    EXPECT_GT(count_pixels(*replaced, 420, 150, 760, 400, near(0, 255, 0)), 0.9 * 340 * 250);
    EXPECT_EQ(count_pixels(*replaced, 420, 150, 760, 400, near(0, 0, 255)), 0) << "no picture of the first";
    EXPECT_TRUE(closed_by_escape);
    // Loaded from disk through the test's own store, so it checks what was written and not just
    // the view's state.
    EXPECT_EQ(store.load(source).start, kept) << "the marker set before stays, written once";
    ASSERT_TRUE(half);
    cw::test::save_png(*half, "compare-half.png");
    EXPECT_TRUE(half_text);
    EXPECT_GT(count_pixels(*half, 40, 150, 380, 400, near(255, 0, 0)), 0.9 * 340 * 250) << "the source plays on";
    EXPECT_TRUE(back_at_kept);
    EXPECT_TRUE(paused_text);
    ASSERT_TRUE(divider_node) << "the divider is in the accessibility records";
    EXPECT_EQ(divider_node->role, cw::app::ui::access::Role::Slider);
    EXPECT_EQ(divider_node->value_text, "50 %");
    EXPECT_TRUE(divider_stop) << "the divider is a Tab stop";
}

TEST(CompareNotice, PausedAtInTheInterfaceLanguage) {
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    // 3725 s is 1 h (3600), 2 min (120) and 5 s; the 500 ns are dropped. The escapes spell the
    // dash in UTF-8.
    EXPECT_EQ(compare_view::paused_notice(cw::player::media_time::Duration{3725, 500}),
              "Player paused at 01:02:05 \xE2\x80\x94 Back returns there");
    EXPECT_EQ(compare_view::paused_notice(std::nullopt), "Player paused \xE2\x80\x94 Back returns to it");
}
