// What the chat view reads of an action card without drawing it: its id, whether it holds
// work in progress, whether it waits for the user, and the video it is about. The card
// itself (its checks, run, preview and drawing) implements this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace cw::app::ui {

class ActionCard {
public:
    virtual ~ActionCard() = default;

    // Unique in the process.
    virtual std::uint64_t id() const = 0;
    // Checking, reading subtitles, asking for or downloading a speech model, running, or
    // holding a preview render or a job of its own: the conversation is not replaced meanwhile.
    virtual bool busy() const = 0;
    // Ready, waiting for a confirmation, or a batch with neither a running nor a waiting line.
    virtual bool waits_for_user() const = 0;
    // The video the card's action is about.
    virtual const std::optional<std::filesystem::path>& video() const = 0;
};

}  // namespace cw::app::ui
