// Subtitle translation: the language tags a translation names.
#pragma once

#include <string_view>

namespace cw::subtitles::translate {

// Two or three ASCII letters, then any number of subtags: a hyphen and two to eight ASCII
// letters or digits ("fr", "pt-BR", "zh-Hant").
bool is_language_tag(std::string_view text);

}  // namespace cw::subtitles::translate
