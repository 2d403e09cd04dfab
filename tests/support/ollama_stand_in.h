// A stand-in for the `ollama` program: an executable script that runs this test program as
// a helper serving a small part of Ollama's native API ("/", "/api/tags", "/api/chat",
// "/api/pull") on 127.0.0.1, on a port of its own that it writes into a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/http_server.h"

namespace cw::test {

// The native API's answers, as the stand-in serves them.
void route_ollama_native_api(HttpServer& server);

struct StandInOllama {
    std::filesystem::path program;  // the executable "ollama" in the folder given
    std::filesystem::path report;   // where the running stand-in writes "<port> <pid>"
};

// Writes `folder`/ollama. With `exit_at_once` the stand-in ends as soon as it starts.
StandInOllama write_stand_in_ollama(const std::filesystem::path& folder, bool exit_at_once = false);

struct StandInRunning {
    std::uint16_t port = 0;
    pid_t pid = 0;
};

// Waits (at most `limit`) for the stand-in's report.
std::optional<StandInRunning> wait_stand_in(const StandInOllama& s, std::chrono::milliseconds limit);

}  // namespace cw::test
