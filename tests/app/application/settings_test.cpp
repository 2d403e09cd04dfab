// The application object as the settings window's owner: opening the window, carrying out its
// actions (the settings, the writer's reply, the key writes), and refused key writes collected
// while the window is closed. Built in this process without a session bus: the key store is
// its encrypted file in the data folder.
#include <gtest/gtest.h>
#include <imgui.h>

#include <fstream>
#include <thread>

#include "app/application/app.h"
#include "app/startup/startup.h"
#include "core/i18n.h"
#include "support/env_var.h"
#include "support/tempdir.h"
#include "support/wait.h"

using cw::app::App;
using cw::app::Startup;
using cw::app::ui::settings_view::Action;
using cw::app::ui::settings_view::Notice;
using cw::app::ui::settings_view::Tab;
namespace fs = std::filesystem;
namespace shell = cw::app::ui::shell;

namespace {

// The environment an application starts in, pointed into a temporary folder. `dir` has to stay the
// first member: the variables after it are built from its path. Each test declares its `Home`
// before it makes an application, so that the paths are in place by then.
struct Home {
    cw::test::TempDir dir{"cw-app-settings"};
    cw::test::EnvVar home{"HOME", dir.path().string()};
    cw::test::EnvVar config{"XDG_CONFIG_HOME", (dir / ".config").string()};
    cw::test::EnvVar data{"XDG_DATA_HOME", (dir / ".local" / "share").string()};
    cw::test::EnvVar bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
    cw::test::EnvVar display{"DISPLAY", ""};
    cw::test::EnvVar runtime{"XDG_RUNTIME_DIR", (dir / "run").string()};
    cw::test::EnvVar perf{"CLIPWRIGHT_PERF", ""};
};

// With a path the application has a writer for that file; with `nullopt` its settings window
// reports `run_only`.
std::unique_ptr<App> make_app(std::optional<fs::path> settings_path) {
    Startup s;
    s.settings.legacy_keys_imported = true;
    s.settings_path = std::move(settings_path);
    return App::create(std::move(s), true, std::nullopt, std::chrono::steady_clock::now(), {});
}

// An ImGui context with no window or renderer behind it. Tests either run whole frames through
// `frame`, or take a bare frame from `frame_for` and hand an action straight to `carry_out`.
struct Rig {
    cw::app::ui::KeyLog keys;
    shell::WindowInfo info;
    std::vector<shell::WindowCommand> commands;
    Rig() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps ImGui from writing its own layout file into the working folder.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1093, 614);
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        // Asking for the pixels makes ImGui build its font atlas, which `NewFrame` needs when no
        // renderer does it. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        info.inner = {1093, 614};
        info.drawable = {1093, 614};
    }
    ~Rig() { ImGui::DestroyContext(); }
    shell::Frame frame_for() { return shell::Frame{keys, info, {}, std::chrono::steady_clock::now(), std::nullopt, commands}; }
    // The same order as in the window test, `logic` before `ui`. It closes with `EndFrame` since
    // nothing is rendered.
    void frame(App& app) {
        ImGui::NewFrame();
        shell::Frame f = frame_for();
        app.logic(f);
        app.ui(f);
        ImGui::EndFrame();
    }
};

// A Save as the window would send it. `key_changes` gets exactly one entry in both cases: with a
// key it carries the key, with `nullopt` it names the provider and carries none.
Action save_with_key(std::string_view provider, std::optional<std::string_view> key) {
    Action::Save s;
    s.ollama_base_url = "http://box:11434";
    s.whisper_model_name = "ggml-small.bin";
    s.transcribe_language = "fr";
    s.cloud_transcribe_provider = "groq";
    s.active_provider = "mistral";
    s.provider_models = {{"mistral", "mistral-large"}};
    s.key_changes.emplace_back(provider, key ? std::optional<cw::secret_text::ApiKey>(cw::secret_text::ApiKey(*key))
                                             : std::nullopt);
    return Action{std::move(s)};
}

// Waits until the window's key writes have settled: their threads log, and must end before the
// test does.
void settle_writes(App& app) {
    // Taking the refused keys is what lets finished writes leave `key_writes`, so it is repeated
    // until the list is empty. The refusals taken are thrown away: check them before calling this.
    // A failed ASSERT leaves only this helper, and the test goes on.
    ASSERT_TRUE(cw::test::wait_until([&] {
        (void)app.settings_view->take_refused_keys();
        return app.settings_view->key_writes.empty();
    }));
}

