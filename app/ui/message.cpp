/*
 * Stamps each new message with the next id from one atomic counter of the process.
 */
#include "app/ui/message.h"

#include <utility>

namespace cw::app::ui::message {

std::uint64_t next_id() { return NEXT_ID.fetch_add(1, std::memory_order_relaxed); }

Message Message::make(Role role, std::string text) { return Message{std::move(text), next_id(), role, false}; }

}  // namespace cw::app::ui::message
