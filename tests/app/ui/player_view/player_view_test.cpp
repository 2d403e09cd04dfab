// The player view's state and opening: the pure rules as tables, then real files made by
// ffmpeg opened on the "player-open" thread and installed by `take_opened`.
#include "app/ui/player_view/player_view.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/i18n.h"
#include "support/counted_tools.h"
#include "support/env_var.h"
#include "support/log_capture.h"
#include "core/player/video_pipe.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace std::chrono_literals;
using cw::app::ui::PlayerView;
using namespace cw::app::ui::player_view;
namespace fs = std::filesystem;
using K = Transport::Kind;
using SK = PlayerStatus::Kind;

namespace {

Duration ms(std::uint64_t n) { return {n / 1000, static_cast<std::uint32_t>(n % 1000) * 1'000'000u}; }

// The threads of this process with the name.
int threads_named(const std::string& name) {
    int n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string got;
        std::getline(comm, got);
        if (got == name) ++n;
    }
    return n;
}

// Takes the opening's answer once it has come; false when none came.
bool take_answer(PlayerView& v) {
    return cw::test::wait_until([&] {
        v.take_opened();
        return !v.opening;
    }, cw::test::kPatience, 5ms);
}

// Real media made by ffmpeg, and a view that finds the same ffmpeg.
struct PlayerOpen : ::testing::Test {
    cw::test::TempDir dir{"cw-player-open"};
    std::optional<fs::path> folder = cw::test::ffmpeg_path().parent_path();

    fs::path video(const std::string& name = "clip.mp4", double seconds = 2, int rate = 25) {
        cw::test::Clip c;
        c.seconds = seconds;
        c.rate = rate;
        return cw::test::make_clip(dir.path(), name, c);
    }
    fs::path sound_only() {
        cw::test::Clip c;
        c.video = false;
        c.audio_codec = "pcm_s16le";
        return cw::test::make_clip(dir.path(), "tone.wav", c);
    }
    PlayerView opened(const fs::path& path, std::vector<Transport> after = {}) {
        PlayerView v;
        v.open(path, folder);
        v.after_open = std::move(after);
        EXPECT_TRUE(take_answer(v));
        return v;
    }
};

}  // namespace

