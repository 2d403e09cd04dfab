/*
 * Answers the font interface with nothing: empty definitions, calls without effect, a null font
 * and false for the state queries.
 */
#include "app/ui/fonts.h"

namespace cw::app::ui::fonts {

Definitions definitions() { return {}; }
void install(ImGuiIO&) {}
void uninstall() {}
ImFont* family(Family) { return nullptr; }
void note_text(std::string_view) {}
bool before_frame() { return false; }
bool pending() { return false; }
bool full_unicode() { return false; }

}  // namespace cw::app::ui::fonts
