// The application object's key import, first-start key check and save notices: against a real
// gnome-keyring-daemon in a D-Bus session of its own (support/keyring_session.h), and with no
// Secret Service at all, where keys go to the encrypted file in the data folder.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/startup/startup.h"
#include "app_fixture.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/settings.h"
#include "support/files_env.h"
#include "support/keyring_session.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/wait.h"

using cw::app::App;
using cw::test::FrameRig;
namespace fs = std::filesystem;
namespace onboarding_view = cw::app::ui::onboarding_view;
namespace settings_view = cw::app::ui::settings_view;

namespace {

constexpr const char* kTarget = "Clipwright::app";

std::string text_in(std::uint8_t lang, const char* key) { return std::string(cw::i18n::text_at(lang, key)); }
std::string text(const char* key) { return text_in(cw::i18n::CURRENT.load(), key); }

// Inside the session: HOME is fresh already; sound plays into nothing.
void quiet_sound() {
    std::ofstream(fs::path(getenv("HOME")) / ".asoundrc") << "pcm.!default { type null }\n";
    ::snd_config_update_free_global();
}

// The application as the window's creation builds it from the folders of this HOME.
std::unique_ptr<App> start_app(std::optional<cw::app::script::Script> script = std::nullopt) {
    cw::app::Startup s = cw::app::find_startup(cw::paths::config_dir(), cw::paths::legacy_dir_candidates());
    return App::create(std::move(s), false, std::move(script), std::chrono::steady_clock::now(), {});
}

void write_legacy(const std::string& json) {
    const auto dirs = cw::paths::legacy_dir_candidates();
    ASSERT_FALSE(dirs.empty());
    fs::create_directories(dirs.front());
    std::ofstream(dirs.front() / "config.json") << json;
}

// The settings file as the writer left it, once it records the import.
std::optional<cw::settings::Settings> saved_settings() {
    std::ifstream in(*cw::paths::config_dir() / "config.v2.json");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = cw::settings::parse(bytes);
    if (!parsed) return std::nullopt;
    return std::move(parsed.value());
}

onboarding_view::Action save_action(std::string_view provider, std::string key) {
    onboarding_view::Saved saved;
    saved.provider = provider;
    saved.model = "gpt-made-up";
    saved.key = cw::secret_text::ApiKey(std::move(key));
    return onboarding_view::Action{onboarding_view::Action::Save{std::move(saved)}};
}

}  // namespace

// An earlier edition's OpenAI key: stored in the keyring, the import recorded in the settings
// file, and the first-run page opened on OpenAI with the imported provider; the log counts the
// provider once although the copy and the store both name it.
TEST(AppKeys, ImportedKeyOpensTheFirstRunPage) {
    if (!cw::test::inside_session()) {
        auto r = cw::test::rerun_in_session(cw::test::kKeyringSetup);
        if (r.status == 77) CW_SKIP() << "gnome-keyring-daemon could not start a Secret Service:\n" << r.output;
        cw::test::expect_inner_pass(r);
        return;
    }
    quiet_sound();
    auto& logs = cw::test::fresh_log_capture();
    write_legacy(R"({"OpenAiApiKey": "sk-made-up-legacy-openai"})");
    FrameRig rig;
    auto app = start_app();
    ASSERT_TRUE(app->legacy_keys) << "the import runs at the first start";
    EXPECT_FALSE(app->onboarding_check) << "the check waits for the import";
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*app);
        return app->onboarding && app->onboarding->open;
    }));
    EXPECT_FALSE(app->legacy_keys);
    EXPECT_FALSE(app->onboarding_check);
    EXPECT_TRUE(app->settings.legacy_keys_imported);
    EXPECT_EQ(app->onboarding->provider->id, "openai");
    EXPECT_EQ(app->onboarding->imported, std::vector<std::string>{"openai"});
    EXPECT_TRUE(app->providers_with_keys.empty()) << "the decision took the imported ids";
    EXPECT_TRUE(logs.has(cw::log::Level::Info, kTarget, "first start: the guided page opens (1 providers hold a key)"));

    cw::secrets::SecretStore keyring(std::nullopt);
    auto key = keyring.get("openai");
    ASSERT_TRUE(key && key.value()) << "the key is in the keyring";
    EXPECT_EQ(key.value()->view(), "sk-made-up-legacy-openai");
    EXPECT_TRUE(cw::test::wait_until([] {
        auto s = saved_settings();
        return s && s->legacy_keys_imported;
    })) << "the settings file records the import";
}

