// The preview session through the application object, with clips and renders made by the real
// ffmpeg in real folders: a card's render plays in place of the working video, a second one
// keeps the same working video and position, each render's folder goes once the player no
// longer shows it, the ways back reopen the working video at its position, a render asked
// while no video is shown is dropped with its folder, and a real card's render goes the whole
// way from its button to the player and back.
#include <gtest/gtest.h>

#include <future>

#include "app_fixture.h"
#include "core/chat/catalogs.h"
#include "core/chat/preview.h"
#include "support/log_capture.h"
#include "support/media.h"
#include "support/wait.h"
#include "tests/app/ui/action_card/fixture.h"
#include "tests/app/ui/chat_view/rig.h"

using cw::app::App;
using cw::chat::preview::Preview;
using cw::test::AppHome;
using cw::test::FrameRig;
using cw::test::chat::StandInCard;
using cw::app::ui::player_view::Transport;
using Duration = cw::player::media_time::Duration;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "Clipwright::app";
constexpr Duration kAt{2, 0};  // where the working video stands when a preview is asked

bool shows(const App& app, const fs::path& file) {
    const auto& p = app.main->player;
    return p.media && p.media->path == file;
}

// A finished render as a card hands it over: its own folder with a short clip in it.
Preview render(const fs::path& previews, const std::string& name, bool video = true) {
    const fs::path folder = previews / name;
    fs::create_directories(folder);
    if (!video) {
        cw::test::write_bytes(folder / "preview.mp4", "not a video");
        return Preview(folder, folder / "preview.mp4");
    }
    cw::test::Clip clip;
    clip.seconds = 0.4;
    clip.audio = false;
    return Preview(folder, cw::test::make_clip(folder, "preview.mp4", clip));
}

// A window whose player holds the working video, moved to `kAt`, and a card of the chat that
// hands renders over as a card does when its preview is ready.
struct Scene {
    AppHome home;
    FrameRig rig;
    fs::path previews = home.dir / "previews";
    fs::path working;
    std::unique_ptr<App> app = cw::test::main_screen_app();
    StandInCard* card = nullptr;

    Scene() {
        cw::test::Clip clip;
        clip.seconds = 4;
        working = cw::test::make_clip(home.dir.path(), "work.mp4", clip);
        auto c = std::make_unique<StandInCard>();
        c->id = 7;
        c->video = working;
        card = c.get();
        app->main->chat.cards.push_back(cw::app::ui::chat_view::Anchored{std::move(c), 0});
    }
    bool show_working() {
        app->open_checked({}, working, {Transport{Transport::Kind::Seek, kAt, 0, std::nullopt}});
        return until([&] { return shows(*app, working); });
    }
    bool until(const std::function<bool()>& done) {
        return cw::test::wait_until([&] {
            rig.frame(*app);
            return done();
        });
    }
    // The card's render asked to play, taken by the next frame.
    void play(Preview p) {
        card->outbox.preview = std::make_unique<Preview>(std::move(p));
        rig.frame(*app);
    }
    // Right after a way back: the working video opens again at the session's position.
    void expect_reopening(Duration position) const {
        const auto& player = app->main->player;
        EXPECT_EQ(player.opening_path, working);
        EXPECT_EQ(player.after_open, (std::vector<Transport>{{Transport::Kind::Seek, position, 0, std::nullopt}}));
        EXPECT_FALSE(player.previewing);
    }
};

}  // namespace

