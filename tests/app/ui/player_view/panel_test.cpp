// The pane's frame over real media: transport commands on a clip whose pictures carry their
// number, the decode size following the shown size, markers in a real store, subtitle tracks
// read on their thread, and a picture track burnt into the pictures.
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>

#include "app/ui/player_view/player_view.h"
#include "tests/app/ui/player_view/surface_cell.h"
#include "core/ffmpeg/probe.h"
#include "core/i18n.h"
#include "core/settings.h"
#include "support/hand_clock.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;
using namespace cw::app::ui;
using namespace cw::app::ui::player_view;
namespace fs = std::filesystem;
namespace pp = cw::player::player;
using K = Transport::Kind;

namespace {

Duration ms(std::uint64_t n) { return {n / 1000, static_cast<std::uint32_t>(n % 1000) * 1'000'000u}; }

Transport command(K kind, Duration at = {}) { return {kind, at, 0, std::nullopt}; }

struct Panel : ::testing::Test {
    void SetUp() override {
        if (!env.ok()) CW_SKIP() << "Xvfb could not start";
        ASSERT_NE(cw::test::cell_with_surface().surface(), nullptr);
        cw::i18n::CURRENT = cw::i18n::ENGLISH;
    }
    cw::test::WindowEnv env;
    cw::test::TempDir dir{"cw-panel"};

    void open(PlayerView& v, const fs::path& clip) {
        v.surface_cell = &cw::test::cell_with_surface();
        v.open(clip, cw::test::ffmpeg_path().parent_path());
        ASSERT_TRUE(cw::test::wait_until([&] {
            v.take_opened();
            return !v.opening;
        }));
        ASSERT_TRUE(v.media) << (v.refusal ? v.refusal->str() : "");
    }
    // Frames (without a window) until `done`.
    template <class F>
    bool frames_until(PlayerView& v, F done) {
        return cw::test::wait_until([&] {
            v.frame();
            return done();
        }, cw::test::kPatience, 16ms);
    }
    static int shown_number(const PlayerView& v) {
        const auto& cur = v.media->controller.player.current;
        return cur && cur->frame ? cw::test::number_of(*cur->frame) : -1;
    }
    // A seek, then frames until its picture is on show and the player stands.
    bool settle(PlayerView& v) {
        return frames_until(v, [&] {
            const auto& p = v.media->controller.player;
            return !pp::is<pp::Seeking>(p.state) && (v.shown_picture_time().has_value() || v.media->is_past_pictures());
        });
    }
};

}  // namespace

