/*
 * Searches for the ffmpeg programs on detached threads and hands each answer back over a channel,
 * whose receiving end waits in `search` or behind it in `queued`.
 */
#include "app/ui/ffmpeg_setup.h"

#include <system_error>

#include "core/log.h"
#include "core/thread.h"

namespace cw::app::ui::ffmpeg_setup {

Candidates only(const fs::path& folder) {
    Candidates c;
    c.configured = folder;
    return c;
}

void FfmpegSetup::spawn_search(Candidates candidates, std::optional<fs::path> folder,
                               std::optional<std::string> failure_text, const shell::Waker& waker) {
    auto [tx, rx] = make_channel<std::optional<Tools>>();
    try {
        thread::start_detached(kThread, [tx = std::move(tx), candidates = std::move(candidates), waker]() mutable {
            auto found = ffmpeg::locate::locate(candidates);
            if (found) {
                (void)tx.send(std::move(found.value()));
            } else {
                // The reason goes to the log alone; the receiver learns only that nothing was
                // found.
                log::info(kTarget, "ffmpeg not found ({})", found.error().message());
                (void)tx.send(std::nullopt);
            }
            // The sender closes before the repaint is asked for, so the frame it wakes finds the
            // channel complete.
            tx.reset();
            waker.repaint();
        });
    } catch (const std::system_error& e) {
        log::warn(kTarget, "ffmpeg was not searched, no thread ({})", e.code().message());
        tools = Missing{};
        return;
    }
    Search s{std::move(rx), std::move(folder), std::move(failure_text)};
    // `queued` grows only while `search` is taken, which keeps the answers in the order the
    // searches started.
    if (!search) search.emplace(std::move(s));
    else queued.push_back(std::move(s));
}

void FfmpegSetup::start_download(const shell::Waker&) {}
// Destroying the Download requests the task's stop through its destructor.
void FfmpegSetup::cancel_download() { download.reset(); no_auto_download = true; }
void FfmpegSetup::poll(const shell::Waker&) {}
double FfmpegSetup::fraction() const { return 0; }
void show(FfmpegSetup&, ImVec2, ImVec2, const shell::Waker&) {}

}  // namespace cw::app::ui::ffmpeg_setup
