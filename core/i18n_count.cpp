/*
 * Chooses a key's form by number: 0 adds ".One" only in French, 1 in every language, 2 in none.
 */
#include "core/i18n_count.h"

#include "core/i18n.h"

namespace cw::i18n {

bool singular(std::uint8_t language, std::uint64_t n) { return n == 1 || (language == FRENCH && n == 0); }

std::string counted_key(std::uint8_t language, std::string_view key, std::uint64_t n) {
    std::string out(key);
    if (singular(language, n)) out += ".One";
    return out;
}

}  // namespace cw::i18n
