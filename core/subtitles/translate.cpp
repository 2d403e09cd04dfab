#include "core/subtitles/translate.h"

namespace cw::subtitles::translate {

namespace {
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool is_language_tag(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && letter(text[i])) ++i;
    if (i < 2 || i > 3) return false;
    while (i < text.size()) {
        if (text[i] != '-') return false;
        std::size_t j = ++i;
        while (j < text.size() && (letter(text[j]) || digit(text[j]))) ++j;
        if (j - i < 2 || j - i > 8) return false;
        i = j;
    }
    return true;
}

}  // namespace cw::subtitles::translate
