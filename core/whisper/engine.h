// Transcription engines. So far only the language a transcription is asked in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cw::whisper::engine {

struct Language {
    enum class Kind { Auto, Code };
    Kind kind = Kind::Auto;
    std::string code;  // two or three lower-case letters when kind is Code

    // "auto" (trimmed, ASCII case ignored) gives Auto; two or three letters a-z give Code;
    // anything else gives nothing.
    static std::optional<Language> parse(std::string_view text);

    bool operator==(const Language&) const = default;
};

}  // namespace cw::whisper::engine
