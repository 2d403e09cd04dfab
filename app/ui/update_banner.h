// The update notice shown above the main window; the announcement comes from the update
// check. Drawing comes with the banner's own work.
#pragma once

#include <optional>

#include "core/update.h"

namespace cw::app::ui::update_banner {

struct UpdateBanner {
    std::optional<update::Announcement> announcement;
    bool later = false;
    bool notes_shown = false;
};

}  // namespace cw::app::ui::update_banner

namespace cw::app::ui {
using update_banner::UpdateBanner;
}
