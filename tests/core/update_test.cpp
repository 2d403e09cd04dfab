/*
 * Checks the update check from request address to announcement. An address is built from base,
 * version and language, the answer is read strictly into a release record, and that record becomes
 * an announcement only if it names a newer version that was not dismissed. Errors are sorted into
 * a few failures, which decide the log line and the wait before the next check. The pure steps are
 * tested with tables, the request against a real local server, and the loop with callbacks that
 * report through channels, since it runs on another thread.
 */
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/channel.h"
#include "core/i18n.h"
#include "core/update.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/skip.h"

namespace {

using namespace std::chrono_literals;
using cw::test::HttpRequest;
using cw::test::HttpResponse;
using cw::test::HttpServer;
using cw::update::Announcement;
using cw::update::CheckResult;
using cw::update::Failure;
using cw::update::Release;
namespace update = cw::update;

// The log target the update code writes under; the loop test uses it to pick out its lines from
// those of other code.
constexpr const char* kTarget = "clipwright_core::update";

// --- the request address ----------------------------------------------------------------

TEST(UpdateCheckUrl, QueryKeysInOrderFormEncoded) {
    EXPECT_EQ(update::check_url("https://lumadrift.com", "2.0.37", "fr"),
              "https://lumadrift.com/api/updatecheck?name=Clipwright&platform=linux&architecture=x64"
              "&currentVersion=2.0.37&lang=fr");
    // A space becomes "+", everything but letters, digits and *-._ is escaped.
    auto odd = update::check_url("https://lumadrift.com", "2.0 beta+1/\xC3\xA9~*-._", "es");
    // Escaping works on bytes, so the two UTF-8 bytes of "é" become %C3%A9. "~" is escaped too, as
    // form encoding asks, unlike in ordinary URL paths.
    ASSERT_TRUE(odd);
    EXPECT_EQ(*odd, "https://lumadrift.com/api/updatecheck?name=Clipwright&platform=linux&architecture=x64"
                    "&currentVersion=2.0+beta%2B1%2F%C3%A9%7E*-._&lang=es");
}

TEST(UpdateCheckUrl, TrailingSlashesAndWhiteSpaceDoNotMatter) {
    const auto plain = update::check_url("https://lumadrift.com", "2.0.37", "en");
    ASSERT_TRUE(plain);
    for (const char* base : {"https://lumadrift.com/", "https://lumadrift.com///", "  https://lumadrift.com/ \n"})
        EXPECT_EQ(update::check_url(base, "2.0.37", "en"), plain) << base;
    // Only the slashes at the end go; the base's own path stays in front of the API path.
    EXPECT_EQ(update::check_url("http://127.0.0.1:8080/svc//", "1", "en"),
              "http://127.0.0.1:8080/svc/api/updatecheck?name=Clipwright&platform=linux&architecture=x64"
              "&currentVersion=1&lang=en");
}

TEST(UpdateCheckUrl, NoAddressWhenTheBaseDoesNotParse) {
    // A base without a scheme gives no address at all, so no request can go out to a guessed one.
    for (const char* base : {"", "   ", "lumadrift.com", "://x", "/"})
        EXPECT_FALSE(update::check_url(base, "2.0.37", "en")) << base;
}

// --- reading the answer -----------------------------------------------------------------

TEST(UpdateRelease, ReadsTheRecord) {
    // Unknown keys are ignored whatever they hold, so the service can add fields without breaking
    // programs already installed.
    auto r = Release::from_json(R"({"updateAvailable":true,"latestVersion":"2.1.0",
        "changelog":{"text":"Faster cuts","version":"2.1.0"},
        "blogPageUrl":"https://lumadrift.com/blog/2-1","downloadUrl":"https://lumadrift.com/dl",
        "extra":{"anything":[1,2,{"x":null}]}})");
    ASSERT_TRUE(r);
    Release want;
    want.update_available = true;
    want.latest_version = "2.1.0";
    want.changelog = update::Changelog{"Faster cuts", "2.1.0"};
    want.blog_page_url = "https://lumadrift.com/blog/2-1";
    want.download_url = "https://lumadrift.com/dl";
    EXPECT_EQ(r.value(), want);
}

