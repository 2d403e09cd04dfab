/*
 * Gives scripted steps their checks, most of which look at the current state once and return at
 * once, so a step is called again until it is done or failed. What must last between calls is held
 * by the caller: the start time, the clicked flag and the Script's click_target. Clicks on labels
 * go through the Mouse queue, while the cut's card is run directly. The waits look at the state
 * before the time limit, so a result that is found late still counts.
 */
#include "app/script/checks.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/i18n.h"
#include "core/providers/catalog.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace cw::app::script {

namespace {

using ui::CardStatus;
using ui::message::Role;
using ui::records::Layer;

// The lines of actions carried out: an action's result or its failure.
bool is_note(Role r) { return r == Role::Done || r == Role::Failed; }

}  // namespace

bool limit_reached(Instant start, Instant now, std::chrono::seconds limit) {
    if (now < start) return false;
    // The cast drops fractions: 29.9 s counts as 29 and does not reach a limit of 30.
    return std::chrono::duration_cast<std::chrono::seconds>(now - start) >= limit;
}

bool turn_under_way(const ui::ChatView& chat) { return chat.turn_under_way(); }

ui::ActionCard* last_card(ui::ChatView& chat) {
    return chat.find_card([](const ui::ActionCard&) { return true; }, true);
}

Painted Painted::this_frame() {
    return {ui::records::texts(), ui::records::widgets(), ui::records::textures()};
}

std::vector<Point> drawn_texts(const Painted& painted, std::string_view label) {
    std::vector<Point> out;
    for (const auto& t : painted.texts)
        if (t.layer == Layer::Background && t.text == label && t.clip.contains(t.centre))
            out.push_back({t.centre.x, t.centre.y});
    return out;
}

// A click needs two calls. The first finds the label at, say, (100, 40), stores that point and
// returns Wait; the second finds it there again and clicks. A label that has moved stores its new
// point and waits once more. The point is kept after a click, so a further call with the label
// unmoved clicks again.
Click click_label(Script& s, const Painted& painted, Mouse& mouse, std::string_view label) {
    const std::vector<Point> found = drawn_texts(painted, label);
    if (found.empty()) {
        s.click_target.reset();
        return Click::NothingToClick;
    }
    const Point p = found.back();
    const ImVec2 at(p.x, p.y);
    // Searched from the last painted widget back, as that one lies on top. If it is disabled the
    // search does not go on to an enabled one beneath it.
    const ui::records::Widget* under = nullptr;
    for (auto it = painted.widgets.rbegin(); it != painted.widgets.rend() && !under; ++it)
        if (it->layer == Layer::Background && it->rect.contains(at)) under = &*it;
    if (!under || !under->enabled) {
        s.click_target.reset();
        return Click::NothingToClick;
    }
    Click result = Click::Wait;
    if (s.click_target == p) {
        using K = PointerEvent::Kind;
        // Mouse::input() takes one event a frame, so press and release fall into different frames
        // and the toolkit sees both. Gone then moves the pointer away, so that nothing stays
        // hovered.
        mouse.push({K::Moved, at});
        mouse.push({K::Pressed, at});
        mouse.push({K::Released, at});
        mouse.push({K::Gone, {}});
        result = Click::Clicked;
    }
    s.click_target = p;
    return result;
}

StepResult wait_for_picture(const ui::player_view::PlayerStatus& status, Instant start, Instant now) {
    using K = ui::player_view::PlayerStatus::Kind;
    if (status.kind == K::Shown) return StepResult::done();
    if (status.kind == K::Failed) return StepResult::failed(fmt::format("the video did not open: {}", status.text.str()));
    if (limit_reached(start, now, kPictureLimit))
        return StepResult::failed(fmt::format("no picture of the video within {} s", kPictureLimit.count()));
    return StepResult::wait();
}

