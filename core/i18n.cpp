/*
 * Turns a key into words in one of three languages and fills the numbered placeholders in them. A
 * look-up fetches its table through table::get, which parses embedded JSON on first use, then
 * falls back to English and last to the key. The current language is a single atomic read at each
 * call, while tables are constant once built, so readers take no lock on them. Text::in walks a
 * tree of keys and arguments and ends in the same fill that tf uses.
 */
#include "core/i18n.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <source_location>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/decimal.h"
#include "core/i18n_count.h"
#include "core/panic.h"
#include "core/utf8.h"
#include "embedded/locales.h"

namespace cw::i18n {

namespace {

// Array indexes by language pass through here: a stray 7 becomes 2. SPANISH is the bound because
// it is the highest number, so a further language has to change this, kCodes and TABLES together.
std::uint8_t clamp_language(std::uint8_t language) { return std::min<std::uint8_t>(language, SPANISH); }

std::optional<std::size_t> placeholder_index(std::string_view inner, std::size_t arg_count) {
    std::string_view index = inner;
    if (auto colon = inner.find(':'); colon != std::string_view::npos) {
        index = inner.substr(0, colon);
        std::string_view format = inner.substr(colon + 1);
        // The format is checked but never applied, so arguments must arrive already formatted. An
        // unknown one makes the whole placeholder plain text.
        if (!format.empty() && format != "N0" && format != "P0") return std::nullopt;
    }
    auto i = decimal::parse<std::size_t>(index);  // "{+12}" and "{12}" give 12
    // With two arguments "{2}" yields nothing, and fill then leaves it standing in the text.
    if (!i || *i >= arg_count) return std::nullopt;
    return i;
}

}  // namespace

std::uint8_t language_of(std::string_view code) {
    std::string_view c = utf8::trim(code);
    if (utf8::iequals_ascii(c, "fr")) return FRENCH;
    if (utf8::iequals_ascii(c, "es")) return SPANISH;
    return ENGLISH;
}

std::string_view code_of(std::uint8_t language) {
    // The order must follow the language numbers; get also builds the table's file name from these
    // codes.
    static constexpr std::array<std::string_view, 3> kCodes{"en", "fr", "es"};
    return kCodes[clamp_language(language)];
}

void set_language(std::string_view code) {
    std::uint8_t language = language_of(code);
    // The process starts in English, so a first call with "en" returns here and loads nothing;
    // that table is then parsed at its first look-up.
    if (CURRENT.load(std::memory_order_relaxed) == language) return;
    table::get(language);
    table::get(ENGLISH);
    // Relaxed order is enough: the number carries no other data with it, and call_once in
    // table::get makes a table's contents visible to each thread that asks.
    CURRENT.store(language, std::memory_order_relaxed);
}

std::string_view text_at(std::uint8_t language, std::string_view key) {
    return table::lookup(table::get(clamp_language(language)), table::get(ENGLISH), key);
}

std::string_view t_in(std::string_view code, std::string_view key) { return text_at(language_of(code), key); }

namespace {

// The keys looked up without a text, kept so that their fallback lives as a table text does. A
// node-based set never moves what it holds; it is never destroyed, since detached workers may
// look a text up while the process ends.
const std::string& key_itself(std::string_view key) {
    constexpr std::size_t kMostKeys = 4096;
    static std::mutex lock;
    static auto* kept = new std::set<std::string, std::less<>>();
    {
        // The lock covers the search and the insertion only. Callers read the returned string
        // without it, which works because a kept key is never changed or erased.
        const std::lock_guard<std::mutex> hold(lock);
        if (auto it = kept->find(key); it != kept->end()) return *it;
        if (kept->size() < kMostKeys) return *kept->emplace(key).first;
    }
    thread_local std::string past_the_bound;
    past_the_bound.assign(key);
    return past_the_bound;
}

}  // namespace

const std::string& t(std::string_view key) {
    const table::Table& chosen = table::get(clamp_language(CURRENT.load(std::memory_order_relaxed)));
    // English is fetched only after a miss here, whereas text_at fetches both tables each time.
    if (auto it = chosen.find(key); it != chosen.end()) return it->second;
    const table::Table& english = table::get(ENGLISH);
    if (auto it = english.find(key); it != english.end()) return it->second;
    return key_itself(key);
}

// Works in one pass and never rescans what it has appended, so an argument that itself reads "{1}"
// comes out as those three characters.
std::string fill(std::string_view text, std::span<const std::string_view> args) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        std::size_t close = text.find('}', open + 1);
        if (close != std::string_view::npos) {
            if (auto i = placeholder_index(text.substr(open + 1, close - open - 1), args.size())) {
                out.append(args[*i]);
                pos = close + 1;
                continue;
            }
        }
        // Not a placeholder: keep the brace, read on right after it.
        out.push_back('{');
        // Moving on by one character, not past the closing brace, lets an inner placeholder still
        // match: "{{0}" with the argument "a" gives "{a". It also guarantees progress when no
        // closing brace follows.
        pos = open + 1;
    }
    return out;
}

