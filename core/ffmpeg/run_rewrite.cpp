/*
 * Turns a one-pass loudnorm filter into one that is given measured values. loudnorm_substitution
 * first asks loudnorm_qualifies whether the filter surely reads the track that will be measured,
 * then runs the loudness detection over the command's own range and hands the numbers to
 * apply_measurement, which edits the graph text and reads it back. Any doubt on the way gives
 * nothing, and the caller then runs the checked words as they are. replace_output_options later
 * puts the new words into the full argument list.
 */
#include "core/ffmpeg/run_rewrite.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/ffmpeg/allow/filters.h"
#include "core/ffmpeg/allow/options.h"
#include "core/ffmpeg/detect.h"
#include "core/ffmpeg/gate.h"
#include "core/ffmpeg/graph.h"
#include "core/ffmpeg/probe.h"
#include "core/log.h"

namespace cw::ffmpeg::run {

namespace {

constexpr const char* kTarget = "clipwright_core::ffmpeg::run";

// Only a named parameter counts; a value given by position has no key and is passed over.
bool has_measured_i(const graph::GraphFilter& f) {
    return std::any_of(f.parameters.begin(), f.parameters.end(),
                       [](const graph::FilterParameter& p) { return p.key && *p.key == "measured_I"; });
}

// measured_I is the mark of a filter that already has its measurement, so such a filter is left
// alone.
bool is_one_pass_loudnorm(const graph::GraphFilter& f) { return f.name == "loudnorm" && !has_measured_i(f); }

// Empty text gives false, although all_of alone would accept it.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Offset just past the filter's name within [start, end): leading white space and "[...]"
// labels skipped, trailing white space and "[...]" labels removed.
std::size_t name_end(std::string_view text, std::size_t start, std::size_t end) {
    std::size_t b = start;
    while (true) {
        while (b < end && is_ws(text[b])) ++b;
        if (b < end && text[b] == '[') {
            const auto close = text.find(']', b);
            if (close == std::string_view::npos || close >= end) break;
            b = close + 1;
            continue;
        }
        break;
    }
    // In "[0:a]loudnorm[out]" the first loop stops at 5, and this one steps back from 18 over
    // "[out]" to 13, where "=..." can be inserted. The `open < b` test keeps it from running into
    // the leading labels, and an unpaired bracket ends the search.
    std::size_t e = end;
    while (true) {
        while (e > b && is_ws(text[e - 1])) --e;
        if (e > b && text[e - 1] == ']') {
            const auto open = text.rfind('[', e - 1);
            if (open == std::string_view::npos || open < b) break;
            e = open;
            continue;
        }
        break;
    }
    return e;
}

// The allow table in the shape the graph check takes, with only the names filled in.
std::vector<catalog::Entry> allowed_filters() {
    std::vector<catalog::Entry> out;
    for (const auto& r : allow::filters::table()) out.push_back({std::string(r.name), "", {}, ""});
    return out;
}

// An edit to the original graph text: bytes [start, end) give way to `text`. With start equal to
// end it is a pure insertion.
struct Rewrite {
    std::size_t start = 0, end = 0;
    std::string text;
};

// The rewritten graph, or nothing when no loudnorm in it was rewritten.
std::optional<std::string> rewrite_graph(const std::string& graph_text, const Measured& m) {
    std::vector<Rewrite> rewrites;
    for (const auto& f : graph::graph_filters(graph_text)) {
        // A filter whose text has a flaw or a hidden separator is not edited, since its offsets
        // and parameters could not be relied on.
        if (!is_one_pass_loudnorm(f) || f.hidden_separator || f.flaw != graph::Flaw::None) continue;
        // Parameters given by position rule the filter out; the loop below relies on this when it
        // dereferences each key.
        if (!std::all_of(f.parameters.begin(), f.parameters.end(), [](const auto& p) { return p.key.has_value(); }))
            continue;
        const std::size_t ps = f.extent.start, pe = f.extent.end;

        // Kept parameters are written from their own raw text, so nothing a value's escapes
        // hide is ever decoded into the graph.
        std::vector<std::string> list;
        // These remember which keys were already present, so that each is replaced in place and
        // not written twice. An existing `linear` keeps its own value, even "linear=false".
        bool tp = false, lra = false, thresh = false, linear = false;
        for (const auto& p : f.parameters) {
            const std::string& key = *p.key;
            const std::string raw = graph_text.substr(p.span.start, p.span.end - p.span.start);
            if (key == "print_format") continue;
            if (key == "measured_TP") {
                list.push_back("measured_TP=" + decimal(m.true_peak));
                tp = true;
            } else if (key == "measured_LRA") {
                list.push_back("measured_LRA=" + decimal(m.range));
                lra = true;
            } else if (key == "measured_thresh") {
                // The threshold is not measured: it is taken as 10 below the integrated loudness,
                // so -23.1 gives -33.1.
                list.push_back("measured_thresh=" + decimal(m.integrated - 10));
                thresh = true;
            } else {
                if (key == "linear") linear = true;
                list.push_back(raw);
            }
        }
        // Always appended, because a filter that already has this key never gets here. With -23.1,
        // -4.2 and 7 measured, "I=-16:print_format=json" becomes
        // "I=-16:measured_I=-23.1:measured_TP=-4.2:measured_LRA=7:measured_thresh=-33.1:linear=true".
        list.push_back("measured_I=" + decimal(m.integrated));
        if (!tp) list.push_back("measured_TP=" + decimal(m.true_peak));
        if (!lra) list.push_back("measured_LRA=" + decimal(m.range));
        if (!thresh) list.push_back("measured_thresh=" + decimal(m.integrated - 10));
        if (!linear) list.push_back("linear=true");
        std::string joined = fmt::format("{}", fmt::join(list, ":"));

        // Existing parameters are replaced as one stretch, from the first to the last. An empty
        // argument part takes the list at its start, and a bare name gets "=" as well, ahead of
        // any output labels.
        if (!f.parameters.empty()) {
            rewrites.push_back({f.parameters.front().span.start, f.parameters.back().span.end, std::move(joined)});
        } else if (f.arguments) {
            rewrites.push_back({f.arguments->start, f.arguments->start, std::move(joined)});
        } else {
            const auto at = name_end(graph_text, ps, pe);
            rewrites.push_back({at, at, "=" + joined});
        }
    }
    if (rewrites.empty()) return std::nullopt;
    std::string out = graph_text;
    // Applied from the last edit to the first: a change of length then moves only text that is
    // already done, and the earlier offsets stay true.
    for (auto it = rewrites.rbegin(); it != rewrites.rend(); ++it) out.replace(it->start, it->end - it->start, it->text);
    return out;
}

// The rewritten graph reads as the same filters with no separator hidden, passes the
// graph check, and its loudnorm holds the measured values.
bool reads_back(const std::string& before, const std::string& after, const std::optional<fs::path>& video) {
    // The check must also give back the very same text; a graph it would alter is not accepted.
    auto checked = gate::check_graph(after, video, allowed_filters());
    if (!checked || *checked != after) return false;
    const auto a = graph::graph_filters(before), b = graph::graph_filters(after);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].inputs != b[i].inputs || b[i].hidden_separator) return false;
        // A loudnorm that rewrite_graph skipped has no measured_I and fails here, so a graph never
        // ends up with only some of its loudnorms measured.
        if (a[i].name == "loudnorm" && !has_measured_i(b[i])) return false;
    }
    return true;
}

}  // namespace

