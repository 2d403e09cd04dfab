// The command gate's analysis of a whole model-written command.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fmt/format.h>

#include "core/ffmpeg/allow/codecs.h"
#include "core/ffmpeg/allow/filters.h"
#include "core/ffmpeg/allow/formats.h"
#include "core/ffmpeg/allow/options.h"
#include "core/ffmpeg/gate.h"
#include "core/ffmpeg/graph.h"
#include "core/media/extensions.h"
#include "core/media/timecode.h"
#include "core/fd.h"
#include "core/paths.h"
#include "core/safety.h"
#include "core/utf8.h"

namespace cw::ffmpeg::gate {

namespace {

using allow::formats::FormatClass;
using allow::formats::OutputFormat;
using allow::options::OptionRow;
using allow::options::Role;
using allow::shape::Kind;
using K = Refusal::Kind;

template <class T>
using R = Result<T, Refusal>;

// The longest time and the most frames that count as an end: past them a bound is no bound
// at all (-t 99999999, color=d=86400), and a command meant to end would still write for a day.
constexpr std::uint64_t kLongestBoundSeconds = 12 * 3600;
// Twelve hours at 60 frames a second: 43200 * 60 = 2592000 frames.
constexpr std::uint64_t kMostBoundFrames = kLongestBoundSeconds * 60;

// The stream kinds a bound or a map can name: video, audio, subtitles, data.
constexpr std::string_view kStreamKinds = "vasd";

// One -map of the output, positive (a removal takes nothing out of the count).
struct Map {
    // ffmpeg's input number: 0 is the loaded video, and n is the extra input at index n - 1.
    std::optional<std::size_t> input;  // none for a graph's label
    char kind = 0;                     // v, a, s or d; 0 for every stream of the input; '?' unknown
    bool optional = false;             // a trailing '?': it may map nothing
    bool first = false;                // the kind's first stream ("0:v", "0:a:0"), not a later one
};

// What read_group learns from one run of options, either those before an extra input's -i or those
// after the last -i. The words are ready to be passed on, with graphs already rewritten; the other
// fields are the facts the end-of-output check needs later.
struct Group {
    std::vector<std::string> words;
    // The first option that repeats the input for ever, kept by name so that a refusal can quote
    // it.
    std::optional<std::string> looping;
    bool bounded = false;  // an input's -t or -to, the output's -t or -to, within the longest bound
    bool lavfi = false;
    bool shortest = false;          // the output's -shortest
    bool all_frames = false;        // the output's -frames for every stream
    // Used as a set of letters: a kind may be added twice, which does no harm because the string
    // is only searched. The same holds for the other kind strings here.
    std::string frames_kinds;       // the kinds of stream a -frames:<kind> or -vframes bounds
    std::string disabled;           // the kinds -vn, -an, -sn and -dn take out
    std::vector<Map> maps;          // the output's positive -map words
    std::string endless_kinds;      // the kinds a -vf or -af graph makes endless
    bool endless_complex = false;   // a -filter_complex graph that never ends
    std::optional<std::pair<std::string, std::string>> endless_filter;  // the first such filter, and why
};

// An extra input: whether it ends by itself, what would make it endless, and the one kind of
// stream it surely carries (0 when not known).
struct Extra {
    // Copied into Validated::inputs as well; the two lists grow together, so index n - 1 means the
    // same input in both.
    ExtraInput input;
    bool ends = true;
    // Set only for a generator with neither a usable duration nor an input bound. A timed
    // generator that is looped for ever leaves it empty and is reported through input.looping
    // instead.
    std::optional<std::string> endless_generator;
    char kind = 0;
};

// Reads a -map value into the parts the end check needs. "0:a:1?" gives input 0, kind 'a',
// optional, not first; "1" gives input 1 with kind 0, meaning the whole input. A removal ("-0:s")
// gives none, so the caller records nothing for it.
std::optional<Map> positive_map(std::string_view value) {
    if (value.starts_with('-')) return std::nullopt;
    Map m;
    m.optional = value.ends_with('?');
    if (m.optional) value.remove_suffix(1);
    // A graph's label leaves input unset and kind 0. The stream's origin is then unknown, so it is
    // never counted as one that ends and it opens the reachable kinds to all four.
    if (value.starts_with('[')) return m;
    std::size_t i = 0, index = 0;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        // Tested before the multiplication, so the index stays at or below 10000009 and cannot
        // overflow however many digits are given.
        if (index > 1'000'000) return std::nullopt;
        index = index * 10 + static_cast<std::size_t>(value[i++] - '0');
    }
    if (i == 0) return std::nullopt;
    m.input = index;
    if (i == value.size()) return m;
    const auto rest = value.substr(i + 1);
    const auto colon = rest.find(':');
    const auto first = rest.substr(0, colon);
    // ffmpeg's "V" is video without attached pictures, so for bounds and maps it counts as video.
    if (first == "V") m.kind = 'v';
    else if (first.size() == 1 && kStreamKinds.find(first[0]) != std::string_view::npos) m.kind = first[0];
    else m.kind = '?';
    // True when nothing follows the kind or exactly ":0" does, so "0:a" and "0:a:0" are first
    // while "0:a:1" is not.
    m.first = colon == std::string_view::npos || rest.substr(colon) == ":0";
    return m;
}

// Exactly twelve hours still counts, one nanosecond more does not. A time that parse cannot read
// counts as no bound, which can only make the gate refuse more.
bool within_longest(const std::string& time) {
    const auto d = media::timecode::parse(time);
    return d && (d->secs < kLongestBoundSeconds || (d->secs == kLongestBoundSeconds && d->nanos == 0));
}

// The test against the limit comes before each multiplication, so a long run of digits cannot wrap
// around to a small number. "2592000" passes, "2592001" fails in the last line, and an empty text
// or a sign fails too.
bool within_most_frames(const std::string& count) {
    std::uint64_t n = 0;
    for (char c : count) {
        if (c < '0' || c > '9' || n > kMostBoundFrames) return false;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return !count.empty() && n <= kMostBoundFrames;
}

// The one kind of stream a file surely carries, by its extension.
char kind_of_file(const fs::path& path) {
    // 0 stands for an unknown extension. Ends then treats the input as one that may supply a
    // stream of whatever kind, and never as proof that a given kind ends. Images count as video
    // because ffmpeg reads them as a video stream.
    const auto kind = media::extensions::kind_of(path);
    if (!kind) return 0;
    switch (*kind) {
        case media::MediaKind::Video: return 'v';
        case media::MediaKind::Audio: return 'a';
        case media::MediaKind::Subtitle: return 's';
        case media::MediaKind::Image: return 'v';
    }
    return 0;
}

// The kinds of stream an output of this extension can hold.
std::string_view output_kinds(const OutputFormat& format) {
    const std::string_view e = format.extension;
    // Holding video alone is what lets "-frames:v 1" bound a .png by itself: the reachable kinds
    // are "v", and that one kind has a count.
    if (e == "png" || e == "jpg" || e == "bmp" || e == "webp" || e == "gif") return "v";
    if (e == "srt" || e == "ass" || e == "vtt") return "s";
    return kStreamKinds;
}

// Decides whether the output is sure to end. It keeps references and a view, so the group, the
// extra inputs and the reachable string must outlive it; analyze_with holds all of them as locals.
struct Ends {
    const Group& out;
    const std::vector<Extra>& inputs;
    char video_kind;  // the kind the loaded video surely carries
    std::string_view reachable;  // the kinds the output may hold and the command lets through

    bool endless_kind(char k) const { return out.endless_kinds.find(k) != std::string::npos; }
    // Whether a stream of this kind both gets to the output and keeps its own end. An unknown
    // kind, 0, is never among the reachable letters and so never passes.
    bool passes(char k) const { return reachable.find(k) != std::string_view::npos && !endless_kind(k); }
    // Input 0 is the loaded video, which ends because it takes no option but -ss. A number past
    // the extra inputs is not counted as ending.
    bool input_ends(std::size_t i) const { return i == 0 || (i <= inputs.size() && inputs[i - 1].ends); }
    char input_kind(std::size_t i) const {
        if (i == 0) return video_kind;
        return i <= inputs.size() ? inputs[i - 1].kind : 0;
    }

    // Whether a stream that ends surely reaches the output, so that -shortest ends it.
    bool shortest_ends() const {
        // The reasoning below leans on -shortest stopping the output at its first finished stream,
        // so without that option it proves nothing.
        if (!out.shortest) return false;
        if (out.maps.empty()) {
            // ffmpeg picks one stream of each kind; the loaded video's own kind ends, unless
            // an endless input or graph output of the same kind may be picked instead.
            if (!passes(video_kind) || out.endless_complex) return false;
            return std::none_of(inputs.begin(), inputs.end(),
                                [&](const Extra& e) { return !e.ends && (e.kind == video_kind || e.kind == 0); });
        }
        // One mapped stream that surely ends is enough, since -shortest stops the output there. A
        // graph's label does not count, as the stream behind it may be endless.
        return std::any_of(out.maps.begin(), out.maps.end(), [&](const Map& m) {
            if (!m.input || !input_ends(*m.input)) return false;
            // An optional map may take nothing, unless it asks for the first stream of the
            // one kind its input surely has.
            if (m.optional && !(m.first && m.kind != 0 && m.kind == input_kind(*m.input) && passes(m.kind)))
                return false;
            // A map of a whole input names no kind, so it is judged by the one kind that input
            // surely has; when that is unknown the map proves nothing.
            if (m.kind == 0) return passes(input_kind(*m.input));
            // A stream chosen by its number or its metadata: any kind it may be must pass.
            if (m.kind == '?') return std::all_of(kStreamKinds.begin(), kStreamKinds.end(), [&](char k) { return passes(k); });
            // A map that matches nothing stops ffmpeg with an error, which ends it too.
            return passes(m.kind);
        });
    }

    // Whether every stream the output may hold has an end: a time bound, a frame count for
    // each stream, or -shortest with a stream that ends.
    bool bounded() const {
        // A time bound on the output or a count for every stream stops it whatever the inputs do.
        if (out.bounded || out.all_frames) return true;
        // Each reachable kind needs its own count: "-frames:v 100" alone does not bound an .mp4
        // that may also take audio, but with -an and -sn only "v" is left and it does. When no
        // kind is reachable the test holds, as there is nothing to write.
        if (std::all_of(reachable.begin(), reachable.end(),
                        [&](char k) { return out.frames_kinds.find(k) != std::string::npos; }))
            return true;
        return shortest_ends();
    }
};

std::string join(const std::vector<std::string_view>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + std::string(items[i]);
    return out;
}

// Cuts the stream specifier off: "-c:v" gives "-c", and a word without ':' comes back whole.
std::string option_name(std::string_view word) { return std::string(word.substr(0, word.find(':'))); }

bool has_name(const std::vector<catalog::Entry>& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(), [&](const catalog::Entry& e) { return e.name == name; });
}

// Builds the refusal for a word that has no row on this side of the command. The hints run from
// the most telling to the least: the option belongs on the other side, its specifier has a wrong
// form, or a similar name exists.
Refusal unknown_option(std::string_view word, Role role) {
    std::string hint;
    const std::string name = option_name(word);
    if (role == Role::Output && allow::options::lookup(word, Role::Input)) {
        hint = "an option of an extra input: write it right before that input's -i; the loaded video takes -ss alone";
    } else if (role == Role::Input && allow::options::lookup(word, Role::Output)) {
        hint = "an output option: write it after the last -i";
    } else if (allow::options::first_named(name) && word.find(':') != std::string_view::npos) {
        hint = "this option takes no stream specifier of that form";
    } else {
        // Candidates come from the same role only, so the hint does not propose an option that
        // belongs on the other side of the last -i.
        std::vector<std::string_view> names;
        for (const auto& r : allow::options::table())
            if (r.role == role) names.push_back(r.name);
        hint = suggestion(name, names);
    }
    return Refusal::not_allowed(Item::Option, shown(word), hint);
}

// Two separate questions: whether the table allows the encoder (else NotAllowed, with a near name)
// and whether this ffmpeg has it (else NotInstalled, with others to use).
R<void> check_encoder(const std::string& value, const catalog::Catalog& cat) {
    const auto table = allow::codecs::table();
    const auto* row = allow::codecs::find(value);
    if (!row) {
        std::vector<std::string_view> names;
        for (const auto& e : table) names.push_back(e.name);
        return err(Refusal::not_allowed(Item::Encoder, shown(value), suggestion(value, names)));
    }
    // "copy" tells ffmpeg not to encode at all, so it is not looked for among the installed
    // encoders; it has already had to pass the table.
    if (value == "copy" || has_name(cat.encoders, value)) return {};
    std::vector<std::string> alternatives;
    // Offers at most six encoders of the same kind, in table order, each one both allowed and
    // installed, so that following the advice does not meet the same refusal again.
    for (const auto& e : table) {
        if (alternatives.size() == 6) break;
        if (e.kind == row->kind && e.name != value && has_name(cat.encoders, e.name))
            alternatives.emplace_back(e.name);
    }
    return err(Refusal::not_installed(Item::Encoder, value, std::move(alternatives)));
}

// Checks a comma-separated list item by item, comparing the whole text between commas. The loop
// runs while start <= size so that an empty item is checked too: for "a," the second pass starts
// at 2 and looks up "".
R<void> check_bitstream_filters(std::string_view value, const catalog::Catalog& cat) {
    const auto allowed = allow::codecs::bitstream_filters();
    std::size_t start = 0;
    while (start <= value.size()) {
        auto end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        const auto name = value.substr(start, end - start);
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            const std::vector<std::string_view> names(allowed.begin(), allowed.end());
            return err(Refusal::not_allowed(Item::BitstreamFilter, shown(name), suggestion(name, names)));
        }
        if (!has_name(cat.bsfs, name)) {
            std::vector<std::string> alternatives;
            for (auto b : allowed)
                if (b != name && has_name(cat.bsfs, b)) alternatives.emplace_back(b);
            return err(Refusal::not_installed(Item::BitstreamFilter, std::string(name), std::move(alternatives)));
        }
        start = end + 1;
    }
    return {};
}

