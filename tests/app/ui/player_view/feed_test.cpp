// The picture feed over real ffmpeg pipes: the pixel format it picks, seeks that replace it,
// its end past the last picture, and how soon a dropped feed's thread ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "app/ui/player_view/player_view.h"
#include "tests/app/ui/player_view/surface_cell.h"
#include "support/media.h"
#include "support/playback.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"
#include "support/xvfb.h"

using namespace std::chrono_literals;
using namespace cw::app::ui::player_view;
using cw::app::ui::PlayerView;
namespace video_surface = cw::app::ui::video_surface;
namespace pp = cw::player::player;
namespace fs = std::filesystem;
using K = Transport::Kind;
using cw::test::cell_with_surface;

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

struct Feeding : ::testing::Test {
    void SetUp() override {
        if (!env.ok()) CW_SKIP() << "Xvfb could not start";
        ASSERT_NE(cell_with_surface().surface(), nullptr);
    }
    cw::test::WindowEnv env;
    cw::test::TempDir dir{"cw-feed"};

    // A feed of the clip from `at` in a fresh slot.
    PanelPipes pipes(const fs::path& clip, std::uint32_t w, std::uint32_t h, std::optional<Feed>& slot,
                     const video_surface::Cell* cell) {
        PanelPipes p;
        p.media = clip;
        p.ffmpeg = cw::test::ffmpeg_path();
        p.feed = &slot;
        p.picture_size = std::pair{w, h};
        p.surface = cell;
        return p;
    }
    static std::optional<cw::player::frame::Frame> first_picture(Feed& feed) {
        auto got = feed.frames.recv_timeout(cw::test::kPatience);
        if (!got.ok()) return std::nullopt;
        return std::move(*got.value);
    }

    // A view with the numbered clip open, drawing through the cell's surface.
    PlayerView opened(const fs::path& clip) {
        PlayerView v;
        v.surface_cell = &cell_with_surface();
        v.open(clip, cw::test::ffmpeg_path().parent_path());
        EXPECT_TRUE(cw::test::wait_until([&] {
            v.take_opened();
            return !v.opening;
        }));
        return v;
    }
    // Interface frames until `done`; every new picture's number is noted.
    template <class F>
    bool frames_until(PlayerView& v, F done, std::vector<int>* numbers = nullptr) {
        return cw::test::wait_until([&] {
            const auto before = v.pictures_shown->load();
            v.frame();
            if (numbers && v.pictures_shown->load() != before && v.media && v.media->controller.player.current)
                numbers->push_back(cw::test::number_of(*v.media->controller.player.current->frame));
            return done();
        }, cw::test::kPatience, 16ms);
    }
};

}  // namespace

TEST(PlayerFeedRules, PlanesOnlyWithASurfaceAndAnEvenSize) {
    struct Case {
        bool surface;
        std::uint32_t w, h;
        bool planar;
    } cases[] = {{true, 64, 48, true}, {true, 65, 48, false}, {true, 64, 47, false},
                 {true, 0, 48, false}, {false, 64, 48, false}};
    for (const auto& c : cases) EXPECT_EQ(planar_for(c.surface, c.w, c.h), c.planar) << c.w << "x" << c.h;
}

// With the GPU surface and an even size the pipe gives planes; an odd width, or no surface,
// gives whole RGBA pictures.
TEST_F(Feeding, PixelFormatFollowsTheSurfaceAndTheSize) {
    cw::test::Clip c;
    c.width = 66;
    c.height = 48;
    c.video_codec = "ffv1";
    const fs::path clip = cw::test::make_clip(dir.path(), "even.mkv", c);
    video_surface::Cell none;
    none.set(nullptr);
    struct Case {
        const char* name;
        std::uint32_t w, h;
        const video_surface::Cell* cell;
        bool planar;
    } cases[] = {{"planes", 66, 48, &cell_with_surface(), true},
                 {"odd width", 65, 48, &cell_with_surface(), false},
                 {"no surface", 66, 48, &none, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::optional<Feed> slot;
        PanelPipes p = pipes(clip, k.w, k.h, slot, k.cell);
        p.restart_video(ms(0), 7);
        ASSERT_TRUE(slot);
        auto f = first_picture(*slot);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->width, k.w);
        EXPECT_EQ(f->generation, 7u);
        EXPECT_EQ(f->planes().has_value(), k.planar);
        EXPECT_EQ(f->rgba.size(), k.planar ? 0u : std::size_t{k.w} * k.h * 4);
    }
}

// Two seeks in quick succession leave one feed thread running, and no picture of the first
// seek reaches the screen.
TEST_F(Feeding, TwoQuickSeeksLeaveOneFeed) {
    const fs::path clip = cw::test::numbered_clip(dir.path(), "numbered.mkv", 8, 0);
    PlayerView v = opened(clip);
    ASSERT_TRUE(v.media) << (v.refusal ? v.refusal->str() : "");
    ASSERT_TRUE(frames_until(v, [&] { return v.status().kind == PlayerStatus::Kind::Shown; }));
    v.input_command({K::Seek, ms(2000)});
    v.frame();
    v.input_command({K::Seek, ms(5000)});
    std::vector<int> numbers;
    ASSERT_TRUE(frames_until(v, [&] { return v.shown_picture_time() == ms(5000); }, &numbers));
    EXPECT_TRUE(cw::test::wait_until([] { return threads_named("player-feed") == 1; }));
    ASSERT_FALSE(numbers.empty());
    for (int n : numbers) EXPECT_GE(n, 125) << "a picture of the first seek was shown";
    EXPECT_FALSE(v.refusal);
}

