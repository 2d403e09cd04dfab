/*
 * Passes saves and clears to one background thread through a channel and brings its notices back
 * through a second. Each request is first recorded in a locked map, so pending can answer with the
 * latest requested conversation before the disk has caught up. Closing the job channel is the stop
 * signal: the thread works off the queue and ends. flush waits for that up to a deadline, the
 * destructor does not wait, and after flush new requests are ignored.
 */
#include "core/chat/history_writer.h"

#include <atomic>
#include <system_error>

#include "core/log.h"
#include "core/thread.h"

namespace cw::chat::history_writer {
namespace {

constexpr const char* kTarget = "clipwright_core::chat::history_writer";

}  // namespace

// Shared by the writer and its thread, so the flags outlive whichever goes first.
struct HistoryWriter::Finished {
    std::atomic<bool> done{false};
    std::atomic<bool> panicked{false};
};

namespace {

// The thread's loop: one job at a time, in the order sent, until the channel is closed and empty.
void run(HistoryStore store, Receiver<Job> jobs, Sender<HistoryNotice> notices, HistoryWriter::Notify notify) {
    history_store::ReportedSet reported;
    for (;;) {
        Recv<Job> next = jobs.recv();
        if (!next.ok()) return;
        auto notice = history_store::run_job(store, *next.value, reported);
        // The callback runs on this thread, after the notice is in the channel, so a reader it
        // wakes can find it.
        if (notice && notices.send(std::move(*notice)) && notify) notify();
    }
}

}  // namespace

Result<std::unique_ptr<HistoryWriter>, IoError> HistoryWriter::spawn_notifying(const HistoryStore& store,
                                                                               Notify notify) {
    auto jobs = make_channel<Job>();
    auto notices = make_channel<HistoryNotice>();
    auto finished = std::make_shared<Finished>();
    auto thread =
        thread::start(kThreadName, [store = store.clone(), jobs = std::move(jobs.receiver), notices = notices.sender,
                                    notify = std::move(notify), finished]() mutable {
            // Set however the body ends, so that flush can tell a finished thread.
            struct Mark {
                Finished& f;
                bool clean = false;
                ~Mark() {
                    // Set before done, because flush reads this flag only once it has seen done.
                    // An exception leaving run skips the line that sets clean.
                    if (!clean) f.panicked = true;
                    f.done = true;
                }
            } mark{*finished};
            run(std::move(store), std::move(jobs), std::move(notices), std::move(notify));
            mark.clean = true;
        });
    if (!thread) return err(std::move(thread).error());
    // Leaves the thread's copy as the only sender, so the notice channel closes when the thread
    // ends.
    notices.sender.reset();
    return std::unique_ptr<HistoryWriter>(new HistoryWriter(store.clone(), std::move(jobs.sender),
                                                            std::move(notices.receiver), std::move(thread).value(),
                                                            std::move(finished)));
}

HistoryWriter::HistoryWriter(HistoryStore store, Sender<Job> jobs, Receiver<HistoryNotice> notices,
                             std::jthread thread, std::shared_ptr<Finished> finished)
    : store_(std::move(store)),
      jobs_(std::move(jobs)),
      notices_(std::move(notices)),
      thread_(std::move(thread)),
      finished_(std::move(finished)) {}

HistoryWriter::~HistoryWriter() {
    // The thread owns everything it uses: it finishes the queued jobs on its own.
    jobs_.reset();
    // A jthread joins when destroyed, which would block here until the queue is empty.
    if (thread_ && thread_->joinable()) thread_->detach();
}

fs::path HistoryWriter::entry_of(const fs::path& video) const {
    return HistoryStore::file_of(store_.folder(), history_store::video_key(video));
}

void HistoryWriter::remember(const fs::path& video, std::vector<StoredMessage> messages) {
    // Worked out before locking, as it resolves the path on disk.
    fs::path entry = entry_of(video);
    std::lock_guard lk(pending_mu_);
    pending_[std::move(entry)] = std::move(messages);
}

void HistoryWriter::save(const fs::path& video, const std::vector<StoredMessage>& messages) {
    if (!jobs_) return;
    remember(video, messages);
    jobs_.send(history_store::SaveJob{video, messages});
}

void HistoryWriter::clear(const fs::path& video) {
    if (!jobs_) return;
    // An empty list instead of a removed entry: pending then returns an empty conversation, not
    // the none that means no request was made.
    remember(video, {});
    jobs_.send(history_store::ClearJob{video});
}

std::optional<std::vector<StoredMessage>> HistoryWriter::pending(const fs::path& video) const {
    const std::string key = history_store::video_key(video);
    const fs::path entry = HistoryStore::file_of(store_.folder(), key);
    std::lock_guard lk(pending_mu_);
    auto it = pending_.find(entry);
    if (it == pending_.end()) return std::nullopt;
    std::vector<StoredMessage> copy = it->second;
    // Caps the copy as the store would, so the answer matches what a save writes.
    history_store::cap(copy, key);
    return copy;
}

std::vector<HistoryNotice> HistoryWriter::take_notices() {
    std::vector<HistoryNotice> out;
    for (Recv<HistoryNotice> r = notices_.try_recv(); r.ok(); r = notices_.try_recv()) out.push_back(std::move(*r.value));
    return out;
}

void HistoryWriter::flush(std::chrono::steady_clock::time_point deadline) {
    jobs_.reset();
    if (!thread_) return;
    // Taken out of the member, so the destructor and a second flush find no thread.
    std::jthread thread = std::move(*thread_);
    thread_.reset();
    for (;;) {
        // Tested before the deadline, so a finished thread is joined even when the deadline has
        // passed.
        if (finished_->done) {
            thread.join();
            if (finished_->panicked) log::warn(kTarget, "chat history: the writer's thread panicked");
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            log::warn(kTarget, "chat history: the writer did not finish in time, left running");
            thread.detach();
            return;
        }
        std::this_thread::sleep_for(kFlushPoll);
    }
}

}  // namespace cw::chat::history_writer
