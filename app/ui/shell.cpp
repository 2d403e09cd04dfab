/*
 * run returns an error at once without opening a window, and the Waker calls do nothing.
 */
#include "app/ui/shell.h"

namespace cw::app::ui::shell {

void Waker::repaint() const {}
void Waker::repaint_after(std::chrono::nanoseconds) const {}
void Waker::close() const {}

Result<void, std::string> run(const Options&, Hooks) {
    return err(std::string("the window shell is not built yet"));
}

}  // namespace cw::app::ui::shell
