/*
 * Judges one frame of the chat, the player and the painted interface for the scripted steps, and
 * sends the clicks and the question they need. The `wait_for_` functions keep no state of their
 * own: the caller passes the start instant and calls again on the next frame, and success is
 * tested before the time limit, so a result that arrives late still counts. `click_label` does
 * keep state, in `click_target`, since it has to compare two frames.
 */
#include "app/script_checks.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/i18n.h"
#include "core/providers/catalog.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace cw::app::script {

namespace {

using ui::CardStatus;
using ui::message::Kind;
using ui::records::Layer;

// Notes about actions can follow the answer in the conversation, so the search for the newest real
// message skips them.
bool is_note(Kind k) { return k == Kind::ActionOutcome || k == Kind::ActionFailure; }

}  // namespace

// Whole seconds are compared: with a limit of 5 s, 4.999 s truncates to 4 and is not reached,
// 5.000 s is. A start later than now counts as not reached.
bool limit_reached(Instant start, Instant now, std::chrono::seconds limit) {
    if (now < start) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(now - start) >= limit;
}

Painted Painted::this_frame() {
    return {ui::records::texts(), ui::records::widgets(), ui::records::textures()};
}

// The text must equal the label exactly, lie in the background layer and have its centre inside
// the clip, so a label scrolled out of view is not found. Points keep the order of painting.
std::vector<Point> drawn_texts(const Painted& painted, std::string_view label) {
    std::vector<Point> out;
    for (const auto& t : painted.texts)
        if (t.layer == Layer::Background && t.text == label && t.clip.contains(t.centre))
            out.push_back({t.centre.x, t.centre.y});
    return out;
}

// Clicks only where the label has stayed put. Found at (100, 40) for the first time, the point is
// stored and the result is Wait; found there again on the next call, the click is sent. If it
// moved to (100, 60), that point is stored and the wait starts over.
Click click_label(Script& s, const Painted& painted, Mouse& mouse, std::string_view label) {
    const std::vector<Point> found = drawn_texts(painted, label);
    if (found.empty()) {
        s.click_target.reset();
        return Click::NothingToClick;
    }
    const Point p = found.back();
    const ImVec2 at(p.x, p.y);
    const ui::records::Widget* under = nullptr;
    // Searched from the last painted widget backwards, so the one on top at that point is found.
    // If it is disabled, nothing is clicked, even when an enabled one lies beneath.
    for (auto it = painted.widgets.rbegin(); it != painted.widgets.rend() && !under; ++it)
        if (it->layer == Layer::Background && it->rect.contains(at)) under = &*it;
    if (!under || !under->enabled) {
        s.click_target.reset();
        return Click::NothingToClick;
    }
    Click result = Click::Wait;
    if (s.click_target == p) {
        using K = PointerEvent::Kind;
        // The whole click is queued in one go and ends with the pointer gone, so no hover is left
        // behind for the screenshot.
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
    if (status.kind == K::Showing) return StepResult::done();
    if (status.kind == K::Failed) return StepResult::failed(fmt::format("the video did not open: {}", status.text));
    if (limit_reached(start, now, kPictureLimit))
        return StepResult::failed(fmt::format("no picture of the video within {} s", kPictureLimit.count()));
    return StepResult::wait();
}

// Judges the newest message that is not a note, once the turn has ended. Another kind than an
// assistant message fails at once; a blank answer keeps waiting for the limit.
StepResult wait_for_answer(bool turn_running, std::span<const ui::message::Message> messages, Instant start,
                           Instant now) {
    const ui::message::Message* newest = nullptr;
    for (auto it = messages.rbegin(); it != messages.rend() && !newest; ++it)
        if (!is_note(it->kind)) newest = &*it;
    if (newest && !turn_running) {
        if (newest->kind != Kind::Assistant)
            return StepResult::failed(fmt::format("the chat gave no answer: {}", newest->text));
        if (!utf8::trim(newest->text).empty()) return StepResult::done();
    }
    if (limit_reached(start, now, kAnswerLimit))
        return StepResult::failed(fmt::format("no answer in the chat within {} s", kAnswerLimit.count()));
    return StepResult::wait();
}

// Runs the last card once, then needs both its Done status and the file in the browser's list.
// `clicked` belongs to the caller, so it lasts from frame to frame.
StepResult wait_for_cut(ui::ChatView& chat, std::span<const std::string> listed, bool& clicked, Instant start,
                        Instant now) {
    constexpr std::string_view kCut = "cut.mp4";
    const bool within = !limit_reached(start, now, kCardLimit);
    if (chat.cards.empty()) return within ? StepResult::wait() : StepResult::failed("no action card under the answer");
    ui::ActionCard& card = *chat.cards.back();
    const CardStatus status = card.status();
    using K = CardStatus::Kind;
    switch (status.kind) {
    case K::Ready:
        // Already run but still Ready: only the limit is left to decide.
        if (clicked) break;
        card.run(chat.loaded_video);
        clicked = true;
        return StepResult::wait();
    case K::Refused: return StepResult::failed(fmt::format("the cut was refused: {}", status.text));
    case K::Confirm: return StepResult::failed(fmt::format("{} already exists beside the video", kCut));
    case K::Failed: return StepResult::failed(fmt::format("the cut failed: {}", status.text));
    case K::Dismissed: return StepResult::failed("the cut's card was dismissed");
    case K::Done:
        // The list may lag behind the card, so a file not listed yet means waiting.
        for (const auto& name : listed)
            if (name == kCut) return StepResult::done();
        break;
    default: break;
    }
    if (within) return StepResult::wait();
    return StepResult::failed(fmt::format("the cut did not end with {} in the browser within {} s (card: {})", kCut,
                                          kCardLimit.count(), status.debug()));
}

// Sets the chat's target again on each call, because a call that returns Wait is repeated on the
// next frame.
StepResult ask_to(const ui::shell::Waker& waker, ui::ChatView& chat, const std::optional<std::string>& server,
                  std::string_view question) {
    if (!server || server->empty()) return StepResult::failed(fmt::format("{} names no chat server", kServerVariable));
    ui::chat_view::Target t;
    t.local_address = "";
    t.model = "fake-model";
    t.base_url = *server;
    t.provider = providers::catalog::find("openai_compatible");
    t.store = nullptr;
    t.speech_model = settings::Settings::defaults().whisper_model_name;
    chat.target = std::move(t);
    if (chat.send_with(waker, question, true)) return StepResult::done();
    // A refusal while the history is loading is temporary. It is recognised by the newest message
    // being that notice in the current language; other refusals fail the step.
    const std::string_view loading = i18n::text_at(i18n::CURRENT.load(), "Chat.HistoryLoading");
    if (!chat.messages.empty() && chat.messages.back().kind == Kind::Notice && chat.messages.back().text == loading)
        return StepResult::wait();
    return StepResult::failed("the chat refused the question");
}

// Unset, empty and invalid UTF-8 all give no value, which `ask_to` reports as a failure.
std::optional<std::string> server_address() {
    const char* v = std::getenv(kServerVariable);
    if (!v || !*v || !utf8::is_valid(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::filesystem::path> script_video() {
    const char* v = std::getenv(kVideoVariable);
    if (!v) return std::nullopt;
    return std::filesystem::path(std::string(v));
}

}  // namespace cw::app::script
