/*
 * Puts refusals into words and checks the file names given to ffmpeg. Refusal::message builds the
 * sentence from a kind, a name and an optional hint; suggestion and shape_hint word such hints,
 * while shown and readable replace names unfit for a message. For paths, strip_protocol peels off
 * "file:" and refuses other protocols, and input_path resolves a name against the permitted folder
 * after putting it in a form that cannot be read as an option or a protocol.
 */
#include "core/ffmpeg/gate.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/edit_distance.h"
#include "core/ffmpeg/allow/advice.h"
#include "core/ffmpeg/allow/shape.h"
#include "core/ffmpeg/graph.h"
#include "core/safety.h"
#include "core/utf8.h"

namespace cw::ffmpeg::gate {

namespace {

using allow::shape::Kind;

std::string join(std::span<const std::string_view> items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// Characters allowed anywhere in a protocol name; strip_protocol separately requires the first to
// be a letter.
bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}


}  // namespace

std::string_view item_word(Item item) {
    switch (item) {
        case Item::Option: return "option";
        case Item::Value: return "value";
        case Item::Encoder: return "encoder";
        case Item::BitstreamFilter: return "bitstream filter";
        case Item::Muxer: return "muxer";
        case Item::InputFormat: return "input format";
        case Item::LavfiGenerator: return "lavfi generator";
        case Item::OutputExtension: return "output extension";
        case Item::InputExtension: return "input extension";
        case Item::Filter: return "filter";
        case Item::FilterParameter: return "filter parameter";
    }
    return {};
}

// What name and hint hold depends on the kind: name may be an option, a filter, a protocol or a
// whole syntax error, and hint is used only by the kinds that read it below.
std::string Refusal::message() const {
    switch (kind) {
        case Kind::Overwrite: return "overwriting is not allowed: -y is refused, ffmpeg runs with -n";
        case Kind::Protocol:
            if (hint.empty()) return fmt::format("network and stream protocols are not allowed: {}:", name);
            return fmt::format("network and stream protocols are not allowed: {}: ({})", name, hint);
        case Kind::Confined:
            return fmt::format(
                "the file named by {} must stay in the video's folder, or in a folder you chose to save it in", name);
        case Kind::SameFile:
            // The name "output" is a marker for the loaded video itself; any other name is the
            // option or item that named the same file.
            if (name == "output") return "the output is the loaded video, which is never written over";
            return fmt::format("the output is the same file as the one named by {}, which is never written over", name);
        case Kind::StrayWord:
            return "an argument that is neither an option nor the value of one is another output file for ffmpeg: the "
                   "program adds the output file itself, so give each option its value and nothing more";
        case Kind::HiddenSeparator:
            return fmt::format("the parameters of {} hide a ':' behind a quote or an escape, which ffmpeg reads as a "
                               "separator once decoded: separate parameters with a plain ':'",
                               name);
        case Kind::EscapedFilterName:
            return fmt::format("the filter name {} carries a quote, an escape or a label, which ffmpeg decodes before "
                               "running it: write the name plainly",
                               name);
        case Kind::ArityMismatch:
            return fmt::format("the installed ffmpeg does not read {} the way this program does (whether it takes a "
                               "value), so it is refused",
                               name);
        case Kind::EndlessLoop:
            return fmt::format("the input loops without end ({}) and nothing bounds the output: add -t, -to, "
                               "-shortest or -frames to bound the output, or give a finite -stream_loop",
                               name);
        case Kind::EndlessGenerator:
            return fmt::format("the {} generator has no end of its own and nothing ends the output, so ffmpeg would "
                               "run for ever: give it a duration such as d=5, or end the output with -t, -to or "
                               "-frames, or with -shortest while a stream of the video or of a file input goes to "
                               "the output",
                               name);
        case Kind::EndlessFilter:
            return fmt::format("the filter {} has no end of its own ({}) and nothing ends the output, so ffmpeg "
                               "would run for ever: end the output with -t or -to, or with -shortest while a stream "
                               "that ends goes to the output",
                               name, hint);
        case Kind::GraphSyntax: return fmt::format("the filtergraph is refused: {}", name);
        case Kind::NotAllowed: {
            // For a value, name is the option it was given to, so the refused value itself is not
            // repeated.
            std::string s = item == Item::Value ? fmt::format("the value given to {} is refused", name)
                                                : fmt::format("{} '{}' is not allowed", item_word(item), name);
            if (!hint.empty()) s += ": " + hint;
            return s;
        }
        case Kind::NotInstalled: {
            std::string s = fmt::format("{} '{}' is allowed but the installed ffmpeg does not carry it",
                                        item_word(item), name);
            if (!alternatives.empty()) s += ": use one of " + fmt::format("{}", fmt::join(alternatives, ", "));
            return s;
        }
    }
    return {};
}

// Lets through 1 to 48 ASCII letters, digits and + - . : _ and replaces anything else, so quotes,
// control characters and long text do not reach the message.
std::string shown(std::string_view name) {
    auto readable = [](std::string_view n) {
        return !n.empty() && n.size() <= 48 && std::all_of(n.begin(), n.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                   c == '-' || c == '.' || c == ':' || c == '_';
        });
    };
    if (readable(name)) return std::string(name);
    // A readable name followed by spaces is named, and so are its spaces, which a quote around
    // it would hardly show.
    const std::size_t end = name.find_last_not_of(' ');
    // The 48-character limit applies without the trailing spaces. A name made only of spaces finds
    // no end and is unreadable.
    if (end != std::string_view::npos && readable(name.substr(0, end + 1))) {
        // For a four-letter name and two spaces, size is 6 and end is 3, which leaves 2.
        const std::size_t spaces = name.size() - end - 1;
        return std::string(name.substr(0, end + 1)) +
               (spaces == 1 ? " (with a trailing space)" : fmt::format(" (with {} trailing spaces)", spaces));
    }
    return "(unreadable name)";
}