// Two renders of one session: the second keeps the working video and its position, the first
// one's folder goes as soon as the player stops showing it, and the second plays to its end,
// after which the working video opens again where it stood and the session ends.
TEST(AppPreview, RendersPlayInPlaceAndTheirFoldersGoOnceNotShown) {
    Scene s;
    auto& logs = cw::test::fresh_log_capture();
    ASSERT_TRUE(s.show_working());
    const auto& player = s.app->main->player;
    Preview first = render(s.previews, "1");
    const fs::path first_file = first.file;
    s.play(std::move(first));
    ASSERT_TRUE(s.app->preview);
    EXPECT_EQ(s.app->preview->working, s.working);
    const Duration position = s.app->preview->position;
    EXPECT_FALSE(position < kAt) << "the working video's position is kept";
    EXPECT_TRUE(player.previewing);
    EXPECT_EQ(player.opening_path, first_file);
    EXPECT_EQ(player.after_open, (std::vector<Transport>{{Transport::Kind::Play, {}, 0, std::nullopt}}));
    EXPECT_EQ(logs.count("chat: the preview plays in place of the working video"), 1u);
    ASSERT_TRUE(s.until([&] { return player.media && player.media->path == first_file; }));
    EXPECT_EQ(s.app->main->chat.loaded_video, s.working) << "the chat still names the working video";

    Preview second = render(s.previews, "2");
    const fs::path second_file = second.file;
    s.play(std::move(second));
    EXPECT_EQ(s.app->preview->working, s.working);
    EXPECT_EQ(s.app->preview->position, position);
    EXPECT_FALSE(fs::exists(s.previews / "1")) << "the player no longer shows the first render";
    EXPECT_TRUE(fs::exists(s.previews / "2"));
    EXPECT_EQ(player.opening_path, second_file);

    // The second render plays to its end.
    ASSERT_TRUE(s.until([&] { return !s.app->preview->render; }));
    EXPECT_EQ(logs.count("chat: the preview ended, back to the working video"), 1u);
    EXPECT_EQ(logs.count("chat: the preview is left, the working video opens again"), 1u);
    s.expect_reopening(position);
    EXPECT_FALSE(fs::exists(s.previews / "2"));
    EXPECT_TRUE(s.app->previews.empty());

    ASSERT_TRUE(s.until([&] { return !s.app->preview; }));
    EXPECT_TRUE(shows(*s.app, s.working));
    EXPECT_FALSE(player.previewing);
    const auto reopened = cw::app::position_of(*player.media);
    ASSERT_TRUE(reopened);
    EXPECT_FALSE(*reopened < position) << "the working video opens where it stood";
}

