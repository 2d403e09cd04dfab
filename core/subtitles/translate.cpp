/*
 * Turns cues into numbered requests for a language model and maps its numbered answers back onto
 * the cues. The path is spoken, batches, prompt, then read_batch on the answer, apply on the
 * spoken cues and restore into the full list. What ties the steps together is the line number, a
 * 1-based position in the spoken list, so that list must keep its order and length until restore
 * has run. language_sibling names the resulting file and does not depend on the other steps.
 */
#include "core/subtitles/translate.h"

#include <array>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/utf8.h"

namespace cw::subtitles::translate {

namespace {

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

struct LanguageName {
    std::string_view code;
    std::string_view name;
};

// Codes must be lower case, since describe lower-cases the tag before comparing. The size must
// equal the number of entries: a larger one would add empty entries, and an empty tag would match
// those.
constexpr std::array<LanguageName, 48> kLanguages{{
    {"af", "Afrikaans"}, {"ar", "Arabic"},     {"bg", "Bulgarian"},  {"bn", "Bengali"},   {"ca", "Catalan"},
    {"cs", "Czech"},     {"da", "Danish"},     {"de", "German"},     {"el", "Greek"},     {"en", "English"},
    {"es", "Spanish"},   {"et", "Estonian"},   {"eu", "Basque"},     {"fa", "Persian"},   {"fi", "Finnish"},
    {"fr", "French"},    {"gl", "Galician"},   {"he", "Hebrew"},     {"hi", "Hindi"},     {"hr", "Croatian"},
    {"hu", "Hungarian"}, {"id", "Indonesian"}, {"is", "Icelandic"},  {"it", "Italian"},   {"ja", "Japanese"},
    {"ko", "Korean"},    {"lt", "Lithuanian"}, {"lv", "Latvian"},    {"ms", "Malay"},     {"nl", "Dutch"},
    {"no", "Norwegian"}, {"pl", "Polish"},     {"pt", "Portuguese"}, {"ro", "Romanian"},  {"ru", "Russian"},
    {"sk", "Slovak"},    {"sl", "Slovenian"},  {"sr", "Serbian"},    {"sv", "Swedish"},   {"sw", "Swahili"},
    {"ta", "Tamil"},     {"th", "Thai"},       {"tl", "Tagalog"},    {"tr", "Turkish"},   {"uk", "Ukrainian"},
    {"ur", "Urdu"},      {"vi", "Vietnamese"}, {"zh", "Chinese"},
}};

// "Portuguese (pt-BR)" for a known primary code, else the trimmed tag itself.
std::string describe(std::string_view tag) {
    std::string_view t = utf8::trim(tag);
    // "zh_Hant" is looked up as "zh" and gives "Chinese (zh_Hant)", with the caller's spelling
    // kept in the brackets.
    std::string primary = utf8::ascii_lower(t.substr(0, t.find_first_of("-_")));
    for (const auto& l : kLanguages)
        if (l.code == primary) return fmt::format("{} ({})", l.name, t);
    return std::string(t);
}

// Searches the original text in a single pass, so inserted text is not replaced again. The
// searched string must not be empty, or the loop would find the same place forever.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(what, at)) != std::string_view::npos; at = hit + what.size()) {
        out.append(text.substr(at, hit - at));
        out.append(with);
    }
    out.append(text.substr(at));
    return out;
}

// The answer without its <think>...</think> blocks; an unclosed block runs to the end.
std::string without_reasoning(std::string_view answer) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t open = answer.find("<think>", at);
        if (open == std::string_view::npos) {
            out.append(answer.substr(at));
            return out;
        }
        out.append(answer.substr(at, open - at));
        // The 7 and 8 are the lengths of the opening and closing markers. A block ends at the
        // first closing marker after it, so blocks do not nest.
        std::size_t close = answer.find("</think>", open + 7);
        if (close == std::string_view::npos) return out;
        at = close + 8;
    }
}

// Returns the index of the first byte that is not white space, or s.size() when nothing else
// follows.
std::size_t skip_spaces(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        std::size_t n = utf8::space_len_at(s, i);
        if (n == 0) break;
        i += n;
    }
    return i;
}

struct NumberedLine {
    std::uint64_t number = 0;
    // A view into the line that was parsed, valid as long as that line's storage.
    std::string_view text;
};

