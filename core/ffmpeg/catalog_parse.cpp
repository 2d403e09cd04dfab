// Readers of ffmpeg's listings and of its full option help. They never fail: a line they do
// not recognise is skipped. ffmpeg's names are ASCII, so an entry whose name is not UTF-8
// (or holds the U+FFFD that replaced such bytes) is dropped, with one warning per listing:
// the cache file holds UTF-8 only, and a catalogue read back from it must answer as the one
// just built.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include "core/ffmpeg/catalog.h"
#include "core/log.h"
#include "core/utf8.h"

namespace cw::ffmpeg::catalog {

namespace {

// Turns ffmpeg's plain-text output into entries and options by finding a header line and testing
// the shape of the lines after it. The listing readers cut the text into views, recognise a line
// by its columns or as a single word, and copy what they accept, so their entries own their text.
// In contrast, columns, after_separator and option_name_of return views that are valid only while
// their argument's text lives. Listings with a dashed separator go through after_separator; the
// others set a `started` flag at their header. parse_options stands apart and switches between two
// line formats at section titles.
constexpr std::size_t npos = std::string_view::npos;
constexpr const char* kTarget = "clipwright_core::ffmpeg::catalog";

// A listing run's text already has U+FFFD where ffmpeg's bytes were not UTF-8.
bool utf8_name(std::string_view name) {
    // The second test is needed because U+FFFD is itself valid UTF-8, so a name whose bytes were
    // already replaced passes the first.
    return utf8::is_valid(name) && name.find("\xEF\xBF\xBD") == std::string_view::npos;
}

std::vector<Entry> utf8_names_only(std::vector<Entry> entries, std::string_view listing) {
    const auto dropped = std::erase_if(entries, [](const Entry& e) { return !utf8_name(e.name); });
    if (dropped)
        log::warn(kTarget, "ffmpeg's listing \"{}\": names not valid UTF-8 dropped: {}", listing,
                  dropped);
    return entries;
}

// Advances by whole characters, so `from` must lie on a character boundary. The result is npos
// when no space follows, and callers have to handle that before using it as a length.
std::size_t find_space(std::string_view s, std::size_t from = 0) {
    while (from < s.size()) {
        if (utf8::space_len_at(s, from)) return from;
        from += utf8::char_len_at(s, from);
    }
    return npos;
}

// Unlike find_space, this gives s.size() when it reaches the end, so the result can go straight
// into substr.
std::size_t skip_spaces(std::string_view s, std::size_t from = 0) {
    while (from < s.size()) {
        const auto n = utf8::space_len_at(s, from);
        if (!n) break;
        from += n;
    }
    return from;
}

std::string_view trim_start(std::string_view s) { return s.substr(skip_spaces(s)); }

std::string_view trim_end(std::string_view s) {
    const auto t = utf8::trim(s);
    // An empty view need not point into `s`, so it must be handled before the pointer subtraction
    // below.
    if (t.empty()) return {};
    // The pointer difference is the leading space that trim removed, and adding it back keeps the
    // indentation: for "  ab " it is 2 + 2, giving "  ab".
    return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto nl = text.find('\n', start);
        if (nl == npos) {
            // The piece after the last newline is kept even when empty, so the result has at least
            // one element: "a\n" gives "a" and "".
            out.push_back(text.substr(start));
            return out;
        }
        auto line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        start = nl + 1;
    }
}

std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = skip_spaces(s);
    while (pos < s.size()) {
        // `pos` stands on a non-space here, so each word has at least one character and the loop
        // moves forward.
        auto end = find_space(s, pos);
        if (end == npos) end = s.size();
        out.push_back(s.substr(pos, end - pos));
        pos = skip_spaces(s, end);
    }
    return out;
}

bool only_chars(std::string_view s, std::string_view allowed) {
    // True for an empty `s`; a caller that needs content must test for it, as after_separator
    // does.
    return std::all_of(s.begin(), s.end(), [&](char c) { return allowed.find(c) != npos; });
}

// Expects trimmed input, since a space at either end would count as a word break.
bool is_single_word(std::string_view trimmed) { return !trimmed.empty() && find_space(trimmed) == npos; }

}  // namespace

