// The filter-graph check of the command gate.
#include <algorithm>

#include <fmt/format.h>

#include "core/ffmpeg/allow/filters.h"
#include "core/ffmpeg/allow/shape.h"
#include "core/ffmpeg/gate.h"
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

std::vector<std::string_view> row_names() {
    std::vector<std::string_view> out;
    for (const auto& r : allow::filters::table()) out.push_back(r.name);
    return out;
}

std::string keys_hint(const FilterRow& row) {
    std::string keys;
    for (const auto& k : row.keys) keys += std::string(k.name) + ", ";
    keys += "enable";
    return fmt::format("the keys of {} are: {}", row.name, keys);
}

struct Replacement {
    graph::Span span;
    std::string text;
};


// A file parameter: confined, tested, and its replacement text; gives the resolved path.
Result<std::string, Refusal> check_file(const FilterRow& row, const std::string& key, const std::string& value,
                                        const graph::Span& span, const std::optional<fs::path>& video,
                                        std::vector<Replacement>& replacements) {
    const std::string display = fmt::format("{}.{}", row.name, key);
    auto stripped = strip_protocol(value);
    if (!stripped) return err(stripped.error());
    const std::string& path = *stripped;
    const allow::shape::Shape input_file{allow::shape::Kind::InputFile, 0, 0, {}};
    if (!input_file.accepts(path)) return err(Refusal::not_allowed(Item::Value, display, shape_hint(input_file)));
    if (has_dotdot(path)) return err(Refusal::of(Kind::Confined, display));
    const std::string ext = extension_word(path);
    const bool is_subtitles = row.name == "subtitles", is_ass = row.name == "ass";
    if (is_subtitles && (ext == "ass" || ext == "ssa"))
        return err(filter_read_path(display, "an .ass or .ssa file is rendered by the ass filter: write ass=<file>.ass"));

    fs::path resolved;
    bool names_video = false;
    auto r = safety::resolve_for(video, file_protocol_path(path), true);
    if (r) {
        resolved = std::move(r).value();
    } else if (r.error().kind == safety::PathError::Kind::LoadedVideo) {
        resolved = *video;
        names_video = true;
    } else {
        return err(Refusal::of(Kind::Confined, display));
    }

    if (is_ass && (!(ext == "ass" || ext == "ssa") || names_video))
        return err(filter_read_path(display, "ass renders a .ass or .ssa file"));
    if (is_subtitles && !names_video) {
        if (ext != "srt" && ext != "vtt")
            return err(filter_read_path(
                display, "subtitles renders a .srt or .vtt file, or the loaded video's own subtitle track"));
        if (!safety::is_plain_text_subtitle(resolved))
            return err(filter_read_path(display, "the file must be an existing SubRip (a number, then a timing line "
                                                 "with -->) or WebVTT (WEBVTT) file"));
    }
    const std::string& text = resolved.native();
    if (!utf8::is_valid(text))
        return err(Refusal::not_allowed(Item::Value, display, "the file's path must be readable text"));

    const std::string once = escape_bytes(text, "\\':");
    replacements.push_back({span, key + "=" + escape_bytes(once, "\\':[],;")});
    return text;
}

Result<Reading, Refusal> check_filter(std::string_view text, const graph::GraphFilter& f,
                                      const std::optional<fs::path>& video, std::span<const catalog::Entry> installed,
                                      std::vector<Replacement>& replacements) {
    if (f.flaw != graph::Flaw::None) return err(Refusal::of(Kind::GraphSyntax, flaw_reason(f)));
    if (f.raw_name != f.name) return err(Refusal::of(Kind::EscapedFilterName, shown(f.raw_name)));
    const FilterRow* row = allow::filters::find(f.name);
    if (!row) {
        const auto names = row_names();
        return err(Refusal::not_allowed(Item::Filter, shown(f.name), suggestion(f.name, names)));
    }
    if (std::none_of(installed.begin(), installed.end(), [&](const catalog::Entry& e) { return e.name == row->name; }))
        return err(Refusal::not_installed(Item::Filter, std::string(row->name)));
    if (f.hidden_separator) return err(Refusal::of(Kind::HiddenSeparator, std::string(row->name)));
    if (graph::has_stray_pipe(text, f)) return err(Refusal::of(Kind::GraphSyntax, std::string(kPipeOnlyInPan)));

    Reading reading{std::string(row->name), {}};
    if (row->pan_check) {
        std::string joined;
        for (std::size_t i = 0; i < f.parameters.size(); ++i) {
            const auto& p = f.parameters[i];
            if (i) joined += ':';
            joined += p.key ? fmt::format("{}={}", *p.key, p.value) : p.value;
        }
        if (!allow::filters::is_pan_value(joined))
            return err(Refusal::not_allowed(Item::FilterParameter, "pan", std::string(kPanHint)));
        for (const auto& p : f.parameters) reading.pairs.push_back(parameter_reading(p));
        return reading;
    }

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
        const KeyKind kind = allowed ? allowed->kind : KeyKind::Any;
        if (!allowed && key != "enable") return err(Refusal::not_allowed(Item::FilterParameter, display, keys_hint(*row)));
        std::string value = p.value;
        switch (kind) {
            case KeyKind::Any: break;
            case KeyKind::Word:
                if (!allow::shape::is_word(value))
                    return err(Refusal::not_allowed(Item::FilterParameter, display,
                                                    "expected a number or one named constant, one word"));
                break;
            case KeyKind::Refused:
                return err(Refusal::not_allowed(Item::FilterParameter, display, std::string(allowed->reason)));
            case KeyKind::File: {
                auto path = check_file(*row, key, value, p.span, video, replacements);
                if (!path) return err(path.error());
                value = std::move(path).value();
                break;
            }
        }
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
    std::vector<Reading> checked;
    std::vector<Replacement> replacements;
    for (const auto& f : graph::graph_filters(graph_text)) {
        auto reading = check_filter(graph_text, f, video, installed, replacements);
        if (!reading) return err(reading.error());
        checked.push_back(std::move(reading).value());
    }

    std::string rewritten(graph_text);
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it)
        rewritten.replace(it->span.start, it->span.end - it->span.start, it->text);

    const auto again = graph::graph_filters(rewritten);
    bool same = again.size() == checked.size();
    for (std::size_t i = 0; same && i < again.size(); ++i) {
        const auto r = graph_reading(again[i]);
        same = r && *r == checked[i];
    }
    if (!same) return err(Refusal::of(Kind::HiddenSeparator, "the filtergraph"));
    return rewritten;
}

}  // namespace cw::ffmpeg::gate
