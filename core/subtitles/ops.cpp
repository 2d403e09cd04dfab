/*
 * Carries cue text between formats by way of a neutral list of pieces: a reader for the source
 * format splits the text into plain runs and style switches, and write_pieces spells them in the
 * target's syntax. convert does this cue by cue, and merge relies on it to bring the second
 * document into the first one's format before the cues are joined and sorted. The file functions
 * at the end read and transform everything in memory and call write_bytes last, so a failed read
 * or an unknown format creates no output.
 */
#include "core/subtitles/ops.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "core/subtitles/formats.h"
#include "core/subtitles/io.h"
#include "core/utf8.h"

namespace cw::subtitles::ops {

namespace {

// Indexed by the numeric value of Style, so the order here must match that enum.
constexpr std::array<char, 3> kLetters = {'i', 'b', 'u'};

// Matches lower case only. The HTML reader lowers the tag name beforehand, while the ASS reader
// passes its letter unchanged.
std::optional<Style> style_of(std::string_view name) {
    if (name == "i") return Style::Italic;
    if (name == "b") return Style::Bold;
    if (name == "u") return Style::Underline;
    return std::nullopt;
}

char letter(Style s) { return kLetters[static_cast<std::size_t>(s)]; }

// Replaced text is not scanned again, so turning "&" into "&amp;" ends. The searched string must
// not be empty: the position would then stop advancing and the loop would not finish.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        auto hit = s.find(from, at);
        if (hit == std::string::npos) break;
        out.append(s, at, hit - at);
        out.append(to);
        at = hit + from.size();
    }
    out.append(s, at, std::string::npos);
    s = std::move(out);
}

std::string decode_references(std::string_view chunk) {
    std::string s(chunk);
    replace_all(s, "&lt;", "<");
    replace_all(s, "&gt;", ">");
    replace_all(s, "&nbsp;", "\u00A0");
    // The ampersand comes last, so that "&amp;lt;" gives the literal text "&lt;" and is not
    // decoded a second time into "<".
    replace_all(s, "&amp;", "&");
    return s;
}

