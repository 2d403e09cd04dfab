/*
 * Checks how the bytes of a subtitle file become UTF-8 text: which encoding a label names, how
 * strictly bytes are decoded under it, and which encoding is chosen when there is no label. Texts
 * written here in UTF-8 are turned into a code page by encode(), then read back through
 * decode_with() or, from a temporary file, through read_file_with(). The result is compared with
 * the original, whose CRLF line ends normalised() reduces to LF where whole files are compared.
 * Fixed texts cover the hard cases, and generated() draws many more from word lists in a
 * repeatable sequence.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/subtitles/encodings.h"
#include "core/subtitles/io.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw::subtitles;

namespace {

// The text in another encoding, through glibc's own converters.
std::string encode(const std::string& utf8, const char* to) {
    // The target comes first and the source second. Names ending in LE or BE write no byte order
    // mark, so the UTF-16 texts made here reach the detector unmarked.
    iconv_t cd = ::iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("iconv cannot write ") + to);
    // Four output bytes for each input byte plus 16 leave room for the doubling of ASCII in UTF-16
    // and for the escape sequences of ISO-2022-JP. The unused tail is cut off at the end.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* o = out.data();
    std::size_t out_left = out.size();
    // No further call with a null input flushes the shift state, so text for a stateful target
    // such as ISO-2022-JP has to end in ASCII, as the line breaks after the last cue ensure.
    std::size_t r = ::iconv(cd, &in, &in_left, &o, &out_left);
    ::iconv_close(cd);
    // A character that the target lacks makes iconv fail, so pairing a text with an unsuitable
    // code page ends the test with an exception instead of testing altered bytes.
    if (r == static_cast<std::size_t>(-1)) throw std::runtime_error(std::string("iconv failed for ") + to);
    out.resize(out.size() - out_left);
    return out;
}

// A few subtitle cues in one language, long enough for the statistics of the detector.
std::string cues(std::initializer_list<const char*> lines) {
    std::string out;
    int n = 0;
    for (int round = 0; round < 3; ++round)
        for (const char* line : lines) {
            ++n;
            // Cue n runs from second n to n + 1. The two padding conditions differ by one because
            // the end reaches two digits first: n = 9 gives 00:00:09,000 --> 00:00:10,000. There
            // must be fewer than 59 cues for the seconds to stay valid; three rounds of four lines
            // make 12.
            out += std::to_string(n) + "\r\n00:00:" + (n < 10 ? "0" : "") + std::to_string(n) + ",000 --> 00:00:" +
                   (n < 9 ? "0" : "") + std::to_string(n + 1) + ",000\r\n" + line + "\r\n\r\n";
        }
    return out;
}

const std::string kFrench = cues({"Où êtes-vous allés cet été, après la fête ?", "Ça m'a coûté très cher, hélas.",
                                  "Le garçon a déjà mangé le gâteau français.", "Ils étaient là, près de la forêt."});
const std::string kRussian = cues({"Привет, как у тебя дела сегодня?", "Мы поедем в город завтра утром.",
                                   "Это очень хорошая новость для всех нас.", "Она сказала, что придёт вечером."});
const std::string kJapanese = cues({"こんにちは、今日はいい天気ですね。", "私たちは明日東京へ行きます。",
                                    "この映画はとても面白かったです。", "彼は駅で友達を待っています。"});
const std::string kChinese = cues({"你好，今天天气很好。", "我们明天去北京看电影。", "这部电影非常有意思，我很喜欢。",
                                   "他在火车站等他的朋友。"});

const std::string kTraditional = cues({"你好，今天天氣很好。", "我們明天去台北看電影。"});
const std::string kAscii = cues({"Hello there, how are you today?", "We will leave tomorrow morning."});

// Drops a CR only where an LF follows. A lone CR stays, whereas decode_with() turns it into LF, so
// this suits texts whose CRs all belong to CRLF pairs.
std::string normalised(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

}  // namespace

TEST(SubtitleEncodings, LabelsFollowTheStandard) {
    struct Row {
        const char* label;
        const char* name;
    };
    // Outer ASCII whitespace and letter case do not matter. Several labels lead to a wider
    // encoding than the one they name, such as latin1 to windows-1252 and gb2312 to GBK.
    const Row rows[] = {
        {" utf-8 ", "UTF-8"},         {"UTF8", "UTF-8"},           {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"}, {"us-ascii", "windows-1252"}, {"iso-8859-9", "windows-1254"},
        {"tis-620", "windows-874"},   {"gb2312", "GBK"},           {"GB18030", "gb18030"},
        {"sjis", "Shift_JIS"},        {"windows-949", "EUC-KR"},   {"utf-16", "UTF-16LE"},
        {"unicodeFFFE", "UTF-16BE"},  {"koi8-ru", "KOI8-U"},       {"iso-2022-kr", "replacement"},
        {"l9", "ISO-8859-15"},        {"\tcp1252\n", "windows-1252"}, {"x-user-defined", "x-user-defined"},
    };
    for (const Row& r : rows) EXPECT_EQ(encodings::lookup(r.label), std::optional<std::string_view>(r.name)) << r.label;
    // The whole label has to match: a trailing word is not ignored, and C2 A0, a no-break space,
    // is not trimmed as whitespace.
    for (const char* bad : {"klingon", "", "utf-32", "iso-8859-1 x", "\xc2\xa0utf-8"})
        EXPECT_EQ(encodings::lookup(bad), std::nullopt) << bad;
}

TEST(SubtitleEncodings, ChoosesAndDecodesStrictly) {
    struct Row {
        std::string bytes;
        // Left empty, the encoding is worked out from the bytes alone.
        std::optional<std::string> label;
        std::string text;       // expected text, when it decodes
        std::string encoding;   // the encoding used, or the one refused
        // True by default, so a row that must be refused gives false as its fifth value.
        bool ok = true;
    };
    // Bytes containing NUL are built with an explicit length, since a plain literal would end at
    // the first NUL. FF FE 68 00 69 leaves half a UTF-16 unit after the h and is refused. D83D
    // followed by DE00 is a pair and gives U+1F600, while D83D followed by the letter a is
    // refused; that literal is closed before the a, which would otherwise count as another hex
    // digit.
    const Row rows[] = {
        // Marks win over labels and are removed.
        {"\xEF\xBB\xBFh\xC3\xA9", "windows-1252", "h\xC3\xA9", "UTF-8"},
        {std::string("\xFF\xFEh\0", 4), std::nullopt, "h", "UTF-16LE"},
        {std::string("\xFE\xFF\0h", 4), "koi8-r", "h", "UTF-16BE"},
        {std::string("\xFF\xFEh\0i", 5), std::nullopt, "", "UTF-16LE", false},
        // Labels name the standard's encodings, not ICU's.
        {"caf\xC3\xA9", "latin1", "caf\xC3\x83\xC2\xA9", "windows-1252"},
        {"\x80\x81", "iso-8859-1", "\xE2\x82\xAC\xC2\x81", "windows-1252"},
        {"\xDB", "windows-874", "", "windows-874", false},
        {"\xAE\xBE", "koi8-u", "\xD1\x9E\xD0\x8E", "KOI8-U"},
        {"\xCA\x81", "cp1255", "\xD6\xBA\xC2\x81", "windows-1255"},
        {"\xAA\xA4", "iso-8859-16", "\xC8\x98\xE2\x82\xAC", "ISO-8859-16"},
        {"\x80\xA3\xA0", "gbk", "\xE2\x82\xAC\xE3\x80\x80", "GBK"},
        {"\x80", "shift_jis", "\xC2\x80", "Shift_JIS"},
        {"\x80", "euc-kr", "", "EUC-KR", false},
        {"\x80", "x-user-defined", "\xEF\x9E\x80", "x-user-defined"},
        {"", "iso-2022-kr", "", "replacement"},
        {"a", "iso-2022-kr", "", "replacement", false},
        // Surrogates must pair.
        {std::string("\xD8\x3D\xDE\x00", 4), "utf-16be", "\xF0\x9F\x98\x80", "UTF-16BE"},
        {std::string("\x3D\xD8" "a\0", 4), "utf-16le", "", "UTF-16LE", false},
        // Invalid bytes under a named label.
        {"ok \xFF", "utf-8", "", "UTF-8", false},
        {"\x82", "shift_jis", "", "Shift_JIS", false},
        // Without a label: UTF-8 when valid; line ends normalised.
        {"a\r\nb\rc\n\r", std::nullopt, "a\nb\nc\n\n", "UTF-8"},
    };
    for (const Row& r : rows) {
        auto d = decode_with(r.bytes, r.label);
        ASSERT_EQ(d.has_value(), r.ok) << r.encoding << " " << r.bytes;
        if (d) {
            EXPECT_EQ(d->text, r.text) << r.encoding;
            EXPECT_EQ(d->encoding, r.encoding);
        } else {
            EXPECT_EQ(d.error().kind, SubtitleError::Kind::InvalidText);
            // For a refused row the message names the encoding that was tried, which shows that
            // the choice was right even though the decoding failed.
            EXPECT_EQ(d.error().message(), "the subtitle file is not valid " + r.encoding);
        }
    }
}

TEST(SubtitleEncodings, UnknownLabelFailsBeforeTheBytes) {
    // The bytes start with a UTF-8 mark, which wins over a known label, yet the unknown label is
    // still an error. The message quotes it with its leading space.
    auto d = decode_with("\xEF\xBB\xBFok", std::string(" klingon"));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(), "unknown text encoding \" klingon\"");
}

TEST(SubtitleEncodings, DetectsRealTexts) {
    struct Row {
        const std::string* text;
        const char* iconv_name;
        const char* detected;
    };
    // The second column is iconv's name for the encoding, the third the name decode_with()
    // reports, hence the differences in case.
    const Row rows[] = {
        {&kFrench, "WINDOWS-1252", "windows-1252"}, {&kRussian, "KOI8-R", "KOI8-R"},
        {&kRussian, "WINDOWS-1251", "windows-1251"}, {&kJapanese, "SHIFT_JIS", "Shift_JIS"},
        {&kChinese, "GB18030", "gb18030"},         {&kFrench, "UTF-16LE", "UTF-16LE"},
        {&kRussian, "UTF-16BE", "UTF-16BE"},       {&kJapanese, "EUC-JP", "EUC-JP"},
        // Plain ASCII in UTF-16 is valid UTF-8 full of NUL bytes: it must not be taken as UTF-8.
        {&kAscii, "UTF-16LE", "UTF-16LE"},          {&kAscii, "UTF-16BE", "UTF-16BE"},
    };
    for (const Row& r : rows) {
        std::string bytes = encode(*r.text, r.iconv_name);
        auto d = decode_with(bytes, std::nullopt);
        ASSERT_TRUE(d) << r.iconv_name << ": " << d.error().message();
        EXPECT_EQ(d->encoding, r.detected) << r.iconv_name;
        // The name alone would not show that the bytes were decoded under it, so the whole text is
        // compared as well.
        EXPECT_EQ(d->text, normalised(*r.text)) << r.iconv_name;
    }
}

TEST(SubtitleEncodings, ReadsByLabel) {
    struct Row {
        const std::string* text;
        const char* iconv_name;
        const char* label;
    };
    // Some labels are aliases, such as koi8 for KOI8-R and ms_kanji for Shift_JIS. Only the text
    // is compared, so these rows do not check the reported name.
    const Row rows[] = {
        {&kFrench, "ISO-8859-15", "iso-8859-15"}, {&kRussian, "KOI8-R", "koi8"},
        {&kJapanese, "SHIFT_JIS", "ms_kanji"},    {&kChinese, "GB18030", "gb18030"},
        {&kFrench, "UTF-16BE", "utf-16be"},       {&kJapanese, "ISO-2022-JP", "csiso2022jp"},
        {&kTraditional, "BIG5", "big5"},               {&kFrench, "IBM866", "866"},
    };
    for (const Row& r : rows) {
        std::string text = *r.text;
        // This row is encoded from kRussian and not from the kFrench it points to: IBM866 holds
        // Cyrillic letters and lacks accented ones such as é, on which encode() would throw.
        if (std::string(r.iconv_name) == "IBM866") text = kRussian;
        auto d = decode_with(encode(text, r.iconv_name), std::string(r.label));
        ASSERT_TRUE(d) << r.label << ": " << d.error().message();
        EXPECT_EQ(d->text, normalised(text)) << r.label;
    }
}

// Short SubRip files read without a label. ICU rates UTF-16 10 for any bytes, ahead of or
// level with the real guess of a short 8-bit file, names Greek ISO-8859-7 only, and takes one
// or two Central-European cues for windows-1252.
TEST(SubtitleEncodings, ShortFilesReadWithoutALabel) {
    struct Row {
        const char* iconv_name;
        std::vector<std::string> lines;  // one cue each
    };
    // Many of these files decode without error in more than one code page. In ISO-8859-2 the word
    // kůň is 6B F9 F2, which windows-1252 reads as kùò, so the rows test the choice between
    // readings and not merely whether decoding succeeds.
    const Row rows[] = {
        {"WINDOWS-1251", {"Сегодня хорошо, завтра плохо."}},
        {"WINDOWS-1251", {"Привет, как дела?", "Мы поедем в город.", "Она придёт вечером."}},
        {"KOI8-R", {"Сегодня хорошо, завтра плохо.", "Мы поедем в город завтра утром."}},
        {"ISO-8859-2", {"Łódź Kruk Świnoujście.", "Żuraw Kłodzko Mąż Dźwig Łęczyca."}},
        // Czech in either of its code pages, however few the cues: the text that reads as words
        // wins over the detector's first guess of windows-1252.
        {"ISO-8859-2", {"Příliš žluťoučký kůň."}},
        {"ISO-8859-2", {"Příliš žluťoučký kůň.", "Úpěl ďábelské ódy."}},
        {"ISO-8859-2", {"Příliš žluťoučký kůň.", "Úpěl ďábelské ódy.", "Šťastný Žďár nad Sázavou."}},
        {"WINDOWS-1250", {"Příliš žluťoučký kůň úpěl ďábelské ódy."}},
        {"WINDOWS-1250", {"Příliš žluťoučký kůň.", "Šťastný Žďár nad Sázavou."}},
        // Western text stays windows-1252.
        {"WINDOWS-1252", {"Où êtes-vous allés cet été ?"}},
        {"WINDOWS-1252", {"Größe und Übung: schön!", "Ça m'a coûté très cher, hélas."}},
        {"WINDOWS-1252", {"«Déjà vu», dit-il.", "Le garçon a mangé le gâteau.", "Œuvre complète… enfin."}},
        {"WINDOWS-1253", {"Άνοιξε την πόρτα.", "Έλα εδώ γρήγορα!", "Ήταν μια όμορφη μέρα."}},
        // ISO-8859-7 stays when Ά is written its way.
        {"ISO-8859-7", {"Άνοιξε την πόρτα.", "Έλα εδώ γρήγορα!", "Ήταν μια όμορφη μέρα."}},
        // Greek without Ή, whose Ά alone is a Cyrillic letter in windows-1251: still Greek.
        {"WINDOWS-1253", {"Άκου με, δεν ξέρω τι να σου πω.", "Θα τα πούμε αύριο το πρωί στο σπίτι."}},
        {"ISO-8859-7", {"Άκου με, δεν ξέρω τι να σου πω.", "Θα τα πούμε αύριο το πρωί στο σπίτι."}},
        // The apostrophe of an elision is A2 in ISO-8859-7, where windows-1253 has Ά: after a
        // letter it is the apostrophe, before one Ά; in both code pages, with Ά and without.
        {"ISO-8859-7", {"Άντε, σ’ αγαπώ πολύ."}},
        {"ISO-8859-7", {"Σ’ ευχαριστώ, μ’ αρέσει πολύ."}},
        {"ISO-8859-7", {"Άννα, έλα εδώ.", "Άρη, τ’ άκουσες;"}},
        {"WINDOWS-1253", {"Άντε, σ’ αγαπώ πολύ."}},
        {"WINDOWS-1253", {"Σ’ ευχαριστώ, μ’ αρέσει πολύ."}},
        {"WINDOWS-1253", {"Άννα, έλα εδώ.", "Άρη, τ’ άκουσες;"}},
        {"WINDOWS-1253", {"Άννα, έλα εδώ."}},
        // Real UTF-16 without a mark is still taken for what it is.
        {"UTF-16LE", {"Вчера хорошо, сегодня плохо.", "Żuraw Kłodzko."}},
        {"UTF-16BE", {"你好，今天天气很好。", "一二三。"}},
    };
    cw::test::TempDir dir;
    for (const Row& r : rows) {
        std::string text;
        // The clocks have room for one digit after the 0. Cue i starts at second 2i + 1 and ends
        // at 2i + 2, so the third runs from 5 to 6, while a fifth would end at the invalid 010.
        for (std::size_t i = 0; i < r.lines.size(); ++i)
            text += std::to_string(i + 1) + "\r\n00:00:0" + std::to_string(2 * i + 1) + ",000 --> 00:00:0" +
                    std::to_string(2 * i + 2) + ",000\r\n" + r.lines[i] + "\r\n\r\n";
        // Rows with the same code page share a path, so write_bytes() has to replace what an
        // earlier row left there.
        const auto path = dir / (std::string(r.iconv_name) + ".srt");
        cw::test::write_bytes(path, encode(text, r.iconv_name));
        auto read = read_file_with(path, std::nullopt);
        // A file that cannot be read is reported and passed over, so that the remaining rows still
        // run.
        if (!read) {
            ADD_FAILURE() << r.iconv_name << ": " << read.error().message();
            continue;
        }
        EXPECT_EQ(read->subtitles.cues.size(), r.lines.size()) << r.iconv_name;
        // EXPECT does not stop the row, and the comparison below indexes the cues by the expected
        // count, so a wrong number of cues has to leave here.
        if (read->subtitles.cues.size() != r.lines.size()) continue;
        for (std::size_t i = 0; i < r.lines.size(); ++i) EXPECT_EQ(read->subtitles.cues[i].text, r.lines[i]) << r.iconv_name;
    }
}

namespace {

// A small word list of one language, in UTF-8, with the code pages its subtitles come in.
struct Language {
    const char* name;
    // A word has to be writable in each code page listed for its language, as encode() throws on a
    // character the target lacks.
    std::vector<const char*> iconv_names;
    std::vector<const char*> words;
};

// The list is built on the first call and lives until the program ends, so references into it stay
// valid.
const std::vector<Language>& languages() {
    // The Romanian words are spelt with the cedilla letters ş and ţ, because ISO-8859-2 has no s
    // or t with a comma below.
    static const std::vector<Language> all = {
        {"English", {"WINDOWS-1252"},
         {"the", "house", "was", "quiet", "when", "we", "came", "back", "from", "town", "night", "never", "always",
          "tell", "me", "what", "happened", "there", "nobody", "knows", "café", "naïve", "résumé", "it's", "over"}},
        {"French", {"WINDOWS-1252"},
         {"où", "êtes", "vous", "allés", "cet", "été", "après", "la", "fête", "ça", "coûté", "très", "cher", "hélas",
          "garçon", "déjà", "mangé", "gâteau", "français", "étaient", "là", "près", "forêt", "noël", "œuvre"}},
        {"German", {"WINDOWS-1252"},
         {"größe", "übung", "schön", "für", "müssen", "wir", "heute", "noch", "straße", "gehen", "äpfel", "öfter",
          "können", "nicht", "morgen", "früh", "weiß", "das", "mädchen", "zurück", "über", "brücke", "hören"}},
        {"Spanish", {"WINDOWS-1252"},
         {"mañana", "niño", "corazón", "está", "aquí", "señor", "qué", "pasó", "también", "después", "canción",
          "árbol", "dónde", "vivía", "nadie", "sabía", "muy", "bien", "año", "pequeño", "según", "pingüino"}},
        {"Italian", {"WINDOWS-1252"},
         {"perché", "città", "più", "già", "così", "però", "caffè", "università", "andrò", "domani", "sarà",
          "felicità", "non", "lo", "so", "qualità", "verità", "libertà", "è", "tutto", "finito"}},
        {"Dutch", {"WINDOWS-1252"},
         {"één", "twee", "café", "ideeën", "geëerd", "zeeën", "hè", "wij", "gaan", "morgen", "naar", "huis",
          "privé", "reünie", "coördinatie", "financiële", "patiënt", "niet", "hier", "vandaag"}},
        {"Portuguese", {"WINDOWS-1252"},
         {"não", "coração", "você", "está", "também", "avó", "pães", "mãe", "ação", "lição", "é", "até", "amanhã",
          "português", "órgão", "irmã", "fácil", "difícil", "já", "são", "vinténs"}},
        {"Swedish", {"WINDOWS-1252"},
         {"för", "både", "är", "även", "här", "hjärta", "sjö", "ålder", "många", "människor", "tänker", "gå",
          "hem", "nu", "öppna", "dörren", "söndag", "vår", "när", "kommer", "du"}},
        {"Danish", {"WINDOWS-1252"},
         {"København", "være", "søster", "blåbær", "øl", "går", "hjem", "ikke", "før", "mødes", "på", "gården",
          "rødgrød", "fløde", "æble", "træ", "sø", "bør", "måske", "også"}},
        {"Norwegian", {"WINDOWS-1252"},
         {"både", "være", "hjem", "søndag", "på", "får", "vær", "så", "snill", "kjøre", "bilen", "også", "først",
          "går", "mørket", "lærer", "gjør", "bønder", "ærlig", "øyeblikk"}},
        {"Czech", {"ISO-8859-2", "WINDOWS-1250"},
         {"příliš", "žluťoučký", "kůň", "úpěl", "ďábelské", "ódy", "šťastný", "žďár", "nad", "sázavou", "řekl",
          "jsem", "ti", "že", "přijdu", "zítra", "večer", "děkuji", "moc", "čekal", "dlouho", "ještě", "tady"}},
        {"Polish", {"ISO-8859-2", "WINDOWS-1250"},
         {"łódź", "kruk", "świnoujście", "żuraw", "kłodzko", "mąż", "dźwig", "łęczyca", "zażółć", "gęślą",
          "jaźń", "wiesz", "gdzie", "jest", "dziś", "jutro", "pójdę", "się", "ciebie", "proszę", "bardzo"}},
        {"Hungarian", {"ISO-8859-2", "WINDOWS-1250"},
         {"árvíztűrő", "tükörfúrógép", "őszintén", "szólva", "nem", "tudom", "hová", "menjünk", "holnap",
          "köszönöm", "szépen", "kérem", "vár", "még", "egy", "kicsit", "idő", "erdő", "fű", "győr"}},
        {"Romanian", {"ISO-8859-2", "WINDOWS-1250"},
         {"mâine", "ţară", "şcoală", "învăţ", "câine", "pâine", "şi", "să", "fată", "băiat", "până", "acasă",
          "frumoasă", "înţeleg", "nimic", "aşa", "ştiu", "mănânc", "dimineaţă", "vineri"}},
        {"Russian", {"ISO-8859-5", "WINDOWS-1251", "KOI8-R"},
         {"привет", "как", "дела", "сегодня", "мы", "поедем", "в", "город", "завтра", "утром", "это", "очень",
          "хорошая", "новость", "для", "всех", "нас", "она", "сказала", "что", "придёт", "вечером", "съешь",
          "ещё", "этих", "мягких", "булок"}},
        {"Arabic", {"ISO-8859-6", "WINDOWS-1256"},
         {"مرحبا", "كيف", "حالك", "اليوم", "سنذهب", "إلى", "المدينة", "غدا", "صباحا", "هذا", "خبر", "جيد",
          "جدا", "للجميع", "قالت", "إنها", "ستأتي", "مساء", "لا", "أعرف", "ماذا", "أقول", "شكرا", "بيت"}},
        {"Greek", {"ISO-8859-7", "WINDOWS-1253"},
         {"άκου", "με", "δεν", "ξέρω", "τι", "να", "σου", "πω", "θα", "τα", "πούμε", "αύριο", "το", "πρωί",
          "στο", "σπίτι", "Άννα", "όμορφη", "μέρα", "ήταν", "έλα", "εδώ", "γρήγορα", "Άρη", "ευχαριστώ",
          "πολύ", "Αθήνα", "είναι", "καλά", "Έλενα", "Όλγα"}},
        {"Hebrew", {"ISO-8859-8", "WINDOWS-1255"},
         {"שלום", "מה", "שלומך", "היום", "נלך", "לעיר", "מחר", "בבוקר", "זה", "חדשות", "טובות", "מאוד",
          "לכולם", "היא", "אמרה", "שתבוא", "בערב", "אני", "לא", "יודע", "תודה", "בית"}},
        {"Japanese", {"SHIFT_JIS", "EUC-JP"},
         {"こんにちは", "今日は", "いい", "天気", "ですね", "私たちは", "明日", "東京へ", "行きます", "この",
          "映画は", "とても", "面白かった", "彼は", "駅で", "友達を", "待っています"}},
        {"Simplified Chinese", {"GB18030"},
         {"你好", "今天", "天气", "很好", "我们", "明天", "去", "北京", "看电影", "这部", "电影", "非常", "有意思",
          "我很喜欢", "他在", "火车站", "等他的", "朋友"}},
        {"Traditional Chinese", {"BIG5"},
         {"你好", "今天", "天氣", "很好", "我們", "明天", "去", "台北", "看電影", "這部", "電影", "非常", "有意思",
          "我很喜歡", "他在", "火車站", "等他的", "朋友"}},
        {"Korean", {"EUC-KR"},
         {"안녕하세요", "오늘", "날씨가", "좋네요", "우리는", "내일", "서울에", "갑니다", "이", "영화는", "정말",
          "재미있었어요", "그는", "역에서", "친구를", "기다리고", "있어요"}},
        {"Turkish", {"WINDOWS-1254"},
         {"güzel", "şehir", "ığdır", "çocuk", "öğretmen", "yarın", "sabah", "gideceğiz", "teşekkür", "ederim",
          "İstanbul", "değil", "mı", "şimdi", "geliyorum", "çok", "iyi", "akşam", "görüşürüz", "kız"}},
    };
    return all;
}

// A SubRip file of `count` cues of one or two lines of words drawn from the list (a fixed
// sequence of draws, so that every run reads the same files).
std::pair<std::string, std::vector<std::string>> generated(const Language& l, int count, std::uint32_t seed) {
    // Unsigned 32-bit arithmetic wraps by definition, which keeps the sequence the same on
    // different platforms. The multiplication spreads small neighbouring seeds over the whole
    // range.
    std::uint32_t state = seed * 2654435761u + 1;
    auto draw = [&](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, the lowest merely
        // alternating, so the bottom 8 are dropped. n must not be zero, hence a word list must not
        // be empty.
        return (state >> 8) % n;
    };
    // The full stop is listed twice, so it is drawn about two times in five.
    static const char* kEnds[] = {".", ".", "!", "?", ","};
    std::string file;
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        std::string text;
        const std::uint32_t lines = 1 + draw(2);
        for (std::uint32_t line = 0; line < lines; ++line) {
            if (line) text += "\n";
            // This gives 3 to 7 words a line. All draws advance one shared state, so adding,
            // removing or reordering a draw changes the text that follows it.
            const std::uint32_t words = 3 + draw(5);
            for (std::uint32_t w = 0; w < words; ++w) {
                if (w) text += " ";
                text += l.words[draw(static_cast<std::uint32_t>(l.words.size()))];
            }
            text += kEnds[draw(5)];
        }
        // Cue i starts at second 2i and lasts half a second: i = 99 gives 00:03:18,000 -->
        // 00:03:18,500. The hour is fixed at 00, so count may be at most 1800 before the minutes
        // pass 59.
        const int start = 2 * i;
        file += fmt::format("{}\r\n00:{:02}:{:02},000 --> 00:{:02}:{:02},500\r\n", i + 1, start / 60, start % 60,
                            start / 60, start % 60);
        // The file gets CRLF while texts keeps LF, the form in which cue text is read back. Going
        // byte by byte is possible because an LF byte never occurs inside a multi-byte UTF-8
        // character.
        for (char c : text) file += c == '\n' ? std::string("\r\n") : std::string(1, c);
        file += "\r\n\r\n";
        // The move has to come last, since the file is built from text above.
        texts.push_back(std::move(text));
    }
    return {std::move(file), std::move(texts)};
}

}  // namespace

// Subtitle files of every language of the detector's list, in each of its code pages, of 1,
// 2, 5, 20 and 100 cues made of words of that language: each reads back exactly, whatever
// the detector's own first guess for so little text.
TEST(SubtitleEncodings, FilesOfEveryCodePageAndLengthReadBackExactly) {
    cw::test::TempDir dir;
    int failures = 0;
    for (const Language& l : languages())
        for (const char* code_page : l.iconv_names)
            for (int cues : {1, 2, 5, 20, 100})
                for (std::uint32_t seed = 1; seed <= 5; ++seed) {
                    // Inside this loop cues is the number of cues and hides the helper function of
                    // that name. 33 pairs of language and code page, 5 lengths and 5 seeds make
                    // 825 files.
                    auto [file, texts] = generated(l, cues, seed);
                    // The four loop values in the name give each file a path of its own.
                    const auto path = dir / fmt::format("{}.{}.{}.{}.srt", l.name, code_page, cues, seed);
                    cw::test::write_bytes(path, encode(file, code_page));
                    auto read = read_file_with(path, std::nullopt);
                    std::vector<std::string> got;
                    // A failed read leaves got empty, which cannot equal texts because at least
                    // one cue is generated. Errors and wrong texts therefore meet in the single
                    // comparison below.
                    if (read)
                        for (const auto& c : read->subtitles.cues) got.push_back(c.text);
                    // The chosen encoding is not compared. A short English file may draw nothing
                    // but ASCII words and then reads correctly as UTF-8, and a related code page
                    // that gives the same letters passes too.
                    if (got != texts) {
                        ++failures;
                        ADD_FAILURE() << l.name << " in " << code_page << ", " << cues << " cues (draw " << seed
                                      << "): " << (read ? "\"" + (got.empty() ? std::string() : got[0]) + "\"" :
                                                          read.error().message())
                                      << " instead of \"" << texts[0] << "\"";
                    }
                }
    // Adds the total after the single reports; one wrong file has already failed the test by then.
    EXPECT_EQ(failures, 0);
}

// Files whose bytes do not decode under the detector's first guess (here Shift_JIS, for a few
// words of Polish or Turkish) read in the best code page that decodes them, and the guess
// that failed is logged.
TEST(SubtitleEncodings, AGuessUnderWhichTheBytesDoNotDecodeGivesWayToOneThatDoes) {
    struct Row {
        const char* iconv_name;
        const char* line;
        const char* encoding;
    };
    const Row rows[] = {
        {"ISO-8859-2", "kłodzko gęślą dźwig.", "ISO-8859-2"},
        {"WINDOWS-1254", "gideceğiz gideceğiz görüşürüz.", "windows-1254"},
    };
    for (const Row& r : rows) {
        // Taken afresh for each row and before the decoding, so that the message of the previous
        // row cannot satisfy the check below.
        auto& logs = cw::test::fresh_log_capture();
        const std::string file = std::string("1\r\n00:00:00,000 --> 00:00:00,500\r\n") + r.line + "\r\n\r\n";
        auto d = decode_with(encode(file, r.iconv_name), std::nullopt);
        ASSERT_TRUE(d) << r.line << ": " << d.error().message();
        EXPECT_EQ(d->encoding, r.encoding);
        EXPECT_EQ(d->text, normalised(file));
        // Without an installed capture there are no messages to search, so the checks of encoding
        // and text have to stand alone.
        if (cw::test::log_capture_installed()) {
            EXPECT_TRUE(logs.has(cw::log::Level::Info, "clipwright_core::subtitles::io",
                                 std::string("subtitles: the file does not decode as the detector's guess Shift_JIS, "
                                             "read as ") +
                                     r.encoding));
        }
    }
}
