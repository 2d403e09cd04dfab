/*
 * Runs the HTTP client against servers inside the test process and compares its answers with what
 * those servers saw. Two libcurl functions are replaced here, and two global atomics tell them
 * when to refuse; these and the proxy variables of the environment hold for the whole process, so
 * a test that sets one must put it back. make_client and url supply the client and parsed
 * addresses, while pieces and Lockstep produce streamed bodies. The Redirects fixture adds a plain
 * and a TLS server for the rules on hosts, schemes and headers.
 */
#include "core/net/client.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <future>
#include <set>
#include <thread>

#include "core/runtime.h"
#include "support/freed_memory.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/tempdir.h"

// libcurl refusing its handles is what an exhausted machine looks like; a test switches
// the refusal on. Every other call goes to the library.
std::atomic<bool> g_refuse_curl_handles{false};

extern "C" CURLM* curl_multi_init(void) {
    using Fn = CURLM* (*)(void);
    // RTLD_NEXT looks past this definition to the library's own; a plain lookup by name could find
    // this function again and recurse without end. The static keeps the address after the first
    // call, and its initialisation is thread-safe.
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "curl_multi_init"));
    if (g_refuse_curl_handles.load()) return nullptr;
    return real();
}

// The option a test has libcurl refuse (0: none), as a libcurl built without it refuses it;
// every other setting goes to the library with its value.
std::atomic<int> g_refused_curl_option{0};