// A seek past the last picture: the player knows no more pictures are coming, and shows
// what it has; with the end unknown the clean end of the pipe says so.
TEST_F(Feeding, SeekPastTheEndIsPastThePictures) {
    const fs::path clip = cw::test::numbered_clip(dir.path(), "short.mkv", 2, 0);
    for (bool end_known : {true, false}) {
        SCOPED_TRACE(end_known ? "end known" : "end unknown");
        PlayerView v = opened(clip);
        ASSERT_TRUE(v.media);
        ASSERT_TRUE(frames_until(v, [&] { return v.status().kind == PlayerStatus::Kind::Shown; }));
        if (!end_known) v.media->controller.player.end_at = {};
        v.input_command({K::Seek, ms(9000)});
        ASSERT_TRUE(frames_until(v, [&] { return v.media->is_past_pictures(); }));
        EXPECT_EQ(v.status().kind, PlayerStatus::Kind::Shown);
        EXPECT_FALSE(v.refusal);
    }
}

// Dropping a feed never waits for its thread, which ends at once whether it waits to hand
// over a picture or waits for one that does not come.
TEST_F(Feeding, ADroppedFeedEndsItsThread) {
    const fs::path clip = cw::test::numbered_clip(dir.path(), "numbered.mkv", 8, 0);
    const fs::path fifo = dir.path() / "silent.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& source : {clip, fifo}) {
        SCOPED_TRACE(source.filename().string());
        std::optional<Feed> slot;
        PanelPipes p = pipes(source, 64, 48, slot, &cell_with_surface());
        p.restart_video(ms(0), 1);
        ASSERT_TRUE(slot);
        if (source == clip) {
            // A wake asked for once the next picture is handed over: the thread takes the
            // request back when that picture fills the one place, and then waits to hand over
            // the one after it.
            slot->shared->wake.store(true);
            ASSERT_TRUE(first_picture(*slot));
            ASSERT_TRUE(cw::test::wait_until([&] { return !slot->shared->wake.load(); }))
                << "the next picture was never handed over";
        }
        std::weak_ptr<FeedShared> shared = slot->shared;
        const auto dropped = std::chrono::steady_clock::now();
        slot.reset();
        EXPECT_TRUE(cw::test::wait_until([&] { return shared.expired(); }));
        const auto took = std::chrono::steady_clock::now() - dropped;
        std::printf("a dropped feed (%s) ended its thread after %.1f ms\n", source.filename().c_str(),
                    std::chrono::duration<double, std::milli>(took).count());
    }
}

// A pipe begun at launch is taken by the first start when it asks exactly that pipe's pictures,
// counted then in the player's generation; any other start drops it, and its thread ends.
TEST_F(Feeding, ThePipeBegunAtLaunchServesOnlyAStartAskingItsPictures) {
    const fs::path clip = cw::test::numbered_clip(dir.path(), "numbered.mkv", 8, 0);
    struct Case {
        const char* name;
        std::uint32_t w, h;
        Duration at;
        bool planar;  // what the launch's pipe decodes; the surface here takes planes
        bool taken;
    } cases[] = {
        {"the same pictures", 64, 48, ms(0), true, true},
        {"another size", 96, 72, ms(0), true, false},
        {"another start", 64, 48, ms(120), true, false},
        {"whole pictures where the surface takes planes", 64, 48, ms(0), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Feed> slot;
        PanelPipes p = pipes(clip, c.w, c.h, slot, &cell_with_surface());
        cw::player::video_request::VideoRequest launch{*p.ffmpeg, clip, std::nullopt, ms(0), p.rate, 0, 64, 48};
        auto begun = begin_feed(launch, c.planar, [] {});
        ASSERT_TRUE(begun) << begun.error();
        const std::weak_ptr<FeedShared> launched = begun.value().shared;
        std::optional<EarlyFeed> early(std::move(begun.value()));
        p.early = &early;
        p.restart_video(c.at, 7);
        EXPECT_FALSE(early) << "offered to one start only";
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->shared == launched.lock(), c.taken);
        if (c.taken) {
            EXPECT_EQ(slot->generation, std::optional<std::uint64_t>(7));
            auto first = first_picture(*slot);
            ASSERT_TRUE(first);
            EXPECT_EQ(cw::test::number_of(*first), 0);
        } else {
            EXPECT_EQ(slot->generation, std::nullopt);
            EXPECT_TRUE(cw::test::wait_until([&] { return launched.expired(); })) << "the dropped pipe's thread ends";
        }
    }
}
