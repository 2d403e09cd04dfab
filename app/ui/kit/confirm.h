// The kit's modal question: a dimmed window and a card with the question and two buttons, one
// that confirms a destructive step and one that keeps things as they are. The owner calls it
// every frame while it is open; Escape, the backdrop and the keeping button all keep.
#pragma once

#include <functional>
#include <string_view>

#include <imgui.h>

#include "app/ui/kit/theme.h"
#include "app/ui/shell/fonts.h"

namespace cw::app::ui {

namespace confirm {

// Where a modal card stands: its two window ids (fixed, one pair per dialog), its content
// width, and the point of the window's work area (as fractions) that the card's `pivot` is put
// on, moved by `offset` points.
struct Place {
    const char* backdrop_id = "##kit-modal-backdrop";
    const char* card_id = "##kit-modal-card";
    float content_width = 440;
    ImVec2 anchor{0.5f, 0.5f};
    ImVec2 pivot{0.5f, 0.5f};
    ImVec2 offset{0, 0};
};

struct Shown {
    bool backdrop_clicked = false;  // a press on the backdrop beside the card
    ImVec2 card_min, card_max;
};

// The look every modal card shares: a backdrop in `shade` over the whole window, then the card
// (fill `surface`, 1-point `line`, radius 20, margin 18, shadow 14 down with blur 36) in a
// modal layer; `body` fills the card.
Shown modal(const Place& place, const std::function<void()>& body);

enum class Answer { Undecided, Kept, Confirmed };

// What a card's body is laid out with: one line of text in a face, size and colour as an item of
// the current window, and a gap of `points` from the item above to the next (the window's item
// spacing is part of it).
void line(fonts::Family family, float size, theme::Color colour, std::string_view text);
void gap(float points);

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