// Looks for the dot only after the last slash or backslash, so "my.folder/clip" has no extension
// and gives an empty string. "clip.MKV" gives "mkv", and "clip." gives "(unreadable name)" because
// nothing follows the dot.
std::string extension_word(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return shown(utf8::ascii_lower(name.substr(dot + 1)));
}

std::optional<std::string_view> advice(std::string_view word) { return allow::advice::reason_for(word); }

// The limits and word lists come from the shape itself, so the hint follows the rule that was
// applied. The Kind cases here are those of the shape, not of Refusal.
std::string shape_hint(const allow::shape::Shape& s) {
    switch (s.kind) {
        case Kind::Time: return "expected a time such as 90, 1.5 or 00:01:30";
        case Kind::WholeNumber: return fmt::format("expected a whole number from {} to {}", s.min, s.max);
        case Kind::Number: return "expected a number such as 23 or 0.5";
        case Kind::ZeroOrOne: return "expected 0 or 1";
        case Kind::Bitrate: return "expected a bitrate such as 128k or 2M";
        case Kind::FrameRate: return "expected a frame rate such as 25, 30000:1001 or ntsc";
        case Kind::Size: return "expected a size such as 1280x720";
        case Kind::Aspect: return "expected an aspect ratio such as 16:9";
        case Kind::Word:
        case Kind::Encoder: return "expected one word of letters, digits, '_', '.', '+' or '-'";
        case Kind::OneOf: return "expected one of: " + join(s.list, ", ");
        case Kind::Flags: return "expected flags among: " + join(s.list, ", ");
        case Kind::StreamMap: return "expected a stream map such as 0, 0:v:0, 0:V:0, 1:a? or -0:s";
        case Kind::FileIndex: return "expected a file index such as 0, -1 or 0:s:0";
        case Kind::KeyValue: return "expected key=value, the key one word, the value without ';'";
        case Kind::BitstreamFilters: return "expected bitstream filter names separated by commas";
        case Kind::Filtergraph: return "expected a filtergraph";
        case Kind::InputFile:
            return "expected one file of the video's folder: no '%' pattern, no '|', not starting with '-'";
    }
    return {};
}

// A written reason for the word wins over any spelling guess. Otherwise the nearest candidate is
// proposed, or nothing when none is close enough.
std::string suggestion(std::string_view name, std::span<const std::string_view> candidates) {
    if (auto a = advice(name)) return std::string(*a);
    const std::string norm = graph::normalize_name(name);
    const auto written = edit_distance::code_points(name);
    const std::size_t len = written.size();
    std::optional<std::size_t> best_distance;
    std::string_view best;
    for (auto c : candidates) {
        std::size_t d = 0;
        // Names that are equal once normalized keep distance 0 and skip the limits below.
        if (graph::normalize_name(c) != norm) {
            const auto cand = edit_distance::code_points(c);
            // The edit distance is at least the difference in length, so a gap above 2 rules the
            // candidate out without computing it.
            const std::size_t diff = cand.size() > len ? cand.size() - len : len - cand.size();
            if (diff > 2) continue;
            d = edit_distance::levenshtein(cand, written);
            // At most 2 edits, and at most one for every three characters written: 6 characters
            // allow 2 edits, 5 allow only 1 (3 * 2 is more than 5), and fewer than 3 allow none.
            if (d > 2 || 3 * d > len) continue;
        }
        // Strictly smaller, so the first of several equally near candidates is kept.
        if (!best_distance || d < *best_distance) {
            best_distance = d;
            best = c;
        }
    }
    if (!best_distance) return {};
    return fmt::format("did you mean '{}'?", best);
}

