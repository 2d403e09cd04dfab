// The ASS/SSA branch of parse and render: only [Events] is understood; every other
// section is carried through as lines.
#include <fmt/format.h>

#include <limits>

#include "core/subtitles/formats.h"
#include "core/utf8.h"

namespace cw::subtitles::formats {

namespace {

// Trims the front only: the length of the cut is the distance between the two views' starts, so "
// a " becomes "a ".
std::string_view trim_start(std::string_view s) {
    std::string_view t = utf8::trim(s);
    return t.empty() ? t : s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

// At most `n` pieces; the last keeps any further commas.
std::vector<std::string_view> split_commas(std::string_view s, std::size_t n) {
    // With n = 3, "a,b,c,d" gives "a", "b" and "c,d". An empty string still gives one empty piece.
    std::vector<std::string_view> out;
    while (out.size() + 1 < n) {
        auto comma = s.find(',');
        if (comma == std::string_view::npos) break;
        out.push_back(s.substr(0, comma));
        s.remove_prefix(comma + 1);
    }
    out.push_back(s);
    return out;
}

// `from` must not be empty, or the loop would never advance. Text put in from `to` is not searched
// again.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    for (;;) {
        auto at = s.find(from);
        if (at == std::string_view::npos) break;
        out.append(s.substr(0, at));
        out.append(to);
        s.remove_prefix(at + from.size());
    }
    out.append(s);
    return out;
}

// ASS clocks count hundredths, so milliseconds are rounded to the nearest one before the split,
// which lets the carry reach the seconds: 1234995 becomes 123500 hundredths and prints 0:20:35.00.
// The test keeps the added 5 from wrapping round at the top of the range.
std::string ass_clock(std::uint64_t ms) {
    std::uint64_t t = ms > std::numeric_limits<std::uint64_t>::max() - 5 ? std::numeric_limits<std::uint64_t>::max()
                                                                         : ms + 5;
    std::uint64_t cs = t / 10;
    return fmt::format("{}:{:02}:{:02}.{:02}", cs / 360'000, cs / 6000 % 60, cs / 100 % 60, cs % 100);
}

template <class Strings>
std::string joined(const Strings& items, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out.append(separator);
        first = false;
        out.append(item);
    }
    return out;
}

}  // namespace

// Text has to be the last column, because only the last piece of split_commas() may hold commas.
// The first of two equal names counts, so a second Text column fails the last test as well.
std::optional<AssPositions> ass_positions(const std::vector<std::string>& columns) {
    std::optional<std::size_t> start, end, text;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!text && utf8::iequals_ascii(columns[i], "text")) text = i;
        if (!start && utf8::iequals_ascii(columns[i], "start")) start = i;
        if (!end && utf8::iequals_ascii(columns[i], "end")) end = i;
    }
    if (!start || !end || !text || *text + 1 != columns.size()) return std::nullopt;
    return AssPositions{*start, *end, *text};
}

// These pass ass_positions(), which parse_ass() and render_ass() rely on when they dereference its
// result.
const std::vector<std::string>& default_ass_columns() {
    static const std::vector<std::string> columns = {"Layer",   "Start",   "End",     "Style",  "Name",
                                                     "MarginL", "MarginR", "MarginV", "Effect", "Text"};
    return columns;
}

std::string default_ass_field(std::string_view column) {
    std::string name = utf8::ascii_lower(column);
    if (name == "layer" || name == "marked" || name == "marginl" || name == "marginr" || name == "marginv") return "0";
    if (name == "style") return "Default";
    return {};
}