// Checks one option's value against its row and the installed ffmpeg. When the row has a shape the
// token must carry a value, since it is read without a test; analyze_with attaches it while
// splitting the words.
R<void> check_row(const OptionRow& row, const Token& token, Role role, const catalog::Catalog& cat) {
    if (row.name != "-i") {
        // If ffmpeg and the table disagreed on whether a value follows, ffmpeg would split the
        // words differently from the gate and what was checked would not be what runs. An option
        // without a known arity is refused for the same reason.
        const auto arity = cat.option_arity(row.name);
        if (!arity || *arity != row.shape.has_value()) return err(Refusal::of(K::ArityMismatch, std::string(row.name)));
    }
    if (!row.shape) return {};
    const auto& value = *token.value;
    if (!row.shape->accepts(value)) {
        if (row.name == "-f" && role == Role::Input)
            return err(Refusal::not_allowed(Item::InputFormat, shown(value),
                                            "only -f lavfi is accepted before an extra -i, for the anullsrc or color "
                                            "generator; a file is opened by its own content"));
        return err(Refusal::not_allowed(Item::Value, shown(token.word), shape_hint(*row.shape)));
    }
    // For encoders and bitstream filters a well-formed value is not enough: the names in it must
    // also be allowed and installed.
    if (row.shape->kind == Kind::Encoder) return check_encoder(value, cat);
    if (row.shape->kind == Kind::BitstreamFilters) return check_bitstream_filters(value, cat);
    return {};
}

