// ffmpeg's error output explained in one sentence: the first of 22 known phrases picks a
// string-table key.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw::ffmpeg::errors {

struct Phrase {
    std::string_view phrase;
    std::string_view key;
};
// The 22 known phrases in the order they are searched (the retry masking also ends paths at them).
extern const std::array<Phrase, 22> kPhrases;

// The key of the first phrase of the table found in the lines (joined by line feeds;
// exact, case-sensitive); nothing when none occurs.
std::optional<std::string_view> explain(const std::vector<std::string>& lines);

// The explanation, or "Card.FailedUnknown", in the language the code names ("fr", "es",
// anything else English).
std::string sentence_in(std::string_view language, const std::vector<std::string>& lines);

}  // namespace cw::ffmpeg::errors
