// The shared test server, driven by plain libcurl so that the server can be trusted by the
// client's own tests.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/http_server.h"
#include "support/tempdir.h"

namespace {

using cw::test::HttpResponse;
using cw::test::HttpServer;

// The status stays 0 when no response arrived, so a failed transfer is told by its code.
struct Fetched {
    CURLcode code;
    long status = 0;
    std::string body;
};

// Runs one blocking transfer, a GET unless post has text. The proxy is set even when empty,
// because libcurl takes an empty string as "no proxy" and then ignores any proxy named in the
// environment.
Fetched fetch(const std::string& url, const std::string& ca_file = {}, const std::string& proxy = {},
              const std::string& post = {}) {
    Fetched f{};
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    if (!post.empty()) curl_easy_setopt(h, CURLOPT_POSTFIELDS, post.c_str());
    // The unary plus turns the lambda into the plain function pointer that a variadic call needs.
    // libcurl passes 1 as the second argument, so n is the byte count; returning any other number
    // would abort the transfer.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* u) {
        static_cast<std::string*>(u)->append(p, n);
        return n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
    f.code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_cleanup(h);
    return f;
}

TEST(HttpServer, RoutesRecordsAndStreams) {
    HttpServer s;
    s.route("GET", "/hello", [](const auto&) { return HttpResponse::text("hi"); });
    s.route("POST", "/echo", [](const cw::test::HttpRequest& r) { return HttpResponse::text(r.body, 201); });
    s.route("GET", "/slow", [](const auto&) {
        HttpResponse r;
        r.chunked = true;
        r.pause = std::chrono::milliseconds(5);
        // Indices 0, 1 and 2 give a, b and c; the nullopt at 3 ends the body, hence "abc".
        r.pieces = [](std::size_t i) -> std::optional<std::string> {
            if (i == 3) return std::nullopt;
            return std::string(1, char('a' + i));
        };
        return r;
    });
    s.route("GET", "/go", [](const auto&) { return HttpResponse::redirect(302, "/hello"); });

    auto a = fetch(s.url("/hello?x=1"));
    EXPECT_EQ(a.code, CURLE_OK);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "hi");
    auto b = fetch(s.url("/echo"), {}, {}, "payload");
    EXPECT_EQ(b.status, 201);
    EXPECT_EQ(b.body, "payload");
    EXPECT_EQ(fetch(s.url("/slow")).body, "abc");
    EXPECT_EQ(fetch(s.url("/nothing")).status, 404);
    // libcurl does not follow redirects unless told to, so the 302 itself is seen and /hello is
    // not asked for a second time.
    auto g = fetch(s.url("/go"));
    EXPECT_EQ(g.status, 302);

    EXPECT_EQ(s.count("/hello"), 1u);
    // The unmatched /nothing is recorded as well: hello, echo, slow, nothing and go make five.
    EXPECT_EQ(s.request_count(), 5u);
    auto reqs = s.requests();
    EXPECT_EQ(reqs[0].query, "x=1");
    EXPECT_FALSE(reqs[0].absolute_form);
    EXPECT_EQ(reqs[0].host(), "127.0.0.1:" + std::to_string(s.port()));
}

TEST(HttpServer, ActsAsProxyForAbsoluteTargets) {
    HttpServer proxy;
    proxy.route("GET", "/x", [](const auto&) { return HttpResponse::text("via proxy"); });
    // Names under .invalid never resolve, so the body can only have come through the proxy. The
    // route is found by path although the request line carries the whole URL.
    auto f = fetch("http://example.invalid/x", {}, proxy.url("/"));
    EXPECT_EQ(f.body, "via proxy");
    auto reqs = proxy.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(reqs[0].absolute_form);
    EXPECT_EQ(reqs[0].host(), "example.invalid");
}

TEST(HttpServer, ServesTlsWithItsOwnCertificate) {
    cw::test::TempDir dir;
    auto files = cw::test::make_self_signed(dir.path(), {"localhost"});
    HttpServer s(files);
    s.route("GET", "/t", [](const auto&) { return HttpResponse::text("secure"); });
    auto f = fetch(s.url("/t"), files.cert.string());
    EXPECT_EQ(f.code, CURLE_OK);
    EXPECT_EQ(f.body, "secure");
    // libcurl checks the host name too, and localhost is the name the certificate was made for.
    EXPECT_EQ(fetch(s.url("/t", "localhost"), files.cert.string()).body, "secure");
    // Without trusting the certificate the handshake is refused.
    EXPECT_NE(fetch(s.url("/t")).code, CURLE_OK);
}

}  // namespace
