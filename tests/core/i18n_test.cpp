/*
 * Checks the translated text tables and the functions that read them. The embedded English, French
 * and Spanish tables are held to the same keys and placeholders; lookup, filling, counted forms
 * and kept texts are then compared with literal wording. Many calls name their language, while t
 * and tf follow the process-wide CURRENT, so the tests that switch it use the I18n fixture. Some
 * texts and the number of English keys are pinned, so editing a table can require the matching
 * edit here.
 */
#include "core/i18n.h"
#include "core/i18n_count.h"

#include <gtest/gtest.h>

#include <array>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json_strict.h"
#include "embedded/locales.h"

using namespace cw;

namespace {

const char* const kCodes[] = {"en", "fr", "es"};

// A missing table is recorded as a failure and read as empty text, so the caller still gets a
// usable view and then fails on its own checks.
std::string_view embedded_table(std::string_view code) {
    auto text = embedded::locales::find("locales/" + std::string(code) + ".json");
    EXPECT_TRUE(text.has_value()) << code;
    return text.value_or("");
}

// Gives the distinct plain placeholders of a text. As a set it ignores order and repetition, so a
// translation may move or repeat them: "{1} then {0}, {1} again" gives {0} and {1}. A form with a
// format, such as {0:N0}, does not match.
std::set<std::string> placeholders(const std::string& text) {
    static const std::regex re(R"(\{[0-9]+\})");
    std::set<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out.insert(it->str());
    return out;
}

// Puts the process back on English: tests share the process-wide language when run together.
struct I18n : ::testing::Test {
    void SetUp() override { i18n::set_language("en"); }
    void TearDown() override { i18n::set_language("en"); }
};

}  // namespace

TEST(I18nTables, StrictFlatStringsWithTheSameKeysAndPlaceholders) {
    std::map<std::string, std::map<std::string, std::string>> tables;
    // Two or three dotted parts, each of letters with a capital first: "Main.Loaded" and
    // "Settings.FoundModels.One" pass, while a single word or a fourth part does not.
    static const std::regex key_form(R"([A-Z][A-Za-z]*(\.[A-Z][A-Za-z]*){1,2})");
    for (const char* code : kCodes) {
        auto doc = json_strict::parse_ordered(embedded_table(code));
        ASSERT_TRUE(doc.has_value()) << code << ": " << doc.error().message();
        ASSERT_TRUE(doc.value().is_object()) << code;
        for (auto& [key, value] : doc.value().items()) {
            EXPECT_TRUE(std::regex_match(key, key_form)) << code << ": " << key;
            // Must be an ASSERT: get<std::string> below throws on a value of another type.
            ASSERT_TRUE(value.is_string()) << code << ": " << key;
            EXPECT_FALSE(value.get<std::string>().empty()) << code << ": " << key;
            tables[code][key] = value.get<std::string>();
        }
    }
    const auto& en = tables["en"];
    EXPECT_EQ(en.size(), 781u);
    // Counts texts, not occurrences: placeholders returns a set, so a text that repeats {0} adds
    // one. The expected 254 is thus the number of English texts that use {0} at all.
    std::map<std::string, int> texts_using;
    for (const auto& [key, text] : en)
        for (const auto& p : placeholders(text)) ++texts_using[p];
    EXPECT_EQ(texts_using, (std::map<std::string, int>{{"{0}", 254}, {"{1}", 67}, {"{2}", 14}, {"{3}", 1}}));
    for (const char* code : {"fr", "es"}) {
        const auto& other = tables[code];
        for (const auto& [key, text] : en) {
            // A missing key is reported and skipped, so one run lists them all; without the skip,
            // the end iterator would be dereferenced below.
            auto it = other.find(key);
            if (it == other.end()) {
                ADD_FAILURE() << code << " lacks " << key;
                continue;
            }
            EXPECT_EQ(placeholders(it->second), placeholders(text)) << code << ": " << key;
        }
        // The loop above finds keys the translation lacks, this one finds keys it has in excess.
        // Both are needed for the key sets to be equal.
        for (const auto& [key, text] : other)
            EXPECT_TRUE(en.count(key)) << code << " has " << key << " that English lacks";
    }
}

