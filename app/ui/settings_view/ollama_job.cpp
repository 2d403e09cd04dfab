// The local Ollama section's job on the shared runtime: the installation when one was asked
// for, the check that the server answers, its start when it does not, and the pull of the
// model, each step reporting into the shared progress record.
#include <chrono>

#include "app/ui/settings_view/ollama_section.h"
#include "app/ui/kit/text.h"
#include "core/log.h"
#include "core/providers/catalog.h"
#include "core/providers/ollama.h"
#include "core/utf8.h"

namespace cw::app::ui::settings_view {
namespace ollama_section {
namespace {

using namespace std::chrono_literals;
using Kind = setup::InstallError::Kind;

// Carries a job from the window to a runtime thread and back. spawn_job copies what the job needs
// into a JobInput with a progress record of its own; run_job takes its steps in order, since each
// one needs what the step before it set up, and returns a single Outcome or JobFailure for the
// window to poll. Meanwhile progress passes through record and phase, both under the record's
// lock. A server started on the way stays in a local Serve and is handed over only inside an
// Outcome.
constexpr const char* kTarget = "Clipwright::ui::settings_view";

JobResult failed(std::string text, Step step = Step::Check) {
    return JobFailure{JobFailure::Kind::Failed, {}, std::move(text), step};
}

// The server's status text as shown: its controls made visible, cut to a line's worth.
std::string shown_status(std::string_view status) {
    // A UTF-8 character takes at most 4 bytes, so 4 × 200 = 800 bytes hold at least the 200
    // characters kept below, and a very long status is not converted whole. The byte cut comes
    // before lossy, which makes the text valid before its characters are counted.
    const std::string valid = utf8::lossy(utf8::cut_bytes(status, 4 * kStatusMax));
    return text::shown(utf8::first_chars(valid, kStatusMax));
}

// An install step of kind Checking becomes Preparing, which status_line words as installing; the
// Progress named Checking is only the fallback after the switch.
Progress of(const setup::InstallStep& step) {
    switch (step.kind) {
        case setup::InstallStep::Kind::Downloading: return Downloading{step.total, step.received};
        case setup::InstallStep::Kind::Checking: return Preparing{};
        case setup::InstallStep::Kind::Running: return InstallerRunning{step.percent};
        case setup::InstallStep::Kind::FetchingSums: return FetchingSums{};
    }
    return Checking{};
}

// An installation error the user can act on keeps its kind; the others become their text.
JobResult install_failure(const setup::InstallError& e) {
    switch (e.kind) {
        case Kind::NeedsAdmin: return JobFailure{JobFailure::Kind::NeedsAdministrator, e, {}};
        case Kind::NoSpace:
        case Kind::SumUnreadable:
        case Kind::SumMismatch:
        case Kind::SignatureForeign:
        case Kind::SignatureUnchecked: return JobFailure{JobFailure::Kind::Install, e, {}};
        // The network's failure is told in its own sentence, in the language that draws it.
        case Kind::Download:
            // With a cause the whole error travels on, so that note_line can word it in the
            // window's language; without one only the message is left to show.
            if (e.cause) return JobFailure{JobFailure::Kind::Install, e, {}};
            return failed(e.message(), Step::Install);
        default: return failed(e.message(), Step::Install);
    }
}

// Puts the record back to Checking, so that a finished pull is no longer seen as Pulling, which
// cancellable would take for a job to cancel.
Outcome done(bool answers, std::optional<setup::Serve> serve, bool pulled, const SharedProgress& progress) {
    record(progress, Checking{});
    return Outcome{std::move(serve), answers, pulled};
}

}  // namespace

void record(const SharedProgress& shared, Progress value) {
    if (!shared) return;
    // The old value is swapped out and destroyed after the lock is released, so freeing its status
    // text never holds up a reader.
    Progress old;
    {
        std::lock_guard lk(shared->mu);
        std::swap(old, shared->value);
        shared->value = std::move(value);
    }
}

Progress phase(const SharedProgress& shared) {
    if (!shared) return Checking{};
    std::lock_guard lk(shared->mu);
    return shared->value;
}

JobResult run_job(JobInput in) {
    auto client = net::HttpClient::shared();
    if (!client) return failed(client.error().message());
    if (in.installer) {
        auto fetcher = setup::download_client(*in.installer);
        if (!fetcher) return failed(fetcher.error().message(), Step::Install);
        // The callback holds its own shared pointer, so the record lives as long as the callback
        // does.
        const SharedProgress progress = in.progress;
        const std::function<void()> wake = in.wake;
        auto installed = setup::install(*in.installer, setup::Confirmation{}, *fetcher,
                                        [progress, wake](const setup::InstallStep& step) {
                                            record(progress, of(step));
                                            if (wake) wake();
                                        });
        installed = setup::installed_all_the_same(std::move(installed), setup::Locations::from_system());
        if (!installed) return install_failure(installed.error());
    }
    std::optional<setup::Serve> serve;
    // A server that already answers is used as it is: serve stays empty, and the Outcome does not
    // claim that this job started one.
    bool answers = setup::wait_until_ready(*client, in.base, 1500ms, 150ms, 600ms);
    if (!answers) {
        if (!in.start_server) return done(false, std::nullopt, false, in.progress);
        record(in.progress, WaitingForService{});
        if (in.wake) in.wake();
        // The order is the given path, then the caller's find, then the system's places.
        // start_install gives no path, so a fresh installation is searched for here.
        std::optional<std::filesystem::path> exe = in.executable;
        if (!exe) exe = in.find ? in.find() : setup::find(setup::Locations::from_system());
        // A check that finds no program has nothing to report but that: the section's line says
        // "not installed" and offers the installation.
        if (!exe && !in.installer) return done(false, std::nullopt, false, in.progress);
        if (!exe) return failed("Ollama is not installed", Step::Install);
        auto started = setup::Serve::start(*exe);
        if (!started) return failed(started.error().message());
        serve.emplace(std::move(started.value()));
        answers = setup::wait_until_ready(*client, in.base, 30s, 500ms, 2s);
        // A server that is still silent is handed over, not dropped, so it keeps running while the
        // window reports that nothing answers.
        if (!answers) return done(false, std::move(serve), false, in.progress);
    }
    // The model was trimmed by spawn_job, so a blank field arrives empty and ends as a ready
    // service without a pull.
    if (!in.pull || in.model.empty()) return done(true, std::move(serve), false, in.progress);

    const providers::ProviderSpec* local = nullptr;
    // The entry is chosen by its address rule, not its name; the loop does not break, so the last
    // match counts.
    for (const auto& e : providers::catalog::entries())
        if (e.base_url_rule == providers::catalog::BaseUrlRule::OllamaSetting) local = &e;
    if (!local) return failed("no local Ollama entry", Step::Pull);
    auto base = local->base_url(in.base, std::nullopt);
    if (!base) return failed(base.error().message(), Step::Pull);
    providers::Endpoint endpoint{std::move(base.value()), std::nullopt, *local};
    const SharedProgress progress = in.progress;
    // This callback does not call wake; the window sees the counts through the repaints poll_job
    // asks for. The stop token lets the pull end when the task is dropped.
    auto pulled = providers::ollama::pull(
        *client, endpoint, in.model,
        [progress](const providers::ollama::PullProgress& p) {
            record(progress, Pulling{p.completed, p.total, shown_status(p.status)});
        },
        runtime::current_stop_token());
    // A failure after this job started the server drops it, which stops that server.
    if (!pulled) return failed(pulled.error().message(), Step::Pull);
    return done(true, std::move(serve), true, in.progress);
}

}  // namespace ollama_section

// Each job gets a fresh record, so late writes of a stopped job go to its old one and never show
// up as this job's progress.
void Ollama::spawn_job(const std::function<void()>& wake, const std::string& base, const std::string& model,
                       std::optional<ollama_section::setup::Installer> installer_in, bool start_server, bool pull,
                       std::optional<std::filesystem::path> executable) {
    using namespace ollama_section;
    auto fresh = std::make_shared<ProgressRecord>();
    const Step step = installer_in ? Step::Install : pull ? Step::Pull : Step::Check;
    JobInput in{std::move(installer_in), start_server, pull, std::move(executable), base,
                std::string(utf8::trim(model)), fresh, wake, find_fn};
    auto task = runtime::spawn([in = std::move(in)]() mutable { return run_job(std::move(in)); });
    // Nothing runs, so the Control that start_install stored is dropped too, and the note names
    // the step that was asked for: an installation that also pulls counts as Install.
    if (!task) {
        log::warn(kTarget, "settings: the Ollama job could not start ({})", task.error().message());
        installer.reset();
        state = State::NotChecked;
        note = Failed{task.error().message(), step};
        return;
    }
    state = State::Busy;
    note.reset();
    progress = std::move(fresh);
    job.reset();
    job.emplace(std::move(task.value()));
}

void Ollama::start_install(const std::function<void()>& wake, const std::string& base, const std::string& model) {
    ollama_section::setup::Installer inst = installer_fn ? installer_fn() : ollama_section::setup::Installer::for_system();
    if (job) return;  // the installer is dropped
    installer.reset();
    // The Control must be taken before inst is moved into the job; cancel and stop reach the
    // installer through it.
    installer.emplace(inst.watch());
    spawn_job(wake, base, model, std::move(inst), true, true, std::nullopt);
}

}  // namespace cw::app::ui::settings_view