// Checks a run of options for one role in order, stopping at the first refusal, and returns the
// words to pass on with the facts about bounds and loops. The expected muxer matters for the
// output alone; extra inputs pass an empty one.
R<Group> read_group(const std::vector<Token>& tokens, Role role, std::string_view expected_muxer,
                    const safety::Folder& folder, const catalog::Catalog& cat) {
    Group g;
    for (const auto& token : tokens) {
        const OptionRow* row = allow::options::lookup(token.word, role);
        if (!row) {
            // Global options are accepted on either side, but they are checked and then left out
            // of the group's words, so they do not reach the validated command.
            const OptionRow* global = allow::options::lookup(token.word, Role::Global);
            if (!global) return err(unknown_option(token.word, role));
            if (global->shape && !global->shape->accepts(*token.value))
                return err(Refusal::not_allowed(Item::Value, shown(token.word), shape_hint(*global->shape)));
            // An output -f that repeats the muxer chosen from the extension is harmless and is
            // dropped like the other global options; a different one would contradict that choice.
            if (role == Role::Output && global->name == "-f" && *token.value != expected_muxer)
                return err(Refusal::not_allowed(
                    Item::Muxer, shown(*token.value),
                    fmt::format("the program picks the muxer from the output's extension ({}): leave -f out",
                                expected_muxer)));
            continue;
        }
        if (auto ok = check_row(*row, token, role, cat); !ok) return err(ok.error());
        // Graphs are exempt here because pan separates its channel definitions with '|';
        // check_graph judges the character there.
        if (token.value && row->shape->kind != Kind::Filtergraph && token.value->find('|') != std::string::npos)
            return err(Refusal::not_allowed(Item::Value, shown(token.word), std::string(kPipeOnlyInPan)));

        const std::string_view n = row->name;
        const auto colon = token.word.find(':');
        // What follows the first ':', so "-frames:v" gives "v" and "-frames:v:0" gives "v:0". The
        // latter is longer than one letter, matches no kind below and therefore bounds nothing.
        // The view points into the token, which outlives it.
        const std::string_view spec =
            colon == std::string::npos ? std::string_view() : std::string_view(token.word).substr(colon + 1);
        if (role == Role::Output) {
            // A longer time is still passed on as written; it merely does not count as a bound, so
            // it cannot excuse an endless input.
            if ((n == "-t" || n == "-to") && within_longest(*token.value)) g.bounded = true;
            if (n == "-frames" && within_most_frames(*token.value)) {
                // A count for one kind bounds that kind only; one for a single stream bounds none.
                if (spec.empty()) g.all_frames = true;
                else if (spec == "V") g.frames_kinds += 'v';
                else if (spec.size() == 1 && kStreamKinds.find(spec[0]) != std::string_view::npos) g.frames_kinds += spec[0];
            }
            // The older spelling of -frames:v, so it bounds video and no other kind.
            if (n == "-vframes" && within_most_frames(*token.value)) g.frames_kinds += 'v';
            if (n == "-vn") g.disabled += 'v';
            if (n == "-an") g.disabled += 'a';
            if (n == "-sn") g.disabled += 's';
            if (n == "-dn") g.disabled += 'd';
            if (n == "-shortest") g.shortest = true;
            if (n == "-map")
                if (auto m = positive_map(*token.value)) g.maps.push_back(*m);
        } else {
            // Here the bound limits this one input, which makes a looped file or an untimed
            // generator end; it says nothing about the output as a whole.
            if ((n == "-t" || n == "-to") && within_longest(*token.value)) g.bounded = true;
            if (n == "-f") g.lavfi = true;
            // -loop 1 repeats a picture and a negative -stream_loop repeats a file without end. A
            // positive -stream_loop count is finite and is not recorded.
            if (!g.looping && ((n == "-loop" && *token.value == "1") || (n == "-stream_loop" && token.value->starts_with('-'))))
                g.looping = std::string(n);
        }

        g.words.push_back(token.word);
        if (!token.value) continue;
        if (row->shape->kind == Kind::Filtergraph) {
            // check_graph comes first because endless_filter expects an accepted graph. Both read
            // the model's text, but only the checked and rewritten graph goes into the words.
            auto graph = check_graph(*token.value, folder, cat.filters);
            if (!graph) return err(graph.error());
            if (auto endless = endless_filter(*token.value)) {
                // -vf and -af shape one kind of stream; a complex graph's outputs are unknown.
                if (n == "-vf" || (n == "-filter" && (spec == "v" || spec == "V"))) g.endless_kinds += 'v';
                else if (n == "-af" || (n == "-filter" && spec == "a")) g.endless_kinds += 'a';
                else if (n == "-filter" && spec.size() == 1 && kStreamKinds.find(spec[0]) != std::string_view::npos)
                    g.endless_kinds += spec[0];
                else if (n == "-filter") g.endless_kinds += kStreamKinds;
                else g.endless_complex = true;
                // The first endless filter is the one a refusal names, while the kinds above go on
                // adding up over all the graphs.
                if (!g.endless_filter) g.endless_filter = std::move(endless);
            }
            g.words.push_back(std::move(graph).value());
        } else {
            g.words.push_back(*token.value);
        }
    }
    return g;
}