// Opens the window at a tab and waits for the read of the shown key: the reading thread ends
// before the test does.
void open_at(App& app, Tab tab) {
    app.open_settings_at(tab);
    // The read's result has to be applied for `key_read` to clear, and no frames run here to do
    // it.
    ASSERT_TRUE(cw::test::wait_until([&] {
        app.settings_view->apply_key_read();
        return !app.settings_view->key_read;
    }));
}

// A store that fails and a store without the key both give `nullopt`, so a test can poll this
// while a write is still under way, but cannot tell the two apart.
std::optional<std::string> stored(cw::secrets::SecretStore& s, std::string_view provider) {
    auto r = s.get(provider);
    if (!r || !r.value()) return std::nullopt;
    return std::string(r.value()->view());
}

}  // namespace

TEST(AppSettings, OpeningTheWindowFillsIt) {
    Home home;
    Rig rig;
    auto app = make_app(home.dir / "config.v2.json");
    // Changed after the application was made and before the window opens, so the check on
    // `provider` shows that opening reads the current settings.
    app->settings.active_provider = "gemini";
    open_at(*app, Tab::About);
    const auto& v = *app->settings_view;
    EXPECT_TRUE(v.open);
    EXPECT_EQ(v.tab, Tab::About);
    EXPECT_EQ(v.provider->id, "gemini");
    EXPECT_EQ(v.settings_path, home.dir / "config.v2.json");
    EXPECT_FALSE(v.run_only);
    // The window shares the application's store and does not open one of its own.
    EXPECT_EQ(v.key_store, app->secrets);

    auto run_only = make_app(std::nullopt);
    open_at(*run_only, Tab::General);
    EXPECT_TRUE(run_only->settings_view->run_only);
    EXPECT_EQ(run_only->settings_view->settings_path, std::nullopt);
}

// Save: the settings take the window's values, the writer's reply turns "Saving…" into "Settings
// saved!", and the key is written through the key store.
TEST(AppSettings, SaveReachesTheSettingsTheWriterAndTheKeyStore) {
    Home home;
    Rig rig;
    const fs::path path = home.dir / "config.v2.json";
    auto app = make_app(path);
    open_at(*app, Tab::Provider);
    // Set by hand because the action is handed over directly, without a press of the window's
    // button. The writer's reply has to replace it.
    app->settings_view->notice = Notice::Saving;
    shell::Frame f = rig.frame_for();
    // The key belongs to openai while the active provider becomes mistral: a key is written for
    // the provider it names, not for the active one.
    app->carry_out(save_with_key("openai", "sk-made-up-app"), f);
    // No frame runs between the action and these checks, so the settings and the chat's target
    // have to change inside `carry_out`. The file and the key come later, which is why one reply
    // and one key write are still pending.
    EXPECT_EQ(app->settings.ollama_base_url, "http://box:11434");
    EXPECT_EQ(app->settings.whisper_model_name, "ggml-small.bin");
    EXPECT_EQ(app->settings.transcribe_language, "fr");
    EXPECT_EQ(app->settings.cloud_transcribe_provider, "groq");
    EXPECT_EQ(app->settings.active_provider, "mistral");
    EXPECT_EQ(app->settings.provider_models.at("mistral"), "mistral-large");
    ASSERT_TRUE(app->main->chat.target);
    EXPECT_EQ(app->main->chat.target->spec->id, "mistral") << "the chat follows the new provider";
    EXPECT_EQ(app->main->chat.target->keys, app->secrets);
    EXPECT_EQ(app->save_replies.size(), 1u);
    EXPECT_EQ(app->settings_view->key_writes.size(), 1u);
    EXPECT_TRUE(app->settings_view->open) << "the window stays open";

    ASSERT_TRUE(cw::test::wait_until([&] {
        app->take_save_replies();
        return app->save_replies.empty();
    }));
    EXPECT_EQ(app->settings_view->notice, Notice::Saved);
    // The file is read as soon as the reply is in, with no further waiting, so a success reply
    // must come only after the file is written.
    EXPECT_EQ(cw::settings::Settings::load(path).settings.active_provider, "mistral");
    // The key write runs on its own thread and has no tie to the writer's reply, so it gets a wait
    // of its own.
    ASSERT_TRUE(cw::test::wait_until([&] { return stored(*app->secrets, "openai").has_value(); }));
    EXPECT_EQ(stored(*app->secrets, "openai"), "sk-made-up-app");
    settle_writes(*app);
}