// Accepts digits and a "|", with white space allowed before, between and after: " 12 | Oui" gives
// 12 and "Oui". A line such as "12. Oui" gives nothing.
std::optional<NumberedLine> numbered(std::string_view line) {
    std::size_t i = skip_spaces(line, 0);
    std::uint64_t n = 0;
    std::size_t digits = 0;
    for (; i < line.size() && digit(line[i]); ++i, ++digits) {
        const std::uint64_t d = std::uint64_t(line[i] - '0');
        // Tested before multiplying, so n cannot wrap around to another line's number. After
        // 1844674407370955161 a 5 still fits and a 6 is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    if (digits == 0) return std::nullopt;
    i = skip_spaces(line, i);
    if (i >= line.size() || line[i] != '|') return std::nullopt;
    ++i;
    // Takes off one white space character at most; further ones belong to the text.
    if (i < line.size()) i += utf8::space_len_at(line, i);
    return NumberedLine{n, line.substr(i)};
}

// Whether a line's text also carries another asked line: an asked number other than its
// own, at the start or after a space or a tag, followed by "|".
bool holds_another(std::string_view text, std::uint64_t own, const std::set<std::uint64_t>& wanted) {
    for (std::size_t bar = text.find('|'); bar != std::string_view::npos; bar = text.find('|', bar + 1)) {
        std::size_t end = bar;
        while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
        std::size_t begin = end;
        while (begin > 0 && digit(text[begin - 1])) --begin;
        // Nineteen digits fit in 64 bits whatever they are, so the sum below needs no overflow
        // test.
        if (begin == end || end - begin > 19) continue;
        // Digits glued to a word, as in "v6|", are part of the text. The ">" lets a number
        // directly after a line break tag count.
        if (begin > 0 && text[begin - 1] != ' ' && text[begin - 1] != '\t' && text[begin - 1] != '>') continue;
        std::uint64_t n = 0;
        for (std::size_t i = begin; i < end; ++i) n = n * 10 + std::uint64_t(text[i] - '0');
        if (n != own && wanted.count(n)) return true;
    }
    return false;
}

// The file name up to its last "." when that dot is not the first character.
std::string stem_of(const std::filesystem::path& input) {
    if (!input.has_filename()) return "subtitles";
    std::string name = utf8::lossy(input.filename().string());
    // The general rule would cut ".." at its second dot and leave ".".
    if (name == "..") return name;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so "é", two bytes long, counts once.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::string_view extension_for(Format format, const std::filesystem::path& input) {
    switch (format.kind) {
        case Format::Srt: return "srt";
        case Format::Vtt: return "vtt";
        case Format::Ass: break;
    }
    return utf8::iequals_ascii(input.extension().string(), ".ssa") ? "ssa" : "ass";
}

// restore refills cues by position, so the cues left out here and those skipped there must be the
// same.
std::vector<Cue> spoken(const std::vector<Cue>& cues) {
    std::vector<Cue> out;
    for (const Cue& c : cues)
        if (!c.ass || c.ass->kind == AssKind::Dialogue) out.push_back(c);
    return out;
}

// The ranges follow one another without gaps or overlap and cover the whole list, none of them
// empty. No cues give no ranges.
std::vector<Range> batches(const std::vector<Cue>& cues) {
    std::vector<Range> out;
    std::size_t begin = 0;
    std::size_t sum = 0;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const std::size_t size = char_count(cues[i].text);
        // Closes the batch before a cue that would overflow it: sizes 2000 and 500 give 2500,
        // above 2400, so the second starts a new batch. The test i > begin prevents an empty range
        // when a single cue is too long by itself.
        if (i > begin && sum + size > kBatchChars) {
            out.push_back({begin, i});
            begin = i;
            sum = 0;
        }
        if (i + 1 - begin == kBatchCues) {
            out.push_back({begin, i + 1});
            begin = i + 1;
            sum = 0;
            // Skips the addition below, because this cue is already in the closed batch and must
            // not count towards the next.
            continue;
        }
        sum += size;
        if (sum >= kBatchChars) {
            out.push_back({begin, i + 1});
            begin = i + 1;
            sum = 0;
        }
    }
    // The last batch usually ends below both limits and is closed here.
    if (begin < cues.size()) out.push_back({begin, cues.size()});
    return out;
}

Prompt prompt(std::string_view target_language, const std::vector<Example>& examples,
              const std::vector<BatchLine>& lines) {
    Prompt p;
    // The doubled braces are fmt escapes and come out as single ones.
    p.instructions = fmt::format(
        "Translate each numbered subtitle line into {}. Return every number exactly once, one per line, as N|text. "
        "Keep <\u2026> and {{\u2026}} tags unchanged. <br> marks a line break. Do not merge, split, add or drop lines. "
        "No commentary.",
        describe(target_language));
    auto line = [&](std::string piece) {
        if (!p.batch.empty()) p.batch += '\n';
        p.batch += piece;
    };
    // Counts the examples written, not those looked at, so a skipped copy does not use up a place.
    std::size_t used = 0;
    for (const auto& [source, translated] : examples) {
        if (used == 3) break;
        if (copied(source, translated)) continue;
        // The "#" keeps an example from passing as an answer: numbered refuses a line that does
        // not begin with digits, even if the model repeats it.
        line("# " + one_line(source));
        line("# " + one_line(translated));
        ++used;
    }
    // Breaks inside a cue are written as tags so that it stays on one line. read_batch turns them
    // back into "\n".
    for (const BatchLine& l : lines) line(fmt::format("{}|{}", l.number, one_line(l.text)));
    return p;
}

// Drops the whole flag, so a caller that must notice shifted numbering needs read_batch.
ReplyMap read_reply(std::string_view answer, const std::vector<std::uint64_t>& asked) {
    return read_batch(answer, asked).lines;
}

Reply read_batch(std::string_view answer, const std::vector<std::uint64_t>& asked) {
    const std::set<std::uint64_t> wanted(asked.begin(), asked.end());
    // Remembers numbers already removed as duplicates, so a third occurrence is not taken for a
    // first one.
    std::set<std::uint64_t> twice;
    bool stray = false;
    Reply reply;
    ReplyMap& map = reply.lines;
    // Must stay alive through the loop, because rest, line and got->text are views into it.
    const std::string text = without_reasoning(answer);
    std::string_view rest = text;
    for (;;) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto got = numbered(line);
        if (got && !wanted.count(got->number)) stray = true;
        if (got && wanted.count(got->number)) {
            // A merged line marks the answer as not whole, but its text is still stored under its
            // own number.
            if (holds_another(got->text, got->number, wanted)) stray = true;
            if (!twice.count(got->number)) {
                auto [it, fresh] = map.try_emplace(got->number);
                if (fresh) {
                    it->second = replace_all(got->text, "<br>", "\n");
                } else {
                    // With "5|Oui" and later "5|Non" neither can be preferred, so 5 ends up
                    // missing from the map.
                    map.erase(it);
                    twice.insert(got->number);
                }
            }
        }
        if (end == std::string_view::npos) break;
    }
    // The map holds asked numbers alone, so equal sizes mean that none is missing. Numbers
    // repeated in asked count once, and unnumbered lines do not matter.
    reply.whole = !stray && twice.empty() && map.size() == wanted.size();
    return reply;
}