StepResult wait_for_answer(bool turn_running, std::span<const ui::message::Message> messages, Instant start,
                           Instant now) {
    // Notes of finished or failed actions may follow the answer, so they are passed over.
    const ui::message::Message* newest = nullptr;
    for (auto it = messages.rbegin(); it != messages.rend() && !newest; ++it)
        if (!is_note(it->role)) newest = &*it;
    // Once the turn has ended, a newest message that is not the assistant's is a failure with its
    // text. A blank assistant message is not, and waits on until the limit.
    if (newest && !turn_running) {
        if (newest->role != Role::Assistant)
            return StepResult::failed(fmt::format("the chat gave no answer: {}", newest->text));
        if (!utf8::trim(newest->text).empty()) return StepResult::done();
    }
    if (limit_reached(start, now, kAnswerLimit))
        return StepResult::failed(fmt::format("no answer in the chat within {} s", kAnswerLimit.count()));
    return StepResult::wait();
}

StepResult wait_for_cut(ui::ChatView& chat, std::span<const ui::files_view::Row> listed, bool& clicked, Instant start,
                        Instant now) {
    constexpr std::string_view kCut = "cut.mp4";
    const bool within = !limit_reached(start, now, kCardLimit);
    ui::ActionCard* last = last_card(chat);
    if (!last) return within ? StepResult::wait() : StepResult::failed("no action card under the answer");
    ui::ActionCard& card = *last;
    const CardStatus status = card.status();
    using K = CardStatus::Kind;
    switch (status.kind) {
    // The clicked flag keeps the card from being run twice: a card still Ready at a later call
    // goes on to the limit check.
    case K::Ready:
        if (clicked) break;
        card.run(chat.loaded());
        clicked = true;
        return StepResult::wait();
    case K::Refused: return StepResult::failed(fmt::format("the cut was refused: {}", status.text));
    case K::Confirm: return StepResult::failed(fmt::format("{} already exists beside the video", kCut));
    case K::Failed: return StepResult::failed(fmt::format("the cut failed: {}", status.text));
    case K::Dismissed: return StepResult::failed("the cut's card was dismissed");
    // A finished card is not enough. The file list can lag behind it, so the wait goes on until
    // the row appears.
    case K::Done:
        for (const auto& row : listed)
            if (row.name == kCut) return StepResult::done();
        break;
    default: break;
    }
    if (within) return StepResult::wait();
    return StepResult::failed(fmt::format("the cut did not end with {} in the browser within {} s (card: {})", kCut,
                                          kCardLimit.count(), status.debug()));
}

StepResult ask_to(const ui::shell::Waker& waker, ui::ChatView& chat, const std::optional<std::string>& server,
                  std::string_view question) {
    if (!server || server->empty()) return StepResult::failed(fmt::format("{} names no chat server", kServerVariable));
    ui::chat_view::Target t;
    t.address = "";
    t.model = "fake-model";
    t.endpoint = *server;
    t.spec = providers::catalog::find("openai_compatible");
    t.keys = nullptr;
    // The default is used and not the user's setting, so a run does not depend on the machine's
    // configuration.
    t.max_retries = settings::Settings::defaults().max_ffmpeg_retries;
    chat.retarget(std::move(t));
    if (chat.send_with([waker] { waker.repaint(); }, question, true)) return StepResult::done();
    const std::string_view loading = i18n::text_at(i18n::CURRENT.load(), "Chat.HistoryLoading");
    const auto& messages = chat.conversation();
    // The refusal is told apart only by its text, so this key must stay the one the chat uses for
    // its loading notice. Wait makes the caller ask again.
    if (!messages.empty() && messages.back().role == Role::Notice && messages.back().text == loading)
        return StepResult::wait();
    return StepResult::failed("the chat refused the question");
}

std::optional<std::string> server_address() {
    const char* v = std::getenv(kServerVariable);
    // The null test must come first, as the other two read the string.
    if (!v || !*v || !utf8::is_valid(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::filesystem::path> script_video() {
    const char* v = std::getenv(kVideoVariable);
    if (!v) return std::nullopt;
    return std::filesystem::path(std::string(v));
}

}  // namespace cw::app::script
