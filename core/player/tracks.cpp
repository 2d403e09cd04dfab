/*
 * Builds the audio and subtitle lists of a video from its probed streams and the subtitle files
 * beside it, and serves the text to show at a position. Subtitle text is loaded on demand:
 * selecting a track returns the source to load, the caller hands the outcome back with the same
 * index, and cues are then looked up in the stored text. The track list and the text list run in
 * parallel, so an index means the same track in both and they must grow together.
 */
#include "core/player/tracks.h"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/media/companions.h"
#include "core/utf8.h"

namespace cw::player::tracks {

namespace {

constexpr std::string_view kSeparator = " \u00b7 ";

// A subtitle stream whose codec is in neither table gets no track.
constexpr std::array<std::string_view, 7> kTextCodecs = {"srt",    "ass",    "ssa",     "text",
                                                         "subrip", "webvtt", "mov_text"};
constexpr std::array<std::string_view, 3> kPictureCodecs = {"dvd_subtitle", "dvb_subtitle", "hdmv_pgs_subtitle"};

bool listed(auto const& table, std::string_view codec) {
    return std::find(table.begin(), table.end(), codec) != table.end();
}

// The file name without its last extension, lower-cased.
std::string stem_of(const fs::path& path) {
    return files::unicode_lower(path.filename().stem().native());
}

// Drops everything from `<` to `>` and from `{` to `}`: `{\an8}<i>Hi</i>` becomes `Hi`. Inside one
// kind the other's brackets mean nothing, and an opening without its closing drops the rest of the
// text.
std::string strip_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char closing = 0;
    for (char c : text) {
        if (closing) {
            if (c == closing) closing = 0;
        } else if (c == '<') {
            closing = '>';
        } else if (c == '{') {
            closing = '}';
        } else {
            out += c;
        }
    }
    return out;
}

// Markup goes first, so that a line holding nothing else is empty by the time lines are trimmed
// and skipped. `<i> Hi\hyou </i>`, an empty line and `{\an8}Bye` come out as two lines, `Hi you`
// and `Bye`.
std::string clean(std::string_view raw) {
    std::string text = strip_markup(raw);
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'h') {
            spaced += ' ';
            ++i;
        } else {
            spaced += text[i];
        }
    }
    text = std::move(spaced);
    std::string out;
    std::string_view rest = text;
    while (true) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
        line = utf8::trim(line);
        if (!line.empty()) {
            if (!out.empty()) out += '\n';
            out += line;
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return std::string(utf8::trim(out));
}

// Rounds down, so 1.9999 s is 1999 ms, and a value too large for 64 bits stays at the maximum
// instead of wrapping.
std::uint64_t millis_of(Duration d) {
    const media_time::u128 ms = media_time::nanos_of(d) / 1'000'000u;
    return static_cast<std::uint64_t>(std::min<media_time::u128>(ms, std::numeric_limits<std::uint64_t>::max()));
}

}  // namespace

std::string stream_label(std::uint32_t ordinal, const ffmpeg::probe::StreamInfo& stream) {
    // Ordinals count from 0 and labels from 1; widening first keeps the largest 32-bit ordinal
    // from wrapping to 0. A title takes the place of the codec name.
    std::string label = std::to_string(static_cast<std::uint64_t>(ordinal) + 1);
    if (stream.language) label.append(kSeparator).append(*stream.language);
    if (stream.title)
        label.append(kSeparator).append(*stream.title);
    else if (stream.codec)
        label.append(kSeparator).append(*stream.codec);
    return label;
}

fs::path companion_path(const fs::path& folder, std::string_view name) {
    const fs::path joined = folder / fs::path(std::string(name));
    std::error_code ec;
    if (fs::exists(joined, ec)) return joined;
    fs::directory_iterator it(folder, ec);
    if (ec) return joined;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& entry = it->path();
        // A name that is not valid UTF-8 arrives as lossy text and matches no file directly.
        // Comparing each entry's lossy form finds it, and the returned path keeps the real bytes.
        if (utf8::lossy(entry.filename().native()) == name) return folder / entry.filename();
    }
    return joined;
}

SubtitleText SubtitleText::from_cues(const std::vector<subtitles::Cue>& cues) {
    SubtitleText out;
    for (const subtitles::Cue& c : cues) {
        // A cue that ends at or before its start could not be shown at any position.
        if (c.end_ms <= c.start_ms) continue;
        std::string text = clean(c.text);
        if (text.empty()) continue;
        subtitles::Cue kept;
        kept.start_ms = c.start_ms;
        kept.end_ms = c.end_ms;
        kept.text = std::move(text);
        out.cues.push_back(std::move(kept));
    }
    // `cue_at` stops at the first later start and so needs this order. Being stable, the sort
    // keeps cues with equal starts in their given order.
    std::stable_sort(out.cues.begin(), out.cues.end(),
                     [](const subtitles::Cue& a, const subtitles::Cue& b) { return a.start_ms < b.start_ms; });
    return out;
}

