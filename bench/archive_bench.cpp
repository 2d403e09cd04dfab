// Extracting the two programs of a 64 MiB tar.xz (a stand-in for the pinned build) with
// archive::extract, against `xz -dc | tar -x` of the same file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/archive.h"

namespace fs = std::filesystem;

namespace {

// Data that xz shrinks about three times, like program code: runs of a small vocabulary
// of "instructions" with random bytes between them.
void write_payload(const fs::path& p, std::size_t bytes, unsigned seed) {
    // The seed fixes every byte drawn below, so each run of the benchmark packs the same data.
    std::mt19937_64 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 4096; ++i) {
        // Words are 8 to 31 bytes long: 8 plus a remainder of 0 to 23.
        std::string w(8 + rng() % 24, '\0');
        for (char& c : w) c = static_cast<char>(rng());
        words.push_back(std::move(w));
    }
    std::ofstream out(p, std::ios::binary);
    std::string buf;
    std::size_t written = 0;
    while (written < bytes) {
        buf.clear();
        while (buf.size() < (1 << 20)) {
            // About one draw in four adds six fresh random bytes, which xz cannot shrink; the
            // others repeat a word of the vocabulary, which it can.
            if (rng() % 4 == 0) {
                for (int i = 0; i < 6; ++i) buf.push_back(static_cast<char>(rng()));
            } else {
                buf += words[rng() % words.size()];
            }
        }
        // The buffer may end a little past 1 MiB, and the last one past the total, so the final
        // write is cut to leave exactly `bytes` in the file.
        std::size_t n = std::min(buf.size(), bytes - written);
        out.write(buf.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

// Owns the temporary folder with the packed archive; the unpacked sources are deleted once packed,
// and the destructor removes the rest.
struct Setup {
    fs::path dir;
    fs::path archive;
    std::uint64_t archive_size = 0;
    Setup() {
        std::string tmpl = (fs::temp_directory_path() / "cw-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        fs::create_directories(dir / "src" / "top" / "bin");
        // Grow the payload until the archive reaches 64 MiB.
        write_payload(dir / "src" / "top" / "bin" / "ffmpeg", 200u << 20, 1);
        write_payload(dir / "src" / "top" / "bin" / "ffprobe", 68u << 20, 2);
        archive = dir / "build.tar.xz";
        // Packing from inside "src" makes the entry names start with "top/", as the names
        // BM_ArchiveExtract asks for do.
        std::string cmd = "tar -C '" + (dir / "src").string() + "' -cf - top | xz -T0 -6 > '" + archive.string() + "'";
        if (std::system(cmd.c_str()) != 0) std::abort();
        archive_size = fs::file_size(archive);
        fs::remove_all(dir / "src");
    }
    ~Setup() { fs::remove_all(dir); }
};

// Built on the first call and shared by both benchmarks, which call it before their loops so that
// the slow packing is not timed.
Setup& setup() {
    static Setup s;
    return s;
}

void BM_ArchiveExtract(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        fs::path work = s.dir / "work";
        fs::create_directories(work / "out");
        std::vector<cw::archive::Wanted> wanted = {{"top/bin/ffmpeg", work / "out" / "ffmpeg"},
                                                   {"top/bin/ffprobe", work / "out" / "ffprobe"}};
        auto r = cw::archive::extract(s.archive, cw::archive::Format::TarXz, wanted, work, 2147483648ull,
                                      [] { return false; });
        if (!r) state.SkipWithError(r.error().message().c_str());
        // Deleting the output is not timed, and it lets every iteration start from an empty work
        // folder. A failed extraction gets here too, since SkipWithError does not leave the loop
        // by itself.
        state.PauseTiming();
        fs::remove_all(work);
        state.ResumeTiming();
    }
    state.counters["archive_MiB"] = static_cast<double>(s.archive_size) / (1 << 20);
}

void BM_XzPipeTar(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        fs::path work = s.dir / "work";
        fs::create_directories(work);
        // One decoding thread, and tar writes out the whole archive.
        std::string cmd = "xz -T1 -dc '" + s.archive.string() + "' | tar -x -C '" + work.string() + "'";
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("xz | tar failed");
        state.PauseTiming();
        fs::remove_all(work);
        state.ResumeTiming();
    }
    state.counters["archive_MiB"] = static_cast<double>(s.archive_size) / (1 << 20);
}

}  // namespace

// Wall time is what compares the two, as the CPU time of the piped programs is spent outside this
// process.
BENCHMARK(BM_ArchiveExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_XzPipeTar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
