/*
 * Keeps one list of nodes for the whole process: begin_frame empties it, report appends in call
 * order, and nodes returns a reference to the list itself, so its contents change with the next
 * report or begin_frame.
 */
#include "app/ui/kit/access.h"

namespace cw::app::ui::access {
namespace {

std::vector<Node>& list() {
    static std::vector<Node> nodes;
    return nodes;
}

}  // namespace

void begin_frame() { list().clear(); }
void report(Node node) { list().push_back(std::move(node)); }
const std::vector<Node>& nodes() { return list(); }

std::string_view role_name(Role role) {
    switch (role) {
        case Role::Button: return "button";
        case Role::Switch: return "switch";
        case Role::Slider: return "slider";
        case Role::TextField: return "text field";
        case Role::MultiLineTextField: return "multi-line text field";
        case Role::ComboBox: return "combo box";
        case Role::ListOption: return "list box option";
        case Role::ProgressBar: return "progress bar";
        case Role::Dialog: return "dialog";
        case Role::Link: return "link";
        case Role::Label: return "label";
        case Role::CheckBox: return "check box";
    }
    // Reached only by a value outside the enumeration, since each listed role returns above.
    return "button";
}

}  // namespace cw::app::ui::access
