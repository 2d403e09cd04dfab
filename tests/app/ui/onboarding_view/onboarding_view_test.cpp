// The first-run page drawn frame by frame on a toolkit context without a window (a fake clock,
// the pointer and typed text given per frame), its connection test asking a scripted model
// server on 127.0.0.1 (the page's base_override), and its rules as plain functions. The owner's
// steps (poll_test before show; saved() after a Save) are done as the application does them.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "app/ui/kit/kit.h"
#include "app/ui/onboarding_view/onboarding_view.h"
#include "app/ui/kit/records.h"
#include "app/ui/settings_view/keys.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "support/http_server.h"
#include "support/keyring_session.h"
#include "support/log_capture.h"
#include "support/model_server.h"
#include "support/skip.h"
#include "support/wait.h"

namespace cw::app::ui::onboarding_view {
namespace {

using namespace std::chrono_literals;
using test::model::openai_models;
using test::model::Reply;

struct Frames {
    ImGuiContext* ctx = ImGui::CreateContext();
    double clock = 1.0;
    KeyLog keys;
    std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
    Repaint wake = [w = wakes] { w->fetch_add(1); };
    OnboardingView view;
    std::optional<Action> last;
    std::optional<Saved> polled;  // what poll_test handed back
    ImVec2 mouse{-1, -1};

    explicit Frames(ImVec2 size = ImVec2(1093, 760)) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = size;
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        kit::set_hooks({[this] { return clock; }, {}});
        theme::apply(ctx, ThemeKind::Pearl);
        i18n::set_language("en");
    }
    ~Frames() {
        kit::set_hooks({});
        kit::clear_focus();
        text_input::forget_all();
        ImGui::DestroyContext(ctx);
    }
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;

    void frame(bool down = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        clock += 1.0 / 60;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        kit::begin_frame(&keys);
        last.reset();
        if (view.open) {
            if (auto s = view.poll_test()) polled = std::move(s);
            last = view.show(wake, "en");
        }
        kit::end_frame();
        ImGui::EndFrame();
        keys.clear();
    }
    void click(ImVec2 at) {
        mouse = at;
        frame(false);
        frame(true);
        frame(false);
        std::optional<Action> kept = std::move(last);
        mouse = ImVec2(-1, -1);
        frame(false);
        if (!last) last = std::move(kept);
    }
    void type(const char* s) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", s);
        keys.record(e);
        frame();
    }
    const records::Text* painted(std::string_view s) const {
        for (const auto& t : records::texts())
            if (t.text == s) return &t;
        return nullptr;
    }
    bool painted_part(std::string_view s) const {
        for (const auto& t : records::texts())
            if (t.text.find(s) != std::string::npos) return true;
        return false;
    }
    void click_text(std::string_view s) {
        const records::Text* t = painted(s);
        ASSERT_NE(t, nullptr) << "\"" << s << "\" is not painted";
        click(t->centre);
    }
    // Whether the control under the text `s` takes clicks.
    std::optional<bool> enabled_at(std::string_view s) const {
        const records::Text* t = painted(s);
        if (!t) return std::nullopt;
        for (const auto& w : records::widgets())
            if (w.rect.contains(t->centre)) return w.enabled;
        return std::nullopt;
    }
    bool until(const std::function<bool()>& done) {
        return test::wait_until([&] {
            frame();
            return done();
        });
    }
    // The key step of `provider` with `key` typed.
    void key_step(std::string_view provider, const char* key) {
        view.begin({}, "http://127.0.0.1:11434", "openai");
        frame();
        if (view.provider->name != provider) click_text(provider);
        ASSERT_EQ(view.provider->name, provider);
        click_text("Continue");
        ASSERT_EQ(view.step, 1);
        if (*key) {
            click_text("Paste the key here");
            type(key);
            ASSERT_EQ(view.key_text, key);
        }
    }
};

template <class T>
const T* action_as(const std::optional<Action>& a) {
    return a ? std::get_if<T>(&a->what) : nullptr;
}

