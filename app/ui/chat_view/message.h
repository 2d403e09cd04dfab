// One line of the chat as the user sees it: its text, its role and an id that is unique in
// the process (every message made anywhere, restored ones included, takes a fresh id), and the
// drawing of one message row: a bubble by role holding the text split into prose and fenced
// blocks, blocks folded behind a header, and an answer's copy button. What a row lays out is
// kept per (id, text revision, width, open blocks), so a frame lays out only what changed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <imgui.h>

#include "core/i18n.h"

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
    std::uint64_t revision = 0;    // raised whenever `text` changes in place
    // A note of the program kept as its key and arguments, so that `text` follows the
    // interface language; empty for what the user, the model or a file wrote.
    i18n::Text source;
    std::uint8_t language = i18n::ENGLISH;  // the language `text` was made in from `source`

    // A message with a fresh id.
    static Message make(Role role, std::string text);
    // A note of the program with a fresh id, its text made in the current language and made
    // again in whichever language draws it.
    static Message note(Role role, i18n::Text text);
    // Makes `text` again from `source` when the language is another one; true when it did.
    bool follow_language(std::uint8_t current);
};

// Every note of the list made again in the current language (a frame's first step).
void follow_language(std::vector<Message>& messages);

// ---- splitting ----

// A slice of a message's text: prose, or a fenced block with its language word.
struct Segment {
    bool block = false;
    std::string_view language;  // blocks only; may be empty
    std::string_view text;
    bool operator==(const Segment&) const = default;
};

// The text cut into prose and fenced blocks; an unclosed fence runs to the end.
std::vector<Segment> split(std::string_view text);

// A block's header: "Chat.ActionBlock" when its text is a JSON object whose "action" is a
// string, else its language word, else "Chat.CodeBlock". JSON is read only below 64 KiB.
std::string block_title(const Segment& block);
inline constexpr std::size_t kMaxBlockJson = 64 * 1024;

// ---- laying out and drawing ----

// The laid-out form of one segment.
struct Part {
    bool block = false;
    std::vector<std::string> rows;  // prose, or an open block's code, wrapped and shown as data
    std::string title;              // blocks
    ImGuiID id = 0;                 // blocks: the header's id
    bool open = false;
    float height = 0;               // of the rows
    float width = 0;                // widest row
};

struct Layout {
    std::uint64_t revision = 0;
    std::size_t size = 0;
    float width = -1;
    ImGuiID row_id = 0;
    std::vector<ImGuiID> block_ids;  // to read their open flags against
    std::vector<bool> opened;
    std::vector<Part> parts;
    float content_w = 0, content_h = 0;
    float height = 0;  // the row's; 0 when the message draws nothing
};

// Layouts by message id; entries of messages no longer shown go with `keep_only`.
struct Cache {
    std::unordered_map<std::uint64_t, Layout> by_id;
    std::size_t builds = 0;  // layouts made, for tests and measurements

    // The message's layout at this width, made again only when something it depends on changed.
    const Layout& get(const Message& m, float width, ImGuiID row_id);
    // The row's height for a row out of view: the kept layout's when its text and width are
    // unchanged (only a row in view has its blocks opened or closed), else made again.
    float height_of(const Message& m, float width, ImGuiID row_id);
    void keep_only(const std::vector<Message>& messages);
};

// The widest content a bubble holds in a list `width` wide.
float content_width(float width);

// Draws the row at the cursor: `width` (the list's) by the layout's height (nothing when the
// message has no part).
void show(const Message& m, ImGuiID row_id, Cache& cache, float width);

inline constexpr double kCopiedSeconds = 1.4;

}  // namespace cw::app::ui::message