// The function is variadic, so the value has to be read with the type that belongs to the option
// before it can be passed on; a wrong type would be undefined behaviour. libcurl numbers its
// options in ranges by type, and the tests below go up those ranges: CURLOPT_TIMEOUT_MS lies in
// the lowest and takes a long, CURLOPT_NOPROXY in the next and takes a pointer,
// CURLOPT_WRITEFUNCTION in the one after and takes a function.
extern "C" CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    using Fn = CURLcode (*)(CURL*, CURLoption, ...);
    static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "curl_easy_setopt"));
    std::va_list ap;
    va_start(ap, option);
    CURLcode r;
    if (static_cast<int>(option) == g_refused_curl_option.load())
        r = CURLE_NOT_BUILT_IN;
    else if (option < CURLOPTTYPE_OBJECTPOINT)
        r = real(handle, option, va_arg(ap, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        r = real(handle, option, va_arg(ap, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        r = real(handle, option, va_arg(ap, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        r = real(handle, option, va_arg(ap, curl_off_t));
    else
        r = real(handle, option, va_arg(ap, void*));
    va_end(ap);
    return r;
}

namespace {

using namespace std::chrono_literals;
using cw::net::client::Flow;
using cw::net::client::HttpClient;
using cw::net::client::NetError;
using cw::test::HttpRequest;
using cw::test::HttpResponse;
using cw::test::HttpServer;
namespace client = cw::net::client;
using Kind = NetError::Kind;

constexpr auto kGuard = 30s;  // only against a hang

// The defaults suit tests that are not about limits: 1 MiB of answer, 10 s to connect, 30 s in
// all. No allow list means that a redirect to another host is not followed.
HttpClient make_client(std::uint64_t cap = 1 << 20, std::optional<std::vector<std::string>> allow = std::nullopt,
                       client::ClientTls tls = {}, std::chrono::nanoseconds total = 30s) {
    return HttpClient::with_redirect_policy({cap, 10s, total}, std::move(allow), std::move(tls)).value();
}

client::Url url(const std::string& text) { return client::parse_url(text).value(); }

// A streamed body of `n` pieces of `size` bytes each (endless when n is 0).
HttpResponse pieces(std::size_t n, std::size_t size, std::chrono::milliseconds pause = 0ms, bool chunked = true) {
    HttpResponse r;
    r.chunked = chunked;
    r.pause = pause;
    r.pieces = [n, size](std::size_t i) -> std::optional<std::string> {
        // i counts from 0, so n = 3 gives pieces 0, 1 and 2 and ends the body at 3. With n = 0 the
        // condition is false for every i, and the stream goes on until the connection breaks.
        if (n && i >= n) return std::nullopt;
        return std::string(size, 'x');
    };
    return r;
}

TEST(NetClient, ErrorTexts) {
    // too_large carries the cap, not the size that came. length takes the expected size first and
    // the declared one second, though its text names them the other way round.
    struct Case {
        NetError e;
        const char* text;
    } cases[] = {
        {NetError::url("bad"), "invalid URL: bad"},
        {NetError::build("why"), "the HTTP client could not be built: why"},
        {NetError::timeout(), "the request timed out"},
        {NetError::network("reset"), "network error: reset"},
        {NetError::http_status(404), "HTTP status 404"},
        {NetError::redirect(304), "redirection not followed (HTTP status 304)"},
        {NetError::too_large(16777216), "the answer is larger than 16777216 bytes"},
        {NetError::length(100, 120), "the answer declares 120 bytes, not the expected 100"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.text);
    EXPECT_EQ(fmt::format("{}", NetError::timeout()), "the request timed out");
}

TEST(NetClient, LoopbackTest) {
    for (const char* yes : {"http://LocalHost/", "http://localhost:8080/x", "http://127.0.0.2/", "http://127.255.0.1/",
                            "http://[::1]:9/", "https://LOCALHOST/"})
        EXPECT_TRUE(client::is_loopback(url(yes))) << yes;
    for (const char* no : {"http://localhost./", "http://a.localhost/", "http://0.0.0.0/", "http://[::ffff:127.0.0.1]/",
                           "http://128.0.0.1/", "http://example.com/", "http://localhostx/"})
        EXPECT_FALSE(client::is_loopback(url(no))) << no;
    EXPECT_FALSE(client::is_loopback(client::Url{}));
}

TEST(NetClient, RedirectRule) {
    std::optional<std::vector<std::string>> none;
    std::optional<std::vector<std::string>> allow{{"Example.COM"}};
    // visited lists the addresses already requested, oldest first, so its first entry is where the
    // request started. The list parameter is generic so that an empty optional and a filled one
    // both fit.
    auto follows = [](const char* next, std::vector<const char*> visited, const auto& list) {
        std::vector<client::Url> v;
        for (auto* s : visited) v.push_back(url(s));
        return client::follows_redirect(url(next), v, list);
    };
    // Two rules are at work. A target on the starting host is followed unless it falls from https
    // to http. A target on another host needs both https and an entry in the list that equals it
    // or is a parent domain: cdn.example.com matches Example.COM, but badexample.com does not,
    // since the match has to begin at a dot.
    struct Case {
        const char* next;
        std::vector<const char*> visited;
        bool with_list;
        bool follow;
    } cases[] = {
        {"http://a.test/2", {"https://a.test/1"}, false, false},   // https -> http, same host
        {"http://a.test/2", {"http://a.test/1"}, false, true},
        {"https://a.test/2", {"http://a.test/1"}, false, true},
        {"https://a.test/2", {"https://a.test/1"}, false, true},
        {"https://b.test/", {"https://a.test/1"}, false, false},   // other host, no list
        {"https://b.test/", {"https://a.test/1"}, true, false},
        {"https://example.com/f", {"https://a.test/1"}, true, true},
        {"https://cdn.example.com/f", {"https://a.test/1"}, true, true},
        {"https://a.b.c.example.com/f", {"https://a.test/1"}, true, true},
        {"https://EXAMPLE.com/f", {"https://a.test/1"}, true, true},
        {"http://example.com/f", {"https://a.test/1"}, true, false},
        {"http://cdn.example.com/f", {"http://a.test/1"}, true, false},
        {"https://badexample.com/f", {"https://a.test/1"}, true, false},
        // Back to the starting host after an allowed one: compared with the start.
        {"https://a.test/3", {"https://a.test/1", "https://cdn.example.com/2"}, true, true},
        {"https://a.test/3", {"https://a.test/1", "https://cdn.example.com/2"}, false, true},
        {"http://a.test/3", {"https://a.test/1", "https://cdn.example.com/2"}, true, false},
        // Same host as the one that answered but not as the start: not "same host".
        {"https://cdn.example.com/3", {"https://a.test/1", "https://cdn.example.com/2"}, false, false},
        {"https://a.test/2", {}, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(follows(c.next, c.visited, c.with_list ? allow : none), c.follow)
            << c.next << " after " << c.visited.size();
    // The starting address counts as visited. Ten entries therefore mean nine redirects already
    // followed, and the tenth is allowed; eleven entries mean ten followed, and the next is
    // refused.
    std::vector<const char*> ten(10, "http://a.test/"), eleven(11, "http://a.test/");
    EXPECT_TRUE(follows("http://a.test/n", ten, none));
    EXPECT_FALSE(follows("http://a.test/n", eleven, none));
    // An empty list lets in no other host, just as no list does.
    EXPECT_FALSE(follows("https://x.test/", {"https://a.test/"}, std::optional<std::vector<std::string>>(std::vector<std::string>{})));
}

TEST(NetClient, BadAddressesFailBeforeAnyConnection) {
    auto c = make_client();
    // The kind tells how far the request got: a failed connection would be Network, while an
    // address refused by itself is Url.
    auto ftp = c.get_bytes("ftp://127.0.0.1/x");
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error(), NetError::url("unsupported scheme ftp"));
    EXPECT_EQ(ftp.error().message(), "invalid URL: unsupported scheme ftp");
    auto junk = c.get_bytes("not an address");
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().kind, Kind::Url);
}

TEST(NetClient, GetStatusesUserAgentAndConnectionReuse) {
    HttpServer s;
    s.route("GET", "/ok", [](const auto&) { return HttpResponse::text("hello"); });
    s.route("GET", "/same", [](const auto&) { return HttpResponse::text("not modified", 304); });
    auto c = make_client();
    EXPECT_EQ(c.get_bytes(s.url("/ok")).value(), "hello");
    EXPECT_EQ(c.get_bytes(s.url("/ok")).value(), "hello");
    EXPECT_EQ(s.connections_accepted(), 1u);  // the second request reused the connection
    // get_bytes returns a value for a good status alone. A 304 has nowhere to lead and comes back
    // as a redirect error, a 404 as a status error; send_bytes, used further down, hands an error
    // status such as 429 to its caller as an answer.
    auto not_modified = c.get_bytes(s.url("/same"));
    ASSERT_FALSE(not_modified);
    EXPECT_EQ(not_modified.error(), NetError::redirect(304));
    auto missing = c.get_bytes(s.url("/missing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), NetError::http_status(404));
    for (const auto& r : s.requests()) EXPECT_EQ(r.header("user-agent").value_or(""), "Clipwright/2.0.37");
}

TEST(NetClient, SharedClientCapAtAndOnePastDeclaredLength) {
    // This is 16 MiB, so 16 pieces of 1 MiB meet the cap exactly. The other route declares one
    // byte more and has 17 pieces ready, but the declared length must be enough for the refusal.
    constexpr std::uint64_t kCap = 16'777'216;
    HttpServer s;
    s.route("GET", "/past", [](const auto&) {
        auto r = pieces(17, 1 << 20, 0ms, false);
        r.content_length = kCap + 1;
        return r;
    });
    s.route("GET", "/at", [&](const auto&) {
        auto r = pieces(16, 1 << 20, 0ms, false);
        r.content_length = kCap;
        return r;
    });
    auto shared = HttpClient::shared();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->limits().max_bytes, kCap);
    EXPECT_EQ(shared->limits().connect_timeout, 10s);
    EXPECT_EQ(shared->limits().total_timeout, 60s);
    std::uint64_t got = 0;
    auto count = [&](std::string_view p) {
        got += p.size();
        return Flow::Continue;
    };
    ASSERT_TRUE(shared->get_streamed(s.url("/at"), count));
    EXPECT_EQ(got, kCap);
    // The count still holds the 16 MiB of the first request and has to start from zero, or the
    // check for no piece at all would mean nothing.
    got = 0;
    auto past = shared->get_streamed(s.url("/past"), count);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), NetError::too_large(kCap));
    EXPECT_EQ(got, 0u);  // refused before any piece
}

// Pieces of 300 bytes, each sent only once the client has handed on the ones before, so
// that no two reach the client as one.
struct Lockstep {
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t got = 0;
    bool done = false;

    // The server's thread may still be in a piece when the request has ended: it shares `self`.
    static HttpResponse response(std::shared_ptr<Lockstep> self, bool chunked) {
        HttpResponse r;
        r.chunked = chunked;
        // Piece i waits until the client has handed on 300 * i bytes: piece 0 goes at once, piece
        // 1 after 300, piece 2 after 600. The body ends when done is set or when the wait runs
        // out, so a stuck client cannot hold the server's thread for ever.
        r.pieces = [self](std::size_t i) -> std::optional<std::string> {
            std::unique_lock lk(self->mu);
            if (!self->cv.wait_for(lk, kGuard, [&] { return self->done || self->got >= 300 * i; }) || self->done)
                return std::nullopt;
            return std::string(300, 'x');
        };
        return r;
    }
    // Called from the client's callback; the new total lets the server's thread send its next
    // piece.
    Flow take(std::string_view p) {
        std::lock_guard lk(mu);
        got += p.size();
        cv.notify_all();
        return Flow::Continue;
    }
    // Has to be called once the request is over. After a refused piece the total no longer grows,
    // and the server's thread would otherwise wait out kGuard for it.
    void finish() {
        std::lock_guard lk(mu);
        done = true;
        cv.notify_all();
    }
};

TEST(NetClient, UndeclaredLengthIsCutAtTheCap) {
    HttpServer s;
    s.route("GET", "/fits", [](const auto&) { return pieces(3, 300, 5ms); });
    auto c = make_client(1000);
    for (bool chunked : {true, false}) {
        // Each round needs its own Lockstep, because the byte count must start at 0 and the last
        // round's done would end the body before its first piece.
        auto steps = std::make_shared<Lockstep>();
        s.route("GET", "/endless", [steps, chunked](const auto&) { return Lockstep::response(steps, chunked); });
        auto r = c.get_streamed(s.url("/endless"), [&](std::string_view p) { return steps->take(p); });
        steps->finish();
        ASSERT_FALSE(r) << chunked;
        EXPECT_EQ(r.error(), NetError::too_large(1000));
        // Traced with the cap of 1,000: three pieces make 900 bytes and are handed on, the fourth
        // would make 1,200 and is refused whole. No part of it is passed on to fill the remaining
        // 100 bytes.
        EXPECT_EQ(steps->got, 900u) << chunked;  // the pieces before the crossing one were handed on
    }
    EXPECT_EQ(c.get_bytes(s.url("/fits")).value().size(), 900u);
}

TEST(NetClient, ExpectedSizeAgainstDeclaredLength) {
    HttpServer s;
    s.route("GET", "/120", [](const auto&) { return HttpResponse::text(std::string(120, 'a')); });
    // These are 120 bytes as well, but sent in chunks and so without a declared length. An
    // expected size of 100 then passes, and a caller that depends on the size has to count the
    // bytes itself.
    s.route("GET", "/chunked", [](const auto&) { return pieces(4, 30); });
    auto c = make_client();
    auto ignore = [](std::string_view) { return Flow::Continue; };
    auto r = c.get_streamed_sized(s.url("/120"), 100, ignore);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), NetError::length(100, 120));
    EXPECT_EQ(r.error().message(), "the answer declares 120 bytes, not the expected 100");
    EXPECT_TRUE(c.get_streamed_sized(s.url("/120"), 120, ignore));
    EXPECT_TRUE(c.get_streamed_sized(s.url("/chunked"), 100, ignore));  // nothing declared: not checked here
}

TEST(NetClient, CallbackStopEndsTheRequestAsSuccess) {
    HttpServer s;
    s.route("GET", "/endless", [](const auto&) { return pieces(0, 4096, 1ms); });
    auto c = make_client();
    int calls = 0;
    // Stop is a wish of the caller and not a failure, so the result is a success even though the
    // body was cut. After it the callback must not be called again.
    auto r = c.get_streamed(s.url("/endless"), [&](std::string_view) {
        ++calls;
        return Flow::Stop;
    });
    EXPECT_TRUE(r);
    EXPECT_EQ(calls, 1);
    // The rest was not read: the connection went, and the next request has a sound one.
    EXPECT_TRUE(s.wait_streams_broken(1, kGuard));
    s.route("GET", "/ok", [](const auto&) { return HttpResponse::text("hello"); });
    EXPECT_EQ(c.get_bytes(s.url("/ok")).value(), "hello");
}

using cw::test::ClosedPort;

TEST(NetClient, TransportFailures) {
    ClosedPort closed;
    std::string dead_url = "http://127.0.0.1:" + std::to_string(closed.port) + "/x";
    auto c = make_client();
    auto refused = c.get_bytes(dead_url);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Network);
    // rfind from position 0 is a prefix test, so whatever the message adds after this text is left
    // open.
    EXPECT_EQ(refused.error().message().rfind("network error: Couldn't connect to server", 0), 0u)
        << refused.error().message();

    HttpServer s;
    s.route("GET", "/short", [](const auto&) {
        // Fifty bytes arrive of a hundred declared. That must be an error, or a cut download would
        // pass for a complete one.
        auto r = HttpResponse::text(std::string(50, 'a'));
        r.content_length = 100;
        return r;
    });
    s.route("GET", "/slow", [](const auto&) { return pieces(0, 10, 100ms); });
    auto cut = c.get_bytes(s.url("/short"));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, Kind::Network);

    // A piece arrives about every 100 ms, so the connection never looks idle and the connect
    // time-out is long past. Only the limit on the whole request, 300 ms here, can end this
    // endless body.
    auto quick = make_client(1 << 20, std::nullopt, {}, 300ms);
    auto slow = quick.get_bytes(s.url("/slow"));
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), NetError::timeout());
}