std::optional<std::string> SubtitleText::cue_at(Duration position) const {
    const std::uint64_t at = millis_of(position);
    std::optional<std::string> shown;
    for (const subtitles::Cue& c : cues) {
        if (c.start_ms > at) break;
        // The end is exclusive: a cue from 1000 to 2000 ms shows at 1000 but not at 2000. The
        // search goes on past ended cues, as a later one may still be running; overlapping cues
        // are joined by line breaks.
        if (c.end_ms <= at) continue;
        if (shown)
            shown->append(1, '\n').append(c.text);
        else
            shown = c.text;
    }
    return shown;
}

Tracks Tracks::create(const ffmpeg::probe::Metadata& probe, const std::vector<std::string>& names) {
    Tracks t;
    for (std::size_t i = 0; i < probe.audio.size(); ++i) {
        const auto n = static_cast<std::uint32_t>(i);
        t.audio.push_back({stream_label(n, probe.audio[i]), n});
    }
    for (std::size_t i = 0; i < probe.subtitles.size(); ++i) {
        // The number counts all subtitle streams, including those skipped below: with `subrip`, an
        // unlisted codec and `ass`, the tracks refer to streams 0 and 2.
        const auto n = static_cast<std::uint32_t>(i);
        const auto& codec = probe.subtitles[i].codec;
        if (!codec) continue;
        if (listed(kTextCodecs, *codec))
            t.subtitles.push_back({stream_label(n, probe.subtitles[i]), Stream{n}});
        else if (listed(kPictureCodecs, *codec))
            t.subtitles.push_back({stream_label(n, probe.subtitles[i]), Picture{n}});
    }
    const fs::path folder = probe.path.parent_path();
    for (const std::string& name : media::companions::find_companions(probe.file_name(), names).companions) {
        if (!subtitles::Format::from_path(fs::path(name))) continue;
        t.subtitles.push_back({name, Companion{companion_path(folder, name)}});
    }
    t.texts.resize(t.subtitles.size());
    return t;
}

std::optional<std::size_t> Tracks::add_companion(const fs::path& path) {
    if (!subtitles::Format::from_path(path)) return std::nullopt;
    for (std::size_t i = 0; i < subtitles.size(); ++i) {
        const auto* c = std::get_if<Companion>(&subtitles[i].source);
        // Adding a listed path again returns its existing index. The comparison is on the path's
        // text, so `a.srt` and `./a.srt` are two tracks.
        if (c && c->path.compare(path) == 0) return i;
    }
    const fs::path name = path.filename();
    const bool plain = !name.empty() && name != "." && name != "..";
    // Appended at the end of both lists, which leaves earlier indices and the current selection
    // valid.
    subtitles.push_back({utf8::lossy((plain ? name : path).native()), Companion{path}});
    texts.emplace_back();
    return subtitles.size() - 1;
}

// Only companion files qualify, and the first match wins. `Film.MKV` matches `film.srt` but not
// `film.en.srt`, whose stem is `film.en`. Nothing is selected here.
std::optional<std::size_t> Tracks::default_subtitle(const fs::path& video) const {
    const std::string wanted = stem_of(video);
    for (std::size_t i = 0; i < subtitles.size(); ++i) {
        const auto* c = std::get_if<Companion>(&subtitles[i].source);
        if (c && stem_of(c->path) == wanted) return i;
    }
    return std::nullopt;
}

std::optional<SubtitleSource> Tracks::select_subtitle(std::optional<std::size_t> index) {
    if (!index || *index >= subtitles.size()) {
        selected_subtitle.reset();
        return std::nullopt;
    }
    selected_subtitle = index;
    // Nothing to load for text already stored or for a picture track, though the selection stands.
    // A track whose load failed has no text, so selecting it again returns its source again.
    if (texts[*index] || std::holds_alternative<Picture>(subtitles[*index].source)) return std::nullopt;
    return subtitles[*index].source;
}

// Text is stored even if another track has been selected meanwhile, so coming back to this one
// needs no load. A failure clears the selection only while it is still on this track, and its
// message is returned.
std::optional<std::string> Tracks::finish_subtitle(std::size_t index, Loaded outcome) {
    if (index >= subtitles.size()) return std::nullopt;
    if (outcome) {
        texts[index] = std::move(*outcome);
        return std::nullopt;
    }
    log::warn(kTarget, "the subtitle track {} cannot be shown: {}", index, outcome.error());
    if (selected_subtitle == index) selected_subtitle.reset();
    return std::move(outcome).error();
}

std::optional<std::string> Tracks::cue_at(Duration position) const {
    // A selected track shows nothing until its text has arrived.
    if (!selected_subtitle || !texts[*selected_subtitle]) return std::nullopt;
    return texts[*selected_subtitle]->cue_at(position);
}

}  // namespace cw::player::tracks