struct Generator {
    GeneratorSource source;
    std::string name;
    // It must also fit the longest bound: color=d=86400 leaves this false, so without an input -t
    // or -to the generator counts as endless.
    bool timed = false;  // a duration that is not negative
};

// Accepts a lavfi input only as one known generator whose parameters are all named. The text is
// kept as written in the source, which is why escapes, hidden separators and labels are refused
// here and not rewritten.
R<Generator> check_generator(const std::string& value, const catalog::Catalog& cat) {
    const auto filters = graph::graph_filters(value);
    // A bracket is refused wherever it stands, even inside a value, so no label can enter; the
    // count then rules out both an empty text and a chain of filters.
    if (value.find_first_of("[]") != std::string::npos || filters.size() != 1 ||
        filters.front().flaw != graph::Flaw::None)
        return err(Refusal::not_allowed(Item::LavfiGenerator, "",
                                        "a lavfi input is one generator, anullsrc or color, with key=value parameters "
                                        "and no label"));
    const auto& f = filters.front();
    // The names differ when the written one holds escapes that parsing removed; such a name is
    // refused before it is looked up.
    if (f.raw_name != f.name) return err(Refusal::of(K::EscapedFilterName, shown(f.raw_name)));
    const auto* row = allow::filters::find_generator(f.name);
    if (!row) {
        std::vector<std::string_view> names;
        for (const auto& g : allow::filters::generators()) names.push_back(g.name);
        return err(Refusal::not_allowed(Item::LavfiGenerator, shown(f.name), suggestion(f.name, names)));
    }
    if (f.hidden_separator) return err(Refusal::of(K::HiddenSeparator, std::string(row->name)));
    const allow::shape::Shape time{Kind::Time, 0, 0, {}};
    bool timed = false;
    // timed is overwritten at each duration, so "d=5:d=-1" goes from true to false and the
    // generator counts as endless.
    for (const auto& p : f.parameters) {
        // The last duration given is the one the generator keeps; a negative one runs for ever.
        if (p.key && (*p.key == "d" || *p.key == "duration"))
            timed = time.accepts(p.value) && !p.value.starts_with('-') && within_longest(p.value);
        const auto* key = p.key ? row->key(*p.key) : nullptr;
        // A positional value has no key and is refused. "enable" passes without being in the
        // generator's own keys, and a key of kind Word needs a value that is one word.
        const bool ok = p.key && (*p.key == "enable" ||
                                  (key && (key->kind != allow::filters::KeyKind::Word || allow::shape::is_word(p.value))));
        if (!ok) {
            std::vector<std::string_view> keys;
            for (const auto& k : row->keys) keys.push_back(k.name);
            return err(Refusal::not_allowed(
                Item::LavfiGenerator, std::string(row->name),
                "name every parameter with one of its keys (" + join(keys) + "), a number being one word"));
        }
    }
    if (!cat.has_filter(row->name)) {
        std::vector<std::string> other;
        for (const auto& g : allow::filters::generators())
            if (g.name != row->name && cat.has_filter(g.name)) other.emplace_back(g.name);
        return err(Refusal::not_installed(Item::LavfiGenerator, std::string(row->name), std::move(other)));
    }
    return Generator{GeneratorSource{value}, std::string(row->name), timed};
}

