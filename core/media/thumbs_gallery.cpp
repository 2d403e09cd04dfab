/*
 * Feeds media files to worker threads and hands their answers back through a channel. A request
 * enters `pending`, which filters duplicates, and then the queue; a worker pops it, runs take_one,
 * records the picture in SPARED and sends the answer. The generation number ties these steps
 * together: cancel raises it, and work found to carry an older number is dropped. Where two locks
 * are held together, queue_mu is taken before pending_mu, and that order must be kept to avoid a
 * deadlock.
 */
#include "core/media/thumbs_gallery.h"

#include <atomic>
#include <exception>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/thread.h"

namespace cw::media::thumbs {

namespace {

std::atomic<std::uint64_t> g_galleries{0};

// The exchange lets just one worker act on a due prune, even when both get here together.
void prune_if_due(Shared& shared, const fs::path& keep) {
    if (shared.prune_due.exchange(false) && shared.cache) prune(*shared.cache, shared.budget, keep);
}

// One job's closing bookkeeping: the gallery falling idle prunes, sparing the picture kept.
struct ActiveGuard {
    Shared& shared;
    fs::path keep;

    // The count and the queue are read under one lock, so of two finishing workers only the one
    // bringing `active` to 0 sees idle. The prune itself runs unlocked, because its disk work
    // would hold up request.
    ~ActiveGuard() {
        bool idle;
        {
            std::lock_guard lk(shared.queue_mu);
            shared.active.fetch_sub(1);
            idle = shared.active.load() == 0 && shared.queue.empty();
        }
        if (idle) prune_if_due(shared, keep);
    }
};

}  // namespace

std::uint64_t next_gallery() { return g_galleries.fetch_add(1); }

void work(Shared& shared) {
    // Before any work: the temporaries that programs ended while writing left in the cache.
    if (shared.cache && !shared.swept.exchange(true)) remove_dead_temporaries(*shared.cache);
    std::unique_lock lk(shared.queue_mu);
    for (;;) {
        // The condition is tested under the lock, so a wake-up sent before the wait is not lost.
        // Closing wins over jobs still queued.
        shared.wake.wait(lk, [&] { return shared.closing || !shared.queue.empty(); });
        if (shared.closing) return;
        Work job = std::move(shared.queue.front());
        shared.queue.pop_front();
        {
            // Once popped, a file no longer counts as waiting: it can be requested again while
            // this job runs, and withdraw no longer reports it.
            std::lock_guard pl(shared.pending_mu);
            shared.pending.erase({job.path, job.generation});
        }
        if (shared.stale(job.generation)) {
            // A stale job never reaches ActiveGuard, so a due prune is done here when nothing else
            // is running or waiting.
            if (shared.active.load() == 0 && shared.queue.empty()) {
                lk.unlock();
                prune_if_due(shared, {});
                lk.lock();
            }
            continue;
        }
        // Raised before the lock is released; otherwise the other worker could see an empty queue
        // and no active job, and prune while this one starts.
        shared.active.fetch_add(1);
        lk.unlock();

        std::optional<Answer> answer;
        {
            ActiveGuard guard{shared, {}};
            answer = take_one(shared, job);
            if (answer && answer->picture) {
                guard.keep = *answer->picture;
                std::lock_guard sl(SPARED.mu);
                // Tested under SPARED's lock because cancel raises the generation before it erases
                // the set: either this sees the new number, or the erase comes later and removes
                // the insertion.
                if (!shared.stale(job.generation)) SPARED.by_gallery[shared.id].insert(*answer->picture);
            }
        }
        // The prune above may have taken time, so staleness is tested again. The repaint runs on
        // this worker's thread, and only after the answer was sent.
        if (answer && !shared.stale(job.generation) && shared.answers.send(std::move(*answer)) && shared.repaint)
            shared.repaint();
        lk.lock();
    }
}

Gallery Gallery::start(std::optional<Tools> tools, std::optional<fs::path> cache, std::uint64_t budget,
                       bool may_locate, std::function<void()> repaint) {
    auto channel = make_channel<Answer>();
    Gallery g;
    g.shared_ = std::make_shared<Shared>();
    Shared& s = *g.shared_;
    s.answers = std::move(channel.sender);
    g.answers_ = std::move(channel.receiver);
    s.id = next_gallery();
    s.cache = std::move(cache);
    s.budget = budget;
    s.tools = std::move(tools);
    s.may_locate = may_locate;
    s.repaint = std::move(repaint);
    // Shared is filled in before this point, so the workers read these fields without a race. Each
    // thread holds its own reference to it.
    for (int i = 0; i < 2; ++i) {
        if (auto started = thread::start(fmt::format("thumbs-{}", i), [sh = g.shared_] { work(*sh); }))
            g.workers_.push_back(std::move(started).value());
        else
            log::warn(kTarget, "the thumbnail worker {} could not start: {}", i, started.error().message());
    }
    return g;
}

Gallery::~Gallery() {
    // A moved-from gallery has no shared state and nothing to stop.
    if (!shared_) return;
    cancel();
    {
        std::lock_guard lk(shared_->queue_mu);
        // Set under the lock, so a worker between testing its condition and falling asleep cannot
        // miss the notification that follows.
        shared_->closing = true;
    }
    shared_->wake.notify_all();
    for (auto& w : workers_)
        if (w.joinable()) w.join();
}

void Gallery::request(const fs::path& path) {
    fs::path absolute_path = thumbs::absolute(path);
    std::uint64_t gen = shared_->generation.load();
    {
        std::lock_guard pl(shared_->pending_mu);
        // Inserted before the queue push. In the other order a worker could pop the job first, and
        // the late entry would block further requests for this file until a cancel.
        if (!shared_->pending.insert({absolute_path, gen}).second) return;
    }
    {
        std::lock_guard lk(shared_->queue_mu);
        shared_->queue.push_back({std::move(absolute_path), gen});
    }
    shared_->wake.notify_one();
}

std::vector<fs::path> Gallery::withdraw(const std::vector<fs::path>& paths) {
    std::vector<fs::path> out;
    if (paths.empty()) return out;
    const std::uint64_t gen = shared_->generation.load();
    std::set<fs::path> gone;
    {
        std::lock_guard pl(shared_->pending_mu);
        for (const fs::path& p : paths)
            if (shared_->pending.erase({thumbs::absolute(p), gen})) {
                gone.insert(thumbs::absolute(p));
                out.push_back(p);
            }
    }
    if (gone.empty()) return out;
    std::lock_guard lk(shared_->queue_mu);
    std::erase_if(shared_->queue, [&](const Work& w) { return w.generation == gen && gone.contains(w.path); });
    return out;
}

void Gallery::prefer(const std::vector<fs::path>& paths) {
    if (paths.empty()) return;
    std::map<fs::path, std::size_t> rank;
    // A repeated path keeps its first rank. Preferring b, a in a queue of a, c, b, d gives b rank
    // 0, a rank 1 and the rest 2, hence b, a, c, d.
    for (const fs::path& p : paths) rank.emplace(thumbs::absolute(p), rank.size());
    std::lock_guard lk(shared_->queue_mu);
    auto& q = shared_->queue;
    // The preferred ones first, in the order given; the rest keep theirs.
    std::stable_sort(q.begin(), q.end(), [&](const Work& a, const Work& b) {
        const auto ra = rank.find(a.path), rb = rank.find(b.path);
        const std::size_t na = ra == rank.end() ? rank.size() : ra->second, nb = rb == rank.end() ? rank.size() : rb->second;
        return na < nb;
    });
}

// Answers already sent stay in the channel and still come out of drain.
void Gallery::cancel() {
    {
        std::lock_guard lk(shared_->queue_mu);
        shared_->queue.clear();
    }
    {
        std::lock_guard pl(shared_->pending_mu);
        shared_->pending.clear();
    }
    shared_->generation.fetch_add(1);
    {
        std::lock_guard sl(SPARED.mu);
        SPARED.by_gallery.erase(shared_->id);
    }
    shared_->wake.notify_all();
}

std::vector<Answer> Gallery::drain() {
    return answers_.drain();
}

void Gallery::set_tools(Tools tools) {
    bool changed;
    {
        std::lock_guard lk(shared_->tools_mu);
        const auto& old = shared_->tools;
        // `old` refers to the stored tools, so the comparison must come before the assignment. The
        // first tools ever set count as changed.
        changed = !old || !paths::same_components(old->ffmpeg, tools.ffmpeg) ||
                  !paths::same_components(old->ffprobe, tools.ffprobe);
        shared_->tools = std::move(tools);
    }
    if (changed) {
        std::lock_guard fl(shared_->failed_mu);
        shared_->failed.clear();
    }
}

}  // namespace cw::media::thumbs
