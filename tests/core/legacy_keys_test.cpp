#include "core/legacy_keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/secrets_file.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using namespace cw;
using legacy_keys::Outcome;
using Kind = legacy_keys::Outcome::Kind;
using Ids = std::vector<std::string>;

namespace {

constexpr const char* kTarget = "clipwright_core::legacy_keys";

// A store on the key file alone: no session bus can be reached from the test.
struct Env {
    test::TempDir dir{"cw-legacy-keys"};
    fs::path key_file = dir / "data" / "keys.v2.dat";
    fs::path legacy = dir / "config" / "Wrightclip";
    fs::path settings_path = dir / "config" / "Clipwright" / "config.v2.json";
    secrets::SecretStore store{key_file};

    Env() {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("DISPLAY");
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        fs::create_directories(legacy);
        test::log_capture().clear();
    }
    void legacy_file(const std::string& json) { test::write_bytes(legacy / "config.json", json); }
    std::optional<std::string> key(const char* id) {
        auto r = store.get(id);
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        if (!r || !r.value()) return std::nullopt;
        return std::string(r.value()->view());
    }
};

std::vector<std::string> warnings() { return test::log_capture().messages(kTarget, log::Level::Warn); }

}  // namespace

TEST(LegacyKeys, ImportedExactlyOnce) {
    Env env;
    env.legacy_file(
        "\xEF\xBB\xBF{\"Language\": \"fr\", \"OpenAiApiKey\": \"  sk-openai-1 \", \"anthropicapikey\": \"sk-ant-2\","
        " \"GeminiApiKey\": \"dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+s=\", \"GrokApiKey\": \"dpapi:not base64!\"}");
    settings::Settings s;
    Outcome o = legacy_keys::first_run(s, env.settings_path, {env.dir / "nowhere", env.legacy}, env.store);
    ASSERT_EQ(o.kind, Kind::Imported);
    EXPECT_EQ(o.stored, (Ids{"openai", "anthropic"}));
    EXPECT_EQ(o.present, Ids{});
    EXPECT_EQ(o.skipped, (Ids{"gemini", "grok"}));
    EXPECT_EQ(env.key("openai"), "sk-openai-1");
    EXPECT_EQ(env.key("anthropic"), "sk-ant-2");
    EXPECT_EQ(env.key("gemini"), std::nullopt);
    EXPECT_TRUE(s.legacy_keys_imported);
    EXPECT_EQ(warnings(), (Ids{
        "The API key of the .NET version for gemini is not imported: DPAPI-encrypted values are only decrypted under Windows.",
        "The API key of the .NET version for grok is not imported: its base64 is not what the .NET version writes.",
    }));
    EXPECT_TRUE(test::log_capture().has(log::Level::Info, kTarget, "API keys of the .NET version: 2 stored, 0 already present"));
    for (const auto& r : test::log_capture().records()) EXPECT_EQ(r.message.find("sk-"), std::string::npos) << r.message;

    // The next start reads the flag from the settings file and leaves file and store alone.
    auto loaded = settings::Settings::load(env.settings_path);
    ASSERT_EQ(loaded.origin.kind, settings::LoadOrigin::Kind::Read);
    EXPECT_TRUE(loaded.settings.legacy_keys_imported);
    env.legacy_file("{\"OpenAiApiKey\": \"sk-changed\", \"GeminiApiKey\": \"sk-gemini\"}");
    ASSERT_TRUE(env.store.delete_("anthropic"));
    Outcome again = legacy_keys::first_run(loaded.settings, env.settings_path, {env.legacy}, env.store);
    EXPECT_EQ(again.kind, Kind::AlreadyImported);
    EXPECT_EQ(env.key("openai"), "sk-openai-1");
    EXPECT_EQ(env.key("gemini"), std::nullopt);
    EXPECT_EQ(env.key("anthropic"), std::nullopt) << "nothing is imported a second time";
}

TEST(LegacyKeys, AKeyAlreadyStoredIsKept) {
    Env env;
    ASSERT_TRUE(env.store.set("openai", secrets::ApiKey("sk-existing")));
    env.legacy_file(R"({"OpenAiApiKey": "sk-legacy", "GrokApiKey": "xai-1"})");
    settings::Settings s;
    Outcome o = legacy_keys::first_run(s, std::nullopt, {env.legacy}, env.store);
    ASSERT_EQ(o.kind, Kind::Imported);
    EXPECT_EQ(o.present, Ids{"openai"});
    EXPECT_EQ(o.stored, Ids{"grok"});
    EXPECT_EQ(env.key("openai"), "sk-existing");
    EXPECT_EQ(env.key("grok"), "xai-1");
    EXPECT_TRUE(s.legacy_keys_imported);
    EXPECT_FALSE(fs::exists(env.settings_path)) << "no settings path, nothing saved";
}

