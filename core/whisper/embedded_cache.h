// The one-entry cache of a loaded speech model: the key of a model file (path, change
// time, size), the entry shared with every transcription that uses it, the load lock that
// makes two transcriptions needing one model load it once, and the idle unloading.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/io_error.h"
#include "core/result.h"

namespace cw::whisper::embedded {

namespace fs = std::filesystem;

// Identifies a loaded model file.
struct ModelKey {
    struct Time {
        std::int64_t seconds = 0;
        std::uint32_t nanos = 0;
        bool operator==(const Time&) const = default;
    };
    fs::path path;                 // absolute
    std::optional<Time> modified;  // absent when the file system cannot tell
    std::uint64_t len = 0;

    // Paths by components, sizes, and both times absent or equal.
    bool operator==(const ModelKey& o) const;

    // The key of the file at `path` (its details read, links followed).
    static Result<ModelKey, IoError> of(const fs::path& path);
};

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kIdleRound{60};
inline constexpr std::chrono::seconds kIdleLimit{300};

namespace model_cache {

template <class K, class M>
struct Loaded {
    K key;
    Clock::time_point last_used;
    std::shared_ptr<M> model;
};

}  // namespace model_cache

// At most one loaded model. The cache mutex is held only for lookups and stores; the
// load lock, taken first when both are, only serialises loading.
template <class K, class M>
class ModelCache {
public:
    // The shared model when the entry's key equals `key` (its last use is now), else none.
    std::shared_ptr<M> cached(const K& key, Clock::time_point now = Clock::now()) {
        std::lock_guard lk(mu_);
        if (!entry_ || !(entry_->key == key)) return nullptr;
        entry_->last_used = now;
        return entry_->model;
    }

    // Dates the entry's last use at `now` when it still holds this model.
    void used(const std::shared_ptr<M>& model, Clock::time_point now) {
        std::lock_guard lk(mu_);
        if (entry_ && entry_->model == model) entry_->last_used = now;
    }

    // Drops the entry; a transcription still using its model keeps its own reference.
    void drop() {
        std::shared_ptr<M> old;
        {
            std::lock_guard lk(mu_);
            if (entry_) old = std::move(entry_->model);
            entry_.reset();
        }
    }

    void store(K key, std::shared_ptr<M> model, Clock::time_point now = Clock::now()) {
        std::shared_ptr<M> old;
        std::lock_guard lk(mu_);
        if (entry_) old = std::move(entry_->model);
        entry_ = model_cache::Loaded<K, M>{std::move(key), now, std::move(model)};
    }

    // One round of the idle watch at `now`: a model in use counts as used now; an entry
    // unused for `limit` or more is dropped (true). The model is freed after the mutex.
    bool idle_pass(Clock::time_point now, Clock::duration limit = kIdleLimit) {
        std::shared_ptr<M> old;
        {
            std::lock_guard lk(mu_);
            if (!entry_) return false;
            if (entry_->model.use_count() > 1) {
                entry_->last_used = now;
                return false;
            }
            if (now - entry_->last_used < limit) return false;
            old = std::move(entry_->model);
            entry_.reset();
        }
        return true;
    }

    bool holds() const {
        std::lock_guard lk(mu_);
        return entry_.has_value();
    }

    std::mutex& load_lock() { return load_mu_; }
    std::once_flag& idle_started() { return idle_once_; }

private:
    mutable std::mutex mu_;
    std::optional<model_cache::Loaded<K, M>> entry_;
    std::mutex load_mu_;
    std::once_flag idle_once_;
};

}  // namespace cw::whisper::embedded
