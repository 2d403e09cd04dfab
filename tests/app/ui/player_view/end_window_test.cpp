// The end of play in the player card under Xvfb, without any sound output (the position then
// moves on the monotonic clock): playback ends at the media's end, and the picture left on
// show at the end is the media's last one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/ui/player_view/window.h"
#include "app/ui/kit/access.h"
#include "app/ui/kit/records.h"
#include "core/i18n.h"
#include "core/player/player.h"
#include "support/playback.h"
#include "support/skip.h"
#include "support/tempdir.h"

using namespace cw::app::ui;
using cw::test::PaneWindow;
using K = player_view::Transport::Kind;
namespace fs = std::filesystem;
namespace pp = cw::player::player;

namespace {

// The number a picture of a numbered clip carries, at whatever size it was decoded: its three
// fields are read in the middle of their blocks.
int number_shown(const PlayerView& v) {
    if (!v.media) return -1;
    const auto& p = v.media->controller.player;
    if (!p.current || !p.current->frame || p.current->generation != p.seeks) return -1;
    const auto& f = *p.current->frame;
    const auto planes = f.planes();
    if (!planes || f.width < 8 || f.height < 8) return -1;
    auto digit = [&](double x, double y) {
        const auto px = static_cast<std::uint32_t>(x * f.width), py = static_cast<std::uint32_t>(y * f.height);
        return static_cast<int>(std::lround((planes->y[py * f.width + px] - 16) / 14.0));
    };
    return digit(0.25, 0.5) + 16 * digit(0.75, 0.5) + 256 * digit(0.5, 0.12);
}

// A clip whose pictures carry their number as `numbered_clip`'s do, at 60, then 30, then 10
// pictures a second (`each` pictures of each), kept at those times in an MP4.
fs::path variable_rate_clip(const fs::path& dir, int each) {
    const fs::path out = dir / "steps.mp4";
    const std::string n = std::to_string(each), two = std::to_string(2 * each), all = std::to_string(3 * each);
    const std::string at = "if(lt(N," + n + "),N/60,if(lt(N," + two + ")," + n + "/60+(N-" + n + ")/30," + n + "/60+" +
                           n + "/30+(N-" + two + ")/10))/TB";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i",
                          "color=c=black:s=64x48:r=60,trim=end_frame=" + all +
                              ",format=yuv420p,geq=lum='if(lt(Y,H/4),16+14*floor(N/256),"
                              "if(lt(X,W/2),16+14*mod(N,16),16+14*mod(floor(N/16),16)))':cb=128:cr=128,setpts='" +
                              at + "'",
                          "-fps_mode", "vfr", "-video_track_timescale", "600", "-c:v", "libx264", "-qp", "0",
                          "-pix_fmt", "yuv420p", out.string()});
    return out;
}

// What the transport bar drew in the last frame: whether its position label reads the duration
// as the duration label does, and whether its toggle offers to play.
struct BarShown {
    bool at_end = false;
    bool offers_play = false;
};
BarShown bar_shown() {
    BarShown b;
    b.at_end = std::count_if(records::texts().begin(), records::texts().end(),
                             [](const records::Text& t) { return t.text == "00:20"; }) == 2;
    const std::string play(cw::i18n::text_at(cw::i18n::ENGLISH, "Player.Play"));
    for (const auto& n : access::nodes()) b.offers_play = b.offers_play || (n.role == access::Role::Button && n.label == play);
    return b;
}

}  // namespace

// A 20 s clip with sound, played muted, in a window drawn only when the pane asks: End, five
// seconds back, then play. The player ends at the end, and the frame in which it ends draws the
// bar at 00:20 with its Play button: no frame follows it to mend a bar drawn before the end.
TEST(EndWindow, PlayingWithoutSoundOutputEndsAtTheEnd) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::i18n::CURRENT = cw::i18n::ENGLISH;
    cw::test::TempDir dir("cw-end-mono");
    const fs::path clip = cw::test::numbered_clip(dir.path(), "twenty.mkv", 20, 20);
    PaneWindow w;
    w.repaint_each_frame = false;
    w.create = [&](PlayerView& v) { v.open(clip, cw::test::ffmpeg_path().parent_path()); };
    enum class Stage { Opening, AtEnd, Back, Playing, Done } stage = Stage::Opening;
    int before_end = -1;
    BarShown last_bar;
    w.step = [&](shell::Frame& f, int) {
        if (w.view.refusal) return false;
        // Only the play's frames are left to the pane; the test's own steps ask for theirs.
        if (stage != Stage::Playing) f.waker.repaint_after(std::chrono::milliseconds(10));
        if (!w.view.media) return true;
        const auto& p = w.view.media->controller.player;
        switch (stage) {
            case Stage::Opening:
                if (!pp::is<pp::Ready>(p.state) || number_shown(w.view) != 0) break;
                w.view.input_command({K::End, {}, 0, {}});
                stage = Stage::AtEnd;
                break;
            case Stage::AtEnd:
                if (!pp::is<pp::Ended>(p.state) || number_shown(w.view) != 499) break;
                w.view.input_command({K::SeekBack, {5, 0}, 0, {}});
                stage = Stage::Back;
                break;
            case Stage::Back:
                if (!pp::is<pp::Paused>(p.state) || number_shown(w.view) != 375) break;
                before_end = number_shown(w.view);
                w.view.input_command({K::Toggle, {}, 0, {}});
                stage = Stage::Playing;
                break;
            case Stage::Playing:
                if (!pp::is<pp::Ended>(p.state)) break;
                last_bar = bar_shown();
                stage = Stage::Done;
                return false;
            case Stage::Done: return false;
        }
        return true;
    };
    w.run();
    ASSERT_FALSE(w.view.refusal) << w.view.refusal->str();
    EXPECT_EQ(before_end, 375) << "five seconds back from the end";
    ASSERT_EQ(stage, Stage::Done) << "the player never ended";
    EXPECT_EQ(w.view.media->controller.player.position(), (cw::player::media_time::Duration{20, 0}));
    EXPECT_TRUE(last_bar.at_end) << "the bar of the last frame reads 00:20";
    EXPECT_TRUE(last_bar.offers_play) << "the bar of the last frame offers Play";
}

