/*
 * Checks how a list of checksums is read and how it is fetched over HTTP. The parsing test hands
 * literal text to listed_sum and compares the sum, or its absence. The fixture's tests set an
 * answer on a local server, have published_sum ask for it, and look at the sum or at the error
 * with its reason, its network cause and the logged warning. An answer must be served before fetch
 * is called, and the captured log must be emptied between cases, because whole lists of warnings
 * are compared.
 */
#include "core/providers/ollama_setup_sums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/failure.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/refused_threads.h"

namespace {

namespace os = cw::providers::ollama_setup;
using namespace std::chrono_literals;
using cw::test::HttpResponse;
using cw::test::HttpServer;

constexpr const char* kTarget = "clipwright_core::providers::ollama_setup";
// The digest mixes digits and letters so that upper() really changes it, and kOther is also 64
// hexadecimal digits, so that it counts as a well-formed but different sum.
const std::string kSum = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOther = std::string(64, 'e');

std::string upper(std::string s) {
    // std::toupper is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast to unsigned char first.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(OllamaSums, ListedSumReadsTheSha256sumLineFormat) {
    struct Case {
        const char* name;
        std::string list;
        // An empty optional means that the list settles on no sum, whether the name is absent, its
        // line is malformed or its lines disagree.
        std::optional<std::string> sum;
    };
    const std::vector<Case> cases = {
        {"star and dot-slash", kSum + "  *./install.sh\n", kSum},
        {"star only", kSum + "  *install.sh\n", kSum},
        {"dot-slash only", kSum + "  ./install.sh\n", kSum},
        {"plain, CRLF, among others", kOther + "  ollama-linux-amd64.tgz\r\n" + kSum + " install.sh\r\n", kSum},
        {"dot-slash before star", kSum + "  ./*install.sh\n", std::nullopt},
        {"upper case sum", upper(kSum) + "  install.sh", kSum},
        {"same sum twice, any case", kSum + "  install.sh\n" + upper(kSum) + "  ./install.sh\n", kSum},
        {"two different sums", kSum + "  install.sh\n" + kOther + "  install.sh\n", std::nullopt},
        {"63 digits first", kSum.substr(1) + "  install.sh\n" + kSum + "  install.sh\n", std::nullopt},
        {"not hexadecimal", kSum.substr(1) + "g  install.sh\n", std::nullopt},
        {"capitalised name", kSum + "  Install.sh\n", std::nullopt},
        {"name in a longer name", kSum + "  install.sh.sig\n", std::nullopt},
        {"tab between", kSum + "\tinstall.sh\n", kSum},
        {"no line", kSum + "  OllamaSetup.exe\n", std::nullopt},
        {"sum without name", kSum + "\n", std::nullopt},
        {"empty", "", std::nullopt},
        // Ill-formed bytes in a line are stepped over, not read for ever.
        {"a line of one bad byte", std::string("\x02x\n\xFF", 4), std::nullopt},
        {"a bad byte in another line", "\xFF\xFE  other.sh\n" + kSum + "  install.sh\n", kSum},
    };
    for (const auto& c : cases) EXPECT_EQ(os::listed_sum(c.list, "install.sh"), c.sum) << c.name;
}

class OllamaPublishedSum : public ::testing::Test {
protected:
    HttpServer server;
    // The client's own limit of 1 << 24 = 16,777,216 bytes lies far above the 65,536 allowed for a
    // list, so a refusal for size in these tests comes from published_sum and not from the client.
    cw::net::HttpClient client =
        cw::net::HttpClient::with_redirect_policy({1 << 24, 10s, 60s}, std::nullopt).value();

    void serve(HttpResponse r) {
        // The handler keeps its own copy of the answer, since the caller's object may be gone when
        // the request arrives. Serving again replaces the answer for the same path, which the loop
        // over cases relies on.
        server.route("GET", "/sha256sum.txt", [r](const cw::test::HttpRequest&) { return r; });
    }
    cw::Result<std::string, os::InstallError> fetch(std::chrono::nanoseconds limit = os::kSumFetchLimit) {
        return os::published_sum("install.sh", server.url("/sha256sum.txt"), client, limit);
    }
};

TEST_F(OllamaPublishedSum, GivesTheSumOfTheListedFile) {
    // The sum is served in upper case and expected in lower case, so this also covers the
    // normalised result.
    serve(HttpResponse::text(kOther + "  OllamaSetup.exe\n" + upper(kSum) + "  install.sh\n"));
    auto r = fetch();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r.value(), kSum);
}

