// The first-run page from end to end in the application object: opened by the first-start key
// check against a real gnome-keyring-daemon in a D-Bus session of its own (a fresh HOME per
// run), clicked through in the frames the application draws, its result carried out.
#include <SDL.h>
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "app/startup/startup.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app_fixture.h"
#include "core/paths.h"
#include "core/settings.h"
#include "support/keyring_session.h"
#include "support/skip.h"
#include "support/wait.h"

using cw::app::App;
using cw::test::FrameRig;
namespace fs = std::filesystem;
namespace ui = cw::app::ui;

namespace {

void quiet_sound() {
    std::ofstream(fs::path(getenv("HOME")) / ".asoundrc") << "pcm.!default { type null }\n";
    ::snd_config_update_free_global();
}

std::unique_ptr<App> start_app() {
    cw::app::Startup s = cw::app::find_startup(cw::paths::config_dir(), cw::paths::legacy_dir_candidates());
    return App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
}

void write_legacy(const std::string& json) {
    const auto dirs = cw::paths::legacy_dir_candidates();
    ASSERT_FALSE(dirs.empty());
    fs::create_directories(dirs.front());
    std::ofstream(dirs.front() / "config.json") << json;
}

std::optional<cw::settings::Settings> saved_settings() {
    std::ifstream in(*cw::paths::config_dir() / "config.v2.json");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = cw::settings::parse(bytes);
    if (!parsed) return std::nullopt;
    return std::move(parsed.value());
}

// The application's frames with the kit's frame around them, a pointer and typed text.
struct Pages {
    FrameRig rig;
    ImVec2 mouse{-1, -1};

    void frame(App& app, bool down = false) { rig.kit_frame(app, mouse, down); }
    const ui::records::Text* painted(std::string_view s) const {
        for (const auto& t : ui::records::texts())
            if (t.text == s) return &t;
        return nullptr;
    }
    void click(App& app, std::string_view s) {
        const ui::records::Text* t = painted(s);
        ASSERT_NE(t, nullptr) << "\"" << s << "\" is not painted";
        mouse = t->centre;
        frame(app);
        frame(app, true);
        frame(app);
        mouse = ImVec2(-1, -1);
        frame(app);
    }
    void type(App& app, const char* s) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", s);
        rig.keys.record(e);
        frame(app);
    }
    bool opened(App& app) {
        return cw::test::wait_until([&] {
            frame(app);
            return app.onboarding && app.onboarding->open;
        });
    }
};

#define IN_KEYRING_SESSION()                                                                              \
    if (!cw::test::inside_session()) {                                                                    \
        auto r = cw::test::rerun_in_session(cw::test::kKeyringSetup);                                     \
        if (r.status == 77) CW_SKIP() << "gnome-keyring-daemon could not start a Secret Service:\n" << r.output; \
        cw::test::expect_inner_pass(r);                                                                   \
        return;                                                                                           \
    }

}  // namespace

// An earlier edition's Anthropic key: the page opens on Anthropic and says so, Continue skips
// the key step, an example fills the composer and sends nothing, and the next start opens no page.
TEST(AppOnboarding, ImportedAnthropicThenAnExampleAndNoSecondPage) {
    IN_KEYRING_SESSION();
    quiet_sound();
    write_legacy(R"({"AnthropicApiKey": "sk-ant-made-up"})");
    {
        Pages p;
        auto app = start_app();
        ASSERT_TRUE(p.opened(*app));
        EXPECT_EQ(app->onboarding->provider->id, "anthropic");
        p.frame(*app);
        EXPECT_NE(p.painted("Your keys from the previous version were taken over (Anthropic)."), nullptr);
        p.click(*app, "Continue");
        EXPECT_EQ(app->onboarding->step, 2) << "the key step is skipped";
        p.click(*app, "Extract the audio as MP3");
        EXPECT_FALSE(app->onboarding->open);
        EXPECT_EQ(app->main->composer, "Extract the audio as MP3");
        EXPECT_TRUE(app->main->chat.messages.empty()) << "nothing was sent";
        EXPECT_FALSE(app->main->chat.turn);
        EXPECT_TRUE(app->settings.onboarding_seen);
        ASSERT_TRUE(cw::test::wait_until([] {
            auto s = saved_settings();
            return s && s->onboarding_seen;
        }));
    }
    Pages p;
    auto app = start_app();
    EXPECT_FALSE(app->onboarding_check) << "the page was seen: no check";
    for (int i = 0; i < 10; ++i) p.frame(*app);
    EXPECT_FALSE(app->onboarding->open);
}

// Nothing stored and OpenAI active: the page opens on OpenAI; a typed key is saved with
// gpt-4o at once, written to the keyring, and the page moves on to the examples.
TEST(AppOnboarding, OpenAiKeySavedAndStoredInTheKeyring) {
    IN_KEYRING_SESSION();
    quiet_sound();
    {
        cw::settings::Settings s;
        s.active_provider = "openai";
        s.legacy_keys_imported = true;
        fs::create_directories(*cw::paths::config_dir());
        ASSERT_TRUE(s.save(*cw::paths::config_dir() / "config.v2.json"));
    }
    Pages p;
    auto app = start_app();
    ASSERT_TRUE(p.opened(*app));
    EXPECT_EQ(app->onboarding->provider->id, "openai");
    EXPECT_TRUE(app->onboarding->imported.empty());
    p.frame(*app);
    p.click(*app, "Continue");
    ASSERT_EQ(app->onboarding->step, 1);
    p.click(*app, "Paste the key here");
    p.type(*app, "sk-made-up-first-run");
    p.click(*app, "Save");
    EXPECT_EQ(app->onboarding->step, 2);
    EXPECT_TRUE(app->onboarding->open) << "the page stays for the examples";
    EXPECT_EQ(app->onboarding->key_text, "");
    EXPECT_EQ(app->settings.active_provider, "openai");
    EXPECT_EQ(app->settings.provider_models["openai"], "gpt-4o");
    EXPECT_FALSE(app->settings.onboarding_seen);
    ASSERT_TRUE(cw::test::wait_until([&] {
        p.frame(*app);
        return !app->key_write;
    }));
    cw::secrets::SecretStore keyring(std::nullopt);
    auto key = keyring.get("openai");
    ASSERT_TRUE(key && key.value()) << "the key is in the keyring";
    EXPECT_EQ(key.value()->view(), "sk-made-up-first-run");
    p.click(*app, "Done");
    EXPECT_FALSE(app->onboarding->open);
    EXPECT_TRUE(app->settings.onboarding_seen);
}
