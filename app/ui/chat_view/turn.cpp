/*
 * Turns each report of a turn's task into an Event and sends it under one lock, waking the window
 * only after a delivery succeeded. finish and release both empty the shared sender, and from then
 * on a late report is silently dropped.
 */
#include "app/ui/chat_view/turn.h"

#include <utility>

namespace cw::app::ui::chat_view {

Reporter::Reporter(Sender<Event> sender, Repaint repaint) : sender_(std::move(sender)), repaint_(std::move(repaint)) {}

void Reporter::send(Event e, bool last) {
    bool sent = false;
    {
        std::lock_guard lk(mu_);
        if (!sender_) return;
        sent = sender_->send(std::move(e));
        if (last) sender_.reset();
    }
    // A failed send means the view dropped the turn: nothing to show, no repaint.
    if (sent && repaint_) repaint_();
}

void Reporter::delta(std::string_view text) {
    if (!text.empty()) send(event::Delta{std::string(text)}, false);
}
void Reporter::activity(chat::perception::Activity a) { send(event::Activity{std::move(a)}, false); }
void Reporter::measures(chat::perception::Measures m) { send(event::Measures{std::move(m)}, false); }
void Reporter::parsed(chat::parser::Parsed p) { send(event::Parsed{std::move(p)}, false); }
void Reporter::truncated() { send(event::Truncated{}, false); }
void Reporter::finish(Outcome outcome) { send(event::Finished{std::move(outcome)}, true); }

void Reporter::release() {
    std::optional<Sender<Event>> gone;
    {
        std::lock_guard lk(mu_);
        // A flag of its own, since after finish the sender is already gone: the first release
        // still owes the window a repaint, and the destructor's repeat does nothing.
        if (std::exchange(released_, true)) return;
        gone = std::exchange(sender_, std::nullopt);
    }
    gone.reset();  // the last sender: the channel closes
    if (repaint_) repaint_();
}

}  // namespace cw::app::ui::chat_view
