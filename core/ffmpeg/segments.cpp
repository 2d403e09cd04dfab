/*
 * Turns requested time spans into the ffmpeg words that cut them out and join them.
 * `plan_segments` works in whole milliseconds: it refuses bad spans, merges the rest, takes the
 * gaps between them when they are to be removed, and drops slivers. `arguments` writes its result
 * as one trim-and-concat graph, with encoder words chosen by `encoding`, and `checked` passes such
 * text through the word splitter and the gate. Nothing is shared between calls, and `arguments`
 * neither sorts nor merges, so it relies on receiving spans already planned.
 */
#include "core/ffmpeg/segments.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/ffmpeg/allow/formats.h"
#include "core/ffmpeg/args.h"
#include "core/utf8.h"

namespace cw::ffmpeg::segments {

namespace {

constexpr std::uint64_t kMinPiece = 40;    // ms: shorter kept pieces are dropped
constexpr std::uint64_t kMinTotal = 100;   // ms
constexpr std::string_view kX264 = "-c:v libx264 -crf 18 -preset veryfast";
constexpr std::string_view kAac = "-c:a aac -b:a 192k";
constexpr std::string_view kMp3 = "-c:a libmp3lame -b:a 192k";

struct Row {
    std::string_view ext;
    std::string_view video, audio;  // empty: none
    bool has_video;
};
// Searched by exact extension in `encoding`. Empty words leave the codec to ffmpeg, as for webm,
// which still takes a picture; a row with `has_video` false makes `arguments` drop the picture, so
// an mp3 cut from a film carries sound only.
constexpr std::array<Row, 15> kEncodings = {{
    {"ts", kX264, kAac, true},   {"mp4", kX264, kAac, true}, {"mov", kX264, kAac, true},
    {"mkv", kX264, kAac, true},  {"avi", kX264, kAac, true}, {"webm", {}, {}, true},
    {"m4a", {}, kAac, false},    {"aac", {}, kAac, false},   {"mka", {}, kAac, false},
    {"mp3", {}, kMp3, false},    {"wav", {}, {}, false},     {"ogg", {}, {}, false},
    {"ac3", {}, {}, false},      {"flac", {}, {}, false},    {"opus", {}, {}, false},
}};

// Saturates before multiplying: 64-bit nanoseconds hold about 9.2e12 ms, and a larger count would
// overflow the signed product.
Duration of_millis(std::uint64_t ms) {
    constexpr auto kMax = static_cast<std::uint64_t>(Duration::max().count() / 1'000'000);
    return ms > kMax ? Duration::max() : Duration(static_cast<Duration::rep>(ms) * 1'000'000);
}

}  // namespace

std::optional<SegmentMode> parse_mode(std::string_view text) {
    if (utf8::iequals_ascii(text, "keep")) return SegmentMode::Keep;
    if (utf8::iequals_ascii(text, "remove")) return SegmentMode::Remove;
    return std::nullopt;
}

Streams Streams::of(const probe::Metadata& m) {
    static constexpr std::array<std::string_view, 5> kStills = {"png", "bmp", "gif", "webp", "mjpeg"};
    const bool still = m.video_codec && std::find(kStills.begin(), kStills.end(), *m.video_codec) != kStills.end();
    // Cover art can show up as a png or mjpeg video stream. Those codecs count as video only with
    // a frame rate, while a codec outside the list counts even without one.
    return Streams{m.duration.as_nanoseconds(), m.video_codec.has_value() && (m.fps.has_value() || !still),
                   !m.audio.empty()};
}

std::string SegmentError::message() const {
    switch (kind) {
        case Kind::NoStreams: return "the loaded file has no video or audio stream to cut";
        case Kind::UnknownDuration: return "the loaded video's duration is not known: the segments cannot be checked";
        case Kind::NoSegments: return "no segment was given";
        case Kind::TooManySegments:
            return fmt::format("{} segments: at most {} may be joined in one output", number, kMaxSegments);
        case Kind::NotIncreasing: return fmt::format("segment {} does not end after it starts", number);
        case Kind::StartsAfterEnd:
            return fmt::format("segment {} starts after the end of the video, which lasts {}", number,
                               seconds_text(duration_ms));
        case Kind::TooShort: return "the output would be empty or shorter than 0.1 s";
        case Kind::NotMedia: return "the output must be a video or audio file (mp4, mkv, mov, webm, mp3, m4a, wav\u2026)";
    }
    return {};
}

std::uint64_t millis(Duration d) { return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1'000'000); }

// The padding matters: 12045 ms gives "12.045", whereas "12.45" would be another time.
std::string seconds_text(std::uint64_t ms) { return fmt::format("{}.{:03}", ms / 1000, ms % 1000); }

