// The history writer: every save and clear of the chat histories runs on one thread,
// "cwr-history", in the order asked, so that the window thread never waits on the disk.
// For this run it also keeps the newest conversation queued for each video (its pending
// copy). Failures, and set-aside copies left by a clear, come back as notices that the
// chat view drains each frame. At exit the owner flushes it within a deadline.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "core/chat/history_store.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::chat::history_writer {

namespace fs = std::filesystem;
using history_store::HistoryNotice;
using history_store::HistoryStore;
using history_store::Job;
using history_store::StoredMessage;

inline constexpr const char* kThreadName = "cwr-history";
inline constexpr std::chrono::milliseconds kFlushPoll{5};

class HistoryWriter {
public:
    // Called on the writer thread after each notice is sent; it must only wake the window.
    using Notify = std::function<void()>;

    // Starts the thread on a clone of `store`; the error of a thread that could not start.
    static Result<std::unique_ptr<HistoryWriter>, IoError> spawn_notifying(const HistoryStore& store, Notify notify);

    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;
    // Closes the job channel and lets the thread finish the queued jobs on its own.
    ~HistoryWriter();

    // Queue the whole conversation of a video / its erasure. Never block; nothing after flush.
    void save(const fs::path& video, const std::vector<StoredMessage>& messages);
    void clear(const fs::path& video);

    // The newest messages queued for the video in this run, capped; empty after a clear;
    // none when the video was neither saved nor cleared in this run.
    std::optional<std::vector<StoredMessage>> pending(const fs::path& video) const;
    // Every notice waiting, oldest first; never blocks.
    std::vector<HistoryNotice> take_notices();

    // Closes the job channel and waits, polling every 5 ms, until the thread has run every
    // queued job or the deadline has passed (then it is left running). Later calls return at once.
    void flush(std::chrono::steady_clock::time_point deadline);

    // Whether the writer is closed (flushed).
    bool closed() const { return !jobs_; }

private:
    struct Finished;  // set by the thread as it ends

    HistoryWriter(HistoryStore store, Sender<Job> jobs, Receiver<HistoryNotice> notices, std::jthread thread,
                  std::shared_ptr<Finished> finished);
    void remember(const fs::path& video, std::vector<StoredMessage> messages);
    fs::path entry_of(const fs::path& video) const;

    HistoryStore store_;
    Sender<Job> jobs_;
    Receiver<HistoryNotice> notices_;
    std::optional<std::jthread> thread_;
    std::shared_ptr<Finished> finished_;
    mutable std::mutex pending_mu_;
    std::map<fs::path, std::vector<StoredMessage>> pending_;
};

}  // namespace cw::chat::history_writer
