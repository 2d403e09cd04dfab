// The command log: the lines of the commands run in this session, drawn in its own window
// while open. Recording and drawing come with the log window's own work.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cw::app::ui::log_view {

inline constexpr std::size_t kMaxLines = 1000;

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
