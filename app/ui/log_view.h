// The command log: the lines of the commands run in this session, drawn in its own window
// while open, and the events the rest of the program sends it. Recording and drawing come
// with the log window's own work.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cw::app::ui::log_view {

inline constexpr std::size_t kMaxLines = 1000;

// What the cards, the job queue and the chat send to the log.
namespace event {
struct Started {
    std::string command;  // the command line really launched, or the card's command text
    bool operator==(const Started&) const = default;
};
struct Launched {
    std::string command;  // the line that finally runs, written over the last Started line
    bool operator==(const Launched&) const = default;
};
struct Transcribing {
    std::string media;     // the media's file name
    std::string language;  // as the request names it
    bool operator==(const Transcribing&) const = default;
};
struct Done {
    std::chrono::nanoseconds elapsed{};
    std::string text;
    bool operator==(const Done&) const = default;
};
struct Finished {
    std::chrono::nanoseconds elapsed{};
    std::string text;
    bool operator==(const Finished&) const = default;
};
struct Failed {
    std::string message;
    std::vector<std::string> details;  // FFmpeg's last error lines
    bool operator==(const Failed&) const = default;
};
struct Refused {
    std::string text;  // the gate's refusal
    bool operator==(const Refused&) const = default;
};
struct Undone {
    std::optional<std::filesystem::path> folder;
    std::string text;  // the undo's summary
    bool operator==(const Undone&) const = default;
};
}  // namespace event

using Event = std::variant<event::Started, event::Launched, event::Transcribing, event::Done, event::Finished,
                           event::Failed, event::Refused, event::Undone>;

using Opener = std::function<void(const std::filesystem::path&)>;

struct Line {
    std::string text;
    bool error = false;
};

struct Log {
    std::chrono::steady_clock::time_point started;
    Opener opener;
    std::vector<Line> lines;
    std::size_t errors = 0;
    bool errors_only = false;
    bool open = false;

    Log(std::chrono::steady_clock::time_point started, Opener opener) : started(started), opener(std::move(opener)) {}
};

}  // namespace cw::app::ui::log_view
