// The action vocabulary: the eleven actions the model may ask for, their field rows (the
// tools offered to the model and the type rules of every field), the parsed form of one
// action, and the parse of one JSON object into it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chat/action_error.h"
#include "core/chat/app_actions.h"
#include "core/chat/tools/schema.h"
#include "core/media/timecode.h"
#include "core/result.h"

namespace cw::chat::actions {

using tools::schema::FieldKind;
using tools::schema::FieldSpec;
using Duration = media::timecode::Duration;

enum class ActionKind : std::uint8_t { Immediate = 0, Card = 1, AppCommand = 2 };

struct ActionSpec {
    std::string_view name;
    std::string_view description;
    std::span<const FieldSpec> fields;
    ActionKind kind = ActionKind::Immediate;
};

// The eleven rows in tag order.
std::span<const ActionSpec> specs();
// The row whose name is exactly this, or null.
const ActionSpec* spec(std::string_view name);
// One tool definition per row, in row order.
std::vector<nlohmann::json> tool_definitions();

// "a string", "an integer", ... as WrongType says it.
std::string_view expected_text(FieldKind kind);

enum class SegmentMode : std::uint8_t { Keep, Remove };
// "keep" or "remove", ASCII case ignored, nothing else.
std::optional<SegmentMode> parse_segment_mode(std::string_view text);

struct FfmpegAction {
    std::string arguments;
    std::string output;
    std::optional<std::string> input;
    std::optional<std::vector<std::string>> batch;  // never empty when present
    std::optional<std::string> description;
    bool operator==(const FfmpegAction&) const = default;
};

struct TimeSpan {
    Duration start;
    Duration end;
    bool operator==(const TimeSpan&) const = default;
};

struct EditSegments {
    SegmentMode mode = SegmentMode::Keep;
    std::vector<TimeSpan> spans;
    std::string output;
    std::optional<std::string> description;
    bool operator==(const EditSegments&) const = default;
};

enum class AssembleMode : std::uint8_t { Concat, Pip };
enum class InsetPosition : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight, Center };
enum class InsetAudio : std::uint8_t { Main, Inset, Mix };

struct Assemble {
    AssembleMode mode = AssembleMode::Concat;
    std::vector<std::string> inputs;
    std::string output;
    InsetPosition position = InsetPosition::BottomRight;
    std::uint8_t size_percent = 25;
    InsetAudio audio = InsetAudio::Main;
    std::uint32_t transition_ms = 0;
    std::optional<std::string> description;
    bool operator==(const Assemble&) const = default;
};

struct PlayerCommand {
    enum class Kind : std::uint8_t {
        Play, Pause, Stop, Seek, Forward, Rewind, Volume, SelectAudioTrack, SelectSubtitleTrack
    };
    Kind kind = Kind::Play;
    Duration position;              // Seek
    std::optional<double> seconds;  // Forward, Rewind
    std::int64_t number = 0;        // Volume (percent), SelectAudioTrack, SelectSubtitleTrack (index)
    bool operator==(const PlayerCommand&) const = default;
};

struct SubtitleOperation {
    enum class Kind : std::uint8_t { Shift, ChangeFps, Convert, Merge, Reencode };
    Kind kind = Kind::Reencode;
    std::int64_t offset_ms = 0;                   // Shift
    double source_fps = 0, target_fps = 0;        // ChangeFps
    std::string target_format;                    // Convert
    std::string second_input;                     // Merge
    std::optional<std::string> source_encoding;   // Reencode
    std::optional<std::string> target_encoding;   // Reencode (not in the table; reported as ignored)
    bool operator==(const SubtitleOperation&) const = default;
};

struct SubtitleEdit {
    SubtitleOperation operation;
    std::string input;
    std::optional<std::string> output;
    std::optional<std::string> description;
    bool operator==(const SubtitleEdit&) const = default;
};

struct TranslateSubtitles {
    std::string input;
    std::string target_language;
    std::optional<std::string> source_language;
    std::optional<std::string> output;
    std::optional<std::string> description;
    bool operator==(const TranslateSubtitles&) const = default;
};

struct Transcribe {
    std::string language;
    bool operator==(const Transcribe&) const = default;
};
struct IncludeCompanions {
    std::vector<std::string> files;
    bool operator==(const IncludeCompanions&) const = default;
};
struct RefreshDirectory {
    bool operator==(const RefreshDirectory&) const = default;
};
struct CaptureFrame {
    bool operator==(const CaptureFrame&) const = default;
};

// One parsed action; the alternative's index is the action's tag (its row in the table).
struct Action {
    std::variant<FfmpegAction, EditSegments, Assemble, PlayerCommand, Transcribe, SubtitleEdit, TranslateSubtitles,
                 IncludeCompanions, RefreshDirectory, CaptureFrame, app_actions::AppAction>
        value;

    std::size_t tag() const { return value.index(); }
    const ActionSpec& spec() const { return specs()[tag()]; }
    std::string_view name() const { return spec().name; }
    bool operator==(const Action&) const = default;
};

// A read-only view of one action object with its row.
class Fields {
public:
    Fields(const nlohmann::json& object, const ActionSpec& spec) : object_(object), spec_(spec) {}

    std::optional<std::string> string(std::string_view field) const;
    Result<std::string, ActionError> required_string(std::string_view field) const;
    Result<std::int64_t, ActionError> required_integer(std::string_view field) const;
    Result<double, ActionError> required_number(std::string_view field) const;
    std::vector<std::string> string_array(std::string_view field) const;
    const nlohmann::json* raw(std::string_view field) const;
    ActionError invalid(std::string_view field, std::string_view message) const;

private:
    const nlohmann::json& object_;
    const ActionSpec& spec_;
};

// A span bound: a timecode text or a number of seconds.
std::optional<Duration> segment_time(const nlohmann::json& value);

// One JSON value of any type into an action, or why it is not one. Touches no file.
Result<Action, ActionError> parse_action(const nlohmann::json& value);

}  // namespace cw::chat::actions