TEST(LegacyKeys, ValuesThatAreNoKeysArePassedOverSilently) {
    Env env;
    for (const char* json : {R"({"OpenAiApiKey": "   ", "AnthropicApiKey": 42, "GeminiApiKey": null, "GrokApiKey": ["x"]})",
                             "not json at all", "[\"OpenAiApiKey\"]"}) {
        test::log_capture().clear();
        Outcome o = legacy_keys::import_keys(json, env.store, legacy_keys::system_unprotect);
        ASSERT_EQ(o.kind, Kind::Imported) << json;
        EXPECT_TRUE(o.stored.empty() && o.present.empty() && o.skipped.empty()) << json;
        EXPECT_EQ(warnings(), Ids{}) << json;
    }
    EXPECT_FALSE(fs::exists(env.key_file));
}

TEST(LegacyKeys, ProtectedValues) {
    Env env;
    struct Case {
        const char* value;
        std::optional<std::string> plain;  // what the unprotect function gives
        std::optional<std::string> blob;   // what it must receive; nothing: not called
        std::optional<std::string> key;    // stored; nothing: skipped
        const char* reason;
    };
    const Case cases[] = {
        {"dpapi:QUJD", "sk-from-blob", "ABC", "sk-from-blob", nullptr},
        {"dpapi:  QUI=  ", " sk-spaced ", "AB", " sk-spaced ", nullptr},  // kept as decoded
        {"dpapi:QQ==", std::nullopt, "A", std::nullopt, "DPAPI-encrypted values are only decrypted under Windows"},
        {"dpapi:QUI=", std::string("\xff\xfe"), "AB", std::nullopt, "it does not hold a text key"},
        {"dpapi:QUI=", std::string(" \n "), "AB", std::nullopt, "it does not hold a text key"},
        {"dpapi:QUJ=", "x", std::nullopt, std::nullopt, "its base64 is not what the .NET version writes"},  // stray bits
        {"dpapi:QR==", "x", std::nullopt, std::nullopt, "its base64 is not what the .NET version writes"},
        {"dpapi:QUI", "x", std::nullopt, std::nullopt, "its base64 is not what the .NET version writes"},    // no padding
        {"dpapi:QU=I", "x", std::nullopt, std::nullopt, "its base64 is not what the .NET version writes"},
        {"dpapi:Q===", "x", std::nullopt, std::nullopt, "its base64 is not what the .NET version writes"},
        {"dpapi:QU-_", "x", std::nullopt, std::nullopt, "its base64 is not what the .NET version writes"},   // URL alphabet
        {"DPAPI:QUJD", "x", std::nullopt, "DPAPI:QUJD", nullptr},  // the prefix is case-sensitive
    };
    for (const auto& c : cases) {
        test::log_capture().clear();
        ASSERT_TRUE(env.store.delete_("openai"));
        std::optional<std::string> received;
        auto unprotect = [&](std::span<const unsigned char> blob) {
            received = std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
            return c.plain;
        };
        std::string json = std::string(R"({"OpenAiApiKey": ")") + c.value + "\"}";
        Outcome o = legacy_keys::import_keys(json, env.store, unprotect);
        ASSERT_EQ(o.kind, Kind::Imported) << c.value;
        EXPECT_EQ(received, c.blob) << c.value;
        EXPECT_EQ(env.key("openai"), c.key) << c.value;
        if (c.reason) {
            EXPECT_EQ(o.skipped, Ids{"openai"}) << c.value;
            EXPECT_EQ(warnings(), Ids{fmt::format("The API key of the .NET version for openai is not imported: {}.", c.reason)});
        } else {
            EXPECT_EQ(o.stored, Ids{"openai"}) << c.value;
        }
    }
}