// Two servers on different ports, one plain and one with TLS, with a client that trusts the
// certificate made in SetUp. Members are destroyed in reverse order, so both servers are gone
// before dir removes the certificate files. tls is a pointer because it can be built only after
// those files exist.
class Redirects : public ::testing::Test {
protected:
    void SetUp() override {
        files = cw::test::make_self_signed(dir.path(), {"localhost", "example.localhost", "cdn.example.localhost",
                                                        "a.b.example.localhost", "badexample.localhost"});
        tls = std::make_unique<HttpServer>(files);
        // /chain/N/k redirects to /chain/N/k+1 until k reaches N.
        for (HttpServer* srv : {&plain, tls.get()})
            srv->route("GET", "/chain", [](const HttpRequest& r) {
                // The counters travel in the query, so one route serves the whole chain: for
                // /chain?10/0, n is 10 and k is 0, and the answer leads to /chain?10/1. At k = 10
                // the chain ends with a text.
                auto slash = r.query.find('/');
                int n = std::stoi(r.query.substr(0, slash)), k = std::stoi(r.query.substr(slash + 1));
                if (k >= n) return HttpResponse::text("end of chain");
                return HttpResponse::redirect(302, "/chain?" + std::to_string(n) + "/" + std::to_string(k + 1));
            });
        // The answer names the host and port it was asked under, which lets a test see where the
        // last step really went.
        tls->route("GET", "/file", [](const HttpRequest& r) { return HttpResponse::text("file from " + r.host()); });
        plain.route("GET", "/file", [](const HttpRequest&) { return HttpResponse::text("plain file"); });
    }
    HttpClient client(std::optional<std::vector<std::string>> allow = std::nullopt) {
        return make_client(1 << 20, std::move(allow), {files.cert});
    }
    std::string tls_url(const std::string& host, const std::string& path) { return tls->url(path, host); }
    void redirect_from(const std::string& path, int status, std::string to) {
        tls->route("*", path, [status, to](const auto&) { return HttpResponse::redirect(status, to); });
    }

