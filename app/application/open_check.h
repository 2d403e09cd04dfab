// The existence check of a file being opened: the file, the commands the player applies once
// it is open, and the yes/no answer of the "cwr-open-check" thread or of the launch's own check.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/player_view/player_view.h"
#include "app/ui/shell/shell.h"
#include "core/channel.h"

namespace cw::app {

using Transports = std::vector<ui::player_view::Transport>;

struct OpenCheck {
    std::filesystem::path path;
    Transports commands;
    Receiver<bool> answer;
    // The launch's open of the file, when the launch checked it (see head_start).
    std::optional<Receiver<ui::player_view::OpenAnswer>> opened{};

    // `test` of `path` on "cwr-open-check", which wakes the window when it answers; none, and a
    // warning, when the thread does not start.
    static std::optional<OpenCheck> start(std::filesystem::path path,
                                          std::function<bool(const std::filesystem::path&)> test,
                                          ui::shell::Waker waker);
    // Whether the file is there, once the check answered; a check that ended without answering
    // says no (the player would otherwise say it is opening the file for ever). None meanwhile.
    std::optional<bool> answered();
};

}  // namespace cw::app
