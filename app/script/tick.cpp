// One frame of a scripted run: the verdict, the screenshots and the step of the scenario.
#include <variant>

#include "app/script/script.h"
#include "app/script/checks.h"
#include "app/script/shot.h"
#include "app/script/steps.h"

namespace cw::app::script {

namespace {

namespace shell = ui::shell;

constexpr std::uint32_t kDoneFramesBeforeShot = 3;
// While a step waits, frames are requested at this pace, so time limits are noticed even if
// nothing else repaints the window.
constexpr std::chrono::milliseconds kWaitRepaint{50};

// Clears what belongs to a single step. `asked_at` and the comparison's instants stay, because
// later steps measure from them or must not repeat their actions.
void next_step(Script& s) {
    ++s.step;
    s.done_frames = 0;
    s.step_started.reset();
    s.playing_since.reset();
    s.clicked = false;
    s.history_checked = false;
    s.settings_asked = false;
}

}  // namespace

void Script::tick(shell::Frame& frame, World& world) {
    if (finished) return;
    if (!mouse_primed) {
        mouse_primed = true;
        world.mouse.push({PointerEvent::Kind::Gone, {}});
    }
    const auto names = screenshots(scenario);
    // The picture asked for on the third done frame has arrived: write it.
    if (capture_pending && frame.screenshot) {
        capture->record(write_screenshot(screenshot_dir / std::string(names[step]), std::move(*frame.screenshot)));
        frame.screenshot.reset();
        frame.waker.repaint();
    }
    // Taking empties the slot, so one written picture advances the run once. A verdict recorded
    // below is acted on in the next frame.
    auto written = capture->take();
    if (!std::holds_alternative<std::monostate>(written)) {
        capture_pending = false;
        if (auto* failed = std::get_if<Failed>(&written)) outcome->record(std::move(*failed));
        else if (step + 1 < names.size()) next_step(*this);
        else outcome->record(Passed{});
        frame.waker.repaint();
        return;
    }
    // The step is not run while its picture is outstanding, so it cannot change what is being
    // captured.
    if (capture_pending) return;
    auto verdict = outcome->result();
    if (!std::holds_alternative<std::monostate>(verdict)) {
        finished = true;
        // A passed "playing-10s" leaves the window open; a failure closes it there too.
        if (!(std::holds_alternative<Passed>(verdict) && scenario == Scenario::Playing10s))
            frame.push({shell::CommandKind::Close, {}, {}});
        return;
    }
    StepResult r = run_step(*this, world, frame.now);
    switch (r.kind) {
    case StepResult::Kind::Done:
        // A waiting frame in between does not reset the count.
        if (++done_frames >= kDoneFramesBeforeShot) {
            capture_pending = true;
            frame.push({shell::CommandKind::Screenshot, {}, {}});
        }
        frame.waker.repaint();
        return;
    case StepResult::Kind::Wait: frame.waker.repaint_after(kWaitRepaint); return;
    case StepResult::Kind::Failed:
        outcome->record(Failed{std::move(r.text)});
        frame.waker.repaint();
        return;
    }
}

}  // namespace cw::app::script
