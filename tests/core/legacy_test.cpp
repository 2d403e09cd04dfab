/*
 * Checks how settings stored by an earlier version become current Settings, from the small lookups
 * up to the files on disk. The plain tests pin provider numbers, speech model names, language
 * codes and access to the JSON document. The parameterized suite then hands one JSON text per case
 * to legacy::import and checks the field that text touches. The LegacyFirstRun tests use real
 * files in a temporary folder, where first_run, reimport and import_into have to respect or
 * replace a settings file. Tests that look for log messages take a fresh capture before the call
 * that logs.
 */
#include <gtest/gtest.h>

#include "core/legacy.h"
#include "core/providers/catalog.h"
#include "core/whisper/engine.h"
#include "core/whisper/models.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw;
using settings::Settings;
namespace fs = std::filesystem;

TEST(ProviderCatalog, OnlyTheFirstFiveCarryTheEarlierNumbers) {
    auto entries = providers::catalog::entries();
    ASSERT_EQ(entries.size(), 16u);
    // Indices 0 to 4 must carry a number and 5 to 15 must not, so an entry inserted among the
    // first five fails here as well as in the size check.
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].legacy_number.has_value(), i < 5) << i;
    EXPECT_EQ(entries[0].id, "openai");
    EXPECT_EQ(entries[4].id, "ollama");
    EXPECT_EQ(entries[15].id, "openai_compatible");
}