// A writer that cannot save: the notice becomes "kept for this session only" and the refusal is
// raised once.
TEST(AppSettings, AFailedSaveKeepsTheSettingsForTheSession) {
    Home home;
    Rig rig;
    // `plain` is a regular file, so no folder of that name can be made and the save below it has
    // to fail.
    std::ofstream(home.dir / "plain") << "a file where the settings folder should be";
    auto app = make_app(home.dir / "plain" / "config.v2.json");
    ASSERT_TRUE(app->writer);
    open_at(*app, Tab::Provider);
    // Starts from the notice about a key, to show that the failed save's notice replaces even that
    // one.
    app->settings_view->notice = Notice::KeyNotSaved;
    shell::Frame f = rig.frame_for();
    app->carry_out(save_with_key("openai", std::nullopt), f);
    ASSERT_TRUE(cw::test::wait_until([&] {
        app->take_save_replies();
        return app->save_replies.empty();
    }));
    EXPECT_EQ(app->settings_view->notice, Notice::SavedSessionOnly);
    {
        // The refusal record is read under its mutex, and the block releases it before the wait
        // that follows.
        std::lock_guard lk(app->writer->refusals->mu);
        EXPECT_TRUE(app->writer->refusals->raised);
    }
    settle_writes(*app);
}

// Without a key store a Save writes no key and shows nothing about keys.
TEST(AppSettings, WithoutAKeyStoreNoKeyIsWritten) {
    Home home;
    Rig rig;
    auto app = make_app(home.dir / "config.v2.json");
    // Keeps the store alive after the application lets go of it, so that the end of the test can
    // look into it and find no key.
    auto kept = app->secrets;
    // Has to come before the window opens, since opening is when the window takes over the store.
    app->secrets.reset();
    open_at(*app, Tab::Provider);
    EXPECT_EQ(app->settings_view->key_store, nullptr);
    app->settings_view->notice = Notice::Saving;
    shell::Frame f = rig.frame_for();
    app->carry_out(save_with_key("openai", "sk-made-up-nowhere"), f);
    EXPECT_TRUE(app->settings_view->key_writes.empty());
    // A refusal would show up only in a later frame, so a few are run before the notice is
    // checked.
    for (int i = 0; i < 5; ++i) rig.frame(*app);
    EXPECT_NE(app->settings_view->notice, Notice::KeyNotSaved);
    EXPECT_EQ(stored(*kept, "openai"), std::nullopt);
}

// The choices that apply at once, and Close.
TEST(AppSettings, ThemeLanguageReopenAndClose) {
    Home home;
    Rig rig;
    auto app = make_app(home.dir / "config.v2.json");
    open_at(*app, Tab::General);
    shell::Frame f = rig.frame_for();
    // A theme comes as an index: 2 is stored as "dark" and 0 as "auto".
    app->carry_out(Action{Action::Theme{2}}, f);
    EXPECT_EQ(app->settings.theme, "dark");
    app->carry_out(Action{Action::Theme{0}}, f);
    EXPECT_EQ(app->settings.theme, "auto");
    app->carry_out(Action{Action::Language{"fr"}}, f);
    EXPECT_EQ(app->settings.language, "fr");
    EXPECT_EQ(cw::i18n::CURRENT.load(), cw::i18n::FRENCH);
    // The language is a global of the whole process. It is put back to English here and after the
    // reimport, so that later tests do not inherit it.
    cw::i18n::set_language("en");
    app->carry_out(Action{Action::ReopenLastVideo{false}}, f);
    EXPECT_FALSE(app->settings.reopen_last_video);
    // The settings read back hold a language, a volume and no presets. The language is taken over
    // and the volume also reaches the player, while the application's own preset must survive the
    // empty list.
    cw::settings::Settings back;
    back.language = "es";
    back.volume = 40;
    app->settings.presets = {{"Mine", "-an"}};
    app->carry_out(Action{Action::Reimported{back}}, f);
    EXPECT_EQ(app->settings.language, "es");
    EXPECT_EQ(app->settings.presets, (std::vector<cw::settings::Preset>{{"Mine", "-an"}})) << "the presets stay";
    EXPECT_EQ(app->main->player.volume, 40);
    cw::i18n::set_language("en");
    app->carry_out(Action{Action::Close{}}, f);
    // Closing only clears `open`; the view object stays, and with it any pending key writes.
    EXPECT_FALSE(app->settings_view->open);
    EXPECT_EQ(app->settings_view->tab, Tab::General);
}

