#include "core/providers/ollama_setup_local.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/providers/catalog.h"
#include "core/providers/models.h"
#include "core/providers/ollama.h"
#include "core/runtime.h"
#include "support/children.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/ollama_stand_in.h"
#include "support/refused_threads.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace {

namespace os = cw::providers::ollama_setup;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cw::paths::SystemKind;
using cw::test::HttpResponse;
using cw::test::HttpServer;
using Paths = std::vector<fs::path>;

cw::net::HttpClient shared() { return cw::net::HttpClient::shared().value(); }

// Looks for the thread by name in /proc, where `comm` ends with a line feed, so the compared
// string needs one too.
bool serve_thread_running() {
    for (const auto& t : fs::directory_iterator("/proc/self/task"))
        if (cw::test::read_bytes(t.path() / "comm") == "ollama-serve\n") return true;
    return false;
}

TEST(OllamaLocations, PathKeepsAbsoluteEntriesInOrder) {
    // Empty and relative entries are dropped, since both would depend on the current folder; order
    // and duplicates stay.
    EXPECT_EQ(os::Locations::split_path(":/opt/x::relative/bin:/usr/bin"), (Paths{"/opt/x", "/usr/bin"}));
    EXPECT_EQ(os::Locations::split_path(""), Paths{});
    EXPECT_EQ(os::Locations::split_path("/a:/a"), (Paths{"/a", "/a"}));
}

TEST(OllamaLocations, CandidatesBySystem) {
    os::Locations bare;
    EXPECT_EQ(bare.candidates(), (Paths{"/usr/local/bin/ollama", "/usr/bin/ollama", "/snap/bin/ollama"}));

    // /usr/bin/ollama comes out twice, once from PATH and once as a fixed place. That costs no
    // more than a second look, because find stops at the first hit.
    os::Locations l{{"/opt/x", "/usr/bin"}, fs::path("/home/u"), fs::path("/la"), fs::path("/pf"), SystemKind::Linux};
    EXPECT_EQ(l.candidates(), (Paths{"/opt/x/ollama", "/usr/bin/ollama", "/usr/local/bin/ollama", "/usr/bin/ollama",
                                     "/snap/bin/ollama", "/home/u/.local/bin/ollama"}));
    l.system = SystemKind::MacOs;
    EXPECT_EQ(l.candidates(),
              (Paths{"/opt/x/ollama", "/usr/bin/ollama", "/usr/local/bin/ollama", "/opt/homebrew/bin/ollama",
                     "/home/u/.local/bin/ollama", "/Applications/Ollama.app/Contents/Resources/ollama",
                     "/home/u/Applications/Ollama.app/Contents/Resources/ollama"}));
    l.system = SystemKind::Windows;
    // The home folder is still set here but adds nothing on Windows, and a root that is unset
    // below drops its candidate instead of giving a relative path.
    l.path_dirs = {"/w"};
    EXPECT_EQ(l.candidates(), (Paths{"/w/ollama.exe", "/la/Programs/Ollama/ollama.exe", "/pf/Ollama/ollama.exe"}));
    l.local_app_data.reset();
    l.program_files.reset();
    EXPECT_EQ(l.candidates(), (Paths{"/w/ollama.exe"}));
}

TEST(OllamaLocations, FindTakesTheFirstRegularFile) {
    cw::test::TempDir dir;
    for (const char* d : {"folder", "dangling", "linked", "plain", "later"}) fs::create_directory(dir / d);
    fs::create_directory(dir / "folder" / "ollama");
    fs::create_symlink(dir / "nowhere", dir / "dangling" / "ollama");
    cw::test::write_bytes(dir / "target", "not executable");
    fs::create_symlink(dir / "target", dir / "linked" / "ollama");
    cw::test::write_bytes(dir / "plain" / "ollama", "");
    cw::test::write_script(dir / "later" / "ollama", "exit 0\n");

    os::Locations l;
    // The first three are passed over: nothing there, a folder, a link to nothing. `linked` wins
    // over `plain` because links are followed and order decides.
    l.path_dirs = {dir / "missing", dir / "folder", dir / "dangling", dir / "linked", dir / "plain"};
    EXPECT_EQ(os::find(l), dir / "linked" / "ollama");
    l.path_dirs = {dir / "folder", dir / "dangling"};
    if (!os::find(os::Locations{})) {  // this machine has no ollama at the fixed places
        EXPECT_EQ(os::find(l), std::nullopt);
    }
    // `plain` holds an empty file without execute permission and `later` a script. find still
    // returns the first, and the missing permission comes up only when start tries to run it.
    l.path_dirs = {dir / "plain", dir / "later"};
    auto found = os::find(l);
    ASSERT_EQ(found, dir / "plain" / "ollama") << "execute permission is not looked at";

    auto started = os::Serve::start(*found);
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().is(std::errc::permission_denied)) << started.error().message();
}

