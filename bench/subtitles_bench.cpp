// Subtitle reading costs: a 10,000-cue SubRip file read and parsed, against reading the
// same bytes into memory; and the statistical detection of a 1 MB windows-1252 file.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/file_bytes.h"
#include "core/subtitles/encodings.h"
#include "core/subtitles/io.h"

namespace fs = std::filesystem;

namespace {

// Owns one temporary folder: made on construction, or the program aborts, and removed on
// destruction.
struct Scratch {
    fs::path dir;
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "cw-subtitles-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        // The error code form keeps a failed removal from throwing out of a destructor.
        fs::remove_all(dir, ec);
    }
};

// Made on first use and shared from then on; being static, it is removed when the program ends
// normally.
const Scratch& scratch() {
    static Scratch s;
    return s;
}

void write(const fs::path& p, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file can be read as soon as write() returns.
    std::ofstream(p, std::ios::binary) << bytes;
}

const fs::path& srt_10k() {
    // The file is written once, by whichever benchmark asks first; later calls only return the
    // path.
    static const fs::path p = [] {
        std::string text;
        for (int i = 0; i < 10'000; ++i) {
            // A cue starts every 2,500 ms and lasts 2,000, so no two overlap. The last one starts
            // at 24,997,500 ms, or 06:56:37,500.
            std::uint64_t s = static_cast<std::uint64_t>(i) * 2500;
            auto clock = [](std::uint64_t ms) {
                // Cue 25 starts at 62,500 ms and is written 00:01:02,500.
                return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60,
                                   ms % 1000);
            };
            text += fmt::format("{}\n{} --> {}\n<i>Cue number {}</i> says something\non two lines, d\xC3\xA9j\xC3\xA0.\n\n",
                                i + 1, clock(s), clock(s + 2000), i);
        }
        fs::path out = scratch().dir / "big.srt";
        write(out, text);
        return out;
    }();
    return p;
}

// French sentences in windows-1252 ("\x92" is its right single quote).
std::string windows_1252_mb() {
    // The second sentence's literal is split after \xC7 because the next letter, a, is a hex digit
    // and would be read as part of the escape.
    const std::string line =
        "Il \xE9tait d\xE9j\xE0 l\xE0, pr\xE8s de la for\xEAt, o\xF9 l\x92on entend le gar\xE7on chanter.\r\n"
        "\xC7" "a co\xFBte cher, h\xE9las ; apr\xE8s la f\xEAte, nous sommes all\xE9s \xE0 la plage.\r\n";
    // Whole copies are added until 1,048,576 bytes are reached, so the result runs over by less
    // than one copy and no sentence is cut.
    std::string out;
    while (out.size() < (1 << 20)) out += line;
    return out;
}

void BM_ReadAndParseSrt10k(benchmark::State& state) {
    // Fetched before the loop, so making the file is not timed.
    const fs::path& p = srt_10k();
    for (auto _ : state) {
        auto r = cw::subtitles::read_file_with(p, std::nullopt);
        // The cue count is checked so that a parse that stops early cannot pass for a fast one.
        if (!r || r->subtitles.cues.size() != 10'000) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(p)));
}
BENCHMARK(BM_ReadAndParseSrt10k)->Unit(benchmark::kMillisecond);

// The baseline: it reads the same file and reports bytes the same way, so the two throughputs
// compare directly.
void BM_ReadBytesSrt10k(benchmark::State& state) {
    const fs::path& p = srt_10k();
    for (auto _ : state) {
        auto r = cw::file_bytes::read_whole(p);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(p)));
}
BENCHMARK(BM_ReadBytesSrt10k)->Unit(benchmark::kMillisecond);

void BM_DetectWindows1252_1MB(benchmark::State& state) {
    // Static because the library may call this function several times while it settles on a number
    // of passes; the text is built only once.
    static const std::string bytes = windows_1252_mb();
    for (auto _ : state) {
        auto name = cw::subtitles::encodings::detect(bytes).name;
        if (name != "windows-1252") state.SkipWithError("detected another encoding");
        benchmark::DoNotOptimize(name);
    }
}
BENCHMARK(BM_DetectWindows1252_1MB)->Unit(benchmark::kMillisecond);

// Detection plus strict decoding and line-end normalisation: what reading such a file costs.
void BM_DecodeWindows1252_1MB(benchmark::State& state) {
    static const std::string bytes = windows_1252_mb();
    for (auto _ : state) {
        auto d = cw::subtitles::decode_with(bytes, std::nullopt);
        // The name is checked as well, since a wrong guess could still decode without an error and
        // measure another path.
        if (!d || d->encoding != "windows-1252") state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_DecodeWindows1252_1MB)->Unit(benchmark::kMillisecond);

}  // namespace
