// SSE decoding throughput over a chat answer as OpenAI-style services stream it: many small
// "data:" events, each a JSON chunk carrying a few characters of the answer.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "core/net/sse.h"

namespace {

// The 16 words are used in turn, so the text depends on `events` alone and each run decodes
// identical bytes.
std::string chat_stream(std::size_t events) {
    static const char* words[] = {"The", " cut", " keeps", " the", " first", " minute", ",", " then",
                                  " re", "-encodes", " with", " libx264", " at", " CRF", " 23", ".\n"};
    std::string s;
    for (std::size_t i = 0; i < events; ++i) {
        // Doubled braces are fmt's escape for single ones; the lone {} takes the word.
        s += fmt::format(
            "data: {{\"id\":\"chatcmpl-9xQ2hT7bLkV1pZs\",\"object\":\"chat.completion.chunk\","
            "\"created\":1767139200,\"model\":\"gpt-4o-mini-2024-07-18\",\"system_fingerprint\":"
            "\"fp_0ba0d124f1\",\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}},"
            "\"logprobs\":null,\"finish_reason\":null}}]}}\r\n\r\n",
            words[i % std::size(words)]);
        // A line that starts with a colon is a comment in SSE. One follows each 50th event, so
        // 8,000 events carry 160 of them.
        if (i % 50 == 49) s += ": keep-alive\r\n\r\n";
    }
    s += "data: [DONE]\r\n\r\n";
    return s;
}

void BM_SseChatStream(benchmark::State& state) {
    const std::string stream = chat_stream(8000);  // about 2 MB
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    std::size_t events = 0;
    for (auto _ : state) {
        cw::net::SseDecoder d;
        // Pieces are cut by size, not at event ends, so the decoder has to carry an unfinished
        // event from one push to the next. substr shortens the last piece to what is left.
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            auto out = d.push(std::string_view(stream).substr(at, piece));
            events += out.size();
            benchmark::DoNotOptimize(out.data());
        }
        // finish() is called on an rvalue and uses the decoder up, which is why each pass makes a
        // new one.
        benchmark::DoNotOptimize(std::move(d).finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    // kIsRate divides by the elapsed time, so this reads as events per second.
    state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SseChatStream)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace
