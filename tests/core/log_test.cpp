#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "core/utf8.h"
#include "support/log_capture.h"

using namespace cw;

TEST(LogOutside, CutsAtACharacterAndMakesValidUtf8) {
    const std::string e_acute = "\xc3\xa9";
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"eleven chars", 10, "eleven cha\u2026"},
        {"abcdefghi" + e_acute, 10, "abcdefghi\u2026"},  // a character is never split
        {"a\xff" "b", 10, "a\ufffd" "b"},                  // bad bytes replaced, nothing cut
        {"abcdefgh\xff\xfe", 10, "abcdefgh\u2026"},       // the replacements would pass the bound
        {std::string(20, '\x80'), 10, "\ufffd\ufffd\ufffd\u2026"},
        {"", 10, ""},
        // A line break never starts a forged line; other controls are written visibly too.
        {"a\nINFO forged", 32, "a\\nINFO forged"},
        {"cr\r\x1b[2J\x7f\tx", 32, "cr\\r\\x1b[2J\\x7f\tx"},
        {"\n\n\n\n", 6, "\\n\\n\\n\u2026"},  // the escapes count against the bound
    };
    for (const auto& c : cases) {
        std::string got = log::outside(c.in, c.max);
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_TRUE(utf8::is_valid(got)) << c.in;
    }
}

// Whatever a module passes, the logger gets a bounded message in valid UTF-8.
TEST(LogFacade, EveryMessageReachesTheLoggerBoundedAndValid) {
    auto& logs = test::fresh_log_capture();
    ASSERT_TRUE(test::log_capture_installed());
    log::warn("clipwright_core::x", "body: {}", std::string(3 * log::kMessageMax, 'b'));
    log::warn("clipwright_core::x", "name: {}", "caf\xe9");
    log::warn("clipwright_core::x", "plain");
    auto got = logs.messages("clipwright_core::x");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_LE(got[0].size(), log::kMessageMax + 3);
    EXPECT_TRUE(got[0].starts_with("body: bbb") && got[0].ends_with("b\u2026"));
    EXPECT_EQ(got[1], "name: caf\ufffd");
    EXPECT_EQ(got[2], "plain");
}
