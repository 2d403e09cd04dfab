// The views of a scripted run as plain values, for tests of the runner's steps: no window, no
// workers; the cards are test cards whose status the test sets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/script/script.h"
#include "app/script/checks.h"
#include "app/script/mouse.h"
#include "app/ui/action_card/action_card.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/files_view/files_view.h"
#include "app/ui/player_view/player_view.h"
#include "app/ui/kit/records.h"

namespace cw::test {

using Instant = std::chrono::steady_clock::time_point;
using MediaTime = player::media_time::Duration;
using VideoFrame = player::player::VideoFrame;

// Any fixed instant; the runner only measures from one to another.
inline const Instant kT0 = Instant{} + std::chrono::hours(1);

struct TestCard final : app::ui::ActionCard {
    using Kind = app::ui::CardStatus::Kind;

    app::ui::CardStatus shown;
    bool working = false;     // background work of its own
    bool holds_job = false;   // a queued job of its own: busy without background work
    std::optional<std::string> attempt_text;
    std::vector<std::optional<std::filesystem::path>> runs;  // the presses of Run, with the video given

    TestCard() { id = next_number(); }
    bool busy() const override {
        return working || holds_job || shown.kind == Kind::Checking || shown.kind == Kind::Running;
    }
    bool waits_for_user() const override { return shown.kind == Kind::Ready || shown.kind == Kind::Confirm; }
    std::optional<app::ui::MadeFile> made_file() const override { return std::nullopt; }
    std::unique_ptr<app::ui::ActionCard> repaired(const chat::retry::Proposed&, std::uint8_t, std::uint8_t,
                                                  std::function<void()>) const override {
        return nullptr;
    }
    app::ui::CardStatus status() const override { return shown; }
    static std::uint64_t next_number() {
        static std::uint64_t n = 0;
        return ++n;
    }
    bool has_background_work() const override { return working; }
    std::optional<std::string> attempt_label() const override { return attempt_text; }
    void run(const std::optional<std::filesystem::path>& video) override { runs.push_back(video); }
};

// Browser rows carrying only these names, in order.
inline std::vector<app::ui::files_view::Row> rows_named(const std::vector<std::string>& names) {
    std::vector<app::ui::files_view::Row> rows;
    for (const auto& n : names) {
        app::ui::files_view::Row r;
        r.name = n;
        rows.push_back(std::move(r));
    }
    return rows;
}

struct ScriptViews {
    app::ui::PlayerView player = app::ui::PlayerView::empty(80);
    app::ui::FilesView files{app::ui::files_view::start_thread, nullptr};
    app::ui::ChatView chat{std::nullopt, std::nullopt};
    app::script::Mouse mouse;
    std::vector<app::ui::records::Text> texts;
    std::vector<app::ui::records::Widget> widgets;
    std::vector<app::ui::records::Texture> textures;
    const std::filesystem::path video = "/videos/clip.mp4";

    app::script::World world() {
        return app::script::World{player, files, chat, std::nullopt, {texts, widgets, textures}, mouse, {}};
    }

    // The player shows a picture of the open video at `pts`, of its latest request, the
    // playback standing at `position`.
    void show_picture(MediaTime pts = {0, 0}, MediaTime position = {0, 0}) {
        if (!player.media) {
            player.media.emplace();
            player.media->path = video;
        }
        player.picture = app::ui::video_surface::Picture::of(std::make_shared<player::frame::Frame>());
        auto& p = player.media->controller.player;
        p.current = VideoFrame{p.seeks, nullptr, pts};
        p.base = position;
        chat.loaded_video = video;
    }

    void say(app::ui::message::Role role, std::string text) {
        chat.messages.push_back(app::ui::message::Message::make(role, std::move(text)));
    }
    // The question, and the assistant's answer under it.
    void answered(std::string question, std::string answer = "Here you are.") {
        say(app::ui::message::Role::User, std::move(question));
        say(app::ui::message::Role::Assistant, std::move(answer));
    }

    TestCard& card(app::ui::CardStatus status, std::optional<std::string> attempt = std::nullopt) {
        auto c = std::make_unique<TestCard>();
        c->shown = std::move(status);
        c->attempt_text = std::move(attempt);
        c->video = video;
        TestCard& ref = *c;
        chat.cards.push_back({std::move(c), chat.messages.size()});
        return ref;
    }
};

inline app::ui::CardStatus card_status(app::ui::CardStatus::Kind k, std::string text = {}) { return {k, std::move(text)}; }

}  // namespace cw::test
