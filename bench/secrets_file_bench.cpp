// Key derivation of the encrypted key file (PBKDF2-HMAC-SHA-256, 200,000 iterations)
// against the `openssl kdf` command with the same parameters. The command's figure
// includes starting a process; its 1-iteration run shows that part alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "core/secrets_file.h"

namespace {

using namespace cw::secrets_file;

// Times the same key derivation in three ways: pbkdf2_sha256 called directly, derive_keys as a
// whole, and the openssl command run through a shell. The direct call and the command take the
// same input, salt and iteration count, so their figures can be set side by side.
constexpr const char* kMachineId = "3d1219c7c4c5404aaa1f6d2a48adfda4";

void BM_Pbkdf2Master(benchmark::State& state) {
    std::array<unsigned char, 32> out{};
    auto iterations = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        // The span's length of 32 is the number of characters in kMachineId, without its closing
        // null; a value of another length needs another number here.
        pbkdf2_sha256(std::span(reinterpret_cast<const unsigned char*>(kMachineId), 32),
                      std::span(reinterpret_cast<const unsigned char*>(kDerivation.salt.data()), kDerivation.salt.size()),
                      iterations, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Pbkdf2Master)->Arg(1)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_DeriveKeys(benchmark::State& state) {
    for (auto _ : state) {
        Keys k = derive_keys(kMachineId);
        benchmark::DoNotOptimize(k.encryption);
    }
}
BENCHMARK(BM_DeriveKeys)->Unit(benchmark::kMillisecond);

void BM_OpensslKdfCommand(benchmark::State& state) {
    // The key length of 32 matches the size of out in BM_Pbkdf2Master. The salt is in single
    // quotes because popen hands the line to a shell.
    std::string cmd = fmt::format(
        "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:{} -kdfopt 'salt:{}' -kdfopt iter:{} PBKDF2",
        kMachineId, kDerivation.salt, state.range(0));
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) {
            state.SkipWithError("openssl could not be started");
            return;
        }
        char buf[256];
        while (fgets(buf, sizeof buf, p)) benchmark::DoNotOptimize(buf);
        // The output has been read to its end by now, so the command is not cut off while writing;
        // a status other than 0 stops the benchmark.
        if (pclose(p) != 0) {
            state.SkipWithError("openssl kdf failed");
            return;
        }
    }
}
BENCHMARK(BM_OpensslKdfCommand)->Arg(1)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