// Every way back from a preview reopens the working video at its position and removes the
// render's folder; opening another file ends the session without reopening it.
TEST(AppPreview, EveryWayBackReopensTheWorkingVideoAtItsPosition) {
    enum class Way { PlayerButton, CardRan, RenderFails, OtherFile };
    const struct {
        const char* name;
        Way way;
    } cases[] = {
        {"the player's back button", Way::PlayerButton},
        {"the card that made it runs", Way::CardRan},
        {"a render that is no video", Way::RenderFails},
        {"another file opened", Way::OtherFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        auto& logs = cw::test::fresh_log_capture();
        ASSERT_TRUE(s.show_working());
        const auto& player = s.app->main->player;
        Preview p = render(s.previews, "p", c.way != Way::RenderFails);
        const fs::path file = p.file;
        s.play(std::move(p));
        ASSERT_TRUE(s.app->preview);
        const Duration position = s.app->preview->position;
        switch (c.way) {
        case Way::PlayerButton:
            ASSERT_TRUE(s.until([&] { return shows(*s.app, file); }));
            s.app->main->player.outbox.leave_preview = true;
            s.rig.frame(*s.app);
            break;
        case Way::CardRan:
            ASSERT_TRUE(s.until([&] { return shows(*s.app, file); }));
            s.card->outbox.leave_preview = true;
            s.rig.frame(*s.app);
            break;
        case Way::RenderFails:
            ASSERT_TRUE(s.until([&] { return !s.app->preview->render; }));
            EXPECT_EQ(logs.count("chat: the preview ended, back to the working video"), 1u);
            break;
        case Way::OtherFile: {
            ASSERT_TRUE(s.until([&] { return shows(*s.app, file); }));
            cw::test::Clip clip;
            clip.seconds = 1;
            const fs::path other = cw::test::make_clip(s.home.dir.path(), "other.mp4", clip);
            s.app->open({}, other);
            s.rig.frame(*s.app);
            EXPECT_FALSE(s.app->preview);
            EXPECT_FALSE(player.previewing);
            EXPECT_FALSE(fs::exists(s.previews / "p"));
            ASSERT_TRUE(s.until([&] { return shows(*s.app, other); }));
            EXPECT_EQ(logs.count("chat: the preview is left, the working video opens again"), 0u);
            continue;
        }
        }
        ASSERT_TRUE(s.app->preview);
        EXPECT_FALSE(s.app->preview->render);
        s.expect_reopening(position);
        EXPECT_FALSE(fs::exists(s.previews / "p"));
        EXPECT_FALSE(s.app->leave_preview_asked);
        ASSERT_TRUE(s.until([&] { return !s.app->preview; }));
        EXPECT_TRUE(shows(*s.app, s.working));
    }
}

// A render asked while an open check runs, or with nothing open, is dropped with its folder
// and no session starts.
TEST(AppPreview, APreviewAskedWithoutAShownVideoIsDropped) {
    for (const bool checking : {true, false}) {
        SCOPED_TRACE(checking ? "during an open check" : "with nothing open");
        Scene s;
        auto& logs = cw::test::fresh_log_capture();
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        if (checking) {
            ASSERT_TRUE(s.show_working());
            s.app->names_regular_file = [released](const fs::path&) {
                released.wait();
                return true;
            };
            s.app->open({}, s.working);
            ASSERT_TRUE(s.app->open_check);
        }
        s.play(render(s.previews, "p"));
        EXPECT_TRUE(logs.has(cw::log::Level::Info, kTarget, "chat: the preview is dropped, no video is open"));
        EXPECT_FALSE(fs::exists(s.previews / "p"));
        EXPECT_FALSE(s.app->preview);
        EXPECT_FALSE(s.app->main->player.previewing);
        release.set_value();
        if (checking) {
            ASSERT_TRUE(s.until([&] { return shows(*s.app, s.working); }));
        }
    }
}

// The preview banner's leave and an open of another file asked in the same frame: the open
// ends the session and the leave goes with it, so the working video is not opened again on
// the way to the other file.
TEST(AppPreview, AnOpenInTheFrameOfTheBannersLeaveWins) {
    Scene s;
    auto& logs = cw::test::fresh_log_capture();
    ASSERT_TRUE(s.show_working());
    Preview p = render(s.previews, "p");
    const fs::path file = p.file;
    s.play(std::move(p));
    ASSERT_TRUE(s.until([&] { return shows(*s.app, file); }));
    cw::test::Clip clip;
    clip.seconds = 1;
    const fs::path other = cw::test::make_clip(s.home.dir.path(), "other.mp4", clip);
    s.app->main->player.outbox.leave_preview = true;
    s.app->main->files.open_request = other;
    s.rig.frame(*s.app);
    EXPECT_FALSE(s.app->preview);
    EXPECT_FALSE(s.app->leave_preview_asked);
    ASSERT_TRUE(s.until([&] { return shows(*s.app, other); }));
    EXPECT_EQ(logs.count("chat: the preview is left, the working video opens again"), 0u);
    EXPECT_FALSE(fs::exists(s.previews / "p"));
}

// A real card's five-second render, made by ffmpeg in its private folder, plays in the player
// once ready; pressing the card's Run leaves it, and its folder goes.
TEST(AppPreview, ARealCardsRenderPlaysUntilTheCardRuns) {
    Scene s;
    ASSERT_TRUE(s.show_working());
    namespace card = cw::app::ui::action_card;
    auto made = std::make_unique<cw::app::ui::ActionCard>(cw::app::ui::ActionCard::make(
        cw::test::cards::request("-c:v libx264 -preset ultrafast -an", s.home.dir / "small.mp4"), s.working,
        cw::test::ffmpeg_path(), card::Duration{4, 0}, cw::chat::catalogs::make(), {}));
    made->previews = s.previews;
    cw::app::ui::ActionCard& c = *made;
    s.app->main->chat.cards.push_back(cw::app::ui::chat_view::Anchored{std::move(made), 0});
    using CK = cw::app::ui::CardStatus::Kind;
    ASSERT_TRUE(s.until([&] { return c.status().kind == CK::Ready; })) << c.status().debug();
    c.start_preview(s.working, cw::ffmpeg::gate::Duration{1, 0});
    ASSERT_TRUE(s.until([&] { return s.app->preview && s.app->preview->render; })) << (c.preview_error ? c.preview_error->str() : "");
    const fs::path folder = s.app->preview->render->folder, file = s.app->preview->render->file;
    EXPECT_EQ(folder.parent_path(), s.previews);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(s.app->main->player.opening_path, file);
    const Duration position = s.app->preview->position;
    ASSERT_TRUE(s.until([&] { return shows(*s.app, file); }));

    c.run(s.working);
    ASSERT_TRUE(s.until([&] { return !s.app->preview || !s.app->preview->render; }));
    s.expect_reopening(position);
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_TRUE(s.until([&] { return c.status().kind == CK::Done && !s.app->preview; })) << c.status().debug();
    EXPECT_TRUE(shows(*s.app, s.working));
}
