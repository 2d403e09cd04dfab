// The command line and what the program does before its window: print the version, ask a
// running copy to quit, hand the file to a running copy, or open the window as the first
// copy (or without the single-instance step).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/startup/instance.h"
#include "app/script/script.h"
#include "app/ui/kit/theme.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::app::start {

namespace fs = std::filesystem;
using Instant = std::chrono::steady_clock::time_point;
using Args = std::vector<std::string>;  // raw bytes, not always UTF-8

inline constexpr const char* kVersion = CLIPWRIGHT_VERSION;
inline constexpr int kSendAttempts = 10;
inline constexpr std::chrono::milliseconds kSendPause{300};
inline constexpr std::chrono::seconds kLockPoll{10};
inline constexpr std::chrono::milliseconds kLockPollStep{50};

struct RunOptions {
    std::optional<fs::path> open;  // the argument's bytes unchanged
    std::optional<ui::ThemeKind> theme;
    std::optional<script::Script> script;
    bool exit_after_first_frame = false;
};

struct Version {};
struct QuitRunningCopy {};
struct Run {
    RunOptions options;
};
struct Refusal {
    std::string text;
};
using Invocation = std::variant<Version, QuitRunningCopy, Run, Refusal>;

// Parses the arguments after the program name; reads nothing else.
Invocation start(const Args& args);

// The option's value at `index` as UTF-8 text, or the refusal text.
Result<std::string, std::string> text(const Args& args, std::size_t index, std::string_view option,
                                      std::string_view what);

// The path made absolute against the current folder without asking the file system:
// "." parts and repeated separators dropped, ".." and links left in place.
Result<fs::path, IoError> absolute_lexical(const fs::path& path);

// The message a second copy sends for the file it was given (warnings logged).
instance::Message hand_over_message(const std::optional<fs::path>& open);

// `--quit`: ask the copy holding the lock in `data` to quit and wait for it. 0, 3 or 4.
int quit_exchange(const std::optional<fs::path>& data);

// Opens the window as the first copy, hands over to a running copy, or runs unguarded.
int run(RunOptions options, Instant started);
int run(RunOptions options, const std::optional<fs::path>& data, Instant started);

}  // namespace cw::app::start
