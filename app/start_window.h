// The window, opened as the last step of the start-up.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "app/instance.h"
#include "app/script.h"
#include "app/ui/theme.h"

namespace cw::app {

// Runs the window and answers the exit status: 0, 1 or 3. After the window has closed the
// listener is stopped and the lock released.
int window(bool exit_after_first_frame, std::optional<script::Script> script, std::optional<std::filesystem::path> open,
           std::optional<ui::ThemeKind> theme, std::optional<instance::FirstCopy> first_copy,
           std::chrono::steady_clock::time_point started);

}  // namespace cw::app
