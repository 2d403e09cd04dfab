// The scripted run's screenshot writer: the window's picture as a PNG file in the screenshot
// folder. The picture is encoded in memory and written by our own file calls, so that every
// failure names the file and the system's own error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/script/script.h"
#include "app/ui/shell/shell.h"

namespace cw::app::script {

// Premultiplied alpha to straight alpha, in place: alpha 0 and 255 stay as they are, each
// colour channel of the others becomes channel × (255 / alpha) + 0.5, clamped and truncated.
void unpremultiply(std::vector<std::uint8_t>& rgba);

// Writes the picture (premultiplied RGBA, top row first) to `file`: created (0666 before the
// umask) or truncated.
Capture::Value write_screenshot(const std::filesystem::path& file, ui::shell::Screenshot picture);

}  // namespace cw::app::script
