// The detection report as the fixed-English text the model receives.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/ffmpeg/detect.h"

namespace cw::ffmpeg::detect {

namespace {

using std::chrono::duration_cast;

std::string seconds3(Duration d) { return fmt::format("{:.3f}", std::chrono::duration<double>(d).count()); }

// Builds the first line, for example "silences from 00:00:10.000 to the end (noise -35 dB,
// min_duration 0.5 s)". It shows the values as used, so a caller sees when a request was adjusted.
std::string heading(const Request& r) {
    std::string text = fmt::format("{} from {} to {}", kind_name(r.kind), clock(r.start.value_or(Duration::zero())),
                                   r.end ? clock(*r.end) : std::string("the end"));
    std::vector<std::string> params;
    const auto th = threshold_of(r);
    switch (r.kind) {
        case Kind::Silences:
        case Kind::Freeze: params.push_back("noise " + th.describe(" dB")); break;
        case Kind::Scenes: params.push_back("threshold " + th.describe("")); break;
        case Kind::Black: params.push_back("pixel threshold " + th.describe("")); break;
        // Loudness and crop take no threshold, and with no min_duration either, their heading has
        // no brackets.
        default: break;
    }
    const auto md = min_duration_of(r);
    if (md.state != Bounded::State::NotApplicable) params.push_back("min_duration " + md.describe(" s"));
    if (!params.empty()) text += " (" + fmt::format("{}", fmt::join(params, ", ")) + ")";
    return text;
}

std::string span_line(Duration start, Duration end) {
    // An end before its start gives a length of zero and not a negative one.
    const Duration len = end > start ? end - start : Duration::zero();
    return fmt::format("\n{} → {} ({} s)", clock(start), clock(end), seconds3(len));
}

// A span without an end is worded by why it has none: the analysis was stopped, the requested
// range ended, or the file did. The stop is tested first, because a stopped run did not reach the
// requested end.
std::string event_line(const Event& e, const Request& r, const Report& rep, bool stopped) {
    if (const auto* p = std::get_if<Point>(&e)) {
        if (p->score) return fmt::format("\n{} (score {:.1f})", clock(p->time), *p->score);
        return "\n" + clock(p->time);
    }
    const auto& s = std::get<Span>(e);
    if (s.end) return span_line(s.start, *s.end);
    if (stopped) {
        // The position reached is never shown as earlier than the span's own start.
        const Duration reached = rep.analysed_to ? std::max(s.start, *rep.analysed_to) : s.start;
        return fmt::format("\n{} → still going at {} (analysis stopped)", clock(s.start), clock(reached));
    }
    if (r.end) return span_line(s.start, *r.end);
    return fmt::format("\n{} → the end", clock(s.start));
}

Duration event_time(const Event& e) {
    if (const auto* p = std::get_if<Point>(&e)) return p->time;
    return std::get<Span>(e).start;
}

void events_findings(std::string& text, const Request& r, const Report& rep, bool stopped) {
    // Dropped events count towards the total, though only the kept ones can be listed.
    const std::uint64_t total = rep.events.size() + rep.dropped;
    if (total == 0) {
        text += ": none found";
        return;
    }
    text += fmt::format(": {} found", total);
    std::uint64_t listed = 0;
    std::optional<Duration> last;
    for (const auto& e : rep.events) {
        // Two limits end the list: the number of entries and the size of the text, which already
        // holds the heading. The size is tested before a line is added, so no event is cut in
        // half. The closing notes are added afterwards and are not counted.
        if (listed >= kMaxListed) break;
        const auto line = event_line(e, r, rep, stopped);
        if (text.size() + line.size() > kMaxTextBytes) break;
        text += line;
        ++listed;
        last = event_time(e);
    }
    if (listed < total) {
        // If not even one event was listed, the note points back to the start of the request.
        const Duration t = last.value_or(r.start.value_or(Duration::zero()));
        // With 75 events and 60 listed, the note says 15 more. The suggested start drops the
        // fraction, so 62.5 s becomes 00:01:02 and the next call does not skip an event later in
        // that second. Scenes have no min_duration, so they are told to raise the threshold.
        text += fmt::format("\n… {} more after {}; call again with start={} or {}", total - listed, clock(t),
                            clock_seconds(t), r.kind == Kind::Scenes ? "a larger threshold" : "a larger min_duration");
    }
}

void loudness_findings(std::string& text, const Report& rep, bool stopped) {
    // The figures are printed when the filters finish, so an empty result after a stop has a
    // different cause from an empty one after a full run, and the advice differs.
    if (!rep.loudness) {
        text += stopped ? ": nothing measured before the deadline (the loudness summary comes at the end of the "
                          "range); call again on a shorter range with start/end"
                        : ": nothing measured (no audio decoded)";
        return;
    }
    const auto& l = *rep.loudness;
    text += ":";
    // The rows point into the report's loudness, which outlives them here. Their order is the
    // order of the text, and a figure that was not measured is left out.
    const std::pair<const char*, std::pair<const std::optional<double>*, const char*>> rows[] = {
        {"integrated loudness", {&l.integrated, "LUFS"}},
        {"loudness range", {&l.range, "LU"}},
        {"true peak", {&l.true_peak, "dBFS"}},
        {"mean volume", {&l.mean_volume, "dB"}},
        {"max volume", {&l.max_volume, "dB"}},
    };
    for (const auto& [label, v] : rows)
        if (*v.first) text += fmt::format("\n{}: {:.1f} {}", label, **v.first, v.second);
}

void crop_findings(std::string& text, const Report& rep) {
    if (!rep.crop) {
        text += ": no frame measured (the range may hold no key frame)";
        return;
    }
    const auto& c = *rep.crop;
    const auto crop = fmt::format("crop={}:{}:{}:{}", c.width, c.height, c.x, c.y);
    // Without the source size the bars cannot be worked out, so the bare crop is given.
    if (!rep.source) {
        text += ": " + crop;
        return;
    }
    const auto& s = *rep.source;
    // A crop as large as the source removes nothing, so it is reported as no bars.
    if (c.width == s.width && c.height == s.height) {
        text += fmt::format(": no black bars (source {}x{})", s.width, s.height);
        return;
    }
    // The arguments are signed 64-bit because the unsigned fields would wrap when subtracted. For
    // a height of 1080 cropped to 800 at y 140, the bottom bar is 1080 - 800 - 140 = 140.
    const auto rest = [](std::int64_t whole, std::int64_t part, std::int64_t offset) {
        return std::max<std::int64_t>(0, whole - part - offset);
    };
    text += fmt::format(
        ": black bars found, {} keeps {}x{} of the source {}x{} (top {} px, bottom {} px, left {} px, right {} px)",
        crop, c.width, c.height, s.width, s.height, c.y, rest(s.height, c.height, c.y), c.x,
        rest(s.width, c.width, c.x));
}

}  // namespace

// Cuts to whole milliseconds without rounding. Hours are not wrapped into days, so 100 hours print
// as 100:00:00.000. The time must not be negative, or several fields would carry a sign.
std::string clock(Duration d) {
    const auto ms = duration_cast<std::chrono::milliseconds>(d).count();
    return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

std::string clock_seconds(Duration d) {
    const auto s = duration_cast<std::chrono::seconds>(d).count();
    return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

// The stop is taken from the argument and not from report.stopped_after, so the caller has to pass
// it on. It changes the wording of the findings and adds the closing line, whose seconds are cut
// to a whole number.
std::string render(const Request& r, const Report& report, std::optional<Duration> stopped) {
    std::string text = heading(r);
    switch (r.kind) {
        case Kind::Loudness: loudness_findings(text, report, stopped.has_value()); break;
        case Kind::Crop: crop_findings(text, report); break;
        default: events_findings(text, r, report, stopped.has_value()); break;
    }
    if (stopped)
        text += fmt::format("\npartial: analysed up to {}, stopped after {} s",
                            report.analysed_to ? clock(*report.analysed_to) : std::string("an unknown point"),
                            duration_cast<std::chrono::seconds>(*stopped).count());
    return text;
}

}  // namespace cw::ffmpeg::detect
