#include "app/ui/kit/window_hooks.h"

#include "app/ui/kit/settle.h"
#include "app/ui/kit/text_input.h"

namespace cw::app::ui::window_hooks {

void attach(shell::Hooks& hooks) {
    hooks.unsettled = [] { return settle::pending(); };
    hooks.closing = [] { text_input::forget_all(); };
}

}  // namespace cw::app::ui::window_hooks
