// The text side of translating a 10,000-cue file, apart from the network: cutting the
// spoken cues into batches, building every prompt, reading a full answer for each batch,
// checking every answered line, and putting the translations back into the document.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/subtitles/translate.h"

namespace {

namespace tr = cw::subtitles::translate;
using cw::subtitles::Cue;

// Also the number of accepted answers expected at the end, since every cue made here has text to
// translate.
constexpr std::size_t kCues = 10'000;

std::vector<Cue> document() {
    std::vector<Cue> cues(kCues);
    for (std::size_t i = 0; i < kCues; ++i) {
        // Two cues in three carry an italic tag and a line break, the third a position override,
        // so the cleaning and restoring of markup has work to do. Doubled braces are fmt's escape:
        // cue 3 reads "{\an8}Where are we going, number 3?".
        cues[i].text = i % 3 ? fmt::format("<i>Line {}</i>, said the man\nto nobody at all", i)
                             : fmt::format("{{\\an8}}Where are we going, number {}?", i);
        // A cue every two seconds, shown for one and a half, leaves 500 ms between neighbours, so
        // no two overlap.
        cues[i].start_ms = i * 2000;
        cues[i].end_ms = i * 2000 + 1500;
    }
    return cues;
}

// What a model would answer for every batch: each asked line, slightly changed.
std::vector<std::string> answers(const std::vector<Cue>& spoken, const std::vector<tr::Range>& ranges) {
    std::vector<std::string> out;
    for (const auto& r : ranges) {
        // The reasoning block puts text in front of the first answer that the reader has to get
        // past.
        std::string a = "<think>short plan</think>";
        // Lines are numbered from 1 by their place among the spoken cues, the same numbers the
        // benchmark asks for. The text is flattened first, because an answer takes one line.
        for (std::size_t i = r.begin; i < r.end; ++i)
            a += fmt::format("{}|{} (fr)\n", i + 1, tr::one_line(spoken[i].text));
        out.push_back(std::move(a));
    }
    return out;
}

void BM_BatchOnly(benchmark::State& state) {
    const auto cues = document();
    for (auto _ : state) {
        auto spoken = tr::spoken(cues);
        benchmark::DoNotOptimize(tr::batches(spoken));
    }
}
BENCHMARK(BM_BatchOnly)->Unit(benchmark::kMillisecond);

void BM_BatchAndCheckWholeFile(benchmark::State& state) {
    const auto doc = document();
    const auto spoken0 = tr::spoken(doc);
    // The replies are made before timing starts, so the loop pays for reading them and not for
    // writing them.
    const auto replies = answers(spoken0, tr::batches(spoken0));
    for (auto _ : state) {
        // restore writes into the document, so every round starts from a fresh copy; the copy is
        // part of the measured time.
        auto cues = doc;
        auto spoken = tr::spoken(cues);
        auto ranges = tr::batches(spoken);
        std::map<std::uint64_t, std::string> results;
        std::vector<tr::Example> examples;
        std::size_t unchanged = 0;
        for (std::size_t b = 0; b < ranges.size(); ++b) {
            std::vector<tr::BatchLine> lines;
            std::vector<std::uint64_t> asked;
            for (std::size_t i = ranges[b].begin; i < ranges[b].end; ++i) {
                lines.push_back({i + 1, spoken[i].text});
                asked.push_back(i + 1);
            }
            // The first batch has no examples; later ones show the last changed line accepted
            // before them, so prompts depend on the batches being handled in order.
            auto p = tr::prompt("fr", examples, lines);
            benchmark::DoNotOptimize(p);
            auto reply = tr::read_reply(replies[b], asked);
            for (const auto& line : lines) {
                auto it = reply.find(line.number);
                // A missing or refused line leaves no result, which the count at the end then
                // reports.
                if (it == reply.end() || !tr::valid(line.text, it->second)) continue;
                if (tr::copied(line.text, it->second)) ++unchanged;
                else examples = {{line.text, it->second}};
                results[line.number] = it->second;
            }
        }
        // The translations go into the spoken cues first, and restore then moves those back into
        // the full document, so the order matters.
        tr::apply(spoken, results);
        tr::restore(cues, std::move(spoken));
        benchmark::DoNotOptimize(cues);
        benchmark::DoNotOptimize(unchanged);
        if (results.size() != kCues) state.SkipWithError("not every line was accepted");
    }
}
BENCHMARK(BM_BatchAndCheckWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace
