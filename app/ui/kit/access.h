// The accessibility recorder: the role, label and state a screen reader would be given for each
// kit control drawn this frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw::app::ui::access {

enum class Role { Button, Switch, Slider, TextField, MultiLineTextField, ComboBox, ListOption, ProgressBar, Dialog, Link, Label, CheckBox };

struct Node {
    Role role = Role::Button;
    std::string label;
    bool enabled = true;
    bool focused = false;
    std::optional<bool> on{};  // a switch's value; a list option: whether it is the current choice
    std::string value_text{};  // a slider's value as read, a progress bar's percent
    std::optional<double> value{};
    unsigned int id = 0;  // the control's toolkit id (ImGuiID), 0 for what is no control
};

// Empties the list; the kit calls it at the start of every frame.
void begin_frame();
void report(Node node);
// This frame's controls in drawing order.
const std::vector<Node>& nodes();

std::string_view role_name(Role role);

}  // namespace cw::app::ui::access
