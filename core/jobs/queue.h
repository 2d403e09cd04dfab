// The chat view's job queue: which work of its action cards may start, one at a time.
// It starts nothing itself; it answers which job may start, remembers the outputs that
// were never made (their job failed, was cancelled or was not run) and skips a later job
// that would read one of them. Interface thread only; no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace cw::jobs::queue {

namespace fs = std::filesystem;

struct Waiting {};
struct Running {
    std::optional<double> progress;  // 0 to 1, written by the chat view
};
using JobState = std::variant<Waiting, Running>;

struct Job {
    JobState state = Waiting{};
    fs::path video;
    std::string label;
    std::vector<fs::path> inputs;  // absolute
    std::optional<fs::path> output;
    std::uint64_t id = 0;

    bool waiting() const { return std::holds_alternative<Waiting>(state); }
    // The output's file name, else the first input's, else the label.
    std::string output_name() const;
};

struct Done {
    fs::path path;
};
struct Failed {
    std::string text;
};
struct Skipped {
    std::string text;  // the filled "Jobs.InputMissing"
};
struct Cancelled {};
using End = std::variant<Done, Failed, Skipped, Cancelled>;

struct Finished {
    End end;
    fs::path video;
    std::string label;
    std::uint64_t id = 0;
};

struct NeverMade {
    fs::path path;
    std::string reason;
};

// The work's result as the chat view reports it: the path created, or the error text.
using WorkResult = Result<fs::path, std::string>;

struct Queue {
    std::optional<std::uint64_t> running_id;
    std::optional<std::uint64_t> cancelling_id;
    // A job cancelled or cleared away while its work still runs: no other job starts
    // until that work has reported its end through ended().
    std::optional<std::uint64_t> leaving_id;
    std::vector<Job> jobs;
    std::vector<NeverMade> never_made;
    std::vector<Finished> finished;

    // The next job to start, marked running; jobs whose input was never made are skipped.
    std::optional<std::uint64_t> take_to_start();
    // Registers a work started outside the queue; false (nothing kept) while a work runs.
    bool adopt(std::uint64_t id, fs::path video, std::string label, std::optional<fs::path> output,
               std::vector<fs::path> inputs);
    // The end of the running job's work (or of a cancelled one that was still leaving).
    void ended(std::uint64_t id, WorkResult result);
    // Drops a job at once; true when it was the running one. Its work must still report
    // its end through ended() (or the caller's giving up on it) before another job starts.
    bool cancel(std::uint64_t id);
    // Cancels the running job but keeps it running until its work ends.
    bool cancel_running(std::uint64_t id);
    const Job* running() const;
    Job* running();
    Finished finish(std::size_t index, End end);
    // Drops every job and record; a work still running keeps the slot until it ends.
    void clear();
    // Whether a work runs or a cancelled one has not left yet: a Run click must queue.
    bool busy() const { return running_id.has_value() || leaving_id.has_value(); }

private:
    std::optional<std::size_t> index_of(std::uint64_t id) const;
    void remove_at(std::size_t index);
};

// Equal component by component, or equal once both are resolved (both must exist).
bool same_file(const fs::path& a, const fs::path& b);

}  // namespace cw::jobs::queue