std::string squeeze(std::string_view text) {
    std::string out;
    for (auto w : words(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(w);
    }
    // A description is repaired where a name would cost the whole entry, because lookups compare
    // names only.
    return utf8::is_valid(out) ? out : utf8::lossy(out);
}

std::optional<std::tuple<std::string_view, std::string_view, std::string_view>> columns(std::string_view line) {
    line = trim_start(line);
    const auto flags_end = find_space(line);
    // With the start trimmed, a space can only be found after at least one character, so the flags
    // returned are never empty; parse_codec_list relies on that for front(). The name is never
    // empty either, but the description may be.
    if (flags_end == npos) return std::nullopt;
    const auto flags = line.substr(0, flags_end);
    const auto name_start = skip_spaces(line, flags_end);
    if (name_start >= line.size()) return std::nullopt;
    auto name_end = find_space(line, name_start);
    std::string_view name, description;
    if (name_end == npos) {
        name = line.substr(name_start);
    } else {
        name = line.substr(name_start, name_end - name_start);
        description = utf8::trim(line.substr(name_end + utf8::space_len_at(line, name_end)));
    }
    // Drops legend lines: "V..... = Video" splits into the flags "V....." and the name "=".
    if (flags.find('=') != npos || name.find('=') != npos) return std::nullopt;
    return std::tuple{flags, name, description};
}

std::optional<std::vector<std::string_view>> after_separator(std::string_view text, std::string_view header) {
    // Two steps: find a line that equals the header once trimmed, then the first line after it
    // made of dashes alone. What lies between, such as a legend, is skipped. Nothing is returned
    // if either is missing, whereas a separator on the last line gives an empty list.
    const auto lines = split_lines(text);
    std::size_t i = 0;
    while (i < lines.size() && utf8::trim(lines[i]) != header) ++i;
    if (i == lines.size()) return std::nullopt;
    for (++i; i < lines.size(); ++i) {
        const auto t = utf8::trim(lines[i]);
        if (!t.empty() && only_chars(t, "-")) return std::vector<std::string_view>(lines.begin() + i + 1, lines.end());
    }
    return std::nullopt;
}

std::vector<Entry> parse_codec_list(std::string_view text, std::string_view header) {
    std::vector<Entry> out;
    const auto lines = after_separator(text, header);
    if (!lines) return out;
    for (auto line : *lines) {
        const auto cols = columns(line);
        if (!cols) continue;
        const auto [flags, name, description] = *cols;
        Kind kind;
        switch (flags.front()) {
            case 'V': kind = Kind::Video; break;
            case 'A': kind = Kind::Audio; break;
            case 'S': kind = Kind::Subtitle; break;
            default: continue;
        }
        // The first letter alone is not enough: "Video" starts with a V, but its "i" is not a flag
        // character.
        if (!only_chars(flags, ".ABDFSVX")) continue;
        out.push_back({std::string(name), std::string(flags), kind, squeeze(description)});
    }
    return utf8_names_only(std::move(out), header);
}

std::vector<Entry> parse_encoders(std::string_view text) { return parse_codec_list(text, "Encoders:"); }
std::vector<Entry> parse_decoders(std::string_view text) { return parse_codec_list(text, "Decoders:"); }

std::vector<Entry> parse_format_list(std::string_view text) {
    std::vector<Entry> out;
    // FFmpeg 5.1 heads these listings "File formats:", later releases "Formats:".
    auto lines = after_separator(text, "Formats:");
    // Both headers must be tried because after_separator compares whole lines, so "File formats:"
    // does not match "Formats:".
    if (!lines) lines = after_separator(text, "File formats:");
    if (!lines) return out;
    for (auto line : *lines) {
        const auto cols = columns(line);
        if (!cols) continue;
        auto [flags_col, name, description] = *cols;
        if (!only_chars(flags_col, "DEd")) continue;
        std::string flags(flags_col);
        // In "D d alsa ALSA audio input" the columns are "D", "d" and the rest. The entry becomes
        // flags "Dd", name "alsa" and description "ALSA audio input". Flags printed together, as
        // in "DEd", form one column and do not come this way.
        if (name == "d") {
            // A device: the lone "d" is a flag letter and the name follows it.
            flags.push_back('d');
            if (description.empty()) {
                name = {};
            } else {
                auto end = find_space(description);
                if (end == npos) {
                    name = description;
                    description = {};
                } else {
                    name = description.substr(0, end);
                    description = description.substr(end + utf8::space_len_at(description, end));
                }
            }
        }
        out.push_back({std::string(name), std::move(flags), std::nullopt, squeeze(description)});
    }
    return utf8_names_only(std::move(out), "Formats:");
}

std::vector<Entry> parse_muxers(std::string_view text) { return parse_format_list(text); }

std::vector<Entry> parse_filters(std::string_view text) {
    std::vector<Entry> out;
    bool started = false;
    for (auto raw : split_lines(text)) {
        const auto line = utf8::trim(raw);
        if (!started) {
            started = line == "Filters:";
            continue;
        }
        // No dashed separator is looked for in this listing, so the legend under the header has to
        // be filtered out line by line.
        if (line.empty() || line.find(" = ") != npos) continue;
        const auto cols = columns(line);
        if (!cols) continue;
        const auto [flags, name, description] = *cols;
        if (!only_chars(flags, ".|ACNSTV")) continue;
        // The first word after the name must be a signature such as "V->V" or "|->A"; this keeps
        // out other text that happens to fit the flag letters. The signature remains part of the
        // stored description.
        const auto sig_end = find_space(description);
        const auto signature = description.substr(0, sig_end == npos ? description.size() : sig_end);
        if (signature.find("->") == npos) continue;
        out.push_back({std::string(name), std::string(flags), std::nullopt, squeeze(description)});
    }
    return utf8_names_only(std::move(out), "Filters:");
}

std::vector<Entry> parse_pix_fmts(std::string_view text) {
    std::vector<Entry> out;
    const auto lines = after_separator(text, "Pixel formats:");
    if (!lines) return out;
    for (auto line : *lines) {
        const auto cols = columns(line);
        if (!cols) continue;
        const auto [flags, name, description] = *cols;
        if (!only_chars(flags, ".BHIOP")) continue;
        // What follows the name is discarded, so these entries have an empty description.
        out.push_back({std::string(name), std::string(flags), std::nullopt, {}});
    }
    return utf8_names_only(std::move(out), "Pixel formats:");
}

std::vector<Entry> parse_name_list(std::string_view text, std::string_view header) {
    std::vector<Entry> out;
    bool started = false;
    for (auto raw : split_lines(text)) {
        const auto line = utf8::trim(raw);
        if (!started) {
            started = line == header;
            continue;
        }
        // Blank lines and lines of several words are passed over without ending the list, which
        // runs to the end of the text.
        if (is_single_word(line)) out.push_back({std::string(line), {}, std::nullopt, {}});
    }
    return utf8_names_only(std::move(out), header);
}

std::vector<Entry> parse_bsfs(std::string_view text) { return parse_name_list(text, "Bitstream filters:"); }
std::vector<Entry> parse_hwaccels(std::string_view text) {
    return parse_name_list(text, "Hardware acceleration methods:");
}

std::vector<Entry> parse_protocols(std::string_view text) {
    std::vector<Entry> out;
    bool started = false;
    // Zero until a direction heading is seen; names before that belong to neither list and are
    // skipped.
    char direction = 0;
    for (auto raw : split_lines(text)) {
        const auto line = utf8::trim(raw);
        if (!started) {
            started = line == "Supported file protocols:";
            continue;
        }
        // Both headings must be tested before the single-word check, because "Input:" is itself
        // one word and would be taken for a protocol.
        if (line == "Input:") { direction = 'I'; continue; }
        if (line == "Output:") { direction = 'O'; continue; }
        if (!direction || !is_single_word(line)) continue;
        // A protocol listed under both headings gives one entry: "file" is added with "I" and then
        // becomes "IO". A repeat under the same heading changes nothing.
        auto it = std::find_if(out.begin(), out.end(), [&](const Entry& e) { return e.name == line; });
        if (it == out.end())
            out.push_back({std::string(line), std::string(1, direction), std::nullopt, {}});
        else if (it->flags.find(direction) == std::string::npos)
            it->flags.push_back(direction);
    }
    return utf8_names_only(std::move(out), "Supported file protocols:");
}

std::vector<Entry> parse_buildconf(std::string_view text) {
    std::vector<Entry> out;
    bool started = false;
    for (auto raw : split_lines(text)) {
        const auto line = utf8::trim(raw);
        if (!started) {
            started = line == "configuration:";
            continue;
        }
        // The whole argument, including a value after "=", becomes the name.
        if (line.starts_with("--")) out.push_back({std::string(line), {}, std::nullopt, {}});
    }
    return utf8_names_only(std::move(out), "configuration:");
}

// ---- Option help ----------------------------------------------------------------------

namespace {

// Flags although their help line shows a word after the name.
constexpr std::array<std::string_view, 3> kAlwaysFlags = {"-hide_banner", "-re", "-xerror"};

// Take a value although their help line shows none.
constexpr std::array<std::string_view, 26> kAlwaysValued = {
    "-fps_mode",          "-copypriorss",          "-stats_enc_pre",          "-stats_mux_pre",
    "-content_light",     "-filter_threads",       "-vstats_version",         "-seek_timestamp",
    "-stats_enc_post",    "-apply_cropping",       "-guess_layout_max",       "-thread_queue_size",
    "-stats_enc_pre_fmt", "-stats_mux_pre_fmt",    "-mastering_display",      "-stats_enc_post_fmt",
    "-shortest_buf_duration", "-filter_buffered_frames", "-filter_complex_threads",
    // FFmpeg 5.1 prints these in "-h full" without an argument name, yet reads a value after each.
    "-vsync", "-async", "-apad", "-disposition", "-frame_drop_threshold", "-autoscale", "-top",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool is_title(std::string_view line) {
    // The dash and indentation tests keep option lines and their continuation text from passing as
    // titles when they end in a colon.
    if (line.empty() || line.front() == '-' || utf8::space_len_at(line, 0)) return false;
    return trim_end(line).ends_with(':');
}

bool main_takes_value(std::string_view line, std::string_view name) {
    // The exceptions surround the shape test: a name in kAlwaysFlags overrules what the line
    // shows, while kAlwaysValued counts only if the line shows no argument.
    if (listed(kAlwaysFlags, name)) return false;
    const auto sp = find_space(line);
    // One space and then a word means an argument name, as in "-t duration". In "-y      overwrite
    // output files" the wider gap leads to the help text, so the option is a flag.
    if (sp != npos && line[sp] == ' ' && sp + 1 < line.size() && !utf8::space_len_at(line, sp + 1)) return true;
    return listed(kAlwaysValued, name);
}

}  // namespace

std::optional<std::string_view> option_name_of(std::string_view line) {
    auto end = find_space(line);
    auto word = line.substr(0, end == npos ? line.size() : end);
    // Cuts a stream specifier, so "-codec[:<stream_spec>]" becomes "-codec". It has to come first,
    // as the bracket and colon would fail the character test below.
    if (auto b = word.find('['); b != npos) word = word.substr(0, b);
    if (word.size() < 2 || word.front() != '-') return std::nullopt;
    for (char c : word.substr(1)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '?' || c == '_';
        if (!ok) return std::nullopt;
    }
    return word;
}

std::vector<CliOption> parse_options(std::string_view text) {
    std::vector<CliOption> out;
    // The views point into `text` and not into the strings of `out`, so they stay valid while
    // `out` grows.
    std::unordered_set<std::string_view> seen;
    bool in_sections = false, avoption_mode = false, any_main = false;
    for (auto line : split_lines(text)) {
        if (is_title(line)) {
            in_sections = true;
            // This is never set back: from the first such title on, later sections are read in the
            // indented format too.
            if (trim_end(line).ends_with("AVOptions:")) avoption_mode = true;
            continue;
        }
        if (!in_sections) continue;
        std::optional<std::string_view> name;
        // These defaults stand for AVOptions lines, which are all recorded as taking a value; the
        // main branch overwrites both.
        bool takes_value = true, main = false;
        if (!avoption_mode) {
            if (line.empty() || line.front() != '-') continue;
            name = option_name_of(line);
            if (!name) continue;
            takes_value = main_takes_value(line, *name);
            main = true;
        } else {
            // Accepts exactly two spaces, a dash and a non-space, so the more deeply indented
            // lines under an option are skipped. The length test comes first because index 3 is
            // read.
            if (line.size() < 4 || !line.starts_with("  -") || utf8::space_len_at(line, 3)) continue;
            name = option_name_of(line.substr(2));
            if (!name) continue;
        }
        // The first mention wins. Main sections are read before the switch to AVOptions, so a main
        // option keeps its arity and its mark when an AVOption repeats the name.
        if (!seen.insert(*name).second) continue;
        any_main = any_main || main;
        out.push_back({std::string(*name), takes_value, main});
    }
    // "-s" is supplied as a valued main option if the help did not list it. The any_main condition
    // keeps unrecognised text giving an empty result, which read_options takes as a failure.
    if (any_main && !seen.contains("-s")) out.push_back({"-s", true, true});
    return out;
}

}  // namespace cw::ffmpeg::catalog
