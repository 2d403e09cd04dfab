// The local Ollama section of the settings window: its job against local servers on 127.0.0.1,
// the stand-in `ollama` that the job starts, and the installation from a loopback script and
// checksum list, drawn frame by frame (frames.h).
#include "app/ui/settings_view/ollama_section.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>

#include "tests/app/ui/settings_view/frames.h"
#include "core/checked_download.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/ollama_stand_in.h"
#include "support/tempdir.h"
#include "support/wait.h"

namespace cw::app::ui::settings_view {
namespace {

namespace fs = std::filesystem;
namespace setup = providers::ollama_setup;
using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::SettingsFrames;
using State = Ollama::State;

constexpr const char* kTarget = "Clipwright::ui::settings_view";

std::string sha(std::string_view bytes) {
    checked_download::Sha256 h;
    h.update(bytes);
    return h.finish();
}

HttpResponse ndjson_pieces(std::vector<std::string> lines, std::function<void(std::size_t)> before = {}) {
    HttpResponse r;
    r.chunked = true;
    r.headers = {{"Content-Type", "application/x-ndjson"}};
    r.pieces = [lines = std::move(lines), before](std::size_t i) -> std::optional<std::string> {
        if (i >= lines.size()) return std::nullopt;
        if (before) before(i);
        return lines[i] + "\n";
    };
    return r;
}

// The settings window at the AI provider tab, tall enough to show the Ollama card whole, the
// local Ollama chosen with the model "llama3.1" and the address of `server`.
struct Section {
    SettingsFrames f{ImVec2(1093, 900)};
    test::HttpServer server;
    std::optional<fs::path> exe;  // what the section finds as `ollama`

