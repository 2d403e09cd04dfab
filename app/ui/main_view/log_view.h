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

#include "app/ui/action_card/log_event.h"

namespace cw::app::ui::log_view {

inline constexpr std::size_t kMaxLines = 1000;
// A line's text is cut to this many code points, with "…" after the cut.
inline constexpr std::size_t kMaxLineChars = 4000;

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
