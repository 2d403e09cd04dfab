// One message of the chat's list: what the user asked, the assistant's answer, the chat's own
// notices and errors, and the notes that a program command ran or failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace cw::app::ui::message {

enum class Kind { User, Assistant, Notice, Error, ActionOutcome, ActionFailure };

// Ids of the process, from 1.
inline std::atomic<std::uint64_t> NEXT_ID{1};

struct Message {
    std::string text;
    std::uint64_t id = 0;
    bool flag = false;
    Kind kind = Kind::User;

    static Message make(std::string text, Kind kind) { return {std::move(text), NEXT_ID.fetch_add(1), false, kind}; }
};

}  // namespace cw::app::ui::message
