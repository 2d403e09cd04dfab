// The file browser's thumbnails, made by two worker threads away from the interface
// thread. Requests are queued, answers arrive on a channel drained once per frame; a
// cancel drops the waiting requests and silences the running ones. The workers end with
// the gallery.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/media/thumbs.h"

namespace cw::media::thumbs {

// The process-wide gallery number: the current value, then one more.
std::uint64_t next_gallery();

class Gallery {
public:
    // Starts the workers "thumbs-0" and "thumbs-1"; a worker that cannot start is logged
    // and the gallery goes on with the other.
    static Gallery start(std::optional<Tools> tools, std::optional<fs::path> cache, std::uint64_t budget,
                         bool may_locate, std::function<void()> repaint);

    Gallery(Gallery&&) noexcept = default;
    Gallery& operator=(Gallery&&) = delete;
    Gallery(const Gallery&) = delete;
    Gallery& operator=(const Gallery&) = delete;
    // Cancels, then ends and joins the workers (a running job stops within its next poll).
    ~Gallery();

    // Queues the file unless the same request waits already. Never blocks on work.
    void request(const fs::path& path);
    // Drops the waiting requests of these files (a running one goes on); the files that were
    // waiting, as given.
    std::vector<fs::path> withdraw(const std::vector<fs::path>& paths);
    // Moves the waiting requests of these files to the front of the queue, in the order given.
    void prefer(const std::vector<fs::path>& paths);
    // Drops the waiting requests, makes running jobs stale, withdraws this gallery's
    // pictures from SPARED.
    void cancel();
    // The answers that arrived since the last call, in order. Never blocks.
    std::vector<Answer> drain();
    // The tools for the next jobs; other paths than before forget the failed files.
    void set_tools(Tools tools);

    const Shared& shared() const { return *shared_; }

private:
    Gallery() = default;
    Receiver<Answer> answers_;
    std::shared_ptr<Shared> shared_;
    std::vector<std::jthread> workers_;
};

// The worker loop on `shared`; returns once the gallery is closing.
void work(Shared& shared);

}  // namespace cw::media::thumbs