const std::string_view kNameCharacters =
    "a file name holds no control character (such as ESC) and no invisible formatting character (such as U+202E)";
const std::string_view kReadableText = "the file's path must be readable text";

// Looser than shown: spaces and non-ASCII text may pass, up to 200 bytes, as long as the text is
// valid UTF-8 without control or formatting characters.
std::string readable(std::string_view text) {
    if (text.empty() || text.size() > 200 || !utf8::is_valid(text) || allow::shape::has_control_or_format(text))
        return "(unreadable name)";
    return std::string(text);
}

// The protocol's name is shown in lower case. With an owner given, the hint also quotes the whole
// word it stood in; without one, the hint stays empty.
Refusal protocol_refusal(std::string_view name, std::string_view owner, std::string_view word) {
    auto r = Refusal::of(Refusal::Kind::Protocol, shown(utf8::ascii_lower(name)));
    if (!owner.empty()) r.hint = fmt::format("{} '{}'", owner, readable(word));
    return r;
}

Result<std::string, Refusal> strip_protocol(std::string_view text, std::string_view owner) {
    // FFmpeg looks for a protocol only in a name that starts with one: never in a path from
    // the root, whatever its folders are called.
    const std::string_view written = text;
    // Each round removes one "file:", so nested prefixes cannot hide another protocol:
    // "file:http:x" is refused for "http". The loop ends because the text gets shorter every time.
    while (true) {
        if (text.starts_with('/')) return std::string(text);
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) return std::string(text);
        // A comma before the first colon is refused outright, since FFmpeg accepts options between
        // a protocol's name and its colon. The part before the comma is reported as the protocol,
        // so "a,b:c.mp4" is refused for "a".
        const auto comma = text.substr(0, colon).find(',');
        if (comma != std::string_view::npos) return err(protocol_refusal(text.substr(0, comma), owner, written));
        const auto run = text.substr(0, colon);
        // A single letter before the colon is not taken for a protocol, so "C:clip.mp4" comes back
        // as written. So does "clip 1:2.mp4", because a space cannot be part of a protocol name.
        const bool scheme = run.size() > 1 && ((run[0] >= 'a' && run[0] <= 'z') || (run[0] >= 'A' && run[0] <= 'Z')) &&
                            std::all_of(run.begin(), run.end(), is_scheme_char);
        if (!scheme) return std::string(text);
        if (!utf8::iequals_ascii(run, "file")) return err(protocol_refusal(run, owner, written));
        text.remove_prefix(colon + 1);
        if (text.starts_with("//")) text.remove_prefix(2);
    }
}

// A relative name with a colon would be read by ffmpeg as a protocol: "a:b.mp4" becomes
// "./a:b.mp4", which names the same file. Paths that already start with a slash, a backslash or
// "./" need no prefix.
std::string file_protocol_path(std::string_view path) {
    if (path.find(':') == std::string_view::npos || path.starts_with("/") || path.starts_with("\\") ||
        path.starts_with("./") || path.starts_with(".\\"))
        return std::string(path);
    return "./" + std::string(path);
}

Result<fs::path, Refusal> input_path(const std::optional<fs::path>& video, std::string_view path) {
    return input_path(safety::Folder(video), path);
}

Result<fs::path, Refusal> input_path(const safety::Folder& folder, std::string_view path) {
    const auto confined = Refusal::of(Refusal::Kind::Confined, "-i");
    // Tested on the path as written, before any prefix is added or the folder resolves it.
    if (has_dotdot(path)) return err(confined);
    // A leading "-" would look like an option: "-a.mp4" becomes "./-a.mp4", which
    // file_protocol_path then leaves alone.
    std::string p = path.starts_with("-") ? "./" + std::string(path) : std::string(path);
    p = file_protocol_path(p);
    auto r = folder.resolve(p, true);
    if (r) return std::move(r).value();
    // Naming the loaded video is no error for an input, since it is only read; the video's own
    // path is returned. Every other failure gives the same Confined refusal.
    if (r.error().kind == safety::PathError::Kind::LoadedVideo) return *folder.video();
    return err(confined);
}

bool has_dotdot(std::string_view path) {
    std::size_t start = 0;
    // Compares whole components between slashes: "a/../b" is caught, "a..b" is not. The <= lets an
    // empty last component be looked at too, and moving start past the end stops the loop.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool has_percent(std::string_view text) { return text.find('%') != std::string_view::npos; }

std::string escape_bytes(std::string_view text, std::string_view set) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (set.find(c) != std::string_view::npos || c == '\t' || c == '\n' || c == '\r' || c == ' ') out += '\\';
        out += c;
    }
    return out;
}

Refusal filter_read_path(std::string name, std::string reason) {
    return Refusal::not_allowed(Item::FilterParameter, std::move(name), std::move(reason));
}

}  // namespace cw::ffmpeg::gate
