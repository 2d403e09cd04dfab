// Texts that count something: which of a key's two forms, singular or plural, a number takes
// in each interface language.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cw::i18n {

// Whether `n` is said in the singular in the language: 1 in English and Spanish, 0 and 1 in
// French.
bool singular(std::uint8_t language, std::uint64_t n);

// The key of a text that counts `n`: `key` followed by ".One" where the language says `n` in
// the singular, else `key` itself. Both forms are in every table.
std::string counted_key(std::uint8_t language, std::string_view key, std::uint64_t n);

}  // namespace cw::i18n