// Whether a path names something other than a regular file: a folder, a FIFO (whose open
// would block ffmpeg for ever) or a device. A path that names nothing yet is not judged:
// an earlier job may make it.
bool exists_but_not_regular(const fs::path& path) {
    // O_NONBLOCK lets the open of a FIFO return at once although nobody writes to it, and O_NOCTTY
    // keeps a terminal from becoming the program's controlling one.
    fd::Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // Only a missing file is let through. Another failure, such as a denied permission, leaves the
    // kind of file unknown and counts as not regular.
    if (!f) return errno != ENOENT;
    struct stat st;
    // Asks the open descriptor and not the path again, so the answer is about the very file that
    // was opened.
    return ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode);
}

// Turns the options gathered before a -i, and its value, into an extra input. The options come
// first because -f lavfi decides whether the value is a generator's text or a file name, and the
// two are checked in wholly different ways.
R<Extra> read_extra_input(const std::vector<Token>& pending, const Token& input, const safety::Folder& folder,
                          const catalog::Catalog& cat) {
    auto group = read_group(pending, Role::Input, {}, folder, cat);
    if (!group) return err(group.error());
    // analyze_with splits at option names without their specifier, so "-i:v" also arrives here;
    // only the plain word is an input.
    if (input.word != "-i") return err(unknown_option(input.word, Role::Input));
    if (!group->lavfi && allow::shape::has_control_or_format(*input.value))
        return err(Refusal::not_allowed(Item::Value, "-i", std::string(kNameCharacters)));
    if (auto ok = check_row(*allow::options::lookup("-i", Role::Input), input, Role::Input, cat); !ok)
        return err(ok.error());
    ExtraInput in{std::move(group->words), FileSource{}, group->looping, group->bounded};
    // A loop with its own -t or -to ends: "-loop 1 -t 5" shows a picture for five seconds.
    const bool loops_for_ever = in.looping && !in.bounded;
    if (group->lavfi) {
        auto gen = check_generator(*input.value, cat);
        if (!gen) return err(gen.error());
        in.source = std::move(gen->source);
        const bool timed = gen->timed || in.bounded;
        // color makes pictures and anullsrc makes silence. It is read here because the name may be
        // moved away in the return below.
        const char kind = gen->name == "color" ? 'v' : 'a';
        return Extra{std::move(in), timed && !loops_for_ever,
                     timed ? std::nullopt : std::optional<std::string>(std::move(gen->name)), kind};
    }
    auto stripped = strip_protocol(*input.value, "-i");
    if (!stripped) return err(stripped.error());
    const auto ext = allow::formats::extension(*stripped);
    if (!ext || !allow::formats::is_input_extension(*ext)) {
        // The extension is judged from the text alone, before the folder is touched, so that a
        // wrong type gets its own advice and not a message about the path.
        const std::string word = extension_word(*stripped);
        std::string hint;
        if (auto a = advice(word)) {
            hint = std::string(*a);
        } else {
            const auto exts = allow::formats::input_extensions();
            hint = "an extra input is a file of one of these extensions: " +
                   join(std::vector<std::string_view>(exts.begin(), exts.end()));
        }
        return err(Refusal::not_allowed(Item::InputExtension, word, hint));
    }
    const bool picture = allow::formats::is_image_input(*stripped);
    auto path = input_path(folder, *stripped);
    if (!path) return err(path.error());
    // Tested on the resolved path, since its folders can hold invalid bytes even when the word
    // itself does not.
    if (!utf8::is_valid(path->native())) return err(Refusal::not_allowed(Item::Value, "-i", std::string(kReadableText)));
    // This opens the file, so it comes after input_path has confined the path to the video's
    // folder.
    if (exists_but_not_regular(*path))
        return err(Refusal::not_allowed(Item::Value, "-i",
                                        "the file must be a regular file of the video's folder, not a folder, a pipe "
                                        "or a device"));
    // Taken before the path is moved into the source on the next line.
    const char kind = kind_of_file(*path);
    in.source = FileSource{std::move(path).value(), picture};
    return Extra{std::move(in), !loops_for_ever, std::nullopt, kind};
}

