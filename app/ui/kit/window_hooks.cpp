/*
 * Joins kit and window both ways: the shell's hooks call into the kit, and the kit's repaint
 * requests go out through the waker.
 */
#include "app/ui/kit/window_hooks.h"

#include <algorithm>
#include <chrono>

#include "app/ui/kit/kit.h"
#include "app/ui/kit/settle.h"
#include "app/ui/kit/text_input.h"

namespace cw::app::ui::window_hooks {

void attach(shell::Hooks& hooks) {
    hooks.unsettled = [] { return settle::pending(); };
    hooks.closing = [] { text_input::forget_all(); };
}

void repaint_through(const shell::Waker& waker) {
    // The waker is captured by copy, since the callback outlives this call.
    kit::set_hooks({{}, [waker](double seconds) {
                        waker.repaint_after(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::duration<double>(std::max(0.0, seconds))));
                    }});
}

}  // namespace cw::app::ui::window_hooks