// A models list held back until the test lets it go, counted.
struct HeldModels {
    test::model::ModelServer server;
    std::atomic<bool> hold{true};
    explicit HeldModels(std::vector<std::string> ids) {
        Reply r = Reply::json_body(openai_models(ids));
        r.before_piece = [this](std::size_t) { (void)test::wait_until([this] { return !hold.load(); }); };
        server.on("/v1/models", std::move(r));
    }
};

}  // namespace

// The page's width and where its footer sits, as functions of the window.
TEST(OnboardingRules, LayoutFollowsOrPinsTheFooter) {
    struct Case {
        float width, height, body;
        float page, footer;
    };
    const Case cases[] = {
        {200, 900, 184, 280, kBodyTop + 184 + 14},    // narrower than the page's least width
        {700, 900, 184, 640, kBodyTop + 184 + 14},    // the page at its widest
        {1920, 900, 226, 640, kBodyTop + 226 + 14},
        {1920, 500, 470, 640, 500 - 24 - 34},   // too low: pinned above the bottom
        {1920, 500, 300, 640, kBodyTop + 300 + 14},
    };
    for (const Case& c : cases) {
        const Layout l = layout(c.width, c.height, c.body, 34);
        EXPECT_EQ(l.width, c.page) << c.width;
        EXPECT_EQ(l.footer_top, c.footer) << c.width << "x" << c.height;
        EXPECT_EQ(l.left, std::round((c.width - c.page) / 2)) << "centred";
        EXPECT_GE(l.body_height, 0);
    }
    // A footer made taller by the listing text is pinned that much higher.
    EXPECT_EQ(layout(1000, 300, 184, 52).footer_top, 300 - 24 - 52);
    // A window lower than the header leaves no body, never a negative one.
    EXPECT_EQ(layout(1000, 60, 184, 34).body_height, 0);

    // The step's estimate: the grid's rows and the imported line at step 1.
    OnboardingView v;
    EXPECT_EQ(v.body_estimate(), 302 + 42 * 4);
    v.imported = {"anthropic"};
    EXPECT_EQ(v.body_estimate(), 302 + 42 * 4 + 44);
    v.step = 1;
    EXPECT_EQ(v.body_estimate(), 184);
    v.step = 2;
    EXPECT_EQ(v.body_estimate(), 226);
}

TEST(OnboardingRules, ProviderListsAndLabels) {
    std::vector<std::string_view> ids;
    for (const ProviderSpec* e : featured()) ids.push_back(e->id);
    EXPECT_EQ(ids, (std::vector<std::string_view>{"ollama_cloud", "openrouter", "openai", "anthropic", "gemini"}));
    ids.clear();
    for (const ProviderSpec* e : others()) ids.push_back(e->id);
    EXPECT_EQ(ids, (std::vector<std::string_view>{"grok", "huggingface", "mistral", "deepseek", "groq", "together",
                                                  "fireworks", "cerebras", "lmstudio", "openai_compatible", "ollama"}));
    EXPECT_EQ(cell_label(*providers::catalog::find("openai_compatible"), "en"), "OpenAI-compatible");
    EXPECT_EQ(cell_label(*providers::catalog::find("ollama"), "en"), "Ollama · local");
    EXPECT_EQ(cell_label(*providers::catalog::find("lmstudio"), "fr"), "LM Studio · local");
    EXPECT_EQ(cell_label(*providers::catalog::find("mistral"), "en"), "Mistral");
}