// What the output name decides. On success format is set, because each branch of read_output
// without a matching row returns a refusal.
struct Output {
    fs::path path;
    const OutputFormat* format = nullptr;
    OutputKind kind = OutputKind::OneFile;
    // The muxer ffmpeg is to use, which for parts is not the format's own but "segment".
    std::string muxer;
};

// The part of an output name the command chose: a name inside the video's folder is given
// from the root, and the folder's own name ("50%", "Talk, Part 2: Intro") is nobody's word.
std::string written_part(const std::string& name, const fs::path& video) {
    // A relative name was written by the command in full, so it is judged in full.
    if (!name.starts_with('/')) return name;
    const fs::path folder = safety::normalize(video.parent_path());
    const fs::path path = safety::normalize(fs::path(name));
    // For an absolute name outside the folder the whole text is returned and checked as the
    // command's own.
    if (!folder.is_absolute() || !safety::contains(folder, path)) return name;
    // Drops as many leading components as the folder has: with the video in /v/50%, the name
    // /v/50%/cut.mp4 gives "cut.mp4", and the folder's '%' is not held against the command.
    const auto skip = paths::components(folder).size();
    const auto parts = paths::components(path);
    std::string out;
    for (std::size_t i = skip; i < parts.size(); ++i) out += (out.empty() ? "" : "/") + parts[i];
    return out;
}

// Decides the output's path, kind and muxer from its name alone, before the options are read. The
// folder must have been made from a video, as its path is read without a test.
R<Output> read_output(const safety::Folder& folder, std::string_view output_name) {
    const fs::path& video = *folder.video();
    auto stripped = strip_protocol(output_name, "output");
    if (!stripped) return err(stripped.error());
    std::string name = std::move(stripped).value();
    const std::string written = written_part(name, video);
    if (allow::shape::has_control_or_format(written))
        return err(Refusal::not_allowed(Item::Value, "output", std::string(kNameCharacters)));
    // A backslash counts as a separator as well, so a '%' in front of one is refused too.
    const auto slash = written.find_last_of("/\\");
    if (slash != std::string::npos && has_percent(std::string_view(written).substr(0, slash)))
        return err(Refusal::not_allowed(Item::Value, "output",
                                        "a '%' belongs in the file name only, as one %0Nd counter: name the folder "
                                        "without it"));
    Output out;
    out.format = allow::formats::output_format(name);
    const bool percent = has_percent(name);
    // No '%' means one file. With a valid counter the format's class decides: frame_%04d.png is a
    // picture series, a container gives parts, and a SingleFile format falls through to the
    // refusal.
    if (!percent && out.format) {
        out.kind = OutputKind::OneFile;
    } else if (percent && out.format && allow::formats::has_sequence_counter(name) &&
               out.format->format_class != FormatClass::SingleFile) {
        out.kind = out.format->format_class == FormatClass::PictureSeries ? OutputKind::PictureSeries : OutputKind::Parts;
    } else if (percent) {
        return err(Refusal::not_allowed(Item::OutputExtension, extension_word(name),
                                        "a counter is %0Nd (N from 1 to 9), with .png or .jpg for an image series or "
                                        "a container for parts"));
    } else {
        const std::string word = extension_word(name);
        std::string hint;
        if (auto a = advice(word)) {
            hint = std::string(*a);
        } else {
            std::vector<std::string_view> exts;
            for (const auto& r : allow::formats::output_table()) exts.push_back(r.extension);
            hint = "the output's extension picks its format, one of: " + join(exts);
        }
        return err(Refusal::not_allowed(Item::OutputExtension, word, hint));
    }

    // ffmpeg would read a word that begins with '-' as an option, so "-a.mp4" becomes "./-a.mp4",
    // the same file under a name that cannot be mistaken.
    if (name.starts_with('-')) name = "./" + name;
    auto resolved = folder.resolve(file_protocol_path(name), false);
    if (!resolved) {
        // Writing over the loaded video gets its own refusal; the other path errors are reported
        // as leaving the folder.
        if (resolved.error().kind == safety::PathError::Kind::LoadedVideo)
            return err(Refusal::of(K::SameFile, "output"));
        return err(Refusal::of(K::Confined, "output"));
    }
    out.path = std::move(resolved).value();
    // Looks at the resolved folder, which the command did not choose and which the checks on the
    // written part skipped on purpose. The image2 muxer would still expand a '%' in it.
    if (out.kind == OutputKind::OneFile && out.format->muxer == "image2" &&
        has_percent(out.path.parent_path().native()))
        return err(Refusal::not_allowed(Item::OutputExtension, std::string(out.format->extension),
                                        "the video's folder name holds a '%', which the image2 muxer reads as a "
                                        "counter: write one picture as .webp, or a series named frame_%04d.png"));
    // The segment muxer cuts the output into files and writes each in the container's format,
    // which is why parts later need two muxers to be installed.
    out.muxer = out.kind == OutputKind::Parts           ? "segment"
                : out.kind == OutputKind::PictureSeries ? "image2"
                                                        : std::string(out.format->muxer);
    return out;
}

