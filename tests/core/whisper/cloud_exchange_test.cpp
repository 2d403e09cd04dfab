/*
 * Checks both directions of the exchange with a cloud transcription service: building and posting
 * the multipart form, then turning the JSON answer into SubRip text. The pure steps (address,
 * boundary, body, conversion) are compared with exact strings, while posting runs against a local
 * HTTP server that records its requests and can answer badly, too much or slowly. Hostile or odd
 * answers have to end in a fixed error text or in well-formed cues. Cancelling has to end the wait
 * and also drop the connection.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "core/subtitles/subtitles.h"
#include "core/whisper/cloud.h"
#include "core/whisper/cloud_exchange.h"
#include "support/http_server.h"
#include "support/wait.h"

namespace cw::whisper::cloud {
namespace {

using engine::TranscribeError;
using Kind = TranscribeError::Kind;

// Fixed instead of generated, so that the Content-Type header and the body can be compared as
// exact text.
constexpr std::string_view kBoundary = "cwr-1-2-3";

net::HttpClient client() {
    auto c = upload_client();
    EXPECT_TRUE(c) << c.error().message();
    return *c;
}

// The default body is only a placeholder for tests that look at the answer and not at the form.
Answer post_to(const std::string& address, std::string_view key, std::string body = "form") {
    return post(std::move(body), client(), address, ApiKey(key), kBoundary);
}

// Turns either outcome into a string, so one comparison serves every case and an unexpected
// success shows up as a readable mismatch. Failed errors give their bare text, other kinds their
// message.
std::string failure(const Answer& a) {
    if (a) return "(no failure)";
    return a.error().kind == Kind::Failed ? a.error().text : a.error().message();
}

TEST(CloudExchange, RequestAddress) {
    // All trailing slashes go before the path is added, so the address never holds a double slash
    // there.
    EXPECT_EQ(url("https://api.openai.com/v1///"), "https://api.openai.com/v1/audio/transcriptions");
    EXPECT_EQ(url("https://api.openai.com/v1///"), url("https://api.openai.com/v1"));
    EXPECT_EQ(url("https://api.groq.com/openai/v1/"), "https://api.groq.com/openai/v1/audio/transcriptions");
    EXPECT_EQ((Target{"http://127.0.0.1:9/", nullptr, "whisper-1"}.url()), "http://127.0.0.1:9/audio/transcriptions");
}

TEST(CloudExchange, BoundariesDifferByTheCounter) {
    const std::regex form(fmt::format("cwr-{}-([0-9]+)-([0-9]+)", ::getpid()));
    // The matches point into the strings they were made from, so first and second are named
    // variables that outlive them.
    std::smatch a, b;
    const std::string first = boundary(), second = boundary();
    ASSERT_TRUE(std::regex_match(first, a, form)) << first;
    ASSERT_TRUE(std::regex_match(second, b, form)) << second;
    // Group 1 is the clock and group 2 the counter. The counter alone keeps two boundaries apart
    // when both are made within the same clock tick.
    EXPECT_EQ(std::stoull(b[2]), std::stoull(a[2]) + 1);
    EXPECT_GT(std::stoull(a[1]), 1'600'000'000'000'000'000ull) << "wall-clock nanoseconds";
}

TEST(CloudExchange, MultipartBodyByteForByte) {
    // The content starts with a zero byte and holds a line break followed by two dashes, much like
    // the start of a delimiter. It must pass through unchanged; the explicit length 6 keeps the
    // zero byte from ending it.
    const FilePart file{"file", "sent-audio-7-0.ogg", "audio/ogg", std::string_view("\0\r\n--x", 6)};
    const std::string head = "--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"
                             "--B\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\nverbose_json\r\n";
    const std::string language = "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nfr\r\n";
    const std::string tail = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"sent-audio-7-0.ogg\"\r\n"
                             "Content-Type: audio/ogg\r\n\r\n" + std::string("\0\r\n--x", 6) + "\r\n--B--\r\n";
    // The fields appear in the order given and the file comes last, whether or not a language is
    // sent.
    EXPECT_EQ(multipart("B", {{"model", "whisper-1"}, {"response_format", "verbose_json"}}, file), head + tail);
    EXPECT_EQ(multipart("B", {{"model", "whisper-1"}, {"response_format", "verbose_json"}, {"language", "fr"}}, file),
              head + language + tail);
}

// Builds a valid answer with n empty segments; n = 2 gives {"segments":[{},{}]}.
std::string flood_of_segments(std::size_t n) {
    std::string s = R"({"segments":[)";
    for (std::size_t i = 0; i < n; ++i) s += i ? ",{}" : "{}";
    return s + "]}";
}

TEST(CloudExchange, VerboseAnswerToSubRip) {
    struct Case {
        std::string answer;
        Result<std::string, std::string> expected;
    };
    const std::string not_json = "the transcription service answered something that is not JSON";
    const std::string no_segments = "the transcription service answered no segments";
    // Times are rounded to milliseconds: 61.2341 s gives 00:01:01,234 and 0.0025 s gives 3 ms.
    // Values of the wrong type don't fail the answer: a string as time or a segment that is no
    // object counts as 0, a number as text is empty, and -3 is raised to 0. 1e300 is capped at
    // 999999:59:59,999, and its end of 2 is lifted to the start. An empty list is a valid, empty
    // result, but a missing one is an error. The flood holds kMaxAnswerValues - 1 segments plus
    // the array and the outer object, one value over the limit.
    const std::vector<Case> cases{
        {R"({"text":"Hi x","segments":[{"start":0,"end":1.5,"text":" Hi "},{"start":61.2341,"end":3725.25,"text":"x"}]})",
         std::string("1\n00:00:00,000 --> 00:00:01,500\nHi\n\n2\n00:01:01,234 --> 01:02:05,250\nx\n\n")},
        {R"({"segments":[{"start":0.0025,"end":360000,"text":"t"}]})",
         std::string("1\n00:00:00,003 --> 100:00:00,000\nt\n\n")},
        {R"({"segments":[{"start":-3,"end":"2","text":7},"5",{"start":1e300,"end":2}]})",
         std::string("1\n00:00:00,000 --> 00:00:00,000\n\n\n2\n00:00:00,000 --> 00:00:00,000\n\n\n"
                     "3\n999999:59:59,999 --> 999999:59:59,999\n\n\n")},
        {R"({"segments":[]})", std::string()},
        {R"({"text":"hello"})", err(no_segments)},
        {R"({"segments":{"start":0}})", err(no_segments)},
        {R"([{"segments":[]}])", err(no_segments)},
        {"<html>", err(not_json)},
        {"", err(not_json)},
        {std::string(100'000, '[') + std::string(100'000, ']'), err(not_json)},
        // A few megabytes of empty segments would take gigabytes as a tree and as subtitles.
        {flood_of_segments(kMaxAnswerValues - 1), err(std::string("the transcription service answered more than "
                                                                  "1000000 JSON values"))},
    };
    for (const Case& c : cases) {
        auto got = srt_from_verbose(c.answer);
        // Only the first 80 characters are printed, since some of these answers are hundreds of
        // kilobytes or more.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.answer.substr(0, 80);
        if (got) {
            EXPECT_EQ(*got, *c.expected) << c.answer;
        } else {
            EXPECT_EQ(got.error(), c.expected.error()) << c.answer.substr(0, 80);
        }
    }
}

TEST(CloudExchange, EverySegmentReadsBackAsOneCue) {
    struct Segment { std::string json; std::uint64_t start_ms, end_ms; std::string text; };
    // A blank line ends a SubRip cue, so blank lines inside a text have to go, including those
    // made of spaces, tabs or the wide space U+3000. Otherwise the "forged" text would read back
    // as a cue of its own with number 2. The first row shows outer spaces trimmed, the second an
    // end of 4 s raised to the start at 5 s. The last row is the cap in milliseconds: 999999 hours
    // plus 59:59,999.
    const std::vector<Segment> segments{
        {R"({"start":1,"end":2,"text":" plain "})", 1000, 2000, "plain"},
        {R"({"start":5,"end":4,"text":"ends before it starts"})", 5000, 5000, "ends before it starts"},
        {R"({"start":6,"end":7,"text":"one\n\ntwo"})", 6000, 7000, "one\ntwo"},
        {R"({"start":7,"end":8,"text":"a\r\n \t\r\nb\n\u3000\nc"})", 7000, 8000, "a\nb\nc"},
        {R"({"start":8,"end":9,"text":"\n\n2\n00:00:01,000 --> 00:00:02,000\n\nforged"})", 8000, 9000,
         "2\n00:00:01,000 --> 00:00:02,000\nforged"},
        {R"({"start":9,"end":10,"text":" \n "})", 9000, 10000, ""},
        {R"({"start":1e300,"end":3})", 999'999ull * 3'600'000 + 3'599'999, 999'999ull * 3'600'000 + 3'599'999, ""},
    };
    std::string answer = R"({"segments":[)";
    for (std::size_t i = 0; i < segments.size(); ++i) answer += (i ? "," : "") + segments[i].json;
    answer += "]}";

    auto srt = srt_from_verbose(answer);
    ASSERT_TRUE(srt) << srt.error();
    // Reads the result with the project's own parser, so the test covers what a later reader gets
    // and not just the text written.
    auto read = subtitles::parse(*srt, subtitles::Format{subtitles::Format::Srt});
    ASSERT_TRUE(read) << *srt;
    // Nothing skipped and as many cues as segments: together they show that no text broke out of
    // its cue and no empty cue was lost.
    EXPECT_EQ(read->skipped, 0u) << *srt;
    const auto& cues = read->subtitles.cues;
    ASSERT_EQ(cues.size(), segments.size()) << *srt;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        SCOPED_TRACE(segments[i].json);
        EXPECT_EQ(cues[i].start_ms, segments[i].start_ms);
        EXPECT_EQ(cues[i].end_ms, segments[i].end_ms);
        EXPECT_EQ(cues[i].text, segments[i].text);
    }
}

TEST(CloudExchange, PostSendsTheFormWithTheKeyAsBearer) {
    test::HttpServer server;
    server.route("POST", "/v1/audio/transcriptions",
                 [](const test::HttpRequest&) { return test::HttpResponse::text(R"({"segments":[]})"); });
    const std::string body = multipart(kBoundary, {{"model", "whisper-1"}}, {"file", "a.wav", "audio/wav", "RIFF"});
    // The key has blanks and a tab around it, which must be gone from the Authorization header
    // below.
    auto a = post_to(url(server.url("/v1")), " \tsk-test-123 ", body);
    ASSERT_TRUE(a) << failure(a);
    EXPECT_EQ(*a, R"({"segments":[]})");

    ASSERT_EQ(server.request_count(), 1u);
    const test::HttpRequest r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "multipart/form-data; boundary=cwr-1-2-3");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer sk-test-123");
    EXPECT_EQ(r.header("User-Agent"), net::client::kUserAgent);
    EXPECT_EQ(r.body, body);
}

TEST(CloudExchange, PostFailuresAndTheirTexts) {
    test::HttpServer server;
    // The error bodies repeat a key-like string. The expected texts hold only the status, so what
    // the service says in an error must not reach the message.
    for (int status : {401, 429, 500})
        server.route("POST", fmt::format("/s{}", status), [status](const test::HttpRequest&) {
            return test::HttpResponse::text(R"({"error":{"message":"sk-echoed-back"}})", status);
        });
    // A lone 0xE9 byte is a letter in Latin-1 but not valid UTF-8.
    server.route("POST", "/latin1", [](const test::HttpRequest&) { return test::HttpResponse::text("caf\xe9"); });
    server.route("POST", "/exact", [](const test::HttpRequest&) {
        return test::HttpResponse::text(std::string(kAnswerCap, 'a'));
    });
    server.route("POST", "/over", [](const test::HttpRequest&) {
        test::HttpResponse r;
        r.omit_length = true;  // no declared size: the cut happens while reading
        // Pieces 0 to 63 are 1 MiB each and reach the cap of 67108864 bytes exactly; piece 64 adds
        // the single byte that goes over it.
        r.pieces = [](std::size_t i) -> std::optional<std::string> {
            if (i > 64) return std::nullopt;
            return std::string(i == 64 ? 1 : 1 << 20, 'a');
        };
        return r;
    });

    struct Case {
        std::string path;
        std::string key;
        std::string text;
    };
    // The last three keys hold a line break, the DEL character and a non-ASCII letter. A line
    // break in a header value could start another header, so such keys fail before a request is
    // made.
    const std::vector<Case> cases{
        {"/s401", "k", "the transcription service answered HTTP 401"},
        {"/s429", "k", "the transcription service answered HTTP 429"},
        {"/s500", "k", "the transcription service answered HTTP 500"},
        {"/latin1", "k", "the transcription service answered text that is not UTF-8"},
        {"/over", "k", "the answer is larger than 67108864 bytes"},
        {"/s401", "sk-a\nb", "the API key holds characters a header cannot carry"},
        {"/s401", "sk-\x7f", "the API key holds characters a header cannot carry"},
        {"/s401", "sk-\xc3\xa9", "the API key holds characters a header cannot carry"},
    };
    for (const Case& c : cases) {
        // Taken before the call, because the server goes on counting across the cases.
        std::size_t before = server.request_count();
        auto a = post_to(server.url(c.path), c.key);
        EXPECT_EQ(failure(a), c.text) << c.path;
        if (c.text.find("API key") != std::string::npos) {
            EXPECT_EQ(server.request_count(), before) << "nothing sent";
        }
    }

    auto exact = post_to(server.url("/exact"), "k");
    ASSERT_TRUE(exact) << failure(exact);
    EXPECT_EQ(exact->size(), kAnswerCap) << "exactly the cap is accepted";

    // Only the beginning is fixed; the rest is the reason the address could not be read.
    EXPECT_EQ(failure(post_to("not an address", "k")).rfind("the transcription address is not a URL: ", 0), 0u);
    // Nobody listens on the server's port once it is stopped.
    const std::string gone = server.url("/s401");
    server.stop();
    EXPECT_FALSE(post_to(gone, "k"));
}

TEST(CloudExchange, CancelAbandonsASlowUpload) {
    test::HttpServer server;
    server.route("POST", "/slow", [](const test::HttpRequest&) {
        test::HttpResponse r;
        r.pauses = {std::chrono::seconds(120)};  // the service "still working"
        r.pieces = [](std::size_t i) -> std::optional<std::string> {
            if (i > 0) return std::nullopt;
            return std::string(R"({"segments":[]})");
        };
        return r;
    });
    // The address is copied into the task, which runs on its own thread. The stop token handed to
    // post is what lets a cancel reach the running transfer.
    auto task = runtime::spawn([address = server.url("/slow")](std::stop_token stop) {
        return post("form", *upload_client(), address, ApiKey("k"), kBoundary, stop);
    });
    ASSERT_TRUE(task);
    ffmpeg::run::CancelToken cancel;
    // Cancelling only after the server has counted the request makes sure that a running exchange
    // is interrupted, not one that never began.
    std::thread canceller([&] {
        test::wait_until([&] { return server.request_count() > 0; });  // the upload is under way
        cancel.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // Takes over the task and blocks until either its answer or the cancel arrives.
    auto a = cancellable(std::move(*task), cancel);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined ahead of the ASSERT, which could otherwise leave the test with the thread still
    // joinable.
    canceller.join();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind, Kind::Cancelled);
    // The limit of 60 s lies far below the server's pause of 120 s, so a slow machine still passes
    // while a real wait for the answer fails.
    EXPECT_LT(waited, std::chrono::seconds(60)) << "ended long before the service answered";
    // Returning early is not enough: the server must also see its connection break, or the upload
    // would go on in the background.
    EXPECT_TRUE(server.wait_streams_broken(1, test::kPatience)) << "the connection was abandoned";

    // A token set before the first wait never waits at all.
    auto idle = runtime::spawn([] { return Answer(std::string("late")); });
    ASSERT_TRUE(idle);
    // The task may already have its answer, yet the token that is still set from above wins, and
    // "late" is dropped.
    auto b = cancellable(std::move(*idle), cancel);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind, Kind::Cancelled);
}

}  // namespace
}  // namespace cw::whisper::cloud
