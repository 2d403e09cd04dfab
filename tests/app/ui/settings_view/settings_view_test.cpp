// The settings window's state, life cycle, Save, Escape, the provider rows and the model
// picker's choices, drawn frame by frame without a window (frames.h); the key store is
// the real encrypted key file where no keyring answers.
#include "app/ui/settings_view/settings_view.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/ui/kit/access.h"
#include "tests/app/ui/kit/frames.h"
#include "app/ui/kit/text.h"
#include "tests/app/ui/settings_view/frames.h"
#include "core/i18n.h"
#include "support/env_var.h"
#include "support/freed_memory.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

namespace cw::app::ui::settings_view {
namespace {

namespace fs = std::filesystem;
namespace catalog = providers::catalog;
using test::SettingsFrames;

// No session bus: the key store is the key file in a fresh folder.
struct NoBus {
    test::TempDir dir{"cw-settings-view"};
    test::EnvVar bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
    test::EnvVar display{"DISPLAY", ""};
    test::EnvVar runtime{"XDG_RUNTIME_DIR", (dir.path() / "run").string()};
    std::shared_ptr<secrets::SecretStore> store = std::make_shared<secrets::SecretStore>(dir.path() / "keys.v2.dat");
};

// Opens the window at the AI provider tab.
void open_at_provider(SettingsFrames& f, const settings::Settings& s) {
    f.view.tab = Tab::Provider;
    f.view.reload(f.wake, s);
}

settings::Settings with_provider(std::string_view id) {
    settings::Settings s;
    s.active_provider = std::string(id);
    return s;
}

const Action::Save* saved(const std::optional<Action>& a) { return a ? std::get_if<Action::Save>(&a->what) : nullptr; }
bool closed(const std::optional<Action>& a) { return a && std::holds_alternative<Action::Close>(a->what); }

// Picks a provider in the provider row's list by its shown name.
void pick_provider(SettingsFrames& f, std::string_view from, std::string_view to) {
    f.pick(from, to);
    ASSERT_EQ(f.view.provider->name, to);
}

void type_key(SettingsFrames& f, const char* key) {
    f.click(f.key_field_point());
    f.type(key);
}

}  // namespace

// The column, and the footer that follows a short tab or is pinned above the window's bottom.
TEST(SettingsLayout, ColumnAndFooter) {
    struct Case {
        float w, h, content;
        float column, left, footer_top, body_height;
    } cases[] = {
        {30, 614, 154, 0, 15, 280, 154},       // too narrow for any column
        {39, 614, 154, 0, 19, 280, 154},
        {41, 614, 154, 1, 20, 280, 154},
        {800, 614, 154, 760, 20, 280, 154},    // exactly the column and its margins
        {1093, 614, 154, 760, 166, 280, 154},  // centred
        {1093, 614, 384, 760, 166, 510, 384},
        {1093, 334, 154, 760, 166, 280, 154},  // the footer's bottom just 20 above the window's
        {1093, 333, 154, 760, 166, 279, 153},  // one point lower: pinned 54 above the bottom
        {1093, 400, 384, 760, 166, 346, 220},  // pinned; the body scrolls
        {1093, 120, 154, 760, 166, 114, 0},    // never above the body's top, never negative
    };
    for (const Case& c : cases) {
        const Layout l = layout(c.w, c.h, c.content);
        EXPECT_EQ(l.column, c.column) << c.w << "x" << c.h;
        EXPECT_EQ(l.left, c.left) << c.w << "x" << c.h;
        EXPECT_EQ(l.body_top, 114) << c.w << "x" << c.h;
        EXPECT_EQ(l.footer_top, c.footer_top) << c.w << "x" << c.h;
        EXPECT_EQ(l.body_height, c.body_height) << c.w << "x" << c.h;
    }
}

// The tab's height that places the footer.
TEST(SettingsLayout, ContentHeights) {
    SettingsView v;
    EXPECT_EQ(v.content_height(), 154);
    v.legacy_path = "/old/config.json";
    EXPECT_EQ(v.content_height(), 316);
    v.tab = Tab::Provider;
    EXPECT_EQ(v.content_height(), 384);
    v.tab = Tab::Transcription;
    EXPECT_EQ(v.content_height(), 180);
}

TEST(SettingsModels, ModelForAndRememberModel) {
    const ProviderSpec& openai = *catalog::find("openai");
    const ProviderSpec& openrouter = *catalog::find("openrouter");
    struct Case {
        const char* name;
        std::map<std::string, std::string> models;
        const ProviderSpec* spec;
        std::string expected;
    } cases[] = {
        {"stored", {{"openai", "gpt-4.1"}}, &openai, "gpt-4.1"},
        {"stored as it is", {{"openai", " gpt-4.1 "}}, &openai, " gpt-4.1 "},
        {"blank stored", {{"openai", "  "}}, &openai, "gpt-4o"},
        {"none stored", {}, &openai, "gpt-4o"},
        {"no default", {}, &openrouter, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(model_for(*c.spec, c.models), c.expected) << c.name;

    SettingsView v;
    v.model = "  gpt-4o\t";
    v.remember_model();
    EXPECT_EQ(v.models, (std::map<std::string, std::string>{{"openai", "gpt-4o"}}));
    v.model = "   ";
    v.remember_model();
    EXPECT_TRUE(v.models.empty()) << "a blank model removes the entry";
    EXPECT_EQ(model_for(*v.provider, v.models), "gpt-4o");
}

// Save, from the footer's button, for each kind of edit.
TEST(SettingsSave, WhatSaveHandsOver) {
    struct Case {
        const char* name;
        std::function<void(SettingsView&)> edit;
        std::function<void(const SettingsFrames&, const Action::Save*)> check;
    } cases[] = {
        {"an ftp Ollama address refuses the whole save",
         [](SettingsView& v) {
             v.ollama_url = "ftp://x";
             v.key_text = "sk-made-up-kept";
             v.key_edited = true;
             v.model = "gpt-kept";
         },
         [](const SettingsFrames& f, const Action::Save* s) {
             EXPECT_EQ(s, nullptr);
             EXPECT_EQ(f.view.notice, Notice::InvalidUrl);
             EXPECT_TRUE(f.painted("Invalid address: use http:// or https:// and a host"));
             EXPECT_EQ(f.view.key_text, "sk-made-up-kept");
             EXPECT_TRUE(f.view.key_edited) << "the edits stay for correction";
             EXPECT_TRUE(f.view.parked_keys.empty());
             EXPECT_EQ(f.view.model, "gpt-kept");
             EXPECT_TRUE(f.view.models.empty());
         }},
        {"the address normalised",
         [](SettingsView& v) { v.ollama_url = "http://box:11434//"; },
         [](const SettingsFrames& f, const Action::Save* s) {
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(s->ollama_base_url, "http://box:11434");
             EXPECT_EQ(f.view.ollama_url, "http://box:11434");
             EXPECT_EQ(f.view.notice, Notice::Saving);
         }},
        {"the custom server's address normalised",
         [](SettingsView& v) { v.custom_url = " HTTP://Box:9000/v1/ "; },
         [](const SettingsFrames& f, const Action::Save* s) {
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(s->custom_base_url, "http://box:9000/v1");
             EXPECT_EQ(f.view.custom_url, "http://box:9000/v1");
         }},
        {"the custom server's default address is not written",
         [](SettingsView& v) { v.custom_url = "http://127.0.0.1:8000/v1/"; },
         [](const SettingsFrames&, const Action::Save* s) {
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(s->custom_base_url, std::nullopt);
         }},
        {"a refused custom server's address refuses the whole save",
         [](SettingsView& v) { v.custom_url = "box:9000/v1"; },
         [](const SettingsFrames& f, const Action::Save* s) {
             EXPECT_EQ(s, nullptr);
             EXPECT_EQ(f.view.notice, Notice::InvalidUrl);
             EXPECT_EQ(f.view.custom_url, "box:9000/v1") << "kept for correction";
         }},
        {"a custom key that would cross the network in the clear refuses the save",
         [](SettingsView& v) {
             v.custom_url = "http://models.clipwright-test.invalid:8000/v1";
             v.parked_keys["openai_compatible"] = "sk-made-up-custom";
         },
         [](const SettingsFrames& f, const Action::Save* s) {
             EXPECT_EQ(s, nullptr);
             EXPECT_EQ(f.view.notice, Notice::KeyInClear);
             EXPECT_TRUE(f.painted_part("use an https:// address"));
             EXPECT_EQ(f.view.parked_keys.at("openai_compatible"), "sk-made-up-custom") << "nothing let go";
         }},
        {"another machine over plain http without a key is saved",
         [](SettingsView& v) { v.custom_url = "http://models.clipwright-test.invalid:8000/v1"; },
         [](const SettingsFrames&, const Action::Save* s) {
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(s->custom_base_url, "http://models.clipwright-test.invalid:8000/v1");
         }},
        {"auto gives no language",
         [](SettingsView& v) { v.transcription.language = "auto"; },
         [](const SettingsFrames&, const Action::Save* s) {
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(s->transcribe_language, std::nullopt);
         }},
        {"an empty language gives none either",
         [](SettingsView& v) { v.transcription.language = ""; },
         [](const SettingsFrames&, const Action::Save* s) { EXPECT_EQ(s->transcribe_language, std::nullopt); }},
        {"a chosen language",
         [](SettingsView& v) { v.transcription.language = "de"; },
         [](const SettingsFrames&, const Action::Save* s) { EXPECT_EQ(s->transcribe_language, "de"); }},
        {"consent off gives no cloud provider",
         [](SettingsView& v) {
             v.transcription.cloud_consent = false;
             v.transcription.cloud_provider = "groq";
         },
         [](const SettingsFrames&, const Action::Save* s) { EXPECT_EQ(s->cloud_transcribe_provider, std::nullopt); }},
        {"consent on names its service",
         [](SettingsView& v) {
             v.transcription.cloud_consent = true;
             v.transcription.cloud_provider = "groq";
         },
         [](const SettingsFrames&, const Action::Save* s) { EXPECT_EQ(s->cloud_transcribe_provider, "groq"); }},
        {"an unknown model gives ggml-base.bin",
         [](SettingsView& v) { v.transcription.model = "enormous-v9"; },
         [](const SettingsFrames&, const Action::Save* s) { EXPECT_EQ(s->whisper_model_name, "ggml-base.bin"); }},
        {"a known model gives its file",
         [](SettingsView& v) { v.transcription.model = "small"; },
         [](const SettingsFrames&, const Action::Save* s) { EXPECT_EQ(s->whisper_model_name, "ggml-small.bin"); }},
        {"the provider and its model",
         [](SettingsView& v) {
             v.provider = catalog::find("mistral");
             v.model = " mistral-large ";
             v.models = {{"openai", "gpt-4.1"}};
         },
         [](const SettingsFrames&, const Action::Save* s) {
             EXPECT_EQ(s->active_provider, "mistral");
             EXPECT_EQ(s->provider_models,
                       (std::map<std::string, std::string>{{"mistral", "mistral-large"}, {"openai", "gpt-4.1"}}));
             EXPECT_TRUE(s->key_changes.empty()) << "no key typed, none written";
         }},
        {"settings for this run only",
         [](SettingsView& v) { v.run_only = true; },
         [](const SettingsFrames& f, const Action::Save* s) {
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(f.view.notice, Notice::SavedSessionOnly);
         }},
        {"a key typed and a key erased",
         [](SettingsView& v) {
             v.key_text = "  sk-made-up-typed  ";
             v.key_edited = true;
             v.parked_keys["gemini"] = " \t ";
         },
         [](const SettingsFrames& f, const Action::Save* s) {
             ASSERT_EQ(s->key_changes.size(), 2u);
             EXPECT_EQ(s->key_changes[0].first, "gemini");
             EXPECT_FALSE(s->key_changes[0].second) << "blank: the stored key is deleted";
             EXPECT_EQ(s->key_changes[1].first, "openai");
             ASSERT_TRUE(s->key_changes[1].second);
             EXPECT_EQ(s->key_changes[1].second->view(), "sk-made-up-typed");
             EXPECT_EQ(f.view.key_text, "  sk-made-up-typed  ") << "the field still shows what was saved";
             EXPECT_FALSE(f.view.key_edited);
             EXPECT_TRUE(f.view.parked_keys.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFrames f;
        f.view.reload({}, settings::Settings::defaults());
        c.edit(f.view);
        f.frame();
        f.click_text("Save");
        c.check(f, saved(f.last));
    }
}

// Typing a key for A, then B, then back at A: A's text comes back without a read; Save
// hands both over in byte order of the ids, and a field of spaces deletes.
TEST(SettingsProvider, ParkedKeysAndTheRowsOfEachEntry) {
    NoBus env;
    ASSERT_TRUE(env.store->set("gemini", ApiKey("sk-made-up-stored-gemini")));
    SettingsFrames f;
    f.view.key_store = env.store;
    open_at_provider(f, with_provider("openai"));
    ASSERT_TRUE(f.until([&] { return !f.view.key_read; }));
    type_key(f, "sk-made-up-openai");
    ASSERT_EQ(f.view.key_text, "sk-made-up-openai");
    EXPECT_TRUE(f.view.key_edited);

    pick_provider(f, "OpenAI", "Gemini");
    EXPECT_EQ(f.view.parked_keys.at("openai"), "sk-made-up-openai");
    // The read may already have been answered within the click's last frame.
    EXPECT_TRUE(f.view.key_read || f.view.key_text == "sk-made-up-stored-gemini")
        << "the stored key of Gemini is read on the way";
    ASSERT_TRUE(f.until([&] { return f.view.key_text == "sk-made-up-stored-gemini"; }));
    EXPECT_FALSE(f.view.key_edited);
    EXPECT_EQ(f.view.model, "gemini-2.5-flash");

    pick_provider(f, "Gemini", "Anthropic");
    ASSERT_TRUE(f.until([&] { return !f.view.key_read; }));
    EXPECT_EQ(f.view.key_text, "");
    type_key(f, "   ");
    pick_provider(f, "Anthropic", "OpenAI");
    EXPECT_FALSE(f.view.key_read) << "a parked text needs no read";
    EXPECT_EQ(f.view.key_text, "sk-made-up-openai");
    EXPECT_TRUE(f.view.key_edited);
    EXPECT_FALSE(f.view.parked_keys.count("openai"));

    f.click_text("Save");
    const Action::Save* s = saved(f.last);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->key_changes.size(), 2u);
    EXPECT_EQ(s->key_changes[0].first, "anthropic");
    EXPECT_FALSE(s->key_changes[0].second);
    EXPECT_EQ(s->key_changes[1].first, "openai");
    EXPECT_EQ(s->key_changes[1].second->view(), "sk-made-up-openai");
    EXPECT_EQ(s->active_provider, "openai");

    // The entry without a key: no key row, no read. The custom server's key is optional: its
    // row says so and its stored key is read.
    pick_provider(f, "OpenAI", "LM Studio");
    EXPECT_FALSE(f.view.key_read);
    EXPECT_TRUE(f.painted("No key needed"));
    pick_provider(f, "LM Studio", "OpenAI-compatible (custom)");
    ASSERT_TRUE(f.until([&] { return !f.view.key_read; }));
    EXPECT_FALSE(f.painted("No key needed"));
    EXPECT_TRUE(f.painted("Server address"));
    EXPECT_TRUE(f.painted("optional"));
    pick_provider(f, "OpenAI-compatible (custom)", "Ollama");
    EXPECT_FALSE(f.view.key_read);
    EXPECT_FALSE(f.painted("No key needed"));
    EXPECT_EQ(f.view.model, "llama3.1");
    // The address row: typing in it takes the notice down.
    f.view.notice = Notice::InvalidUrl;
    f.click(f.key_field_point());
    f.press(SDLK_END);
    f.type("/");
    EXPECT_EQ(f.view.ollama_url, "http://localhost:11434/");
    EXPECT_EQ(f.view.notice, std::nullopt);
}

// The custom server's rows: its address prefilled with the default, its optional key read from
// the store, and under the address the reason Fetch, Test and Save cannot use it, in the
// window's language.
TEST(SettingsProvider, TheCustomServersAddressAndItsRefusals) {
    NoBus env;
    ASSERT_TRUE(env.store->set("openai_compatible", ApiKey("sk-made-up-custom")));
    SettingsFrames f;
    f.view.key_store = env.store;
    open_at_provider(f, with_provider("openai_compatible"));
    EXPECT_EQ(f.view.custom_url, "http://127.0.0.1:8000/v1");
    ASSERT_TRUE(f.until([&] { return f.view.key_text == "sk-made-up-custom"; })) << "the optional key is read";

    struct Case {
        const char* address;
        const char* said;
    } cases[] = {
        {"ftp://box/v1", "The scheme \"ftp:\" is not allowed"},
        {"http://127.0.0.1:8000/v1#x", "The server address must not carry a fragment"},
        {"https://user:pw@box/v1", "The server address must not carry a user name or a password"},
        {"box:8000", "The server address must start with http:// or https://"},
        {"http://models.clipwright-test.invalid:8000/v1", "A key is sent to another machine only over https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        f.view.custom_url = c.address;
        f.frame();
        EXPECT_TRUE(f.painted_part(c.said));
        EXPECT_FALSE(f.view.request()) << "nothing to send";
    }
    // Without the key the same plain-http address is asked; over loopback the key goes too.
    secret_text::wipe(f.view.key_text);
    f.frame();
    EXPECT_FALSE(f.painted_part("only over https"));
    auto keyless = f.view.request();
    ASSERT_TRUE(keyless);
    EXPECT_EQ(keyless->base_url, "http://models.clipwright-test.invalid:8000/v1");
    EXPECT_FALSE(keyless->api_key);
    f.view.key_text = " sk-made-up-custom ";
    f.view.custom_url = "http://LocalHost:9000/v1/";
    auto local = f.view.request();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->base_url, "http://localhost:9000/v1");
    ASSERT_TRUE(local->api_key);
    EXPECT_EQ(local->api_key->view(), "sk-made-up-custom");

    // Typing in the address row takes the notice down.
    f.view.notice = Notice::InvalidUrl;
    f.click(f.row_point(1));
    f.press(SDLK_END);
    f.type("x");
    EXPECT_EQ(f.view.custom_url, "http://LocalHost:9000/v1/x");
    EXPECT_EQ(f.view.notice, std::nullopt);

    f.lang = "fr";
    f.view.custom_url = "ftp://box";
    f.frame();
    EXPECT_TRUE(f.painted_part("Le schéma « ftp: » n'est pas permis"));
}

// The key field: the hint while empty, bullets for the key until Show, then the key; a switch
// of provider masks it again.
TEST(SettingsProvider, TheKeyFieldMasksUntilShown) {
    SettingsFrames f;
    open_at_provider(f, with_provider("openai"));
    f.frame();
    EXPECT_TRUE(f.painted("API Key")) << "the hint";
    f.view.key_text = "sk-made-up-1234";
    f.frame();
    EXPECT_FALSE(f.painted("sk-made-up-1234"));
    std::string bullets;
    for (int i = 0; i < 15; ++i) bullets += "\u2022";
    EXPECT_TRUE(f.painted(bullets));
    f.click_text("Show");
    f.frame();
    EXPECT_TRUE(f.view.key_shown);
    EXPECT_TRUE(f.painted("sk-made-up-1234"));
    EXPECT_TRUE(f.painted("Hide"));
    f.click_text("Hide");
    f.frame();
    EXPECT_TRUE(f.painted(bullets));
    f.click_text("Show");
    pick_provider(f, "OpenAI", "Grok");
    EXPECT_FALSE(f.view.key_shown);
    // The accessibility record names the field by its hint and carries no key.
    for (const auto& n : access::nodes()) EXPECT_EQ(n.label.find("sk-made-up"), std::string::npos) << n.label;
}

// A key read answering after the user typed, or after a switch, changes nothing; a store that
// fails says so in the footer and leaves the field empty.
TEST(SettingsProvider, LateReadAnswersAreDropped) {
    NoBus env;
    ASSERT_TRUE(env.store->set("openai", ApiKey("sk-made-up-stored")));
    {
        SettingsFrames f;
        // A session bus that takes the connection and never answers: the read waits on it until
        // the user has typed, then the bus goes, the store falls back on its file and reads the
        // key for nobody.
        const fs::path socket_path = env.dir.path() / "silent-bus";
        int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(bus, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
        ASSERT_EQ(::bind(bus, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(bus, 8), 0);
        test::EnvVar silent("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path.string());
        f.view.key_store = std::make_shared<secrets::SecretStore>(env.dir.path() / "keys.v2.dat");
        open_at_provider(f, with_provider("openai"));
        ASSERT_TRUE(f.view.key_read);
        f.click(f.key_field_point());
        f.type("x");
        EXPECT_FALSE(f.view.key_read) << "a typed change drops the read";
        ::close(bus);
        // The store answers the next read from its file once the bus is gone.
        f.view.read_key(f.wake);
        auto late = std::move(f.view.key_read);
        ASSERT_TRUE(late);
        ASSERT_TRUE(late->recv_timeout(std::chrono::seconds(60)).ok());
        for (int i = 0; i < 10; ++i) f.frame();
        EXPECT_EQ(f.view.key_text, "x");
    }
    {
        SettingsFrames f;
        f.view.key_store = env.store;
        f.view.reload(f.wake, with_provider("openai"));
        ASSERT_TRUE(f.until([&] { return !f.view.key_read; }));
        EXPECT_EQ(f.view.key_text, "sk-made-up-stored");
        EXPECT_TRUE(f.until([&] { return f.wakes->load() >= 1; })) << "the read wakes the window after its answer";
    }
    {
        std::ofstream(env.dir.path() / "blocked") << "x";
        SettingsFrames f;
        f.view.key_store = std::make_shared<secrets::SecretStore>(env.dir.path() / "blocked" / "keys.v2.dat");
        f.view.reload(f.wake, with_provider("openai"));
        ASSERT_TRUE(f.until([&] { return !f.view.key_read; }));
        EXPECT_EQ(f.view.key_text, "");
        EXPECT_EQ(f.view.notice, Notice::KeyUnavailable);
        EXPECT_TRUE(f.painted("The key store did not answer"));
    }
    {
        // No key store: no read, no notice.
        SettingsFrames f;
        f.view.reload(f.wake, with_provider("openai"));
        EXPECT_FALSE(f.view.key_read);
        f.frame();
        EXPECT_EQ(f.view.notice, std::nullopt);
    }
}

// A refused write shows in the footer while the window is open, and is withdrawn once the next
// write of that provider is requested.
TEST(SettingsProvider, RefusedWritesShowAsTheNotice) {
    NoBus env;
    std::ofstream(env.dir.path() / "blocked") << "x";
    auto store = std::make_shared<secrets::SecretStore>(env.dir.path() / "blocked" / "keys.v2.dat");
    SettingsFrames f;
    f.view.key_store = store;
    open_at_provider(f, with_provider("lmstudio"));
    KeyOrder order;
    auto write = [&](const char* key) {
        std::vector<KeyChange> change;
        change.emplace_back("openai", ApiKey(key));
        return write_keys(order, store, std::move(change));
    };
    f.view.key_writes = write("sk-made-up-refused");
    ASSERT_TRUE(f.until([&] { return f.view.notice == Notice::KeyNotSaved; }));
    // The notice names the reason and the way out, over the footer's two rows.
    const std::string expected =
        "The API key was not saved: the key file in the settings folder cannot be written. Check that folder, then save again.";
    const auto& texts = records::texts();
    std::string said;
    for (std::size_t i = 0; i < texts.size() && said.empty(); ++i)
        if (texts[i].text.starts_with("The API key was not saved")) {
            said = texts[i].text;
            if (said != expected && i + 1 < texts.size()) said += " " + texts[i + 1].text;
        }
    EXPECT_EQ(said, expected);
    EXPECT_EQ(f.view.key_tickets.size(), 1u);
    EXPECT_TRUE(f.view.key_writes.empty());
    // Once shown, the refusal is let go; the notice stays.
    f.frame();
    EXPECT_TRUE(f.view.key_tickets.empty());
    EXPECT_EQ(f.view.notice, Notice::KeyNotSaved);
    f.view.close();
    EXPECT_TRUE(f.view.key_tickets.empty()) << "nothing left for the owner to say again";
    // A refusal that came while the window was closed shows when it opens again.
    f.view.key_writes = write("sk-made-up-refused-again");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        std::vector<KeyTicket> t = std::exchange(f.view.key_tickets, {});
        std::vector<PendingKeyWrite> w = std::exchange(f.view.key_writes, {});
        // Look without taking: a settled write leaves the pending list.
        KeyWritePoll p = PendingKeyWrite::poll(std::move(w.front()));
        if (p.kind == KeyWritePoll::Kind::Pending) {
            f.view.key_writes.push_back(std::move(*p.pending));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        ASSERT_EQ(p.kind, KeyWritePoll::Kind::Refused);
        f.view.key_tickets.push_back(std::move(*p.ticket));
        break;
    }
    open_at_provider(f, with_provider("lmstudio"));
    EXPECT_EQ(f.view.notice, Notice::KeyNotSaved);
    EXPECT_EQ(f.view.key_tickets.size(), 1u);
    // A newer write of the provider makes the ticket stale: it goes at the next look.
    auto newer = write("sk-made-up-newer");
    f.view.notice.reset();
    EXPECT_TRUE(f.view.take_refused_keys().empty());
    // The newer write ends before the test does (its thread logs).
    std::vector<KeyTicket> none;
    ASSERT_TRUE(f.until([&] {
        (void)collect_refused(none, newer);
        return newer.empty();
    }));
}

// Escape closes the page, replacing what else the frame chose, unless an open list, a question
// or an input method's composition takes it first.
TEST(SettingsEscape, TakenFirstByWhatIsOpen) {
    {
        SettingsFrames f;
        f.view.reload({}, settings::Settings::defaults());
        f.frame();
        f.press(SDLK_ESCAPE);
        EXPECT_TRUE(closed(f.last));
    }
    {
        // Escape in the frame in which Save was clicked.
        SettingsFrames f;
        f.view.reload({}, settings::Settings::defaults());
        f.frame();
        f.mouse = *f.text_at("Save");
        f.frame();
        f.frame(true);
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_ESCAPE;
        f.keys.record(e);
        f.frame(false);
        EXPECT_TRUE(closed(f.last));
        EXPECT_EQ(f.view.notice, Notice::Saving) << "the save ran, the frame's answer is Close";
    }
    {
        SettingsFrames f;
        f.view.reload({}, settings::Settings::defaults());
        f.view.legacy_path = "/old/config.json";
        f.view.confirm_reimport.open_now();
        f.frame();
        EXPECT_TRUE(f.painted(i18n::text_at(i18n::ENGLISH, "Settings.ReimportQuestion")));
        f.press(SDLK_ESCAPE);
        EXPECT_FALSE(f.last);
        EXPECT_FALSE(f.view.confirm_reimport.open) << "the question took it";
        EXPECT_TRUE(f.view.open);
        f.press(SDLK_ESCAPE);
        EXPECT_TRUE(closed(f.last));
    }
    {
        SettingsFrames f;
        open_at_provider(f, with_provider("openai"));
        f.frame();
        f.click_text("OpenAI");
        ASSERT_TRUE(f.list_text_at("Anthropic")) << "the list is open";
        f.press(SDLK_ESCAPE);
        EXPECT_FALSE(f.last);
        f.frame();
        EXPECT_FALSE(f.list_text_at("Anthropic")) << "the list took it and closed";
        f.press(SDLK_ESCAPE);
        EXPECT_TRUE(closed(f.last));
    }
    {
        SettingsFrames f;
        f.view.reload({}, settings::Settings::defaults());
        f.frame();
        SDL_Event e{};
        e.type = SDL_TEXTEDITING;
        std::snprintf(e.edit.text, sizeof e.edit.text, "%s", "ka");
        f.keys.record(e);
        e = SDL_Event{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = SDLK_ESCAPE;
        f.keys.record(e);
        f.frame();
        EXPECT_FALSE(f.last) << "the composition's own Escape";
    }
}

// What opening, closing and opening again keep.
TEST(SettingsLifeCycle, ReloadAndCloseCarryOver) {
    NoBus env;
    SettingsFrames f;
    SettingsView& v = f.view;
    v.key_store = env.store;
    v.tab = Tab::About;
    v.run_only = true;
    v.reimport_outcome = ReimportOutcome::Failed;
    v.settings_path = "/cfg/config.v2.json";
    v.legacy_path = "/old/config.json";
    settings::Settings s = with_provider("no-such-provider");
    s.provider_models = {{"openai", "gpt-4.1"}};
    s.ollama_base_url = "http://box:1";
    s.reopen_last_video = false;
    s.transcribe_language = "FR";
    s.cloud_transcribe_provider = " groq ";
    s.whisper_model_name = "GGML-SMALL.BIN";
    v.reload(f.wake, s);
    EXPECT_TRUE(v.open);
    EXPECT_EQ(v.provider->id, "openai") << "an unknown provider shows the first entry";
    EXPECT_EQ(v.model, "gpt-4.1");
    EXPECT_EQ(v.ollama_url, "http://box:1");
    EXPECT_FALSE(v.reopen_last_video);
    EXPECT_EQ(v.tab, Tab::About);
    EXPECT_TRUE(v.run_only);
    EXPECT_EQ(v.reimport_outcome, ReimportOutcome::Failed);
    EXPECT_EQ(v.settings_path, fs::path("/cfg/config.v2.json"));
    EXPECT_EQ(v.key_store, env.store);
    EXPECT_EQ(v.transcription.language, "auto") << "only the exact codes";
    EXPECT_TRUE(v.transcription.cloud_consent);
    EXPECT_EQ(v.transcription.cloud_provider, "groq");
    EXPECT_EQ(v.transcription.model, "small");
    EXPECT_TRUE(v.key_read);
    ASSERT_TRUE(f.until([&] { return !v.key_read; }));  // its thread ends before the test does

    v.key_text = "sk-made-up-closing";
    v.key_edited = true;
    v.parked_keys["gemini"] = "sk-made-up-parked";
    v.notice = Notice::Saved;
    v.picker.take_list({"a", "b"});
    {
        test::FreedWatch watch("sk-made-up-parked");
        test::FreedWatch key_watch("sk-made-up-closing", v.key_text.c_str());
        v.close();
        EXPECT_EQ(watch.holding, 0) << "the parked text was wiped before it was freed";
        EXPECT_EQ(key_watch.holding, 0);
    }
    EXPECT_FALSE(v.open);
    EXPECT_EQ(v.tab, Tab::General);
    EXPECT_EQ(v.key_text, "");
    EXPECT_TRUE(v.parked_keys.empty());
    EXPECT_FALSE(v.key_read);
    EXPECT_EQ(v.notice, std::nullopt);
    EXPECT_EQ(v.reimport_outcome, std::nullopt);
    EXPECT_EQ(v.settings_path, std::nullopt);
    EXPECT_EQ(v.legacy_path, std::nullopt);
    EXPECT_TRUE(v.picker.fetched.empty());
    EXPECT_EQ(v.key_store, env.store) << "the key store stays";

    // A consent that names no known service: the active provider names the service.
    settings::Settings g = with_provider(" groq ");
    g.cloud_transcribe_provider = "elsewhere";
    v.reload(f.wake, g);
    ASSERT_TRUE(f.until([&] { return !v.key_read; }));
    EXPECT_FALSE(v.transcription.cloud_consent);
    EXPECT_EQ(v.transcription.cloud_provider, "groq");
    EXPECT_EQ(v.provider->id, "openai");
}

// The model picker's list: the fetched ids in their order, the model put first when the list
// does not hold it, shown cleaned and cut, picked exactly.
TEST(SettingsModelPicker, ChoicesAndPicks) {
    SettingsFrames f;
    open_at_provider(f, with_provider("openai"));
    const std::string long_id = std::string(300, 'm');
    const std::string odd_id = "evil\u202Eid\x01";
    f.view.picker.take_list({"zeta", long_id, odd_id, "gpt-4o"});
    f.frame();
    auto c = f.view.picker.choices(f.view.model, "en");
    EXPECT_FALSE(c.put_first) << "gpt-4o is listed";
    ASSERT_EQ(c.list.size(), 4u);
    EXPECT_EQ(c.selected, 3u);
    EXPECT_EQ(c.list[0], "zeta");
    EXPECT_EQ(c.list[1], std::string(200, 'm') + "…");
    EXPECT_EQ(c.list[2], "evil<U+202E>id\u2401");

    f.view.model = "my-own-model";
    c = f.view.picker.choices(f.view.model, "en");
    ASSERT_TRUE(c.put_first);
    ASSERT_EQ(c.list.size(), 5u);
    EXPECT_EQ(c.list[0], "my-own-model");
    EXPECT_EQ(c.selected, 0u);
    f.view.model = "   ";
    c = f.view.picker.choices(f.view.model, "en");
    EXPECT_EQ(c.list[0], "not set");

    // Picking the put-first entry changes nothing; picking an id stores it whole.
    f.view.model = "my-own-model";
    f.frame();
    f.pick("my-own-model", "my-own-model");
    EXPECT_EQ(f.view.model, "my-own-model");
    f.pick("my-own-model", std::string(200, 'm') + "…");
    EXPECT_EQ(f.view.model, long_id);
    f.frame();
    f.pick(std::string(200, 'm') + "…", "evil<U+202E>id\u2401");
    EXPECT_EQ(f.view.model, odd_id) << "the id as the server sent it";
}

// The earlier edition's settings, read on a thread of its own under the busy question.
TEST(SettingsReimport, OutcomesOfTheQuestion) {
    test::TempDir dir{"cw-settings-reimport"};
    const fs::path legacy = dir.path() / "Wrightclip" / "config.json";
    fs::create_directories(legacy.parent_path());
    std::ofstream(legacy) << R"({"Language": "fr", "Volume": 10})";
    const fs::path config = dir.path() / "config.v2.json";
    settings::Settings current;
    current.presets = {{"Trim", "-ss 1"}};
    ASSERT_TRUE(current.save(config));
    test::LogCapture& logs = test::fresh_log_capture();

    // The question's card is measured before it is shown: its button is clicked once two frames
    // in a row painted it in the same place.
    auto confirm = [](SettingsFrames& f) {
        f.view.confirm_reimport.open_now();
        std::optional<ImVec2> before, at;
        ASSERT_TRUE(f.until([&] {
            before = std::exchange(at, f.text_at("Reimport the previous version's settings"));
            return at && before && at->x == before->x && at->y == before->y;
        })) << "the question's button was never laid out";
        f.click(*at);
    };
    auto outcome = [](const SettingsFrames& f) -> std::string {
        if (!f.view.reimport_outcome) return f.view.reimporting ? "none yet, still reimporting" : "none";
        return std::string(outcome_key(*f.view.reimport_outcome));
    };
    {
        SettingsFrames f;
        f.view.reload(f.wake, settings::Settings::defaults());
        f.view.legacy_path = legacy;
        f.view.settings_path = config;
        f.view.tab = Tab::Provider;
        confirm(f);
        // The answer may have come within the click's own frames.
        std::optional<Action> got = std::move(f.last);
        ASSERT_TRUE(got || f.until([&] {
            if (f.last) got = std::move(f.last);
            return got.has_value();
        })) << "no action came; the outcome: " << outcome(f);
        auto* r = std::get_if<Action::Reimported>(&got->what);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->settings.language, "fr");
        EXPECT_EQ(r->settings.presets, current.presets);
        EXPECT_EQ(f.view.reimport_outcome, ReimportOutcome::Done);
        EXPECT_EQ(f.view.tab, Tab::Provider) << "the tab stays";
        EXPECT_TRUE(f.view.open);
        EXPECT_EQ(settings::Settings::load(config).settings.language, "fr") << "written off the window's thread";
        EXPECT_TRUE(logs.has(log::Level::Info, "Clipwright::ui::settings_view",
                             "settings: the .NET version's settings reimported from " + legacy.string()));
    }
    {
        SettingsFrames f;
        f.view.reload(f.wake, settings::Settings::defaults());
        f.view.legacy_path = dir.path() / "missing" / "config.json";
        f.view.settings_path = config;
        confirm(f);
        ASSERT_TRUE(f.view.reimport_outcome || f.until([&] { return f.view.reimport_outcome.has_value(); }))
            << "the outcome: " << outcome(f);
        EXPECT_EQ(f.view.reimport_outcome, ReimportOutcome::Failed) << outcome(f);
        EXPECT_FALSE(f.last);
    }
    {
        SettingsFrames f;
        f.view.reload(f.wake, settings::Settings::defaults());
        f.view.legacy_path = legacy;
        confirm(f);
        EXPECT_EQ(f.view.reimport_outcome, ReimportOutcome::NoFile);
        EXPECT_FALSE(f.view.reimporting);
        EXPECT_TRUE(logs.has(log::Level::Warn, "Clipwright::ui::settings_view",
                             "settings: no settings file this session, nothing reimported"));
    }
}

// The heading, the strip's four tabs in order and the footer's two buttons in each language.
TEST(SettingsPage, TextsInTheWindowsLanguage) {
    for (const char* lang : {"en", "fr", "es"}) {
        SettingsFrames f;
        f.lang = lang;
        f.view.reload({}, settings::Settings::defaults());
        f.frame();
        for (const char* key : {"Settings.Title", "Settings.TabGeneral", "Settings.TabProvider",
                                "Settings.TabTranscription", "Settings.TabAbout", "Settings.Save", "Settings.Close"})
            EXPECT_TRUE(f.painted(i18n::t_in(lang, key))) << lang << " " << key;
        const auto tabs = {"Settings.TabGeneral", "Settings.TabProvider", "Settings.TabTranscription", "Settings.TabAbout"};
        float x = 0;
        for (const char* key : tabs) {
            auto at = f.text_at(i18n::t_in(lang, key));
            ASSERT_TRUE(at);
            EXPECT_GT(at->x, x) << lang << " " << key;
            x = at->x;
        }
        f.click_text(i18n::t_in(lang, "Settings.TabTranscription"));
        EXPECT_EQ(f.view.tab, Tab::Transcription);
    }
}

}  // namespace cw::app::ui::settings_view

namespace cw::app::ui::settings_view {

struct SettingsDrawing : test::KitFrames {};

// A section heading takes a row 20 high; a line wraps within the available width.
TEST_F(SettingsDrawing, SectionAndLine) {
    float after_section = 0, top = 0;
    frame(1, ImVec2(-1, -1), false, [&] {
        ImGui::BeginChild("narrow", ImVec2(120, 300));
        top = ImGui::GetCursorScreenPos().y;
        section("Previous version");
        after_section = ImGui::GetCursorScreenPos().y;
        line("The previous version's settings file is still on this machine.", theme::current_palette().muted);
        ImGui::EndChild();
    });
    EXPECT_EQ(after_section - top, 20 + ImGui::GetStyle().ItemSpacing.y);
    int rows = 0;
    for (const auto& t : records::texts()) {
        if (t.text == "Previous version") continue;
        ++rows;
        EXPECT_LE(text::measure(ImGui::GetFont(), 13, t.text).x, 120.5f) << t.text;
    }
    EXPECT_GE(rows, 3) << "wrapped into rows";
    EXPECT_EQ(brand_width("Lumadrift", 13), text::measure(ImGui::GetFont(), 13, "Lumadrift").x);
}

}  // namespace cw::app::ui::settings_view