TEST(UpdateRelease, AbsentAndNullTakeDefaults) {
    // An absent key and a null one mean the same. A value of the wrong type does not fall back to
    // the default; the malformed cases below refuse it.
    for (const char* text : {"{}", R"({"updateAvailable":null,"latestVersion":null,"changelog":null,
                                        "blogPageUrl":null,"downloadUrl":null})"}) {
        auto r = Release::from_json(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(r.value(), Release{}) << text;
    }
    // A changelog object that is present gives a Changelog with empty texts, which differs from
    // having no changelog.
    auto c = Release::from_json(R"({"changelog":{"text":null}})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c.value().changelog, (update::Changelog{"", ""}));
}

TEST(UpdateRelease, MalformedAnswersAreUnreadable) {
    // One bad field refuses the whole record, even one that only matters for display. Each case
    // ends in the same failure, so callers need not tell syntax errors from wrong types.
    const char* cases[] = {
        "",
        "not json",
        "[]",
        "\"text\"",
        "\xEF\xBB\xBF{}",                                   // byte-order mark
        "{} x",                                             // something after the object
        "{}{}",
        R"({"updateAvailable":1})",                         // wrong types
        R"({"updateAvailable":"true"})",
        R"({"latestVersion":2.1})",
        R"({"downloadUrl":["https://lumadrift.com"]})",
        R"({"blogPageUrl":false})",
        R"({"changelog":"notes"})",
        R"({"changelog":{"text":1}})",
        R"({"changelog":{"version":{}}})",
        R"({"latestVersion":"1","latestVersion":"2"})",      // a key of the record twice
        R"({"changelog":{"text":"a","text":"b"}})",
        "{\"latestVersion\":\"\xFF\"}",                      // not UTF-8
    };
    // Building the view from a C string stops at the first NUL, so this table cannot hold such a
    // byte; the next test covers it.
    for (std::string_view text : cases) {
        auto r = Release::from_json(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), Failure::unreadable()) << text;
    }
}

TEST(UpdateRelease, NulByteAroundTheObjectIsUnreadable) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length. As plain C strings "{}\0" would shrink to "{}" and be
    // accepted.
    for (std::string_view text : {"{}\0"sv, "{\"updateAvailable\":true}\0garbage"sv, " \0{}"sv, "{} \0 "sv}) {
        auto r = Release::from_json(text);
        EXPECT_FALSE(r) << testing::PrintToString(std::string(text));
    }
}

TEST(UpdateRelease, OtherKeysMayRepeatAndWhiteSpaceSurrounds) {
    // Repeats are refused only for keys that the record reads. "x" and "y" are not among them, so
    // their order and values do not matter.
    EXPECT_TRUE(Release::from_json(" \t\r\n{\"x\":1,\"x\":\"again\",\"changelog\":{\"y\":1,\"y\":2}}\n "));
}

TEST(UpdateRelease, NotesBelongToTheAnnouncedVersionOnly) {
    Release r;
    // The spaces are deliberate: both version texts are trimmed before they are compared, so " 2.1
    // " still matches "2.1".
    r.latest_version = " 2.1 ";
    EXPECT_FALSE(r.changelog_text());
    r.changelog = update::Changelog{"  Notes\n", "2.1"};
    EXPECT_EQ(r.changelog_text(), "Notes");
    r.changelog->version = "2.1.0";  // compares equal as a version, but the texts differ
    EXPECT_FALSE(r.changelog_text());
    r.changelog = update::Changelog{" \n ", "2.1"};
    // Notes made of white space alone count as no notes, so no empty text is shown.
    EXPECT_FALSE(r.changelog_text());
}

// --- versions -----------------------------------------------------------------------------