    cw::test::TempDir dir;
    cw::test::TlsFiles files;
    HttpServer plain;
    std::unique_ptr<HttpServer> tls;
};

TEST_F(Redirects, TenAreFollowedTheEleventhStops) {
    auto c = client();
    EXPECT_EQ(c.get_bytes(plain.url("/chain?10/0")).value(), "end of chain");
    auto eleven = c.get_bytes(plain.url("/chain?11/0"));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error(), NetError::redirect(302));
    // Both chains cost 11 requests. With 10 redirects, k runs from 0 to 10 and the last one gets
    // the text. With 11, the answer at k = 10 is the eleventh redirect, which is not followed, so
    // a twelfth request is not sent.
    EXPECT_EQ(plain.count("/chain"), 11u + 11u);
    EXPECT_EQ(c.get_bytes(tls_url("127.0.0.1", "/chain?10/0")).value(), "end of chain");
}

TEST_F(Redirects, SchemeChangesOnTheSameHost) {
    auto c = client();
    redirect_from("/down", 302, plain.url("/file"));
    auto down = c.get_bytes(tls_url("127.0.0.1", "/down"));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), NetError::redirect(302));
    EXPECT_EQ(plain.count("/file"), 0u);

    plain.route("GET", "/up", [&](const auto&) { return HttpResponse::redirect(301, tls_url("127.0.0.1", "/file")); });
    EXPECT_EQ(c.get_bytes(plain.url("/up")).value(), "file from 127.0.0.1:" + std::to_string(tls->port()));
}

