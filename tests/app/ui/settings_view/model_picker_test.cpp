// The model picker's Fetch and Test against a scripted model server on 127.0.0.1, clicked in
// the settings window drawn without a window; every entry with a fixed address is asked at the
// server instead (the view's base_override).
#include "app/ui/settings_view/model_picker.h"

#include <gtest/gtest.h>

#include "app/ui/kit/access.h"
#include "tests/app/ui/settings_view/frames.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/model_server.h"
#include "support/wait.h"

namespace cw::app::ui::settings_view {
namespace {

using test::SettingsFrames;
using test::model::ModelServer;
using test::model::openai_models;
using test::model::Reply;
using namespace std::chrono_literals;
namespace catalog = providers::catalog;

constexpr std::string_view kKey = "sk-made-up-picker-key";

struct Picker {
    ModelServer server;
    SettingsFrames f;

    explicit Picker(std::string_view provider = "openai") {
        settings::Settings s;
        s.active_provider = std::string(provider);
        f.view.tab = Tab::Provider;
        f.view.reload(f.wake, s);
        f.view.base_override = server.url("/v1");
        f.frame();
    }
    // Clicks a button and frames until no task runs.
    void run(std::string_view button) {
        f.click_text(button);
        ASSERT_TRUE(f.until([&] { return !f.view.picker.busy(); }));
        f.frame();
    }
    bool enabled(std::string_view label) const {
        for (const auto& n : access::nodes())
            if (n.label == label) return n.enabled;
        ADD_FAILURE() << label << " is not drawn";
        return false;
    }
};

}  // namespace

// Each answer of the server as the status line says it.
TEST(ModelPickerServer, EachAnswerOnTheStatusLine) {
    struct Case {
        const char* name;
        const char* button;
        Reply reply;
        std::string line;
        std::size_t fetched;
    } cases[] = {
        {"a list", "Fetch", Reply::json_body(openai_models({"b-model", "a-model", "c-model"})), "Found 3 models", 3},
        {"a refused key", "Fetch", Reply::error(401, R"({"error":{"message":"no"}})"), "Invalid API key", 0},
        {"rate limited", "Fetch", Reply::error(429, "{}"), "Too many requests, try again later", 0},
        {"a server error", "Fetch", Reply::error(500, "{}"), "The provider failed to answer (HTTP 500). Try again later.", 0},
        {"an empty list, tested", "Test the connection", Reply::json_body(openai_models({})), "Connected: 0 models", 0},
        {"a list, tested", "Test the connection", Reply::json_body(openai_models({"x", "y"})), "Connected: 2 models", 0},
        {"one model", "Fetch", Reply::json_body(openai_models({"only"})), "Found 1 model", 1},
        {"one model, tested", "Test the connection", Reply::json_body(openai_models({"only"})), "Connected: 1 model", 0},
        {"a refused key, tested", "Test the connection", Reply::error(403, "{}"), "Invalid API key", 0},
    };
    test::log_capture();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picker p;
        p.server.on("/v1/models", std::move(c.reply));
        p.f.view.key_text = "  " + std::string(kKey) + " ";
        p.run(c.button);
        EXPECT_TRUE(p.f.painted_part(c.line)) << c.line;
        EXPECT_EQ(p.f.view.picker.fetched.size(), c.fetched);
        ASSERT_EQ(p.server.count("/v1/models"), 1u);
        EXPECT_TRUE(p.server.key_only_in("authorization", kKey)) << "the key travels only in its header";
        EXPECT_EQ(p.server.requests()[0].header("authorization"), "Bearer " + std::string(kKey)) << "trimmed";
        EXPECT_TRUE(test::model::log_free_of(kKey));
    }
    // A found list in the server's order of ids (sorted by the listing) fills the choice box.
    Picker p;
    p.server.on("/v1/models", Reply::json_body(openai_models({"zz", "aa"})));
    p.f.view.key_text = std::string(kKey);
    p.run("Fetch");
    EXPECT_EQ(p.f.view.picker.fetched, (std::vector<std::string>{"aa", "zz"}));
    EXPECT_TRUE(p.f.painted("gpt-4o")) << "the model not listed stays, put first";
}

