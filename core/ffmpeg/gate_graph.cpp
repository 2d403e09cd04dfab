// The filter-graph check of the command gate.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/ffmpeg/allow/filters.h"
#include "core/ffmpeg/allow/shape.h"
#include "core/ffmpeg/gate.h"
#include "core/fd.h"
#include "core/safety.h"
#include "core/utf8.h"

namespace cw::ffmpeg::gate {

namespace {

using allow::filters::FilterRow;
using allow::filters::KeyKind;
using Kind = Refusal::Kind;

constexpr std::string_view kPanHint =
    "expected a channel layout (mono, stereo, 2.1, 3.0, 4.0, 5.0, 5.1, 7.1) then cN=terms joined by + or -, each "
    "term a number, cM or a number * cM, channels separated by '|'";

// The text is empty for a filter without a flaw, so callers test the flaw first. Where a case
// quotes the filter, its name goes through shown().
std::string flaw_reason(const graph::GraphFilter& f) {
    switch (f.flaw) {
        case graph::Flaw::None: break;
        case graph::Flaw::EscapedLabel:
            return "a label holds a backslash or a quote, which ffmpeg decodes, so the label would not end at its "
                   "first ']': write each label plainly, such as [v0]";
        case graph::Flaw::BadLabel: return "a label is empty or has no closing ']'";
        case graph::Flaw::TextAfter:
            return fmt::format("after the parameters of {} only [label] groups may follow, then ',' or ';'",
                               shown(f.name));
    }
    return {};
}

// The views point at the names inside the allow table and no text is copied. check_filter passes
// them to suggestion() when a filter is unknown.
std::vector<std::string_view> row_names() {
    std::vector<std::string_view> out;
    for (const auto& r : allow::filters::table()) out.push_back(r.name);
    return out;
}

// "enable" is appended by hand because check_filter accepts it on every row although the rows need
// not list it. Keep the two in step, or the hint will leave out a key that the gate takes.
std::string keys_hint(const FilterRow& row) {
    std::string keys;
    for (const auto& k : row.keys) keys += std::string(k.name) + ", ";
    keys += "enable";
    return fmt::format("the keys of {} are: {}", row.name, keys);
}

// One piece of the graph text to swap for a checked path. The span holds offsets into the text as
// given, with the end exclusive, and covers the whole parameter, so the new text must bring its
// own key and '='.
struct Replacement {
    graph::Span span;
    std::string text;
};


// Opens without waiting (a FIFO's open would block until a writer comes) and tells whether
// the path is a regular file; when `head` is given, reads its first bytes into it.
bool regular_file(const fs::path& path, std::string* head = nullptr) {
    fd::Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!f) return false;
    struct stat st;
    // The type is asked of the open descriptor, not of the path again, so the bytes read below
    // come from the very file that was tested.
    if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (head) {
        // Four bytes are enough because each signature in is_font is four long. A shorter file
        // shrinks the string, and a failed read empties it, so neither can match a signature.
        head->assign(4, '\0');
        const auto n = ::read(f.get(), head->data(), head->size());
        head->resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return true;
}

// TrueType, OpenType (also as a collection) and WOFF: the fonts FreeType opens as files.
// Anything else drawtext hands to fontconfig, which reads the path as a font pattern.
bool is_font(std::string_view head) {
    // The first signature holds zero bytes, so its length is given: built from the bare literal,
    // the view would stop at the first zero and be empty.
    for (std::string_view magic : {std::string_view("\x00\x01\x00\x00", 4), std::string_view("OTTO"),
                                   std::string_view("true"), std::string_view("ttcf"), std::string_view("wOFF"),
                                   std::string_view("wOF2")})
        if (head == magic) return true;
    return false;
}

// A file parameter: confined, tested, and its replacement text; gives the resolved path.
Result<std::string, Refusal> check_file(const FilterRow& row, const std::string& key, const std::string& value,
                                        const graph::Span& span, const safety::Folder& folder,
                                        std::vector<Replacement>& replacements) {
    const std::string display = fmt::format("{}.{}", row.name, key);
    // All later tests look at the path without its protocol prefix. The tests on the text run
    // first, and the file system is asked only about a path that passes them.
    auto stripped = strip_protocol(value, display);
    if (!stripped) return err(stripped.error());
    const std::string& path = *stripped;
    const allow::shape::Shape input_file{allow::shape::Kind::InputFile, 0, 0, {}};
    if (allow::shape::has_control_or_format(path))
        return err(Refusal::not_allowed(Item::Value, display, std::string(kNameCharacters)));
    if (!input_file.accepts(path)) return err(Refusal::not_allowed(Item::Value, display, shape_hint(input_file)));
    if (has_dotdot(path)) return err(Refusal::of(Kind::Confined, display));
    const std::string ext = extension_word(path);
    const bool is_subtitles = row.name == "subtitles", is_ass = row.name == "ass";
    const bool is_font_file = key == "fontfile";
    if (is_subtitles && (ext == "ass" || ext == "ssa"))
        return err(filter_read_path(display, "an .ass or .ssa file is rendered by the ass filter: write ass=<file>.ass"));
    if (is_font_file && path.find(':') != std::string::npos)
        return err(filter_read_path(display, "a font file's name holds no ':', which fontconfig reads as a font "
                                             "pattern: rename the font file"));

    // The folder reports the loaded video as an error kind of its own. It is let through here and
    // remembered in names_video, because subtitles may read the video's own track while ass may
    // not read the video at all.
    fs::path resolved;
    bool names_video = false;
    auto r = folder.resolve(file_protocol_path(path), true);
    if (r) {
        resolved = std::move(r).value();
    } else if (r.error().kind == safety::PathError::Kind::LoadedVideo) {
        resolved = *folder.video();
        names_video = true;
    } else {
        return err(Refusal::of(Kind::Confined, display));
    }

    if (is_ass && (!(ext == "ass" || ext == "ssa") || names_video))
        return err(filter_read_path(display, "ass renders a .ass or .ssa file"));
    // The loaded video skips both the extension test and the content test. Any other file must
    // pass both, so renaming some other kind of file to .srt is not enough.
    if (is_subtitles && !names_video) {
        if (ext != "srt" && ext != "vtt")
            return err(filter_read_path(
                display, "subtitles renders a .srt or .vtt file, or the loaded video's own subtitle track"));
        if (!safety::is_plain_text_subtitle(resolved))
            return err(filter_read_path(display, "the file must be an existing SubRip (a number, then a timing line "
                                                 "with -->) or WebVTT (WEBVTT) file"));
    }
    // From here on the resolved path counts, not the words the user wrote, since the resolved path
    // is what ffmpeg will be given.
    const std::string& text = resolved.native();
    if (!utf8::is_valid(text)) return err(Refusal::not_allowed(Item::Value, display, std::string(kReadableText)));
    // A folder, a FIFO or a device here would have the filter read the folder's neighbours,
    // block ffmpeg's open for ever, or read without end.
    std::string head;
    if (!regular_file(resolved, is_font_file ? &head : nullptr))
        return err(filter_read_path(display, "the file must be an existing file of the video's folder, not a folder, "
                                             "a pipe or a device"));
    if (is_font_file && !is_font(head))
        return err(filter_read_path(display, "the file must be a TrueType or OpenType font (.ttf, .otf, .ttc)"));

    // Two passes, because ffmpeg unescapes a value twice: once when it splits the graph and once
    // when the filter reads its options. The first pass covers the bytes special to the options.
    // The second adds the brackets, comma and semicolon of the graph, and covers the backslash
    // again so that those of the first pass survive the first reading.
    const std::string once = escape_bytes(text, "\\':");
    // The key is written out even where the user gave the value by position. The text returned
    // below stays unescaped, because it must equal the value that check_graph gets when it parses
    // the rewritten graph.
    replacements.push_back({span, key + "=" + escape_bytes(once, "\\':[],;")});
    return text;
}

// Whether an expression calls while(), which ffmpeg's evaluator runs until its condition
// fails: a condition that never does holds the filter inside one frame for ever.
bool calls_while(std::string_view value) {
    // These are the characters that can continue a name. One of them just before "while" makes the
    // match the tail of a longer name.
    const auto ident = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    // Each occurrence is tried, since a harmless one may come before a real call. "while (1)"
    // counts, as blanks may stand before the bracket; "meanwhile(1)" does not, because of the 'n'
    // before it; "whilex(1)" does not, because 'x' follows where '(' is needed.
    for (auto at = value.find("while"); at != std::string_view::npos; at = value.find("while", at + 1)) {
        if (at > 0 && ident(value[at - 1])) continue;
        std::size_t i = at + 5;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        if (i < value.size() && value[i] == '(') return true;
    }
    return false;
}

// Checks one parsed filter against its row of the allow table and stops at the first refusal. On
// success it gives the name and the key and value pairs as ffmpeg should see them, and adds one
// replacement for each file parameter. check_graph later compares this reading with a fresh parse,
// so graph_reading must map parameters to keys in the same way.
Result<Reading, Refusal> check_filter(std::string_view text, const graph::GraphFilter& f,
                                      const safety::Folder& folder, std::span<const catalog::Entry> installed,
                                      std::vector<Replacement>& replacements) {
    if (f.flaw != graph::Flaw::None) return err(Refusal::of(Kind::GraphSyntax, flaw_reason(f)));
    // The two differ when the name was written with escapes. Only a plainly written name is looked
    // up.
    if (f.raw_name != f.name) return err(Refusal::of(Kind::EscapedFilterName, shown(f.raw_name)));
    const FilterRow* row = allow::filters::find(f.name);
    if (!row) {
        const auto names = row_names();
        return err(Refusal::not_allowed(Item::Filter, shown(f.name), suggestion(f.name, names)));
    }
    // A filter can be allowed by the table and still be absent from the ffmpeg in use. That gets a
    // refusal of its own, so the user is not told that the filter is forbidden.
    if (std::none_of(installed.begin(), installed.end(), [&](const catalog::Entry& e) { return e.name == row->name; }))
        return err(Refusal::not_installed(Item::Filter, std::string(row->name)));
    if (f.hidden_separator) return err(Refusal::of(Kind::HiddenSeparator, std::string(row->name)));
    if (graph::has_stray_pipe(text, f)) return err(Refusal::of(Kind::GraphSyntax, std::string(kPipeOnlyInPan)));

    Reading reading{std::string(row->name), {}};
    // The value of pan is one text with its own grammar, but the parser has already split it into
    // parameters. They are joined again before the test: a bare "x" followed by key "k" with value
    // "v" becomes "x:k=v".
    if (row->pan_check) {
        std::string joined;
        for (std::size_t i = 0; i < f.parameters.size(); ++i) {
            const auto& p = f.parameters[i];
            if (i) joined += ':';
            joined += p.key ? fmt::format("{}={}", *p.key, p.value) : p.value;
        }
        if (!allow::filters::is_pan_value(joined))
            return err(Refusal::not_allowed(Item::FilterParameter, "pan", std::string(kPanHint)));
        // Pairs without a key keep an empty one here. graph_reading does the same for pan, and the
        // comparison in check_graph depends on it.
        for (const auto& p : f.parameters) reading.pairs.push_back(parameter_reading(p));
        return reading;
    }

    // Values without a name are legal only before the first named one, so at that point every
    // earlier parameter was unnamed too and the index i is also the position in row->positional.
    // With two positional names, an unnamed third parameter has i = 2 and is refused.
    bool named_seen = false;
    for (std::size_t i = 0; i < f.parameters.size(); ++i) {
        const auto& p = f.parameters[i];
        std::string key;
        if (p.key) {
            named_seen = true;
            key = *p.key;
        } else {
            if (named_seen || i >= row->positional.size())
                return err(Refusal::not_allowed(
                    Item::FilterParameter, std::string(row->name),
                    fmt::format("{} takes at most {} value(s) without a name, before any key=value: name the parameters",
                                row->name, row->positional.size())));
            key = std::string(row->positional[i]);
        }
        const std::string display = shown(fmt::format("{}.{}", row->name, key));
        const auto* allowed = row->key(key);
        // The pointer is null past the next line only for "enable", whose kind is then Any. The
        // Refused case may therefore read allowed->reason without a test.
        const KeyKind kind = allowed ? allowed->kind : KeyKind::Any;
        if (!allowed && key != "enable") return err(Refusal::not_allowed(Item::FilterParameter, display, keys_hint(*row)));
        std::string value = p.value;
        // This comes before the switch so that it covers every kind of parameter, "enable"
        // included, whose value is an expression on any filter.
        if (calls_while(value))
            return err(Refusal::not_allowed(Item::FilterParameter, display,
                                            "while() can run for ever inside one frame: write the expression without "
                                            "it"));
        switch (kind) {
            case KeyKind::Any: break;
            case KeyKind::Word:
                if (!allow::shape::is_word(value))
                    return err(Refusal::not_allowed(Item::FilterParameter, display,
                                                    "expected a number or one named constant, one word"));
                break;
            case KeyKind::Refused:
                return err(Refusal::not_allowed(Item::FilterParameter, display, std::string(allowed->reason)));
            // The reading takes the resolved path in place of the written one, because the
            // rewritten graph holds the resolved path.
            case KeyKind::File: {
                auto path = check_file(*row, key, value, p.span, folder, replacements);
                if (!path) return err(path.error());
                value = std::move(path).value();
                break;
            }
        }
        // A key given twice stays twice, in the order written, so the later comparison sees
        // repeats and order as well.
        reading.pairs.emplace_back(std::move(key), std::move(value));
    }
    return reading;
}

}  // namespace

const std::string_view kPipeOnlyInPan =
    "a '|' is accepted only in the parameters of pan, between its channel definitions";

std::pair<std::string, std::string> parameter_reading(const graph::FilterParameter& p) {
    return {p.key.value_or(std::string()), p.value};
}

// Names the parameters as check_filter does, but judges neither keys nor values. It gives nothing
// when the filter is flawed, unknown to the table, or has an unnamed value that no position
// covers. A change to the mapping in one of the two functions must be made in the other, or good
// graphs will fail the comparison in check_graph.
std::optional<Reading> graph_reading(const graph::GraphFilter& f) {
    if (f.flaw != graph::Flaw::None || f.hidden_separator || f.raw_name != f.name) return std::nullopt;
    const FilterRow* row = allow::filters::find(f.name);
    if (!row) return std::nullopt;
    Reading r{f.name, {}};
    if (row->pan_check) {
        for (const auto& p : f.parameters) r.pairs.push_back(parameter_reading(p));
        return r;
    }
    bool named_seen = false;
    for (std::size_t i = 0; i < f.parameters.size(); ++i) {
        const auto& p = f.parameters[i];
        if (p.key) {
            named_seen = true;
            r.pairs.emplace_back(*p.key, p.value);
        } else {
            if (named_seen || i >= row->positional.size()) return std::nullopt;
            r.pairs.emplace_back(std::string(row->positional[i]), p.value);
        }
    }
    return r;
}

Result<std::string, Refusal> check_graph(std::string_view graph_text, const std::optional<fs::path>& video,
                                         std::span<const catalog::Entry> installed) {
    return check_graph(graph_text, safety::Folder(video), installed);
}

// Checks each filter, puts the resolved paths into the text, then parses the result again and
// demands the same filters with the same pairs. Callers must run the returned text, not the one
// they passed in, as only the returned one holds the resolved paths.
Result<std::string, Refusal> check_graph(std::string_view graph_text, const safety::Folder& folder,
                                         std::span<const catalog::Entry> installed) {
    std::vector<Reading> checked;
    std::vector<Replacement> replacements;
    for (const auto& f : graph::graph_filters(graph_text)) {
        auto reading = check_filter(graph_text, f, folder, installed, replacements);
        if (!reading) return err(reading.error());
        checked.push_back(std::move(reading).value());
    }

    std::string rewritten(graph_text);
    // Going from the back keeps the remaining offsets valid: a longer text put at 10 to 15 does
    // not move a span at 3 to 7. This needs the replacements in ascending order, which they have
    // because filters and parameters are walked from left to right.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it)
        rewritten.replace(it->span.start, it->span.end - it->span.start, it->text);

    // If a path or its escaping changed where a parameter or filter ends, the second parse would
    // show another count, name or pair, and the graph is refused.
    const auto again = graph::graph_filters(rewritten);
    bool same = again.size() == checked.size();
    for (std::size_t i = 0; same && i < again.size(); ++i) {
        const auto r = graph_reading(again[i]);
        same = r && *r == checked[i];
    }
    if (!same) return err(Refusal::of(Kind::HiddenSeparator, "the filtergraph"));
    return rewritten;
}

// Looks for a filter that would keep the output growing without end and gives its name and a
// reason, or nothing. Filters that graph_reading cannot read are passed over, so this does not
// replace check_graph.
std::optional<std::pair<std::string, std::string>> endless_filter(std::string_view graph_text) {
    // The last match wins, as ffmpeg applies repeated options in order. The pointer leads into the
    // reading, so it must be used before that reading goes away.
    const auto given = [](const Reading& r, std::initializer_list<std::string_view> keys) -> const std::string* {
        const std::string* last = nullptr;
        for (const auto& [k, v] : r.pairs)
            if (std::find(keys.begin(), keys.end(), k) != keys.end()) last = &v;
        return last;
    };
    // Only a plain run of digits counts as finite. "3" passes, while "-1", an empty value and
    // "2+1" are all taken as endless.
    const auto counts_for_ever = [](const std::string& v) {
        return v.starts_with('-') || v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    for (const auto& f : graph::graph_filters(graph_text)) {
        const auto r = graph_reading(f);
        if (!r) continue;
        // Unlike the two filters below, apad is endless by default, so it is reported unless one
        // of its four limits is given with a value that does not start with '-'. A bare apad and
        // apad=pad_dur=-1 are both reported.
        if (r->name == "apad") {
            bool finite = false;
            for (const auto& [k, v] : r->pairs)
                if ((k == "pad_len" || k == "whole_len" || k == "pad_dur" || k == "whole_dur") && !v.starts_with('-'))
                    finite = true;
            if (!finite) return std::pair{r->name, std::string("it pads with silence for ever unless given pad_dur, "
                                                               "whole_dur, pad_len or whole_len")};
        } else if (r->name == "loop") {
            // Without the key nothing is reported, since the loop filter does not repeat by
            // default.
            if (const auto* n = given(*r, {"loop"}); n && counts_for_ever(*n))
                return std::pair{r->name, std::string("loop=") + *n + " repeats without end"};
        } else if (r->name == "tpad") {
            // A negative count of stop frames means endless padding: stop=-1 is reported and
            // stop=25 is not.
            if (const auto* n = given(*r, {"stop"}); n && n->starts_with('-'))
                return std::pair{r->name, std::string("stop=") + *n + " adds frames without end"};
        }
    }
    return std::nullopt;
}

}  // namespace cw::ffmpeg::gate