TEST_F(Redirects, AllowListNamesAndSubdomains) {
    auto c = client(std::vector<std::string>{"Example.LOCALHOST"});
    struct Case {
        std::string target;
        bool followed;
    } cases[] = {
        {tls_url("example.localhost", "/file"), true},
        {tls_url("cdn.example.localhost", "/file"), true},
        {tls_url("a.b.example.localhost", "/file"), true},
        {tls_url("badexample.localhost", "/file"), false},
        {plain.url("/file", "cdn.example.localhost"), false},
    };
    int i = 0;
    for (const auto& cs : cases) {
        // Every case has its own path, so each route keeps its target. The first one is requested
        // again below by a client without a list.
        std::string from = "/go" + std::to_string(i++);
        redirect_from(from, 307, cs.target);
        auto r = c.get_bytes(tls_url("127.0.0.1", from));
        EXPECT_EQ(r.has_value(), cs.followed) << cs.target;
        if (!r) {
            EXPECT_EQ(r.error(), NetError::redirect(307)) << cs.target;
        }
    }
    EXPECT_EQ(plain.count("/file"), 0u);
    // Without the list the same https redirect to another host stops.
    auto no_list = client().get_bytes(tls_url("127.0.0.1", "/go0"));
    ASSERT_FALSE(no_list);
    EXPECT_EQ(no_list.error(), NetError::redirect(307));
    // Start -> allowed host -> back to the start: followed to the end.
    redirect_from("/away", 302, tls_url("cdn.example.localhost", "/back"));
    redirect_from("/back", 302, tls_url("127.0.0.1", "/file"));
    EXPECT_EQ(c.get_bytes(tls_url("127.0.0.1", "/away")).value(),
              "file from 127.0.0.1:" + std::to_string(tls->port()));
}

TEST_F(Redirects, CustomHeadersStayWithTheStartingOrigin) {
    auto c = client(std::vector<std::string>{"example.localhost"});
    // One handler serves all names of the TLS server and tells them apart by the Host header. That
    // value ends with the port, hence the prefix comparison.
    tls->route("POST", "/api", [&](const HttpRequest& r) {
        if (r.host().rfind("127.0.0.1", 0) == 0) {
            if (r.query == "same") return HttpResponse::redirect(307, "/api?again");
            return HttpResponse::redirect(307, tls_url("cdn.example.localhost", "/api"));
        }
        return HttpResponse::text("echo " + r.body);
    });
    tls->route("POST", "/api2", [&](const HttpRequest& r) { return HttpResponse::text("same " + r.body); });
    client::Request req;
    req.url = tls_url("127.0.0.1", "/api");
    req.headers = {{"x-api-key", "secret"}};
    req.body = R"({"a":1})";
    req.content_type = "application/json";
    auto a = c.send_bytes(req).value();
    EXPECT_EQ(a.head.status, 200);
    EXPECT_EQ(a.body, R"(echo {"a":1})");  // 307 sends the body again
    auto reqs = tls->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("x-api-key").value_or(""), "secret");
    // The custom header is dropped once the request leaves its starting origin, so a key does not
    // reach another host even when that host is allowed. The content type still goes along, since
    // it describes the body that is sent again.
    EXPECT_FALSE(reqs[1].header("x-api-key").has_value());
    EXPECT_EQ(reqs[1].header("content-type").value_or(""), "application/json");

    req.url = tls_url("127.0.0.1", "/api?same");
    // The handler is replaced so that the second step reports the key it received. Its Location is
    // relative and stays on the starting origin, where the custom header has to be kept.
    tls->route("POST", "/api", [&](const HttpRequest& r) {
        if (r.query == "same") return HttpResponse::redirect(307, "/api?again");
        return HttpResponse::text("key " + r.header("x-api-key").value_or("none"));
    });
    EXPECT_EQ(c.send_bytes(req).value().body, "key secret");
}