// A server that is not there, or an address that does not resolve: Fetch and Test say which
// address failed and what to do, not the library's words.
TEST(ModelPickerServer, AServerThatIsNotThereIsNamedWithTheWayOut) {
    test::ClosedPort closed;
    const std::string port = std::to_string(closed.port);
    struct Case {
        const char* name;
        std::string base;
        const char* button;
        std::string said;
    } cases[] = {
        {"refused, fetched", closed.url("/v1"), "Fetch", "The connection to 127.0.0.1:" + port + " was refused"},
        {"refused, tested", closed.url("/v1"), "Test the connection", "The connection to 127.0.0.1:" + port + " was refused"},
        {"no such host", "https://models.no-such-host.invalid/v1", "Fetch",
         "No internet connection: the address models.no-such-host.invalid"},
    };
    test::log_capture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picker p;
        p.f.view.base_override = c.base;
        p.f.view.key_text = std::string(kKey);
        p.run(c.button);
        EXPECT_TRUE(p.f.painted_part(c.said)) << c.said;
        EXPECT_FALSE(p.f.painted("Server unreachable"));
        EXPECT_FALSE(p.f.painted_part("Couldn't")) << "the library's words stay in the log";
    }
}

// A list that never ends: both buttons are off while it runs, and a provider switch cancels
// it (the server sees the client go) and forgets everything of it.
TEST(ModelPickerServer, ASwitchCancelsARunningFetch) {
    Picker p;
    Reply stall = Reply::json_body(openai_models({"a"}));
    stall.chunked = true;
    stall.pieces = {R"({"data":[)"};
    stall.stall = 120s;  // only the cancel ends it
    p.server.on("/v1/models", stall);
    p.f.view.key_text = std::string(kKey);
    p.f.click_text("Fetch");
    ASSERT_TRUE(test::wait_until([&] { return p.server.count("/v1/models") == 1; }));
    p.f.frame();
    EXPECT_TRUE(p.f.painted("Fetching models..."));
    EXPECT_FALSE(p.enabled("Fetch"));
    EXPECT_FALSE(p.enabled("Test the connection"));
    p.f.click_text("Test the connection");
    p.f.click_text("Fetch");
    EXPECT_FALSE(p.f.view.picker.testing) << "no second task while one runs";
    EXPECT_EQ(p.server.count("/v1/models"), 1u);

    p.f.pick("OpenAI", "Anthropic");
    EXPECT_FALSE(p.f.view.picker.busy());
    EXPECT_FALSE(p.f.view.picker.status);
    EXPECT_TRUE(p.server.wait_hang_up(test::kPatience));
    p.f.frame();
    EXPECT_TRUE(p.enabled("Fetch"));
    EXPECT_FALSE(p.f.painted("Fetching models..."));
    EXPECT_FALSE(p.f.painted("The test failed")) << "the cancelled list never reaches the new provider";
}

// The custom entry's Fetch and Test go to the address in its field, on a port of our own, with
// its optional key only when one is typed.
TEST(ModelPickerServer, TheCustomServerAtItsTypedAddress) {
    Picker p("openai_compatible");
    p.f.view.base_override.reset();
    p.server.on("/v1/models", Reply::json_body(openai_models({"served-b", "served-a"})));
    p.f.view.custom_url = p.server.url("/v1/");
    p.f.frame();
    p.run("Fetch");
    EXPECT_EQ(p.f.view.picker.fetched, (std::vector<std::string>{"served-a", "served-b"}));
    ASSERT_EQ(p.server.count("/v1/models"), 1u);
    EXPECT_EQ(p.server.requests()[0].header("authorization"), std::nullopt) << "no key typed, none sent";

    p.f.view.key_text = std::string(kKey);
    p.run("Test the connection");
    EXPECT_TRUE(p.f.painted("Connected: 2 models"));
    ASSERT_EQ(p.server.count("/v1/models"), 2u);
    EXPECT_EQ(p.server.requests()[1].header("authorization"), "Bearer " + std::string(kKey));

    // The same key for another machine over plain http: nothing is sent.
    p.f.view.custom_url = "http://models.clipwright-test.invalid:8000/v1";
    p.f.frame();
    p.f.click_text("Fetch");
    EXPECT_TRUE(p.f.painted("Invalid address: use http:// or https:// and a host"));
    EXPECT_FALSE(p.f.view.picker.busy());
    EXPECT_EQ(p.server.count("/v1/models"), 2u);
}

