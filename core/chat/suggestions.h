// Up to four opening requests proposed for a freshly loaded file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ffmpeg/probe.h"

namespace cw::chat::suggestions {

struct Suggestion {
    std::string_view key;
    std::string text;  // in the interface language at the time of the call
};

// The file name ends in ".srt" (any ASCII case) after at least one other character.
bool is_srt(const std::filesystem::path& path);

std::vector<Suggestion> suggestions(const ffmpeg::probe::Metadata& meta,
                                    const std::vector<std::filesystem::path>& subtitle_files,
                                    std::optional<std::chrono::nanoseconds> in_marker,
                                    std::optional<std::chrono::nanoseconds> out_marker);

}  // namespace cw::chat::suggestions