// Goes through the lines once, and the state only moves forward: an [Events] section after the
// first one has ended is carried along in the trailer.
Result<Parsed, SubtitleError> parse_ass(std::string_view text) {
    enum class State { Before, Events, After };
    State state = State::Before;
    Parsed out;
    Subtitles& doc = out.subtitles;
    doc.format = Format::Ass;
    bool saw_events = false;
    for (std::string_view line : lines(text)) {
        std::string_view trimmed = utf8::trim(line);
        if (state == State::Before) {
            // The [Events] line itself goes into the header too, so render_ass() can write the
            // Format line straight after it.
            doc.header.emplace_back(line);
            if (utf8::iequals_ascii(trimmed, "[Events]")) {
                state = State::Events;
                saw_events = true;
            }
            continue;
        }
        if (state == State::After) {
            doc.trailer.emplace_back(line);
            continue;
        }
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
            doc.trailer.emplace_back(line);
            state = State::After;
            continue;
        }
        auto colon = trimmed.find(':');
        // Blank lines and others without a colon are dropped here and not counted as skipped.
        if (colon == std::string_view::npos) continue;
        std::string_view key = utf8::trim(trimmed.substr(0, colon));
        std::string_view value = trimmed.substr(colon + 1);
        if (utf8::iequals_ascii(key, "Format")) {
            // A later Format line replaces the earlier one for the events that follow; cues
            // already read keep the fields they were split into.
            doc.columns.clear();
            for (auto piece : split_commas(value, std::numeric_limits<std::size_t>::max()))
                doc.columns.emplace_back(utf8::trim(piece));
            if (!ass_positions(doc.columns)) return err(SubtitleError::bad_ass_format(std::string(trimmed)));
            continue;
        }
        bool dialogue = utf8::iequals_ascii(key, "Dialogue");
        if (!dialogue && !utf8::iequals_ascii(key, "Comment")) continue;
        if (doc.columns.empty()) doc.columns = default_ass_columns();
        // Never empty here: the columns either passed the check at their Format line or are the
        // default ones.
        auto pos = ass_positions(doc.columns);
        // The limit is the number of columns, so with ten columns the commas after the ninth
        // belong to the dialogue. Fewer pieces than columns means a cut-off line.
        auto pieces = split_commas(trim_start(value), doc.columns.size());
        if (pieces.size() < doc.columns.size()) {
            ++out.skipped;
            continue;
        }
        auto start = parse_clock(utf8::trim(pieces[pos->start]));
        auto end = parse_clock(utf8::trim(pieces[pos->end]));
        // A cue may end at the moment it starts, but not before.
        if (!start || !end || *end < *start) {
            ++out.skipped;
            continue;
        }
        Cue cue;
        cue.start_ms = *start;
        cue.end_ms = *end;
        cue.text = replace_all(pieces[pos->text], "\\N", "\n");
        // The pieces are views into the input, so they are copied. All fields are kept, which lets
        // render_ass() give back Layer, Style and the rest unchanged.
        cue.ass = AssEvent{std::vector<std::string>(pieces.begin(), pieces.end()),
                           dialogue ? AssKind::Dialogue : AssKind::Comment};
        doc.cues.push_back(std::move(cue));
    }
    while (!doc.trailer.empty() && utf8::trim(doc.trailer.back()).empty()) doc.trailer.pop_back();
    // An [Events] section without Format or events still gets columns, and so a Format line when
    // rendered.
    if (saw_events && doc.columns.empty()) doc.columns = default_ass_columns();
    return out;
}

std::string render_ass(const Subtitles& doc) {
    std::string out = doc.header.empty() ? std::string("[Script Info]\nScriptType: v4.00+\n\n[Events]")
                                         : joined(doc.header, "\n");
    out += '\n';
    auto pos = ass_positions(doc.columns);
    // Columns without a usable Start, End and Text are replaced as a whole by the default ones, so
    // the Format line and the events below it agree.
    const std::vector<std::string>& columns = pos ? doc.columns : default_ass_columns();
    if (!pos) pos = ass_positions(columns);
    if (!doc.columns.empty() || !doc.cues.empty()) out += "Format: " + joined(columns, ", ") + "\n";
    for (const Cue& cue : doc.cues) {
        std::vector<std::string> values;
        // Stored fields fit only when their count matches the columns; a cue from another format,
        // or one read under a Format line of another length, starts from default values.
        if (cue.ass && cue.ass->fields.size() == columns.size()) {
            values = cue.ass->fields;
        } else {
            for (const auto& c : columns) values.push_back(default_ass_field(c));
        }
        // The cue's own times and text win over the stored fields, so edits to them reach the
        // output.
        values[pos->start] = ass_clock(cue.start_ms);
        values[pos->end] = ass_clock(cue.end_ms);
        // A raw line break would end the event line early, so it goes back to \N.
        values[pos->text] = replace_all(cue.text, "\n", "\\N");
        bool comment = cue.ass && cue.ass->kind == AssKind::Comment;
        out += comment ? "Comment: " : "Dialogue: ";
        out += joined(values, ",");
        out += '\n';
    }
    if (!doc.trailer.empty()) {
        // This blank line does not pile up over repeated passes, since parse_ass() drops blank
        // lines inside the events.
        out += '\n';
        out += joined(doc.trailer, "\n");
        out += '\n';
    }
    return out;
}

}  // namespace cw::subtitles::formats