// A libcurl that refuses an option carrying one of the request's rules (the protocols, the
// peer's verification, no redirect following, the time-outs, the proxy bypass of loopback,
// the body's cap and the cancel check, the headers) does not get the request at all.
TEST(NetClient, ARuleLibcurlRefusesStopsTheRequestBeforeItIsSent) {
    HttpServer s;
    s.route("*", "/ok", [](const auto&) { return HttpResponse::text("hello"); });
    auto c = make_client();
    // The method must make the client set the option in question, such as a body for
    // CURLOPT_POSTFIELDS. If the option were not set, nothing would be refused, the request would
    // succeed and the case would fail.
    struct Case {
        CURLoption option;
        const char* name;
        const char* method;
    };
    const Case cases[] = {
        {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "GET"},
        {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", "GET"},
        {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", "GET"},
        {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", "GET"},
        {CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS", "GET"},
        {CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", "GET"},
        {CURLOPT_NOPROXY, "CURLOPT_NOPROXY", "GET"},
        {CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", "GET"},
        {CURLOPT_XFERINFOFUNCTION, "CURLOPT_XFERINFOFUNCTION", "GET"},
        {CURLOPT_NOPROGRESS, "CURLOPT_NOPROGRESS", "GET"},
        {CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", "POST"},
        {CURLOPT_POSTFIELDS, "CURLOPT_POSTFIELDS", "POST"},
        {CURLOPT_CUSTOMREQUEST, "CURLOPT_CUSTOMREQUEST", "PUT"},
    };
    // Clears the refusal when the test is left early as well, for example by an exception out of
    // send. The variable holds for the whole process, and a value left in it would break the tests
    // that follow.
    struct Restore {
        ~Restore() { g_refused_curl_option = 0; }
    } restore;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        client::Request req;
        req.method = k.method;
        req.url = s.url("/ok");
        req.headers = {{"Authorization", "Bearer k"}};
        req.body = "{}";
        g_refused_curl_option = k.option;
        auto r = c.send(req, [](const client::Head&) { return Flow::Continue; }, [](std::string_view) {
            return Flow::Continue;
        });
        g_refused_curl_option = 0;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), NetError::build(fmt::format("libcurl refused {} ({})", k.name,
                                                         curl_easy_strerror(CURLE_NOT_BUILT_IN))));
        // The count runs over all cases, so a request that slipped out in an earlier round would
        // show here too.
        EXPECT_EQ(s.request_count(), 0u);
    }
    // The same handles serve the next request with every rule in place.
    EXPECT_EQ(c.get_bytes(s.url("/ok")).value(), "hello");
    EXPECT_EQ(s.request_count(), 1u);
}

TEST(NetClient, PostJsonMultipartStatusesAndHeaders) {
    HttpServer s;
    s.route("POST", "/json", [](const HttpRequest& r) {
        // The answer joins the content type, the authorization and the body, so one comparison
        // below covers all that the server received.
        auto resp = HttpResponse::text(r.header("content-type").value_or("") + "|" +
                                           r.header("authorization").value_or("") + "|" + r.body,
                                       201);
        resp.headers.emplace_back("X-Request-Id", "abc");
        return resp;
    });
    s.route("POST", "/limited", [](const auto&) { return HttpResponse::text(R"({"error":"slow down"})", 429); });
    s.route("POST", "/upload", [](const HttpRequest& r) {
        return HttpResponse::text(r.header("content-type").value_or("") + "\n" + r.body);
    });
    s.route("POST", "/moved", [](const auto&) { return HttpResponse::redirect(303, "/result"); });
    s.route("GET", "/result", [](const HttpRequest& r) { return HttpResponse::text("result for " + r.method); });
    auto c = make_client();

    // No method is set, and the routes asked with this request are for POST, so these calls also
    // rely on POST being the default.
    client::Request req;
    req.url = s.url("/json");
    req.headers = {{"Authorization", "Bearer k"}};
    req.body = R"({"q":true})";
    req.content_type = "application/json";
    // Both callbacks write to the same list, so its order shows that the head was reported before
    // the first byte of the body.
    std::vector<std::string> seen;
    auto head = c.send(
        req,
        [&](const client::Head& h) {
            seen.push_back(std::to_string(h.status) + " " + h.header("x-request-id").value_or(""));
            return Flow::Continue;
        },
        [&](std::string_view p) {
            seen.emplace_back(p);
            return Flow::Continue;
        });
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 201);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "201 abc");
    EXPECT_EQ(seen[1], R"(application/json|Bearer k|{"q":true})");

    req.url = s.url("/limited");
    auto limited = c.send_bytes(req).value();  // an error status is an answer here
    EXPECT_EQ(limited.head.status, 429);
    EXPECT_EQ(limited.body, R"({"error":"slow down"})");

    cw::test::TempDir dir;
    cw::test::write_bytes(dir / "clip.wav", "RIFFdata");
    client::Request up;
    up.url = s.url("/upload");
    // A text part carries its value and leaves the path empty; a file part leaves the value empty
    // and gives a path, the file name to announce and a content type.
    up.form = {{"model", "whisper-1", {}, {}, {}}, {"file", {}, dir / "clip.wav", "clip.wav", "audio/wav"}};
    auto body = c.send_bytes(up).value().body;
    // The boundary differs from request to request, so the body is not compared as a whole: the
    // start of the header and the two parts are looked for one by one.
    EXPECT_EQ(body.rfind("multipart/form-data; boundary=", 0), 0u) << body;
    EXPECT_NE(body.find("name=\"model\"\r\n\r\nwhisper-1"), std::string::npos) << body;
    EXPECT_NE(body.find("filename=\"clip.wav\"\r\nContent-Type: audio/wav\r\n\r\nRIFFdata"), std::string::npos)
        << body;

    // A 303 turns the POST into a GET, and the target route exists for GET alone. This is unlike
    // the 307 above, which repeats the method and the body.
    req.url = s.url("/moved");
    EXPECT_EQ(c.send_bytes(req).value().body, "result for GET");
}

// A key in a header leaves no copy in the blocks released during the request: libcurl builds
// its request head from it, and every block it frees is cleared first.
TEST(NetClient, HeaderKeyIsInNoBlockFreedByTheRequest) {
    HttpServer s;
    s.route("POST", "/chat", [](const auto&) { return HttpResponse::text("answered"); });
    auto c = make_client();
    const std::string key = "sk-freed-heap-7c1e9a5b3d2f4e6a8c0b";
    client::Request req;  // outlives the watch: its own copy of the key is the caller's to wipe
    req.url = s.url("/chat");
    req.headers = {{"Authorization", "Bearer " + key}, {"X-Api-Key", key}};
    req.body = std::string(20000, 'b');  // a head and body large enough to be built in pieces
    req.content_type = "application/json";
    {
        cw::test::FreedWatch watch(key);
        // Two rounds, so that memory kept after the first request and released during the second
        // is examined too.
        for (int i = 0; i < 2; ++i) {
            auto answer = c.send_bytes(req);
            ASSERT_TRUE(answer) << answer.error().message();
            EXPECT_EQ(answer->body, "answered");
        }
        // Guards the next check: a watch that examined no block would also find none holding the
        // key.
        EXPECT_GT(watch.examined, 0);
        EXPECT_EQ(watch.holding, 0);
    }
    // Shows that the key really was sent. Without this, a client that lost the header would pass
    // the test.
    ASSERT_EQ(s.requests().size(), 2u);
    EXPECT_EQ(s.requests()[0].header("x-api-key"), key);
}

// A key bound over plain http for another host is refused before any connection, with one
// warning per provider and address that names neither the key nor its header. The proxy of the
// environment is one of our servers: a request that went out would reach it. Loopback
// addresses with a key, and other hosts without one or over https, are sent.
TEST(NetClient, KeyOverPlainHttpToAnotherHostIsRefusedUnsent) {
    auto& logs = cw::test::fresh_log_capture();
    HttpServer s, proxy;
    s.route("GET", "/models", [](const auto&) { return HttpResponse::text("[]"); });
    proxy.route("GET", "/v1/models", [](const auto&) { return HttpResponse::text("proxied"); });
    // Inherited settings would change the routes taken: no_proxy could bypass the proxy and
    // all_proxy could add one. With https_proxy cleared, the https request below goes out directly
    // and fails when its name is looked up, as names under .invalid do not resolve.
    for (const char* v : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY"}) ::unsetenv(v);
    ::setenv("http_proxy", proxy.url("/").c_str(), 1);
    auto c = HttpClient::with_redirect_policy({1 << 20, 5s, 10s}, std::nullopt).value();
    // An empty owner stands for a request without a key: it gets no Authorization header.
    // Otherwise the owner is the name that the warning gives.
    auto sent = [&](std::string url, std::string owner) {
        client::Request req;
        req.method = "GET";
        req.url = std::move(url);
        if (!owner.empty()) req.headers = {{"Authorization", "Bearer sk-plain"}};
        req.key_owner = std::move(owner);
        return c.send_bytes(req);
    };
    // The second round repeats the same requests. They must be refused again but must not warn
    // again: six refusals in all, three warnings.
    for (std::size_t i = 0; i < 2; ++i) {
        for (auto [url, owner] : {std::pair{"http://models.clipwright-warning.invalid/v1/models", "Far Provider"},
                                  {"http://other.clipwright-warning.invalid:8080/v1/models", "Far Provider"},
                                  {"http://models.clipwright-warning.invalid/v1/models", "Second Provider"}}) {
            auto far = sent(url, owner);
            ASSERT_FALSE(far) << url;
            EXPECT_EQ(far.error().kind, Kind::KeyInClear) << url;
            EXPECT_NE(far.error().message().find("use an https:// address"), std::string::npos);
        }
        // Each finished round has sent one request through the proxy, the one without a key. So
        // the count is 0 here in the first round and 1 in the second, provided that the three
        // refusals above added nothing.
        EXPECT_EQ(proxy.request_count(), i) << "a refused request reached the network";
        for (const std::string& local : {s.url("/models"), s.url("/models", "localhost")})
            EXPECT_TRUE(sent(local, "Far Provider")) << local;
        EXPECT_EQ(sent("http://models.clipwright-warning.invalid/v1/models", "").value().body, "proxied");
        auto safe = sent("https://models.clipwright-warning.invalid/v1/models", "Safe Provider");
        ASSERT_FALSE(safe);  // the name resolves to nothing: the request went out and failed
        EXPECT_EQ(safe.error().kind, Kind::Network);
    }
    EXPECT_EQ(proxy.request_count(), 2u);
    for (const auto& r : proxy.requests()) EXPECT_EQ(r.header("authorization"), std::nullopt);
    ::unsetenv("http_proxy");
    // There is one warning for each pair of provider and address, in the order of the first
    // refusals. The address is cut to scheme, host and port, with port 80 filled in where the URL
    // gave none.
    EXPECT_EQ(logs.messages("clipwright_core::net::client", cw::log::Level::Warn),
              (std::vector<std::string>{
                  "the API key of Far Provider was not sent to http://models.clipwright-warning.invalid:80: plain "
                  "http to another machine",
                  "the API key of Far Provider was not sent to http://other.clipwright-warning.invalid:8080: plain "
                  "http to another machine",
                  "the API key of Second Provider was not sent to http://models.clipwright-warning.invalid:80: "
                  "plain http to another machine"}));
    EXPECT_EQ(logs.count_containing("sk-plain"), 0u);
}

TEST(NetClient, ProxyFromTheEnvironmentButLoopbackGoesDirect) {
    HttpServer server, proxy;
    server.route("GET", "/x", [](const auto&) { return HttpResponse::text("direct"); });
    proxy.route("GET", "/x", [](const auto&) { return HttpResponse::text("proxied"); });
    // With no_proxy out of the way, a direct connection to loopback can come only from the
    // client's own rule and not from the environment of the machine.
    for (const char* v : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
    ::setenv("http_proxy", proxy.url("/").c_str(), 1);
    auto c = make_client();
    EXPECT_EQ(c.get_bytes(server.url("/x")).value(), "direct");
    EXPECT_EQ(c.get_bytes(server.url("/x", "LocalHost")).value(), "direct");
    EXPECT_EQ(c.get_bytes("http://example.invalid/x").value(), "proxied");
    // The trailing dot makes this name different from localhost by the client's rule, so the
    // request goes to the proxy like one for a foreign host.
    EXPECT_EQ(c.get_bytes("http://localhost./x").value(), "proxied");
    ::unsetenv("http_proxy");
    EXPECT_EQ(server.request_count(), 2u);
    auto via = proxy.requests();
    ASSERT_EQ(via.size(), 2u);
    // A request to a proxy carries the whole URL in its request line, while one to the server
    // itself carries the path alone. That tells a proxied request from a direct one.
    EXPECT_TRUE(via[0].absolute_form);
    EXPECT_EQ(via[0].host(), "example.invalid");
    EXPECT_EQ(via[1].host(), "localhost.");
}

TEST(NetClient, DroppingTheTaskAbortsASlowStream) {
    HttpServer s;
    s.route("GET", "/endless", [](const auto&) { return pieces(0, 100, 50ms); });
    // The limit of an hour rules out a time-out, so only dropping the task can end the request
    // within kGuard.
    auto c = make_client(1 << 20, std::nullopt, {}, 3600s);
    auto first = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<bool>>();
    auto first_f = first->get_future();
    auto ended_f = ended->get_future();
    {
        // The task lives until the end of this block, and its destruction there is what aborts the
        // request. The lambda holds its own copies of the client, the address and the promises, so
        // it does not depend on the locals of the test.
        auto task = cw::runtime::spawn([c, url = s.url("/endless"), first, ended](std::stop_token) {
            bool told = false;
            auto r = c.get_streamed(url, [&](std::string_view) {
                // A promise takes a value once and throws at a second attempt, but the callback
                // runs for every piece; told lets only the first through.
                if (!told) first->set_value();
                told = true;
                return Flow::Continue;
            });
            ended->set_value(r.has_value());
            return 0;
        });
        ASSERT_TRUE(task);
        ASSERT_EQ(first_f.wait_for(kGuard), std::future_status::ready);
    }
    ASSERT_EQ(ended_f.wait_for(kGuard), std::future_status::ready);
    // An abort from outside is an error, unlike a callback that returns Flow::Stop, which ends as
    // a success.
    EXPECT_FALSE(ended_f.get());
    EXPECT_TRUE(s.wait_streams_broken(1, kGuard));  // the server saw the connection go
}

TEST(NetClient, DroppingTheTaskAbortsARequestWaitingForItsHead) {
    HttpServer s;
    auto received = std::make_shared<std::promise<void>>();
    std::promise<void> release;
    auto release_f = release.get_future().share();
    // No byte of an answer arrives while the handler waits, so the body callback cannot notice the
    // cancel. It has to be seen by a check that also runs while the connection is silent.
    s.route("GET", "/hang", [received, release_f](const auto&) {
        received->set_value();
        release_f.wait();  // answers only when the test ends
        return HttpResponse::text("late");
    });
    auto c = make_client(1 << 20, std::nullopt, {}, 3600s);
    auto ended = std::make_shared<std::promise<std::string>>();
    auto ended_f = ended->get_future();
    {
        auto task = cw::runtime::spawn([c, url = s.url("/hang"), ended] {
            auto r = c.get_bytes(url);
            ended->set_value(r ? "value" : r.error().message());
            return 0;
        });
        ASSERT_TRUE(task);
        ASSERT_EQ(received->get_future().wait_for(kGuard), std::future_status::ready);
    }
    // The wait comes before the release. The other way round, the late answer could end the
    // request, and the test would no longer show that dropping the task did it.
    auto done = ended_f.wait_for(kGuard);
    release.set_value();
    ASSERT_EQ(done, std::future_status::ready);
    EXPECT_EQ(ended_f.get(), "network error: Operation was aborted by an application callback");
}

TEST(NetClient, FailedSharedBuildIsTriedAgainAtTheNextCall) {
    g_refuse_curl_handles = true;
    // A client of its own is built first, because the shared one may exist already and would then
    // be returned without touching libcurl. This one shows in any case that the refusal takes
    // effect.
    auto own = HttpClient::with_redirect_policy({1, 1s, 1s}, std::nullopt);
    auto first = HttpClient::shared();
    // Switched off before the first assertion, so that leaving the test early cannot make later
    // tests fail.
    g_refuse_curl_handles = false;
    ASSERT_FALSE(own);  // the refusal reaches the client
    EXPECT_EQ(own.error().message(), "the HTTP client could not be built: out of memory");
    if (first) CW_SKIP() << "the shared client was built earlier in this process";
    EXPECT_EQ(first.error(), NetError::build("out of memory"));
    // A failed build must not be remembered: once libcurl gives handles again, the next call has
    // to build a working client.
    auto second = HttpClient::shared();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->limits().max_bytes, 16'777'216u);
    HttpServer s;
    s.route("GET", "/ok", [](const auto&) { return HttpResponse::text("hello"); });
    EXPECT_EQ(second->get_bytes(s.url("/ok")).value(), "hello");
    // Equal addresses of the limits mean that both calls gave the same instance.
    EXPECT_EQ(&HttpClient::shared()->limits(), &second->limits());  // kept from now on
}

TEST(NetClient, SharedInstanceIsBuiltOnceAndBadCaFileFailsTheBuild) {
    std::vector<std::thread> ts;
    std::mutex mu;
    std::set<const client::ClientLimits*> seen;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            // Eight threads ask at about the same time. Each records the address of the limits it
            // sees, or null for a failure, so a set of one entry that is not null means a single
            // client built for all of them.
            auto c = HttpClient::shared();
            std::lock_guard lk(mu);
            seen.insert(c ? &c->limits() : nullptr);
        });
    // All threads must have ended before seen is read, since the reads below take no lock.
    for (auto& t : ts) t.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(*seen.begin(), nullptr);

    // A certificate file that cannot be read has to fail here, when the client is built, and not
    // at its first https request.
    auto bad = HttpClient::with_redirect_policy({1, 1s, 1s}, std::nullopt, {"/nonexistent/ca.pem"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Kind::Build);
    EXPECT_EQ(bad.error().message().rfind("the HTTP client could not be built: ", 0), 0u);
}

}  // namespace