TEST(OllamaServe, MissingProgramFailsAndLeavesNoThread) {
    cw::test::TempDir dir;
    auto started = os::Serve::start(dir / "ollama");
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().is(std::errc::no_such_file_or_directory)) << started.error().message();
    EXPECT_FALSE(serve_thread_running());
    cw::test::expect_no_children();
}

TEST(OllamaServe, StandInServesUntilItsHandleIsDropped) {
    cw::test::TempDir dir;
    auto stand_in = cw::test::write_stand_in_ollama(dir.path());
    os::Locations l;
    l.path_dirs = {dir / "empty", dir.path()};
    auto exe = os::find(l);
    ASSERT_EQ(exe, stand_in.program);
    std::optional<cw::test::StandInRunning> running;
    std::string base;
    {
        auto serve = os::Serve::start(*exe);
        ASSERT_TRUE(serve) << serve.error().message();
        running = cw::test::wait_stand_in(stand_in, 20s);
        ASSERT_TRUE(running);
        // Two trailing slashes must not disturb the wait or the provider calls that append their
        // own paths to this base.
        base = "http://127.0.0.1:" + std::to_string(running->port) + "//";
        EXPECT_TRUE(os::wait_until_ready(shared(), base, 30s, 100ms, 2s));
        // The native API as the provider code speaks it.
        namespace pv = cw::providers;
        pv::Endpoint ep{base, std::nullopt, *pv::catalog::find("ollama")};
        auto models = pv::models::list_models(shared(), ep, {});
        ASSERT_TRUE(models) << models.error().message();
        EXPECT_EQ(models.value(), (std::vector<std::string>{"llama3.2:1b", "qwen2.5:0.5b"}));
        std::string text;
        auto answer = pv::ollama::send_chat(shared(), ep, {"llama3.2:1b", {{pv::Role::User, "hi", {}}}},
                                            [&](std::string_view f) { text += f; }, [] {}, {});
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(answer.value().text, "Hello");
        EXPECT_EQ(text, "Hello");
        std::vector<std::string> statuses;
        auto pulled = pv::ollama::pull(shared(), ep, "llama3.2:1b",
                                       [&](const pv::ollama::PullProgress& p) { statuses.push_back(p.status); }, {});
        ASSERT_TRUE(pulled) << pulled.error().message();
        EXPECT_EQ(statuses, (std::vector<std::string>{"pulling manifest", "downloading", "success"}));
        EXPECT_TRUE(serve_thread_running());
    }
    EXPECT_FALSE(serve_thread_running());
    // Signal 0 only asks whether the process exists and succeeds for a zombie too, so a failure
    // shows that the server was ended and also reaped before the handle's destructor returned.
    EXPECT_NE(::kill(running->pid, 0), 0) << "the server outlived its handle";
    EXPECT_FALSE(os::wait_until_ready(shared(), base, 300ms, 100ms, 200ms));
    cw::test::expect_no_children();
}

TEST(OllamaServe, AServerThatEndsAtOnceStillStartsAndItsHandleDropsAtOnce) {
    cw::test::TempDir dir;
    auto stand_in = cw::test::write_stand_in_ollama(dir.path(), true);
    auto serve = os::Serve::start(stand_in.program);
    // start answers for the launch only; whether the server lives on shows in the wait.
    ASSERT_TRUE(serve) << serve.error().message();
    const cw::test::ClosedPort closed;
    EXPECT_FALSE(os::wait_until_ready(shared(), closed.url("/"), 300ms, 100ms, 200ms));
    { auto gone = std::move(serve.value()); }
    EXPECT_FALSE(serve_thread_running());
    cw::test::expect_no_children();
}

