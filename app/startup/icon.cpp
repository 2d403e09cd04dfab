#include "app/startup/icon.h"

#include "embedded/icons.h"

namespace cw::app::icon {

const Pixels& window_icon() {
    // Part of the program: it always decodes (a test checks it).
    static const Pixels kIcon = media::png::decode(embedded::icons::find(kName).value_or("")).value_or(Pixels{});
    return kIcon;
}

}  // namespace cw::app::icon