TEST(I18nTables, EmbeddedTextsAreTheSourceFiles) {
    for (const char* code : kCodes) {
        std::string path = std::string(CLIPWRIGHT_SOURCE_DIR) + "/assets/locales/" + code + ".json";
        // Binary mode, because the comparison below is byte for byte.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        std::string bytes;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
        std::string_view embedded = embedded_table(code);
        EXPECT_EQ(embedded, bytes) << code;
        // Looks one byte past the view: the text must be followed by a NUL that its size leaves
        // out, so that data() also works as a C string.
        EXPECT_EQ(embedded.data()[embedded.size()], '\0') << code;
    }
}

TEST(I18nTables, NamesOfProductAndLanguagesAreTheSameEverywhere) {
    for (const char* code : kCodes) {
        EXPECT_EQ(i18n::t_in(code, "App.Title"), "Clipwright") << code;
        EXPECT_EQ(i18n::t_in(code, "Language.English"), "English") << code;
        EXPECT_EQ(i18n::t_in(code, "Language.French"), "Français") << code;
        EXPECT_EQ(i18n::t_in(code, "Language.Spanish"), "Español") << code;
    }
}

TEST(I18nTables, TextsTheProgramDependsOn) {
    struct Case {
        const char* code;
        const char* key;
        const char* text;
    };
    // Translations may reorder placeholders, as the French download text does with {2} before {1}.
    // Card.Decimal holds only the decimal mark: 1 and 5 read "1.5" in English and "1,5" in French
    // and Spanish.
    const Case cases[] = {
        {"en", "Main.Loaded", "Loaded: {0}"},
        {"en", "Common.Error", "Error: {0}"},
        {"en", "Main.BatchProgress", "Batch {0}/{1}"},
        {"en", "Update.Available", "Clipwright {0} is available"},
        {"en", "Update.Body", "Version {0} is available (you have {1}).\n\n{2}\n\nOpen the download page?"},
        {"fr", "Transcribe.ModelDownloading", "Téléchargement du modèle Whisper « {0} » ({2} Mo) · {1} %"},
        {"en", "Action.FolderRefreshed", "folder refreshed: {0} companion file(s) included{1}; {2} pending{3}"},
        {"en", "Card.NotEnoughSpace", "Not enough space: about {0} are needed and {1} are free in {2}."},
        {"en", "Chat.RetryGaveUp", "The ffmpeg command still fails: given up after {0} attempts."},
        {"en", "Log.Done", "done, exit {0} in {1} s: {2}"},
        {"en", "Settings.SavedSessionOnly", "Kept for this session only: the settings file could not be used"},
        {"en", "Brand.By", "by"},
        {"fr", "Brand.By", "par"},
        {"es", "Brand.By", "por"},
        {"en", "Card.Decimal", "{0}.{1}"},
        {"fr", "Card.Decimal", "{0},{1}"},
        {"es", "Card.Decimal", "{0},{1}"},
    };
    for (const auto& c : cases) EXPECT_EQ(i18n::t_in(c.code, c.key), c.text) << c.code << " " << c.key;
}

TEST(I18nTables, ParseKeepsTheLaterOfTwoEqualKeysAndRefusesOtherShapes) {
    // More lenient here than json_strict::parse, which refuses a repeated key: the two "A.B"
    // entries become one, so three members leave a size of 2.
    auto t = i18n::table::parse(R"({"A.B": "first", "A.C": "c", "A.B": "second"})");
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->size(), 2u);
    EXPECT_EQ(t->at("A.B"), "second");
    // Each text breaks the shape in its own way: nothing at all, an array, a bare string, a number
    // as value, a nested object, a trailing comma. One bad member refuses the whole table.
    for (const char* bad : {"", "[]", R"("A.B")", R"({"A.B": 1})", R"({"A.B": {"C": "x"}})", R"({"A.B": "x",})"})
        EXPECT_FALSE(i18n::table::parse(bad).has_value()) << bad;
}

