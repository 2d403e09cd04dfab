// The file browser's record with its real jobs, a context whose repaints a test can see, and a
// thread starter that can hold a job back or refuse to start it.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/files_view/files_view.h"
#include "app/ui/shell/parts.h"

namespace cw::test {

namespace fv = app::ui::files_view;

// A real context handle outside a window: its repaint requests are seen in `asked()`.
struct SeenContext {
    std::shared_ptr<app::ui::shell::WakerState> state = [] {
        auto s = std::make_shared<app::ui::shell::WakerState>();
        s->event_type = SDL_USEREVENT;
        return s;
    }();
    fv::Context context{state};

    bool asked() const {
        std::lock_guard lk(state->mutex);
        return state->repaint_queued;
    }
    void clear() { app::ui::shell::repaint_received(*state); }
};

// A gate that held-back jobs wait at until it opens.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool opened = false;
    void open() {
        {
            std::lock_guard lk(mu);
            opened = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return opened; });
    }
};

// Starts jobs through the real starter. The jobs whose start number (0 first) is in `held` wait
// at the gate first; names in `refused` are not started. Counts starts and ended jobs.
struct Starter {
    std::vector<std::size_t> held;
    std::vector<std::string> refused;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<std::atomic<std::size_t>> started = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<std::atomic<std::size_t>> ended = std::make_shared<std::atomic<std::size_t>>(0);
    std::vector<std::string> names;

    fv::StartThread function() {
        return [this](std::string name, fv::Job job) -> std::optional<IoError> {
            for (const auto& r : refused)
                if (r == name) return IoError::from_errno(EAGAIN);
            names.push_back(name);
            const std::size_t n = started->fetch_add(1);
            bool hold = false;
            for (std::size_t h : held) hold = hold || h == n;
            return fv::start_thread(std::move(name), [job = std::move(job), hold, gate = gate, ended = ended] {
                if (hold) gate->wait();
                job();
                ended->fetch_add(1);
            });
        };
    }
};

// Waits (at most a minute, polling every few milliseconds) until the predicate holds.
template <class F>
bool eventually(F done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Polls the browser like the frames do until no job and no deletion is left.
inline bool settle(fv::FilesView& v) {
    return eventually([&] {
        v.poll();
        return !v.pending && v.workers.empty() && !v.trashing;
    });
}

inline std::vector<std::string> row_names(const fv::FilesView& v) {
    std::vector<std::string> out;
    for (const auto& r : v.rows) out.push_back(r.name);
    return out;
}

}  // namespace cw::test