// The commands land where the table says, on the pictures' own times.
TEST_F(Panel, CommandsOnNumberedPictures) {
    const fs::path clip = cw::test::numbered_clip(dir.path(), "numbered.mkv", 6, 0);
    PlayerView v;
    open(v, clip);
    ASSERT_TRUE(frames_until(v, [&] { return v.status().kind == PlayerStatus::Kind::Shown; }));
    v.input_command(command(K::Pause));
    v.input_command(command(K::Seek, ms(1000)));
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(shown_number(v), 25);
    v.input_command(command(K::StepForward));
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(shown_number(v), 26) << "the next picture, by the frame rate";
    EXPECT_EQ(v.media->controller.player.position(), ms(1040));

    struct Case {
        const char* name;
        Duration from;
        Transport t;
        Duration to;
    } cases[] = {
        {"Rewind at 4 s", ms(4000), command(K::Rewind), ms(0)},
        {"SeekBack past 0", ms(1000), command(K::SeekBack, ms(20000)), ms(0)},
        {"SeekForward", ms(1000), command(K::SeekForward, ms(2000)), ms(3000)},
        {"Forward past the end", ms(5000), command(K::Forward), ms(6000)},
        {"StepBack at 0", ms(0), command(K::StepBack), ms(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        v.input_command(command(K::Seek, c.from));
        ASSERT_TRUE(settle(v));
        v.input_command(c.t);
        ASSERT_TRUE(settle(v));
        EXPECT_EQ(v.media->controller.player.position(), c.to);
    }
    // Home and End: the first and the last picture, End at the end's time.
    v.input_command(command(K::Start));
    ASSERT_TRUE(settle(v));
    EXPECT_EQ(shown_number(v), 0);
    v.input_command(command(K::End));
    EXPECT_TRUE(frames_until(v, [&] { return shown_number(v) == 149; })) << "shows " << shown_number(v);
    EXPECT_TRUE(pp::is<pp::Ended>(v.media->controller.player.state));
    EXPECT_EQ(v.media->controller.player.position(), ms(6000));
    // Play within a picture of the end starts again from 0.
    v.input_command(command(K::Seek, ms(5990)));
    ASSERT_TRUE(settle(v));
    ASSERT_TRUE(v.media->controller.less_than_a_picture_left());
    v.input_command(command(K::Play));
    ASSERT_TRUE(frames_until(v, [&] { return shown_number(v) >= 0 && shown_number(v) < 10; }));
    EXPECT_FALSE(v.refusal);
}

// Two new sizes within 250 ms restart the pipe once, 250 ms after the last, at that size. The
// hold is counted on the test's clock, which moves only where the test moves it.
TEST_F(Panel, ResizesRestartOncePastTheHold) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the folder the tests run from
    const fs::path clip = cw::test::numbered_clip(dir.path(), "numbered.mkv", 6, 0);
    PlayerView v;
    cw::test::HandClock clock;
    v.resize_clock = &clock;
    open(v, clip);
    auto panel = [](float w, float h) { return std::pair{ImVec2(0, 0), ImVec2(w, h)}; };
    // 64×48 pictures: the first pipe starts at once at the shown size.
    v.frame(panel(640, 480));
    ASSERT_TRUE(v.media->feed);
    EXPECT_EQ(v.media->feed->width, 640u);
    ASSERT_TRUE(frames_until(v, [&] { return v.status().kind == PlayerStatus::Kind::Shown; }));
    const void* first = v.media->feed->shared.get();
    // Each frame at the clock's time; the feeds seen, in turn.
    std::vector<const void*> feeds{first};
    auto frame_at = [&](float w, float h) {
        v.frame(panel(w, h));
        const void* feed = v.media->feed ? v.media->feed->shared.get() : nullptr;
        if (feeds.back() != feed) feeds.push_back(feed);
    };
    frame_at(400, 300);
    clock.move(100ms);
    frame_at(320, 240);
    clock.move(249ms);  // the first change held 349 ms, the last 249 ms
    frame_at(320, 240);
    EXPECT_EQ(feeds.size(), 1u) << "restarted before the last size held for 250 ms";
    clock.move(1ms);
    frame_at(320, 240);
    ASSERT_EQ(feeds.size(), 2u) << "restarted once the last size held for 250 ms";
    ASSERT_TRUE(v.media->feed);
    EXPECT_EQ(v.media->feed->width, 320u);
    EXPECT_EQ(v.media->feed->height, 240u);
    // Small moves after that change nothing, however long they hold.
    for (int i = 0; i < 3; ++i) {
        frame_at(330, 247);
        clock.move(300ms);
    }
    frame_at(330, 247);
    EXPECT_EQ(feeds.size(), 2u) << "one restart";
    ImGui::DestroyContext(ctx);
}

// MarkIn at the out marker's own time is refused with a notice; the store is written only when
// a marker changed.
TEST_F(Panel, MarkersRefusedAndWrittenOnChange) {
    const fs::path clip = cw::test::numbered_clip(dir.path(), "marked.mkv", 4, 0);
    cw::player::markers::MarkersStore store{dir.path() / "markers"};
    PlayerView v;
    v.markers_store = store;
    open(v, clip);
    ASSERT_TRUE(frames_until(v, [&] { return v.status().kind == PlayerStatus::Kind::Shown; }));
    v.input_command(command(K::Pause));
    v.input_command(command(K::Seek, ms(2000)));
    ASSERT_TRUE(settle(v));
    v.input_command(command(K::MarkOut));
    v.frame();
    EXPECT_EQ(v.media->out_marker, ms(2000));
    ASSERT_TRUE(cw::test::wait_until([&] { return store.load(clip).end == ms(2000); }));
    const fs::path file = [&] {
        for (const auto& e : fs::recursive_directory_iterator(dir.path() / "markers"))
            if (e.is_regular_file()) return e.path();
        return fs::path();
    }();
    ASSERT_FALSE(file.empty());
    const std::uint64_t writes = cw::settings::TEMPORARY_COUNTER.load();
    v.input_command(command(K::MarkIn));
    v.input_command(command(K::MarkOut));  // the same time again: no change
    v.frame();
    EXPECT_EQ(v.outbox.marker_notice, std::string(cw::i18n::text_at(cw::i18n::ENGLISH, "Markers.EndBeforeStart")));
    EXPECT_EQ(v.media->in_marker, std::nullopt);
    v.input_command(command(K::SeekBack, ms(1000)));
    ASSERT_TRUE(settle(v));
    v.input_command(command(K::MarkIn));
    v.frame();
    EXPECT_EQ(v.media->in_marker, ms(1000));
    EXPECT_TRUE(cw::test::wait_until([&] { return store.load(clip).start == ms(1000); }));
    // The writer takes its orders in turn: had the refused marker or the unchanged one been
    // ordered, it would have been written before this change.
    EXPECT_EQ(cw::settings::TEMPORARY_COUNTER.load() - writes, 1u) << "nothing changed, nothing written";
}

namespace {

fs::path two_srt_streams(const fs::path& dir) {
    std::ofstream(dir / "a.srt") << "1\n00:00:00,000 --> 00:00:05,000\nfirst track\n\n";
    std::ofstream(dir / "b.srt") << "1\n00:00:00,000 --> 00:00:05,000\nsecond track\n\n";
    const fs::path clip = dir / "two.mkv";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=25:d=5", "-i", (dir / "a.srt").string(), "-i",
                          (dir / "b.srt").string(), "-map", "0:v", "-map", "1:s", "-map", "2:s", "-c:v", "libx264",
                          "-pix_fmt", "yuv420p", "-c:s", "srt", clip.string()});
    return clip;
}

}  // namespace