TEST(UpdateVersion, Parse) {
    using V = std::vector<std::uint64_t>;
    // Outer white space, one leading "v" or "V" and a "+" suffix are dropped, leaving one to four
    // numbers.
    EXPECT_EQ(update::parse_version("  V1.2.3+build.7 \n"), (V{1, 2, 3}));
    EXPECT_EQ(update::parse_version("1.2.3.4"), (V{1, 2, 3, 4}));
    EXPECT_EQ(update::parse_version("01.2"), (V{1, 2}));
    EXPECT_EQ(update::parse_version("v7"), (V{7}));
    // The largest 64-bit value is taken and the next one, among the bad cases, is refused instead
    // of wrapping to 0. The last bad case is a non-ASCII digit: only 0 to 9 count.
    EXPECT_EQ(update::parse_version("18446744073709551615"), (V{18446744073709551615ull}));
    for (const char* bad : {"1.2.3-beta", "v", "1..2", "1.2.x", "1.2.3.4.5", "", "vv1", ".1", "1.",
                            "18446744073709551616", "+1", "1 .2", "\xD9\xA1"})
        EXPECT_FALSE(update::parse_version(bad)) << bad;
}

TEST(UpdateVersion, Newer) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"2.0.38", "2.0.37", true}, {"2.1", "2.0.37", true},  {"2", "2.0.0", false},
        {"2.0.0", "2", false},      {"2.0.37", "2.0.38", false}, {"10.0", "9.9.9.9", true},
        {"v2.0.37", "2.0.37", false}, {"3.0.0-rc1", "2.0.37", false}, {"2.0.38", "junk", false},
    };
    for (const auto& c : cases) EXPECT_EQ(update::newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// --- links --------------------------------------------------------------------------------

TEST(UpdateLink, OnlyHttpsPagesOfTheMakersSite) {
    // The host must be the maker's domain or end in a dot and that domain, which is why
    // "evillumadrift.com" fails. User info is refused even when only a password is given, and a
    // port passes only if it is the default one, which is then dropped. What comes back is the
    // normalised address, with lower-case host, dot segments resolved and non-ASCII path bytes
    // escaped, so callers should use it and not the input.
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"https://lumadrift.com/blog/2-1", "https://lumadrift.com/blog/2-1"},
        {"  https://lumadrift.com  ", "https://lumadrift.com/"},
        {"HTTPS://WWW.LumaDrift.COM/a/../b?x=1#top", "https://www.lumadrift.com/b?x=1#top"},
        {"https://a.b.lumadrift.com/x", "https://a.b.lumadrift.com/x"},
        {"https://lumadrift.com:443/x", "https://lumadrift.com/x"},  // the default port
        {"https://lumadrift.com/caf\xC3\xA9", "https://lumadrift.com/caf%c3%a9"},
        {"http://lumadrift.com/x", std::nullopt},
        {"ftp://lumadrift.com/x", std::nullopt},
        {"https://example.com/x", std::nullopt},
        {"https://evillumadrift.com/x", std::nullopt},
        {"https://lumadrift.com.evil.com/x", std::nullopt},
        {"https://user@lumadrift.com/x", std::nullopt},
        {"https://user:pw@lumadrift.com/x", std::nullopt},
        {"https://:pw@lumadrift.com/x", std::nullopt},
        {"https://lumadrift.com:8443/x", std::nullopt},
        {"https://127.0.0.1/x", std::nullopt},
        {"https://[::1]/x", std::nullopt},
        {"https://lumadrift_x.lumadrift.com/", std::nullopt},
        {"https://caf\xC3\xA9.lumadrift.com/", std::nullopt},
        {"lumadrift.com/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(update::on_lumadrift(c.in), c.out) << c.in;
}

// --- announcements ------------------------------------------------------------------------

Release release(std::string latest, bool available = true) {
    // Sets just the two fields that decide whether there is anything to announce; the changelog
    // and links stay absent unless a test adds them.
    Release r;
    r.latest_version = std::move(latest);
    r.update_available = available;
    return r;
}

TEST(UpdateAnnouncement, OnlyForANewerAvailableVersion) {
    EXPECT_FALSE(update::announcement(release("2.1.0", false), "2.0.37", std::nullopt));
    // The service's flag is not enough: here it is true, but the version is the one already
    // running.
    EXPECT_FALSE(update::announcement(release("2.0.37"), "2.0.37", std::nullopt));
    EXPECT_FALSE(update::announcement(release("3.0.0-rc1"), "2.0.37", std::nullopt));
    EXPECT_FALSE(update::announcement(release(""), "2.0.37", std::nullopt));
    // The version in the announcement is trimmed, so it can be shown and stored as it is.
    auto a = update::announcement(release(" 2.1.0 "), "2.0.37", std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (Announcement{"2.1.0", std::nullopt, std::nullopt}));
}

TEST(UpdateAnnouncement, DismissedVersion) {
    // A dismissal is matched by version and not by text: "v2.1" hides 2.1.0.
    EXPECT_FALSE(update::announcement(release("2.1.0"), "2.0.37", "v2.1"));
    EXPECT_FALSE(update::announcement(release("2.1.0"), "2.0.37", " 2.1.0 "));
    // A dismissed text that does not parse hides nothing, and neither does an older version such
    // as 2.0.99.
    EXPECT_TRUE(update::announcement(release("2.1.0"), "2.0.37", "next"));
    EXPECT_TRUE(update::announcement(release("2.1.0"), "2.0.37", "2.0.99"));
    EXPECT_TRUE(update::announcement(release("2.1.0"), "2.0.37", std::string("")));
}

TEST(UpdateAnnouncement, NotesAndLink) {
    Release r = release("2.1");
    r.changelog = update::Changelog{" Faster ", "2.1"};
    r.download_url = "https://lumadrift.com/download";
    // Each of these breaks one rule for links: scheme, host, user info, port, or a domain that
    // only ends in the same letters. The download page then takes the place of the blog page.
    for (const char* refused : {"http://lumadrift.com/blog", "https://other.org/blog", "https://me@lumadrift.com/blog",
                                "https://lumadrift.com:8443/blog", "https://notlumadrift.com/blog"}) {
        r.blog_page_url = refused;
        auto a = update::announcement(r, "2.0.37", std::nullopt);
        ASSERT_TRUE(a) << refused;
        EXPECT_EQ(a->link, "https://lumadrift.com/download") << refused;
        EXPECT_EQ(a->notes, "Faster");
    }
    // With both links acceptable the blog page wins.
    r.blog_page_url = "https://blog.lumadrift.com/2-1";
    EXPECT_EQ(update::announcement(r, "2.0.37", std::nullopt)->link, "https://blog.lumadrift.com/2-1");
    r.blog_page_url.reset();
    r.download_url = "https://elsewhere.net/setup";
    auto a = update::announcement(r, "2.0.37", std::nullopt);
    ASSERT_TRUE(a);
    // Having no usable link does not cancel the announcement, so callers must handle an absent
    // one.
    EXPECT_FALSE(a->link);  // the rest of the announcement stands
    EXPECT_EQ(a->version, "2.1");
}

// --- failures and waits -------------------------------------------------------------------

TEST(UpdateFailure, FromNetErrors) {
    using cw::net::NetError;
    // A 404 means that nothing has been published, and other statuses keep their number. An answer
    // that is too large counts as unreadable, like bad JSON. What remains becomes a network
    // failure that carries the error's own message.
    struct Case {
        NetError in;
        Failure out;
    } cases[] = {
        {NetError::timeout(), Failure::timeout()},
        {NetError::http_status(404), Failure::no_release()},
        {NetError::http_status(503), Failure::http(503)},
        {NetError::redirect(302), Failure::http(302)},
        {NetError::too_large(16), Failure::unreadable()},
        {NetError::url("bad"), Failure::network(NetError::url("bad").message())},
        {NetError::build("no tls"), Failure::network(NetError::build("no tls").message())},
        {NetError::network("refused"), Failure::network(NetError::network("refused").message())},
        {NetError::length(10, 20), Failure::network(NetError::length(10, 20).message())},
    };
    for (const auto& c : cases) EXPECT_EQ(update::failure(c.in), c.out) << c.in.message();
}

TEST(UpdateFailure, DebugForms) {
    EXPECT_EQ(Failure::no_release().debug(), "NoRelease");
    EXPECT_EQ(Failure::http(503).debug(), "Http(503)");
    EXPECT_EQ(Failure::timeout().debug(), "Timeout");
    // Quotes and line breaks are escaped, so a message from outside cannot split the log line that
    // contains this form.
    EXPECT_EQ(Failure::network("say \"no\"\n").debug(), "Network(\"say \\\"no\\\"\\n\")");
    EXPECT_EQ(Failure::unreadable().debug(), "Unreadable");
}

TEST(UpdateNextDelay, ADayAfterContactElseFifteenMinutes) {
    // 86,400 seconds is a day. A 404 waits as long as a proper answer, since the service was
    // reached and has nothing yet; 503, though also an answer, is tried again after 900 seconds.
    EXPECT_EQ(update::next_delay(CheckResult(release("1", false))), 86400s);
    EXPECT_EQ(update::next_delay(CheckResult(cw::err(Failure::no_release()))), 86400s);
    for (Failure f : {Failure::http(503), Failure::timeout(), Failure::network("x"), Failure::unreadable()})
        EXPECT_EQ(update::next_delay(CheckResult(cw::err(f))), 900s) << f.debug();
}

TEST(UpdateLog, OneLinePerResult) {
    // Starts from an empty capture, because the list compared below must hold these five lines and
    // nothing else.
    auto& log = cw::test::fresh_log_capture();
    update::log_result(cw::err(Failure::no_release()), "2.0.37");
    update::log_result(cw::err(Failure::http(503)), "2.0.37");
    update::log_result(release("2.1.0"), "2.0.37");
    // Parses as no version, so it is not newer, and the log names the running version as the
    // latest. The next call gets the same line for another reason, its flag being false.
    update::log_result(release("3.0.0-rc1"), "2.0.37");
    update::log_result(release("2.1.0", false), "2.0.37");
    std::vector<std::string> got;
    for (const auto& l : log.records()) {
        // Failures are logged at Info as well, so being offline does not fill the log with
        // warnings.
        EXPECT_EQ(l.level, cw::log::Level::Info);
        EXPECT_EQ(l.target, kTarget);
        got.push_back(l.message);
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "update check: no release published",
                       "update check failed (Http(503)), next in 15 min",
                       "update check: 2.1.0 published",
                       "update check: 2.0.37 is the latest version",
                       "update check: 2.0.37 is the latest version",
                   }));
}