// The custom server down at the address in its field: Fetch and Test name that address and the
// way out, never the entry's default.
TEST(ModelPickerServer, TheCustomServerDownIsNamedAtItsTypedAddress) {
    test::ClosedPort closed;
    const std::string said = "The connection to 127.0.0.1:" + std::to_string(closed.port) + " was refused";
    test::log_capture();
    for (const char* button : {"Fetch", "Test the connection"}) {
        SCOPED_TRACE(button);
        Picker p("openai_compatible");
        p.f.view.base_override.reset();
        p.f.view.custom_url = closed.url("/v1");
        p.f.frame();
        p.run(button);
        EXPECT_TRUE(p.f.painted_part(said)) << said;
        EXPECT_TRUE(p.f.painted_part("Start it or check the address"));
        EXPECT_FALSE(p.f.painted_part("127.0.0.1:8000")) << "the default was not asked";
        EXPECT_FALSE(p.f.painted("Server unreachable"));
    }
}

// An Ollama address the catalogue refuses: the status line says so and nothing is sent.
TEST(ModelPickerServer, ARefusedAddressSendsNothing) {
    for (const char* address : {"ftp://x", "http://user:pw@127.0.0.1:1", "", "127.0.0.1:11434"}) {
        SCOPED_TRACE(address);
        Picker p("ollama");
        p.server.on("/v1/models", Reply::json_body(openai_models({"a"})));
        p.server.on("/api/tags", Reply::json_body({{"models", nlohmann::json::array()}}));
        p.f.view.ollama_url = address;
        p.f.frame();
        p.f.click_text("Fetch");
        EXPECT_TRUE(p.f.painted("Invalid address: use http:// or https:// and a host"));
        EXPECT_FALSE(p.f.view.picker.busy());
        p.f.click_text("Test the connection");
        EXPECT_FALSE(p.f.view.picker.busy());
        EXPECT_TRUE(p.server.requests().empty());
    }
    // The same server as the Ollama address: asked natively, without a key.
    Picker p("ollama");
    p.server.on("/api/tags", Reply::json_body({{"models", {{{"name", "llama3.1"}}, {{"name", "qwen"}}}}}));
    p.f.view.ollama_url = p.server.url("");
    p.f.view.key_text = std::string(kKey);
    p.run("Fetch");
    EXPECT_TRUE(p.f.painted("Found 2 models"));
    EXPECT_TRUE(p.server.key_nowhere(kKey));
}

TEST(ModelPickerLines, StatusTexts) {
    using model_picker::Line;
    using model_picker::Status;
    using providers::probe::Probe;
    auto verdict = [](Probe::Kind k, std::uint64_t n = 0) {
        Status s;
        s.kind = Status::Kind::Verdict;
        s.verdict.kind = k;
        s.verdict.models = n;
        return std::optional<Status>(s);
    };
    struct Case {
        std::optional<Status> status;
        std::string_view key;
        bool primary;
    } cases[] = {
        {std::nullopt, "", false},
        {Status{Status::Kind::Fetching}, "Settings.FetchingModels", false},
        {Status{Status::Kind::Testing}, "Settings.TestingConnection", false},
        {Status{Status::Kind::Found, 7}, "Settings.FoundModels", true},
        {Status{Status::Kind::InvalidUrl}, "Settings.InvalidUrl", false},
        {verdict(Probe::Kind::Connected, 3), "Settings.ProbeOk", true},
        {verdict(Probe::Kind::KeyRefused), "Settings.InvalidApiKey", false},
        {verdict(Probe::Kind::NoKey), "Settings.ProbeMissingKey", false},
        {verdict(Probe::Kind::NoAnswer), "Settings.ProbeUnreachable", false},
        {verdict(Probe::Kind::RateLimited), "Settings.ProbeRateLimited", false},
        {verdict(Probe::Kind::Cancelled), "Settings.ProbeFailed", false},
        {verdict(Probe::Kind::Failed), "Settings.ProbeFailed", false},
    };
    for (const Case& c : cases) {
        const Line l = model_picker::line_of(c.status);
        EXPECT_EQ(l.key, c.key);
        EXPECT_EQ(l.primary, c.primary) << c.key;
    }
}

}  // namespace cw::app::ui::settings_view
