// The capability catalogue of one ffmpeg executable: its listings read into entries,
// its command-line options, a per-executable cache file and the two common queries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/result.h"

namespace cw::ffmpeg::catalog {

enum class Kind { Video, Audio, Subtitle };

struct Entry {
    std::string name;
    std::string flags;
    std::optional<Kind> kind;  // encoders and decoders only
    std::string description;
    bool operator==(const Entry&) const = default;
};

struct CliOption {
    std::string name;  // with its dash
    bool takes_value = false;
    bool main = false;  // from ffmpeg's own option groups (not an AVOptions section)
    bool operator==(const CliOption&) const = default;
};

struct Catalog {
    std::vector<Entry> encoders, decoders, filters, muxers, demuxers, bsfs, hwaccels, pix_fmts, protocols,
        buildconf;
    std::vector<CliOption> options;

    // Byte-for-byte (case-sensitive) lookup among the filters.
    bool has_filter(std::string_view name) const;
    // true: takes a value; false: a flag (also "-no" + a main flag); nothing: unknown.
    std::optional<bool> option_arity(std::string_view name) const;
    bool operator==(const Catalog&) const = default;
};

inline constexpr std::uint32_t kLayout = 2;

struct Key {
    std::uint32_t layout = kLayout;
    std::string path;  // canonical path (lossy UTF-8), or the path as given
    std::uint64_t len = 0;
    std::uint64_t modified = 0;  // nanoseconds since the Unix epoch
    bool operator==(const Key&) const = default;
};

struct Cached {
    Key key;
    Catalog catalog;
};

// ---- Listings -------------------------------------------------------------------------

using Parser = std::vector<Entry> (*)(std::string_view text);

// Runs `ffmpeg -hide_banner <option>` (15 s) and parses its standard output; empty on failure.
std::vector<Entry> section(const std::filesystem::path& ffmpeg, std::string_view option, Parser parse);

std::vector<Entry> parse_codec_list(std::string_view text, std::string_view header);
std::vector<Entry> parse_encoders(std::string_view text);
std::vector<Entry> parse_decoders(std::string_view text);
std::vector<Entry> parse_filters(std::string_view text);
std::vector<Entry> parse_format_list(std::string_view text);
std::vector<Entry> parse_muxers(std::string_view text);  // also for -demuxers
std::vector<Entry> parse_name_list(std::string_view text, std::string_view header);
std::vector<Entry> parse_bsfs(std::string_view text);
std::vector<Entry> parse_hwaccels(std::string_view text);
std::vector<Entry> parse_pix_fmts(std::string_view text);
std::vector<Entry> parse_protocols(std::string_view text);
std::vector<Entry> parse_buildconf(std::string_view text);

// (flags, name, description) of one listing line.
std::optional<std::tuple<std::string_view, std::string_view, std::string_view>> columns(std::string_view line);
// Every run of white space made one space, none at either end.
std::string squeeze(std::string_view text);
// The lines after the header's dashed separator line.
std::optional<std::vector<std::string_view>> after_separator(std::string_view text, std::string_view header);

// ---- Option help ("-h full") ----------------------------------------------------------

std::vector<CliOption> parse_options(std::string_view text);
std::optional<std::string_view> option_name_of(std::string_view line);

// ---- Building and caching -------------------------------------------------------------

// The catalogue of `ffmpeg`. With a cache folder, "catalog.json" there is reused while the
// executable is unchanged and rewritten after a build; without one the catalogue lives in
// memory only. Never fails: whatever ffmpeg does not answer stays an empty list.
Catalog load(const std::filesystem::path& ffmpeg, const std::optional<std::filesystem::path>& cache_dir);

// The cache key of an executable; nothing when its metadata cannot be read or its time
// does not fit.
std::optional<Key> key_of(const std::filesystem::path& ffmpeg);

// The cache file's text (compact JSON) and its reader; the reader's error says why a file
// is not reused.
std::string to_json_text(const Cached& cached);
Result<Cached, std::string> from_json_text(std::string_view text);

}  // namespace cw::ffmpeg::catalog

namespace cw::ffmpeg {
using catalog::Catalog;
using catalog::CliOption;
}  // namespace cw::ffmpeg