// No key anywhere and a provider that needs none: the check answers and no page opens. A
// scripted run imports the keys but neither checks nor opens the page, and keeps the ids.
TEST(AppKeys, NoPageWithoutNeedOrInAScriptedRun) {
    if (!cw::test::inside_session()) {
        auto r = cw::test::rerun_in_session(cw::test::kKeyringSetup);
        if (r.status == 77) CW_SKIP() << "gnome-keyring-daemon could not start a Secret Service:\n" << r.output;
        cw::test::expect_inner_pass(r);
        return;
    }
    quiet_sound();
    FrameRig rig;
    {
        cw::settings::Settings s;
        s.active_provider = "ollama";
        s.legacy_keys_imported = true;
        fs::create_directories(*cw::paths::config_dir());
        ASSERT_TRUE(s.save(*cw::paths::config_dir() / "config.v2.json"));
        auto app = start_app();
        ASSERT_TRUE(app->onboarding_check) << "no import: the check starts at creation";
        ASSERT_TRUE(cw::test::wait_until([&] {
            rig.frame(*app);
            return !app->onboarding_check;
        }));
        rig.frame(*app);
        EXPECT_FALSE(app->onboarding->open);
        fs::remove(*cw::paths::config_dir() / "config.v2.json");
    }
    write_legacy(R"({"AnthropicApiKey": "sk-ant-made-up"})");
    const fs::path scripts = fs::path(getenv("HOME")) / "script";
    fs::create_directories(scripts);
    auto app = start_app(cw::app::script::Script::make(scripts, cw::app::script::Scenario::Settings));
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*app);
        return !app->legacy_keys;
    }));
    rig.frame(*app);
    EXPECT_TRUE(app->settings.legacy_keys_imported);
    EXPECT_FALSE(app->onboarding_check) << "a scripted run starts no check";
    EXPECT_FALSE(app->onboarding->open);
    EXPECT_EQ(app->providers_with_keys, std::vector<std::string>{"anthropic"});
}

// Without a Secret Service the key goes to the key file of the data folder; a read-only data
// folder refuses it (for root, which writes there anyway, a file stands where the folder
// should be). The first-run page's refusal is told at once, told again once the pages
// are closed, and taken down as soon as a newer write of the same provider starts.
TEST(AppKeys, RefusedKeyIsToldAgainAndANewerWriteTakesItDown) {
    cw::test::AppHome home;
    FrameRig rig;
    const fs::path data = home.dir / ".local" / "share" / "Clipwright";
    const bool root = geteuid() == 0;
    if (root) {
        fs::create_directories(data.parent_path());
        std::ofstream(data) << "not a folder";
    } else {
        fs::create_directories(data);
    }
    cw::app::Startup s = cw::test::startup_with(home.dir / "config.v2.json", true);
    s.settings.onboarding_seen = true;
    s.settings.last_video.reset();
    auto app = App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
    if (!root) fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
    app->onboarding->store = app->secrets;
    app->onboarding->begin({}, "http://127.0.0.1:11434", "openai");
    app->take_onboarding_action({}, save_action("openai", "sk-made-up-refused"));
    ASSERT_TRUE(app->key_write);
    EXPECT_TRUE(app->onboarding->open) << "the page goes on to its last step";
    EXPECT_EQ(app->settings.active_provider, "openai");
    EXPECT_EQ(app->settings.provider_models.at("openai"), "gpt-made-up");
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*app);
        return app->toast && app->toast->text == text("Settings.KeyNotSavedFile");
    })) << "told at once, over the open page";
    EXPECT_EQ(app->write_tickets.size(), 1u) << "and kept until the pages close";

    app->toast.reset();
    rig.frame(*app);
    EXPECT_FALSE(app->toast) << "not again while the page is open";
    app->take_onboarding_action({}, onboarding_view::Action{onboarding_view::Action::Done{}});
    EXPECT_FALSE(app->onboarding->open);
    EXPECT_TRUE(app->settings.onboarding_seen);
    rig.frame(*app);
    ASSERT_TRUE(app->toast);
    EXPECT_EQ(app->toast->text, text("Settings.KeyNotSavedFile")) << "told again once the pages are closed";
    EXPECT_TRUE(app->write_tickets.empty());
    EXPECT_EQ(app->refusal_tickets.size(), 1u);

    app->onboarding->begin({}, "http://127.0.0.1:11434", "openai");
    app->take_onboarding_action({}, save_action("openai", "sk-made-up-newer"));
    EXPECT_FALSE(app->toast) << "the newer write of the provider takes the notice down at once";
    EXPECT_TRUE(app->refusal_tickets.empty());
    ASSERT_TRUE(cw::test::wait_until([&] {
        rig.frame(*app);
        return !app->key_write;
    }));
    if (!root) fs::permissions(data, fs::perms::owner_all);
}

// An unusable settings file is told once nothing else runs; after a switch to French a key
// refusal waiting to be told does not replace that notice.
TEST(AppKeys, UnusableSettingsNoticeOutlivesALanguageSwitch) {
    cw::test::AppHome home;
    FrameRig rig;
    cw::app::Startup s = cw::test::startup_with(std::nullopt, true);
    s.settings.onboarding_seen = true;
    s.settings.last_video.reset();
    s.settings_unusable = true;
    auto app = App::create(std::move(s), false, std::nullopt, std::chrono::steady_clock::now(), {});
    rig.frame(*app);
    ASSERT_TRUE(app->toast);
    EXPECT_EQ(app->toast->text, text_in(cw::i18n::ENGLISH, "Settings.UnusableAtStart"));
    EXPECT_FALSE(app->settings_unusable);

    app->change_setting({cw::chat::app_actions::AppAction::Kind::SetLanguage, "fr", {}, {}});
    EXPECT_EQ(cw::i18n::CURRENT.load(), cw::i18n::FRENCH);
    auto slot = std::make_shared<settings_view::KeySlot>();
    slot->generation = 1;
    app->write_tickets.push_back({slot, 1});
    rig.frame(*app);
    ASSERT_TRUE(app->toast);
    EXPECT_EQ(app->toast->text, text_in(cw::i18n::ENGLISH, "Settings.UnusableAtStart"));
    EXPECT_TRUE(app->says_settings_unusable());
    EXPECT_EQ(app->write_tickets.size(), 1u) << "the refusal waits";
    cw::i18n::set_language("en");
}
