// The one place where a model's answer becomes actions: its fenced json blocks are found and
// read, each action object parsed, what may not run refused with a sentence, and the paths of
// what may run resolved inside the loaded video's folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chat/actions.h"
#include "core/i18n.h"
#include "core/result.h"
#include "core/safety.h"

namespace cw::chat::parser {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxActions = 8;

// One fenced json block of an answer.
struct Block {
    std::string_view body;  // after the word json, up to the closing fence
    std::size_t start = 0;  // the opening fence
    std::size_t end = 0;    // just after the closing fence
};

// The fenced json blocks of an answer, in order.
std::vector<Block> find_blocks(std::string_view answer);

struct RejectReason {
    enum class Kind { InvalidAction, NoVideo, PathRefused, NotSubtitle, TooMany };
    Kind kind = Kind::InvalidAction;
    actions::ActionError error;  // InvalidAction
    std::string action;          // NoVideo, PathRefused, NotSubtitle
    std::string field;           // PathRefused, NotSubtitle
    safety::PathError path;      // PathRefused
    std::size_t max = kMaxActions;  // TooMany

    std::string message() const;
    // The message as the user reads it (see ActionError::text).
    i18n::Text text() const;
    bool operator==(const RejectReason&) const = default;
};

struct Rejection {
    RejectReason reason;
    std::optional<std::string> action;  // the item's action name, when known
    std::string message() const { return reason.message(); }
    i18n::Text text() const { return reason.text(); }
    bool operator==(const Rejection&) const = default;
};

// A fenced json block left as prose although it stands for an action: its JSON cannot be
// read, or its items name only actions there are none of.
struct Unreadable {
    std::string reason;  // for the model and the user, lower-case, no final period
    bool operator==(const Unreadable&) const = default;
};

struct Parsed {
    std::string text;                             // the answer without its consumed blocks
    std::vector<actions::Action> actions;         // at most kMaxActions accepted, in answer order
    std::vector<std::vector<fs::path>> paths;     // per action: its resolved paths
    std::vector<Rejection> rejections;            // in answer order
    std::vector<Unreadable> unreadable;           // one per such block, in answer order
    // The actions (by index, ascending) whose command the gate refused inside a tool-calling
    // turn: kept so that their cards show the refusal, but not accepted, so they leave room
    // under kMaxActions for the model's correction.
    std::vector<std::size_t> gate_refused;

    bool accepted_at(std::size_t i) const;
    std::size_t accepted() const { return actions.size() - gate_refused.size(); }
};

// Reads the file system only to resolve paths; never writes.
Parsed parse_response(std::string_view answer, const std::optional<fs::path>& video);

// The paths an action names, resolved in the order the action's kind lists them, or why the
// action may not run.
Result<std::vector<fs::path>, RejectReason> confine(const actions::Action& action, const std::optional<fs::path>& video);

// A subtitle extension and a plain file name not starting with a dot.
bool is_subtitle_file(const fs::path& path);
// is_subtitle_file, and of the target format when the edit converts to a known one.
bool is_subtitle_output(const fs::path& path, const actions::SubtitleEdit& edit);

}  // namespace cw::chat::parser
