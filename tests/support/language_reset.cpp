// Every test starts with the interface in English, whatever language the test before it left
// current (one that switched languages and stopped at a failed assertion before switching back).
#include <gtest/gtest.h>

#include "core/i18n.h"

namespace {

struct EnglishAtEachStart : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { cw::i18n::CURRENT = cw::i18n::ENGLISH; }
};

[[maybe_unused]] const bool kEnglishAtEachStart = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EnglishAtEachStart);
    return true;
}();

}  // namespace