// The provider the page opens on, and what Save gives for each kind of entry and key text.
TEST(OnboardingRules, OpeningProviderAndSave) {
    struct Open {
        std::vector<std::string> imported;
        const char* active;
        const char* chosen;
    };
    const Open opens[] = {
        {{"anthropic"}, "openai", "anthropic"},
        {{"no-such", "gemini", "anthropic"}, "openai", "gemini"},
        {{}, "openrouter", "openrouter"},
        {{}, "ollama", "openai"},        // keyless: not chosen
        {{}, "no-such", "openai"},
    };
    for (const Open& o : opens) {
        OnboardingView v;
        v.key_text = "left over";
        v.begin(o.imported, "http://127.0.0.1:11434", o.active);
        EXPECT_EQ(v.provider->id, o.chosen) << o.active;
        EXPECT_TRUE(v.open);
        EXPECT_EQ(v.step, 0);
        EXPECT_EQ(v.key_text, "");
        EXPECT_EQ(v.ollama_url, "http://127.0.0.1:11434");
    }

    struct SaveCase {
        const char* provider;
        const char* key;
        std::vector<std::string> models;
        bool saved;
        std::string model;
        std::optional<std::string> kept_key;
    };
    const SaveCase saves[] = {
        {"openai", "  sk-1 \t", {}, true, "gpt-4o", "sk-1"},
        {"openai", "sk-1", {"listed-a", "listed-b"}, true, "listed-a", "sk-1"},
        {"openrouter", "sk-2", {}, true, "", "sk-2"},
        {"openrouter", "   ", {}, false, "", std::nullopt},
        {"ollama", "", {}, true, "llama3.1", std::nullopt},
        {"openai_compatible", " custom ", {}, true, "", "custom"},  // a typed key goes along
        {"lmstudio", "", {}, true, "", std::nullopt},
        // Listed ids that are no model names are passed over.
        {"openrouter", "k", {"line\nbreak", std::string(600, 'x'), "bad\xff", "\x1b[31m", "fit/one"}, true, "fit/one", "k"},
        {"openai", "k", {std::string(513, 'y')}, true, "gpt-4o", "k"},
        {"openrouter", "k", {std::string(512, 'z')}, true, std::string(512, 'z'), "k"},
    };
    for (const SaveCase& c : saves) {
        SCOPED_TRACE(c.provider);
        OnboardingView v;
        v.begin({}, "", "openai");
        v.pick(*providers::catalog::find(c.provider));
        v.key_text = c.key;
        v.models = c.models;
        std::optional<Saved> s = v.save();
        ASSERT_EQ(s.has_value(), c.saved);
        if (!s) {
            ASSERT_TRUE(v.answer);
            EXPECT_EQ(v.answer->kind, Probe::Kind::NoKey);
            continue;
        }
        EXPECT_EQ(s->provider, c.provider);
        EXPECT_EQ(s->model, c.model);
        EXPECT_EQ(s->key ? std::optional<std::string>(std::string(s->key->view())) : std::nullopt, c.kept_key);
    }

    // A pick of the chosen provider keeps the key; another one clears it and the test's traces.
    OnboardingView v;
    v.begin({}, "", "openai");
    v.key_text = "typed";
    v.models = {"m"};
    v.answer = Probe{};
    v.pick(*providers::catalog::find("openai"));
    EXPECT_EQ(v.key_text, "typed");
    EXPECT_EQ(v.models.size(), 1u);
    v.key_shown = v.save_pending = true;
    v.pick(*providers::catalog::find("gemini"));
    EXPECT_EQ(v.key_text, "");
    EXPECT_TRUE(v.models.empty());
    EXPECT_FALSE(v.answer || v.key_shown || v.save_pending);
}

// Keys imported from the earlier edition: the page says so, Anthropic is chosen, and Continue
// skips the key step.
TEST(OnboardingPage, ImportedKeysSkipTheKeyStep) {
    Frames f;
    f.view.begin({"anthropic"}, "http://127.0.0.1:11434", "openai");
    f.frame();
    EXPECT_NE(f.painted("Your keys from the previous version were taken over (Anthropic)."), nullptr);
    EXPECT_NE(f.painted("Step 1 of 3"), nullptr);
    EXPECT_EQ(f.view.provider->id, "anthropic");
    f.click_text("Continue");
    EXPECT_EQ(f.view.step, 2);
    EXPECT_FALSE(f.last);
    f.frame();
    EXPECT_NE(f.painted("Step 3 of 3"), nullptr);
    EXPECT_NE(f.painted("Ask your first request"), nullptr);
    // The grid of others has been left behind; the grid showed the local badges.
}

