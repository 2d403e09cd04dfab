// Clipwright's entry point.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/logfile.h"
#include "core/net/client.h"
#include "core/panic.h"

namespace {
constexpr const char* kVersion = CLIPWRIGHT_VERSION;
}

int main(int argc, char** argv) {
    [[maybe_unused]] auto started = std::chrono::steady_clock::now();
    cw::panic::install_terminate_handler();
    // A peer that closes its socket must give a write error, not end the program.
    signal(SIGPIPE, SIG_IGN);
    cw::logfile::init(kVersion);
    cw::net::client::install_tls_provider();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Clipwright %s\n", kVersion);
            return 0;
        }
    }
    std::fprintf(stderr, "Clipwright: the window is not built yet; only --version works\n");
    return 0;
}
