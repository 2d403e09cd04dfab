/*
 * Spells a card's status as text through one switch over its kinds, quoting the text of those that
 * carry one.
 */
#include "app/ui/action_card.h"

#include "core/debug_fmt.h"

namespace cw::app::ui::action_card {

std::string debug(const CardStatus& s) {
    using K = CardStatus::Kind;
    switch (s.kind) {
    case K::Checking: return "Checking";
    case K::Ready: return "Ready";
    case K::Confirm: return "Confirm";
    case K::Queued: return "Queued";
    case K::Refused: return "Refused(" + debug_fmt::quoted(s.text) + ")";
    case K::Running: return "Running";
    case K::Done: return "Done(" + debug_fmt::quoted(s.text) + ")";
    case K::Failed: return "Failed(" + debug_fmt::quoted(s.text) + ")";
    case K::Dismissed: return "Dismissed";
    }
    // Reached only by a value outside the listed kinds, which gives an empty string.
    return {};
}

}  // namespace cw::app::ui::action_card
