// What a launch with a file to open begins before the window exists. Making the window and
// its GL context takes the first tenth of a second or so; the FFmpeg tool search, the file's
// existence check and the player's open of the file (the probe, the folder's listing, the
// markers) need none of it, so they run meanwhile on one "cwr-head-start" thread, and their
// answers arrive on the channels the application would have made for them itself: the search's
// for the FFmpeg set-up, the check's for the open, the open's for the player. The open's answer
// carries the file's first pictures too, their pipe begun at the size the window's first frame
// is expected to show them at: decoding the first picture is most of a launch's wait.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/ui/player_view/player_view.h"
#include "app/ui/shell/shell.h"
#include "core/channel.h"
#include "core/ffmpeg/locate.h"
#include "core/player/markers.h"

namespace cw::app::head_start {

namespace fs = std::filesystem;

inline constexpr const char* kThread = "cwr-head-start";
inline constexpr const char* kProbeThread = "cwr-head-probe";

// The window's waker, which exists only once the window does: a wake asked for before then is
// not needed, since the window's first frame looks at every channel anyway.
struct LateWaker {
    std::mutex mu;
    std::optional<ui::shell::Waker> waker;

    void repaint();
    void attach(ui::shell::Waker w);
};

struct HeadStart {
    fs::path path;
    std::shared_ptr<LateWaker> late;
    Receiver<std::optional<ffmpeg::locate::Tools>> tools;  // the FFmpeg search's answer
    Receiver<bool> exists;                                  // the file is a regular file
    // The player's open of the file, answered only when it exists: with the tools found, else
    // the open's own "no ffmpeg".
    Receiver<ui::player_view::OpenAnswer> opened;
};

// Starts the thread for `path`, searching `candidates`, for a window whose content will be
// `window` points (none: no pictures are begun); none (and a warning) when no thread starts,
// and then the window does the work itself as it always can.
std::optional<HeadStart> start(fs::path path, ffmpeg::locate::Candidates candidates,
                               std::optional<player::markers::MarkersStore> markers,
                               std::optional<ImVec2> window = std::nullopt);

// The first pictures' size in a main view of `window` points as it starts (its panes at their
// first sizes, no banner above it); none without a picture.
std::optional<ui::player_view::Size> first_picture_size(ImVec2 window, const ui::player_view::Opened& opened);

}  // namespace cw::app::head_start
