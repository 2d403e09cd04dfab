// One 10 MB tool round (text pieces, then a call streamed in fragments) read by the round
// against a raw read of the same bytes from the same local server.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/chat/tool_round.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace pv = cw::providers;
namespace net = cw::net;
namespace tools = cw::chat::tools;

// The server sends a body in chunks of this size, which do not line up with event boundaries, so a
// reader has to join events across chunks.
constexpr std::size_t kPiece = 16 * 1024;
constexpr std::size_t kBodyTarget = 10 << 20;
constexpr const char* kText = "the cut starts at 00:01:12 ";

// One provider's streaming dialect. The id selects the catalog entry, base is what the round is
// given as its endpoint, and route is the full path the local server answers on. The three
// functions make ready-to-send events, which long_round joins into one body.
struct Format {
    const char* id;
    const char* base;
    const char* route;
    std::string (*text)(std::string_view t);
    std::string (*call)(std::string_view fragment, bool first);
    std::string (*end)();
};

// "{}" in a template is replaced by the JSON text of the value.
std::string event(std::string_view tmpl, std::optional<std::string_view> value = std::nullopt) {
    std::string s(tmpl);
    // The value is written as a quoted and escaped JSON string, so a fragment such as {"start":
    // travels as text inside the event. Without a value the "{}" stays as it is and means an empty
    // object.
    if (auto at = s.rfind("{}"); value && at != std::string::npos) s.replace(at, 2, json(*value).dump());
    // The blank line ends a server-sent event; without it the next event would be joined to this
    // one.
    return "data: " + s + "\n\n";
}

const Format kFormats[] = {
    {"openai", "/openai", "/openai/chat/completions",
     [](std::string_view t) { return event(R"({"choices":[{"index":0,"delta":{"content":{}}}]})", t); },
     [](std::string_view f, bool first) {
         if (first)
             return event(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"edit_segments","arguments":{}}}]}}]})", f);
         return event(R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":{}}}]}}]})", f);
     },
     [] { return event(R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})") + "data: [DONE]\n\n"; }},
    {"anthropic", "/anthropic", "/anthropic/messages",
     [](std::string_view t) { return event(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":{}}})", t); },
     [](std::string_view f, bool first) {
         std::string s;
         // The opening event names the tool and carries no arguments; these follow in deltas with
         // the same index 1, the text being block 0.
         if (first)
             s = event(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"call_1","name":"edit_segments","input":{}}})");
         return s + event(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":{}}})", f);
     },
     [] { return event(R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})") + event(R"({"type":"message_stop"})"); }},
    {"gemini", "/gemini", "/gemini/models/m:streamGenerateContent",
     [](std::string_view t) { return event(R"({"candidates":[{"content":{"role":"model","parts":[{"text":{}}]},"index":0}]})", t); },
     [](std::string_view, bool first) {
         // An empty answer to a later fragment is how long_round learns that this format cannot
         // split a call.
         if (!first) return std::string();
         return event(R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"edit_segments","args":{"mode":"keep"}}}]},"index":0}]})");
     },
     [] { return event(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"."}]},"finishReason":"STOP"}]})"); }},
};

std::string long_round(const Format& f) {
    std::string b;
    while (b.size() < kBodyTarget / 2) b += f.text(kText);
    // The fragments join into one JSON object: this opens the segments array, the loop below adds
    // elements that end in a comma, and the last call adds an element without one and closes array
    // and object.
    b += f.call("{\"mode\":\"keep\",\"segments\":[", true);
    // Gemini sends a call whole: its second half is text again.
    const bool fragments = !f.call("", false).empty();
    // The target is a floor: the loop stops at the first event that reaches it, and the closing
    // events come on top.
    while (b.size() < kBodyTarget)
        b += fragments ? f.call("{\"start\":\"00:00:01\",\"end\":\"00:00:02\"},", false) : f.text(kText);
    b += f.call("{\"start\":\"00:00:03\",\"end\":\"00:00:04\"}]}", false);
    return b + f.end();
}

struct Fixture {
    std::vector<std::string> bodies;
    // Declared after the bodies, so it is destroyed before them; its handlers hold pointers into
    // that vector.
    std::unique_ptr<cw::test::HttpServer> server = std::make_unique<cw::test::HttpServer>();
    // A cap above the body: the round reads all of it.
    net::HttpClient client = net::HttpClient::with_redirect_policy({64 << 20, 2s, 60s}, std::nullopt).value();

    Fixture() {
        // The handlers keep the address of their body, so the vector must not reallocate while it
        // is filled.
        bodies.reserve(std::size(kFormats));
        for (const auto& f : kFormats) {
            bodies.push_back(long_round(f));
            const std::string* body = &bodies.back();
            server->route("POST", f.route, [body](const cw::test::HttpRequest&) {
                cw::test::HttpResponse r;
                r.headers = {{"Content-Type", "text/event-stream"}};
                r.chunked = true;
                // Piece i starts at i * 16384 and the last one is cut short by substr. A body just
                // over 10 MiB goes out as pieces 0 to 640, and piece 641 starts past its end and
                // finishes the response.
                r.pieces = [body](std::size_t i) -> std::optional<std::string> {
                    if (i * kPiece >= body->size()) return std::nullopt;
                    return body->substr(i * kPiece, kPiece);
                };
                return r;
            });
        }
    }
};

Fixture& fixture() {
    // The bodies and the server are built once and shared by both benchmarks, so they read the
    // same bytes.
    static Fixture f;
    return f;
}

void BM_RawRead(benchmark::State& state) {
    auto& f = fixture();
    // The benchmark argument, 0 to 2, indexes kFormats and bodies alike; the constructor fills
    // them in the same order.
    const auto i = static_cast<std::size_t>(state.range(0));
    net::client::Request req;
    req.url = f.server->url(kFormats[i].route);
    req.body = R"({"model":"m","stream":true})";
    req.content_type = "application/json";
    for (auto _ : state) {
        std::size_t n = 0;
        auto r = f.client.send(req, nullptr, [&](std::string_view p) {
            n += p.size();
            return net::client::Flow::Continue;
        });
        // Counting the bytes makes sure that a response cut short is not reported as a fast one.
        if (!r || n != f.bodies[i].size()) state.SkipWithError("raw read failed");
    }
    state.SetLabel(kFormats[i].id);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bodies[i].size()));
}
BENCHMARK(BM_RawRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ToolRound(benchmark::State& state) {
    auto& f = fixture();
    const auto i = static_cast<std::size_t>(state.range(0));
    // The round gets the base address and not the route, so it has to build the provider's path by
    // itself, as in real use.
    pv::Endpoint e{f.server->url(kFormats[i].base), std::nullopt, *pv::catalog::find(kFormats[i].id)};
    e.api_key.emplace("bench-key");
    const pv::ChatRequest request{"m", {{pv::Role::User, "keep the good parts", {}}}};
    const tools::ToolInput input;
    for (auto _ : state) {
        std::string buffer;
        std::size_t pieces = 0;
        auto r = tools::stream_chat_tools(input, buffer, "earlier", [&](std::string_view) { ++pieces; }, f.client, e,
                                          request, {});
        // However many fragments a body holds, they belong to a single call, so any other number
        // means they were joined wrongly.
        if (!r || r->calls.size() != 1) state.SkipWithError(r ? "no call" : r.error().message().c_str());
        benchmark::DoNotOptimize(pieces);
    }
    state.SetLabel(kFormats[i].id);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bodies[i].size()));
}
BENCHMARK(BM_ToolRound)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
