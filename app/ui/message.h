// One line of the chat as the user sees it: its text, its role and an id that is unique in
// the process. Every message made anywhere, restored ones included, takes a fresh id.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace cw::app::ui::message {

enum class Role : std::uint8_t {
    User = 0,       // a send; a restored user message
    Assistant = 1,  // a reply, filled by the turn's text; a restored answer
    Notice = 2,     // waiting states, status lines, stops, truncations, retry notices
    Error = 3,      // failures
    Done = 4,       // an action's result
    Failed = 5,     // an action's failure
};

// The id counter: the first id taken in the process is 1; ids are never reused.
inline std::atomic<std::uint64_t> NEXT_ID{1};
std::uint64_t next_id();

struct Message {
    std::string text;
    std::uint64_t id = 0;
    Role role = Role::Notice;
    bool offers_continue = false;  // the truncation notice's Continue button

    // A message with a fresh id.
    static Message make(Role role, std::string text);
};

}  // namespace cw::app::ui::message
