// Subtitle translation runs: the job that sends a subtitle file's spoken lines to the chat
// model in batches, checks every answered line and writes the translated file beside the
// input, run as a task on the shared runtime behind a handle the action card polls every
// frame. Outcomes are the action runs' shared Finished (kind "translate_subtitles").
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/chat/executor.h"
#include "core/chat/translate_request.h"
#include "core/providers/catalog.h"
#include "core/runtime.h"
#include "core/secrets.h"
#include "core/subtitles/subtitles.h"

namespace cw::chat::translation {

namespace fs = std::filesystem;
using executor::Finished;
using executor::TranslateRequest;
using Duration = std::chrono::nanoseconds;

inline constexpr std::string_view kKind = "translate_subtitles";
inline constexpr const char* kTarget = "clipwright_core::chat::translation";
// One attempt's answer text is read up to this many bytes; the rest is cut.
inline constexpr std::size_t kAnswerCap = 1 << 20;
// The body of one streamed answer (events, reasoning and all) may not pass this.
inline constexpr std::uint64_t kStreamCap = 16ull << 20;
inline constexpr std::chrono::seconds kConnectTimeout{10};

// The chat provider the job talks to.
struct ProviderLink {
    std::string model;
    std::string ollama_base_url;
    std::optional<std::string> custom_base_url;  // the user's address, for an entry that takes one
    const providers::ProviderSpec* spec = nullptr;  // a catalogue entry, never null
    std::shared_ptr<secrets::SecretStore> secrets;  // no key is read without one
};

struct TranslateLimits {
    std::array<Duration, 2> retry_delays{};  // after a failed first and second attempt
    Duration stall{};                         // without any piece of the answer
    Duration total{};                         // one attempt in all
};
// What the action card passes.
inline constexpr TranslateLimits kCardLimits{{std::chrono::seconds(2), std::chrono::seconds(5)},
                                             std::chrono::seconds(120), std::chrono::seconds(900)};

struct TranslateProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// The progress shared by the run handle and the job; held only to read or change it.
struct SharedProgress {
    std::mutex mutex;
    TranslateProgress value;
};

struct ProgressLock {
    std::unique_lock<std::mutex> guard;
    TranslateProgress& progress;
};
ProgressLock lock(SharedProgress& shared);

using Thinking = std::shared_ptr<std::atomic<bool>>;

// Everything the job body owns.
struct JobState {
    TranslateRequest request;
    ProviderLink link;
    TranslateLimits limits;
    std::shared_ptr<SharedProgress> progress;
    Thinking thinking;
    std::stop_token cancel;  // the job's token
};

class TranslateRun {
public:
    TranslateRun(std::optional<Finished> outcome, std::optional<runtime::Task<Finished>> task, std::stop_source cancel,
                 std::shared_ptr<SharedProgress> progress, Thinking thinking);
    TranslateRun(TranslateRun&& o) noexcept;
    TranslateRun& operator=(TranslateRun&&) = delete;
    TranslateRun(const TranslateRun&) = delete;
    TranslateRun& operator=(const TranslateRun&) = delete;
    // Stops a job that has not ended and returns at once.
    ~TranslateRun();

    // Fires the job's token and the task's. One-way, idempotent.
    void cancel();
    // (done, total).
    std::pair<std::uint64_t, std::uint64_t> progress() const;
    bool thinking() const { return thinking_->load(); }
    // Stores and returns the outcome once `received` brings one or tells the task is gone.
    const Finished* resolved(Recv<Finished> received);
    // Never blocks: the outcome once there is one.
    const Finished* poll();
    // Like poll, blocking at most `limit` for the task's answer.
    const Finished* wait(Duration limit);
    const std::optional<Finished>& outcome() const { return outcome_; }

private:
    std::optional<Finished> outcome_;
    std::optional<runtime::Task<Finished>> task_;
    std::stop_source cancel_;
    std::shared_ptr<SharedProgress> progress_;
    Thinking thinking_;
    bool owned_ = true;
};

// Starts the job as a task on the shared runtime. Never blocks, never fails: a run that
// could not start already holds its outcome.
TranslateRun start_translate_with(TranslateRequest request, ProviderLink link, TranslateLimits limits);

// The job body: one outcome, the file written only on Done. `task_stop` is the task's own
// token (the run handle fires it when dropped).
Finished translate(JobState state, std::stop_token task_stop = {});

// Failed "the translation was cancelled: nothing was written" in the current language.
Finished cancelled();
std::string cancelled_reason_in(std::string_view code);

// Waits `d` or until `stop` fires. A duration past what the clock holds waits for stop alone.
void wait_or_cancel(Duration d, std::stop_token stop);

// The path the translation is written to: the requested output when usable, else the first
// free language sibling of the input.
fs::path translate_target(const TranslateRequest& request, subtitles::Format format);
// Whether the output lies in the input's folder or below it.
bool inside_input_folder(const fs::path& input, const fs::path& output);
// The text shown for a subtitle error.
std::string subtitle_error(const subtitles::SubtitleError& e);

struct Summary {
    std::string line;
    std::optional<std::string> detail;
};
Summary summary(std::string_view file_name, std::uint64_t cues, const std::vector<std::uint64_t>& untranslated,
                const std::vector<std::uint64_t>& unchanged);
// "1, 2, 3, 4, 5…": the first five numbers, "…" when there are more.
std::string cite(const std::vector<std::uint64_t>& numbers);

}  // namespace cw::chat::translation