    Section() {
        settings::Settings s;
        s.active_provider = "ollama";
        s.ollama_base_url = server.url("");
        s.provider_models = {{"ollama", "llama3.1"}};
        f.view.ollama.find_fn = [this] { return exe; };
        f.view.tab = Tab::Provider;
        f.view.reload(f.wake, s);
        f.frame();
    }
    Ollama& o() { return f.view.ollama; }
    bool settled() {
        return f.until([&] { return !o().job; });
    }
};

}  // namespace

TEST(SettingsOllamaLines, StatusAndNoteTexts) {
    using namespace ollama_section;
    EXPECT_EQ(percent_of(5, 10), 50u);
    EXPECT_EQ(percent_of(UINT64_MAX - 1, UINT64_MAX), 99u) << "no overflow in completed × 100";
    EXPECT_EQ(percent_of(11, 10), 100u);
    EXPECT_EQ(percent_of(5, 0), std::nullopt);
    EXPECT_EQ(percent_of(std::nullopt, 10), std::nullopt);
    EXPECT_EQ(fraction_of(20, 10), 1.0f);
    EXPECT_EQ(fraction_of(20, std::nullopt), 0.0f);
    struct Case {
        Progress progress;
        const char* line;
    } cases[] = {
        {Checking{}, "Checking Ollama…"},
        {Downloading{1000, 500}, "Downloading the installer… 50 % (0.0 MB / 0.0 MB)"},
        {Downloading{std::nullopt, 2'500'000}, "Downloading the installer… 2.5 MB"},
        {Preparing{}, "Installing Ollama…"},
        {InstallerRunning{}, "Installing Ollama…"},
        {InstallerRunning{42}, "Installing Ollama… 42 %"},
        {WaitingForService{}, "Waiting for the Ollama service to answer…"},
        {Pulling{std::nullopt, 10, "pulling manifest"}, "Downloading llama3.1… pulling manifest"},
        {Pulling{3, 0, "verifying"}, "Downloading llama3.1… verifying"},
        {Pulling{3, 4, "downloading"}, "Downloading llama3.1… 75 %"},
    };
    for (const Case& c : cases) EXPECT_EQ(status_line(State::Busy, c.progress, "en", "llama3.1"), c.line);
    EXPECT_EQ(status_line(State::NotInstalled, Pulling{}, "en", "m"), "Ollama is not installed");

    const auto space = setup::InstallError::no_space(5'200'000, 1'000'000);
    EXPECT_EQ(note_line(Refused{space}, "en", "m").text, "Not enough disk space: 5.2 MB needed, 1.0 MB free.");
    EXPECT_FALSE(note_line(Refused{space}, "en", "m").good);
    EXPECT_EQ(note_line(ModelReady{}, "en", "llama3.1").text, "The model llama3.1 is ready");
    EXPECT_TRUE(note_line(ServiceReady{}, "en", "m").good);
    EXPECT_EQ(note_line(Failed{"bad\x1b[2Jnews", Step::Install}, "en", "m").text, "The installation failed: bad\u241b[2Jnews")
        << "outside text shown with its controls visible";
    // Only an installation's failure is called one.
    EXPECT_EQ(note_line(Failed{"no answer", Step::Check}, "en", "m").text, "Ollama is not available: no answer");
    EXPECT_EQ(note_line(Failed{"model not found", Step::Pull}, "en", "m").text,
              "The model could not be downloaded: model not found");
}

// Check finds no server, starts the stand-in `ollama` and waits until the server answers.
TEST(SettingsOllama, CheckStartsTheServer) {
    test::TempDir bin("cw-ollama-bin");
    auto stand_in = test::write_stand_in_ollama(bin.path());
    Section t;
    t.exe = stand_in.program;
    // The address answers once the stand-in runs: the job has started it.
    t.server.route("GET", "/", [&](const HttpRequest&) {
        return fs::exists(stand_in.report) ? HttpResponse::text("Ollama is running") : HttpResponse::text("", 503);
    });
    EXPECT_TRUE(t.f.painted("Not checked yet"));
    t.o().found = stand_in.program;
    t.f.click_text("Check");
    ASSERT_TRUE(t.o().job);
    EXPECT_EQ(t.o().state, State::Busy);
    ASSERT_TRUE(t.settled());
    t.f.frame();
    EXPECT_EQ(t.o().state, State::Running);
    ASSERT_TRUE(t.o().note);
    EXPECT_TRUE(std::holds_alternative<ollama_section::ServiceReady>(*t.o().note));
    EXPECT_TRUE(t.o().serve) << "the section keeps the server it started";
    EXPECT_TRUE(t.f.painted("Ollama is running and ready"));
    EXPECT_TRUE(t.f.painted("Pull model"));
    auto running = test::wait_stand_in(stand_in, 20s);
    ASSERT_TRUE(running);
    t.o().serve.reset();
    EXPECT_TRUE(test::wait_until([&] { return ::kill(running->pid, 0) != 0; })) << "dropping the handle stops it";
}

// The pull's status text gives way to a percentage once both counts come, then the model is ready.
TEST(SettingsOllama, PullShowsStatusThenPercentThenModelReady) {
    Section t;
    std::atomic<int> allowed{0};  // the pieces the test lets through
    t.server.route("GET", "/", [](const HttpRequest&) { return HttpResponse::text("Ollama is running"); });
    std::string body;
    t.server.route("POST", "/api/pull", [&](const HttpRequest& r) {
        body = r.body;
        return ndjson_pieces({R"({"status":"pulling manifest"})", R"({"status":"downloading","completed":5,"total":10})",
                              R"({"status":"success"})"},
                             [&](std::size_t i) { test::wait_until([&] { return allowed.load() > int(i); }); });
    });
    t.o().state = State::Running;
    t.f.frame();
    allowed = 1;
    t.f.click_text("Pull model");
    ASSERT_TRUE(t.o().job);
    ASSERT_TRUE(t.f.until([&] { return t.f.painted("Downloading llama3.1… pulling manifest"); }));
    allowed = 2;
    ASSERT_TRUE(t.f.until([&] { return t.f.painted("Downloading llama3.1… 50 %"); }));
    EXPECT_TRUE(t.f.painted("Cancel")) << "a pull can be cancelled";
    allowed = 3;
    ASSERT_TRUE(t.settled());
    t.f.frame();
    EXPECT_TRUE(t.f.painted("The model llama3.1 is ready"));
    EXPECT_EQ(t.o().state, State::Running);
    EXPECT_EQ(nlohmann::json::parse(body), (nlohmann::json{{"model", "llama3.1"}, {"stream", true}}));
}

TEST(SettingsOllama, PullFailures) {
    struct Case {
        const char* name;
        std::string model;
        std::vector<std::string> lines;
        const char* part;  // of the failure text
        std::size_t requests;
    } cases[] = {
        {"a name that climbs", "a..b", {}, "a model name that could change the server's path", 0},
        {"no success", "llama3.1", {R"({"status":"pulling manifest"})"}, "the download's stream ended before its success", 1},
        {"an error line", "llama3.1", {R"({"error":"pull model manifest: file does not exist"})"}, "model not found", 1},
        {"not JSON", "llama3.1", {"<html>"}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section t;
        auto& log = test::fresh_log_capture();
        t.server.route("GET", "/", [](const HttpRequest&) { return HttpResponse::text("Ollama is running"); });
        t.server.route("POST", "/api/pull", [lines = c.lines](const HttpRequest&) { return ndjson_pieces(lines); });
        t.o().state = State::Running;
        t.o().spawn_job(t.f.wake, t.server.url(""), c.model, std::nullopt, true, true, std::nullopt);
        ASSERT_TRUE(t.settled());
        ASSERT_TRUE(t.o().note);
        const auto* failed = std::get_if<ollama_section::Failed>(&*t.o().note);
        ASSERT_TRUE(failed);
        EXPECT_NE(failed->text.find(c.part), std::string::npos) << failed->text;
        EXPECT_EQ(t.server.count("/api/pull"), c.requests);
        EXPECT_TRUE(log.has_prefix(log::Level::Warn, "settings: the Ollama job failed: "));
        EXPECT_EQ(t.f.view.content_height(), 438) << "a failure note makes the tab taller";
        t.f.frame();
        bool shown = false;
        for (const auto& r : records::texts()) shown = shown || r.text.starts_with("The model could not be downloaded: ");
        EXPECT_TRUE(shown);
        EXPECT_FALSE(t.f.painted_part("The installation failed")) << "no installation was tried";
    }
}

TEST(SettingsOllama, NoExecutableIsNotInstalled) {
    Section t;
    t.server.route("GET", "/", [](const HttpRequest&) { return HttpResponse::text("", 503); });
    t.f.click_text("Check");
    ASSERT_TRUE(t.settled());
    t.f.frame();
    // A check that finds nothing says only that: no failure, since no installation was tried.
    EXPECT_FALSE(t.o().note);
    EXPECT_TRUE(t.f.painted("Ollama is not installed"));
    EXPECT_FALSE(t.f.painted_part("The installation failed"));
    EXPECT_EQ(t.o().state, State::NotInstalled);
    EXPECT_TRUE(t.f.painted("Install Ollama")) << "Install in place of Check";
    EXPECT_FALSE(t.f.painted("Check"));
}

// The installation from a loopback script and its published checksum list.
struct Install : Section {
    test::TempDir base{"cw-ollama-install"};
    std::string script;
    std::atomic<bool> hold{false};  // the script's download waits while set
    std::atomic<bool> hold_list{false};  // the checksum list's answer waits while set

    explicit Install(std::string body) : script(std::move(body)) {
        server.route("GET", "/", [](const HttpRequest&) { return HttpResponse::text("", 503); });
        server.route("GET", "/install.sh", [this](const HttpRequest&) {
            HttpResponse r;
            r.pieces = [this](std::size_t i) -> std::optional<std::string> {
                if (i > 0) return std::nullopt;
                test::wait_until([this] { return !hold.load(); });
                return script;
            };
            r.content_length = script.size();
            return r;
        });
        server.route("GET", "/sha256sum.txt", [this](const HttpRequest&) {
            test::wait_until([this] { return !hold_list.load(); });
            return HttpResponse::text(std::string(64, 'f') + "  ollama-linux-amd64.tgz\n" + sha(script) + "  install.sh\n");
        });
        o().installer_fn = [this] {
            auto inst = setup::Installer::with_platform(setup::kInstallScript, base.path());
            inst.script_url = server.url("/install.sh");
            inst.setup_url = server.url("/OllamaSetup.exe");
            inst.sums_url = server.url("/sha256sum.txt");
            return inst;
        };
        o().state = State::NotInstalled;
        f.frame();
    }
    // The server's threads read `script` and `hold`: they end before these members go.
    ~Install() {
        hold = false;
        hold_list = false;
        server.stop();
    }
    void confirm() {
        f.click_text("Install Ollama");
        ASSERT_TRUE(o().confirm_install.open);
        f.frame();
        f.click_text("Install Ollama");  // the question's confirm button, drawn last
        ASSERT_TRUE(o().job);
        ASSERT_TRUE(o().installer);
    }
};

TEST(SettingsOllamaInstall, CancelBeforeTheInstallerStarts) {
    Install t("echo never > /dev/null\n");
    t.hold = true;
    auto& log = test::fresh_log_capture();
    t.confirm();
    EXPECT_TRUE(log.has(log::Level::Info, kTarget, "settings: the user asks to install Ollama"));
    t.f.frame();
    ASSERT_TRUE(t.o().cancellable());
    t.f.click_text("Cancel");
    EXPECT_FALSE(t.o().job);
    EXPECT_FALSE(t.o().note);
    EXPECT_EQ(t.o().state, State::NotInstalled);
    EXPECT_TRUE(log.has(log::Level::Info, kTarget, "settings: the Ollama download was cancelled by the user"));
    t.f.frame();
    EXPECT_TRUE(t.f.painted("Ollama is not installed"));
    EXPECT_TRUE(t.f.painted("Install Ollama"));
    ASSERT_EQ(t.o().installers.size(), 1u) << "kept until its installer ends";
    t.hold = false;
    EXPECT_EQ(t.o().installers[0].finished.recv_timeout(test::kPatience).status, RecvStatus::Disconnected);
    t.o().wait_for_installers(std::chrono::steady_clock::now());
    EXPECT_FALSE(log.has(log::Level::Warn, kTarget, "settings: the Ollama installation did not end in time"));
}

// Once the installer runs it cannot be cancelled; at exit the section stops its job and waits
// a bounded time for installers still running.
TEST(SettingsOllamaInstall, AfterLaunchNoCancelAndTheExitWait) {
    test::TempDir work("cw-ollama-work");
    const fs::path started = work / "started";
    Install t("printf 'step 10%%\\n'; : > '" + started.string() + "'; sleep 30\n");
    auto& log = test::fresh_log_capture();
    t.confirm();
    ASSERT_TRUE(t.f.until([&] { return t.f.painted("The installer is running and cannot be cancelled."); }));
    EXPECT_FALSE(t.f.painted("Cancel"));
    EXPECT_FALSE(t.o().cancellable());
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(started); }));

    // At exit: stop, then the bounded wait. Dropping the job stops the running script.
    t.o().stop();
    EXPECT_FALSE(t.o().job);
    ASSERT_EQ(t.o().installers.size(), 1u);
    t.o().wait_for_installers(std::chrono::steady_clock::now() + test::kPatience);
    EXPECT_FALSE(log.has(log::Level::Warn, kTarget, "settings: the Ollama installation did not end in time"));

    // An installer that outlives the wait is warned about.
    setup::Installer lingering = setup::Installer::with_platform(setup::kInstallScript, std::nullopt);
    t.o().installers.push_back(lingering.watch());
    t.o().wait_for_installers(std::chrono::steady_clock::now() + ollama_section::kInstallerExitWait);
    EXPECT_TRUE(log.has(log::Level::Warn, kTarget, "settings: the Ollama installation did not end in time"));
    t.o().stop();
    EXPECT_EQ(t.o().installers.size(), 1u) << "a running one is kept";
}

