/*
 * Reads SubRip and WebVTT text into a shared document of cues and writes such a document back in
 * either format. Both parsers cut the text into lines, group these into blocks at blank lines,
 * then find a timing line in a block and take the lines below it as the cue's text. Blocks and
 * timings are views into the caller's text, so that text must outlive them; what a cue keeps is
 * copied into strings. A block that fails to give a cue is counted as skipped instead of failing
 * the parse.
 */
#include "core/subtitles/formats.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace cw::subtitles::formats {

namespace {

// True for an empty string too, so callers that need a number test for emptiness first.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Checks neither characters nor overflow: callers pass text that all_digits accepted and whose
// length they have capped, at most six digits here.
std::uint64_t digits_value(std::string_view s) {
    std::uint64_t v = 0;
    for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return v;
}

// A clock field of 1 or 2 digits, at most 59.
std::optional<std::uint64_t> sexagesimal(std::string_view s) {
    if (s.empty() || s.size() > 2 || !all_digits(s)) return std::nullopt;
    std::uint64_t v = digits_value(s);
    if (v > 59) return std::nullopt;
    return v;
}

bool is_blank(std::string_view line) { return utf8::trim(line).empty(); }

// Words of `s` split at Unicode white space, joined with single spaces.
std::string single_spaced(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    bool pending_space = false;
    while (i < s.size()) {
        if (std::size_t n = utf8::space_len_at(s, i)) {
            pending_space = true;
            i += n;
            continue;
        }
        // The space is written only once another word follows, so leading and trailing white space
        // leaves nothing behind.
        if (pending_space && !out.empty()) out += ' ';
        pending_space = false;
        std::size_t n = utf8::char_len_at(s, i);
        out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

// The word must end the line or be followed by a space or tab, so "NOTES" does not count as
// "NOTE".
bool starts_with_keyword(std::string_view line, std::string_view word) {
    if (line.substr(0, word.size()) != word) return false;
    return line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t';
}

std::string join_lines(const std::vector<std::string_view>& v, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < v.size(); ++i) {
        if (i > from) out += '\n';
        out.append(v[i]);
    }
    return out;
}

// Hours are padded to two digits but not wrapped, so long times grow wider. 3725004 ms with ','
// gives "01:02:05,004".
void append_clock(std::string& out, std::uint64_t ms, char separator) {
    fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}{}{:03}", ms / 3'600'000, ms / 60'000 % 60,
                   ms / 1000 % 60, separator, ms % 1000);
}

}  // namespace

