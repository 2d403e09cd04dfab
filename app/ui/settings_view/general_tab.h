// The General tab: the choices that take effect at once (the interface language, the theme,
// reopening the last video), each handed to the owner as an Action in the frame it is made,
// and the card that offers to re-import the earlier edition's settings when its file exists.
#pragma once

#include <optional>
#include <string_view>

#include "app/ui/settings_view/settings_view.h"

namespace cw::app::ui::settings_view {

inline constexpr float kLegacyCardHeight = 150, kCardGap = 12;

// The three rows of the first card; a choice leaves the frame in `slot` (a previous one is
// dropped). `theme` is 0 auto, 1 light, 2 dark.
void general_rows(std::string_view lang, int theme, bool reopen_last_video, std::optional<Action>& slot);

// The entry of the language row for a language code: exact "en", "fr" or "es", else English.
std::size_t language_index(std::string_view lang);

}  // namespace cw::app::ui::settings_view
