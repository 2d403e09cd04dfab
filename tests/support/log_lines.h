// Captures every log record of the process for assertions (one test per process under ctest).
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace cw::test {

struct LogLine {
    log::Level level;
    std::string target;
    std::string message;
};

// A view on one process-wide list: two LogLines alive together see the same records, and
// constructing the second empties the first.
class LogLines {
public:
    // One sink per process, installed on first use; each LogLines starts empty.
    LogLines() : state_(shared()) {
        clear();
        // Set for each object, not just at installation, so a level changed in between is put
        // back.
        log::set_max_level(log::Level::Debug);
    }
    std::vector<LogLine> lines() const {
        std::lock_guard lk(state_->mu);
        return state_->lines;
    }
    std::size_t count(const std::string& message) const {
        // Searches a copy, so the lock is released before the comparisons run and logging threads
        // are not held up.
        auto all = lines();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const LogLine& l) { return l.message == message; }));
    }
    bool has_prefix(const std::string& prefix) const {
        auto all = lines();
        // Starting rfind at 0 allows a match at position 0 only, which makes it a prefix test.
        return std::any_of(all.begin(), all.end(), [&](const LogLine& l) { return l.message.rfind(prefix, 0) == 0; });
    }
    void clear() {
        std::lock_guard lk(state_->mu);
        state_->lines.clear();
    }

private:
    struct State {
        mutable std::mutex mu;
        std::vector<LogLine> lines;
    };
    // Shares ownership of the state, so the list lives as long as the logger that writes to it,
    // whichever static is destroyed first.
    struct Sink : log::Logger {
        explicit Sink(std::shared_ptr<State> s) : state(std::move(s)) {}
        bool enabled(log::Level, std::string_view) const override { return true; }
        void log(const log::Record& r) override {
            std::lock_guard lk(state->mu);
            state->lines.push_back({r.level, std::string(r.target), std::string(r.message)});
        }
        void flush() override {}
        std::shared_ptr<State> state;
    };
    static std::shared_ptr<State> shared() {
        static std::shared_ptr<State> state = [] {
            auto s = std::make_shared<State>();
            log::set_logger(std::make_unique<Sink>(s));
            return s;
        }();
        return state;
    }
    std::shared_ptr<State> state_;
};

}  // namespace cw::test