TEST(I18nLookup, FallsBackToEnglishThenToTheKey) {
    auto fr = i18n::table::parse(R"({"Both.Key": "français"})").value();
    auto en = i18n::table::parse(R"({"Both.Key": "english", "Only.English": "only english"})").value();
    EXPECT_EQ(i18n::table::lookup(fr, en, "Both.Key"), "français");
    EXPECT_EQ(i18n::table::lookup(fr, en, "Only.English"), "only english");
    EXPECT_EQ(i18n::table::lookup(fr, en, "Nowhere.Key"), "Nowhere.Key");
    // The embedded tables: a key no table has answers itself in every language.
    for (std::uint8_t lang : {0, 1, 2, 7}) EXPECT_EQ(i18n::text_at(lang, "No.SuchKey"), "No.SuchKey");
}

// A count takes the singular form of its language: 1 in English and Spanish, 0 and 1 in
// French; every counted text has both forms in every table.
TEST(I18nLookup, CountsTakeTheirLanguagesSingular) {
    struct Case {
        std::uint8_t language;
        std::uint64_t n;
        const char* said;
    };
    // 21 is there because some languages choose the form by the last digit; in Spanish it stays
    // plural.
    const Case cases[] = {
        {i18n::ENGLISH, 0, "Found 0 models"}, {i18n::ENGLISH, 1, "Found 1 model"},
        {i18n::ENGLISH, 2, "Found 2 models"}, {i18n::FRENCH, 0, "0 modèle trouvé"},
        {i18n::FRENCH, 1, "1 modèle trouvé"}, {i18n::FRENCH, 2, "2 modèles trouvés"},
        {i18n::SPANISH, 0, "0 modelos encontrados"}, {i18n::SPANISH, 1, "1 modelo encontrado"},
        {i18n::SPANISH, 21, "21 modelos encontrados"},
    };
    for (const auto& c : cases) {
        // Has to outlive args, which holds only a view of it.
        const std::string n = std::to_string(c.n);
        const std::array<std::string_view, 1> args{n};
        // Three steps: counted_key picks the key for the count, text_at reads its text and fill
        // puts the number in. In French 0 takes the singular, which gives "0 modèle trouvé".
        EXPECT_EQ(i18n::fill(i18n::text_at(c.language, i18n::counted_key(c.language, "Settings.FoundModels", c.n)), args),
                  c.said);
    }
    for (const char* key : {"Settings.FoundModels", "Settings.ProbeOk", "Undo.Done"})
        for (std::uint8_t lang : {i18n::ENGLISH, i18n::FRENCH, i18n::SPANISH}) {
            const std::string one = std::string(key) + ".One";
            // A key without a text answers itself, so an answer that differs from the key shows
            // that the singular text exists.
            EXPECT_NE(i18n::text_at(lang, one), one) << key << " in " << int(lang);
            EXPECT_EQ(i18n::text_at(lang, key).find("(s)"), std::string_view::npos) << key << " in " << int(lang);
        }
}

TEST_F(I18n, LanguageCodes) {
    struct Case {
        const char* code;
        std::uint8_t language;
    };
    // Case and surrounding white space are ignored, but what remains must match whole: "fr-CA" and
    // "french" are not French. An unknown or empty code means English and is no error.
    const Case cases[] = {
        {"fr", i18n::FRENCH},  {" FR ", i18n::FRENCH}, {"Fr\n", i18n::FRENCH}, {"es", i18n::SPANISH},
        {"\tES", i18n::SPANISH}, {"en", i18n::ENGLISH}, {"fr-CA", i18n::ENGLISH}, {"de", i18n::ENGLISH},
        {"", i18n::ENGLISH},   {"f r", i18n::ENGLISH}, {"french", i18n::ENGLISH},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(i18n::language_of(c.code), c.language) << '"' << c.code << '"';
        i18n::set_language(c.code);
        EXPECT_EQ(i18n::CURRENT.load(), c.language) << '"' << c.code << '"';
    }
    EXPECT_EQ(i18n::code_of(i18n::FRENCH), "fr");
    // A number past the last language reads as Spanish, whereas an unknown code reads as English.
    EXPECT_EQ(i18n::code_of(9), "es");
}