// The second of two text streams chosen before the first has loaded: only the second is
// installed, and the first load's extraction is told to stop.
TEST_F(Panel, OnlyTheLatestSubtitleChoiceLoads) {
    const fs::path clip = two_srt_streams(dir.path());
    PlayerView v;
    open(v, clip);
    ASSERT_EQ(v.media->tracks.subtitles.size(), 2u);
    v.input_command({K::Subtitle, {}, 0, 0});
    v.frame();
    ASSERT_TRUE(v.media->subtitle_load);
    const cw::ffmpeg::run::CancelToken first = v.media->subtitle_load->cancel;
    v.input_command({K::Subtitle, {}, 0, 1});
    v.frame();
    EXPECT_TRUE(first.is_cancelled());
    ASSERT_TRUE(frames_until(v, [&] { return !v.media->subtitle_load; }));
    EXPECT_FALSE(v.media->tracks.texts[0].has_value()) << "the first answer is never installed";
    ASSERT_TRUE(v.media->tracks.texts[1].has_value());
    EXPECT_EQ(v.media->tracks.cue_at(ms(1000)), std::optional<std::string>("second track"));
    EXPECT_FALSE(v.media->subtitle_note);
    // Closing the media raises the cancel of a load under way.
    v.input_command({K::Subtitle, {}, 0, 0});
    v.frame();
    ASSERT_TRUE(v.media->subtitle_load);
    const cw::ffmpeg::run::CancelToken pending = v.media->subtitle_load->cancel;
    v.close_media();
    EXPECT_TRUE(pending.is_cancelled());
}

// A track whose extraction fails shows "Player.SubtitleFailed" over the picture.
TEST_F(Panel, AFailedLoadShowsTheNote) {
    const fs::path clip = two_srt_streams(dir.path());
    PlayerView v;
    open(v, clip);
    fs::remove(clip);  // ffmpeg cannot read the stream any more
    v.input_command({K::Subtitle, {}, 0, 1});
    ASSERT_TRUE(frames_until(v, [&] { return v.media->subtitle_note.has_value(); }));
    EXPECT_EQ(*v.media->subtitle_note, "These subtitles cannot be shown.");
    EXPECT_FALSE(v.media->tracks.texts[1].has_value());
    // The next choice clears it.
    v.media->choose_subtitle(std::nullopt, pipes_for(*v.media, v));
    EXPECT_FALSE(v.media->subtitle_note);
}

// A picture track is burnt into the pictures: choosing it restarts the picture pipe with it at
// the same position, choosing none restarts it without.
TEST_F(Panel, PictureTrackBurntInAndLeft) {
    const fs::path clip = cw::test::numbered_clip(dir.path(), "numbered.mkv", 4, 0);
    PlayerView v;
    open(v, clip);
    ASSERT_TRUE(frames_until(v, [&] { return v.status().kind == PlayerStatus::Kind::Shown; }));
    v.input_command(command(K::Pause));
    v.input_command(command(K::Seek, ms(2000)));
    ASSERT_TRUE(settle(v));
    // What ffprobe says of a file with a DVD subtitle stream beside its picture.
    const std::string answer = R"({"streams":[
        {"index":0,"codec_type":"video","codec_name":"ffv1","width":64,"height":48,"r_frame_rate":"25/1"},
        {"index":1,"codec_type":"subtitle","codec_name":"dvd_subtitle","tags":{"language":"eng"}}],
        "format":{"duration":"4.000000"}})";
    auto meta = cw::ffmpeg::probe::parse(answer, clip);
    ASSERT_TRUE(meta) << meta.error().message();
    v.media->tracks = cw::player::tracks::Tracks::create(*meta, {});
    ASSERT_EQ(v.media->tracks.subtitles.size(), 1u);
    v.input_command({K::Subtitle, {}, 0, 0});
    v.frame();
    ASSERT_TRUE(v.media->feed);
    EXPECT_EQ(v.media->feed->burn_in, std::optional<std::uint32_t>(0));
    EXPECT_EQ(v.media->feed->from, ms(2000));
    EXPECT_FALSE(v.media->subtitle_load) << "a picture track is not read as text";
    v.input_command({K::Subtitle, {}, 0, std::nullopt});
    v.frame();
    ASSERT_TRUE(v.media->feed);
    EXPECT_EQ(v.media->feed->burn_in, std::nullopt);
    EXPECT_EQ(v.media->feed->from, ms(2000));
}