// Handles the hard space and the soft break only; an upper-case "\N" passes through as it stands.
std::string ass_escapes(std::string_view chunk) {
    std::string s(chunk);
    replace_all(s, "\\h", "\u00A0");
    replace_all(s, "\\n", " ");
    return s;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty runs produce no piece. The clear matters because a moved-from string has unspecified
// content, and the callers go on appending to it.
void flush(std::string& pending, std::vector<Piece>& out) {
    if (!pending.empty()) out.push_back(Piece::plain(std::move(pending)));
    pending.clear();
}

// An override tag's value for \i, \b and \u: Open, Close, or none when the tag is ignored.
std::optional<bool> ass_switch(char name, std::string_view value) {
    // A tag without a value, such as "\i", counts as Close.
    if (value.empty()) return false;
    std::string_view digits = value;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit: n is then at most 32 bits wide before the next
        // multiplication, so the 64-bit sum cannot overflow however long the value is.
        if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    // Bold also takes a font weight: "\b1" and "\b700" open, "\b0" and "\b400" close. For the
    // other two only 1 opens, so "\i2" closes.
    return n == 1 || (name == 'b' && n >= 700);
}

// Cuts the block at its backslashes and appends the pieces in tag order. "\i1\fs20\b0" yields an
// italic open and a bold close.
void read_override(std::string_view block, std::vector<Piece>& out) {
    std::size_t start = 0;
    for (;;) {
        auto slash = block.find('\\', start);
        std::string_view tag =
            utf8::trim(block.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        std::size_t letters = 0;
        while (letters < tag.size() && ascii_alpha(tag[letters])) ++letters;
        // Exactly one leading letter is required, which keeps longer names such as "fs20" or
        // "bord2" from being taken for a style switch.
        if (letters == 1) {
            char name = tag[0];
            std::string_view value = utf8::trim(tag.substr(1));
            if (name == 'r') {
                // A reset closes all three styles whether or not they are open; write_pieces drops
                // the closes that change nothing.
                for (Style s : {Style::Italic, Style::Bold, Style::Underline}) out.push_back(Piece::close(s));
            } else if (auto style = style_of(std::string_view(&name, 1))) {
                if (auto open = ass_switch(name, value)) {
                    if (*open)
                        out.push_back(Piece::open(*style));
                    else
                        out.push_back(Piece::close(*style));
                }
            }
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
}

std::vector<Piece> read_markup(std::string_view text, Format source) {
    switch (source.kind) {
    case Format::Srt: return read_html_markup(text, false);
    case Format::Vtt: return read_html_markup(text, true);
    case Format::Ass: return read_ass_markup(text);
    }
    return {};
}

// Built at the first call and shared afterwards; convert copies it into each document it turns
// into ASS.
const std::vector<std::string>& builtin_ass_header() {
    static const std::vector<std::string> lines = {
        "[Script Info]",
        "ScriptType: v4.00+",
        "PlayResX: 384",
        "PlayResY: 288",
        "WrapStyle: 0",
        "ScaledBorderAndShadow: yes",
        "",
        "[V4+ Styles]",
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding",
        "Style: Default,Arial,16,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1",
        "",
        "[Events]",
    };
    return lines;
}

}  // namespace

// Plain text gathers in pending and is flushed only at a real tag, so literal "<" characters do
// not split a run. Tags other than i, b and u vanish while the text between them stays.
std::vector<Piece> read_html_markup(std::string_view text, bool webvtt) {
    std::vector<Piece> out;
    std::string pending;
    auto take = [&](std::string_view chunk) { pending += webvtt ? decode_references(chunk) : std::string(chunk); };
    std::size_t i = 0;
    while (i < text.size()) {
        auto lt = text.find('<', i);
        if (lt == std::string_view::npos) break;
        take(text.substr(i, lt - i));
        auto gt = text.find('>', lt + 1);
        auto nl = text.find('\n', lt + 1);
        // A tag needs a "/" or an ASCII letter or digit right after "<", and its ">" on the same
        // line. In "a < b" the sign therefore remains text.
        bool tag = gt != std::string_view::npos && gt > lt + 1 && (nl == std::string_view::npos || gt < nl) &&
                   (text[lt + 1] == '/' || ascii_alnum(text[lt + 1]));
        // Only the "<" itself is consumed, so a tag right behind it is still found: "<<i>" gives
        // the text "<" and an italic open.
        if (!tag) {
            pending += '<';
            i = lt + 1;
            continue;
        }
        flush(pending, out);
        std::string_view content = text.substr(lt + 1, gt - lt - 1);
        bool closing = content.front() == '/';
        if (closing) content.remove_prefix(1);
        // The name ends at a blank, a tab or a dot, so "<b.loud>" is read as bold and "<B>" as
        // well after lowering.
        std::string name = utf8::ascii_lower(content.substr(0, content.find_first_of(" \t.")));
        if (auto style = style_of(name)) {
            if (closing)
                out.push_back(Piece::close(*style));
            else
                out.push_back(Piece::open(*style));
        }
        i = gt + 1;
    }
    // Takes the rest after the last "<"; i equals the text size when a tag ended the text.
    if (i < text.size()) take(text.substr(i));
    flush(pending, out);
    return out;
}

// Works like the HTML reader with braces as delimiters. A block without a known switch, such as
// "{note}", disappears from the text.
std::vector<Piece> read_ass_markup(std::string_view text) {
    std::vector<Piece> out;
    std::string pending;
    std::size_t i = 0;
    while (i < text.size()) {
        auto open = text.find('{', i);
        if (open == std::string_view::npos) break;
        pending += ass_escapes(text.substr(i, open - i));
        auto close = text.find('}', open + 1);
        // Without a closing brace there is no block, so the "{" is kept as text.
        if (close == std::string_view::npos) {
            pending += '{';
            i = open + 1;
            continue;
        }
        flush(pending, out);
        read_override(text.substr(open + 1, close - open - 1), out);
        i = close + 1;
    }
    if (i < text.size()) pending += ass_escapes(text.substr(i));
    flush(pending, out);
    return out;
}

// Keeps one flag per style and writes a switch only when it changes that flag. Open, Open, "x",
// Close for italic therefore gives "<i>x</i>" in SubRip.
std::string write_pieces(const std::vector<Piece>& pieces, Format target) {
    std::array<bool, 3> open{};
    std::string out;
    bool ass = target == Format::Ass;
    for (const Piece& piece : pieces) {
        if (piece.kind == Piece::Kind::Text) {
            std::string s = piece.text;
            if (target == Format::Vtt) {
                // The ampersand goes first; otherwise the "&" of a fresh "&lt;" would itself be
                // escaped.
                replace_all(s, "&", "&amp;");
                replace_all(s, "<", "&lt;");
                replace_all(s, ">", "&gt;");
            } else if (ass) {
                // Swapped for the full-width brace, since a plain "{" in the text could start an
                // override block when read back.
                replace_all(s, "{", "\uFF5B");
            }
            out += s;
            continue;
        }
        bool& is_open = open[static_cast<std::size_t>(piece.style)];
        bool opening = piece.kind == Piece::Kind::Open;
        if (is_open == opening) continue;
        is_open = opening;
        char l = letter(piece.style);
        if (ass)
            out += fmt::format("{{\\{}{}}}", l, opening ? '1' : '0');
        else
            out += opening ? fmt::format("<{}>", l) : fmt::format("</{}>", l);
    }
    // HTML-style tags left open are closed at the end of the cue. ASS needs none of this, because
    // an override lasts only for its own event.
    if (!ass)
        for (Style s : {Style::Underline, Style::Bold, Style::Italic})
            if (open[static_cast<std::size_t>(s)]) out += fmt::format("</{}>", letter(s));
    return out;
}

// With an unchanged format the document is copied whole. Otherwise only times and text carry over:
// identifiers, cue settings, raw ASS fields, header and trailer are left behind.
Subtitles convert(const Subtitles& doc, Format target) {
    if (doc.format == target) return doc;
    Subtitles out;
    out.format = target;
    if (target == Format::Ass) {
        out.header = builtin_ass_header();
        out.columns = formats::default_ass_columns();
    }
    for (const Cue& cue : doc.cues) {
        // Comment events are not shown on screen in ASS, but would become visible cues in another
        // format.
        if (cue.ass && cue.ass->kind == AssKind::Comment) continue;
        Cue c;
        c.start_ms = cue.start_ms;
        c.end_ms = cue.end_ms;
        c.text = write_pieces(read_markup(cue.text, doc.format), target);
        out.cues.push_back(std::move(c));
    }
    return out;
}

Subtitles merge(const Subtitles& first, const Subtitles& second) {
    Subtitles out = first;
    Subtitles other = convert(second, first.format);
    // Holds the identifiers of the first document and, as the loop goes on, those given to the
    // second. If the first has "1" and the second has "1" twice, the latter become "1-2" and
    // "1-3".
    std::set<std::string> taken;
    for (const Cue& cue : first.cues)
        if (cue.id) taken.insert(*cue.id);
    for (Cue& cue : other.cues) {
        if (!cue.id) continue;
        if (taken.count(*cue.id)) {
            for (std::uint64_t n = 2;; ++n) {
                std::string candidate = fmt::format("{}-{}", *cue.id, n);
                if (!taken.count(candidate)) {
                    cue.id = std::move(candidate);
                    break;
                }
            }
        }
        taken.insert(*cue.id);
    }
    for (Cue& cue : other.cues) out.cues.push_back(std::move(cue));
    // Stability matters for equal start times: cues of the first document stay ahead of those of
    // the second, and each side keeps its own order.
    std::stable_sort(out.cues.begin(), out.cues.end(),
                     [](const Cue& a, const Cue& b) { return a.start_ms < b.start_ms; });
    return out;
}

}  // namespace cw::subtitles::ops

namespace cw::subtitles {

Result<std::uint64_t, SubtitleError> convert_file(const std::filesystem::path& input, std::string_view target,
                                                  const std::filesystem::path& output) {
    auto format = Format::from_name(target);
    if (!format) return err(SubtitleError::unknown_format(std::string(target)));
    auto parsed = read_file_with(input, std::nullopt);
    if (!parsed) return err(parsed.error());
    auto converted = ops::convert(parsed->subtitles, *format);
    if (auto w = write_bytes(render(converted), {input}, output); !w) return err(w.error());
    return parsed->skipped;
}

Result<std::uint64_t, SubtitleError> merge_files(const std::filesystem::path& first,
                                                 const std::filesystem::path& second,
                                                 const std::filesystem::path& output) {
    auto format = Format::from_path(output);
    if (!format) return err(SubtitleError::not_subtitle_file(output));
    auto a = read_file_with(first, std::nullopt);
    if (!a) return err(a.error());
    auto b = read_file_with(second, std::nullopt);
    if (!b) return err(b.error());
    // Merging happens in the first file's format and only then moves to the output's. A second
    // file of another format thus loses its identifiers and settings even if the output shares its
    // format.
    auto merged = ops::convert(ops::merge(a->subtitles, b->subtitles), *format);
    if (auto w = write_bytes(render(merged), {first, second}, output); !w) return err(w.error());
    return a->skipped + b->skipped;
}

// Works on text alone without parsing, so no extension is required and unreadable cues survive;
// only the encoding, a byte-order mark and the line ends change.
Result<std::string, SubtitleError> reencode_file(const std::filesystem::path& input,
                                                 const std::filesystem::path& output,
                                                 const std::optional<std::string>& label) {
    auto bytes = read_input(input);
    if (!bytes) return err(bytes.error());
    auto decoded = decode_with(*bytes, label);
    if (!decoded) return err(decoded.error());
    if (auto w = write_bytes(decoded->text, {input}, output); !w) return err(w.error());
    return std::move(decoded->encoding);
}

}  // namespace cw::subtitles
