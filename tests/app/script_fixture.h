// The views of a scripted run as plain values, for tests of the runner's steps: no window, no
// workers; the cards are real cards put in the phase a test needs.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/script.h"
#include "app/script_checks.h"
#include "app/script_mouse.h"
#include "app/ui/action_card.h"
#include "app/ui/chat_view.h"
#include "app/ui/files_view.h"
#include "app/ui/player_view.h"
#include "app/ui/records.h"

namespace cw::test {

using Instant = std::chrono::steady_clock::time_point;
using MediaTime = player::media_time::Duration;
using VideoFrame = player::player::VideoFrame;

// Any fixed instant; the runner only measures from one to another.
inline const Instant kT0 = Instant{} + std::chrono::hours(1);

// A real card of the answer's cut, put in the phase that shows `status`. A Ready card holds
// an accepted command and waits for the queue (not started at once), so that a Run leaves it
// Queued with its request and nothing runs.
inline std::unique_ptr<app::ui::ActionCard> card_showing(const app::ui::CardStatus& status,
                                                         const std::filesystem::path& video) {
    namespace ph = app::ui::action_card::phase;
    using K = app::ui::CardStatus::Kind;
    const std::filesystem::path output = video.parent_path() / "cut.mp4";
    chat::executor::FfmpegRequest request{{"-ss 1 -t 2 -c copy", "cut.mp4", std::nullopt, std::nullopt, "Cut"},
                                          output, std::nullopt};
    auto c = std::make_unique<app::ui::ActionCard>(app::ui::ActionCard::shown(request, video));
    c->work = app::ui::action_card::work::Ffmpeg{};
    c->ffmpeg = "/usr/bin/ffmpeg";
    c->start_at_once = false;
    ffmpeg::gate::Validated checked;
    checked.video = video;
    checked.output = output;
    c->validated = std::move(checked);
    switch (status.kind) {
    case K::Checking: c->phase = ph::Checking{}; break;
    case K::Ready: c->phase = ph::Ready{}; break;
    case K::Confirm: c->phase = ph::Confirm{}; break;
    case K::Queued: c->phase = ph::Queued{}; break;
    case K::Refused: c->phase = ph::Blocked{status.text}; break;
    case K::Running: c->phase = ph::Running{}; break;
    case K::Done: c->phase = ph::Done{status.text}; break;
    case K::Failed: c->phase = ph::Failed{status.text}; break;
    case K::Dismissed: c->phase = ph::Dismissed{}; break;
    }
    return c;
}

// The video Run was pressed with, once a Ready card's press has queued it.
inline std::optional<std::optional<std::filesystem::path>> run_with(const app::ui::ActionCard& c) {
    if (!c.queued) return std::nullopt;
    return c.queued->video;
}

// A repair's second attempt of three.
inline const std::pair<std::uint8_t, std::uint8_t> kRepair{2, 3};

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
        player.displayed = video;
        auto& p = player.media->playback.player;
        p.current = VideoFrame{p.seeks, nullptr, pts};
        p.base = position;
        chat.loaded_video = video;
    }

    void say(app::ui::message::Kind kind, std::string text) {
        chat.messages.push_back(app::ui::message::Message::make(std::move(text), kind));
    }
    // The question, and the assistant's answer under it.
    void answered(std::string question, std::string answer = "Here you are.") {
        say(app::ui::message::Kind::User, std::move(question));
        say(app::ui::message::Kind::Assistant, std::move(answer));
    }

    app::ui::ActionCard& card(const app::ui::CardStatus& status,
                              std::optional<std::pair<std::uint8_t, std::uint8_t>> attempt = std::nullopt) {
        auto c = card_showing(status, video);
        c->attempt = attempt;
        app::ui::ActionCard& ref = *c;
        chat.cards.push_back(std::move(c));
        return ref;
    }
};

inline app::ui::CardStatus card_status(app::ui::CardStatus::Kind k, std::string text = {}) { return {k, std::move(text)}; }

}  // namespace cw::test