TEST_F(I18n, SwitchingTheLanguageChangesEveryLookUp) {
    EXPECT_EQ(i18n::text_at(i18n::CURRENT, "Brand.By"), "by");
    EXPECT_EQ(i18n::tf("Common.Error", {"x"}), "Error: x");

    i18n::set_language(" FR ");
    EXPECT_EQ(i18n::text_at(i18n::CURRENT, "Brand.By"), "par");
    EXPECT_EQ(i18n::tf("Common.Error", {"x"}), "Erreur : x");

    // t_in answers in the named language and leaves the current one alone.
    EXPECT_EQ(i18n::t_in("es", "Brand.By"), "por");
    // An unknown code answers in English, even though French is current at this point.
    EXPECT_EQ(i18n::t_in("xx", "Brand.By"), "by");
    EXPECT_EQ(i18n::CURRENT.load(), i18n::FRENCH);

    i18n::set_language("es");
    EXPECT_EQ(i18n::text_at(i18n::CURRENT, "Brand.By"), "por");
    i18n::set_language("fr-CA");
    EXPECT_EQ(i18n::text_at(i18n::CURRENT, "Brand.By"), "by");
}

TEST_F(I18n, LanguageNumbersAboveTwoMeanSpanish) {
    EXPECT_EQ(i18n::text_at(7, "Brand.By"), "por");
    EXPECT_EQ(i18n::text_at(255, "Brand.By"), "por");
    EXPECT_EQ(i18n::text_at(i18n::FRENCH, "Brand.By"), "par");
}

TEST_F(I18n, LookUpsHandOutTheSameStoredText) {
    std::string_view a = i18n::text_at(i18n::FRENCH, "Brand.By");
    std::string_view b = i18n::text_at(i18n::FRENCH, "Brand.By");
    // Compares addresses, not letters: both look-ups must point into the same stored table, not at
    // a copy built for each call.
    EXPECT_EQ(a.data(), b.data());
}

// t is the current language's text kept for good: a key without a text answers itself, and that
// answer outlives the key it was made from.
TEST_F(I18n, TFollowsTheLanguageAndKeepsAKeysOwnTextAlive) {
    const std::string& by = i18n::t("Brand.By");
    EXPECT_EQ(by, "by");
    i18n::set_language("fr");
    EXPECT_EQ(i18n::t("Brand.By"), "par");
    EXPECT_EQ(by, "by");  // the English text is still there
    const std::string* first = nullptr;
    {
        // The key is overwritten and then destroyed, so an answer that merely referred to it would
        // be changed or dangling by the time it is read below.
        std::string key = "No.SuchKeyForT";
        first = &i18n::t(key);
        key.assign("Overwritten.Key.Text");
    }
    EXPECT_EQ(*first, "No.SuchKeyForT");
    // The same address shows that the kept answer is used again rather than stored once per call.
    EXPECT_EQ(&i18n::t("No.SuchKeyForT"), first);
}

TEST(I18nTables, ConcurrentFirstUsesShareOneLoad) {
    std::vector<const i18n::table::Table*> seen(8);
    {
        // Each thread writes only its own slot and the vector keeps its size, so no lock is
        // needed. The end of the block joins the threads; without it, the reads below would race
        // with the writes.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = &i18n::table::get(i18n::SPANISH); });
    }
    for (auto* t : seen) EXPECT_EQ(t, seen[0]);
    EXPECT_EQ(seen[0]->at("Brand.By"), "por");
}

