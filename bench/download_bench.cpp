// A 256 MiB download over 127.0.0.1 through fetch_checked (write, SHA-256, flush to disk),
// against the curl program discarding the body plus sha256sum reading the same bytes from a file.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "core/checked_download.h"
#include "support/http_server.h"

namespace {

namespace cd = cw::checked_download;
constexpr std::size_t kPiece = 1 << 20;
constexpr std::size_t kPieces = 256;
// Widened before multiplying: 1,048,576 × 256 = 268,435,456 bytes.
constexpr std::uint64_t kTotal = std::uint64_t(kPiece) * kPieces;

// The file on disk, the expected digest and the served body all come from the same block repeated
// kPieces times, so they agree by construction. Changing the block or the count in one place only
// would make the checked download fail.
struct Fixture {
    std::filesystem::path dir;
    std::string block;
    std::string sha;
    std::unique_ptr<cw::test::HttpServer> server;

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cw-bench-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        // The fixed seed gives the same bytes, and so the same digest, on every run.
        std::mt19937_64 rng(42);
        block.resize(kPiece);
        for (auto& c : block) c = static_cast<char>(rng());
        std::ofstream out(dir / "source.bin", std::ios::binary);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        // Writing and hashing piece by piece keeps 1 MiB in memory instead of 256.
        for (std::size_t i = 0; i < kPieces; ++i) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            EVP_DigestUpdate(ctx, block.data(), block.size());
        }
        unsigned char md[32];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, md, &n);
        EVP_MD_CTX_free(ctx);
        sha = cd::hex(std::string_view(reinterpret_cast<const char*>(md), n));
        server = std::make_unique<cw::test::HttpServer>();
        // The handler captures `this` and reads `block` while serving, so the fixture must stay at
        // one address and outlive the server.
        server->route("GET", "/big", [this](const auto&) {
            cw::test::HttpResponse r;
            r.content_length = kTotal;
            r.pieces = [this](std::size_t i) -> std::optional<std::string> {
                // Pieces 0 to 255 carry the body; index 256 ends it, exactly at the announced
                // content_length.
                if (i >= kPieces) return std::nullopt;
                return block;
            };
            return r;
        });
    }
    ~Fixture() {
        // The server goes first, while the members its handlers read still exist, and only then
        // the folder.
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    // Set up on the first call and shared, so neither benchmark pays for a second 256 MiB source
    // file.
    static Fixture f;
    return f;
}

void BM_FetchChecked256MiB(benchmark::State& state) {
    auto& f = fixture();
    // The first value is 512 MiB, twice the size of the body. The client is made once and reused
    // by all iterations.
    auto client = cw::net::HttpClient::with_redirect_policy(
                      {std::uint64_t(512) << 20, std::chrono::seconds(15), std::chrono::seconds(1800)}, std::nullopt)
                      .value();
    for (auto _ : state) {
        auto r = cd::fetch_checked(client, f.server->url("/big"), f.dir / "out.bin", kTotal, f.sha, nullptr);
        if (!r) state.SkipWithError(r.error().message().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_CurlToDevNullPlusSha256sum(benchmark::State& state) {
    auto& f = fixture();
    // `&&` makes the shell's status non-zero if either program fails, which the check in the loop
    // relies on.
    std::string cmd = "curl -s -o /dev/null " + f.server->url("/big") + " && sha256sum " +
                      (f.dir / "source.bin").string() + " > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl or sha256sum failed");
    // Counted as kTotal, although the bytes are handled twice, so that the rate compares directly
    // with the checked download's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// Wall time is needed here: the curl side works in child processes, and waiting on the socket or
// the disk uses no CPU time.
BENCHMARK(BM_FetchChecked256MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CurlToDevNullPlusSha256sum)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
