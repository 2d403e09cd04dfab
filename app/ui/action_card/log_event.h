// What the cards, the job queue and the chat send to the command log (main_view/log_view.h):
// one record per thing run or refused on the user's behalf. It lies beside the card, which
// raises most of them, so that the card and the chat view, both below the main view that
// draws the log, can name them.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cw::app::ui::log_view {

namespace event {
struct Started {
    std::string command;  // the command line really launched, or the card's command text
    bool operator==(const Started&) const = default;
};
struct Launched {
    std::string command;  // the line that finally runs, written over the last Started line
    bool operator==(const Launched&) const = default;
};
struct Transcribing {
    std::string media;     // the media's file name
    std::string language;  // as the request names it
    bool operator==(const Transcribing&) const = default;
};
struct Done {
    std::chrono::nanoseconds elapsed{};
    std::string text;
    bool operator==(const Done&) const = default;
};
struct Finished {
    std::chrono::nanoseconds elapsed{};
    std::string text;
    bool operator==(const Finished&) const = default;
};
struct Failed {
    std::string message;
    std::vector<std::string> details;  // FFmpeg's last error lines
    bool operator==(const Failed&) const = default;
};
struct Refused {
    std::string text;  // the gate's refusal
    bool operator==(const Refused&) const = default;
};
struct Undone {
    std::optional<std::filesystem::path> folder;
    std::string text;  // the undo's summary
    bool operator==(const Undone&) const = default;
};
}  // namespace event

using Event = std::variant<event::Started, event::Launched, event::Transcribing, event::Done, event::Finished,
                           event::Failed, event::Refused, event::Undone>;

}  // namespace cw::app::ui::log_view
