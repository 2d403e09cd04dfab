/*
 * Plays an Ollama server for tests by running the test binary itself as a second process. A small
 * script starts the binary on a single gtest case, which serves canned replies and writes its port
 * and process id to a report file. The script hands the path of that file to the helper in an
 * environment variable, and the waiting test polls for the file before it reads both numbers.
 */
#include "support/ollama_stand_in.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/skip.h"
#include "support/tempdir.h"

namespace cw::test {
namespace {

constexpr const char* kReportVar = "CW_OLLAMA_STAND_IN_REPORT";

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

HttpResponse ndjson(std::string lines) {
    HttpResponse r = HttpResponse::text(std::move(lines));
    r.headers = {{"Content-Type", "application/x-ndjson"}};
    return r;
}

}  // namespace

void route_ollama_native_api(HttpServer& server) {
    server.route("GET", "/", [](const HttpRequest&) { return HttpResponse::text("Ollama is running"); });
    server.route("GET", "/api/tags", [](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(
            R"({"models":[{"name":"llama3.2:1b","model":"llama3.2:1b","size":1321098329,)"
            R"("modified_at":"2024-10-01T12:00:00.000000+02:00"},{"model":"qwen2.5:0.5b","size":397821319}]})");
        r.headers = {{"Content-Type", "application/json"}};
        return r;
    });
    server.route("POST", "/api/chat", [](const HttpRequest&) {
        return ndjson(
            "{\"message\":{\"role\":\"assistant\",\"content\":\"Hel\"},\"done\":false}\n"
            "{\"message\":{\"role\":\"assistant\",\"content\":\"lo\"},\"done\":false}\n"
            "{\"message\":{\"role\":\"assistant\",\"content\":\"\"},\"done\":true,\"done_reason\":\"stop\"}\n");
    });
    server.route("POST", "/api/pull", [](const HttpRequest&) {
        return ndjson(
            "{\"status\":\"pulling manifest\"}\n"
            "{\"status\":\"downloading\",\"completed\":5,\"total\":10}\n"
            "{\"status\":\"success\"}\n");
    });
}

StandInOllama write_stand_in_ollama(const std::filesystem::path& folder, bool exit_at_once) {
    StandInOllama s{folder / "ollama", folder / "ollama.report"};
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string body = "[ \"$1\" = serve ] && [ $# = 1 ] || exit 2\n";
    if (exit_at_once) body += "exit 0\n";
    // exec replaces the shell, so the pid in the report is that of the process started from the
    // script, and a signal sent to it reaches the server.
    body += std::string(kReportVar) + "=" + shell_quoted(s.report.string()) + " exec " + shell_quoted(exe) +
            " --gtest_filter=HelperProcess.OllamaStandIn >/dev/null 2>&1\n";
    write_script(s.program, body);
    return s;
}

std::optional<StandInRunning> wait_stand_in(const StandInOllama& s, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(s.report)) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The file's existence is enough to start reading, because the helper renames it into place
    // only once it is complete.
    std::istringstream in(read_bytes(s.report));
    StandInRunning r;
    in >> r.port >> r.pid;
    return r;
}

// Run only as the stand-in `ollama serve`; suites named HelperProcess are not in the CTest list.
TEST(HelperProcess, OllamaStandIn) {
    const char* report = std::getenv(kReportVar);
    // Without the variable there is nowhere to report to, so an ordinary run of the test binary
    // skips this case instead of hanging in it.
    if (!report) CW_SKIP() << "the stand-in ollama of the local Ollama tests";
    HttpServer server;
    route_ollama_native_api(server);
    std::string tmp = std::string(report) + ".tmp";
    write_bytes(tmp, std::to_string(server.port()) + " " + std::to_string(::getpid()));
    std::filesystem::rename(tmp, report);
    // pause() returns after a handled signal, hence the loop; the process serves until a signal
    // ends it.
    for (;;) ::pause();
}

}  // namespace cw::test
