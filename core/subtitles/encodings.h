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

// The detector's best guess among the encodings of the table ("windows-1252" when none):
// UTF-16 only when NULs sit where UTF-16 text has them, and windows-1253 for ISO-8859-7
// unless the bytes write Ά the ISO way.
std::string_view detect(std::string_view bytes);

// The bytes decoded strictly (no mark sniffing, no replacement characters) as UTF-8; none
// on any malformed sequence. `name` is a name lookup() answers.
std::optional<std::string> decode(std::string_view bytes, std::string_view name);

}  // namespace cw::subtitles::encodings