// The grid's labels as painted, and Skip from the first step.
TEST(OnboardingPage, GridLabelsAndSkip) {
    Frames f;
    f.view.begin({}, "", "openai");
    f.frame();
    for (const char* label : {"OpenAI-compatible", "Ollama · local", "LM Studio · local", "Ollama Cloud", "OpenRouter"})
        EXPECT_NE(f.painted(label), nullptr) << label;
    f.click_text("Ollama · local");
    EXPECT_EQ(f.view.provider->id, "ollama");
    f.click_text("Continue");
    f.frame();
    EXPECT_NE(f.painted("Connect to your local server"), nullptr);
    EXPECT_NE(f.painted("Key of Ollama (optional)"), nullptr);
    f.click_text("Skip");
    EXPECT_NE(action_as<Action::Done>(f.last), nullptr);
}

// Save with an empty key asks for one and hands nothing over.
TEST(OnboardingPage, SaveWithoutAKeyAsksForOne) {
    Frames f;
    f.key_step("OpenRouter", "");
    f.click_text("Save");
    EXPECT_FALSE(f.last);
    f.frame();
    EXPECT_NE(f.painted("Type a key first"), nullptr);
    EXPECT_FALSE(f.view.test) << "nothing was sent";
    EXPECT_EQ(f.view.step, 1);
}

// A provider without a default model: Save tests first, with the spinner and the button held,
// then saves the first listed model; the owner's saved() moves the page on.
TEST(OnboardingPage, SaveWithoutAModelListsTheModelsFirst) {
    auto& logs = test::fresh_log_capture();
    HeldModels server({"first/model", "second/model"});
    Frames f;
    f.view.base_override = server.server.url("/v1");
    f.key_step("OpenRouter", "sk-made-up-router");
    f.click_text("Save");
    EXPECT_FALSE(f.last) << "no model yet";
    EXPECT_TRUE(f.view.save_pending);
    ASSERT_TRUE(f.view.test);
    f.frame();
    EXPECT_NE(f.painted("Listing the models…"), nullptr);
    EXPECT_EQ(f.enabled_at("Save"), false) << "the primary button waits";
    EXPECT_NE(f.painted("Testing the key…"), nullptr);

    server.hold = false;
    ASSERT_TRUE(f.until([&] { return f.polled.has_value(); }));
    EXPECT_EQ(f.polled->provider, "openrouter");
    EXPECT_EQ(f.polled->model, "first/model");
    ASSERT_TRUE(f.polled->key);
    EXPECT_EQ(f.polled->key->view(), "sk-made-up-router");
    EXPECT_FALSE(f.view.save_pending);
    EXPECT_TRUE(logs.has(log::Level::Info, kTarget,
                         "onboarding: the connection test of openrouter ended (connected: 2 models available)"));
    EXPECT_TRUE(server.server.key_only_in("Authorization", "Bearer sk-made-up-router"));
    EXPECT_TRUE(test::model::log_free_of("sk-made-up-router"));

    f.view.saved();
    f.frame();
    EXPECT_EQ(f.view.step, 2);
    EXPECT_EQ(f.view.key_text, "");
    EXPECT_NE(f.painted("Step 3 of 3"), nullptr);
}

// A provider with a default model saves at once, without a request.
TEST(OnboardingPage, SaveWithADefaultModelAtOnce) {
    test::model::ModelServer server;
    Frames f;
    f.view.base_override = server.url("/v1");
    f.key_step("OpenAI", "sk-made-up-openai");
    f.click_text("Save");
    const auto* save = action_as<Action::Save>(f.last);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->saved.provider, "openai");
    EXPECT_EQ(save->saved.model, "gpt-4o");
    ASSERT_TRUE(save->saved.key);
    EXPECT_EQ(save->saved.key->view(), "sk-made-up-openai");
    EXPECT_EQ(server.requests().size(), 0u);
}