// The installation's network steps say they are under way while nothing has come yet: the
// checksum list's fetch, then the installer's download before its first byte.
TEST(SettingsOllamaInstall, EachNetworkStepShowsThatItIsUnderWay) {
    Install t("echo never > /dev/null\n");
    t.hold_list = true;
    t.hold = true;
    t.confirm();
    ASSERT_TRUE(t.f.until([&] { return t.f.painted("Downloading the checksum list…"); }));
    EXPECT_TRUE(t.f.painted("Cancel")) << "a fetch that hangs can be given up";
    t.hold_list = false;
    ASSERT_TRUE(t.f.until([&] { return t.f.painted("Downloading the installer… 0.0 MB"); }));
    EXPECT_FALSE(t.f.painted("Downloading the checksum list…"));
    t.f.click_text("Cancel");
    EXPECT_FALSE(t.o().job);
}

// A checksum list or an installer the network did not deliver is told with what happened to
// which address and the way out, in the language of the frame that draws it, and nothing ran.
TEST(SettingsOllamaInstall, ANetworkFailureIsToldWithItsAddressInTheWindowsLanguage) {
    test::TempDir work("cw-ollama-work");
    const fs::path ran = work / "ran";
    test::ClosedPort closed;
    const std::string refused = "127.0.0.1:" + std::to_string(closed.port);
    struct Case {
        const char* what;
        bool list;  // the list fails, else the installer's download
        std::string url;
        std::string address;  // named in the note
    };
    const Case cases[] = {
        {"list refused", true, closed.url("/sha256sum.txt"), refused},
        {"list reset", true, "/reset", ""},
        {"list host not found", true, "http://sums.no-such-host.invalid/sha256sum.txt", "sums.no-such-host.invalid"},
        {"installer refused", false, closed.url("/install.sh"), refused},
    };
    // The first words of the note, by language.
    const std::map<std::string, std::pair<const char*, const char*>> starts = {
        {"en", {"The installer's checksum list could not be read", "The installer could not be downloaded"}},
        {"fr", {"La liste des sommes de contrôle de l'installateur n'a pas pu", "L'installateur n'a pas pu être"}},
        {"es", {"No se pudo leer la lista de sumas", "No se pudo descargar el instalador"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install t("touch '" + ran.string() + "'\n");
        t.server.route("GET", "/reset", [](const HttpRequest&) { return HttpResponse::reset_after(std::string(32, 'f')); });
        const std::string url = c.url.starts_with("/") ? t.server.url(c.url) : c.url;
        const std::string address = c.address.empty() ? "127.0.0.1:" + std::to_string(t.server.port()) : c.address;
        auto made = t.o().installer_fn;
        t.o().installer_fn = [made, url, list = c.list] {
            auto inst = made();
            (list ? *inst.sums_url : inst.script_url) = url;
            return inst;
        };
        t.confirm();
        ASSERT_TRUE(t.settled());
        t.f.frame();
        ASSERT_TRUE(t.o().note);
        ASSERT_TRUE(std::holds_alternative<ollama_section::Refused>(*t.o().note));
        EXPECT_EQ(t.f.view.content_height(), 438) << "the note's sentences make the tab taller";
        for (const char* lang : {"en", "fr", "es"}) {
            SCOPED_TRACE(lang);
            t.f.lang = lang;
            t.f.frame();
            const auto& [list_start, download_start] = starts.at(lang);
            EXPECT_TRUE(t.f.painted_part(c.list ? list_start : download_start));
            // The rows of the frame end to end: a row may end within the address.
            std::string rows;
            for (const auto& r : records::texts()) rows += r.text;
            EXPECT_NE(rows.find(address), std::string::npos) << rows;
            EXPECT_EQ(t.f.painted_part("try again"), std::string_view(lang) == "en") << "the way out in the same language";
        }
        EXPECT_FALSE(fs::exists(ran)) << "nothing unread is run";
        EXPECT_EQ(t.o().state, State::NotInstalled);
    }
}

}  // namespace cw::app::ui::settings_view
