// Clipwright's entry point.
#include <cstdio>
#include <cstring>

#include "core/panic.h"

int main(int argc, char** argv) {
    cw::panic::install_terminate_handler();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Clipwright %s\n", CLIPWRIGHT_VERSION);
            return 0;
        }
    }
    std::fprintf(stderr, "Clipwright: the window is not built yet; only --version works\n");
    return 0;
}