// Refuses a muxer this ffmpeg lacks. The alternatives are extensions such as ".mkv" and not muxer
// names, since the extension is what a command can change; they share the format class, are listed
// once each and stop at six.
R<void> check_muxer(std::string_view muxer, FormatClass cls, const catalog::Catalog& cat) {
    if (has_name(cat.muxers, muxer)) return {};
    std::vector<std::string> alternatives;
    for (const auto& r : allow::formats::output_table()) {
        if (alternatives.size() == 6) break;
        const std::string ext = "." + std::string(r.extension);
        if (r.format_class == cls && r.muxer != muxer && has_name(cat.muxers, r.muxer) &&
            std::find(alternatives.begin(), alternatives.end(), ext) == alternatives.end())
            alternatives.push_back(ext);
    }
    return err(Refusal::not_installed(Item::Muxer, std::string(muxer), std::move(alternatives)));
}

}  // namespace

bool names_loaded_video(const fs::path& video, std::string_view word) {
    return names_loaded_video(safety::Folder(video), word);
}

// A word with a refused protocol or a path outside the folder is simply not the video.
// analyze_with then reads it as an extra input, where the same checks produce the refusal to show.
bool names_loaded_video(const safety::Folder& folder, std::string_view word) {
    auto stripped = strip_protocol(word);
    if (!stripped) return false;
    auto path = input_path(folder, *stripped);
    return path && safety::same_path(*path, *folder.video());
}