// A key edit after a successful test forgets the listed models, so Save falls back to the
// default model; Show reveals the key.
TEST(OnboardingPage, KeyEditAfterATestEmptiesTheModels) {
    test::model::ModelServer server;
    server.on("/v1/models", Reply::json_body(openai_models({"listed"})));
    Frames f;
    f.view.base_override = server.url("/v1");
    f.key_step("OpenAI", "sk-made-up");
    EXPECT_EQ(f.painted("sk-made-up"), nullptr) << "masked";
    f.click_text("Show");
    EXPECT_TRUE(f.view.key_shown);
    f.frame();
    EXPECT_NE(f.painted("sk-made-up"), nullptr);
    f.click_text("Test");
    ASSERT_TRUE(f.until([&] { return !f.view.test; }));
    f.frame();
    EXPECT_NE(f.painted("Key valid: 1 model(s) available"), nullptr);
    EXPECT_EQ(f.view.models, std::vector<std::string>{"listed"});
    EXPECT_FALSE(f.polled) << "a test started by Test saves nothing";

    f.click_text("sk-made-up");
    f.type("2");
    const std::string edited = f.view.key_text;
    EXPECT_NE(edited, "sk-made-up");
    EXPECT_TRUE(f.view.models.empty());
    EXPECT_FALSE(f.view.answer);
    f.click_text("Save");
    const auto* save = action_as<Action::Save>(f.last);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->saved.model, "gpt-4o");
    EXPECT_EQ(save->saved.key->view(), edited);
}

