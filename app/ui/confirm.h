// The kit's modal question: a dimmed window and a card with the question and two buttons, one
// that confirms a destructive step and one that keeps things as they are. The owner calls it
// every frame while it is open; Escape, the backdrop and the keeping button all keep.
#pragma once

#include <string_view>

namespace cw::app::ui {

namespace confirm {

enum class Answer { Undecided, Kept, Confirmed };

// Lays the question out in the card: whole when it fits, else scrolled (its first line fixed
// when that takes at most half the room). True when it scrolls.
bool asked(std::string_view question, bool reset);

}  // namespace confirm

struct Confirm {
    bool open = false;
    bool just_opened = false;

    void open_now() { open = just_opened = true; }
    // Draws the dialog when open; the answer of this frame.
    confirm::Answer show_labelled(std::string_view question, std::string_view confirm_label,
                                  std::string_view keep_label);
    // The busy form while the confirmed work runs: the question and a disabled button naming the
    // work. It cannot be dismissed.
    static void busy(std::string_view question, std::string_view work);
};

}  // namespace cw::app::ui
