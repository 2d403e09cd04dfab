// What the system pickers' answers mean to the window, and the notice when there is no picker.
#include <variant>

#include "app/app.h"
#include "core/i18n.h"

namespace cw::app {

std::optional<fs::path> chosen(const platform::picker::PickAnswer& answer) {
    if (const auto* c = std::get_if<platform::picker::Chosen>(&answer)) return c->path;
    return std::nullopt;
}

void App::notify(std::string text) { ui::toast::show(toast, text, monotonic()); }

void App::say_picker_unavailable(const ui::shell::Waker& waker, bool folder) {
    notify(std::string(i18n::text_at(i18n::CURRENT.load(), folder ? "Picker.UnavailableFolder" : "Picker.UnavailableFile")));
    waker.repaint();
}

}  // namespace cw::app