std::optional<std::uint64_t> parse_clock(std::string_view text) {
    std::string_view main = text;
    std::optional<std::string_view> fraction;
    // Cuts at the first comma or dot; a second one stays in the fraction and fails the digit check
    // there.
    if (auto cut = text.find_first_of(",."); cut != std::string_view::npos) {
        main = text.substr(0, cut);
        fraction = text.substr(cut + 1);
    }
    std::vector<std::string_view> pieces;
    // Empty pieces are kept, so "1::5" yields three pieces and is refused for its empty minutes.
    for (std::size_t start = 0;;) {
        auto colon = main.find(':', start);
        pieces.push_back(main.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    std::string_view hours_text = "0";
    if (pieces.size() == 3)
        hours_text = pieces[0];
    else if (pieces.size() != 2)
        return std::nullopt;
    // The six-digit cap also keeps the sum below far inside 64 bits: 999999 hours is about 3.6e12
    // ms.
    if (hours_text.empty() || hours_text.size() > 6 || !all_digits(hours_text)) return std::nullopt;
    auto minutes = sexagesimal(pieces[pieces.size() - 2]);
    auto seconds = sexagesimal(pieces[pieces.size() - 1]);
    if (!minutes || !seconds) return std::nullopt;
    std::uint64_t frac_ms = 0;
    if (fraction) {
        if (fraction->empty() || fraction->size() > 3 || !all_digits(*fraction)) return std::nullopt;
        // Scales by the number of digits, since the fraction is decimal: "5" is 500 ms, "05" is 50
        // and "005" is 5. Entry 0 is never used, because an empty fraction has been refused.
        static constexpr std::uint64_t scale[] = {0, 100, 10, 1};
        frac_ms = digits_value(*fraction) * scale[fraction->size()];
    }
    // "1:02:03.5" becomes ((1 * 60 + 2) * 60 + 3) * 1000 + 500 = 3723500.
    return ((digits_value(hours_text) * 60 + *minutes) * 60 + *seconds) * 1000 + frac_ms;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // A final "\n" adds no empty line after it: "a\n" gives one line, while "a\n\nb" gives "a", ""
    // and "b".
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        std::size_t end = nl;
        // The test against start keeps an empty line from looking at characters before its own
        // beginning.
        if (end > start && text[end - 1] == '\r') --end;
        out.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return out;
}

std::vector<std::vector<std::string_view>> blocks(std::string_view text) {
    std::vector<std::vector<std::string_view>> out;
    std::vector<std::string_view> current;
    for (std::string_view line : lines(text)) {
        if (is_blank(line)) {
            // Pushed only when it holds lines, so no block is ever empty and callers may read
            // block[0]. Runs of blank lines act as one separator.
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from vector has an unspecified content; clearing it makes it fit to collect
            // the next block.
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::optional<Timing> timing(const std::vector<std::string_view>& block) {
    static constexpr std::string_view arrow = "-->";
    std::size_t index;
    // The first line wins when both hold the arrow, so an identifier containing "-->" is itself
    // read as the timing line.
    if (!block.empty() && block[0].find(arrow) != std::string_view::npos)
        index = 0;
    else if (block.size() > 1 && block[1].find(arrow) != std::string_view::npos)
        index = 1;
    else
        return std::nullopt;
    std::string_view line = block[index];
    std::size_t at = line.find(arrow);
    std::string_view start_text = utf8::trim(line.substr(0, at));
    std::size_t i = at + arrow.size();
    while (i < line.size())
        if (std::size_t n = utf8::space_len_at(line, i))
            i += n;
        else
            break;
    // The end time runs to the next white space and the rest is settings: in "00:01.000 -->
    // 00:02.000 align:start" they are "align:start".
    std::size_t end_from = i;
    while (i < line.size() && utf8::space_len_at(line, i) == 0) i += utf8::char_len_at(line, i);
    std::string_view end_text = line.substr(end_from, i - end_from);
    auto start = parse_clock(start_text);
    auto end = parse_clock(end_text);
    // A cue of zero length is accepted; one that ends before it starts is not.
    if (!start || !end || *end < *start) return std::nullopt;
    return Timing{index, *start, *end, utf8::trim(line.substr(i))};
}

namespace {

// Keeps the timing beside the cue because the WebVTT parser still needs its line index and
// settings.
struct TimedCue {
    Cue cue;
    Timing timing;
};

// A block's cue: the times of its timing line, and the lines after it as its text; none when
// the block has no timing line, which counts it as skipped.
std::optional<TimedCue> read_cue(const std::vector<std::string_view>& block, std::uint64_t& skipped) {
    auto t = timing(block);
    if (!t) {
        ++skipped;
        return std::nullopt;
    }
    Cue cue;
    cue.start_ms = t->start_ms;
    cue.end_ms = t->end_ms;
    // Empty when the timing line is the block's last.
    cue.text = join_lines(block, t->line + 1);
    return TimedCue{std::move(cue), *t};
}

}  // namespace

// The cue number and anything after the end time are dropped. A blank line inside a cue's text
// ends the block, so the remainder is read as a block of its own.
Parsed parse_srt(std::string_view text) {
    Parsed out;
    out.subtitles.format = Format::Srt;
    for (const auto& block : blocks(text))
        if (auto read = read_cue(block, out.skipped)) out.subtitles.cues.push_back(std::move(read->cue));
    return out;
}

Result<Parsed, SubtitleError> parse_vtt(std::string_view text) {
    static constexpr std::string_view magic = "WEBVTT";
    if (text.substr(0, magic.size()) != magic) return err(SubtitleError::missing_webvtt_header());
    if (text.size() > magic.size()) {
        char c = text[magic.size()];
        if (c != ' ' && c != '\t' && c != '\n') return err(SubtitleError::missing_webvtt_header());
    }
    Parsed out;
    Subtitles& doc = out.subtitles;
    doc.format = Format::Vtt;
    auto all = blocks(text);
    for (std::size_t b = 0; b < all.size(); ++b) {
        const auto& block = all[b];
        // The text starts with the magic, so the first block exists and holds it. Lines directly
        // below the magic, even a timing line, belong to the header.
        if (b == 0) {
            doc.header.assign(block.begin(), block.end());
            continue;
        }
        std::string_view first = block[0];
        // An arrow in the first line makes the block a cue even if it starts with one of the
        // keywords.
        bool cue_block = first.find("-->") != std::string_view::npos || first.size() < 4 ||
                         !(starts_with_keyword(first, "NOTE") || starts_with_keyword(first, "STYLE") ||
                           starts_with_keyword(first, "REGION"));
        if (!cue_block) {
            // Such blocks are kept in the header, after an empty line that separates them, only
            // until the first cue has been read. Later ones are dropped without counting as
            // skipped.
            if (doc.cues.empty()) {
                doc.header.emplace_back();
                doc.header.insert(doc.header.end(), block.begin(), block.end());
            }
            continue;
        }
        auto read = read_cue(block, out.skipped);
        if (!read) continue;
        // Timing on the second line means the first is the cue's identifier.
        if (read->timing.line == 1) read->cue.id = std::string(first);
        read->cue.settings = single_spaced(read->timing.settings);
        doc.cues.push_back(std::move(read->cue));
    }
    return out;
}

std::string render_srt(const Subtitles& doc) {
    std::string out;
    for (std::size_t i = 0; i < doc.cues.size(); ++i) {
        const Cue& cue = doc.cues[i];
        if (i > 0) out += '\n';
        // Cues are numbered afresh from 1 in document order, so blocks skipped in parsing leave no
        // gaps.
        fmt::format_to(std::back_inserter(out), "{}\n", i + 1);
        append_clock(out, cue.start_ms, ',');
        out += " --> ";
        append_clock(out, cue.end_ms, ',');
        out += '\n';
        // Without this test an empty text would add a second blank line after the timing.
        if (!cue.text.empty()) {
            out += cue.text;
            out += '\n';
        }
    }
    return out;
}

std::string render_vtt(const Subtitles& doc) {
    std::string out;
    // A document without header lines, such as one from parse_srt, still gets the required first
    // line.
    if (doc.header.empty()) {
        out = "WEBVTT";
    } else {
        for (std::size_t i = 0; i < doc.header.size(); ++i) {
            if (i > 0) out += '\n';
            out += doc.header[i];
        }
    }
    out += '\n';
    for (const Cue& cue : doc.cues) {
        // The newline before each cue, after the one that ended the previous line, forms the blank
        // line that separates blocks.
        out += '\n';
        if (cue.id) {
            out += *cue.id;
            out += '\n';
        }
        append_clock(out, cue.start_ms, '.');
        out += " --> ";
        append_clock(out, cue.end_ms, '.');
        if (!cue.settings.empty()) {
            out += ' ';
            out += cue.settings;
        }
        out += '\n';
        if (!cue.text.empty()) {
            out += cue.text;
            out += '\n';
        }
    }
    return out;
}

}  // namespace cw::subtitles::formats
