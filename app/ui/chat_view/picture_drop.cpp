/*
 * Reads dropped pictures one after another on a detached worker and hands each result to the
 * window through a channel. The worker owns the paths, the sender and the wake callback; the
 * caller gets the receiver only when the worker has started.
 */
#include "app/ui/chat_view/picture_drop.h"

#include <system_error>
#include <utility>

#include "core/thread.h"

namespace cw::app::ui::picture_drop {

Dropped read(const fs::path& path) {
    auto image = vision::read_dropped(path);
    if (!image) return Dropped{path, err(image.error())};
    // The thumbnail is made first, because the return below moves the image away.
    auto thumbnail = attachments::thumbnail_pixels(*image);
    return Dropped{path, Picture{std::move(*image), std::move(thumbnail)}};
}

Result<Receiver<Dropped>, IoError> start(std::vector<fs::path> paths, std::function<void()> wake) {
    auto [tx, rx] = make_channel<Dropped>();
    auto started =
        thread::start_detached(kThreadName, [paths = std::move(paths), tx = std::move(tx), wake = std::move(wake)] {
            for (const auto& p : paths) {
                if (!tx.send(read(p))) return;  // the window is gone
                if (wake) wake();
            }
        });
    if (!started) return err(std::move(started).error());
    return std::move(rx);
}

}  // namespace cw::app::ui::picture_drop