// A number is read as a value, so "00003" is 3 and gives grok, and a leading plus is accepted
// while a minus or a lone plus is not. 18446744073709551616 is 2 to the power 64, one more than 64
// bits can hold, and must give nothing rather than wrap around to 0, which would be openai. Ids
// are trimmed and compared without case, but a near miss such as "groq" is not corrected to grok.
TEST(LegacyProvider, NumbersAndNumberedIdsOnly) {
    struct {
        const char* text;
        std::optional<std::string> id;
    } cases[] = {{"0", "openai"},   {"2", "gemini"},      {" +4 ", "ollama"},  {"GROK", "grok"},
                 {" Anthropic ", "anthropic"}, {"groq", std::nullopt}, {"7", std::nullopt},
                 {"18446744073709551616", std::nullopt}, {"00003", "grok"}, {"-1", std::nullopt},
                 {"+", std::nullopt}, {"", std::nullopt}, {"lmstudio", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(legacy::provider_from_text(c.text), c.id) << c.text;
}

TEST(SpeechModels, FindByNameOrFileIgnoringCase) {
    auto base = whisper::models::find(" BASE ");
    ASSERT_TRUE(base);
    EXPECT_EQ((*base)->file, "ggml-base.bin");
    auto large = whisper::models::find("GGML-Large-V3.bin");
    ASSERT_TRUE(large);
    EXPECT_EQ((*large)->bytes, 3'095'033'483u);
    // A match needs the whole name or the whole file name: "base.bin" lacks the front of
    // ggml-base.bin and "ggml-base" lacks its end. The error holds the text that was asked for, so
    // a caller can show it.
    for (const char* unknown : {"large", "base.bin", "ggml-base", ""}) {
        auto r = whisper::models::find(unknown);
        ASSERT_FALSE(r) << unknown;
        EXPECT_EQ(r.error(), unknown);
    }
}

TEST(TranscriptionLanguage, AutoCodesOrNothing) {
    using whisper::engine::Language;
    // Input is trimmed and lowercased, and a code is two or three ASCII letters. In UTF-8 "é" is
    // two bytes long, so a check of the length alone would let it through.
    EXPECT_EQ(Language::parse(" EN "), (Language{Language::Kind::Code, "en"}));
    EXPECT_EQ(Language::parse("AUTO"), (Language{Language::Kind::Auto, ""}));
    EXPECT_EQ(Language::parse("eng"), (Language{Language::Kind::Code, "eng"}));
    for (const char* none : {"", "e", "engl", "english", "e1", "fr-CA", "é"})
        EXPECT_EQ(Language::parse(none), std::nullopt) << none;
}

TEST(LegacyDocument, KeysIgnoreCaseAndTheFirstInByteOrderWins) {
    // The byte order mark must be skipped before parsing. "Language" wins although it comes second
    // in the text, because capital L (0x4C) sorts before small l (0x6C), so the answer is "fr" and
    // not "es".
    auto doc = legacy::parse("\xEF\xBB\xBF{\"language\": \"es\", \"Language\": \"fr\", \"other\": 1}");
    EXPECT_EQ(legacy::field(doc, "LANGUAGE"), nlohmann::json("fr"));
    EXPECT_EQ(legacy::field(doc, "missing"), std::nullopt);
    // Broken text and valid JSON whose root is not an object both end as an empty document, so
    // later field lookups find nothing instead of failing.
    EXPECT_TRUE(legacy::parse("not json").empty());
    EXPECT_TRUE(legacy::parse("[1, 2]").empty());
}

// One input text and the check of its result. The name also becomes the last part of the test
// name, so it must be unique in the list and made of letters, digits and underscores.
struct LegacyCase {
    const char* name;
    std::string json;
    std::function<void(const Settings&)> check;
};

class LegacyImport : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyImport, MapsTheField) {
    Settings s = legacy::import(GetParam().json);
    // The flag is expected in every case, even for text that is not JSON: an import that found
    // nothing usable still counts as done.
    EXPECT_TRUE(s.legacy_imported);
    GetParam().check(s);
}

// Values are cleaned field by field, and one that is out of range falls back to the default
// instead of being clamped. Volume is rounded before its range is checked: 100.4 becomes 100 and
// stays, 100.5 becomes 101 and yields the default 80, 12.5 becomes 13. Retries are not rounded, so
// 2.5 yields the default 3. Paths, the model name and the base URL are trimmed, but the language
// is not, so " fr" falls back to "en".
INSTANTIATE_TEST_SUITE_P(
    Fields, LegacyImport,
    ::testing::Values(
        LegacyCase{"not_json", "{oops", [](const Settings& s) {
                       // Comparing the whole struct shows that unreadable text changes nothing but
                       // the flag.
                       Settings d;
                       d.legacy_imported = true;
                       EXPECT_EQ(s, d);
                   }},
        LegacyCase{"language_kept_then_validated", R"({"language": "fr"})",
                   [](const Settings& s) { EXPECT_EQ(s.language, "fr"); }},
        LegacyCase{"language_not_trimmed", R"({"Language": " fr"})",
                   [](const Settings& s) { EXPECT_EQ(s.language, "en"); }},
        LegacyCase{"provider_number", R"({"ActiveProvider": 2})",
                   [](const Settings& s) { EXPECT_EQ(s.active_provider, "gemini"); }},
        LegacyCase{"provider_text", R"({"activeprovider": "GROK"})",
                   [](const Settings& s) { EXPECT_EQ(s.active_provider, "grok"); }},
        LegacyCase{"provider_unknown", R"({"ActiveProvider": "groq"})",
                   [](const Settings& s) { EXPECT_EQ(s.active_provider, "openai"); }},
        LegacyCase{"provider_seven", R"({"ActiveProvider": 7})",
                   [](const Settings& s) { EXPECT_EQ(s.active_provider, "openai"); }},
        LegacyCase{"models",
                   R"({"ProviderModels": {"0": " gpt-4o ", "OpenAI": "later", "1": "  ", "groq": "x", "4": "llama"}})",
                   [](const Settings& s) {
                       // Keys are visited in byte order, so "0" comes before "OpenAI". Both mean
                       // openai, and the later one replaces " gpt-4o " with "later". The blank
                       // model under "1" and the unknown provider "groq" leave no entry.
                       std::map<std::string, std::string> expected = {{"ollama", "llama"}, {"openai", "later"}};
                       EXPECT_EQ(s.provider_models, expected);
                   }},
        LegacyCase{"models_empty_object", R"({"ProviderModels": {}})",
                   [](const Settings& s) { EXPECT_TRUE(s.provider_models.empty()); }},
        LegacyCase{"browsed_path", R"({"LastBrowsedPath": "  /home/u  "})",
                   [](const Settings& s) { EXPECT_EQ(s.last_browsed_path, fs::path("/home/u")); }},
        LegacyCase{"volume_rounded_down", R"({"Volume": 100.4})",
                   [](const Settings& s) { EXPECT_EQ(s.volume, 100); }},
        LegacyCase{"volume_rounded_over", R"({"Volume": 100.5})",
                   [](const Settings& s) { EXPECT_EQ(s.volume, 80); }},
        LegacyCase{"volume_negative", R"({"Volume": -3})", [](const Settings& s) { EXPECT_EQ(s.volume, 80); }},
        LegacyCase{"volume_half_up", R"({"Volume": 12.5})", [](const Settings& s) { EXPECT_EQ(s.volume, 13); }},
        LegacyCase{"model_name", R"({"WhisperModelName": " ggml-small.bin "})",
                   [](const Settings& s) { EXPECT_EQ(s.whisper_model_name, "ggml-small.bin"); }},
        LegacyCase{"model_name_with_slash", R"({"WhisperModelName": "x/ggml-small.bin"})",
                   [](const Settings& s) { EXPECT_EQ(s.whisper_model_name, "ggml-base.bin"); }},
        LegacyCase{"ollama_capital_scheme", R"({"OllamaBaseUrl": " HTTP://host:11434 "})",
                   [](const Settings& s) { EXPECT_EQ(s.ollama_base_url, "HTTP://host:11434"); }},
        LegacyCase{"ollama_third_slash", R"({"OllamaBaseUrl": "http:///host"})",
                   [](const Settings& s) { EXPECT_EQ(s.ollama_base_url, "http://localhost:11434"); }},
        LegacyCase{"ollama_other_scheme", R"({"OllamaBaseUrl": "ftp://host"})",
                   [](const Settings& s) { EXPECT_EQ(s.ollama_base_url, "http://localhost:11434"); }},
        LegacyCase{"ollama_space", R"({"OllamaBaseUrl": "http://ho st"})",
                   [](const Settings& s) { EXPECT_EQ(s.ollama_base_url, "http://localhost:11434"); }},
        LegacyCase{"ollama_prefix_only", R"({"OllamaBaseUrl": "https://"})",
                   [](const Settings& s) { EXPECT_EQ(s.ollama_base_url, "http://localhost:11434"); }},
        LegacyCase{"relative_folder", R"({"FfmpegBinaryFolder": "bin/ffmpeg", "WhisperModelFolder": " /m "})",
                   [](const Settings& s) {
                       // A relative folder is dropped, while " /m " is trimmed first and then
                       // counts as absolute.
                       EXPECT_EQ(s.ffmpeg_folder, std::nullopt);
                       EXPECT_EQ(s.whisper_folder, fs::path("/m"));
                   }},
        LegacyCase{"retries", R"({"MaxFfmpegRetries": 7})",
                   [](const Settings& s) { EXPECT_EQ(s.max_ffmpeg_retries, 7); }},
        LegacyCase{"retries_validated", R"({"MaxFfmpegRetries": 200})",
                   [](const Settings& s) { EXPECT_EQ(s.max_ffmpeg_retries, 3); }},
        LegacyCase{"retries_fraction", R"({"MaxFfmpegRetries": 2.5})",
                   [](const Settings& s) { EXPECT_EQ(s.max_ffmpeg_retries, 3); }},
        LegacyCase{"wrong_types_ignored", R"({"Language": 1, "Volume": "50", "ProviderModels": []})",
                   [](const Settings& s) {
                       // A value of the wrong type is not converted: the string "50" does not
                       // become volume 50, the default stays.
                       EXPECT_EQ(s.language, "en");
                       EXPECT_EQ(s.volume, 80);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives each test its own legacy folder and a settings path whose parent folder does not exist
// yet.
class LegacyFirstRun : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialized in the order of their declaration.
    test::TempDir dir;
    fs::path config = dir / "Clipwright" / "config.v2.json";
    fs::path legacy_folder = dir / "Wrightclip";
    void SetUp() override {
        fs::create_directories(legacy_folder);
        fs::create_directories(dir / "ffmpeg");
    }
};

TEST_F(LegacyFirstRun, ImportsOnceAndWritesTheSettingsFile) {
    auto& log = test::fresh_log_capture();
    test::write_bytes(legacy_folder / "config.json",
                     "\xEF\xBB\xBF" R"({"Language": "es", "Volume": 30, "FfmpegBinaryFolder": ")" +
                         (dir / "ffmpeg").string() + R"(", "WhisperModelFolder": "/does/not/exist"})");
    // The first folder does not exist, so the search has to pass over it and go on to the second.
    auto first = legacy::first_run(config, {dir / "Nowhere", legacy_folder});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->language, "es");
    EXPECT_EQ(first->volume, 30);
    EXPECT_EQ(first->ffmpeg_folder, dir / "ffmpeg");
    // /does/not/exist is absolute and so has the right form, but no such folder is there and it is
    // dropped. The ffmpeg folder made in SetUp is kept.
    EXPECT_EQ(first->whisper_folder, std::nullopt);
    EXPECT_TRUE(first->legacy_imported);
    EXPECT_EQ(log.count("settings of the .NET version imported from " + (legacy_folder / "config.json").string()), 1u);

    // Reading the file back must give exactly what first_run returned, so nothing may be lost or
    // altered on the way to disk.
    auto loaded = Settings::load(config);
    ASSERT_EQ(loaded.origin.kind, settings::LoadOrigin::Kind::Read);
    EXPECT_EQ(loaded.settings, *first);

    EXPECT_EQ(legacy::first_run(config, {legacy_folder}), std::nullopt);  // the settings file wins now
}

TEST_F(LegacyFirstRun, NothingToImportLeavesNoFile) {
    EXPECT_EQ(legacy::first_run(config, {legacy_folder}), std::nullopt);
    // A file of defaults written here would block a later import, since first_run gives nothing
    // once a settings file exists.
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(Settings::load(config).origin.kind, settings::LoadOrigin::Kind::Missing);
}

TEST_F(LegacyFirstRun, ADanglingLinkAtTheSettingsPathPreventsTheImport) {
    test::write_bytes(legacy_folder / "config.json", R"({"Language": "fr"})");
    fs::create_directories(config.parent_path());
    // fs::exists follows the link and reports false here, so a check with it alone would take the
    // path for free. The entry itself has to count as present.
    fs::create_symlink(dir / "gone", config);
    EXPECT_EQ(legacy::first_run(config, {legacy_folder}), std::nullopt);
    // The link must still be a link, not replaced by a written settings file.
    EXPECT_TRUE(fs::is_symlink(config));
}

TEST_F(LegacyFirstRun, AnUnreadableLegacyFileIsReportedAndSkipped) {
    auto& log = test::fresh_log_capture();
    fs::create_directory(legacy_folder / "config.json");  // a folder cannot be read as a file
    EXPECT_EQ(legacy::first_run(config, {legacy_folder}), std::nullopt);
    // Only the start is compared, because the reason in the parentheses depends on the system.
    EXPECT_TRUE(log.has_prefix("settings of the .NET version at " + (legacy_folder / "config.json").string() +
                               " not readable ("));
    EXPECT_EQ(legacy::legacy_file({legacy_folder}), std::nullopt);
}

TEST_F(LegacyFirstRun, ReimportKeepsPresetsAndFlagsOfTheCurrentFile) {
    test::write_bytes(legacy_folder / "config.json", R"({"Language": "fr", "Volume": 10})");
    Settings current;
    current.volume = 70;
    // Neither flag appears in the legacy JSON, so finding both set afterwards proves they came
    // from the current file. The volume goes the other way: 70 in the current file must give way
    // to 10.
    current.onboarding_seen = true;
    current.legacy_keys_imported = true;
    current.presets = {{"Trim", "-ss 1"}};
    // SetUp does not create the parent folder of config, so save has to do it.
    ASSERT_TRUE(current.save(config));

    auto file = legacy::legacy_file({dir / "Nowhere", legacy_folder});
    ASSERT_EQ(file, legacy_folder / "config.json");
    auto again = legacy::reimport(*file, config);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->language, "fr");
    EXPECT_EQ(again->volume, 10);
    EXPECT_TRUE(again->onboarding_seen);
    EXPECT_TRUE(again->legacy_keys_imported);
    EXPECT_TRUE(again->legacy_imported);
    EXPECT_EQ(again->presets, (std::vector<settings::Preset>{{"Trim", "-ss 1"}}));
    // The merged settings are written to config as well as returned.
    EXPECT_EQ(Settings::load(config).settings, *again);
}

TEST_F(LegacyFirstRun, ReimportReadsPresetsAsPairsAndDropsABadList) {
    test::write_bytes(legacy_folder / "config.json", "{}");
    fs::create_directories(config.parent_path());
    // A preset may be a pair or an object with name and command, and both forms may stand in one
    // list. The number 1 is not taken as true for the flag.
    test::write_bytes(config, R"({"presets": [["A", "x"], {"name": "B", "command": "y"}], "onboarding_seen": 1})");
    auto r = legacy::reimport(legacy_folder / "config.json", config);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->presets, (std::vector<settings::Preset>{{"A", "x"}, {"B", "y"}}));
    EXPECT_FALSE(r->onboarding_seen);

    // One entry without a command discards the whole list, including the good pair before it.
    test::write_bytes(config, R"({"presets": [["A", "x"], ["B"]]})");
    r = legacy::reimport(legacy_folder / "config.json", config);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->presets.empty());
}

TEST_F(LegacyFirstRun, ReimportWithoutALegacyFileGivesNothing) {
    EXPECT_EQ(legacy::reimport(legacy_folder / "config.json", config), std::nullopt);
}

TEST_F(LegacyFirstRun, AFailedSaveStillReturnsTheImportedSettings) {
    auto& log = test::fresh_log_capture();
    test::write_bytes(dir / "plain", "x");
    // A regular file stands where the parent folder would have to be, so the save fails whatever
    // permissions the test runs with.
    fs::path blocked = dir / "plain" / "config.v2.json";
    auto s = legacy::import_into(R"({"Language": "fr"})", blocked, {});
    // The failed write shows up in the log only; the caller still gets usable settings.
    EXPECT_EQ(s.language, "fr");
    EXPECT_TRUE(log.has_prefix("imported settings not written to " + blocked.string() + " ("));
}