// What the server's answer shows (a failure in its own words, as the settings' Test says it); a
// failed test while Save waits saves nothing.
TEST(OnboardingPage, VerdictsOfTheServersAnswers) {
    struct Case {
        const char* what;
        Reply reply;
        const char* shown;
    };
    const Case cases[] = {
        {"refused", Reply::error(401, R"({"error": {"message": "bad key"}})"), "The key was refused"},
        {"rate limited", Reply::error(429, "{}"), "Too many requests: try again in a moment"},
        {"server error", Reply::error(503, "<html>down</html>"), "The provider failed to answer (HTTP 503). Try again later."},
        {"garbage", [] {
             Reply r;
             r.pieces = {"<<not json>>"};
             return r;
         }(), "The answer could not be read: a model list that is not JSON"},
        {"deep nesting", [] {
             Reply r;
             r.pieces = {std::string(100'000, '[')};
             return r;
         }(), "The answer could not be read: a model list that is not JSON"},
        {"no models", Reply::json_body(openai_models({})), "Key valid: 0 model(s) available"},
        {"no fit model", Reply::json_body(openai_models({"new\nline", std::string(4000, 'm')})),
         "Key valid: 2 model(s) available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::model::ModelServer server;
        server.on("/v1/models", c.reply);
        Frames f;
        f.view.base_override = server.url("/v1");
        f.key_step("OpenRouter", "sk-made-up");
        f.click_text("Save");
        // Save waits for the test, unless a quick server answered within the click's frames.
        ASSERT_TRUE(f.view.save_pending || !f.view.test);
        ASSERT_TRUE(f.until([&] { return !f.view.test; }));
        f.frame();
        EXPECT_NE(f.painted(c.shown), nullptr) << (f.view.answer ? f.view.answer->message() : "no verdict");
        EXPECT_FALSE(f.polled) << "nothing saved";
        EXPECT_FALSE(f.view.save_pending);
        EXPECT_EQ(f.enabled_at("Save"), true);
    }
}

// The custom server's step: its own title, its address prefilled from the settings (else the
// default), Test at the typed address on a port of our own with the optional key, the reason an
// address cannot be used under the field, and Save handing the address over.
TEST(OnboardingPage, TheCustomServerAtItsTypedAddress) {
    test::model::ModelServer server;
    server.on("/v1/models", Reply::json_body(openai_models({"served-a", "served-b"})));
    Frames f;
    f.view.begin({}, "", "openai", "http://127.0.0.1:9911/v1");
    EXPECT_EQ(f.view.custom_url, "http://127.0.0.1:9911/v1");
    f.view.begin({}, "", "openai");
    EXPECT_EQ(f.view.custom_url, "http://127.0.0.1:8000/v1");
    f.frame();
    f.click_text("OpenAI-compatible");
    f.click_text("Continue");
    ASSERT_EQ(f.view.step, 1);
    f.frame();
    EXPECT_NE(f.painted("Connect to your server"), nullptr);
    EXPECT_EQ(f.painted("Connect to your local server"), nullptr);
    EXPECT_NE(f.painted("Address of OpenAI-compatible (custom), and its key if it asks for one (optional)"), nullptr);

    f.view.custom_url = "box:8000";
    f.frame();
    EXPECT_NE(f.painted("The server address must start with http:// or https://."), nullptr);
    f.click_text("Test");
    EXPECT_FALSE(f.view.test);
    f.click_text("Save");
    EXPECT_FALSE(f.last) << "a refused address saves nothing";

    f.view.custom_url = server.url("/v1/");
    f.frame();  // the refusal's line is gone: the key row moves up
    f.click_text("optional");
    f.type("sk-made-up-custom");
    ASSERT_EQ(f.view.key_text, "sk-made-up-custom");
    f.click_text("Test");
    ASSERT_TRUE(f.until([&] { return !f.view.test; }));
    f.frame();
    EXPECT_NE(f.painted("Server reached: 2 model(s) available"), nullptr);
    ASSERT_EQ(server.count("/v1/models"), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-made-up-custom");

    const std::string far = "http://models.clipwright-test.invalid:8000/v1";
    f.view.custom_url = far;
    f.frame();
    bool warned = false;
    for (const auto& t : records::texts()) warned = warned || t.text.find("only over https") != std::string::npos;
    EXPECT_TRUE(warned) << "the key would cross the network in the clear";
    EXPECT_FALSE(f.view.save());

    f.view.custom_url = server.url("/v1");
    f.view.models = {"served-a"};
    f.frame();
    f.click_text("Save");
    const auto* saved = action_as<Action::Save>(f.last);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->saved.provider, "openai_compatible");
    EXPECT_EQ(saved->saved.custom_base_url, server.url("/v1"));
    EXPECT_EQ(saved->saved.model, "served-a");
    ASSERT_TRUE(saved->saved.key);
    EXPECT_EQ(saved->saved.key->view(), "sk-made-up-custom");
    EXPECT_EQ(server.count("/v1/models"), 1u) << "nothing sent to the far address";
}

// Addresses that cannot be asked, and a test dropped by a pick.
TEST(OnboardingPage, UnreachableAndDroppedTests) {
    {
        Frames f;
        f.view.begin({}, "ftp://nowhere", "openai");
        f.view.pick(*providers::catalog::find("ollama"));
        f.view.step = 1;
        f.view.start_test(f.wake);
        EXPECT_FALSE(f.view.test);
        ASSERT_TRUE(f.view.answer);
        EXPECT_EQ(f.view.answer->kind, Probe::Kind::NoAnswer);
        f.frame();
        EXPECT_NE(f.painted("The server does not answer"), nullptr);
    }
    {
        HeldModels server({"m"});
        Frames f;
        f.view.base_override = server.server.url("/v1");
        f.key_step("OpenRouter", "sk-made-up");
        f.click_text("Save");
        ASSERT_TRUE(f.view.test);
        f.view.pick(*providers::catalog::find("openai"));
        EXPECT_FALSE(f.view.test);
        EXPECT_FALSE(f.view.save_pending);
        server.hold = false;
        for (int i = 0; i < 5; ++i) f.frame();
        EXPECT_FALSE(f.polled);
        EXPECT_FALSE(f.view.answer) << "a dropped test shows no verdict";
    }
}

// A test that was sent and failed says which address it tried and what to do, in the words
// every other caller uses: the custom server is named at the address typed in its field, never
// at the entry's default.
TEST(OnboardingPage, AFailedTestNamesTheAddressTriedAndTheWayOut) {
    test::ClosedPort closed;
    const std::string port = std::to_string(closed.port);
    struct Case {
        const char* what;
        const char* button;  // the provider's button on the first step
        std::optional<std::string> base_override;
        std::string custom_url;
        const char* key;
        std::string said;  // the sentence's first words
    };
    const Case cases[] = {
        {"a closed port", "OpenAI", closed.url("/v1"), "", "sk-made-up",
         "The connection to 127.0.0.1:" + port + " was refused"},
        {"the custom server at a closed port", "OpenAI-compatible", std::nullopt, closed.url("/v1"), "",
         "The connection to 127.0.0.1:" + port + " was refused"},
        {"the custom server at a host that does not resolve", "OpenAI-compatible", std::nullopt,
         "https://models.no-such-host.invalid/v1", "sk-made-up",
         "No internet connection: the address models.no-such-host.invalid"},
    };
    test::log_capture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frames f;
        f.view.base_override = c.base_override;
        f.view.begin({}, "http://127.0.0.1:11434", "openai");
        f.frame();
        f.click_text(c.button);
        f.click_text("Continue");
        ASSERT_EQ(f.view.step, 1);
        if (!c.custom_url.empty()) f.view.custom_url = c.custom_url;
        f.view.key_text = c.key;
        f.frame();
        f.click_text("Test");
        ASSERT_TRUE(f.until([&] { return !f.view.test; }));
        f.frame();
        EXPECT_TRUE(f.painted_part(c.said)) << (f.view.answer ? f.view.answer->message() : "no verdict");
        EXPECT_FALSE(f.painted("The server does not answer"));
        EXPECT_FALSE(f.painted_part("127.0.0.1:8000")) << "the entry's default was not asked";
        EXPECT_FALSE(f.painted_part("Couldn't")) << "the library's words stay in the log";
    }
}

// The examples hand their text over; Done closes.
TEST(OnboardingPage, ExamplesAndDone) {
    Frames f;
    f.view.begin({"anthropic"}, "", "openai");
    f.frame();
    f.click_text("Continue");
    f.frame();
    for (const char* e : {"Cut from 1:00 to 2:00", "Extract the audio as MP3", "Generate the subtitles"}) {
        f.click_text(e);
        const auto* ex = action_as<Action::Example>(f.last);
        ASSERT_NE(ex, nullptr) << e;
        EXPECT_EQ(ex->text, e);
    }
    f.click_text("Done");
    EXPECT_NE(action_as<Action::Done>(f.last), nullptr);
    f.view.reset();
    EXPECT_FALSE(f.view.open);
    EXPECT_EQ(f.view.provider->id, "openai");
    EXPECT_TRUE(f.view.imported.empty());
}

// Save for OpenAI against a real Secret Service (gnome-keyring-daemon in a D-Bus session of its
// own): the owner writes the saved key as the application does, and it reads back.
TEST(OnboardingKeyring, SavedKeyReadsBack) {
    if (!test::inside_session()) {
        auto r = test::rerun_in_session(test::kKeyringSetup);
        if (r.status == 77) CW_SKIP() << "gnome-keyring-daemon could not start a Secret Service:\n" << r.output;
        test::expect_inner_pass(r);
        return;
    }
    test::log_capture();
    auto store = std::make_shared<secrets::SecretStore>(std::nullopt);  // the keyring alone
    Frames f;
    f.view.store = store;
    f.key_step("OpenAI", "sk-made-up-onboarding");
    f.click_text("Save");
    auto* save = f.last ? std::get_if<Action::Save>(&f.last->what) : nullptr;
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->saved.model, "gpt-4o");

    settings_view::KeyOrder order;
    std::vector<settings_view::KeyChange> changes;
    changes.emplace_back(save->saved.provider, std::move(save->saved.key));
    auto writes = settings_view::write_keys(order, f.view.store, std::move(changes));
    ASSERT_EQ(writes.size(), 1u);
    settings_view::KeyWritePoll p = settings_view::PendingKeyWrite::poll(std::move(writes[0]));
    ASSERT_TRUE(test::wait_until([&] {
        if (p.kind != settings_view::KeyWritePoll::Kind::Pending) return true;
        p = settings_view::PendingKeyWrite::poll(std::move(*p.pending));
        return false;
    }));
    EXPECT_EQ(p.kind, settings_view::KeyWritePoll::Kind::Settled);
    auto back = store->get("openai");
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_TRUE(back.value());
    EXPECT_EQ(back.value()->view(), "sk-made-up-onboarding");
    EXPECT_EQ(store->choice(), secrets::SecretStore::Choice::Keyring);
    f.view.saved();
    EXPECT_EQ(f.view.key_text, "");
    EXPECT_TRUE(test::model::log_free_of("sk-made-up-onboarding"));
}

}  // namespace cw::app::ui::onboarding_view
