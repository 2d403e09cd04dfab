/*
 * Makes requests fail through HttpClient and checks two layers of the outcome: the NetError that
 * comes back, and the sentence failure::text_of builds from it. Where a server is needed, the test
 * starts one locally and takes its port at run time, so expected addresses are put together from
 * the live objects. The error's kind, reach and address are compared first, then the text is
 * rendered by language. The redirect test stops at the error itself, as its concern is which hop
 * gets named.
 */
#include "core/net/failure.h"

#include <gtest/gtest.h>

#include <string>

#include "support/http_server.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using cw::net::HttpClient;
using cw::net::NetError;
using cw::test::HttpResponse;
using cw::test::HttpServer;
namespace i18n = cw::i18n;
namespace failure = cw::net::failure;

// Only the total time varies between callers: the stalled case passes 300ms so that it fails
// quickly instead of waiting out the 30s default. Calling value() means a client that can't be
// built ends the test here rather than looking like a failed request.
HttpClient client(std::chrono::nanoseconds total = 30s) {
    return HttpClient::with_redirect_policy({1 << 20, 10s, total}, std::nullopt).value();
}

// Each way a request fails, made for real, is told in its own sentence naming the address that
// was tried, in each of the three languages; the library's words stay out of it.
TEST(NetFailure, EachTransportFailureNamesTheAddressAndTheWayOut) {
    HttpServer s;
    s.route("GET", "/reset", [](const auto&) { return HttpResponse::reset_after("data: {\"partial\":"); });
    s.route("GET", "/stall", [](const auto&) { return HttpResponse::stalled("x"); });
    s.route("GET", "/down", [](const auto&) { return HttpResponse::text("busy", 503); });
    cw::test::TempDir dir;
    // This client is not given the self-signed certificate, unlike the one in the redirect test,
    // so the request has to fail in the TLS handshake and the route's text is never delivered.
    HttpServer tls(cw::test::make_self_signed(dir.path(), {"localhost"}));
    tls.route("GET", "/x", [](const auto&) { return HttpResponse::text("trusted by nobody"); });
    cw::test::ClosedPort closed;
    const std::string port = std::to_string(s.port());

    // The address is host:port when the URL carries a port and the bare host otherwise, as in the
    // no-such-host case. The reach tells Network failures apart; the timeout and status cases
    // expect Other. The English text is only a prefix, cut before the port where that is known
    // only at run time.
    struct Case {
        const char* what;
        std::string url;
        std::chrono::nanoseconds total;
        NetError::Kind kind;
        NetError::Reach reach;
        std::string address;
        const char* key;
        const char* english;  // the start of the English sentence
    };
    const Case cases[] = {
        {"no such host", "http://no-such-host.invalid/model.bin", 30s, NetError::Kind::Network,
         NetError::Reach::NoHost, "no-such-host.invalid", "Net.NoHost",
         "No internet connection: the address no-such-host.invalid could not be found."},
        {"refused", closed.url("/v1/models"), 30s, NetError::Kind::Network, NetError::Reach::Refused,
         "127.0.0.1:" + std::to_string(closed.port), "Net.Refused", "The connection to 127.0.0.1:"},
        {"reset", s.url("/reset"), 30s, NetError::Kind::Network, NetError::Reach::Reset, "127.0.0.1:" + port,
         "Net.Reset", "The connection to 127.0.0.1:"},
        {"stalled", s.url("/stall"), 300ms, NetError::Kind::Timeout, NetError::Reach::Other, "127.0.0.1:" + port,
         "Net.Timeout", "No answer came from 127.0.0.1:"},
        {"status", s.url("/down"), 30s, NetError::Kind::Status, NetError::Reach::Other, "127.0.0.1:" + port,
         "Net.Status", "The request to 127.0.0.1:"},
        {"untrusted certificate", tls.url("/x", "localhost"), 30s, NetError::Kind::Network, NetError::Reach::Tls,
         "localhost:" + std::to_string(tls.port()), "Net.Tls", "No secure connection to localhost:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = client(c.total).get_bytes(c.url);
        ASSERT_FALSE(got);
        const NetError& e = got.error();
        EXPECT_EQ(e.kind, c.kind) << e.message();
        EXPECT_EQ(e.reach, c.reach) << e.message();
        EXPECT_EQ(e.address, c.address);
        const i18n::Text text = failure::text_of(e);
        EXPECT_EQ(text.key, c.key);
        const std::string english = text.in(i18n::ENGLISH);
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with check.
        EXPECT_EQ(english.rfind(c.english, 0), 0u) << english;
        for (std::uint8_t lang : {i18n::ENGLISH, i18n::FRENCH, i18n::SPANISH}) {
            const std::string shown = text.in(lang);
            EXPECT_NE(shown.find(c.address), std::string::npos) << shown;
            // A brace left in the sentence would mean a placeholder that was never filled in.
            EXPECT_EQ(shown.find('{'), std::string::npos) << shown;
            // The empty check is needed because find("") returns 0, not npos, and would fail the
            // expectation for an error without library text.
            if (e.kind == NetError::Kind::Network && !e.text.empty()) {
                EXPECT_EQ(shown.find(e.text), std::string::npos) << "the library's words in " << shown;
            }
        }
        // Catches a translation that is missing and falls back to the English sentence.
        EXPECT_NE(text.in(i18n::FRENCH), english);
        EXPECT_NE(text.in(i18n::SPANISH), english);
    }
}

TEST(NetFailure, TheAddressNamedIsTheHopThatFailedAfterTheRedirects) {
    cw::test::TempDir dir;
    auto files = cw::test::make_self_signed(dir.path(), {"localhost", "cdn.localhost"});
    HttpServer s(files);
    // Nothing is routed at /gone, so the second hop ends in a 404. Both hops reach the same server
    // and port, which leaves the host name as the only thing telling them apart in the address.
    s.route("GET", "/moved", [&](const auto&) { return HttpResponse::redirect(302, s.url("/gone", "cdn.localhost")); });
    // The certificate names both hosts and is handed to the client, so both handshakes succeed and
    // the failure is the status, not TLS.
    auto c = HttpClient::with_redirect_policy({1 << 20, 10s, 30s}, std::vector<std::string>{"localhost"}, {files.cert})
                 .value();
    auto got = c.get_bytes(s.url("/moved", "localhost"));
    ASSERT_FALSE(got);
    // The expected error is built from the status alone, so equality has to leave the address out;
    // that is why the address gets its own check below.
    EXPECT_EQ(got.error(), NetError::http_status(404)) << "an error says the same wherever it happened";
    EXPECT_EQ(got.error().address, "cdn.localhost:" + std::to_string(s.port()));
}

// A key refused before it went over plain http to another machine is told with that machine's
// address and the two ways out, in every language, and never with the key.
TEST(NetFailure, AKeyKeptOffPlainHttpNamesTheAddressAndTheWayOut) {
    cw::net::client::Request req;
    req.method = "GET";
    // The host lies in a range reserved for documentation and no server is started, so the test
    // depends on the refusal coming before any connection.
    req.url = "http://192.0.2.7:1234/v1/models";
    req.headers = {{"Authorization", "Bearer sk-never-shown"}};
    req.key_owner = "Custom";
    auto got = client().send_bytes(req);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, NetError::Kind::KeyInClear);
    EXPECT_EQ(got.error().address, "192.0.2.7:1234");
    const i18n::Text text = failure::text_of(got.error());
    EXPECT_EQ(text.key, "Net.KeyInClear");
    for (std::uint8_t lang : {i18n::ENGLISH, i18n::FRENCH, i18n::SPANISH}) {
        const std::string shown = text.in(lang);
        EXPECT_NE(shown.find("192.0.2.7:1234"), std::string::npos) << shown;
        EXPECT_NE(shown.find("https://"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("sk-never-shown"), std::string::npos) << shown;
    }
    EXPECT_EQ(text.in(i18n::ENGLISH).rfind("The API key was not sent to 192.0.2.7:1234:", 0), 0u)
        << text.in(i18n::ENGLISH);
}

TEST(NetFailure, AnAddressThatDoesNotParseIsNamedAsGivenOnOneLine) {
    // The line feed in the URL must come out as a space, turning "a\nb" into "a b", so that a
    // hostile or mistyped address can't break the message over two lines.
    auto got = client().get_bytes("ftp://files.example/a\nb");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, NetError::Kind::Url);
    const i18n::Text text = failure::text_of(got.error());
    EXPECT_EQ(text.key, "Net.BadAddress");
    EXPECT_EQ(text.in(i18n::ENGLISH).find('\n'), std::string::npos);
    EXPECT_NE(text.in(i18n::ENGLISH).find("ftp://files.example/a b"), std::string::npos) << text.in(i18n::ENGLISH);
}

}  // namespace
