// Answers to the model's questions about the installed ffmpeg, from its own help.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/cancel.h"
#include "core/ffmpeg/catalog.h"
#include "core/process.h"
#include "core/result.h"

namespace cw::ffmpeg::help {

enum class Topic : std::uint8_t { Filter, Encoder, Decoder, Muxer, Demuxer, Search };

std::string_view topic_name(Topic t);

struct HelpError {
    enum class Kind { UnknownTopic, NameRequired, BadName, NotFound, Run, Failed };
    Kind kind = Kind::Failed;
    std::string topic;  // UnknownTopic, NotFound
    std::string name;   // NotFound
    process::RunError run;  // Run
    std::string message() const;
};

inline constexpr std::size_t kAnswerLimit = 8192;
inline constexpr std::size_t kSearchTermMax = 64;

Result<std::pair<Topic, std::string>, HelpError> check(const Catalog& catalog, std::string_view topic,
                                                       const std::optional<std::string>& name);

// `ffmpeg -hide_banner -h <topic>=<name>` (5 s, cancellable), or a search of the catalogue.
Result<std::string, HelpError> help(const std::filesystem::path& ffmpeg, const Catalog& catalog,
                                    std::string_view topic, const std::optional<std::string>& name,
                                    const CancelFlag& cancel);

std::string search(const Catalog& catalog, std::string_view term);

// At most `limit` bytes: cut at a character boundary and ended with "\n[truncated]".
std::string truncate(std::string_view text, std::size_t limit);

}  // namespace cw::ffmpeg::help
