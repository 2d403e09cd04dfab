// The local Ollama section under the AI provider card: whether Ollama is installed and
// running, its installation, the start and check of its server and the pull of the model in
// the Model field. One job at a time runs on the shared runtime; the window's thread starts
// it, reads its progress from a record under a lock and takes its single answer from a
// channel. The window keeps the section across openings, so a running job and the server it
// started go on while the window is closed; at exit the application stops the job and waits a
// bounded time for an installer that already runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/ui/kit/confirm.h"
#include "core/providers/ollama_setup.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/wait_clock.h"

namespace cw::app::ui::settings_view {

namespace ollama_section {

namespace setup = providers::ollama_setup;

struct Checking {};
struct FetchingSums {};  // the published checksum list is being fetched
struct Downloading {
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
};
struct Preparing {};
struct InstallerRunning {
    std::optional<std::uint8_t> percent;
};
struct WaitingForService {};
struct Pulling {
    std::optional<std::uint64_t> completed, total;
    std::string status;  // the server's text, cleaned and cut
};
using Progress = std::variant<Checking, FetchingSums, Downloading, Preparing, InstallerRunning, WaitingForService, Pulling>;

// The job's progress, replaced whole by the job and copied by the window.
struct ProgressRecord {
    std::mutex mu;
    Progress value = Checking{};
};
using SharedProgress = std::shared_ptr<ProgressRecord>;

void record(const SharedProgress& shared, Progress value);
Progress phase(const SharedProgress& shared);

// The result line of the last finished job.
struct ServiceReady {};
struct ModelReady {};
struct NeedsAdministrator {};
struct Refused {
    // One of the five the user can act on, or a download or checksum list that the network
    // failed (told with the network's sentence).
    setup::InstallError error;
};
// What the job was doing when it failed: only an installation's failure is called one.
enum class Step : std::uint8_t { Check, Install, Pull };
struct Failed {
    std::string text;
    Step step = Step::Check;
};
using Note = std::variant<ServiceReady, ModelReady, NeedsAdministrator, Refused, Failed>;

// A job that ended normally.
struct Outcome {
    std::optional<setup::Serve> serve;  // present when this job started the server
    bool answers = false;                // the server answered
    bool model_pulled = false;
};
struct JobFailure {
    enum class Kind { NeedsAdministrator, Install, Failed };
    Kind kind = Kind::Failed;
    setup::InstallError error;  // Install
    std::string text;           // Failed
    Step step = Step::Check;    // Failed
};
using JobResult = std::variant<Outcome, JobFailure>;

enum class State : std::uint8_t { NotChecked = 0, NotInstalled = 1, NotRunning = 2, Running = 3, Busy = 4 };

// What a job is given, all by value.
struct JobInput {
    std::optional<setup::Installer> installer;
    bool start_server = true;
    bool pull = false;
    std::optional<std::filesystem::path> executable;
    std::string base;   // the Ollama address being edited
    std::string model;  // trimmed
    SharedProgress progress;
    std::function<void()> wake;
    // Where an `ollama` is looked for when none is given; the system's places by default.
    std::function<std::optional<std::filesystem::path>()> find;
};

// The job body, on a runtime thread.
JobResult run_job(JobInput in);

// A pull's whole percent when both counts are known and the total is not 0 (100 once the
// count reaches the total); the bar's fraction of a count, 0 without a total.
std::optional<unsigned> percent_of(std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total);
float fraction_of(std::uint64_t done, std::optional<std::uint64_t> total);

// The card's status line, and the line of a note (good: the success colour, else danger).
std::string status_line(State state, const Progress& progress, std::string_view lang, std::string_view model);
struct NoteLine {
    std::string text;
    bool good = false;
};
NoteLine note_line(const Note& note, std::string_view lang, std::string_view model);

inline constexpr std::chrono::milliseconds kInstallerExitWait{1500};
inline constexpr std::size_t kStatusMax = 200;  // characters of a pull status shown

}  // namespace ollama_section

using Progress = ollama_section::Progress;
using OllamaNote = ollama_section::Note;
using Outcome = ollama_section::Outcome;
using JobFailure = ollama_section::JobFailure;
using ollama_section::record;

struct Ollama {
    using State = ollama_section::State;

    std::optional<runtime::Task<ollama_section::JobResult>> job;
    std::optional<ollama_section::setup::Control> installer;
    std::vector<ollama_section::setup::Control> installers;  // still running when their job was stopped
    std::optional<std::filesystem::path> found;
    std::optional<ollama_section::Note> note;
    ollama_section::SharedProgress progress = std::make_shared<ollama_section::ProgressRecord>();
    std::optional<ollama_section::setup::Serve> serve;
    Confirm confirm_install;  // armed by the Install button
    State state = State::NotChecked;

    // Seams for tests; empty: the system's places of `ollama` and this platform's installer.
    std::function<std::optional<std::filesystem::path>()> find_fn;
    std::function<ollama_section::setup::Installer()> installer_fn;

    Ollama() = default;
    Ollama(Ollama&&) = default;
    Ollama& operator=(Ollama&&) = default;

    // A copy of the progress now.
    static ollama_section::Progress phase(const ollama_section::SharedProgress& shared);

    // The last note is a failure with a text of its own (the card then shows its text and the
    // tab grows): a failed job, or an installation the network stopped.
    bool failed() const {
        if (!note) return false;
        if (const auto* r = std::get_if<ollama_section::Refused>(&*note)) return r->error.cause.has_value();
        return std::holds_alternative<ollama_section::Failed>(*note);
    }

    // Draws the card at the cursor over the available width; `local` says whether the chosen
    // provider is the local Ollama entry.
    void show(const std::function<void()>& wake, std::string_view lang, const std::string& base,
              const std::string& model, bool local);
    // Starts a job; never called while one runs.
    void spawn_job(const std::function<void()>& wake, const std::string& base, const std::string& model,
                   std::optional<ollama_section::setup::Installer> installer, bool start_server, bool pull,
                   std::optional<std::filesystem::path> executable);
    // Takes the job's answer when there is one; called every frame the window is open.
    void poll_job();
    // The user confirmed the installation: starts the installation job with the address and
    // the model to pull, unless a job runs.
    void start_install(const std::function<void()>& wake, const std::string& base, const std::string& model);
    // The Cancel button.
    void cancel();
    // Whether the running job can be cancelled.
    bool cancellable() const;

    // Cancels the running job and detaches its progress; installers that already run are kept
    // in `installers`. Called by Cancel and by the application first thing at exit.
    void stop();
    // At exit, after stop: waits for each kept installer until `deadline` by `clock`, and warns
    // for each one still running then.
    void wait_for_installers(std::chrono::steady_clock::time_point deadline,
                             wait_clock::WaitClock& clock = wait_clock::steady());

    // Looks for the executable again and sets the state by what it finds.
    void refresh_found();
};

}  // namespace cw::app::ui::settings_view
