// Incremental newline-delimited JSON decoder: one JSON value, or one error, per non-blank
// line, as soon as the line is complete. The last line needs no final line feed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/net/line_splitter.h"
#include "core/result.h"

namespace cw::net::ndjson {

// The line limit every user gives: 1 MiB.
inline constexpr std::size_t kDefaultLimit = 1'048'576;

struct NdjsonError {
    enum class Kind { TooLarge, Unreadable, Json };
    Kind kind = Kind::Unreadable;
    std::size_t limit = 0;  // TooLarge: the line limit
    std::string text;       // Json: "{message} at line {l} column {c}", or the message alone

    bool operator==(const NdjsonError&) const = default;
};

using NdjsonResult = Result<nlohmann::json, NdjsonError>;

// The per-line step: appends zero results (a blank line) or one.
void parse(std::string_view line, std::vector<NdjsonResult>& out);

class NdjsonDecoder {
public:
    explicit NdjsonDecoder(std::size_t line_limit = kDefaultLimit) : lines_(line_limit) {}

    std::vector<NdjsonResult> push(std::string_view piece);
    // Once, after the last piece: the outcome of an unterminated last line, if any.
    std::vector<NdjsonResult> finish() &&;

private:
    LineSplitter lines_;
};

}  // namespace cw::net::ndjson

namespace cw::net {
using ndjson::NdjsonDecoder;
using ndjson::NdjsonError;
using ndjson::NdjsonResult;
}  // namespace cw::net
