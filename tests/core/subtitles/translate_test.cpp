#include "core/subtitles/translate.h"

#include <gtest/gtest.h>

namespace cw::subtitles::translate {
namespace {

TEST(LanguageTag, LettersThenSubtags) {
    for (const char* tag : {"fr", "eng", "pt-BR", "zh-Hant-TW", "es-419", "de-12345678"})
        EXPECT_TRUE(is_language_tag(tag)) << tag;
    for (const char* tag : {"", "f", "fren", "pt-", "pt-B", "de-123456789", "pt_BR", " fr", "fr ", "1a", "pt--BR", "ço"})
        EXPECT_FALSE(is_language_tag(tag)) << tag;
}

}  // namespace
}  // namespace cw::subtitles::translate