// A key write refused after the window closed is collected by the application.
TEST(AppSettings, RefusalsWhileClosedGoToTheApplication) {
    Home home;
    Rig rig;
    // As `blocked` is a regular file, a key file below it cannot be created and each write to this
    // store is refused.
    std::ofstream(home.dir / "blocked") << "x";
    auto app = make_app(home.dir / "config.v2.json");
    // Swapped in before the window opens, so that the window writes to this store.
    app->secrets = std::make_shared<cw::secrets::SecretStore>(home.dir / "blocked" / "keys.v2.dat");
    open_at(*app, Tab::Provider);
    shell::Frame f = rig.frame_for();
    app->carry_out(save_with_key("openai", "sk-made-up-refused"), f);
    // Closed before anything has collected the refusal. A write leaves `key_writes` only when its
    // outcome is taken, so it is still counted on the next line even if its thread has already
    // finished.
    app->carry_out(Action{Action::Close{}}, f);
    ASSERT_EQ(app->settings_view->key_writes.size(), 1u) << "pending writes outlive the window";
    ASSERT_TRUE(cw::test::wait_until([&] {
        // With the window closed, it is the application's own frame pass that takes the refusal
        // and raises the ticket.
        rig.frame(*app);
        return !app->refusal_tickets.empty();
    }));
    EXPECT_EQ(app->refusal_tickets.size(), 1u);
    EXPECT_TRUE(app->key_order.context.has_value()) << "the frame pass handed the order its repaint";
    // Saving the provider's key again makes that refusal stale.
    open_at(*app, Tab::Provider);
    // The old ticket must go within `carry_out`. The check follows with no frame in between,
    // because this second write is bound to be refused too and a frame could raise a new ticket.
    app->carry_out(save_with_key("openai", "sk-made-up-again"), f);
    EXPECT_TRUE(app->refusal_tickets.empty());
    // Also takes the second write's refusal, which nothing here looks at.
    settle_writes(*app);
}

// The custom server's address saved from the window goes through the real writer into the file
// and comes back at the next start: in the chat's target and in the window again.
TEST(AppSettings, TheCustomServersAddressSurvivesARestart) {
    Home home;
    Rig rig;
    const fs::path config = home.dir / "config";
    const fs::path path = config / cw::settings::kFileName;
    const std::string address = "http://127.0.0.1:9911/v1";
    {
        // The block stands for the first run: its application is gone before the second one
        // starts, so the address can only come back through the file.
        auto app = make_app(path);
        open_at(*app, Tab::Provider);
        auto& v = *app->settings_view;
        v.provider = cw::providers::catalog::find("openai_compatible");
        // Typed with a slash at the end, which the save removes: an address ending in `/v1/` is
        // kept as one ending in `/v1`.
        v.custom_url = address + "/";
        auto action = v.save();
        ASSERT_TRUE(action);
        shell::Frame f = rig.frame_for();
        app->carry_out(std::move(*action), f);
        EXPECT_EQ(app->settings.custom_base_url, address);
        ASSERT_TRUE(app->main->chat.target);
        EXPECT_EQ(app->main->chat.target->endpoint, address) << "the chat follows at once";
        // The reply has to be in before this run ends, as the next one reads the file straight
        // away.
        ASSERT_TRUE(cw::test::wait_until([&] {
            app->take_save_replies();
            return app->save_replies.empty();
        }));
        settle_writes(*app);
    }
    cw::app::Startup again = cw::app::find_startup(config, {});
    // Getting the same path back shows that the start found the file the first run wrote.
    ASSERT_EQ(again.settings_path, path);
    EXPECT_EQ(again.settings.custom_base_url, address);
    again.settings.legacy_keys_imported = true;
    auto app = App::create(std::move(again), true, std::nullopt, std::chrono::steady_clock::now(), {});
    ASSERT_TRUE(app->main->chat.target);
    EXPECT_EQ(app->main->chat.target->spec->id, "openai_compatible");
    EXPECT_EQ(app->main->chat.target->endpoint, address);
    open_at(*app, Tab::Provider);
    EXPECT_EQ(app->settings_view->custom_url, address);
    // The request the window builds has to carry the saved address as well, not just show it in
    // the field.
    auto asked = app->settings_view->request();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->base_url, address);
}

