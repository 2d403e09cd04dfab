// Why one JSON object given as an action was refused, in the words the model is told.
#pragma once

#include <string>
#include <string_view>

#include "core/i18n.h"

namespace cw::chat::actions {

struct ActionError {
    enum class Kind { NotAnAction, UnknownAction, MissingField, WrongType, InvalidValue };
    Kind kind = Kind::NotAnAction;
    std::string action;    // UnknownAction: the name as written; otherwise the table's name
    std::string field;     // MissingField, WrongType, InvalidValue
    std::string detail;    // WrongType: the expected kind's text; InvalidValue: the message

    static ActionError not_an_action() { return {}; }
    static ActionError unknown(std::string name) { return {Kind::UnknownAction, std::move(name), {}, {}}; }
    static ActionError missing(std::string_view action, std::string_view field) {
        return {Kind::MissingField, std::string(action), std::string(field), {}};
    }
    static ActionError wrong_type(std::string_view action, std::string_view field, std::string_view expected) {
        return {Kind::WrongType, std::string(action), std::string(field), std::string(expected)};
    }
    static ActionError invalid(std::string_view action, std::string_view field, std::string_view message) {
        return {Kind::InvalidValue, std::string(action), std::string(field), std::string(message)};
    }

    // The text the model reads. A message that is one of the program commands' refusal keys
    // is shown as that key's text in the interface language.
    std::string message() const;
    // The message as the user reads it: a refusal key stays a key, so that it reads in the
    // language of the frame that draws it; the rest is the model's words.
    i18n::Text text() const;
    bool operator==(const ActionError&) const = default;
};

// Whether the text is one of the eighteen "Action." refusal keys of the program commands.
bool is_refusal_key(std::string_view text);

}  // namespace cw::chat::actions