std::string tf(std::string_view key, std::span<const std::string_view> args) {
    return fill(text_at(CURRENT.load(std::memory_order_relaxed), key), args);
}

std::string tf(std::string_view key, std::initializer_list<std::string_view> args) {
    return tf(key, std::span<const std::string_view>(args.begin(), args.size()));
}

std::string tf(std::string_view key, std::span<const std::string> args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    return tf(key, std::span<const std::string_view>(views));
}

std::string Text::in(std::uint8_t language) const {
    // Tested before the key, since a joined text has an empty key too and would otherwise return
    // only its separator.
    if (joined) {
        std::string out;
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Goes before each part but the first: parts A, B and C with ", " give "A, B, C".
            if (i) out += words;
            out += args[i].in(language);
        }
        return out;
    }
    if (key.empty()) return words;
    std::vector<std::string> filled;
    filled.reserve(args.size());
    for (const Text& a : args) filled.push_back(a.in(language));
    // The views point into `filled`, so they are made only once it is complete and it must outlive
    // the fill.
    std::vector<std::string_view> views(filled.begin(), filled.end());
    // The count only picks the key's form. A number that should appear in the words has to be
    // among the arguments as well.
    if (count) return fill(text_at(language, counted_key(language, key, *count)), views);
    return fill(text_at(language, key), views);
}

// The language is read once, so nested parts agree even if another thread changes it meanwhile.
std::string Text::str() const { return in(CURRENT.load(std::memory_order_relaxed)); }

namespace table {

std::optional<Table> parse(std::string_view json_text) {
    // nlohmann keeps the later of two equal keys.
    nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, bad syntax gives a discarded value, which is no object either, so both
    // failures end here.
    if (!doc.is_object()) return std::nullopt;
    Table t;
    t.reserve(doc.size());
    for (auto& [key, value] : doc.items()) {
        // One number or nested object rejects the whole table.
        if (!value.is_string()) return std::nullopt;
        t.insert_or_assign(key, value.get<std::string>());
    }
    return t;
}

std::string_view lookup(const Table& chosen, const Table& english, std::string_view key) {
    if (auto it = chosen.find(key); it != chosen.end()) return it->second;
    if (auto it = english.find(key); it != english.end()) return it->second;
    return key;
}

namespace {

// A once_flag can be neither copied nor moved, so cells stay in a fixed array.
struct Cell {
    std::once_flag once;
    std::unique_ptr<const Table> table;
};

std::array<Cell, 3> TABLES;

[[noreturn]] void stop_on_broken_table(std::string_view name) {
    panic::report(std::source_location::current(), fmt::format("{} is valid JSON", name));
    std::abort();
}

}  // namespace

const Table& get(std::uint8_t language) {
    Cell& cell = TABLES[clamp_language(language)];
    // Threads that ask at the same time wait here until the first has built the table.
    std::call_once(cell.once, [&] {
        std::string name = fmt::format("locales/{}.json", code_of(language));
        auto text = embedded::locales::find(name);
        if (!text) stop_on_broken_table(name);
        auto parsed = parse(*text);
        if (!parsed) stop_on_broken_table(name);
        cell.table = std::make_unique<const Table>(std::move(*parsed));
    });
    return *cell.table;
}

}  // namespace table

}  // namespace cw::i18n