// A settings file of an earlier version has no custom address: it loads as it is, the custom
// entry uses its default, and a save that does not touch the address writes none.
TEST(AppSettings, AnOlderFileWithoutTheCustomAddressUsesTheDefault) {
    Home home;
    Rig rig;
    const fs::path config = home.dir / "config";
    const fs::path path = config / cw::settings::kFileName;
    fs::create_directories(config);
    // The file has no `custom_base_url` at all, which is different from a null value. It already
    // says that the old keys were imported, so the flag is not set by hand as in the test before.
    std::ofstream(path) << R"({
  "language": "en",
  "theme": "auto",
  "active_provider": "openai_compatible",
  "provider_models": {
    "openai_compatible": "local-model"
  },
  "last_browsed_path": null,
  "volume": 80,
  "whisper_model_name": "ggml-base.bin",
  "ollama_base_url": "http://localhost:11434",
  "ffmpeg_folder": null,
  "whisper_folder": null,
  "transcribe_language": null,
  "max_ffmpeg_retries": 3,
  "legacy_imported": false,
  "legacy_keys_imported": true,
  "onboarding_seen": true,
  "update_dismissed_version": null,
  "update_last_checked": null,
  "window_size": null,
  "window_position": null
})";
    cw::app::Startup start = cw::app::find_startup(config, {});
    ASSERT_EQ(start.settings_path, path) << "read, not set aside";
    EXPECT_EQ(start.settings.active_provider, "openai_compatible");
    EXPECT_EQ(start.settings.custom_base_url, std::nullopt);
    auto app = App::create(std::move(start), true, std::nullopt, std::chrono::steady_clock::now(), {});
    ASSERT_TRUE(app->main->chat.target);
    // An empty endpoint means that the user has set no address. The default is then worked out by
    // the provider's `base_url` and is not stored in the target.
    EXPECT_FALSE(app->main->chat.target->endpoint);
    EXPECT_EQ(*app->main->chat.target->spec->base_url(app->main->chat.target->address, std::nullopt),
              "http://127.0.0.1:8000/v1");
    open_at(*app, Tab::Provider);
    EXPECT_EQ(app->settings_view->custom_url, "http://127.0.0.1:8000/v1") << "prefilled with the default";
    // Saved with the field untouched. The window holds the default as text by now, so the save has
    // to recognise it and not turn it into an address of the user's own.
    auto action = app->settings_view->save();
    ASSERT_TRUE(action);
    shell::Frame f = rig.frame_for();
    app->carry_out(std::move(*action), f);
    ASSERT_TRUE(cw::test::wait_until([&] {
        app->take_save_replies();
        return app->save_replies.empty();
    }));
    settle_writes(*app);
    std::ifstream in(path);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(written.find("\"active_provider\": \"openai_compatible\""), std::string::npos) << written;
    // The name itself must be missing from the file; a null entry would fail here too.
    EXPECT_EQ(written.find("custom_base_url"), std::string::npos) << written;
}

// The first-run page's Save of the custom server puts its address into the settings, and the
// chat follows; a Save of another entry leaves the address alone.
TEST(AppSettings, TheFirstRunPagesCustomServerReachesTheSettings) {
    Home home;
    Rig rig;
    auto app = make_app(home.dir / "config.v2.json");
    ASSERT_TRUE(app->onboarding);
    app->onboarding->begin({}, "", "openai");
    // Hands over a Save as the page would, without drawing it. The checks follow each call
    // directly, so the settings and the chat's target have to be updated before
    // `take_onboarding_action` returns.
    auto save = [&](std::string_view provider, std::optional<std::string> address) {
        cw::app::ui::onboarding_view::Saved saved;
        saved.provider = provider;
        saved.model = "local-model";
        saved.custom_base_url = std::move(address);
        shell::Frame f = rig.frame_for();
        app->take_onboarding_action(f.waker, {cw::app::ui::onboarding_view::Action::Save{std::move(saved)}});
    };
    save("openai_compatible", "http://127.0.0.1:9911/v1");
    EXPECT_EQ(app->settings.active_provider, "openai_compatible");
    EXPECT_EQ(app->settings.custom_base_url, "http://127.0.0.1:9911/v1");
    ASSERT_TRUE(app->main->chat.target);
    EXPECT_EQ(app->main->chat.target->endpoint, "http://127.0.0.1:9911/v1");
    // No address in a Save means "leave it", not "clear it". The setting therefore stays, while
    // the chat's endpoint becomes empty because its target is now openai, which does not use the
    // custom address.
    save("openai", std::nullopt);
    EXPECT_EQ(app->settings.custom_base_url, "http://127.0.0.1:9911/v1") << "another entry's Save keeps it";
    EXPECT_FALSE(app->main->chat.target->endpoint);
}
