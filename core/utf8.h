// Strict UTF-8: validation, lossy decoding (U+FFFD for bad sequences), code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD (maximal subparts, as
// the Unicode standard recommends).
std::string lossy(std::string_view bytes);

// Decodes one code point at `pos`; returns it and advances pos, or nothing (pos unchanged)
// when the bytes there are ill-formed. A loop over bytes that may be ill-formed walks with
// `step` or `next` instead, which always advance.
std::optional<char32_t> decode(std::string_view bytes, std::size_t& pos);

// One step of a walk over bytes that may be ill-formed: the code point at `pos`, or nothing
// for an ill-formed sequence; either way `pos` moves past what was read (a bad sequence's
// maximal subpart, as `lossy` replaces it), so a loop of steps always ends. At the end:
// nothing, pos unchanged.
std::optional<char32_t> step(std::string_view bytes, std::size_t& pos);
// `step` with U+FFFD for an ill-formed sequence.
char32_t next(std::string_view bytes, std::size_t& pos);

void append(std::string& out, char32_t cp);

// Number of code points of valid UTF-8 text.
std::size_t count(std::string_view text);

// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

// The first n code points.
std::string_view first_chars(std::string_view text, std::size_t n);

// Unicode White_Space.
bool is_space(char32_t cp);

// Byte length of the white-space character at `pos` (pos < size), or 0 when there is none.
std::size_t space_len_at(std::string_view text, std::size_t pos);
// Byte length of the character at `pos` (pos < size); 1 for a byte that starts no valid one.
std::size_t char_len_at(std::string_view text, std::size_t pos);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view text);
// White space removed at the end only.
std::string_view trim_end(std::string_view text);

// ASCII-only case folding and comparison.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace cw::utf8
