// The card of one proposed action under the chat's answer, as the chat view, the frame's pass
// and scripted runs reach it: its status, whether it works in the background, the repair
// attempt its run shows, and its Run button. The cards themselves (their checks, runs and
// drawing) implement it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace cw::app::ui::action_card {

namespace fs = std::filesystem;

// What the card shows.
struct CardStatus {
    enum class Kind { Checking, Ready, Confirm, Queued, Refused, Running, Done, Failed, Dismissed };
    Kind kind = Kind::Checking;
    std::string text;  // Refused (why), Done (the created file's name), Failed (why)
    bool operator==(const CardStatus&) const = default;
};

// The variant's name, with its text in parentheses and double quotes for Refused, Done and
// Failed: Done("cut.mp4").
std::string debug(const CardStatus& s);

class ActionCard {
public:
    virtual ~ActionCard() = default;

    virtual CardStatus status() const = 0;
    // Background work of the card's own (a check, a probe, a preview) is in progress.
    virtual bool has_background_work() const = 0;
    // "attempt {0}/{1}" while the card's FFmpeg run is a repair attempt; none on the first.
    virtual std::optional<std::string> attempt_label() const = 0;
    // Presses Run as the user would: refused when the loaded video changed, otherwise the
    // room on disk is checked and the card's work queued.
    virtual void run(const std::optional<fs::path>& video) = 0;
};

}  // namespace cw::app::ui::action_card

namespace cw::app::ui {
using action_card::ActionCard;
using action_card::CardStatus;
}  // namespace cw::app::ui
