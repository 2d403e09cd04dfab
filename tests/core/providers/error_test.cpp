#include "core/providers/error.h"

#include <gtest/gtest.h>

#include "core/providers/message.h"

namespace cw::providers::error {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// 2015-10-21 07:28:00 UTC
const auto kNow = std::chrono::sys_seconds(std::chrono::seconds(1445412480));

struct RetryCase {
    const char* value;
    std::optional<nanoseconds> delay;
};

class RetryAfter : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryAfter, ReadsSecondsOrADate) {
    EXPECT_EQ(parse_retry_after(GetParam().value, kNow), GetParam().delay) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RetryAfter,
    ::testing::Values(RetryCase{"120", 120s}, RetryCase{"+7", 7s}, RetryCase{"  30\t", 30s}, RetryCase{"0", 0s},
                      RetryCase{"18446744073709551615", nanoseconds::max()}, RetryCase{"-5", std::nullopt},
                      RetryCase{"1.5", std::nullopt}, RetryCase{"", std::nullopt}, RetryCase{"+", std::nullopt},
                      RetryCase{"-", std::nullopt}, RetryCase{"++7", std::nullopt},
                      RetryCase{"18446744073709551616", std::nullopt},
                      RetryCase{"Wed, 21 Oct 2015 07:28:10 GMT", 10s}, RetryCase{"21 Oct 2015 07:28:10 +0000", 10s},
                      RetryCase{"Wed, 21 Oct 2015 09:28:10 +0200", 10s}, RetryCase{"Wed, 21 Oct 2015 07:29 GMT", 60s},
                      RetryCase{"Wed, 21 Oct 2015 07:27:00 GMT", 0s}, RetryCase{"Tue, 20 Oct 2015 07:28:10 GMT", 0s},
                      // Dates beyond the nanosecond clock either way (they once overflowed it).
                      RetryCase{"Fri, 31 Dec 9999 23:59:59 GMT", nanoseconds::max()},
                      RetryCase{"01 Jan 2400 00:00 GMT", nanoseconds::max()},
                      RetryCase{"12 Apr 2262 00:00 GMT",
                                std::chrono::sys_days{std::chrono::year{2262} / 4 / 12} - kNow},
                      RetryCase{"01 Jan 0000 00:00 GMT", 0s}, RetryCase{"21 Sep 1677 00:00 GMT", 0s},
                      RetryCase{"2015-10-21T07:28:10Z", std::nullopt},
                      RetryCase{"Wed, 32 Oct 2015 07:28:10 GMT", std::nullopt},
                      RetryCase{"Wed, 21 Oct 2015 07:28:10 GMT trailing", std::nullopt},
                      RetryCase{"soon", std::nullopt}));

TEST(ProviderError, StatusMapOfFailedSends) {
    using N = net::NetError;
    EXPECT_EQ(ProviderError::from(N::http_status(403)), ProviderError::key_refused(403));
    EXPECT_EQ(ProviderError::from(N::http_status(401)), ProviderError::key_refused(401));
    EXPECT_EQ(ProviderError::from(N::http_status(404)), ProviderError::model_not_found());
    EXPECT_EQ(ProviderError::from(N::http_status(418)), ProviderError::unexpected_status(418));
    EXPECT_EQ(ProviderError::from(N::http_status(503)), ProviderError::provider_failed(503));
    EXPECT_EQ(ProviderError::from(N::http_status(429)), ProviderError::rate_limited(std::nullopt));
    EXPECT_EQ(ProviderError::from(N::redirect(302)), ProviderError::unexpected_status(302));
    EXPECT_EQ(ProviderError::from(N::timeout()), ProviderError::network(N::timeout()));
    EXPECT_EQ(ProviderError::from(N::too_large(5)).message(), "the answer is larger than 5 bytes");
}

TEST(ProviderError, Sentences) {
    struct Case {
        ProviderError e;
        const char* text;
    };
    const Case cases[] = {
        {ProviderError::key_refused(401), "the API key was refused (HTTP 401)"},
        {ProviderError::no_key(), "no API key is configured"},
        {ProviderError::rate_limited(std::nullopt), "rate limited (HTTP 429)"},
        {ProviderError::rate_limited(2900ms), "rate limited (HTTP 429), retry in 2 s"},
        {ProviderError::model_not_found(), "model not found"},
        {ProviderError::provider_failed(503), "the provider failed (HTTP 503)"},
        {ProviderError::unexpected_status(418), "unexpected HTTP status 418"},
        {ProviderError::network(net::NetError::timeout()), "the request timed out"},
        {ProviderError::cancelled(), "cancelled"},
        {ProviderError::not_sent("a model that does not support tools"),
         "request not sent: a model that does not support tools"},
        {ProviderError::unreadable("an unreadable event stream"), "unreadable answer: an unreadable event stream"},
        {ProviderError::content_filtered("SAFETY"),
         "the provider's content filters blocked the answer (SAFETY); rephrase the request"},
        {ProviderError::ollama_down("http://127.0.0.1:11434"),
         "Ollama does not respond at http://127.0.0.1:11434: start it or check its address in the settings"},
        {ProviderError::server_down("LM Studio", "http://127.0.0.1:1234"),
         "LM Studio does not respond at http://127.0.0.1:1234: start it or check its address in the settings"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.text);
    EXPECT_EQ(fmt::format("{}", ProviderError::no_key()), "no API key is configured");
}

TEST(ProviderMessages, CloneCopiesEveryPicture) {
    ChatMessage m{Role::Assistant, "two", {ImageData::make("image/png", std::string("\x89PNG\0a", 6)),
                                          ImageData::make("image/jpeg", "\xff\xd8")}};
    ChatMessage c = m.clone();
    EXPECT_EQ(c, m);
    ASSERT_EQ(c.images.size(), 2u);
    EXPECT_EQ(c.images[0].bytes.size(), 6u);
    EXPECT_NE(c.images[0].bytes.data(), m.images[0].bytes.data());
}

TEST(ProviderMessages, Base64IsStandardAndPadded) {
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
    EXPECT_EQ(base64("\xfb\xff\xbf"), "+/+/");
}

}  // namespace
}  // namespace cw::providers::error
