// Parsing a 1 MiB answer holding eight action blocks, against nlohmann::json::parse of the
// same eight block bodies alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/chat/parser.h"

using namespace cw;
namespace fs = std::filesystem;

namespace {

// The bodies are made once, on the first call, and live until the program ends, so both benchmarks
// read the same strings.
const std::vector<std::string>& bodies() {
    static const std::vector<std::string> b = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 8; ++i) {
            nlohmann::json spans = nlohmann::json::array();
            // The start is a number and the end a string, so both forms of time are parsed. Span 7
            // is {"start": 70, "end": "00:00:7.5"}.
            for (int s = 0; s < 40; ++s) spans.push_back({{"start", s * 10}, {"end", "00:00:" + std::to_string(s) + ".5"}});
            out.push_back(nlohmann::json{{"action", "edit_segments"},
                                         {"mode", "keep"},
                                         {"output", "part_" + std::to_string(i) + ".mp4"},
                                         {"description", "keep the spoken parts"},
                                         {"segments", spans}}
                              .dump(2));
        }
        return out;
    }();
    return b;
}

std::string answer() {
    const std::string prose = "The cut keeps every spoken part; silences were measured beforehand with `analyze`.\n";
    std::string text;
    // A slice is 1,048,576 / 9 = 116,508 bytes. Prose fills a slice until another line would not
    // fit, then a block goes in across the boundary: the first starts just below 116,508, the
    // second just below 233,016. Eight blocks thus lie evenly through the text, with prose before
    // each and after the last.
    const std::size_t slice = (1 << 20) / 9;
    for (const auto& body : bodies()) {
        while (text.size() % slice + prose.size() < slice) text += prose;
        // Prose ends in a newline, so the opening fence starts a line of its own.
        text += "```json\n" + body + "\n```\n";
    }
    while (text.size() < (1 << 20)) text += prose;
    return text;
}

// Holds a clip that exists on disk for as long as the benchmark runs; the process id in the name
// keeps simultaneous runs apart.
struct Folder {
    Folder() {
        dir = fs::temp_directory_path() / ("cw-parser-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is used.
        std::ofstream(dir / "clip.mp4") << "v";
    }
    ~Folder() { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

static void BM_ParseResponse1MiB8Blocks(benchmark::State& state) {
    Folder folder;
    const std::optional<fs::path> video = folder.dir / "clip.mp4";
    const std::string text = answer();
    for (auto _ : state) {
        auto parsed = chat::parser::parse_response(text, video);
        if (parsed.actions.size() != 8) state.SkipWithError("not eight actions");
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseResponse1MiB8Blocks)->Unit(benchmark::kMicrosecond);

// No byte rate is set here, because the bodies are far smaller than the full answer; compare the
// times per iteration.
static void BM_NlohmannParseOfTheEightBodies(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& body : bodies()) benchmark::DoNotOptimize(nlohmann::json::parse(body));
}
BENCHMARK(BM_NlohmannParseOfTheEightBodies)->Unit(benchmark::kMicrosecond);
