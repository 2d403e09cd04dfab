// The window, opened as the last step of the start-up: the settings found, the window
// described, the shell run with the creation step that builds the application, and after
// the loop the listener stopped, the lock released and the exit status chosen.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup/instance.h"
#include "app/script/script.h"
#include "app/startup/startup.h"
#include "app/ui/shell/shell.h"
#include "app/ui/kit/theme.h"

namespace cw::app {

inline constexpr int kDefaultWidth = 1093, kDefaultHeight = 614;
inline constexpr int kMinWidth = 900, kMinHeight = 560;
inline constexpr const char* kAppId = "Clipwright";

// The main window's description, without the saved geometry.
ui::shell::Options viewport();

// The description with the saved size (each side raised to its minimum) and position.
void apply_saved_geometry(ui::shell::Options& options, const settings::Settings& settings);

// A text for one terminal line: controls, bidi controls and invalid bytes made visible, line
// feeds and tabs too (a verdict can quote a model's answer or a card's error).
std::string terminal_line(std::string_view text);

// Runs the window and answers the exit status: 0, 1 or 3.
int window(bool exit_after_first_frame, std::optional<script::Script> script, std::optional<std::filesystem::path> open,
           std::optional<ui::ThemeKind> theme, std::optional<instance::FirstCopy> first_copy,
           std::chrono::steady_clock::time_point started);

}  // namespace cw::app
