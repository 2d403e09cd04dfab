// The card of one proposed action under the chat's answer, as the chat view, the frame's pass
// and scripted runs reach it: its id and video, its status, whether it works in the background
// or waits for the user, the repair attempt its run shows, the file its run made, the card of a
// repaired command, and its Run button. The cards themselves (their checks, runs and drawing)
// implement it.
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

namespace cw::app::ui::action_card {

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

    virtual CardStatus status() const = 0;
    // Background work of the card's own (a check, a probe, a preview) is in progress.
    virtual bool has_background_work() const = 0;
    // "attempt {0}/{1}" while the card's FFmpeg run is a repair attempt; none on the first.
    virtual std::optional<std::string> attempt_label() const = 0;
    // Presses Run as the user would: refused when the loaded video changed, otherwise the
    // room on disk is checked and the card's work queued.
    virtual void run(const std::optional<std::filesystem::path>& video) = 0;
};

}  // namespace cw::app::ui::action_card

namespace cw::app::ui {
using action_card::ActionCard;
using action_card::CardStatus;
using action_card::MadeFile;
}  // namespace cw::app::ui