// "pt-BR" and "PT_pt" are the same here, while "en" and "eng" differ because codes are compared as
// text.
bool same_language(std::string_view a, std::string_view b) {
    auto primary = [](std::string_view tag) {
        tag = utf8::trim(tag);
        return utf8::ascii_lower(tag.substr(0, tag.find_first_of("-_")));
    };
    return primary(a) == primary(b);
}

void apply(std::vector<Cue>& cues, const std::map<std::uint64_t, std::string>& texts) {
    for (const auto& [n, text] : texts) {
        // Numbers start at 1; for 0 the index n - 1 would wrap around.
        if (n == 0) continue;
        // The map is sorted by number, so all later entries are out of range too.
        if (n > cues.size()) break;
        cues[n - 1].text = text;
    }
}

// Pairs cues by position and replaces them whole, not just their text. If translated is shorter,
// the remaining cues stay as they are; surplus ones are ignored.
void restore(std::vector<Cue>& cues, std::vector<Cue> translated) {
    std::size_t next = 0;
    for (Cue& c : cues) {
        if (next == translated.size()) return;
        if (c.ass && c.ass->kind == AssKind::Comment) continue;
        c = std::move(translated[next++]);
    }
}

bool is_language_tag(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && letter(text[i])) ++i;
    if (i < 2 || i > 3) return false;
    while (i < text.size()) {
        if (text[i] != '-') return false;
        // Steps over the hyphen first, so "fr-" leaves an empty subtag and is refused.
        std::size_t j = ++i;
        while (j < text.size() && (letter(text[j]) || digit(text[j]))) ++j;
        if (j - i < 2 || j - i > 8) return false;
        i = j;
    }
    return true;
}

std::filesystem::path language_sibling(const std::filesystem::path& input, std::string_view tag, Format format,
                                       std::uint32_t counter) {
    std::string stem = stem_of(input);
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        std::size_t dot = stem.find('.', at);
        parts.push_back(stem.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    // The form alone decides, so "notes.old.srt" in "fr" becomes "notes.fr.srt". A stem with a
    // single part is kept: "en.srt" becomes "en.fr.srt".
    if (parts.size() >= 2 && is_language_tag(parts.back())) parts.pop_back();
    std::string base;
    for (std::size_t i = 0; i < parts.size(); ++i) base += (i ? "." : "") + parts[i];

    std::string name = base;
    auto add = [&](std::string_view piece) {
        if (!name.empty()) name += '.';
        name += piece;
    };
    // Counters 0 and 1 both give the plain name.
    if (counter >= 2) add(std::to_string(counter));
    add(utf8::trim(tag));
    add(extension_for(format, input));
    const auto parent = input.parent_path();
    return parent.empty() ? std::filesystem::path(name) : parent / name;
}

}  // namespace cw::subtitles::translate
