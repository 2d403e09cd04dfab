// After a failed FFmpeg action: the failure, the bounded chain of repair requests, the
// repair message for the model, and the masking that keeps the user's absolute paths out
// of what the model is told. Nothing here keeps state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/chat/actions.h"
#include "core/i18n.h"
#include "core/chat/parser.h"
#include "core/ffmpeg/run_error.h"

namespace cw::chat::retry {

struct Failure {
    enum class Kind { Refused, Run, Cancelled };
    Kind kind = Kind::Cancelled;
    std::string message;             // Refused: the refusal sentence; Run: the run error's text
    std::vector<std::string> lines;  // Run: ffmpeg's kept error lines

    static Failure refused(std::string sentence) { return {Kind::Refused, std::move(sentence), {}}; }
    static Failure from_run_error(const ffmpeg::run::RunError& e);
};

struct Chain;
struct Retry {
    std::string message;
    std::uint8_t done = 0, max = 0;  // the next chain
};
struct GivenUp {
    std::uint8_t max = 0;
};
using Outcome = std::variant<std::monostate, Retry, GivenUp>;

struct Chain {
    std::uint8_t done = 0;
    std::uint8_t max = 3;

    Outcome after(const Failure& failure, std::string_view command,
                  const std::optional<std::filesystem::path>& video) const;
    bool operator==(const Chain&) const = default;
};

// The repair message, fixed English; `language` names the interface language ("en", "fr", "es").
std::string retry_message(const Failure& failure, std::string_view command,
                          const std::optional<std::filesystem::path>& folder, std::string_view language);
// "Chat.RetryGaveUp" with the number of attempts.
i18n::Text give_up_text(std::uint8_t attempts);

// The first accepted ffmpeg action of the answer to a repair message that has a resolved
// path, with its first resolved path; none when the answer proposes no such command.
struct Proposed {
    actions::FfmpegAction action;
    std::filesystem::path path;
};
std::optional<Proposed> first_ffmpeg(std::string_view answer, const std::optional<std::filesystem::path>& video);
// The first accepted ffmpeg action of parsed actions with its resolved output: one the gate
// refused inside a tool-calling turn is passed over.
std::optional<Proposed> first_ffmpeg(const parser::Parsed& parsed);

// Every absolute path of the text replaced by "<path>", except one equal to `folder`.
std::string mask_absolute_paths(std::string_view text, const std::optional<std::string>& folder,
                                const std::vector<std::u32string>& arguments);
bool is_absolute_at(const std::u32string& text, std::size_t i);

// ffmpeg's error lines as the repair message quotes them: files of the video's folder by
// their relative names, the folder as ".", other absolute paths masked, the last 2000 characters.
std::string error_output(const std::vector<std::string>& lines, std::string_view command,
                         const std::optional<std::filesystem::path>& folder);

}  // namespace cw::chat::retry
