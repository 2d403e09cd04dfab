// The tests' own update service: only plain http to 127.0.0.1 is taken in place of the maker's
// site, and a shorter first delay only together with such an address.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/update.h"
#include "support/env_var.h"

namespace {

using namespace std::chrono_literals;
namespace update = cw::update;

// The host must be exactly the literal 127.0.0.1. A longer name that starts with it, user info
// before it, "localhost" and the IPv6 loopback are all refused, as are a query and a fragment. An
// accepted address comes back trimmed, with lower-case scheme and at least "/" as its path.
TEST(UpdateLocalService, OnlyPlainHttpToTheLoopbackAddress) {
    struct Case {
        const char* address;
        std::optional<std::string> root;
    } cases[] = {
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123/"},
        {" http://127.0.0.1:8123/updates ", "http://127.0.0.1:8123/updates"},
        {"HTTP://127.0.0.1", "http://127.0.0.1/"},
        {"https://127.0.0.1:8123", std::nullopt},
        {"http://localhost:8123", std::nullopt},
        {"http://127.0.0.2:8123", std::nullopt},
        {"http://127.0.0.1.lumadrift.com", std::nullopt},
        {"http://lumadrift.com@127.0.0.1", std::nullopt},
        {"http://127.0.0.1@lumadrift.com", std::nullopt},
        {"http://[::1]:8123", std::nullopt},
        {"http://127.0.0.1:8123/?next=https://lumadrift.com", std::nullopt},
        {"http://127.0.0.1:8123/#x", std::nullopt},
        {"file:///tmp/answer.json", std::nullopt},
        {"127.0.0.1:8123", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(update::loopback_root(c.address), c.root) << c.address;
}

// The second argument is the longest delay allowed, and it is included: with 10s, "10000" passes
// and "10001" does not. A refused text gives no value instead of being cut to the limit.
TEST(UpdateLocalService, TheDelayOnlyShortens) {
    struct Case {
        const char* text;
        std::optional<std::chrono::milliseconds> delay;
    } cases[] = {
        {"250", 250ms}, {"0", 0ms}, {"10000", 10000ms}, {"10001", std::nullopt}, {"-5", std::nullopt},
        {"1.5", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(update::shorter_delay(c.text, 10s), c.delay) << c.text;
}

TEST(UpdateLocalService, TheDelayNeedsALoopbackAddress) {
    // The delay stays set for both halves, so the refusal in the first one is due to the address
    // alone.
    cw::test::EnvVar delay(update::kLocalDelayVariable, "200");
    {
        cw::test::EnvVar address(update::kLocalServiceVariable, "https://example.org");
        EXPECT_FALSE(update::local_service(10s));
    }
    cw::test::EnvVar address(update::kLocalServiceVariable, "http://127.0.0.1:9");
    auto local = update::local_service(10s);
    ASSERT_TRUE(local);
    // The base is the normalised form, with the slash added, not the text of the variable.
    EXPECT_EQ(local->base, "http://127.0.0.1:9/");
    EXPECT_EQ(local->first_delay, 200ms);
}

}  // namespace