TEST(OllamaWait, ReadyOnlyForASuccessAtTheRoot) {
    HttpServer server;
    // Atomic because the server's handler reads it while the test thread changes it.
    std::atomic<int> status{404};
    server.route("GET", "/", [&](const cw::test::HttpRequest&) { return HttpResponse::text("x", status.load()); });
    EXPECT_EQ(os::root_address("http://h:1"), "http://h:1/");
    EXPECT_EQ(os::root_address("http://h:1///"), "http://h:1/");

    // With a pause of 150 ms in 600 ms the tries start at about 0, 150, 300 and 450 ms. After the
    // fourth, another pause would use up the time, hence at most 4; a slow machine may manage
    // fewer.
    EXPECT_FALSE(os::wait_until_ready(shared(), server.url(""), 600ms, 150ms, 600ms));
    std::size_t tries = server.count("/");
    EXPECT_GE(tries, 1u);
    EXPECT_LE(tries, 4u) << "a try starts only when a pause still fits before the deadline";

    status = 200;
    EXPECT_TRUE(os::wait_until_ready(shared(), server.url("//"), cw::test::kPatience, 150ms, 10s));
    // A redirect is not itself a success, and its goal answers 404, so the result is false whether
    // or not the client follows it.
    server.route("GET", "/", [](const cw::test::HttpRequest&) { return HttpResponse::redirect(302, "/elsewhere"); });
    server.route("GET", "/elsewhere", [](const cw::test::HttpRequest&) { return HttpResponse::text("x", 404); });
    EXPECT_FALSE(os::wait_until_ready(shared(), server.url("/"), 300ms, 100ms, 300ms));
    for (const auto& r : server.requests()) EXPECT_EQ(r.method, "GET");

    EXPECT_FALSE(os::wait_until_ready(shared(), "ftp://127.0.0.1/", 300ms, 100ms, 300ms));
    const cw::test::ClosedPort closed;
    EXPECT_FALSE(os::wait_until_ready(shared(), closed.url("/"), 300ms, 100ms, 300ms));
}

// Without a thread to keep a try's time limit no try is made: the server is not called ready,
// at once, and the log says why.
TEST(OllamaWait, NoThreadForATrysTimeLimitIsNotReady) {
    HttpServer server;
    server.route("GET", "/", [](const cw::test::HttpRequest&) { return HttpResponse::text("x"); });
    auto& log = cw::test::fresh_log_capture();
    // The lambda ends the refusal of threads before the checks run. The route would answer with
    // success and the deadline is long, so a false result points to the missing thread.
    const bool ready = [&] {
        cw::test::RefusedThreads refused;
        return os::wait_until_ready(shared(), server.url(""), cw::test::kPatience, 100ms, 10s);
    }();
    EXPECT_FALSE(ready);
    EXPECT_EQ(server.count("/"), 0u);
    const auto warned = log.messages("clipwright_core::providers::ollama_setup", cw::log::Level::Warn);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_TRUE(warned[0].starts_with("ollama: the server's readiness cannot be asked, no thread keeps its time limit: "))
        << warned[0];
}

TEST(OllamaWait, ATryThatHangsEndsAtItsTimeOut) {
    HttpServer server;
    HttpResponse slow;
    slow.chunked = true;
    // The 3 s pause in the body is far longer than the 200 ms a try may take, and longer than the
    // whole wait of 500 ms.
    slow.pause = 3s;
    // Pieces 0 and 1 are sent, and nullopt for index 2 ends the body.
    slow.pieces = [](std::size_t i) -> std::optional<std::string> {
        if (i >= 2) return std::nullopt;
        return std::string("x");
    };
    server.route("GET", "/", [&](const cw::test::HttpRequest&) { return slow; });
    EXPECT_FALSE(os::wait_until_ready(shared(), server.url("/"), 500ms, 100ms, 200ms));
}

TEST(OllamaWait, ADroppedTaskEndsTheWait) {
    // Shared ownership keeps the flags alive for the task even if it is still running when the
    // test gives up on it.
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    const cw::test::ClosedPort closed;  // held until the test ends, so no server takes its port
    std::string addr = closed.url("/");
    {
        // Left alone, the wait would go on for two minutes.
        auto task = cw::runtime::spawn([addr, started, done] {
            started->store(true);
            bool ready = os::wait_until_ready(shared(), addr, 120s, 200ms, 2s);
            done->store(true);
            return ready;
        });
        ASSERT_TRUE(task);
        // Without this the task could be dropped before it ran, and `done` would never be set.
        ASSERT_TRUE(cw::test::wait_until([&] { return started->load(); }));
    }
    // `done` is stored after the wait returns, so it shows that the wait itself noticed the drop
    // and came back.
    EXPECT_TRUE(cw::test::wait_until([&] { return done->load(); }));
}

}  // namespace