// File-wide checks come first, then the spans in the caller's order. Errors carry the position in
// that order, which is why the sort happens only after this loop.
Result<std::vector<Span>, SegmentError> plan_segments(SegmentMode mode, const std::vector<Span>& spans,
                                                      Duration duration, bool video, bool audio) {
    using K = SegmentError::Kind;
    if (!video && !audio) return err(SegmentError{K::NoStreams});
    const std::uint64_t length = millis(duration);
    if (length == 0) return err(SegmentError{K::UnknownDuration});
    if (spans.empty()) return err(SegmentError{K::NoSegments});
    if (spans.size() > kMaxSegments) return err(SegmentError{K::TooManySegments, spans.size()});

    std::vector<std::pair<std::uint64_t, std::uint64_t>> cut;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Compared after truncation, so a span from 1.0002 s to 1.0009 s is 1000 to 1000 ms and is
        // refused as not increasing.
        const std::uint64_t start = millis(spans[i].first), end = millis(spans[i].second);
        if (start >= end) return err(SegmentError{K::NotIncreasing, i + 1});
        if (start >= length) return err(SegmentError{K::StartsAfterEnd, i + 1, length});
        // The start is already known to be below `length`, so clipping the end cannot empty the
        // span.
        cut.emplace_back(start, std::min(end, length));
    }
    std::sort(cut.begin(), cut.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& s : cut) {
        // Needs the sorted order, where only the last merged span can touch the next one. The + 1
        // also closes a one-millisecond gap: 0-1000 and 1001-2000 become 0-2000. The max keeps the
        // longer end when one span lies inside another.
        if (!merged.empty() && s.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, s.second);
        else
            merged.push_back(s);
    }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
    if (mode == SegmentMode::Keep) {
        kept = merged;
    } else {
        // `from` is the end of the last removed span. Removing 2000-3000 from 10000 ms keeps
        // 0-2000 and, after the loop, 3000-10000; a removal starting at 0 or reaching the end adds
        // no empty piece there.
        std::uint64_t from = 0;
        for (const auto& [s, e] : merged) {
            if (s > from) kept.emplace_back(from, s);
            from = e;
        }
        if (length > from) kept.emplace_back(from, length);
    }
    // Done after merging, so short spans that touch are judged by their joined length. The total
    // below counts only the surviving pieces.
    std::erase_if(kept, [](const auto& s) { return s.second - s.first < kMinPiece; });
    std::uint64_t sum = 0;
    for (const auto& [s, e] : kept) sum += e - s;
    if (kept.empty() || sum < kMinTotal) return err(SegmentError{K::TooShort});
    // The input limit does not cover this: 50 separate removals inside the video can leave 51
    // pieces.
    if (kept.size() > kMaxSegments) return err(SegmentError{K::TooManySegments, kept.size()});

    std::vector<Span> out;
    for (const auto& [s, e] : kept) out.emplace_back(of_millis(s), of_millis(e));
    return out;
}

// Spans that end at or before their start add nothing, so unplanned input cannot make the sum
// shrink.
Duration total(const std::vector<Span>& spans) {
    Duration sum{};
    for (const auto& [s, e] : spans)
        if (e > s) sum += e - s;
    return sum;
}

std::optional<Encoding> encoding(std::string_view output) {
    const auto* format = allow::formats::output_format(output);
    if (!format) return std::nullopt;
    for (const auto& row : kEncodings) {
        if (row.ext != format->extension) continue;
        Encoding e;
        if (!row.video.empty()) e.video_words = std::string(row.video);
        if (!row.audio.empty()) e.audio_words = std::string(row.audio);
        e.has_video = row.has_video;
        return e;
    }
    return std::nullopt;
}

Result<std::string, SegmentError> arguments(const std::vector<Span>& kept, Duration origin, bool video, bool audio,
                                            std::string_view output) {
    using K = SegmentError::Kind;
    const auto enc = encoding(output);
    if (!enc) return err(SegmentError{K::NotMedia});
    // Each row of the table can hold sound, so only the picture depends on the container.
    const bool use_video = video && enc->has_video, use_audio = audio;
    if (!use_video && !use_audio) return err(SegmentError{K::NoStreams});
    if (kept.empty()) return err(SegmentError{K::TooShort});

    const std::uint64_t from = millis(origin);
    // With an origin of 5 s, a bound at 7.25 s is written "2.250". A bound before the origin
    // becomes "0.000", as the unsigned subtraction would wrap.
    auto relative = [&](Duration d) {
        const std::uint64_t ms = millis(d);
        return seconds_text(ms > from ? ms - from : 0);
    };
    std::string graph, inputs;
    // Trimmed frames keep their old timestamps, so setpts and asetpts restart each piece at zero
    // before joining. `inputs` grows piece by piece, picture before sound, the order concat
    // expects.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string start = relative(kept[i].first), end = relative(kept[i].second);
        if (use_video) {
            graph += fmt::format("[0:V:0]trim=start={}:end={},setpts=PTS-STARTPTS[v{}];", start, end, i);
            inputs += fmt::format("[v{}]", i);
        }
        if (use_audio) {
            graph += fmt::format("[0:a:0]atrim=start={}:end={},asetpts=PTS-STARTPTS[a{}];", start, end, i);
            inputs += fmt::format("[a{}]", i);
        }
    }
    const char* outs = use_video && use_audio ? "[v][a]" : use_video ? "[v]" : "[a]";
    // Two pieces with both streams end in "[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]". The output
    // labels must match the -map words below.
    graph += fmt::format("{}concat=n={}:v={}:a={}{}", inputs, kept.size(), use_video ? 1 : 0, use_audio ? 1 : 0, outs);

    std::string words = fmt::format("-filter_complex \"{}\"", graph);
    if (use_video) words += " -map \"[v]\"";
    if (use_audio) words += " -map \"[a]\"";
    if (use_video && enc->video_words) words += " " + *enc->video_words;
    if (use_audio && enc->audio_words) words += " " + *enc->audio_words;
    return words;
}

// A splitting failure and a gate refusal both come back as plain text, so the caller cannot tell
// them apart by type.
Result<gate::Validated, std::string> checked(std::string_view words, const std::filesystem::path& video,
                                             std::string_view output, const std::vector<probe::Duration>& seeks,
                                             const catalog::Catalog& catalog) {
    auto split = args::split(words);
    if (!split) return err(split.error().message());
    auto validated = gate::analyze_with(*split, video, output, seeks, catalog);
    if (!validated) return err(validated.error().message());
    return std::move(*validated);
}

}  // namespace cw::ffmpeg::segments
