// The command log: one line for each thing the program ran or refused on the user's behalf
// (a command started, a transcription, a run done or failed, a refusal, an undo), each with the
// time since the window opened; at most 1,000 lines, kept in memory only. The log window draws
// it over the whole window, filters, copies and clears it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cw::app::ui::log_view {

inline constexpr std::size_t kMaxLines = 1000;
// A line's text is cut to this many code points, with "…" after the cut.
inline constexpr std::size_t kMaxLineChars = 4000;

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

enum class Level : std::uint8_t { Normal = 0, Error = 1 };

struct Line {
    std::string text;  // cleaned for display and cut; in the language current when written
    std::optional<std::filesystem::path> path;  // a folder the line refers to
    std::chrono::nanoseconds elapsed{};         // since the log was made; never negative
    Level level = Level::Normal;
};

struct Log {
    std::chrono::steady_clock::time_point started;
    Opener opener;
    std::deque<Line> lines;               // oldest first, at most kMaxLines
    std::optional<std::size_t> in_place;  // the line a Launched event rewrites
    std::size_t errors = 0;               // error lines kept
    bool errors_only = false;
    bool open = false;

    Log(std::chrono::steady_clock::time_point started, Opener opener) : started(started), opener(std::move(opener)) {}

    // The event's lines, timed now.
    void push(const Event& e);
    void push(const Event& e, std::chrono::steady_clock::time_point now);
    // Appends one line (its text cleaned and cut) and keeps the bound.
    void write(std::chrono::nanoseconds elapsed, std::string_view text, Level level,
               std::optional<std::filesystem::path> path = std::nullopt);
    void clear();
    // The lines the window shows under the current filter.
    bool shows(const Line& line) const { return !errors_only || line.level == Level::Error; }
    bool shows_any() const { return errors_only ? errors > 0 : !lines.empty(); }
    // What "Copy all" puts on the clipboard.
    std::string copied() const;
    // One frame of the log window while `open`.
    void show();
};

// The elapsed time as hours, minutes and seconds, two digits at least each ("03:05:09").
std::string clock_text(std::chrono::nanoseconds elapsed);

// Outside text made fit for one log line: controls made visible (line breaks and tabs too),
// valid UTF-8, at most kMaxLineChars code points and "…".
std::string cleaned(std::string_view text);

}  // namespace cw::app::ui::log_view
