// The FFmpeg set-up state the player view holds: whether ffmpeg was found (with its tools),
// found missing, or not known yet (a search or a download is under way), and the text of its
// last failure. The player view sets found or missing when an open answers; the searches,
// the download and the panel shown while ffmpeg is missing come with the set-up view's work.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/ffmpeg/locate.h"

namespace cw::app::ui::ffmpeg_setup {

struct Unknown {};
struct Found {
    ffmpeg::locate::Tools tools;
};
struct Missing {};
using ToolsState = std::variant<Unknown, Found, Missing>;

struct FfmpegSetup {
    ToolsState tools;
    std::optional<std::string> failure;

    bool missing() const { return std::holds_alternative<Missing>(tools); }
    bool found() const { return std::holds_alternative<Found>(tools); }
};

}  // namespace cw::app::ui::ffmpeg_setup

namespace cw::app::ui {
using ffmpeg_setup::FfmpegSetup;
}
