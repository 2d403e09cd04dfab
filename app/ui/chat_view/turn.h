// A model turn as the chat view sees it: the events its task sends back, the task's end of
// the channel (the Reporter), and the running turn the view drains every frame.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/channel.h"
#include "core/chat/parser.h"
#include "core/chat/perception.h"
#include "core/chat/session.h"
#include "core/result.h"
#include "core/runtime.h"

namespace cw::app::ui::chat_view {

namespace fs = std::filesystem;

// Asks the window for a frame; callable from any thread.
using Repaint = std::function<void()>;

// A finished turn's answer: the text, and the dispatch text (the accepted actions as fenced
// JSON blocks for a tool-calling turn, a copy of the answer for a plain one).
struct Answer {
    std::string text{};
    std::string actions;
};
using Outcome = Result<Answer, chat::session::SessionError>;

namespace event {
struct Delta {
    std::string text{};  // never empty
};
struct Activity {
    chat::perception::Activity activity;
};
struct Measures {
    chat::perception::Measures measures;
};
struct Parsed {
    chat::parser::Parsed parsed;
};
struct Truncated {};
struct Finished {
    Outcome outcome;
};
}  // namespace event

using Event = std::variant<event::Delta, event::Activity, event::Measures, event::Parsed, event::Truncated,
                           event::Finished>;

// The turn task's end of the channel, shared by the text callback and the two perception
// callbacks (which may run on other threads). The final send takes the sender out; release
// (also on destruction, so on every way out of the task) drops it and asks for a repaint,
// so the window runs a frame that sees the channel closed.
class Reporter {
public:
    Reporter(Sender<Event> sender, Repaint repaint);
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;
    ~Reporter() { release(); }

    void delta(std::string_view text);
    void activity(chat::perception::Activity a);
    void measures(chat::perception::Measures m);
    void parsed(chat::parser::Parsed p);
    void truncated();
    // Sends Finished and takes the sender out: nothing is sent after it.
    void finish(Outcome outcome);
    void release();

private:
    void send(Event e, bool last);

    std::mutex mu_;
    std::optional<Sender<Event>> sender_;
    bool released_ = false;
    Repaint repaint_;
};

// The running turn, held in ChatView::turn.
struct Turn {
    Receiver<Event> events;
    std::optional<runtime::Task<std::monostate>> task{};  // carries the turn's cancellation
    std::string text{};                                    // every Delta so far, in order
    std::optional<fs::path> video{};                       // what the turn was sent about
    std::optional<chat::parser::Parsed> parsed{};
    std::string question{};            // what the user typed; given back when no answer comes
    std::string_view provider_name{};  // the catalogue entry's display name
    std::size_t reply = 0;           // index in messages of the reply being filled
    std::size_t segment_start = 0;   // where the reply's part of `text` begins
    bool stopped = false;
    bool truncated = false;
};

}  // namespace cw::app::ui::chat_view
