// Pictures dropped on the window, read and given their thumbnails on a short worker,
// "cwr-drop-read", so that a file on a slow disk or a large picture to decode never holds
// the window's thread. The reader itself (regular files only, opened without blocking,
// bounded) is vision::read_dropped.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/chat_view/attachments.h"
#include "core/channel.h"
#include "core/io_error.h"
#include "core/result.h"
#include "core/vision/vision.h"

namespace cw::app::ui::picture_drop {

namespace fs = std::filesystem;

inline constexpr const char* kThreadName = "cwr-drop-read";

using attachments::Picture;

// One dropped path and what reading it gave.
struct Dropped {
    fs::path path;
    Result<Picture, vision::DropError> read;
};

// Reads one path (blocking): vision::read_dropped, then the thumbnail.
Dropped read(const fs::path& path);

// Reads every path on the worker, sending one answer each in order and waking the window
// after each; the error of a worker that could not start.
Result<Receiver<Dropped>, IoError> start(std::vector<fs::path> paths, std::function<void()> wake);

}  // namespace cw::app::ui::picture_drop