TEST(PlayerViewRules, ParseResolution) {
    using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    const std::vector<std::pair<std::string, Size>> cases = {
        {"1920x1080", std::pair{1920u, 1080u}},
        {" 640 x 360\t", std::pair{640u, 360u}},
        {"+4x+2", std::pair{4u, 2u}},
        {"0x1080", std::nullopt},
        {"1920x", std::nullopt},
        {"1920", std::nullopt},
        {"x", std::nullopt},
        {"1920X1080", std::nullopt},
        {"-1x5", std::nullopt},
        {"4294967296x1", std::nullopt},
        {"1920x1080x3", std::nullopt},
        {"19 20x10", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(parse_resolution(in), want) << in;
}

TEST(PlayerViewRules, FrameRatesAndPicturePeriods) {
    struct Case {
        std::optional<double> fps;
        cw::player::frame::Rate rate;
        std::uint64_t period_ns;
    } cases[] = {
        {29.97, {30000, 1001}, 33'366'666},
        {23.976, {24000, 1001}, 41'708'333},
        {25.004, {25, 1}, 40'000'000},
        {60, {60, 1}, 16'666'666},
        {0, {25, 1}, 40'000'000},
        {std::nullopt, {25, 1}, 40'000'000},
        {-3, {25, 1}, 40'000'000},
        {1000, {25, 1}, 40'000'000},
        {0.004, {25, 1}, 40'000'000},
        {std::numeric_limits<double>::quiet_NaN(), {25, 1}, 40'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps ? std::to_string(*c.fps) : "none");
        EXPECT_EQ(frame_rate_of(c.fps), c.rate);
        EXPECT_EQ(cw::player::media_time::nanos_of(picture_period(c.rate)), c.period_ns);
    }
}

// The pipe keeps to the average rate unless the base rate stands more than 1 % above it;
// then the base rate, at most 120.
TEST(PlayerViewRules, AStreamThatChangesRateIsTimedAtItsBaseRate) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<double> fps, base;
        cw::player::frame::Rate rate;
    } cases[] = {
        {25, 25, {25, 1}},
        {29.97, 30, {30000, 1001}},             // within 1 %: the average
        {33.8, 60, {60, 1}},                    // 60, 30 and 10 pictures a second
        {24, 1000, {120, 1}},                   // a base rate from a millisecond time base
        {29.97, 59.94, {60000, 1001}},
        {30, 25, {30, 1}},                      // below the average: not taken
        {std::nullopt, 60, {25, 1}},            // no average: as before
        {30, std::nullopt, {30, 1}},
        {30, nan, {30, 1}},
        {30, -60, {30, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps.value_or(-1) << " / " << c.base.value_or(-1));
        EXPECT_EQ(pipe_rate_of(c.fps, c.base), c.rate);
    }
}

TEST(PlayerViewRules, CommandsInOrderWithTheirDebugTexts) {
    EXPECT_EQ(static_cast<int>(K::Toggle), 0);
    EXPECT_EQ(static_cast<int>(K::Seek), 12);
    EXPECT_EQ(static_cast<int>(K::ClearMarkers), 18);
    const std::vector<std::pair<Transport, std::string>> cases = {
        {{K::Toggle}, "Toggle"},
        {{K::Seek, ms(2500)}, "Seek(2.5s)"},
        {{K::SeekBack, ms(10)}, "SeekBack(10ms)"},
        {{K::AudioTrack, {}, 2}, "AudioTrack(2)"},
        {{K::Subtitle}, "Subtitle(None)"},
        {{K::Subtitle, {}, 0, 1}, "Subtitle(Some(1))"},
        {{K::StepForward}, "StepForward"},
    };
    for (const auto& [t, want] : cases) EXPECT_EQ(debug_text(t), want);
}

// What the application and the scripted runs read, in its order of tests.
TEST(PlayerViewRules, Status) {
    PlayerView empty;
    EXPECT_EQ(empty.status(), PlayerStatus{});
    PlayerView missing;
    missing.ffmpeg_setup.tools = cw::app::ui::ffmpeg_setup::Missing{};
    EXPECT_EQ(missing.status(), (PlayerStatus{SK::Failed, cw::i18n::Text::of("Player.FfmpegMissing")}));
    PlayerView opening;
    opening.opening_path = "/videos/a.mp4";
    EXPECT_EQ(opening.status().kind, SK::Opening);
    opening.refusal = "no";
    EXPECT_EQ(opening.status(), (PlayerStatus{SK::Failed, "no"}));

    PlayerView shown;
    shown.media.emplace();
    shown.media->has_pictures = true;
    EXPECT_EQ(shown.status().kind, SK::Opening);  // no picture yet
    shown.picture = cw::app::ui::video_surface::Picture::of(std::make_shared<cw::player::frame::Frame>());
    EXPECT_EQ(shown.status().kind, SK::Shown);
    shown.picture.reset();
    shown.media->controller.player.state = cw::player::player::Ended{};
    EXPECT_EQ(shown.status().kind, SK::Shown);  // past the pictures
    PlayerView sound;
    sound.media.emplace();
    EXPECT_EQ(sound.status().kind, SK::Shown);  // nothing to wait for
}

// Closing keeps the generations growing and silences the card; a refusal forgets the open
// under way and what waited for it.
TEST(PlayerViewRules, CloseAndRefuse) {
    auto [sink, clock] = cw::player::audio_pipe::audio_output();
    PlayerView v;
    v.media.emplace();
    v.media->controller = controller(clock, ms(4000), 9);
    clock.shared()->hold.store(false);
    const auto generation = v.media->controller.player.seeks;
    v.start_pending = true;
    v.bar.set_findings({{ms(100), std::nullopt}});
    v.close_media();
    EXPECT_FALSE(v.media);
    EXPECT_FALSE(v.start_pending);
    EXPECT_TRUE(v.bar.findings.empty());
    EXPECT_EQ(v.generation_floor, generation);
    EXPECT_TRUE(clock.shared()->hold.load());

    v.opening_path = "/v/b.mp4";
    v.waiting_for_ffmpeg = "/v/c.mp4";
    v.waiting_subtitles = {{"/v/b.mp4", "/v/b.srt"}};
    v.queued = {{K::Play}};
    v.refuse(cw::i18n::Text::of("Player.NotAVideo"));
    EXPECT_EQ(v.status(), (PlayerStatus{SK::Failed, cw::i18n::Text::of("Player.NotAVideo")}));
    EXPECT_FALSE(v.opening_path);
    EXPECT_FALSE(v.waiting_for_ffmpeg);
    EXPECT_TRUE(v.waiting_subtitles.empty());
    EXPECT_TRUE(v.queued.empty());
    EXPECT_EQ(v.generation_floor, generation) << "never lowered";
}

// The dispatcher's commands land in the queue; its facts are those of the open media.
TEST(PlayerViewRules, DispatcherPort) {
    using C = cw::chat::player_commands::Transport;
    PlayerView v;
    v.queue({C::Kind::Seek, ms(61'000), std::nullopt});
    v.queue({C::Kind::AudioTrack, {}, 1});
    v.queue({C::Kind::Subtitle, {}, std::nullopt});
    v.queue({C::Kind::Subtitle, {}, 0});
    v.queue({C::Kind::Stop, {}, std::nullopt});
    EXPECT_EQ(v.queued, (std::vector<Transport>{{K::Seek, ms(61'000)},
                                               {K::AudioTrack, {}, 1},
                                               {K::Subtitle},
                                               {K::Subtitle, {}, 0, 0},
                                               {K::Stop}}));
    EXPECT_FALSE(v.facts().media);
    v.media.emplace();
    v.media->path = "/v/a.mp4";
    v.media->controller.load_above(ms(5000), 0);
    v.media->controller.player.base = ms(1200);
    const auto f = v.facts();
    EXPECT_EQ(f.media, fs::path("/v/a.mp4"));
    EXPECT_EQ(f.position, ms(1200));
    EXPECT_EQ(f.duration, ms(5000));
}

TEST_F(PlayerOpen, OpensAVideoWithItsPictureSizeRateAndTools) {
    const fs::path path = video("clip.mp4", 2, 25);
    PlayerView v = opened(path);
    ASSERT_TRUE(v.media) << (v.refusal ? v.refusal->str() : "");
    EXPECT_EQ(v.media->path, path);
    EXPECT_EQ(v.media->picture_size, (std::pair{320u, 240u}));
    EXPECT_TRUE(v.media->has_pictures);
    EXPECT_TRUE(v.media->has_sound);
    EXPECT_EQ(v.media->frame_rate, (cw::player::frame::Rate{25, 1}));
    EXPECT_EQ(v.media->tracks.audio.size(), 1u);
    EXPECT_TRUE(v.start_pending);
    EXPECT_TRUE(v.outbox.just_opened);
    ASSERT_TRUE(v.tools);
    EXPECT_TRUE(std::holds_alternative<cw::app::ui::ffmpeg_setup::Found>(v.ffmpeg_setup.tools));
    EXPECT_FALSE(v.opening_path);
    EXPECT_TRUE(cw::player::player::is<cw::player::player::Ready>(v.media->controller.player.state));
    EXPECT_EQ(v.status().kind, SK::Opening);  // until its first picture
}

TEST_F(PlayerOpen, RatesOfRealFiles) {
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30000/1001:d=1", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", (dir.path() / "ntsc.mp4").string()});
    PlayerView v = opened(dir.path() / "ntsc.mp4");
    ASSERT_TRUE(v.media) << (v.refusal ? v.refusal->str() : "");
    EXPECT_EQ(v.media->frame_rate, (cw::player::frame::Rate{30000, 1001}));
    EXPECT_EQ(cw::player::media_time::nanos_of(v.media->controller.picture_period), 33'366'666u);
}

// Sound alone: no picture size and nothing to wait for; neither picture nor sound, or a file
// that is no media: refused with their own texts, the detail only in the log.
// A clip of 2 s at 60, 2 s at 30 and 2 s at 10 pictures a second whose pictures carry their
// number (as `numbered_clip`'s do) and the time they stand at: opened, its picture pipe is timed
// at 60 and every one of the 200 pictures comes out, in order, within half a period of its
// time (a pipe at the 33.8 average loses about two in five of the fast part's). A closing
// picture at 6 s gives the last one its length: the file keeps none for its last picture, and
// the pipe's rate filter ends on the last picture's start.
TEST_F(PlayerOpen, AClipThatChangesRateShowsEveryPictureOnceInOrder) {
    const fs::path path = dir.path() / "rates.mp4";
    const std::string lum = "if(lt(Y,H/4),16+14*floor(N/256),if(lt(X,W/2),16+14*mod(N,16),16+14*mod(floor(N/16),16)))";
    cw::test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=64x48:r=60:d=2", "-f", "lavfi", "-i",
                          "color=c=black:s=64x48:r=30:d=2", "-f", "lavfi", "-i", "color=c=black:s=64x48:r=10:d=2.1",
                          "-filter_complex",
                          "[0][1][2]concat=n=3:v=1:a=0,format=yuv420p,geq=lum='" + lum + "':cb=128:cr=128",
                          "-fps_mode", "passthrough", "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p",
                          path.string()});
    std::vector<std::uint64_t> times_ns;  // of picture n
    for (int n = 0; n < 120; ++n) times_ns.push_back(std::uint64_t(n) * 1'000'000'000 / 60);
    for (int n = 0; n < 60; ++n) times_ns.push_back(2'000'000'000 + std::uint64_t(n) * 1'000'000'000 / 30);
    for (int n = 0; n < 20; ++n) times_ns.push_back(4'000'000'000 + std::uint64_t(n) * 100'000'000);

    PlayerView v = opened(path);
    ASSERT_TRUE(v.media) << (v.refusal ? v.refusal->str() : "");
    ASSERT_EQ(v.media->frame_rate, (cw::player::frame::Rate{60, 1}));
    EXPECT_EQ(v.media->controller.picture_period, picture_period({60, 1}));

    cw::player::video_request::VideoRequest rq{cw::test::ffmpeg_path(), path, std::nullopt, {}, v.media->frame_rate,
                                               1, 64, 48};
    auto pipe = cw::player::video_pipe::VideoPipe::start_in(std::move(rq), true);
    ASSERT_TRUE(pipe) << pipe.error().message();
    int last = -1;
    for (;;) {
        auto got = pipe->recv_timeout(cw::test::kPatience);
        if (!got.ok()) break;
        const int n = cw::test::number_of(*got.value);
        if (n == last) continue;  // a slower part's picture held
        if (n == 200) break;      // the closing picture
        ASSERT_EQ(n, last + 1) << "after picture " << last;
        const auto pts = cw::player::media_time::nanos_of(got.value->pts);
        const auto due = times_ns.at(std::size_t(n));
        EXPECT_LE(pts > due ? pts - due : due - pts, 1'000'000'000u / 120) << "picture " << n;
        last = n;
    }
    EXPECT_EQ(pipe->error(), std::nullopt);
    EXPECT_EQ(last, 199);
}

TEST_F(PlayerOpen, SoundOnlyNeitherAndGarbage) {
    PlayerView sound = opened(sound_only());
    ASSERT_TRUE(sound.media);
    EXPECT_FALSE(sound.media->picture_size);
    EXPECT_FALSE(sound.media->has_pictures);
    EXPECT_TRUE(sound.media->has_sound);
    EXPECT_FALSE(sound.start_pending);
    EXPECT_EQ(sound.status().kind, SK::Shown);

    const fs::path srt = dir.path() / "lines.srt";
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n";
    cw::test::run_ffmpeg({"-i", srt.string(), "-c:s", "srt", (dir.path() / "lines.mkv").string()});
    PlayerView neither = opened(dir.path() / "lines.mkv");
    EXPECT_FALSE(neither.media);
    EXPECT_EQ(neither.status(), (PlayerStatus{SK::Failed, cw::i18n::Text::of("Player.NoVideo")}));

    const fs::path garbage = dir.path() / "noise.mp4";
    std::ofstream(garbage) << std::string(4096, '\x5a');
    auto& logs = cw::test::fresh_log_capture();
    PlayerView bad = opened(garbage);
    EXPECT_FALSE(bad.media);
    EXPECT_EQ(bad.status(), (PlayerStatus{SK::Failed, cw::i18n::Text::of("Player.Unreadable")}));
    EXPECT_EQ(bad.status().text.str().find("noise"), std::string::npos);
    const auto warnings = logs.messages("Clipwright::ui::player_view", cw::log::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("the video cannot be read: probing " + garbage.string() + " failed ("))
        << warnings[0];
}

TEST_F(PlayerOpen, NoFfmpegWaitsForIt) {
    const fs::path clip = video();
    cw::test::TempDir empty("cw-no-tools");
    cw::test::EnvVar path("PATH", empty.path().string());
    cw::test::EnvVar data("XDG_DATA_HOME", empty.path().string());
    PlayerView v;
    v.open(clip, empty.path());
    ASSERT_TRUE(take_answer(v));
    EXPECT_FALSE(v.media);
    EXPECT_EQ(v.waiting_for_ffmpeg, clip);
    EXPECT_TRUE(std::holds_alternative<cw::app::ui::ffmpeg_setup::Missing>(v.ffmpeg_setup.tools));
    EXPECT_EQ(v.status(), (PlayerStatus{SK::Failed, cw::i18n::Text::of("Player.FfmpegMissing")}));
}

// A Seek asked for after the open lands on the beginning when less than a picture is left.
TEST_F(PlayerOpen, AfterOpenSeekNearTheEndStartsFromTheBeginning) {
    const fs::path path = video("two.mp4", 2, 25);
    PlayerView near = opened(path, {{K::Seek, ms(1980)}, {K::Play}});
    ASSERT_TRUE(near.media);
    EXPECT_EQ(near.queued, (std::vector<Transport>{{K::Seek, {}}, {K::Play}}));
    PlayerView earlier = opened(path, {{K::Seek, ms(1900)}});
    EXPECT_EQ(earlier.queued, (std::vector<Transport>{{K::Seek, ms(1900)}}));
    // A refused open drops them.
    PlayerView refused;
    refused.open(dir.path() / "missing.mp4", folder);
    refused.after_open = {{K::Seek, ms(1000)}};
    ASSERT_TRUE(take_answer(refused));
    EXPECT_TRUE(refused.queued.empty());
    EXPECT_TRUE(refused.after_open.empty());
}

// A subtitle written while its video opens is its shown track once the video is in; one for
// another video waits for nothing.
TEST_F(PlayerOpen, SubtitleCreatedWhileOpeningIsShownAtOnce) {
    const fs::path path = video("talk.mp4");
    const fs::path srt = dir.path() / "talk.fr.srt";
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nBonjour\n";
    PlayerView v;
    v.open(path, folder);
    EXPECT_FALSE(v.add_created_subtitle_for(srt, dir.path() / "." / "talk.mp4"));
    EXPECT_FALSE(v.add_created_subtitle_for(srt, dir.path() / "other.mp4"));
    EXPECT_FALSE(v.add_created_subtitle_for(dir.path() / "notes.txt", path));
    ASSERT_EQ(v.waiting_subtitles.size(), 1u);
    ASSERT_TRUE(take_answer(v));
    ASSERT_TRUE(v.media);
    EXPECT_TRUE(v.waiting_subtitles.empty());
    const auto& subs = v.media->tracks.subtitles;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < subs.size(); ++i)
        if (auto* c = std::get_if<cw::player::tracks::Companion>(&subs[i].source); c && c->path == srt) index = i;
    ASSERT_TRUE(index);
    ASSERT_FALSE(v.queued.empty());
    EXPECT_EQ(v.queued.front(), (Transport{K::Subtitle, {}, 0, index}));
    v.frame();
    EXPECT_EQ(v.media->tracks.selected_subtitle, index);

    // With the video open: shown at once; for another video: not.
    const fs::path second = dir.path() / "talk.en.srt";
    std::ofstream(second) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n";
    EXPECT_FALSE(v.add_created_subtitle_for(second, dir.path() / "other.mp4"));
    EXPECT_TRUE(v.add_created_subtitle_for(second, path));
    EXPECT_EQ(v.media->tracks.selected_subtitle, subs.size() - 1);
}

// Findings are kept only for the open video, sorted, and not past its end.
TEST_F(PlayerOpen, FindingsForTheOpenVideoOnly) {
    const fs::path path = video("found.mp4", 2);
    PlayerView v = opened(path);
    ASSERT_TRUE(v.media);
    using cw::app::ui::transport::Finding;
    v.set_findings(dir.path() / "other.mp4", {{ms(500), std::nullopt}});
    EXPECT_TRUE(v.bar.findings.empty());
    v.set_findings(dir.path() / "." / "found.mp4",
                   {{ms(1500), std::nullopt}, {ms(400), ms(900)}, {ms(9000), std::nullopt}, {ms(400), std::nullopt}});
    EXPECT_EQ(v.bar.findings, (std::vector<Finding>{{ms(400), ms(900)}, {ms(400), std::nullopt}, {ms(1500), std::nullopt}}));
}

// A new media's pictures carry generations above every earlier media's, so a late picture of
// a closed pipe is refused; the video opened before is where a preview returns to.
TEST_F(PlayerOpen, GenerationsOnlyGrowAcrossMedia) {
    const fs::path a = video("a.mp4"), b = video("b.mp4");
    PlayerView v = opened(a);
    ASSERT_TRUE(v.media);
    const auto first = v.media->controller.player.seeks;
    v.open(b, folder);
    EXPECT_EQ(v.return_to, a);
    EXPECT_GE(v.generation_floor, first);
    ASSERT_TRUE(take_answer(v));
    ASSERT_TRUE(v.media);
    EXPECT_GT(v.media->controller.player.seeks, first);
    // A second open before the first answers: only the second is taken.
    v.open(a, folder);
    v.open(b, folder);
    EXPECT_EQ(v.return_to, a);  // the file being opened
    ASSERT_TRUE(take_answer(v));
    ASSERT_TRUE(v.media);
    EXPECT_EQ(v.media->path, b);
}

// The markers are read with the file on the opening thread and written in order on a short
// writer thread, never on the window's.
TEST_F(PlayerOpen, MarkersReadOnOpenAndWrittenInOrder) {
    const fs::path path = video("marked.mp4");
    cw::player::markers::MarkersStore store{dir.path() / "markers"};
    ASSERT_TRUE(store.save(path, {ms(500), ms(1500)}));
    PlayerView v;
    v.markers_store = store;
    v.open(path, folder);
    ASSERT_TRUE(take_answer(v));
    ASSERT_TRUE(v.media);
    EXPECT_EQ(v.media->in_marker, ms(500));
    EXPECT_EQ(v.media->out_marker, ms(1500));
    for (std::uint64_t i = 1; i <= 20; ++i) {
        v.media->in_marker = ms(i * 10);
        v.save_markers();
    }
    const cw::player::markers::Markers last{ms(200), ms(1500)};
    EXPECT_TRUE(cw::test::wait_until([&] { return store.load(path) == last; }));
    // Once the writer thread is gone nothing more is written: the last markers stand.
    EXPECT_TRUE(cw::test::wait_until([] { return threads_named("cwr-markers") == 0; }));
    EXPECT_EQ(store.load(path), last);
}

// An open asked for while the set-up's search for ffmpeg runs waits for it and takes the tools it
// finds, with the commands asked for after the open: the tools are not searched for twice.
TEST_F(PlayerOpen, AnOpenDuringTheToolSearchTakesTheToolsItFinds) {
    const fs::path clip = video("clip.mp4", 3);
    cw::test::TempDir gate_dir("cw-gate");
    const fs::path gate = gate_dir.path() / "open";
    // ffmpeg waits while the gate is shut (a minute at most), then runs the real one.
    cw::test::CountedTools counted("n=0; while [ ! -e '" + gate.string() +
                                   "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                                   "exec /usr/bin/ffmpeg \"$@\"");
    PlayerView v;
    v.ffmpeg_setup.spawn_search(cw::app::ui::ffmpeg_setup::only(counted.folder()), std::nullopt, std::nullopt, v.waker);
    ASSERT_TRUE(v.ffmpeg_setup.searching());
    v.open(clip, folder);
    EXPECT_FALSE(v.opening) << "an open thread that would search again";
    ASSERT_TRUE(v.opening_under_way());
    EXPECT_EQ(v.status().kind, SK::Opening);
    v.after_open = {Transport{K::Seek, {1, 0}, 0, std::nullopt}};
    cw::test::write_bytes(gate, "");
    ASSERT_TRUE(cw::test::wait_until([&] {
        v.frame();
        return v.media || v.refusal;
    }, cw::test::kPatience, 5ms));
    ASSERT_TRUE(v.media) << v.refusal->str();
    EXPECT_EQ(v.media->ffmpeg, counted.tools().ffmpeg);
    EXPECT_EQ(counted.ffmpeg_starts(), 1u) << "the search's look at the version only";
    EXPECT_NEAR(v.media->controller.player.position().as_seconds(), 1.0, 0.05) << "the seek asked for after the open";
}

// The waveform is gathered only for sound without pictures, the one view that draws it.
TEST_F(PlayerOpen, OnlySoundWithoutPicturesGathersItsWaveform) {
    PlayerView movie = opened(video());
    ASSERT_TRUE(movie.media);
    ASSERT_TRUE(movie.media->has_sound);
    movie.frame();
    EXPECT_FALSE(movie.media->waveform_tried);
    EXPECT_FALSE(movie.media->waveform);
    PlayerView tone = opened(sound_only());
    ASSERT_TRUE(tone.media);
    tone.frame();
    EXPECT_TRUE(tone.media->waveform);
}
