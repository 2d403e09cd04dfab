// The perception tools a tool-calling turn offers: analyze (ffmpeg's detectors), look_at
// (frames or a contact sheet) and read_transcript (a subtitle file with cue times). Each
// call is answered within the turn; every refusal or failure is an answer "error: ...".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chat/perception_memory.h"
#include "core/chat/tools.h"
#include "core/chat/tools/schema.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/probe.h"
#include "core/result.h"

namespace cw::chat::perception {

using Duration = std::chrono::nanoseconds;

inline constexpr std::uint32_t kMaxAnalyses = 4;
inline constexpr std::uint32_t kMaxImages = 8;
inline constexpr std::size_t kMaxTimes = 6;
inline constexpr std::uint32_t kFrameWidth = 768;
inline constexpr std::size_t kTranscriptLimit = 12'288;

// Lent to every call of one turn; set to zero once when the turn starts.
struct PerceptionBudget {
    std::uint32_t analyses = 0;
    std::uint32_t images = 0;
};

struct Answer {
    std::string text;
    std::vector<tools::ToolImage> images;
    std::optional<Measures> measures;
};

struct Activity {
    enum class Kind { Analyzing, Looking, ReadingTranscript };
    Kind kind = Kind::ReadingTranscript;
    std::string name;         // Analyzing: the kind's name or "unknown"
    std::uint32_t count = 0;  // Looking: the number of images
    bool operator==(const Activity&) const = default;
};

struct ToolSpec {
    std::string_view name;
    std::string_view description;
    std::span<const tools::schema::FieldSpec> params;
};
// analyze, look_at, read_transcript.
const std::array<ToolSpec, 3>& tool_table();

// Argument readers; errors are the finished texts for the model.
Result<std::optional<Duration>, std::string> time_field(const nlohmann::json& args, std::string_view name);
std::optional<Duration> time_value(const nlohmann::json& value);
Result<std::optional<double>, std::string> number_field(const nlohmann::json& args, std::string_view name);
std::uint32_t sheet_count(const nlohmann::json& args);
std::vector<std::string> labels(const std::vector<Duration>& times);

struct Perception {
    std::filesystem::path video;
    std::optional<std::filesystem::path> ffmpeg;
    ffmpeg::probe::Duration duration;  // zero: unknown
    std::shared_ptr<const ffmpeg::catalog::Catalog> catalog;
    bool has_video = false;
    bool has_audio = false;
    bool images_allowed = false;

    static Perception make(const ffmpeg::probe::Metadata& meta, std::optional<std::filesystem::path> ffmpeg,
                           std::shared_ptr<const ffmpeg::catalog::Catalog> catalog, bool images_allowed);

    // The definitions of the tools this turn offers, in table order.
    std::vector<nlohmann::json> tool_definitions() const;
    bool offers(std::string_view name) const;
    Activity activity(const tools::ToolCall& call) const;
    // Answers one call; blocks on ffmpeg or the file system. `stop` is the turn's token.
    Answer answer(const tools::ToolCall& call, PerceptionBudget& budget, std::stop_token stop) const;

    Result<std::pair<std::optional<Duration>, std::optional<Duration>>, std::string> range(
        const nlohmann::json& args) const;
    std::optional<std::string> within(Duration time, std::string_view name) const;

    using Cancelled = std::function<bool()>;
    Answer analyze(const nlohmann::json& args, PerceptionBudget& budget, const Cancelled& cancelled) const;
    Answer look_at(const nlohmann::json& args, PerceptionBudget& budget, const Cancelled& cancelled) const;
    Answer read_transcript(const nlohmann::json& args) const;

    // The detection run analyze uses; tests count runs through it.
    DetectRun detect_run = detect::run_with_timeout;

private:
    Duration known_duration() const { return duration.as_nanoseconds(); }
    Answer frames(const std::vector<Duration>& times, PerceptionBudget& budget, const Cancelled& cancelled) const;
    Answer sheet(const nlohmann::json& args, PerceptionBudget& budget, const Cancelled& cancelled) const;
};

}  // namespace cw::chat::perception