// --- one check against a real server ------------------------------------------------------

struct Service : ::testing::Test {
    // Declared before the client, so it is destroyed after it. Each test gets its own server and
    // starts without a route.
    HttpServer server;
    cw::net::HttpClient client = cw::net::HttpClient::shared().value();

    void answer(HttpResponse r) {
        // The response is captured by value because the handler runs after this function has
        // returned. Calling answer again replaces the earlier response, which several tests rely
        // on.
        server.route("GET", "/api/updatecheck", [r](const HttpRequest&) { return r; });
    }
    // Five seconds is far more than a local answer needs, so a timeout in a test that does not ask
    // for one points to a real problem. The timeout tests pass their own short limit.
    CheckResult check(std::chrono::nanoseconds limit = 5s) {
        return update::check_with(client, server.url("/"), "2.0.37", "fr", limit);
    }
};

TEST_F(Service, AvailableRelease) {
    answer(HttpResponse::text(R"({"updateAvailable":true,"latestVersion":"2.1.0",
        "changelog":{"text":"Notes","version":"2.1.0"},"blogPageUrl":"https://lumadrift.com/blog/2-1"})"));
    auto r = check();
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_TRUE(r.value().update_available);
    EXPECT_EQ(r.value().latest_version, "2.1.0");
    auto a = update::announcement(r.value(), "2.0.37", std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (Announcement{"2.1.0", "Notes", "https://lumadrift.com/blog/2-1"}));

    auto reqs = server.requests();
    // One check is one request: nothing is retried or asked beforehand.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/api/updatecheck");
    EXPECT_EQ(reqs[0].query, "name=Clipwright&platform=linux&architecture=x64&currentVersion=2.0.37&lang=fr");
}

