// ffmpeg's error output explained in one sentence: the first of 22 known phrases picks a
// string-table key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw::ffmpeg::errors {

// The key of the first phrase of the table found in the lines (joined by line feeds;
// exact, case-sensitive); nothing when none occurs.
std::optional<std::string_view> explain(const std::vector<std::string>& lines);

// The explanation, or "Card.FailedUnknown", in the language the code names ("fr", "es",
// anything else English).
std::string sentence_in(std::string_view language, const std::vector<std::string>& lines);

}  // namespace cw::ffmpeg::errors
