// The local Ollama card: its status line, buttons, progress and note, the job's answer taken
// on the window's thread, Cancel, and the stop and bounded wait at exit.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/settings_view/ollama_section.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/platform/desktop.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/progress_bar.h"
#include "app/ui/settings_view/settings_view.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/net/failure.h"
#include "core/utf8.h"

namespace cw::app::ui::settings_view {

namespace ollama_section {
namespace {

// Draws the card once per frame from the section's fields and moves finished jobs into them. show
// first lets poll_job take an answer, then copies the progress and picks the status line, the
// buttons and the bottom line from state, job, note and that copy. The buttons start a job through
// spawn_job or arm the confirmation, and the job's end sets state, note and serve. The free
// functions above the methods only turn values into numbers and text. At exit stop has to come
// before wait_for_installers, because it is stop that moves the current installer into the list
// waited on.
constexpr const char* kTarget = "Clipwright::ui::settings_view";
// The page the Ollama project offers its downloads on.
constexpr const char* kDownloadPage = "https://ollama.com/download";

// The arguments are views; temporaries written in the call's braces live until the full expression
// ends, which is long enough because the filled text is returned as a string of its own.
std::string fill(std::string_view lang, std::string_view key, std::initializer_list<std::string_view> args) {
    const std::vector<std::string_view> list(args);
    return i18n::fill(i18n::t_in(lang, key), list);
}

// Counts in millions of bytes, not in units of 1,048,576: 1,500,000 bytes read "1.5 MB".
std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", double(bytes) / 1'000'000.0); }

}  // namespace

// Rounds down, so 100 appears only when the count has reached the total: 999 of 1000 gives 99900 /
// 1000 = 99.
std::optional<unsigned> percent_of(std::optional<std::uint64_t> completed, std::optional<std::uint64_t> total) {
    if (!completed || !total || *total == 0) return std::nullopt;
    if (*completed >= *total) return 100u;
    // In 128 bits: completed × 100 does not fit 64 bits for the largest counts.
    return unsigned((static_cast<unsigned __int128>(*completed) * 100) / *total);
}

float fraction_of(std::uint64_t done, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return 0;
    // A count beyond the total, such as 1200 of 1000, gives 1.0 and not 1.2, so the bar never
    // overruns.
    return float(std::min(1.0, double(done) / double(*total)));
}

// The progress matters only when the state is Busy; in the other states a leftover record cannot
// change the text. A Busy job whose progress has no branch of its own reads as checking.
std::string status_line(State state, const Progress& progress, std::string_view lang, std::string_view model) {
    switch (state) {
        case State::NotChecked: return std::string(i18n::t_in(lang, "Ollama.NotChecked"));
        case State::NotInstalled: return std::string(i18n::t_in(lang, "Ollama.NotInstalled"));
        case State::NotRunning: return std::string(i18n::t_in(lang, "Ollama.NotRunning"));
        case State::Running: return std::string(i18n::t_in(lang, "Ollama.Running"));
        case State::Busy: break;
    }
    if (std::holds_alternative<FetchingSums>(progress)) return std::string(i18n::t_in(lang, "Ollama.FetchingChecksums"));
    if (const auto* d = std::get_if<Downloading>(&progress))
        return fill(lang, "Ollama.Downloading", {download_line(d->received, d->total)});
    if (std::holds_alternative<Preparing>(progress)) return std::string(i18n::t_in(lang, "Ollama.Installing"));
    if (const auto* r = std::get_if<InstallerRunning>(&progress)) {
        if (!r->percent) return std::string(i18n::t_in(lang, "Ollama.Installing"));
        // The percent is capped, so a reported 120 is shown as 100.
        return fmt::format("{} {} %", i18n::t_in(lang, "Ollama.Installing"), unsigned(std::min<std::uint8_t>(*r->percent, 100)));
    }
    if (std::holds_alternative<WaitingForService>(progress))
        return std::string(i18n::t_in(lang, "Ollama.WaitingForService"));
    if (const auto* p = std::get_if<Pulling>(&progress)) {
        const std::string shown_model = text::shown(model);
        // With 300 of 1200 known the text ends in "25 %"; while either count is missing or the
        // total is 0, the server's own status takes that place.
        if (auto pc = percent_of(p->completed, p->total))
            return fill(lang, "Ollama.PullingProgress", {shown_model, fmt::format("{} %", *pc)});
        return fill(lang, "Ollama.PullingProgress", {shown_model, p->status});
    }
    return std::string(i18n::t_in(lang, "Ollama.Checking"));
}

// Only the two ready notes are good and get the success colour.
NoteLine note_line(const Note& note, std::string_view lang, std::string_view model) {
    if (std::holds_alternative<ServiceReady>(note)) return {std::string(i18n::t_in(lang, "Ollama.ServiceReady")), true};
    if (std::holds_alternative<ModelReady>(note)) return {fill(lang, "Ollama.ModelReady", {text::shown(model)}), true};
    if (std::holds_alternative<NeedsAdministrator>(note))
        return {std::string(i18n::t_in(lang, "Ollama.NeedsAdministrator")), false};
    if (const auto* f = std::get_if<Failed>(&note)) {
        const char* key = f->step == Step::Install ? "Ollama.InstallFailed"
                          : f->step == Step::Pull  ? "Ollama.PullFailed"
                                                   : "Ollama.NotAvailable";
        return {fill(lang, key, {text::shown(f->text)}), false};
    }
    // The other four alternatives have returned by now, and std::get throws on a mismatch, so a
    // new kind of Note needs its branch above this line.
    const setup::InstallError& e = std::get<Refused>(note).error;
    using Kind = setup::InstallError::Kind;
    // What the network did, and the way out, in the window's language; nothing unread ran.
    if (e.cause && (e.kind == Kind::SumUnreadable || e.kind == Kind::Download)) {
        const std::string why = text::shown(net::failure::text_of(*e.cause).in(i18n::language_of(lang)));
        return {fill(lang, e.kind == Kind::Download ? "Ollama.DownloadUnreachable" : "Ollama.ChecksumUnreachable", {why}),
                false};
    }
    switch (e.kind) {
        case Kind::NoSpace: return {fill(lang, "Ollama.NotEnoughSpace", {megabytes(e.needed), megabytes(e.free)}), false};
        case Kind::SumUnreadable: return {std::string(i18n::t_in(lang, "Ollama.ChecksumUnavailable")), false};
        case Kind::SumMismatch: return {std::string(i18n::t_in(lang, "Ollama.ChecksumRefused")), false};
        case Kind::SignatureForeign: return {std::string(i18n::t_in(lang, "Ollama.SignatureRefused")), false};
        case Kind::SignatureUnchecked: return {std::string(i18n::t_in(lang, "Ollama.SignatureUnavailable")), false};
        // run_job does not send such an error as Refused: install_failure has already made it a
        // plain Failed text or a NeedsAdministrator.
        default: return {fill(lang, "Ollama.InstallFailed", {text::shown(e.message())}), false};
    }
}

}  // namespace ollama_section

using namespace ollama_section;

Progress Ollama::phase(const SharedProgress& shared) { return ollama_section::phase(shared); }

// Asks no server: a program that is found means NotRunning. Running is set only by poll_job, after
// a job reported an answer.
void Ollama::refresh_found() {
    found = find_fn ? find_fn() : setup::find(setup::Locations::from_system());
    state = found ? State::NotRunning : State::NotInstalled;
}

void Ollama::poll_job() {
    if (!job) return;
    Recv<JobResult> r = job->poll();
    // The job is still at work; a repaint is asked for in 0.12 seconds, so that its progress moves
    // and its answer is noticed without any waiting here.
    if (r.status == RecvStatus::Empty) {
        kit::request_repaint(0.12);
        return;
    }
    // A task that ended without a value is treated as a failure of the default step, Check, so the
    // card still leaves Busy.
    JobResult answer = r.ok() ? std::move(*r.value) : JobResult(JobFailure{JobFailure::Kind::Failed, {},
                                                                            "the job stopped without an answer"});
    job.reset();
    // The job is over, so its Control goes as well; left in place, a later stop would put it among
    // the installers to wait for.
    installer.reset();
    record(progress, Checking{});
    if (auto* o = std::get_if<Outcome>(&answer)) {
        const bool started = o->serve.has_value();
        // Assigned only when this job started a server. A check that found one answering brings
        // none, and must not drop the server an earlier job started.
        if (o->serve) serve = std::move(o->serve);  // a previous server stops
        if (o->answers) {
            state = State::Running;
            note = o->model_pulled ? Note(ModelReady{}) : Note(ServiceReady{});
        } else {
            // No answer is not an error here: the old note goes, and the status line alone says
            // whether Ollama is missing or not running.
            refresh_found();
            note.reset();
        }
        log::info(kTarget, "settings: the Ollama check ended (answers: {}, serve started by the page: {}, a model pulled: {})",
                  o->answers, started, o->model_pulled);
    } else {
        auto& f = std::get<JobFailure>(answer);
        // A failure must also replace Busy, whatever its kind, and the executable is looked up
        // anew because the installation may have got far enough to put it there.
        refresh_found();
        switch (f.kind) {
            case JobFailure::Kind::NeedsAdministrator:
                log::warn(kTarget, "settings: the Ollama installation needs administrator rights");
                note = NeedsAdministrator{};
                break;
            case JobFailure::Kind::Install:
                log::warn(kTarget, "settings: the Ollama installation was refused: {}", log::outside(f.error.message()));
                note = Refused{f.error};
                break;
            case JobFailure::Kind::Failed:
                log::warn(kTarget, "settings: the Ollama job failed: {}", log::outside(f.text));
                note = Failed{f.text, f.step};
                break;
        }
    }
    // The answer changes the buttons and perhaps the card's height, so the next frame is wanted at
    // once.
    kit::request_repaint(0);
}

bool Ollama::cancellable() const {
    if (!job) return false;
    if (std::holds_alternative<Pulling>(phase(progress))) return true;
    // An installation can be cancelled only while the state it shares with its Control is still 0.
    return installer && installer->state && installer->state->load() == 0;
}

void Ollama::cancel() {
    // A pull is cancelled by dropping the job alone, even when an installation came before it in
    // the same job; any other phase needs the installer's consent first.
    if (!std::holds_alternative<Pulling>(phase(progress))) {
        if (!installer) return;
        if (!installer->cancel()) return;  // the installer runs: it cannot be cancelled any more
    }
    log::info(kTarget, "settings: the Ollama download was cancelled by the user");
    // stop drops the task, so poll_job will never see its answer; note and state therefore have to
    // be set here.
    stop();
    note.reset();
    refresh_found();
}

void Ollama::stop() {
    job.reset();
    // A stopped job may still hold the old record and write to it; a new one keeps those writes
    // off the card.
    progress = std::make_shared<ProgressRecord>();
    // The zero timeout only looks: a disconnected channel means that the installer has ended, and
    // its Control is let go. The current installer is added after this, so it is first examined at
    // a later stop.
    std::erase_if(installers, [](setup::Control& c) {
        return c.finished.recv_timeout(std::chrono::milliseconds(0)).status == RecvStatus::Disconnected;
    });
    if (installer) {
        installers.push_back(std::move(*installer));
        installer.reset();
    }
}

// The deadline is one point in time shared by all installers, so three of them take no longer than
// one.
void Ollama::wait_for_installers(std::chrono::steady_clock::time_point deadline, wait_clock::WaitClock& clock) {
    for (setup::Control& c : installers) {
        Recv<std::monostate> r = wait_clock::recv_until(c.finished, deadline, clock);
        while (r.status == RecvStatus::Value) r = wait_clock::recv_until(c.finished, deadline, clock);
        if (r.status != RecvStatus::Disconnected)
            log::warn(kTarget, "settings: the Ollama installation did not end in time");
    }
}

void Ollama::show(const std::function<void()>& wake, std::string_view lang, const std::string& base,
                  const std::string& model, bool local) {
    const theme::Palette& p = theme::current_palette();
    // The height is chosen before poll_job runs inside the card, so a failure that arrives in this
    // frame gets the taller card in the next one, which poll_job has requested.
    card(failed() ? 204 : 150, [&] {
        settings_view::section(i18n::t_in(lang, "Ollama.Title"));
        poll_job();
        // One copy serves the status line and the progress below, so the two agree even if the job
        // records a new step in between.
        const Progress now = phase(progress);
        settings_view::line(status_line(state, now, lang, model), p.text);

        // The button row.
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        const ImVec2 row = window->DC.CursorPos;
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
        bool any = false;
        const auto next = [&] {
            if (any) ImGui::SameLine(0, 8);
            any = true;
        };
        if (!job) {
            if (state == State::NotInstalled) {
                next();
                if (widgets::button(i18n::t_in(lang, "Ollama.Install"), widgets::Kind::Main, 90).clicked) {
                    log::info(kTarget, "settings: the user asks to install Ollama");
                    // The click only arms the question; the job begins when start_install is
                    // called after the user's consent.
                    confirm_install.open_now();
                }
            }
            if (note && std::holds_alternative<NeedsAdministrator>(*note)) {
                next();
                if (widgets::button(i18n::t_in(lang, "Ollama.DownloadPage"), widgets::Kind::Plain, 90).clicked)
                    if (auto r = platform::launch({platform::kOpener, {kDownloadPage}}); !r)
                        log::warn(kTarget, "settings: the Ollama download page could not be opened ({})",
                                  r.error().message());
            }
            if (state != State::NotInstalled) {
                next();
                // spawn_job must not be called while a job runs, so the click looks at job again
                // instead of relying on the test around the buttons.
                if (widgets::button(i18n::t_in(lang, "Ollama.Check"), widgets::Kind::Plain, 90).clicked && !job)
                    spawn_job(wake, base, model, std::nullopt, true, false, found);
            }
            // Reads the state anew: a check started just above has made it Busy, and this button
            // is then left out.
            if (state == State::Running && local && !utf8::trim(model).empty()) {
                next();
                if (widgets::button(i18n::t_in(lang, "Ollama.PullModel"), widgets::Kind::Plain, 90).clicked && !job)
                    spawn_job(wake, base, model, std::nullopt, true, true, found);
            }
        } else if (cancellable()) {
            next();
            if (widgets::button(i18n::t_in(lang, "Settings.CancelDownload"), widgets::Kind::Plain, 90).clicked) cancel();
        } else if (std::holds_alternative<InstallerRunning>(now)) {
            next();
            settings_view::line(i18n::t_in(lang, "Ollama.NoCancel"), p.muted);
        }
        ImGui::PopStyleVar();
        // The cursor is set by hand to 42 below the row's top, so the part beneath stays in place
        // whether or not a button was drawn; the maximum is raised to match, as the card's content
        // has to include the row.
        window->DC.CursorPos = ImVec2(row.x, row.y + 34 + 8);
        window->DC.CursorMaxPos.y = std::max(window->DC.CursorMaxPos.y, row.y + 34);

        // Progress, else the path found, else the note.
        const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        const auto bar = [&](std::string_view label, float fraction, std::optional<std::string_view> said) {
            const ImVec2 at = window->DC.CursorPos;
            progress_bar::progress_bar(at, at + ImVec2(width, 8), label, fraction, said);
            ImGui::Dummy(ImVec2(width, 8));
        };
        const auto* d = std::get_if<Downloading>(&now);
        const auto* r = std::get_if<InstallerRunning>(&now);
        // Without a total, or with a total of 0, there is no fraction to draw, and the line below
        // tells only the amount received.
        if (d && d->total && *d->total != 0) {
            const std::string said = download_line(d->received, d->total);
            bar(i18n::t_in(lang, "Ollama.DownloadingInstaller"), fraction_of(d->received, d->total), said);
        } else if (d) {
            settings_view::line(fill(lang, "Ollama.Downloading", {megabytes(d->received)}), p.text_secondary);
        } else if (r && r->percent && !note) {
            bar(i18n::t_in(lang, "Ollama.Installing"), float(std::min<std::uint8_t>(*r->percent, 100)) / 100.0f,
                std::nullopt);
        } else if (const auto* pl = std::get_if<Pulling>(&now)) {
            // Busy is passed outright because the state may have changed since the copy was taken:
            // Cancel, clicked in this same frame, already set another.
            const std::string label = status_line(State::Busy, now, lang, model);
            bar(label, fraction_of(pl->completed.value_or(0), pl->total), std::nullopt);
        } else if (!note) {
            // A note takes the place of the path, so the path shows only while there is no note,
            // and nothing is written when no program was found.
            settings_view::line(found ? text::shown(found->string()) : std::string(), p.muted);
        } else {
            const NoteLine l = note_line(*note, lang, model);
            settings_view::line(l.text, l.good ? p.success : p.danger);
        }
    });
}

}  // namespace cw::app::ui::settings_view