TEST_F(Service, NoNewerRelease) {
    answer(HttpResponse::text(R"({"updateAvailable":false,"latestVersion":"2.0.37"})"));
    auto r = check();
    ASSERT_TRUE(r);
    // The answer was read without error; having nothing to announce is a normal result, not a
    // failure.
    EXPECT_FALSE(update::announcement(r.value(), "2.0.37", std::nullopt));
}

TEST_F(Service, MalformedAnswer) {
    // Cut off in the middle, as a broken transfer might leave it, while the second answer is
    // complete JSON with a wrong type. Both must end in the same failure.
    answer(HttpResponse::text(R"({"updateAvailable":true,"latestVersion":)"));
    EXPECT_EQ(check().error(), Failure::unreadable());
    answer(HttpResponse::text(R"({"updateAvailable":"yes"})"));
    EXPECT_EQ(check().error(), Failure::unreadable());
}

TEST_F(Service, RefusingStatuses) {
    // This has to come first, while no route is set.
    EXPECT_EQ(check().error(), Failure::no_release());  // nothing routed: 404
    answer(HttpResponse::text("busy", 503));
    EXPECT_EQ(check().error(), Failure::http(503));
    answer(HttpResponse::redirect(302, "http://localhost:1/elsewhere"));
    // The redirect is reported and not followed. Following it would lead to port 1 and give a
    // network failure instead of the 302.
    EXPECT_EQ(check().error(), Failure::http(302));
}

