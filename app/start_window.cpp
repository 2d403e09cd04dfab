#include "app/start_window.h"

#include <cstdio>

namespace cw::app {

// The window is not built yet: release what the first copy holds and fail.
int window(bool, std::optional<script::Script>, std::optional<std::filesystem::path>, std::optional<ui::ThemeKind>,
           std::optional<instance::FirstCopy> first_copy, std::chrono::steady_clock::time_point) {
    if (first_copy) {
        first_copy->stop_hearing();
        first_copy.reset();
    }
    std::fprintf(stderr, "Clipwright: the window is not built yet\n");
    return 1;
}

}  // namespace cw::app