TEST(LegacyKeys, AStoreFailureLeavesTheImportForTheNextStart) {
    Env env;
    env.legacy_file(R"({"OpenAiApiKey": "sk-1", "AnthropicApiKey": "sk-2"})");
    // A damaged key file: reading fails, nothing is decided.
    fs::create_directories(env.key_file.parent_path());
    test::write_bytes(env.key_file, std::string(60, '\x02'));
    fs::permissions(env.key_file, fs::perms::owner_read | fs::perms::owner_write);
    settings::Settings s;
    Outcome o = legacy_keys::first_run(s, env.settings_path, {env.legacy}, env.store);
    ASSERT_EQ(o.kind, Kind::Failed);
    EXPECT_EQ(o.reason, "the key store cannot be read");
    EXPECT_FALSE(s.legacy_keys_imported);
    EXPECT_FALSE(fs::exists(env.settings_path));
    EXPECT_EQ(warnings(), (Ids{
        "The API key store is not readable for openai: the encrypted key file is damaged or was not written on this machine",
        "API keys of the .NET version not imported yet (the key store cannot be read): tried again at the next start",
    }));

    // A key the store refuses (too large for the key file) stops the import; earlier keys stay.
    fs::remove(env.key_file);
    env.legacy_file(std::string(R"({"OpenAiApiKey": "sk-1", "AnthropicApiKey": ")") + std::string(70000, 'k') + "\"}");
    test::log_capture().clear();
    o = legacy_keys::first_run(s, env.settings_path, {env.legacy}, env.store);
    ASSERT_EQ(o.kind, Kind::Failed);
    EXPECT_EQ(o.reason, "the key store refused a key");
    EXPECT_FALSE(s.legacy_keys_imported);
    EXPECT_EQ(env.key("openai"), "sk-1");

    // The next start finds the stored key present and finishes.
    env.legacy_file(R"({"OpenAiApiKey": "sk-1", "AnthropicApiKey": "sk-2"})");
    o = legacy_keys::first_run(s, env.settings_path, {env.legacy}, env.store);
    ASSERT_EQ(o.kind, Kind::Imported);
    EXPECT_EQ(o.present, Ids{"openai"});
    EXPECT_EQ(o.stored, Ids{"anthropic"});
    EXPECT_TRUE(settings::Settings::load(env.settings_path).settings.legacy_keys_imported);
}

TEST(LegacyKeys, LegacyFolders) {
    Env env;
    settings::Settings s;
    EXPECT_EQ(legacy_keys::first_run(s, std::nullopt, {env.legacy, env.dir / "missing"}, env.store).kind,
              Kind::NoLegacyFile);
    EXPECT_EQ(warnings(), Ids{});

    // An unreadable candidate is reported and the next folder is used.
    fs::create_directories(env.legacy / "config.json");
    fs::path second = env.dir / "second";
    fs::create_directories(second);
    test::write_bytes(second / "config.json", R"({"GeminiApiKey": "g-1"})");
    Outcome o = legacy_keys::first_run(s, std::nullopt, {env.legacy, second}, env.store);
    ASSERT_EQ(o.kind, Kind::Imported);
    EXPECT_EQ(o.stored, Ids{"gemini"});
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0], fmt::format("the .NET version's {} not readable (Is a directory), its API keys not imported",
                                         (env.legacy / "config.json").string()));
}

TEST(LegacyKeys, SettingsThatCannotBeSavedAreReported) {
    Env env;
    env.legacy_file(R"({"OpenAiApiKey": "sk-1"})");
    test::write_bytes(env.dir / "blocker", "a file where a folder should be");
    settings::Settings s;
    Outcome o = legacy_keys::first_run(s, env.dir / "blocker" / "config.v2.json", {env.legacy}, env.store);
    ASSERT_EQ(o.kind, Kind::Imported);
    EXPECT_TRUE(s.legacy_keys_imported);
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].rfind("the import of the .NET version's API keys could not be recorded (", 0), 0u);
}

TEST(LegacyKeys, RunsOnItsOwnThread) {
    Env env;
    setenv("XDG_DATA_HOME", (env.dir / "share").c_str(), 1);
    env.legacy_file(R"({"GrokApiKey": "xai-thread"})");
    auto ch = make_channel<Outcome>();
    std::atomic<int> repaints{0};
    auto context = make_channel<std::function<void()>>();
    auto t = legacy_keys::start(settings::Settings{}, {env.legacy}, ch.sender, std::move(context.receiver));
    ASSERT_TRUE(t);
    // The outcome comes first; the thread then waits for the window's repaint and calls it.
    auto got = ch.receiver.recv();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value->kind, Kind::Imported);
    EXPECT_EQ(got.value->stored, Ids{"grok"});
    EXPECT_EQ(repaints.load(), 0);
    context.sender.send([&] { ++repaints; });
    t->join();
    EXPECT_EQ(repaints.load(), 1);
    secrets::SecretStore system = secrets::SecretStore::system();
    auto k = system.get("grok");
    ASSERT_TRUE(k && k.value());
    EXPECT_EQ(k.value()->view(), "xai-thread");
}

TEST(LegacyKeys, Base64) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    const Case cases[] = {{"", ""},          {"Zm9v", "foo"},         {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"},
                          {"+/+/", "\xfb\xff\xbf"}, {"Zm9vYg=", std::nullopt}, {"Zm9vYh==", std::nullopt},
                          {"Zm9vYmF=", std::nullopt}, {"Zm 9v", std::nullopt}, {"====", std::nullopt},
                          {"Zg==Zm9v", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(legacy_keys::decode_base64(c.in), c.out) << c.in;
}