TEST_F(Service, AnswerSizeLimit) {
    // Valid JSON padded with white space to exactly 65,536 bytes, then one byte more.
    const std::string head = R"({"latestVersion":"2.1"})";
    // The head has 23 bytes, so 65,513 spaces are added. Spaces after the object are valid JSON,
    // so only the size can make the longer answer fail.
    const std::string at = head + std::string(update::kMaxAnswer - head.size(), ' ');
    answer(HttpResponse::text(at));
    auto r = check();
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(r.value().latest_version, "2.1");
    answer(HttpResponse::text(at + " "));
    EXPECT_EQ(check().error(), Failure::unreadable());
    // The same when streamed in chunks with no declared length.
    HttpResponse chunked;
    chunked.chunked = true;
    chunked.pieces = [&](std::size_t i) -> std::optional<std::string> {
        // The text sent is 65,537 bytes. Pieces 0 to 15 carry 4,096 bytes each, and piece 16
        // starts at 65,536, which is not greater than at.size(), so it still goes out with the one
        // extra byte. Piece 17 ends the body. With >= here that byte would be lost and the answer
        // would fit the limit.
        if (i * 4096 > at.size()) return std::nullopt;
        return (at + " ").substr(i * 4096, 4096);
    };
    answer(chunked);
    EXPECT_EQ(check().error(), Failure::unreadable());
}

TEST_F(Service, SlowAnswerTimesOut) {
    HttpResponse slow;
    slow.chunked = true;
    slow.pause = 30s;  // the server's stop cuts the pause short
    // Together the two pieces are valid JSON, so only the pause can make this check fail.
    slow.pieces = [](std::size_t i) -> std::optional<std::string> {
        if (i == 0) return std::string("{");
        if (i == 1) return std::string("}");
        return std::nullopt;
    };
    answer(slow);
    EXPECT_EQ(check(300ms).error(), Failure::timeout());
}

