// Streamed answer reading: the provider reading loop against a raw read of the same bytes
// from the same local server, and the added time to the first text fragment.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/providers/session.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace pv = cw::providers;
namespace net = cw::net;

// Measures reading a streamed answer in four wire formats, from a local server that one shared
// Fixture sets up with ready-made bodies. Each format's long body is read once as raw bytes
// through the HTTP client and once through stream_chat, so the gap between the two is the cost of
// decoding. A short answer serves the two benchmarks that time the first piece and the first
// fragment. The format's index in kFormats selects both its routes and its body, so the two lists
// must keep the same order.
constexpr std::size_t kPiece = 16 * 1024;
// 8 MiB is 512 pieces of 16 KiB; with the end of the answer added, a long body takes at least 513.
constexpr std::size_t kBodyTarget = 8 << 20;

// One server-sent event: a "data: " line closed by a blank line, which is what marks the event's
// end for the reader.
std::string openai_event(std::string_view text) {
    json chunk = {{"id", "chatcmpl-1"},
                  {"object", "chat.completion.chunk"},
                  {"model", "gpt-bench"},
                  {"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}})}};
    return "data: " + chunk.dump() + "\n\n";
}

// Two events in one string: a chunk with an empty delta and the finish reason, then the [DONE]
// marker that BM_FirstPieceRaw looks for.
std::string openai_end() {
    json chunk = {{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}};
    return "data: " + chunk.dump() + "\n\ndata: [DONE]\n\n";
}

std::string sse(const json& data) { return "data: " + data.dump() + "\n\n"; }

// The four formats: one event or line carrying a fragment, and the end of an answer.
struct Format {
    // Serves both as the benchmark's label and as the key that Fixture::endpoint looks up in the
    // provider catalogue.
    const char* id;
    const char* base;   // the base address's path
    const char* route;  // where the chat request goes
    // Plain function pointers, so the lambdas in kFormats can be stored here only as long as they
    // capture nothing.
    std::string (*event)(std::string_view text);
    std::string (*end)();
};

const Format kFormats[] = {
    {"openai_compatible", "/openai", "/openai/chat/completions", openai_event, openai_end},
    {"anthropic", "/anthropic", "/anthropic/messages",
     [](std::string_view t) {
         return sse({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", t}}}});
     },
     [] { return sse({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}) + sse({{"type", "message_stop"}}); }},
    {"gemini", "/gemini", "/gemini/models/gpt-bench:streamGenerateContent",
     [](std::string_view t) {
         return sse({{"candidates", json::array({{{"content", {{"role", "model"}, {"parts", json::array({{{"text", t}}})}}},
                                                  {"index", 0}}})}});
     },
     [] {
         // Unlike the other ends, this one carries a visible text of its own, a full stop, beside
         // the finish reason.
         return sse({{"candidates", json::array({{{"content", {{"role", "model"}, {"parts", json::array({{{"text", "."}}})}}},
                                                  {"finishReason", "STOP"}}})}});
     }},
    {"ollama", "/ollama", "/ollama/api/chat",
     [](std::string_view t) {
         // This format has no "data: " prefix and no blank line: each JSON object is a line, ended
         // by one newline.
         return json{{"model", "gpt-bench"}, {"message", {{"role", "assistant"}, {"content", t}}}, {"done", false}}.dump() +
                "\n";
     },
     [] { return json{{"model", "gpt-bench"}, {"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}}.dump() + "\n"; }},
};

struct Body {
    std::string bytes;
    std::size_t events = 0;
};

// Adds whole events until the target is reached, so no event is cut short and the body runs
// slightly over 8 MiB. The end counts as one event even where it writes two, and BM_StreamedAnswer
// allows for that one when it compares counts.
Body long_answer(const Format& f) {
    Body b;
    while (b.bytes.size() < kBodyTarget) {
        b.bytes += f.event("the cut starts at 00:01:12 ");
        ++b.events;
    }
    b.bytes += f.end();
    ++b.events;
    return b;
}

// The server's handlers hold pointers into big and small, so both must stay in place while it
// runs. Members are destroyed in reverse order, so with server declared after them it goes first.
struct Fixture {
    std::vector<Body> big;
    std::string small = openai_event("Hello") + openai_event(" world") + openai_end();
    std::unique_ptr<cw::test::HttpServer> server = std::make_unique<cw::test::HttpServer>();
    net::HttpClient client = net::HttpClient::with_redirect_policy({64 << 20, 2s, 60s}, std::nullopt).value();

    Fixture() {
        // Makes a handler that keeps only a pointer to the body and cuts pieces out of it on
        // demand, so a request does not copy the 8 MiB whole.
        auto serve = [](const std::string* body) {
            return [body](const cw::test::HttpRequest&) {
                cw::test::HttpResponse r;
                r.headers = {{"Content-Type", "text/event-stream"}};
                r.chunked = true;
                r.pieces = [body](std::size_t i) -> std::optional<std::string> {
                    // An empty optional ends the answer. A body of 40000 bytes gives pieces 0 and
                    // 1 of 16384 bytes and piece 2 of 7232; for i = 3 the offset 49152 is past the
                    // end.
                    if (i * kPiece >= body->size()) return std::nullopt;
                    return body->substr(i * kPiece, kPiece);
                };
                return r;
            };
        };
        // Room for all formats is taken beforehand, because a push_back that moved the vector's
        // storage would leave the server with pointers to the old bodies.
        big.reserve(std::size(kFormats));
        for (const auto& f : kFormats) {
            big.push_back(long_answer(f));
            server->route("POST", f.route, serve(&big.back().bytes));
        }
        server->route("POST", "/small/chat/completions", serve(&small));
    }
    pv::Endpoint endpoint(std::string_view path, std::string_view id = "lmstudio") const {
        // The catalogue's answer is dereferenced at once, so id must be one that the catalogue
        // holds.
        pv::Endpoint e{server->url(path), std::nullopt, *pv::catalog::find(id)};
        e.api_key.emplace("bench-key");
        return e;
    }
};

// Built on the first call and shared by the benchmarks, which fetch it before their loops so that
// making the long bodies is not timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

const pv::ChatRequest kAsk{"gpt-bench", {{pv::Role::User, "where does the intro end?", {}}}};

net::client::Request raw_request(std::string_view route) {
    net::client::Request r;
    r.url = fixture().server->url(route);
    // The server's handler ignores the request it gets, so this body has no effect on what comes
    // back.
    r.body = R"({"model":"gpt-bench","stream":true})";
    r.content_type = "application/json";
    return r;
}

// Argument: the format (0 OpenAI, 1 Anthropic, 2 Gemini, 3 Ollama).
void BM_RawRead(benchmark::State& state) {
    auto& f = fixture();
    const auto& format = kFormats[state.range(0)];
    const Body& body = f.big[static_cast<std::size_t>(state.range(0))];
    auto req = raw_request(format.route);
    for (auto _ : state) {
        std::size_t n = 0;
        auto r = f.client.send(req, nullptr, [&](std::string_view p) {
            n += p.size();
            return net::client::Flow::Continue;
        });
        // Comparing the count with the body's size makes a read that ended early fail instead of
        // passing for a fast one.
        if (!r || n != body.bytes.size()) state.SkipWithError("raw read failed");
    }
    state.SetLabel(format.id);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.bytes.size()));
    // The counter holds the events of one iteration; the flag has the library multiply it by the
    // iterations and divide by the time.
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(body.events), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RawRead)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamedAnswer(benchmark::State& state) {
    auto& f = fixture();
    const auto& format = kFormats[state.range(0)];
    const Body& body = f.big[static_cast<std::size_t>(state.range(0))];
    auto e = f.endpoint(format.base, format.id);
    for (auto _ : state) {
        std::size_t fragments = 0;
        auto r = pv::session::stream_chat(f.client, e, kAsk, {}, [&](std::string_view) { ++fragments; });
        // The end was counted as an event but need not yield text, so one fragment may be missing:
        // with 101 events, 100 fragments pass and 99 fail.
        if (!r || fragments + 1 < body.events) state.SkipWithError("stream failed");
    }
    state.SetLabel(format.id);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.bytes.size()));
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(body.events), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StreamedAnswer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time from the start of the request to the first piece of the body (raw) or to the first
// text fragment handed to the caller (provider loop). Both stop at the end marker, so both
// open a new connection for every request.
void BM_FirstPieceRaw(benchmark::State& state) {
    auto& f = fixture();
    auto req = raw_request("/small/chat/completions");
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point first{};
        auto r = f.client.send(req, nullptr, [&](std::string_view p) {
            // The zero time point means that nothing has arrived yet, so later pieces leave the
            // first arrival as it was.
            if (first == std::chrono::steady_clock::time_point{}) first = std::chrono::steady_clock::now();
            // Like the reading loop, stop at the end marker (the connection is not kept then).
            return p.find("[DONE]") == std::string_view::npos ? net::client::Flow::Continue : net::client::Flow::Stop;
        });
        if (!r) state.SkipWithError("raw read failed");
        // Only the span up to the first piece is reported, which is why the benchmark is
        // registered with UseManualTime; the rest of the exchange is left out.
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
    }
}
BENCHMARK(BM_FirstPieceRaw)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_FirstFragment(benchmark::State& state) {
    auto& f = fixture();
    // The base path is enough here: the session's request has to land on /small/chat/completions,
    // the route the fixture registers for the short answer.
    auto e = f.endpoint("/small");
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point first{};
        auto r = pv::session::stream_chat_with(f.client, e, kAsk, {}, [&](std::string_view) {
            if (first == std::chrono::steady_clock::time_point{}) first = std::chrono::steady_clock::now();
        }, {});
        if (!r) state.SkipWithError("stream failed");
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
    }
}
BENCHMARK(BM_FirstFragment)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
