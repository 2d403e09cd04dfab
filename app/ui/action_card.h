// What the chat view reads of an action card without drawing it: its id, whether it holds
// work in progress, whether it waits for the user, the video it is about, the file its run
// made, and the card of a repaired command. The card itself (its checks, run, preview and
// drawing) implements this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/chat/retry.h"
#include "core/ffmpeg/probe.h"

namespace cw::app::ui {

// The file a card's run made, as ffprobe measured it after the run.
struct MadeFile {
    std::filesystem::path path;
    ffmpeg::probe::Duration duration;  // zero: unknown
    bool picture = false;
    std::optional<std::string> picture_text;  // the picture's description; none: its size is unknown
    std::size_t audio_tracks = 0;
};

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
    // The output file of a finished run whose facts were measured after it; none otherwise.
    virtual std::optional<MadeFile> made_file() const = 0;
    // A new card for the model's repaired command, with this card's video, inputs and
    // catalogues, carrying the retry chain at `attempt` of `max`; its check has started.
    virtual std::unique_ptr<ActionCard> repaired(const chat::retry::Proposed& command, std::uint8_t attempt,
                                                 std::uint8_t max, std::function<void()> repaint) const = 0;
};

}  // namespace cw::app::ui
