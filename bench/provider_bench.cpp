// Streamed answer reading: the provider reading loop against a raw read of the same bytes
// from the same local server, and the added time to the first text fragment.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/providers/openai_compat.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace pv = cw::providers;
namespace net = cw::net;

constexpr std::size_t kPiece = 16 * 1024;
constexpr std::size_t kBodyTarget = 8 << 20;

std::string openai_event(std::string_view text) {
    json chunk = {{"id", "chatcmpl-1"},
                  {"object", "chat.completion.chunk"},
                  {"model", "gpt-bench"},
                  {"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}})}};
    return "data: " + chunk.dump() + "\n\n";
}

std::string openai_end() {
    json chunk = {{"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})}};
    return "data: " + chunk.dump() + "\n\ndata: [DONE]\n\n";
}

struct Body {
    std::string bytes;
    std::size_t events = 0;
};

Body long_answer() {
    Body b;
    while (b.bytes.size() < kBodyTarget) {
        b.bytes += openai_event("the cut starts at 00:01:12 ");
        ++b.events;
    }
    b.bytes += openai_end();
    b.events += 2;
    return b;
}

struct Fixture {
    Body big = long_answer();
    std::string small = openai_event("Hello") + openai_event(" world") + openai_end();
    std::unique_ptr<cw::test::HttpServer> server = std::make_unique<cw::test::HttpServer>();
    net::HttpClient client = net::HttpClient::with_redirect_policy({64 << 20, 2s, 60s}, std::nullopt).value();

    Fixture() {
        auto serve = [](const std::string* body) {
            return [body](const cw::test::HttpRequest&) {
                cw::test::HttpResponse r;
                r.headers = {{"Content-Type", "text/event-stream"}};
                r.chunked = true;
                r.pieces = [body](std::size_t i) -> std::optional<std::string> {
                    if (i * kPiece >= body->size()) return std::nullopt;
                    return body->substr(i * kPiece, kPiece);
                };
                return r;
            };
        };
        server->route("POST", "/big/chat/completions", serve(&big.bytes));
        server->route("POST", "/small/chat/completions", serve(&small));
    }
    pv::Endpoint endpoint(std::string_view path) const {
        return pv::Endpoint{server->url(path), std::nullopt, *pv::catalog::find("lmstudio")};
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

const pv::ChatRequest kAsk{"gpt-bench", {{pv::Role::User, "where does the intro end?", {}}}};

net::client::Request raw_request(std::string_view path) {
    net::client::Request r;
    r.url = fixture().server->url(std::string(path) + "/chat/completions");
    r.body = R"({"model":"gpt-bench","stream":true})";
    r.content_type = "application/json";
    return r;
}

void BM_RawRead(benchmark::State& state) {
    auto& f = fixture();
    auto req = raw_request("/big");
    for (auto _ : state) {
        std::size_t n = 0;
        auto r = f.client.send(req, nullptr, [&](std::string_view p) {
            n += p.size();
            return net::client::Flow::Continue;
        });
        if (!r || n != f.big.bytes.size()) state.SkipWithError("raw read failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.big.bytes.size()));
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(f.big.events), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamedAnswer(benchmark::State& state) {
    auto& f = fixture();
    auto e = f.endpoint("/big");
    for (auto _ : state) {
        std::size_t fragments = 0;
        auto r = pv::openai_compat::stream_chat_with(f.client, e, kAsk, {}, [&](std::string_view) { ++fragments; }, {});
        if (!r || fragments + 2 != f.big.events) state.SkipWithError("stream failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.big.bytes.size()));
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(f.big.events), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StreamedAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time from the start of the request to the first piece of the body (raw) or to the first
// text fragment handed to the caller (provider loop). Both stop at the end marker, so both
// open a new connection for every request.
void BM_FirstPieceRaw(benchmark::State& state) {
    auto& f = fixture();
    auto req = raw_request("/small");
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point first{};
        auto r = f.client.send(req, nullptr, [&](std::string_view p) {
            if (first == std::chrono::steady_clock::time_point{}) first = std::chrono::steady_clock::now();
            // Like the reading loop, stop at the end marker (the connection is not kept then).
            return p.find("[DONE]") == std::string_view::npos ? net::client::Flow::Continue : net::client::Flow::Stop;
        });
        if (!r) state.SkipWithError("raw read failed");
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
    }
}
BENCHMARK(BM_FirstPieceRaw)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_FirstFragment(benchmark::State& state) {
    auto& f = fixture();
    auto e = f.endpoint("/small");
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point first{};
        auto r = pv::openai_compat::stream_chat_with(f.client, e, kAsk, {}, [&](std::string_view) {
            if (first == std::chrono::steady_clock::time_point{}) first = std::chrono::steady_clock::now();
        }, {});
        if (!r) state.SkipWithError("stream failed");
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
    }
}
BENCHMARK(BM_FirstFragment)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
