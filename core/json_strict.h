// Strict JSON reading over nlohmann: nlohmann accepts a byte-order mark and duplicate
// keys silently, so files that must refuse them are read through here.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace cw::json_strict {

// The nesting the readers take by default.
inline constexpr std::size_t kMaxDepth = 128;

struct Options {
    bool refuse_bom = true;             // a leading EF BB BF is an error (else skipped)
    bool refuse_duplicates = true;      // a key twice in one object is an error
    std::size_t max_depth = kMaxDepth;  // nesting deeper than this is an error; 0: no limit
    std::size_t max_values = 0;         // more values (objects and arrays count) is an error; 0: no limit
    // Sees every key with its depth (1: a member of the outermost object); false refuses
    // the text as a duplicate key. For checks of repeated keys that only some keys need.
    std::function<bool(std::size_t depth, const std::string& key)> on_key = {};
    // A NUL byte is taken for the end of the input, as nlohmann itself does (else refused
    // wherever it stands): for a reader that explains a NUL after the value itself.
    bool nul_ends_input = false;
};

// Outside text (a server's answer, a child's output, a model's text) read as nlohmann reads
// it, a leading byte-order mark skipped and a repeated key keeping its last value, but never
// nested deeper than the default limit: copying, comparing or writing out a value all
// recurse, and a value of 100,000 levels overflows the stack.
Options lenient();

struct JsonError {
    enum class Kind { Syntax, Bom, DuplicateKey, TooDeep, TooMany };
    Kind kind = Kind::Syntax;
    std::string detail;  // the reader's message, or the duplicated key
    // The text for a log line or a user: the quoted input in it is cut (log::outside).
    std::string message() const;
};

Result<nlohmann::json, JsonError> parse(std::string_view text, const Options& opt = {});
Result<nlohmann::ordered_json, JsonError> parse_ordered(std::string_view text, const Options& opt = {});

// Writes JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
// indent < 0: compact; otherwise pretty with that many spaces.
std::string dump(const nlohmann::json& j, int indent = -1);
std::string dump(const nlohmann::ordered_json& j, int indent = -1);

}  // namespace cw::json_strict
