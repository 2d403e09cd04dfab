// Clipwright's entry point.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/logfile.h"
#include "core/panic.h"

namespace {
constexpr const char* kVersion = CLIPWRIGHT_VERSION;
}

int main(int argc, char** argv) {
    [[maybe_unused]] auto started = std::chrono::steady_clock::now();
    cw::panic::install_terminate_handler();
    cw::logfile::init(kVersion);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Clipwright %s\n", kVersion);
            return 0;
        }
    }
    std::fprintf(stderr, "Clipwright: the window is not built yet; only --version works\n");
    return 0;
}