TEST_F(I18n, TfFillsTheCurrentLanguagesText) {
    EXPECT_EQ(i18n::tf("Main.Loaded", {}), "Loaded: {0}");
    EXPECT_EQ(i18n::tf("Main.Loaded", {"a.mp4", "ignored"}), "Loaded: a.mp4");
    std::vector<std::string> owned{"1.2.3", "1.2.0", "notes"};
    EXPECT_EQ(i18n::tf("Update.Body", owned),
              "Version 1.2.3 is available (you have 1.2.0).\n\nnotes\n\nOpen the download page?");
    // A key without a text becomes the template itself, so a placeholder inside the key is filled
    // too.
    EXPECT_EQ(i18n::tf("Missing.Key{0}", {"x"}), "Missing.Keyx");
}

// An index may have a plus sign, leading zeros and an empty, N0 or P0 format, none of which
// changes the inserted text: {007} takes the eighth argument, h. Anything else in braces stays as
// written, as does an index without an argument or one too large for 64 bits, such as
// 18446744073709551616.
TEST(I18nFill, Placeholders) {
    struct Case {
        const char* text;
        std::vector<std::string_view> args;
        const char* want;
    };
    // Filling is a single pass: an inserted "{1}" is not read again, so "{0}{1}" with "{1}" and
    // "b" gives "{1}b". Doubled braces are no escape, so "{{0}}" with "a" gives "{a}".
    const Case cases[] = {
        {"Loaded: {0}", {}, "Loaded: {0}"},
        {"Loaded: {0}", {"a", "b"}, "Loaded: a"},
        {"{1} then {0}, {1} again", {"a", "b"}, "b then a, b again"},
        {"{0}{1}{2}{3}", {"a", "b", "c", "d"}, "abcd"},
        {"{0} and {1}", {"a"}, "a and {1}"},
        {"no braces", {"a"}, "no braces"},
        {"", {"a"}, ""},
        {"{a} {} {-0} {0:D2} {0", {"x"}, "{a} {} {-0} {0:D2} {0"},
        {"{+0} {0:} {0:N0} {0:P0} {+0:N0}", {"x"}, "x x x x x"},
        {"{+} {-} {++0} {0 } { 0} {0:n0} {0:N0:P0}", {"x"}, "{+} {-} {++0} {0 } { 0} {0:n0} {0:N0:P0}"},
        {"{00} {007}", {"a", "b", "c", "d", "e", "f", "g", "h"}, "a h"},
        {"{99999999999999999999999} {18446744073709551616}", {"x"}, "{99999999999999999999999} {18446744073709551616}"},
        {"{{0}", {"a"}, "{a"},
        {"{{0}}", {"a"}, "{a}"},
        {"}{0}{", {"a"}, "}a{"},
        {"{0}", {"{0}"}, "{0}"},
        {"{0}{1}", {"{1}", "b"}, "{1}b"},
        {"« {0} » · {1} %", {"modèle", "42"}, "« modèle » · 42 %"},
    };
    for (const auto& c : cases) EXPECT_EQ(i18n::fill(c.text, c.args), c.want) << c.text;
}

namespace {

// A kept text is read in the language asked, its nested arguments too; plain words stay as
// they are, braces in them included.
TEST(I18nText, KeyAndArgumentsAreReadInTheLanguageAsked) {
    // Only the keys are fixed here; the words are chosen by in(), so one object answers in all
    // three languages.
    const i18n::Text t = i18n::Text::of("Common.Error", {i18n::Text::of("Brand.By")});
    EXPECT_EQ(t.in(i18n::ENGLISH), "Error: by");
    EXPECT_EQ(t.in(i18n::FRENCH), "Erreur : par");
    EXPECT_EQ(t.in(i18n::SPANISH), "Error: por");
    // The argument is plain words that look like a placeholder, and they must come through
    // unfilled.
    EXPECT_EQ(i18n::Text::of("Main.Loaded", {"{0}.mp4"}).in(i18n::FRENCH), i18n::fill(i18n::text_at(i18n::FRENCH, "Main.Loaded"), std::vector<std::string_view>{"{0}.mp4"}));
    EXPECT_EQ(i18n::Text("Common.Error").in(i18n::FRENCH), "Common.Error") << "words are never a key";
    EXPECT_TRUE(i18n::Text().empty());
}

}  // namespace
