// Clipwright's entry point.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "app/startup/perf.h"
#include "app/startup/start.h"
#include "core/log.h"
#include "core/logfile.h"
#include "core/net/client.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/session_bus.h"

int main(int argc, char** argv) {
    using namespace cw::app;
    // The measurements count from the process's start, its loading before this line included.
    const auto started = cw::app::perf::process_started();
    cw::panic::install_terminate_handler();
    // A peer that closes its socket must give a write error, not end the program.
    signal(SIGPIPE, SIG_IGN);
    // Before any thread or library looks for a session bus: without one, none is launched.
    cw::session_bus::never_autolaunch();
    cw::logfile::init(start::kVersion);
    cw::net::client::install_tls_provider();

    start::Args args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    auto invocation = start::start(args);
    if (auto* refusal = std::get_if<start::Refusal>(&invocation)) {
        std::fprintf(stderr, "Clipwright: %s\n", refusal->text.c_str());
        return 2;
    }
    if (std::holds_alternative<start::Version>(invocation)) {
        std::printf("Clipwright %s\n", start::kVersion);
        return 0;
    }
    if (std::holds_alternative<start::QuitRunningCopy>(invocation)) return start::quit_exchange(cw::paths::data_dir());
    int status = start::run(std::move(std::get<start::Run>(invocation).options), started);
    // The application is gone (its writers joined), the lock released: end here, so that
    // detached workers never meet statics being destroyed.
    cw::log::flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