TEST_F(OllamaPublishedSum, EachFailureIsSumUnreadableWithItsReasonLogged) {
    std::string line = kSum + "  install.sh\n";
    // The line takes 64 + 2 + 10 + 1 = 77 bytes, and 65,459 newlines fill it up to exactly 65,536.
    // Empty lines are ignored, so the sum must still be found at the limit itself.
    std::string exact = line + std::string(os::kSumListMax - line.size(), '\n');
    HttpResponse pieces;
    pieces.chunked = true;
    pieces.pieces = [&](std::size_t i) -> std::optional<std::string> {
        // Sixteen pieces of 4,096 bytes would just fill the 65,536 allowed; the seventeenth brings
        // the body to 69,632. Being chunked, the answer announces no length, so the limit has to
        // be applied to the bytes as they come.
        if (i >= 17) return std::nullopt;
        return std::string(4096, '\n');
    };
    struct Case {
        const char* name;
        HttpResponse answer;
        std::optional<std::string> reason;  // none: the sum
    };
    // The answer that is not UTF-8 does hold a good line for install.sh and is refused all the
    // same. The fetch is stricter here than listed_sum, which accepts stray bytes in another
    // file's line.
    const std::vector<Case> cases = {
        {"65,536 bytes", HttpResponse::text(exact), std::nullopt},
        {"65,537 bytes", HttpResponse::text(exact + "\n"), "the list is larger than 65536 bytes"},
        {"streamed beyond the limit", pieces, "the list is larger than 65536 bytes"},
        {"status", HttpResponse::text("gone", 404), "HTTP status 404"},
        {"not UTF-8", HttpResponse::text(line + "\xff\xfe\n"), "the list gives no SHA-256 for install.sh"},
        {"no line", HttpResponse::text(kSum + "  other\n"), "the list gives no SHA-256 for install.sh"},
    };
    auto& log = cw::test::fresh_log_capture();
    for (const auto& c : cases) {
        log.clear();
        serve(c.answer);
        auto r = fetch();
        if (!c.reason) {
            EXPECT_TRUE(r) << c.name;
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, os::InstallError::Kind::SumUnreadable) << c.name;
        EXPECT_EQ(r.error().text, *c.reason) << c.name;
        // Only the request's own failure is the network's to tell.
        EXPECT_EQ(r.error().cause.has_value(), c.answer.status != 200) << c.name;
        EXPECT_EQ(r.error().message(), "the published checksum could not be read: " + *c.reason);
        EXPECT_EQ(log.messages(kTarget, cw::log::Level::Warn),
                  std::vector<std::string>{"ollama: the published checksum of install.sh could not be read (" +
                                           *c.reason + ")"})
            << c.name;
    }
}

// Without a thread to keep the time limit the list is not asked for (it could wait for ever):
// the refusal is the reason, and no failure of the network.
TEST_F(OllamaPublishedSum, NoThreadForTheTimeLimitIsTheReason) {
    serve(HttpResponse::text(kSum + "  install.sh\n"));
    auto& log = cw::test::fresh_log_capture();
    auto r = [&] {
        // The refusal lasts only for this lambda, so the checks below run with threads available
        // again.
        cw::test::RefusedThreads refused;
        return fetch();
    }();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, os::InstallError::Kind::SumUnreadable);
    EXPECT_TRUE(r.error().text.starts_with("no thread keeps the request's time limit: ")) << r.error().text;
    EXPECT_FALSE(r.error().cause);
    EXPECT_EQ(server.count("/sha256sum.txt"), 0u);
    EXPECT_EQ(log.messages(kTarget, cw::log::Level::Warn).size(), 1u);
}

TEST_F(OllamaPublishedSum, AServerThatDoesNotAnswerInTimeGivesTheTimeOut) {
    HttpResponse slow;
    // The pause of 5 s is far beyond the 200 ms given to fetch, and the client's total of 60 s is
    // longer still, so only the limit passed in can end the request.
    slow.pause = 5s;
    slow.chunked = true;
    slow.pieces = [](std::size_t i) -> std::optional<std::string> {
        if (i >= 2) return std::nullopt;
        return std::string("x");
    };
    serve(slow);
    auto r = fetch(200ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the request timed out");
}

// A list the network did not deliver keeps the request's failure beside the log's reason, so
// that the user is told what happened to which address: a server that refuses, one that
// breaks off mid-answer, one that says nothing until the fetch's limit, and a name that does
// not resolve.
TEST_F(OllamaPublishedSum, ANetworkFailureKeepsItsCauseAndItsAddress) {
    cw::test::ClosedPort closed;
    for (const auto& c : cw::test::network_failures(server, closed, "/sha256sum.txt", std::string(kSum.substr(0, 10)))) {
        SCOPED_TRACE(c.what);
        // Only the stalling case gets the short limit; with it, a slow machine could turn the
        // other failures into time-outs and change their keys.
        auto r = os::published_sum("install.sh", c.url, client, c.stalls ? std::chrono::nanoseconds(300ms) : 30s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, os::InstallError::Kind::SumUnreadable);
        ASSERT_TRUE(r.error().cause);
        EXPECT_EQ(r.error().cause->address, c.address);
        EXPECT_EQ(cw::net::failure::text_of(*r.error().cause).key, c.key) << r.error().message();
    }
    // What the list said is no failure of the network.
    serve(HttpResponse::text(kSum + "  other\n"));
    auto r = fetch();
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().cause);
}

}  // namespace
