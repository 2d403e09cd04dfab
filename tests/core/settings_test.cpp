/*
 * Checks the settings module against real files in temporary folders: the exact JSON it writes,
 * what it accepts on loading, how it repairs values, how it replaces a file atomically and how it
 * moves an unusable one aside. Failures that a healthy disk does not give are produced by planted
 * files and folders, by substitute write steps or by refused system calls. Tests that look at
 * warnings take a fresh log capture before they act and then compare its records. One test runs
 * this same program again under strace, with HelperProcess.WriteAtomic as the child's half. The
 * temporary counter and the interruption counter outlive a single test, so tests read or reset
 * them before relying on their values.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/process.h"
#include "core/settings.h"
#include "core/utf8.h"
#include "support/log_capture.h"
#include "support/seccomp.h"
#include "support/skip.h"
#include "support/tempdir.h"

using namespace cw;
using settings::LoadOrigin;
using settings::Preset;
using settings::Settings;
namespace fs = std::filesystem;

namespace {

// Looks at the folder's own entries without descending, in no particular order. An empty part is
// found in any name, so names_containing(folder, "") lists the whole folder; tests use its size to
// show that nothing else was left there.
std::vector<fs::path> names_containing(const fs::path& folder, const std::string& part) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(part) != std::string::npos) out.push_back(e.path());
    return out;
}

// Builds an object holding levels - 1 arrays inside each other: nested(3) gives {"deep": [[]]}.
// Call it with at least 2, because with 1 the key has no value and the text is not JSON.
std::string nested(int levels) {
    // levels counts the top object too.
    std::string s = "{\"deep\": ";
    for (int i = 1; i < levels; ++i) s += "[";
    for (int i = 1; i < levels; ++i) s += "]";
    return s + "}";
}

// Gives the 15 characters of a date and time, such as 20260102-030405, in local time. Tests use it
// to work out in advance the name that kept_aside will pick, so its format and time zone must
// match the ones used there.
std::string stamp_at(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

}  // namespace

// ---- the file format --------------------------------------------------------------------

TEST(SettingsFile, DefaultsAreWrittenInTheirExactForm) {
    // The whole text is compared, so key order, two-space indentation and the missing newline at
    // the end are all fixed. Unset values such as window_size appear as null, but seven keys do
    // not appear at all by default: custom_base_url, cloud_transcribe_provider, onboarding_seen,
    // window_position_px, reopen_last_video, last_video and presets. The next test sets them and
    // expects each in its place.
    const std::string expected =
        "{\n"
        "  \"language\": \"en\",\n"
        "  \"theme\": \"auto\",\n"
        "  \"active_provider\": \"openai\",\n"
        "  \"provider_models\": {},\n"
        "  \"last_browsed_path\": null,\n"
        "  \"volume\": 80,\n"
        "  \"whisper_model_name\": \"ggml-base.bin\",\n"
        "  \"ollama_base_url\": \"http://localhost:11434\",\n"
        "  \"ffmpeg_folder\": null,\n"
        "  \"whisper_folder\": null,\n"
        "  \"transcribe_language\": null,\n"
        "  \"max_ffmpeg_retries\": 3,\n"
        "  \"legacy_imported\": false,\n"
        "  \"legacy_keys_imported\": false,\n"
        "  \"update_dismissed_version\": null,\n"
        "  \"update_last_checked\": null,\n"
        "  \"window_size\": null,\n"
        "  \"window_position\": null\n"
        "}";
    test::TempDir dir;
    ASSERT_TRUE(Settings::defaults().save(dir / "config.v2.json"));
    EXPECT_EQ(test::read_bytes(dir / "config.v2.json"), expected);
}

TEST(SettingsFile, EveryFieldIsWrittenInOrderAndReadBack) {
    Settings s;
    s.language = "fr";
    s.theme = "dark";
    s.active_provider = "anthropic";
    // Given with openai first, yet expected with anthropic first: the map is written in key order,
    // not in the order of insertion.
    s.provider_models = {{"openai", "gpt-4o"}, {"anthropic", "claude"}};
    s.last_browsed_path = "/home/u/Vidéos";
    s.volume = 55;
    s.whisper_model_name = "small";
    s.ollama_base_url = "http://127.0.0.1:11434";
    s.custom_base_url = "https://models.example:9443/v1";
    s.ffmpeg_folder = "/opt/ffmpeg";
    s.whisper_folder = "/opt/models";
    s.transcribe_language = "de";
    s.cloud_transcribe_provider = "groq";
    s.max_ffmpeg_retries = 5;
    s.legacy_imported = true;
    s.legacy_keys_imported = true;
    s.onboarding_seen = true;
    s.update_dismissed_version = "2.0.40";
    s.update_last_checked = "2026-12-30";
    s.window_size = {{1280, 720}};
    s.window_position = {{-10, 20}};
    s.window_position_px = {{-20, 40}};
    s.reopen_last_video = false;
    s.last_video = settings::LastVideo{"/v/a \"b\".mp4", 12345};
    s.presets = {{"Trim", "-ss 1 -t 2"}, {"Tab\there", "x"}};

    const std::string expected =
        "{\n"
        "  \"language\": \"fr\",\n"
        "  \"theme\": \"dark\",\n"
        "  \"active_provider\": \"anthropic\",\n"
        "  \"provider_models\": {\n"
        "    \"anthropic\": \"claude\",\n"
        "    \"openai\": \"gpt-4o\"\n"
        "  },\n"
        "  \"last_browsed_path\": \"/home/u/Vidéos\",\n"
        "  \"volume\": 55,\n"
        "  \"whisper_model_name\": \"small\",\n"
        "  \"ollama_base_url\": \"http://127.0.0.1:11434\",\n"
        "  \"custom_base_url\": \"https://models.example:9443/v1\",\n"
        "  \"ffmpeg_folder\": \"/opt/ffmpeg\",\n"
        "  \"whisper_folder\": \"/opt/models\",\n"
        "  \"transcribe_language\": \"de\",\n"
        "  \"cloud_transcribe_provider\": \"groq\",\n"
        "  \"max_ffmpeg_retries\": 5,\n"
        "  \"legacy_imported\": true,\n"
        "  \"legacy_keys_imported\": true,\n"
        "  \"onboarding_seen\": true,\n"
        "  \"update_dismissed_version\": \"2.0.40\",\n"
        "  \"update_last_checked\": \"2026-12-30\",\n"
        "  \"window_size\": [\n"
        "    1280,\n"
        "    720\n"
        "  ],\n"
        "  \"window_position\": [\n"
        "    -10,\n"
        "    20\n"
        "  ],\n"
        "  \"window_position_px\": [\n"
        "    -20,\n"
        "    40\n"
        "  ],\n"
        "  \"reopen_last_video\": false,\n"
        "  \"last_video\": {\n"
        "    \"path\": \"/v/a \\\"b\\\".mp4\",\n"
        "    \"position_ms\": 12345\n"
        "  },\n"
        "  \"presets\": [\n"
        "    {\n"
        "      \"name\": \"Trim\",\n"
        "      \"command\": \"-ss 1 -t 2\"\n"
        "    },\n"
        "    {\n"
        "      \"name\": \"Tab\\there\",\n"
        "      \"command\": \"x\"\n"
        "    }\n"
        "  ]\n"
        "}";
    EXPECT_EQ(settings::serialise(s), expected);

    // Parses the literal text and not the output of serialise, so that a mistake made the same way
    // in writing and reading cannot cancel itself out. The comparison with s covers the fields
    // together, through the equality operator of Settings.
    auto back = settings::parse(expected);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s);
}

TEST(SettingsFile, NonUtf8PathsAreLeftOutWithOneWarningAndKeptInMemory) {
    auto& log = test::fresh_log_capture();
    test::TempDir dir;
    Settings s;
    // The byte 0xff cannot occur in UTF-8, and 0xfe cannot either, so JSON has no way to hold
    // these paths. An optional folder is then written as null, while last_video is left out as a
    // whole, position included.
    s.ffmpeg_folder = fs::path("/opt/\xff");
    s.whisper_folder = fs::path("/opt/\xfe");
    s.last_video = settings::LastVideo{fs::path("/v/\xff.mp4"), 5};
    ASSERT_TRUE(s.save(dir / "config.v2.json"));
    std::string text = test::read_bytes(dir / "config.v2.json");
    EXPECT_NE(text.find("\"ffmpeg_folder\": null"), std::string::npos);
    EXPECT_NE(text.find("\"whisper_folder\": null"), std::string::npos);
    EXPECT_EQ(text.find("last_video"), std::string::npos);
    // Three paths are bad but one save gives one warning. The last check shows that saving does
    // not change the object: the path stays usable for the rest of the run.
    EXPECT_EQ(log.count("settings: a non-UTF-8 path was omitted from the file"), 1u);
    EXPECT_EQ(s.ffmpeg_folder, fs::path("/opt/\xff"));
}

TEST(SettingsFile, UnknownKeysAreLostAtTheNextSave) {
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    // The file mixes a known key with one the program does not know. Finding volume 42 after the
    // save proves that the loaded values were written back, and not the defaults, whose volume is
    // 80.
    test::write_bytes(path, R"({"volume": 42, "future_key": {"a": [1, 2]}})");
    auto loaded = Settings::load(path);
    ASSERT_EQ(loaded.origin.kind, LoadOrigin::Kind::Read);
    ASSERT_TRUE(loaded.settings.save(path));
    std::string text = test::read_bytes(path);
    EXPECT_EQ(text.find("future_key"), std::string::npos);
    EXPECT_NE(text.find("\"volume\": 42"), std::string::npos);
}

// ---- loading: one fixture per row -------------------------------------------------------

struct LoadCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::string bytes;
    // True means that the file loads and stays in place, even if validation later changes a value.
    // False means that it must be moved aside and replaced by defaults in memory.
    bool usable;
    std::string reason_part;  // part of the warning for an unusable file
};

// Needs no state of its own. The rows run under the name Fixtures/SettingsLoad, which lets the
// plain tests further down use SettingsLoad as their suite name without clashing with this fixture
// class.
class SettingsLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SettingsLoad, GivesTheOriginAndSetsAsideWhatItCannotUse) {
    const LoadCase& c = GetParam();
    auto& log = test::fresh_log_capture();
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    test::write_bytes(path, c.bytes);

    auto loaded = Settings::load(path);
    // A usable file must stay where it is with no dated copy beside it. The checks after this
    // block concern unusable files, hence the early return.
    if (c.usable) {
        EXPECT_EQ(loaded.origin.kind, LoadOrigin::Kind::Read);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_TRUE(names_containing(dir.path(), ".corrupt-").empty());
        return;
    }
    ASSERT_EQ(loaded.origin.kind, LoadOrigin::Kind::KeptAside);
    EXPECT_EQ(loaded.settings, Settings::defaults());
    EXPECT_FALSE(fs::exists(path));
    auto aside = names_containing(dir.path(), ".corrupt-");
    // Must be fatal: the lines below index aside[0], which does not exist if nothing was moved.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0], loaded.origin.kept_as);
    EXPECT_EQ(test::read_bytes(aside[0]), c.bytes);  // moved, not rewritten
    auto lines = log.records();
    bool found = false;
    for (const auto& l : lines) {
        // rfind with position 0 can match at the start of the message and nowhere else, so this is
        // a prefix test. The text between the parentheses comes from the JSON reader, so a row
        // names just a part of it; an empty reason_part matches any reason.
        if (l.message.rfind("settings " + path.string() + " unparsable (", 0) == 0) {
            found = true;
            EXPECT_NE(l.message.find(c.reason_part), std::string::npos) << l.message;
            EXPECT_EQ(l.level, log::Level::Warn);
            EXPECT_EQ(l.target, "clipwright_core::settings");
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(log.count("unusable settings kept as " + aside[0].string()), 1u);
}

// Rows come in groups around a limit. Volume 150 fits in 8 bits and loads, 300 does not;
// 2147483648 is one more than a 32-bit signed number holds; 128 levels load and 129 do not. A
// repeated key is refused where it names a field, at the top or inside last_video or a preset, but
// accepted for unknown keys and for provider ids. One byte order mark is skipped, a second is not.
// Null suits optional fields, not required ones.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, SettingsLoad,
    ::testing::Values(
        LoadCase{"empty_file", "", false, "line 1"},
        LoadCase{"null", "null", false, "not a JSON object"},
        LoadCase{"text_string", "\"hello\"", false, "not a JSON object"},
        LoadCase{"empty_object", "{}", true, ""},
        LoadCase{"white_space_after", "{}\r\n\t  ", true, ""},
        LoadCase{"text_after_object", "{} x", false, "line 1"},
        LoadCase{"second_object_after", "{}{}", false, ""},
        LoadCase{"byte_order_mark", "\xEF\xBB\xBF{\"volume\": 10}", true, ""},
        LoadCase{"two_byte_order_marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", false, ""},
        LoadCase{"volume_out_of_range_but_u8", R"({"volume": 150})", true, ""},
        LoadCase{"volume_300", R"({"volume": 300})", false, "volume"},
        LoadCase{"volume_negative", R"({"volume": -1})", false, "volume"},
        LoadCase{"volume_fraction", R"({"volume": 1.5})", false, "volume"},
        LoadCase{"duplicate_known_key", R"({"volume": 1, "theme": "dark", "volume": 2})", false, "\"volume\""},
        LoadCase{"duplicate_unknown_key", R"({"x": 1, "x": [2]})", true, ""},
        LoadCase{"duplicate_provider_id", R"({"provider_models": {"openai": "a", "openai": "b"}})", true, ""},
        LoadCase{"duplicate_in_last_video", R"({"last_video": {"path": "/a", "path": "/b", "position_ms": 1}})",
                 false, "\"path\""},
        LoadCase{"duplicate_in_preset", R"({"presets": [{"name": "a", "command": "b", "name": "c"}]})", false,
                 "\"name\""},
        LoadCase{"last_video_without_position", R"({"last_video": {"path": "/a"}})", false, "position_ms"},
        LoadCase{"preset_without_command", R"({"presets": [{"name": "a"}]})", false, "command"},
        LoadCase{"depth_128", nested(128), true, ""},
        LoadCase{"depth_129", nested(129), false, "128"},
        LoadCase{"language_number", R"({"language": 1})", false, "language"},
        LoadCase{"bool_as_text", R"({"legacy_imported": "true"})", false, "legacy_imported"},
        LoadCase{"null_for_required", R"({"theme": null})", false, "theme"},
        LoadCase{"null_for_optional", R"({"last_browsed_path": null, "last_video": null})", true, ""},
        LoadCase{"presets_null", R"({"presets": null})", false, "presets"},
        LoadCase{"pair_of_one", R"({"window_size": [1]})", false, "window_size"},
        LoadCase{"pair_negative_unsigned", R"({"window_size": [-1, 5]})", false, "window_size"},
        LoadCase{"pair_beyond_i32", R"({"window_position": [2147483648, 0]})", false, "window_position"},
        LoadCase{"model_not_text", R"({"provider_models": {"openai": 4}})", false, "provider_models"},
        LoadCase{"custom_address_null", R"({"custom_base_url": null})", true, ""},
        LoadCase{"custom_address_number", R"({"custom_base_url": 8000})", false, "custom_base_url"},
        LoadCase{"unknown_value_of_any_type", R"({"whatever": {"x": [null, 1.5]}})", true, ""},
        LoadCase{"invalid_utf8", "{\"language\": \"\xff\"}", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsLoad, MissingFileGivesDefaultsAndWritesNothing) {
    auto& log = test::fresh_log_capture();
    test::TempDir dir;
    auto loaded = Settings::load(dir / "config.v2.json");
    EXPECT_EQ(loaded.origin.kind, LoadOrigin::Kind::Missing);
    EXPECT_EQ(loaded.settings, Settings::defaults());
    // Loading must not create the file: it appears at the first save. A missing file is an
    // ordinary first start, so nothing is logged either.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_TRUE(log.records().empty());
}

TEST(SettingsLoad, EmptyObjectGivesExactlyTheDefaults) {
    test::TempDir dir;
    test::write_bytes(dir / "c.json", "{}");
    auto loaded = Settings::load(dir / "c.json");
    EXPECT_EQ(loaded.origin.kind, LoadOrigin::Kind::Read);
    EXPECT_EQ(loaded.settings, Settings::defaults());
}

TEST(SettingsLoad, ValuesAreValidatedAfterReading) {
    test::TempDir dir;
    // Both oddities pass the reader and are settled afterwards or on the way: 150 fits the type
    // but is not an accepted volume, so it becomes 80, and of the two openai entries the later one
    // wins.
    test::write_bytes(dir / "c.json", R"({"volume": 150, "provider_models": {"openai": "a", "openai": "b"}})");
    auto loaded = Settings::load(dir / "c.json");
    ASSERT_EQ(loaded.origin.kind, LoadOrigin::Kind::Read);
    EXPECT_EQ(loaded.settings.volume, 80);
    EXPECT_EQ(loaded.settings.provider_models.at("openai"), "b");
}

TEST(SettingsLoad, UnreadableFileIsSetAside) {
    auto& log = test::fresh_log_capture();
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    // A folder under the settings file's name opens a different path from bad JSON: the warning
    // says "not readable" instead of "unparsable". It can still be renamed like a file, so the
    // result is KeptAside and the thing kept is the folder itself.
    fs::create_directory(path);  // reading a folder fails
    auto loaded = Settings::load(path);
    ASSERT_EQ(loaded.origin.kind, LoadOrigin::Kind::KeptAside);
    EXPECT_TRUE(log.has_prefix("settings " + path.string() + " not readable ("));
    EXPECT_TRUE(fs::is_directory(loaded.origin.kept_as));
}

// The JSON reader quotes the token it stopped at: a huge bad string must not become a huge
// log line, nor put bytes that are not UTF-8 into the log.
TEST(SettingsLoad, AHugeBadStringGivesAShortWarning) {
    auto& log = test::fresh_log_capture();
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    // The bad byte comes after twenty million good ones, so the token the reader wants to quote is
    // the whole string, and it ends in a byte that is not UTF-8.
    test::write_bytes(path, "{\"language\": \"" + std::string(20'000'000, 'a') + "\xff\"}");
    auto loaded = Settings::load(path);
    ASSERT_EQ(loaded.origin.kind, LoadOrigin::Kind::KeptAside);
    auto warnings = log.messages("clipwright_core::settings", log::Level::Warn);
    ASSERT_FALSE(warnings.empty());
    const std::string& w = warnings[0];
    EXPECT_TRUE(w.starts_with("settings " + path.string() + " unparsable (")) << w.substr(0, 300);
    // The allowance is the path, 64 bytes for the fixed words around it, and log::kOutsideMax for
    // the quoted reason. Without the cut the line would be about 20 MB long.
    EXPECT_LE(w.size(), path.string().size() + 64 + log::kOutsideMax);
    EXPECT_TRUE(utf8::is_valid(w));
    EXPECT_NE(w.find("aaa\u2026"), std::string::npos) << w;  // cut where the token was
}

TEST(SettingsLoad, UnusableFileThatCannotBeMovedStaysAsItWas) {
    auto& log = test::fresh_log_capture();
    test::TempDir dir;
    // Every dated name is longer than a file name may be, so the rename fails.
    auto path = dir / std::string(240, 'c');
    // The name is 240 bytes long; ".corrupt-" adds 9 and the date 15, which makes 264, over the
    // 255 that Linux file systems commonly allow. The original name itself still fits, so the file
    // can be written and read.
    test::write_bytes(path, "not json");
    auto loaded = Settings::load(path);
    EXPECT_EQ(loaded.origin.kind, LoadOrigin::Kind::NotKeptAside);
    EXPECT_EQ(loaded.settings, Settings::defaults());
    // The user's text must survive even when it cannot be moved. NotKeptAside tells the caller
    // that the unusable file is still under the original name, where a later save would replace
    // it.
    EXPECT_EQ(test::read_bytes(path), "not json");
    EXPECT_TRUE(log.has_prefix("unusable settings could not be kept aside ("));
}

// ---- validation ---------------------------------------------------------------------------

TEST(SettingsValidate, RepairsEachFieldAsItsRuleSays) {
    auto& log = test::fresh_log_capture();
    Settings s;
    // Case matters for the language and the theme: "FR" and "Dark" are not matched to "fr" and
    // "dark" but fall back to the defaults. The transcription language below is treated
    // differently and is lowered, from " DE " to "de".
    s.language = "FR";
    s.theme = "Dark";
    s.active_provider = " \t ";
    s.max_ffmpeg_retries = 11;
    // Recognised despite its spaces and capitals, and then left exactly as written, unlike the
    // provider below, which is stored trimmed.
    s.whisper_model_name = " GGML-Small.BIN ";
    s.transcribe_language = " DE ";
    s.cloud_transcribe_provider = " groq ";
    s.update_dismissed_version = "  ";
    s.custom_base_url = " \t";
    // A leap day, so the date is real. The spaces around it are tolerated in the check and stay in
    // the stored value.
    s.update_last_checked = " 2024-02-29 ";
    s.window_size = {{0, 800}};
    // The limit of 16384 is inclusive in both directions, so this position stays. The pixel
    // position below has a wider limit, and -32768 is one step outside it.
    s.window_position = {{-16384, 16384}};
    s.window_position_px = {{-32768, 0}};
    s.last_video = settings::LastVideo{"", 10};
    s.validate();
    EXPECT_EQ(s.language, "en");
    EXPECT_EQ(s.theme, "auto");
    EXPECT_EQ(s.active_provider, "openai");
    EXPECT_EQ(s.max_ffmpeg_retries, 3);
    EXPECT_EQ(s.whisper_model_name, " GGML-Small.BIN ");  // known: kept as written
    EXPECT_EQ(s.transcribe_language, "de");
    EXPECT_EQ(s.cloud_transcribe_provider, "groq");
    EXPECT_EQ(s.update_dismissed_version, std::nullopt);
    EXPECT_EQ(s.custom_base_url, std::nullopt);
    EXPECT_EQ(s.update_last_checked, " 2024-02-29 ");
    EXPECT_EQ(s.window_size, std::nullopt);
    EXPECT_EQ(s.window_position, (std::pair<std::int32_t, std::int32_t>{-16384, 16384}));
    EXPECT_EQ(s.window_position_px, std::nullopt);
    EXPECT_EQ(s.last_video, std::nullopt);
    EXPECT_TRUE(log.records().empty());  // these repairs are silent
}

TEST(SettingsValidate, DropsWhatItDoesNotKnowWithItsWarnings) {
    auto& log = test::fresh_log_capture();
    Settings s;
    // Both values are well-formed but unknown. The model falls back to the default one, while the
    // provider is cleared and not replaced, since a consent given for one provider cannot be
    // carried over to another. "Groq" fails on its capital; the previous test shows that spaces
    // alone would have been forgiven.
    s.whisper_model_name = "large";
    s.cloud_transcribe_provider = "Groq";
    s.validate();
    EXPECT_EQ(s.whisper_model_name, "ggml-base.bin");
    EXPECT_EQ(s.cloud_transcribe_provider, std::nullopt);
    EXPECT_EQ(log.count("settings: the chosen Whisper model is not in the catalogue, the default model is used"), 1u);
    EXPECT_EQ(log.count("settings: the consented transcription provider has no audio endpoint, the consent is dropped"),
              1u);
}

TEST(SettingsValidate, LanguageDatesAndWindowBounds) {
    // Two or three letters are kept and lowered, as with "EnG"; one letter, four letters or a
    // digit clear the value. "auto" is cleared as well, so automatic detection and an absent value
    // are the same thing after validation.
    struct {
        std::optional<std::string> in, out;
    } langs[] = {{"auto", std::nullopt}, {"e", std::nullopt}, {"engl", std::nullopt},
                 {"e1", std::nullopt},   {"EnG", "eng"},        {std::nullopt, std::nullopt}};
    for (const auto& c : langs) {
        Settings s;
        s.transcribe_language = c.in;
        s.validate();
        EXPECT_EQ(s.transcribe_language, c.out) << c.in.value_or("(absent)");
    }
    // Dates are checked against the calendar and not just by shape: 2000 is a leap year because
    // 400 divides it, 1900 is not, and 2026-02-29 does not exist. Month and day need two digits
    // and nothing may follow them.
    struct {
        const char* in;
        bool kept;
    } dates[] = {{"2026-12-31", true}, {"2026-02-29", false}, {"2000-02-29", true}, {"1900-02-29", false},
                 {"2026-13-01", false}, {"2026-1-05", false}, {"2026-12-31x", false}, {"", false}};
    for (const auto& c : dates) {
        Settings s;
        s.update_last_checked = c.in;
        s.validate();
        EXPECT_EQ(s.update_last_checked.has_value(), c.kept) << c.in;
    }
    Settings s;
    s.window_size = {{20000, 800}};
    // One step outside the limit that the first validation test accepts at -16384. The pixel pair
    // below sits exactly on its own limit of 32767 on both sides and must stay.
    s.window_position = {{-16385, 0}};
    s.window_position_px = {{-32767, 32767}};
    s.validate();
    EXPECT_EQ(s.window_size, std::nullopt);
    EXPECT_EQ(s.window_position, std::nullopt);
    EXPECT_TRUE(s.window_position_px.has_value());
}

TEST(SettingsValidate, PresetsAreCleanedInOrder) {
    auto& log = test::fresh_log_capture();
    Settings s;
    // " Trim " is trimmed first and so meets the second entry under the same name; one preset
    // remains, with the later command "b". "trim" is another name, as case counts. The 41
    // characters, the tab and U+2028 make three unusable names, and the blank command gives the
    // one other warning. A command that is not blank keeps its outer spaces.
    s.presets = {{" Trim ", "a"}, {"Trim", "b"}, {"trim", "c"}, {std::string(41, 'x'), "d"},
                 {"with\ttab", "e"}, {"line\u2028sep", "f"}, {"empty", "  "}, {"Cmd", " keep spaces "}};
    s.validate();
    std::vector<Preset> expected = {{"Trim", "b"}, {"trim", "c"}, {"Cmd", " keep spaces "}};
    EXPECT_EQ(s.presets, expected);
    EXPECT_EQ(log.count("settings: a preset with an unusable name was ignored"), 3u);
    EXPECT_EQ(log.count("settings: a preset with an empty command was ignored"), 1u);
}

TEST(PresetName, CountsCharactersNotBytes) {
    std::string accented;
    // Each é takes two bytes in UTF-8, so 40 of them make 80 bytes. The name is accepted, which
    // shows that the limit of 40 counts characters; one more é makes 41 and is refused.
    for (int i = 0; i < 40; ++i) accented += "é";
    ASSERT_EQ(accented.size(), 80u);
    EXPECT_EQ(Preset::valid_name(accented), accented);
    EXPECT_EQ(Preset::valid_name(accented + "é"), std::nullopt);
    EXPECT_EQ(Preset::valid_name("  "), std::nullopt);
    // DEL, and U+0085 in the next line, are control characters outside the range below 0x20, so a
    // check for that range alone would let them through.
    EXPECT_EQ(Preset::valid_name("a\x7f"), std::nullopt);
    EXPECT_EQ(Preset::valid_name("a\u0085b"), std::nullopt);
    EXPECT_EQ(Preset::valid_name("\u3000Name\u00a0"), "Name");  // Unicode white space trimmed
}

TEST(SettingsPresets, SetPresetStoresReplacesOrRefuses) {
    Settings s;
    EXPECT_TRUE(s.set_preset(" Trim ", " -ss 1 "));
    EXPECT_TRUE(s.set_preset("Other", "x"));
    // A preset with the same name, compared after trimming, gets the new command and keeps its
    // place in the list, so Trim stays ahead of Other. The two refused calls that follow must
    // leave the list as it is; a command of white space alone counts as empty.
    EXPECT_TRUE(s.set_preset("Trim", "-ss 2"));
    EXPECT_FALSE(s.set_preset("Bad\tname", "x"));
    EXPECT_FALSE(s.set_preset("Name", " \n "));
    std::vector<Preset> expected = {{"Trim", "-ss 2"}, {"Other", "x"}};
    EXPECT_EQ(s.presets, expected);
}

// ---- atomic replacement -------------------------------------------------------------------

TEST(WriteAtomic, CreatesMissingFoldersAndLeavesOnlyTheTarget) {
    test::TempDir dir;
    auto target = dir / "a" / "b" / "c.json";
    ASSERT_TRUE(settings::write_atomic(target, "one"));
    // The second call finds the folders and the file already there and must replace the content,
    // not append to it or fail.
    ASSERT_TRUE(settings::write_atomic(target, "two"));
    EXPECT_EQ(test::read_bytes(target), "two");
    EXPECT_TRUE(names_containing(target.parent_path(), ".tmp").empty());
}

TEST(WriteAtomic, RefusesPathsWithoutFolderOrName) {
    // In std::filesystem the parent of "/" is "/" itself and the file name of "/tmp/x/.." is "..",
    // so neither path reveals the problem through an empty result of those calls. Each needs its
    // own refusal and text.
    struct {
        fs::path path;
        const char* text;
    } cases[] = {{"", "no parent folder"}, {"/", "no parent folder"}, {"/tmp/x/..", "no file name"}};
    for (const auto& c : cases) {
        auto r = settings::write_atomic(c.path, "x");
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().message(), c.text);
        // No system call failed here, so the error carries a message but no system code. The next
        // test expects the reverse for a rename that the system refuses.
        EXPECT_FALSE(r.error().code);
    }
}

TEST(WriteAtomic, AFailedRenameLeavesNoTemporaryAndTheTargetUnchanged) {
    test::TempDir dir;
    auto target = dir / "t.json";
    fs::create_directory(target);
    test::write_bytes(target / "inside", "kept");  // a non-empty folder cannot be replaced
    auto r = settings::write_atomic(target, "new");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().code);
    EXPECT_TRUE(names_containing(dir.path(), ".tmp").empty());
    EXPECT_EQ(test::read_bytes(target / "inside"), "kept");
}

TEST(WriteAtomic, AFolderThatCannotBeCreatedFailsWithoutWriting) {
    test::TempDir dir;
    test::write_bytes(dir / "file", "plain");
    // "file" is a plain file, so no folder can be made beneath it. The count of one at the end
    // covers the whole folder and would reveal a temporary or a half-made path.
    auto r = settings::write_atomic(dir / "file" / "sub" / "t.json", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(test::read_bytes(dir / "file"), "plain");
    EXPECT_EQ(names_containing(dir.path(), "").size(), 1u);
}

TEST(WriteAtomic, AStaleTemporaryFailsOneCallAndIsRemoved) {
    test::TempDir dir;
    auto target = dir / "config.v2.json";
    test::write_bytes(target, "old");
    // A temporary is named after the target, the process id and this counter, so reading the
    // counter tells which name the next call will use. Nothing else may call write_atomic between
    // this line and that call.
    std::uint64_t next = settings::TEMPORARY_COUNTER.load();
    auto stale = dir / fmt::format("config.v2.json.{}.{}.tmp", ::getpid(), next);
    test::write_bytes(stale, "left by an earlier process");

    auto r = settings::write_atomic(target, "new");
    // The temporary is created with O_EXCL, so a file already under its name is an error and is
    // not written over. The failing call also removes that file, so it cannot block the name
    // again.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(std::errc::file_exists));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(test::read_bytes(target), "old");

    ASSERT_TRUE(settings::write_atomic(target, "new"));  // the next counter value
    EXPECT_EQ(test::read_bytes(target), "new");
    // The failed call uses up a number too. If next is 5, the first call meets the stale file at
    // 5, the second writes through 6, and the counter stands at 7.
    EXPECT_EQ(settings::TEMPORARY_COUNTER.load(), next + 2);
}

TEST(WriteAtomic, ConcurrentWritersNeverMixContents) {
    test::TempDir dir;
    auto target = dir / "shared.json";
    std::vector<std::string> contents;
    // Each content has its own letter and its own length, from 4096 times 'a' to 4103 times 'h'.
    // Any mixture, truncation or leftover tail therefore differs from all eight.
    for (int t = 0; t < 8; ++t) contents.push_back(std::string(4096 + t, static_cast<char>('a' + t)));
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The threads aim at one target in one process, so the counter alone keeps their
            // temporary names apart. Which of the contents is left at the end depends on timing;
            // the test asks only that it is one of them, complete.
            for (int i = 0; i < 20; ++i)
                if (!settings::write_atomic(target, contents[t])) ++failures;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    std::string final_text = test::read_bytes(target);
    EXPECT_NE(std::find(contents.begin(), contents.end(), final_text), contents.end());
    EXPECT_TRUE(names_containing(dir.path(), ".tmp").empty());
}

namespace {

// Stands in for fsync, both on the file and on its folder. Setting errno matters, as the error
// that write_atomic returns is compared with it.
int fails_with_eio(int) {
    errno = EIO;
    return -1;
}
// Closes the descriptor before reporting failure, so that the substitute does not leak one. On
// Linux, too, the descriptor is gone after close fails with EIO, and closing it a second time
// could hit another file.
int closes_then_fails(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}
int rename_fails(const char*, const char*) {
    errno = EIO;
    return -1;
}
// Counts the interruptions given so far and is not reset by the function itself, so a test must
// set it to 0 before each use.
thread_local int interruptions = 0;
// Answers EINTR twice and does the real sync on the third call: the counter goes 0, 1, 2 and then
// stays. A caller that does not repeat the call sees a failure.
int interrupted_twice(int fd) {
    if (interruptions < 2) {
        ++interruptions;
        errno = EINTR;
        return -1;
    }
    return ::fsync(fd);
}

}  // namespace

// Each step after the bytes are written can fail: the write fails with the step's error and
// says so in the log, the old file is whole and no temporary remains. Only the folder's sync
// comes after the rename: the new file is then in place, yet the write is not reported done.
TEST(WriteAtomic, EachFailedStepIsTheWritesFailure) {
    struct Case {
        // The words that the log message uses for the step, so they must match it exactly; they
        // also label the failure output of the loop.
        const char* step;
        // Each case names the one step it replaces and leaves the others at their defaults, so
        // that the steps before it really run.
        settings::WriteSteps steps;
        const char* left;  // the target's content afterwards
    };
    const Case cases[] = {
        {"syncing", {.sync = fails_with_eio}, "old"},
        {"closing", {.close = closes_then_fails}, "old"},
        {"renaming", {.rename = rename_fails}, "old"},
        {"syncing its folder", {.sync_folder = fails_with_eio}, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        test::TempDir dir;
        auto target = dir / "undo.json";
        test::write_bytes(target, "old");
        // Taken inside the loop, after the old file is written, so that a warning from an earlier
        // case cannot satisfy the check of a later one.
        auto& logs = test::fresh_log_capture();
        auto r = settings::write_atomic(target, "new", {.steps = c.steps});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is(std::errc::io_error)) << r.error().message();
        EXPECT_EQ(test::read_bytes(target), c.left);
        // The one entry is undo.json itself. This also holds for the folder's sync, where the
        // temporary has already become the target.
        EXPECT_EQ(names_containing(dir.path(), "").size(), 1u) << "no temporary file left";
        if (test::log_capture_installed()) {
            // "Input/output error" is the C library's text for EIO. The same sentence is used when
            // the folder's sync fails, although the new content is already in place by then.
            EXPECT_TRUE(logs.has(log::Level::Warn, "clipwright_core::settings",
                                 fmt::format("settings: {} was not replaced: {} failed (Input/output error)",
                                             target.string(), c.step)))
                << (logs.records().empty() ? std::string() : logs.records().back().message);
        }
    }
    // Interrupted syncs are asked again, of the file and of its folder alike.
    test::TempDir dir;
    interruptions = 0;
    ASSERT_TRUE(settings::write_atomic(dir / "t.json", "x", {.steps = {.sync = interrupted_twice}}));
    // Without this reset the counter would still be 2 from the line above, the folder's sync would
    // succeed at once and the repetition would go untested.
    interruptions = 0;
    ASSERT_TRUE(settings::write_atomic(dir / "t.json", "y", {.steps = {.sync_folder = interrupted_twice}}));
    EXPECT_EQ(test::read_bytes(dir / "t.json"), "y");
}

// A real run under strace: the temporary's bytes reach the disk and the file is closed before
// the rename, and the folder is synced after it.
TEST(WriteAtomic, TheSystemSeesSyncCloseRenameAndTheFoldersSyncInThatOrder) {
    test::TempDir dir;
    const fs::path target = dir / "state" / "config.v2.json";
    const fs::path trace = dir / "trace";
    fs::create_directory(dir / "state");
    auto cmd = process::command("strace");
    // The link is read here because /proc/self/exe, opened from strace, would name strace. The -f
    // option follows threads and children and puts a process id before each line; -o sends the
    // trace to a file, which keeps it out of the error output that is read below. The filter
    // limits the child to the helper test.
    cmd.arg("-f", "-qq", "-e", "trace=openat,write,fsync,close,rename", "-o", trace.string(),
            fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=HelperProcess.WriteAtomic")
        .env("CW_WRITE_ATOMIC_TARGET", target.string())
        // The sanitizer build's leak check stops the program's threads with ptrace at exit,
        // which a traced program cannot do: it would fail a child that wrote correctly.
        .env("ASAN_OPTIONS", "detect_leaks=0")
        .std_out(process::Stdio::Null)
        .std_err(process::Stdio::Pipe);
    auto started = process::spawn_retrying(cmd);
    ASSERT_TRUE(started) << started.error().message();
    process::ChildGuard guard(std::move(started.value()));
    // Reads until the child closes its error output, and waits only then. In the other order, a
    // child that fills the pipe would block on writing while this test blocks on waiting.
    const std::string said = process::read_to_end(guard->std_err.get()).value_or("");
    auto status = guard->wait();
    ASSERT_TRUE(status && process::succeeded(status.value())) << said;
    ASSERT_EQ(test::read_bytes(target), "traced");

    // The calls on the temporary file's descriptor and on the folder's, in the order made.
    std::vector<std::string> calls;
    // Descriptor numbers as text, just as strace prints them. An empty string means that the file
    // or folder is not open at this point of the trace.
    std::string file_fd, folder_fd;
    const std::string temporary_quote = ".tmp\"";
    // The closing quote is part of the pattern, so the folder itself matches but a path inside it
    // does not.
    const std::string folder_quote = "\"" + (dir / "state").string() + "\"";
    std::istringstream lines(test::read_bytes(trace));
    for (std::string line; std::getline(lines, line);) {
        // Skips the process id: "4321 fsync(3) = 0" becomes "fsync(3) = 0". A line with nothing
        // but digits and spaces holds no call.
        const auto call = line.find_first_not_of("0123456789 ");
        if (call == std::string::npos) continue;
        line = line.substr(call);
        // The last " = " separates the result, since the arguments could contain one too. For
        // openat the result is the descriptor; for a failed call it starts with -1 and so cannot
        // equal the expected "0".
        const auto result = line.rfind(" = ");
        const std::string returned = result == std::string::npos ? "" : line.substr(result + 3);
        // Asks for a comma or a closing parenthesis after the number, so that descriptor 1 is not
        // taken for 12. The comma covers write, the parenthesis fsync and close.
        auto on = [&](const std::string& name, const std::string& fd) {
            return line.starts_with(name + "(" + fd + ",") || line.starts_with(name + "(" + fd + ")");
        };
        if (line.starts_with("openat(") && line.find(temporary_quote) != std::string::npos &&
            line.find("O_CREAT|O_EXCL") != std::string::npos) {
            file_fd = returned;
            calls.push_back("open temporary");
        } else if (line.starts_with("openat(") && line.find(folder_quote) != std::string::npos &&
                   line.find("O_DIRECTORY") != std::string::npos) {
            folder_fd = returned;
            calls.push_back("open folder");
        } else if (line.starts_with("rename(") && line.find(temporary_quote) != std::string::npos) {
            calls.push_back("rename " + returned);
        } else if (!file_fd.empty() && on("write", file_fd)) {
            calls.push_back("write temporary");
        } else if (!file_fd.empty() && on("fsync", file_fd)) {
            calls.push_back("sync temporary " + returned);
        } else if (!file_fd.empty() && on("close", file_fd)) {
            calls.push_back("close temporary " + returned);
            // The system hands out the lowest free number, so the folder may well get the
            // descriptor just released, say 3 again. If file_fd still held it, the folder's sync
            // would be recorded as a sync of the temporary.
            file_fd.clear();
        } else if (!folder_fd.empty() && on("fsync", folder_fd)) {
            calls.push_back("sync folder " + returned);
        } else if (!folder_fd.empty() && on("close", folder_fd)) {
            calls.push_back("close folder");
            folder_fd.clear();
        }
    }
    // The order is what protects the data: syncing before the rename keeps a crash from leaving
    // the new name on incomplete content, and syncing the folder afterwards makes the rename
    // itself last. The zeros also require that these calls succeeded.
    const std::vector<std::string> expected = {"open temporary", "write temporary",  "sync temporary 0",
                                               "close temporary 0", "rename 0",      "open folder",
                                               "sync folder 0",    "close folder"};
    EXPECT_EQ(calls, expected);
}

// Run only under strace by the test above.
TEST(HelperProcess, WriteAtomic) {
    // The variable is set by the strace test for its child. In an ordinary run it is absent, and
    // the test skips itself instead of writing anywhere.
    const char* target = std::getenv("CW_WRITE_ATOMIC_TARGET");
    if (!target) CW_SKIP() << "helper of WriteAtomic.TheSystemSeesSyncCloseRenameAndTheFoldersSyncInThatOrder";
    ASSERT_TRUE(settings::write_atomic(target, "traced"));
}

// ---- setting aside ------------------------------------------------------------------------

TEST(KeptAside, TakesTheNextNumberWhenTheDatedNameIsTaken) {
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    test::write_bytes(path, "broken");
    std::time_t now = std::time(nullptr);
    // The call may fall into this second or the next: both dated names are taken.
    std::vector<std::string> stamps = {stamp_at(now), stamp_at(now + 1)};
    // With the plain dated name occupied for either second, the move must go on to the suffix -1,
    // and the content "earlier" shows afterwards that nothing was replaced.
    for (const auto& s : stamps) test::write_bytes(dir / ("config.v2.json.corrupt-" + s), "earlier");

    auto moved = settings::kept_aside(path);
    ASSERT_TRUE(moved);
    std::string name = moved->filename().string();
    EXPECT_TRUE(name == "config.v2.json.corrupt-" + stamps[0] + "-1" ||
                name == "config.v2.json.corrupt-" + stamps[1] + "-1")
        << name;
    EXPECT_EQ(test::read_bytes(*moved), "broken");
    EXPECT_FALSE(fs::exists(path));
    for (const auto& s : stamps) EXPECT_EQ(test::read_bytes(dir / ("config.v2.json.corrupt-" + s)), "earlier");
}

TEST(KeptAside, LeavesTheFileWhenAllHundredNamesAreTaken) {
    auto& log = test::fresh_log_capture();
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    test::write_bytes(path, "broken");
    std::time_t now = std::time(nullptr);
    // For one second there are a hundred names: the dated one and the suffixes -1 to -99. They are
    // filled for both seconds, so 200 files leave no free name whichever second the call uses.
    for (std::time_t t : {now, now + 1}) {
        std::string base = "config.v2.json.corrupt-" + stamp_at(t);
        test::write_bytes(dir / base, "x");
        for (int i = 1; i <= 99; ++i) test::write_bytes(dir / fmt::format("{}-{}", base, i), "x");
    }
    EXPECT_EQ(settings::kept_aside(path), std::nullopt);
    EXPECT_EQ(test::read_bytes(path), "broken");
    EXPECT_EQ(log.count("unusable settings could not be kept aside (no free name), left untouched"), 1u);
}

TEST(KeptAside, NeverReplacesADanglingLinkUnderTheDatedName) {
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    test::write_bytes(path, "broken");
    std::time_t now = std::time(nullptr);
    std::vector<std::string> stamps = {stamp_at(now), stamp_at(now + 1)};
    // The links point to nothing, and a check that follows links, such as fs::exists, reports
    // their names as free. A plain rename would then destroy the link. The name has to be claimed
    // by an operation that itself fails when anything is there.
    for (const auto& s : stamps) fs::create_symlink(dir / "nowhere", dir / ("config.v2.json.corrupt-" + s));

    auto moved = settings::kept_aside(path);
    ASSERT_TRUE(moved);
    EXPECT_EQ(test::read_bytes(*moved), "broken");
    for (const auto& s : stamps) EXPECT_TRUE(fs::is_symlink(dir / ("config.v2.json.corrupt-" + s)));
}

TEST(KeptAside, APathWithoutFileNameIsNotMoved) {
    auto& log = test::fresh_log_capture();
    // The last part of this path is "..", which names a folder and not a file to move. It is
    // turned down without a warning, unlike the case where the names run out.
    EXPECT_EQ(settings::kept_aside("/tmp/.."), std::nullopt);
    EXPECT_TRUE(log.records().empty());
}

namespace {

// The non-replacing rename answers ENOSYS, as an old kernel would, and every plain rename is
// refused: only a move that never replaces can succeed.
const std::vector<std::pair<long, int>> kWithoutAnyRename = {
    {SYS_renameat2, ENOSYS},
    {SYS_renameat, EPERM},
#ifdef SYS_rename
    {SYS_rename, EPERM},
#endif
};

}  // namespace

TEST(KeptAside, WithoutTheNonReplacingRenameItLinksAndNeverTestsThenRenames) {
    test::TempDir dir;
    auto path = dir / "config.v2.json";
    test::write_bytes(path, "broken");
    std::time_t now = std::time(nullptr);
    std::vector<std::string> stamps = {stamp_at(now), stamp_at(now + 1)};
    for (const auto& s : stamps) fs::create_symlink(dir / "nowhere", dir / ("config.v2.json.corrupt-" + s));
    int code = test::run_refusing(kWithoutAnyRename, [&] {
        // Checks first that the refusals are in force, by asking for the exact error numbers. If
        // they were not, kept_aside could use an ordinary rename and the test would pass without
        // showing anything. The body reports through its return value, with a different number for
        // each failure.
        if (::syscall(SYS_renameat2, AT_FDCWD, "x", AT_FDCWD, "y", 0) != -1 || errno != ENOSYS) return 1;
        if (::rename("x", "y") != -1 || errno != EPERM) return 2;
        auto moved = settings::kept_aside(path);
        if (!moved) return 3;
        std::string name = moved->filename().string();
        // The dangling links occupy the plain dated names here too, so the fallback must notice
        // them and move on to -1, just as the non-replacing rename does.
        if (name != "config.v2.json.corrupt-" + stamps[0] + "-1" && name != "config.v2.json.corrupt-" + stamps[1] + "-1")
            return 4;
        return 0;
    });
    ASSERT_EQ(code, 0);
    // A hard link leaves the old name in place, so the move is complete only when that name has
    // been removed as well.
    EXPECT_FALSE(fs::exists(path));
    int copies = 0;
    for (const auto& s : stamps) {
        fs::path copy = dir / ("config.v2.json.corrupt-" + s + "-1");
        if (fs::exists(copy)) {
            ++copies;
            EXPECT_EQ(test::read_bytes(copy), "broken");
        }
    }
    // Two seconds were possible but one move was made: exactly one of the two -1 names may exist.
    EXPECT_EQ(copies, 1);
    // is_symlink looks at the link itself and not at its missing target, so it proves that the
    // links were neither replaced nor removed.
    for (const auto& s : stamps) EXPECT_TRUE(fs::is_symlink(dir / ("config.v2.json.corrupt-" + s)));
}
