// Interface texts in English, French and Spanish, looked up by key ("Settings.Saved")
// in tables embedded at build time, with "{0}"-style placeholders.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cw::i18n {

// Languages by number.
inline constexpr std::uint8_t ENGLISH = 0;
inline constexpr std::uint8_t FRENCH = 1;
inline constexpr std::uint8_t SPANISH = 2;

// The interface language of the whole process; starts as English. Changed only through
// set_language; a change shows at the next look-up on every thread.
inline std::atomic<std::uint8_t> CURRENT{ENGLISH};

// "fr" and "es" (trimmed, any letter case) name French and Spanish; anything else English.
std::uint8_t language_of(std::string_view code);

// "en", "fr" or "es"; a number above 2 counts as 2.
std::string_view code_of(std::uint8_t language);

// Makes the code's language current, loading its table and the English one first.
void set_language(std::string_view code);

// The key's text in the language (above 2 counts as 2), else in English, else the key itself.
// Table texts live until the process ends; the key fallback lives as long as `key` does.
std::string_view text_at(std::uint8_t language, std::string_view key);

// text_at for the language the code names, without changing the current language.
std::string_view t_in(std::string_view code, std::string_view key);

// The key's text in the current language: the one look-up every view spells the same way. The
// reference lives until the process ends, so it can be kept, appended to or copied into a string.
// A key with no text stands for itself, stored once (up to 4,096 such keys; past that a key's
// text lives until the calling thread's next such look-up).
const std::string& t(std::string_view key);

// The key's text in the current language with "{0}", "{1}", ... filled from args.
std::string tf(std::string_view key, std::span<const std::string_view> args);
std::string tf(std::string_view key, std::initializer_list<std::string_view> args);
std::string tf(std::string_view key, std::span<const std::string> args);

// Fills the placeholders of a text. "{i}", "{+i}", "{i:}", "{i:N0}" and "{i:P0}" take
// args[i] unchanged; anything else in braces, or an index past the arguments, stays as it is.
std::string fill(std::string_view text, std::span<const std::string_view> args);

// A visible text kept as its key and arguments rather than as words, so that it is read in
// the language of the frame that draws it: a card or a note made before a change of language
// reads in the new one. An argument is such a text again, or words kept as they are (a file
// name, a number, a model's name). Texts given to the model are fixed English and are never
// kept this way.
struct Text {
    std::string key;          // empty: `words` as they stand
    std::string words;        // of a joined text: what stands between its parts
    std::vector<Text> args;   // of a joined text: its parts
    // A text that counts: the key's singular or plural form, chosen by the language that reads it.
    std::optional<std::uint64_t> count;
    bool joined = false;      // sentences read one after the other, `words` between them

    Text() = default;
    // Words kept as they are: outside names, numbers, and texts already in their last form.
    Text(std::string w) : words(std::move(w)) {}  // NOLINT: words are the usual argument
    Text(const char* w) : words(w) {}              // NOLINT: words, never a key
    static Text plain(std::string w) { return Text(std::move(w)); }
    static Text of(std::string key, std::vector<Text> args = {}) {
        Text t;
        t.key = std::move(key);
        t.args = std::move(args);
        return t;
    }
    // The form of `key` that says `n` (see counted_key).
    static Text counted(std::string key, std::uint64_t n, std::vector<Text> args = {}) {
        Text t = of(std::move(key), std::move(args));
        t.count = n;
        return t;
    }
    static Text join(std::vector<Text> parts, std::string between) {
        Text t;
        t.words = std::move(between);
        t.args = std::move(parts);
        t.joined = true;
        return t;
    }

    // The text in that language (above 2 counts as 2), its arguments filled in the same one.
    std::string in(std::uint8_t language) const;
    // The text in the current language.
    std::string str() const;
    bool empty() const { return key.empty() && (joined ? args.empty() : words.empty()); }
    bool operator==(const Text&) const = default;
};

namespace table {

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using Table = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

// A table's JSON text read into its map: one flat object of strings; a key given twice keeps
// its later text. Nothing when the text is not such an object.
std::optional<Table> parse(std::string_view json_text);

// The text of the key in `chosen`, else in `english`, else the key itself.
std::string_view lookup(const Table& chosen, const Table& english, std::string_view key);

// The language's table, parsed on first use (once, whichever thread asks first). A table
// that does not parse is a defect of the build: the program stops.
const Table& get(std::uint8_t language);

}  // namespace table

}  // namespace cw::i18n