namespace {

struct RateCase {
    int each;                                     // pictures in each part
    std::optional<cw::player::frame::Rate> rate;  // none: the one the probe gives
};

void plays_to_its_last_picture(const std::vector<RateCase>& cases) {
    cw::test::WindowEnv env;
    if (!env.ok()) CW_SKIP() << "Xvfb could not start";
    cw::test::TempDir dir("cw-end-vfr");
    for (const auto& c : cases) {
        fs::create_directories(dir.path() / std::to_string(c.each));
        const fs::path clip = variable_rate_clip(dir.path() / std::to_string(c.each), c.each);
        const std::string at = c.rate ? std::to_string(c.rate->num) + "/" + std::to_string(c.rate->den) : "probed";
        PaneWindow w;
        w.repaint_each_frame = false;
        w.create = [&](PlayerView& v) { v.open(clip, cw::test::ffmpeg_path().parent_path()); };
        enum class Stage { Opening, Restarting, Playing, Done } stage = Stage::Opening;
        int last = -1;
        w.step = [&](shell::Frame& f, int) {
            if (w.view.refusal) return false;
            if (!w.view.media) return true;
            auto& m = *w.view.media;
            const auto& p = m.controller.player;
            if (const int n = number_shown(w.view); n >= 0) last = n;
            // Only the play's frames are left to the pane; the test's own steps ask for theirs.
            if (stage != Stage::Playing || !pp::is<pp::Playing>(p.state))
                f.waker.repaint_after(std::chrono::milliseconds(10));
            switch (stage) {
                case Stage::Opening:
                    if (!pp::is<pp::Ready>(p.state) || number_shown(w.view) != 0) return true;
                    if (c.rate) {
                        // The pictures decoded again from the start at the case's rate.
                        m.frame_rate = *c.rate;
                        m.controller.rate = *c.rate;
                        m.controller.picture_period = player_view::picture_period(*c.rate);
                        w.view.input_command({K::Start, {}, 0, {}});
                    }
                    stage = Stage::Restarting;
                    return true;
                case Stage::Restarting:
                    if (pp::is<pp::Seeking>(p.state) || number_shown(w.view) < 0) return true;
                    w.view.input_command({K::Play, {}, 0, {}});
                    stage = Stage::Playing;
                    return true;
                case Stage::Playing:
                    if (!pp::is<pp::Ended>(p.state)) return true;
                    // The pictures still queued at the end are taken by the next frames, never a new one.
                    if (m.feed || !p.queue.empty()) return true;
                    stage = Stage::Done;
                    return false;
                case Stage::Done: return false;
            }
            return false;
        };
        w.run();
        ASSERT_FALSE(w.view.refusal) << w.view.refusal->str();
        ASSERT_EQ(stage, Stage::Done) << at;
        EXPECT_EQ(last, 3 * c.each - 1) << "the last picture shown at the end, " << 3 * c.each << " pictures at " << at;
    }
}

}  // namespace

// A clip at 60, 30 and then 10 pictures a second played from the start to its end: the last
// picture on show is the clip's last one, also on a busy machine where the pictures come late,
// at whatever rate the pictures are decoded: the one the probe gives (60 here), the clip's
// average as the player rounds it, and common rates whose pictures do not fall on the clip's.
TEST(EndWindow, TheLastPictureOfAVariableRateClipIsShownAtTheEnd) {
    plays_to_its_last_picture({{30, std::nullopt}, {30, {{24, 1}}}, {30, {{20398, 1001}}}});
}

// A longer clip of that kind (999 pictures, 50 s of play) at its average rate, where the last
// picture falls just past the clip's end: the other rates of this clip are the picture pipe's
// tests, which need no play in real time.
TEST(EndWindow, TheLastPictureOfALongVariableRateClipIsShownAtItsAverageRate) {
    plays_to_its_last_picture({{333, {{20053, 1001}}}});
}