// Works in one pass: the output name first, then the words, where the options before each -i
// belong to that input and those left at the end to the output. Last come the checks that need the
// whole command: seeks, shared files, whether the output ends, and the muxers. The first refusal
// stops it.
Result<Validated, Refusal> analyze_with(const std::vector<std::string>& words, const fs::path& video,
                                        std::string_view output_name, const std::vector<Duration>& program_seeks,
                                        const catalog::Catalog& cat) {
    // One look at the folder for every path the command names.
    const safety::Folder folder(video);
    // Read before the words because the output options are checked against the muxer it picks.
    auto output = read_output(folder, output_name);
    if (!output) return err(output.error());

    Validated v;
    v.video = video;
    v.output = output->path;
    v.format = *output->format;
    v.kind = output->kind;

    std::vector<Token> pending;
    std::vector<Extra> extras;
    std::optional<std::string> seek_text;
    // Only the first -i can be the loaded video, which keeps it as ffmpeg's input 0. When the
    // command leaves it out, or names it again later, that -i is an extra input.
    bool video_may_come = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Values are taken together with their option below, so a word met here must be an option;
        // a bare "-" is refused as well.
        if (w.size() < 2 || w[0] != '-') return err(Refusal::of(K::StrayWord));
        const std::string name = option_name(w);
        if (name == "-y") return err(Refusal::of(K::Overwrite));
        // The role is not known until the next -i or the end, so this row only tells whether the
        // word is known and takes a value. The lookup by role follows in read_group.
        const OptionRow* row = allow::options::first_named(name);
        if (!row) return err(unknown_option(w, Role::Output));
        Token token{w, std::nullopt};
        if (row->shape) {
            if (i + 1 == words.size())
                return err(Refusal::not_allowed(Item::Value, shown(w), "the option needs a value"));
            // The next word is the value even when it begins with '-', as in "-map -0:s".
            token.value = words[++i];
        }
        if (name != "-i") {
            pending.push_back(std::move(token));
            continue;
        }
        if (video_may_come && w == "-i" && names_loaded_video(folder, *token.value)) {
            // Exactly one plain -ss may stand before the loaded video. Its text is kept for the
            // command and its parsed time for v.seek, and the two are set together.
            if (pending.size() == 1 && pending[0].word == "-ss") {
                if (auto ok = check_row(*allow::options::lookup("-ss", Role::Input), pending[0], Role::Input, cat); !ok)
                    return err(ok.error());
                const auto seek = media::timecode::parse(*pending[0].value);
                if (!seek)
                    return err(Refusal::not_allowed(Item::Value, "-ss",
                                                    "expected a time from the video's start such as 90, 1.5 or "
                                                    "00:01:30, without a sign nor a unit"));
                seek_text = *pending[0].value;
                v.seek = *seek;
            } else if (!pending.empty()) {
                // Names the first option that is not -ss; when there are several -ss and nothing
                // else, the last of them is named.
                auto first = std::find_if(pending.begin(), pending.end(), [](const Token& t) { return t.word != "-ss"; });
                const Token& named = first != pending.end() ? *first : pending.back();
                return err(Refusal::not_allowed(Item::Option, shown(named.word),
                                                "the loaded video takes one input option, -ss <time>, right before "
                                                "its -i (a fast seek); write every other option after the last -i"));
            }
            v.names_video = true;
        } else {
            auto in = read_extra_input(pending, token, folder, cat);
            if (!in) return err(in.error());
            // Copied before the Extra is moved into the second list on the next line.
            v.inputs.push_back(in->input);
            extras.push_back(std::move(in).value());
        }
        pending.clear();
        video_may_come = false;
    }

    // After the last -i the pending tokens are the output's options. They are passed by reference
    // and stay intact, as the -to check below reads them again.
    auto out_group = read_group(pending, Role::Output, output->muxer, folder, cat);
    if (!out_group) return err(out_group.error());
    // Moves the words alone; the group's other fields are still needed to judge whether the output
    // ends.
    v.output_words = std::move(out_group->words);

    // Without a seek in the command, each of the program's seeks becomes one "-ss <time>" pair,
    // checked like a written one. A written seek and program seeks are never combined.
    if (!v.seek) {
        const auto* ss = allow::options::lookup("-ss", Role::Input);
        for (const auto& s : program_seeks) {
            Token t{"-ss", media::timecode::format(s)};
            if (auto ok = check_row(*ss, t, Role::Input, cat); !ok) return err(ok.error());
            v.video_words.push_back(t.word);
            v.video_words.push_back(*t.value);
        }
    } else if (!program_seeks.empty()) {
        return err(Refusal::not_allowed(Item::Option, "-ss",
                                        "the program seeks the loaded video itself for this command: write the start "
                                        "as an output -ss, after the last -i, and leave the video's -i out"));
    } else if (std::any_of(pending.begin(), pending.end(), [](const Token& t) { return option_name(t.word) == "-to"; })) {
        return err(Refusal::not_allowed(Item::Option, "-to",
                                        "with -ss before the loaded video's -i, -to would count from that seek point, "
                                        "not from the video's start: give the length with -t"));
    } else {
        v.video_words = {"-ss", *seek_text};
    }

    // read_output has only ruled out the loaded video, so each extra file is compared here;
    // otherwise ffmpeg would write over a file it is still reading.
    for (const auto& in : v.inputs)
        if (const auto* f = std::get_if<FileSource>(&in.source); f && safety::same_file(v.output, f->path))
            return err(Refusal::of(K::SameFile, "-i"));
    // The kinds that may reach the output: those its format holds and the command lets
    // through, and of them only those the maps name when each names one kind (ffmpeg's own
    // choice takes no data stream).
    std::string mapped = "vas";
    if (!out_group->maps.empty()) {
        mapped.clear();
        for (const auto& m : out_group->maps) {
            // One map whose kind is unknown may bring in a stream of whatever kind, so the maps no
            // longer narrow anything and the loop can stop.
            if (!m.input || m.kind == 0 || m.kind == '?') {
                mapped = std::string(kStreamKinds);
                break;
            }
            mapped += m.kind;
        }
    }
    // For an .mp4 with "-map 0:v -map 1:a" this gives "va"; without maps and with -an it gives
    // "vs". It must stay alive as long as ends, which holds a view of it.
    std::string reachable;
    for (char k : output_kinds(*output->format))
        if (out_group->disabled.find(k) == std::string::npos && mapped.find(k) != std::string::npos) reachable += k;
    // A video whose extension is not known as audio is taken to carry video.
    const Ends ends{*out_group, extras, kind_of_file(video) == 'a' ? 'a' : 'v', reachable};
    // Lacking a proven bound is no fault in itself: a plain conversion ends with its input. The
    // command is refused only if it also holds an unbounded loop, a generator without a time or an
    // endless filter.
    if (!ends.bounded()) {
        for (const auto& in : v.inputs)
            if (in.looping && !in.bounded) return err(Refusal::of(K::EndlessLoop, *in.looping));
        for (const auto& e : extras)
            if (e.endless_generator) return err(Refusal::of(K::EndlessGenerator, *e.endless_generator));
        if (out_group->endless_filter) {
            auto r = Refusal::of(K::EndlessFilter, out_group->endless_filter->first);
            r.hint = out_group->endless_filter->second;
            return err(r);
        }
    }
    // The class only steers the alternatives: a command that asks for parts or a series is offered
    // formats that can do the same.
    const FormatClass cls = output->kind == OutputKind::Parts           ? FormatClass::Container
                            : output->kind == OutputKind::PictureSeries ? FormatClass::PictureSeries
                                                                        : output->format->format_class;
    if (auto ok = check_muxer(output->muxer, cls, cat); !ok) return err(ok.error());
    // Parts are cut by the segment muxer but written by the container's own, so both must be
    // installed.
    if (output->kind == OutputKind::Parts)
        if (auto ok = check_muxer(output->format->muxer, FormatClass::Container, cat); !ok) return err(ok.error());
    return v;
}

}  // namespace cw::ffmpeg::gate