// At most two decimals with no trailing zeros: -23.1 gives "-23.1" and 7 gives "7". For -0.004 the
// text goes from "-0.00" to "-0", which is then written as "0".
std::string decimal(double value) {
    std::string s = fmt::format("{:.2f}", value);
    if (s.find('.') != std::string::npos) {
        while (s.ends_with('0')) s.pop_back();
        if (s.ends_with('.')) s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

// Offsets are bytes into `graph`, in the order syntax_characters reports them.
std::vector<std::size_t> graph_separators(std::string_view graph) {
    std::vector<std::size_t> out;
    for (const auto& [off, c] : graph::syntax_characters(graph))
        if (c == ',' || c == ';') out.push_back(off);
    return out;
}

// Gives the indices of the graph values. Each is at least 1 and has its option right before it,
// which loudnorm_qualifies relies on.
std::vector<std::size_t> graph_option_values(const std::vector<std::string>& words) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < words.size();) {
        const auto* row = allow::options::lookup(words[i], allow::options::Role::Output);
        if (row && row->shape && i + 1 < words.size()) {
            if (row->shape->kind == allow::shape::Kind::Filtergraph) out.push_back(i + 1);
            // The value is skipped together with its option, so a value that looks like an option
            // is not looked up as one. An option at the very end without its value is passed over.
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

// "[0:a]loudnorm" and "[0:a:0]loudnorm" pass. A second filter, a second input, no input label or
// another track does not.
bool graph_reads_first_audio_only(std::string_view graph) {
    const auto filters = graph::graph_filters(graph);
    if (filters.size() != 1 || !is_one_pass_loudnorm(filters[0])) return false;
    const auto& in = filters[0].inputs;
    return in.size() == 1 && (in[0] == "0:a:0" || in[0] == "0:a");
}

std::vector<std::string> replace_output_options(std::vector<std::string> args,
                                                const std::vector<std::string>& old_options,
                                                const std::vector<std::string>& new_options, std::string_view muxer) {
    if (old_options.empty()) return args;
    const std::size_t n = old_options.size();
    // The old options alone could also match earlier in the list, so the "-f" and muxer that
    // follow them must match too. With {"-af", "loudnorm"} and "mp4", the words "-af loudnorm -f
    // mp4 out" lose the first two and keep the rest. The bound leaves room for those two extra
    // words.
    for (std::size_t i = 0; i + n + 2 <= args.size(); ++i) {
        if (!std::equal(old_options.begin(), old_options.end(), args.begin() + static_cast<std::ptrdiff_t>(i)))
            continue;
        if (args[i + n] != "-f" || args[i + n + 1] != muxer) continue;
        std::vector<std::string> out(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
        out.insert(out.end(), new_options.begin(), new_options.end());
        out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i + n), args.end());
        return out;
    }
    // Without a match the list goes back unchanged.
    return args;
}

// Looks for ffprobe in ffmpeg's own folder: "/usr/bin/ffmpeg" leads to "/usr/bin/ffprobe". Nothing
// means unknown (probe failed, cancelled or without a result), which callers comparing with true
// treat as no.
std::optional<bool> single_audio_track(const fs::path& ffmpeg, const fs::path& video, const CancelFlag& cancel) {
    const fs::path ffprobe = ffmpeg.parent_path() / "ffprobe";
    auto r = probe::probe_with_cancel(ffprobe, video, [&] { return is_set(cancel); });
    if (!r || !r->has_value()) return std::nullopt;
    return (*r)->audio.size() == 1;
}

// True only when the one loudnorm surely gets the track the measurement covers. `single_track` is
// passed as a function because it may start a probe; it is called only where the words alone
// cannot decide.
bool loudnorm_qualifies(const std::vector<std::string>& words, bool has_extra_inputs,
                        const std::function<std::optional<bool>()>& single_track) {
    const auto values = graph_option_values(words);
    const bool any = std::any_of(values.begin(), values.end(), [&](std::size_t i) {
        const auto fs = graph::graph_filters(words[i]);
        return std::any_of(fs.begin(), fs.end(), is_one_pass_loudnorm);
    });
    if (!any) return false;

    // Read as option and value pairs, so that "-an" counts as an option and not when it is another
    // option's value.
    const auto pairs = gate::option_pairs(words);
    if (std::any_of(pairs.begin(), pairs.end(), [](const gate::Token& t) { return t.word == "-an"; })) return false;
    if (values.size() != 1) return false;
    const auto filters = graph::graph_filters(words[values[0]]);
    if (filters.size() != 1 || !is_one_pass_loudnorm(filters[0])) return false;

    const std::string& option = words[values[0] - 1];
    bool labelled = false;
    // A simple audio filter is fed by the stream mapping, so input labels in it are refused. A
    // complex graph has to name its own input, and its output can then be mapped by label.
    if (option == "-af" || option == "-filter" || option == "-filter:a" || option == "-filter:a:0") {
        if (!filters[0].inputs.empty()) return false;
    } else if (option == "-lavfi" || option == "-filter_complex") {
        if (!graph_reads_first_audio_only(words[values[0]])) return false;
        labelled = true;
    } else {
        return false;
    }

    // What the maps choose, gathered over all of them; the decision comes after the loop.
    bool label_map = false, non_audio = false, first_audio = false, all_audio = false;
    for (const auto& t : pairs) {
        if (t.word != "-map" || !t.value) continue;
        std::string_view m = *t.value;
        if (m.starts_with('[')) {
            label_map = true;
            continue;
        }
        const bool negative = m.starts_with('-');
        if (negative) m.remove_prefix(1);
        const bool optional = m.ends_with('?');
        if (optional) m.remove_suffix(1);
        if (m.empty()) return false;
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        while (true) {
            const auto c = m.find(':', start);
            parts.push_back(m.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
            if (c == std::string_view::npos) break;
            start = c + 1;
        }
        // "0:a:0" splits into "0", "a" and "0". A bare "0" or a stream number as in "0:1" does not
        // tell the type of the stream, so the command does not qualify.
        if (!all_digits(parts[0]) || parts.size() < 2 || parts[1].size() != 1) return false;
        const char type = parts[1][0];
        if (type == 'V' || type == 'v' || type == 's' || type == 'd' || type == 't') {
            // A negative map takes streams away, so it does not show that something other than
            // audio was chosen.
            if (!negative) non_audio = true;
        } else if (type == 'a') {
            // Only plain audio maps of the first input count; an optional map might match nothing,
            // and a negative one removes audio.
            if (optional || negative || parts[0] != "0") return false;
            if (parts.size() == 3 && parts[2] == "0") first_audio = true;
            else if (parts.size() == 2) all_audio = true;
            else return false;
        } else {
            return false;
        }
    }

    // "-map 0:v -map 0:a:0" qualifies without a probe. "-map 0:a" could carry several tracks, so
    // it needs a file with exactly one. An audio map beside a label map is refused, since
    // unfiltered and filtered audio would both go out.
    if (first_audio || all_audio) {
        if (label_map) return false;
        if (!all_audio) return true;
        return single_track() == true;
    }
    // Maps without direct audio qualify only if a label is mapped from a complex graph; "-map 0:v"
    // alone has no audio to normalise.
    if (non_audio || label_map) return label_map && labelled;
    // No map decides here, so ffmpeg chooses the audio itself. That choice is certain only with
    // one input holding one audio track.
    return !has_extra_inputs && single_track() == true;
}

std::optional<std::vector<std::string>> apply_measurement(const std::vector<std::string>& words, const Measured& m,
                                                          const std::optional<fs::path>& video) {
    const double i = m.integrated, tp = m.true_peak, lra = m.range;
    // Silence can measure as minus infinity, which cannot be written as an option value.
    if (!std::isfinite(i) || !std::isfinite(tp) || !std::isfinite(lra)) return std::nullopt;
    // Keeps the values inside the ranges loudnorm accepts. The derived threshold is the tighter
    // limit: -89 still passes with -99, while -90 would give -100 and is refused.
    if (i < -99 || i > 0 || std::fabs(tp) > 99 || lra < 0 || lra > 99 || i - 10 < -99) return std::nullopt;

    auto out = words;
    bool changed = false;
    for (std::size_t index : graph_option_values(words)) {
        auto rewritten = rewrite_graph(words[index], m);
        if (!rewritten) continue;
        if (!reads_back(words[index], *rewritten, video)) {
            log::warn(kTarget, "loudnorm rewrite: the rewritten graph does not read back, the command runs as checked");
            // One graph that fails drops the whole rewrite, including graphs already changed in
            // `out`.
            return std::nullopt;
        }
        out[index] = std::move(*rewritten);
        changed = true;
    }
    if (!changed) return std::nullopt;
    return out;
}

std::optional<std::vector<std::string>> loudnorm_substitution(const fs::path& ffmpeg, const gate::Validated& command,
                                                              const CancelFlag& cancel,
                                                              std::chrono::nanoseconds limit) {
    // Captures by reference, which holds because it is only called within the next statement.
    const auto single = [&] { return single_audio_track(ffmpeg, command.video, cancel); };
    if (!loudnorm_qualifies(command.output_words, !command.inputs.empty(), single)) return std::nullopt;
    // Without a known range the measurement could cover other audio than the output does, so the
    // rewrite is given up.
    const auto range = command.output_range();
    if (!range) return std::nullopt;

    detect::Request request;
    request.kind = detect::Kind::Loudness;
    if (range->start) request.start = range->start->as_nanoseconds();
    if (range->end) request.end = range->end->as_nanoseconds();
    auto report = detect::run_with_timeout(ffmpeg, command.video, request, false, [&] { return is_set(cancel); }, limit);
    // The summary comes at the end of the range: a run stopped early has none to trust.
    if (!report || report->stopped_after || !report->loudness) return std::nullopt;
    const auto& l = *report->loudness;
    // All three numbers are needed; a partial measurement is not filled in with defaults.
    if (!l.integrated || !l.true_peak || !l.range) return std::nullopt;
    return apply_measurement(command.output_words, {*l.integrated, *l.true_peak, *l.range}, command.video);
}

}  // namespace cw::ffmpeg::run
