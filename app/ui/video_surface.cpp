/*
 * Keeps the first surface offered, even a null one, under a mutex that both reading and writing
 * take.
 */
#include "app/ui/video_surface.h"

namespace cw::app::ui::video_surface {

bool Cell::set(std::shared_ptr<Surface> surface) {
    std::lock_guard lk(mu_);
    if (value_) return false;
    value_ = std::move(surface);
    return true;
}

std::optional<std::shared_ptr<Surface>> Cell::get() const {
    std::lock_guard lk(mu_);
    return value_;
}

}  // namespace cw::app::ui::video_surface