TEST_F(Service, SilentServiceTimesOutBeforeTheHead) {
    // The service takes the request and says nothing until the check has given up: the
    // limit covers the wait for the head too, not only the body.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
    };
    // Shared with the handler, which runs on a server thread and may still be using the gate when
    // this test body ends.
    auto gate = std::make_shared<Gate>();
    server.route("GET", "/api/updatecheck", [gate](const HttpRequest&) {
        std::unique_lock lk(gate->mu);
        // Waiting on the flag and not just on the signal covers a spurious wake-up as well as a
        // gate that was opened before the handler got here.
        gate->cv.wait(lk, [&] { return gate->open; });
        return HttpResponse::text(R"({"updateAvailable":false})");
    });
    EXPECT_EQ(check(300ms).error(), Failure::timeout());
    {
        // The flag changes under the lock, so the handler cannot miss it between testing the flag
        // and going to sleep. Without this step the handler would wait forever.
        std::lock_guard lk(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
}

TEST_F(Service, NoServerListening) {
    // Taken while the server still runs; after the stop the address is valid but nobody listens
    // there.
    const std::string base = server.url("/");
    server.stop();
    auto r = update::check_with(client, base, "2.0.37", "en", 5s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Failure::Kind::Network);
    // An address that cannot be built is reported as a network failure, so callers have one kind
    // less to handle.
    EXPECT_EQ(update::check_with(client, "not an address", "2.0.37", "en", 5s).error(),
              Failure::network("invalid address"));
}

// --- the loop -------------------------------------------------------------------------------

// The loop's callbacks may still run briefly after the handle is dropped, so what they
// touch is shared, not on the test's stack.
struct LoopState {
    // Guards the three fields below, which the loop's thread writes and the test reads.
    std::mutex mu;
    int checks = 0;
    int reports = 0;
    // The delays next_delay would give, recorded even where the test makes the loop wait for a
    // shorter time.
    std::vector<std::chrono::seconds> waits;
};

TEST(UpdateLoop, ChecksReportsAndWaitsTheNextDelay) {
    auto [tx, rx] = cw::make_channel<CheckResult>();
    auto st = std::make_shared<LoopState>();
    // The arguments are the first delay, the check, the wait after a result, whether checking is
    // enabled, and the report. The loop runs as long as the returned handle lives, so the handle
    // must be kept.
    auto task = update::spawn_with(
        0s,
        [st](std::stop_token) -> CheckResult {
            std::lock_guard lk(st->mu);
            return ++st->checks == 1 ? CheckResult(release("2.1")) : CheckResult(cw::err(Failure::timeout()));
        },
        [st](const CheckResult& r) {
            std::lock_guard lk(st->mu);
            st->waits.push_back(update::next_delay(r));
            // The first wait is cut from a day to nothing so that the second check follows at
            // once. The second becomes an hour, which keeps a third check from starting while the
            // test looks at the counts.
            return st->waits.size() == 1 ? 0s : std::chrono::seconds(3600);
        },
        [] { return true; }, [tx = tx](CheckResult r) { tx.send(std::move(r)); });
    ASSERT_TRUE(task);
    // Twenty seconds is only an upper bound for a slow machine; the value normally arrives at
    // once.
    auto first = rx.recv_timeout(20s);
    ASSERT_EQ(first.status, cw::RecvStatus::Value);
    EXPECT_EQ(first.value->value().latest_version, "2.1");
    auto second = rx.recv_timeout(20s);
    ASSERT_EQ(second.status, cw::RecvStatus::Value);
    EXPECT_EQ(second.value->error(), Failure::timeout());
    std::lock_guard lk(st->mu);
    EXPECT_EQ(st->checks, 2);  // the second wait (an hour) holds the loop
    // Both waits are already there when the second report arrives, so the loop must work out the
    // wait before it reports.
    EXPECT_EQ(st->waits, (std::vector<std::chrono::seconds>{86400s, 900s}));
}

TEST(UpdateLoop, DisabledAsksNothing) {
    auto [called_tx, called_rx] = cw::make_channel<int>();
    auto st = std::make_shared<LoopState>();
    auto task = update::spawn_with(
        0s,
        [st](std::stop_token) -> CheckResult {
            std::lock_guard lk(st->mu);
            ++st->checks;
            return cw::err(Failure::timeout());
        },
        update::next_delay,
        [tx = std::move(called_tx)] {
            tx.send(1);
            return false;
        },
        [st](CheckResult) {
            std::lock_guard lk(st->mu);
            ++st->reports;
        });
    ASSERT_TRUE(task);
    // One value proves that the loop did ask whether it is enabled; otherwise zero checks could
    // simply mean that it had not started yet.
    ASSERT_EQ(called_rx.recv_timeout(20s).status, cw::RecvStatus::Value);
    // Dropping the handle ends the 15-minute wait: the task goes without a value.
    { auto gone = std::move(task.value()); }
    // Disconnected, and not a further value, shows that the wait was broken off without asking
    // again.
    EXPECT_EQ(called_rx.recv_timeout(20s).status, cw::RecvStatus::Disconnected);
    std::lock_guard lk(st->mu);
    EXPECT_EQ(st->checks, 0);
    EXPECT_EQ(st->reports, 0);
}

TEST(UpdateLoop, AutomaticCheckLogsAndReports) {
    auto& log = cw::test::fresh_log_capture();
    HttpServer server;
    // The language is global and ends up in the query as "es", which is checked below. It is set
    // back at the end so that later tests see English.
    cw::i18n::set_language("es");
    // Atomic because the test changes it while the handler reads it on a server thread.
    std::atomic<int> status{404};
    server.route("GET", "/api/updatecheck", [&](const HttpRequest&) {
        if (status == 200) return HttpResponse::text(R"({"updateAvailable":true,"latestVersion":"3.0.0-rc1"})");
        return HttpResponse::text("", status.load());
    });
    auto [tx, rx] = cw::make_channel<CheckResult>();
    update::Config config;
    config.base = server.url("/");
    for (int s : {404, 503, 200}) {
        status = s;
        log.clear();
        // The handle lives for one round only. It is dropped before the status changes, so an old
        // loop cannot report into the next round.
        auto task = update::spawn(0s, [] { return true; }, [tx = tx](CheckResult r) { tx.send(std::move(r)); },
                                  config);
        ASSERT_TRUE(task);
        auto got = rx.recv_timeout(20s);
        ASSERT_EQ(got.status, cw::RecvStatus::Value) << s;
        // Read right after the report arrives, which works only if the loop logs a result before
        // it passes it on.
        std::vector<std::string> lines = log.messages(kTarget);
        const char* want = s == 404 ? "update check: no release published"
                           : s == 503 ? "update check failed (Http(503)), next in 15 min"
                                      : "update check: 2.0.37 is the latest version";
        EXPECT_EQ(lines, std::vector<std::string>{want}) << s;
    }
    for (const auto& r : server.requests()) EXPECT_TRUE(r.query.ends_with("&currentVersion=2.0.37&lang=es")) << r.query;
    cw::i18n::set_language("en");
}

}  // namespace

namespace {

TEST(UpdateLoop, NoRuntimeGivesTheSystemError) {
    // 2^47 bytes is 128 TiB of stack, so starting the runtime's thread must fail.
    cw::runtime::set_thread_stack_size(std::size_t(1) << 47);  // no system gives such a stack
    auto task = update::spawn(0s, [] { return true; }, [](CheckResult) {});
    // Set back before the skip below can leave the test, so that the huge size does not stay for
    // later threads.
    cw::runtime::set_thread_stack_size(0);
    // The runtime is built once per process. If an earlier test did that, the stack size came too
    // late and there is no failure to look at.
    if (task) CW_SKIP() << "the runtime was built earlier in this process";
    EXPECT_TRUE(task.error().code);
    EXPECT_FALSE(task.error().message().empty());
}

}  // namespace
