// Text encodings by the WHATWG Encoding Standard's labels and names: the label table,
// statistical detection, and strict decoding to UTF-8 (through ICU, corrected where ICU's
// converters differ from the standard).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cw::subtitles::encodings {

// The encoding's name ("UTF-8", "windows-1252", ...) for a label; ASCII white space around
// the label and ASCII case are ignored.
std::optional<std::string_view> lookup(std::string_view label);

// What the detector makes of bytes without a mark or a label.
struct Detected {
    std::string_view name;                  // an encoding under which the bytes decode
    std::optional<std::string_view> refused = std::nullopt;  // the detector's first guess, when
                                                             // they do not decode under it
};

// The detector's best guess among the encodings of the table: UTF-16 only when NULs sit
// where UTF-16 text has them; among its single-byte guesses (and the kin of a Latin one),
// those of the writing system of its first guess, and among these the decoded text that
// reads best as words of one language; for Greek, ISO-8859-7 or windows-1253 by the bytes
// only one of them can mean. Its first guess only when the bytes decode under it, else the
// best of the others that decodes them, and windows-1252 when none does.
Detected detect(std::string_view bytes);

// The bytes decoded strictly (no mark sniffing, no replacement characters) as UTF-8; none
// on any malformed sequence. `name` is a name lookup() answers.
std::optional<std::string> decode(std::string_view bytes, std::string_view name);

}  // namespace cw::subtitles::encodings
