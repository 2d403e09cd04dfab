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

struct Options {
    bool refuse_bom = true;          // a leading EF BB BF is an error (else skipped)
    bool refuse_duplicates = true;   // a key twice in one object is an error
    std::size_t max_depth = 128;     // nesting deeper than this is an error; 0: no limit
    std::size_t max_values = 0;      // more values (objects and arrays count) is an error; 0: no limit
    // Sees every key with its depth (1: a member of the outermost object); false refuses
    // the text as a duplicate key. For checks of repeated keys that only some keys need.
    std::function<bool(std::size_t depth, const std::string& key)> on_key = {};
};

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
