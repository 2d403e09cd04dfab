// Detection requests, their ffmpeg words, and the reader of ffmpeg's output.
#include "core/ffmpeg/detect.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/decimal.h"
#include "core/ffmpeg/input_arg.h"
#include "core/ffmpeg/steady.h"
#include "core/numeric.h"
#include "core/utf8.h"

namespace cw::ffmpeg::detect {

namespace {

// The order must match Kind's enumerators: kind_name indexes this table with the enum value, and
// parse_kind casts the index found back to a Kind.
constexpr std::array<std::string_view, 6> kNames = {"silences", "scenes", "black", "freeze", "loudness", "crop"};

// Both bounds are inclusive. The fallback is used when nothing was asked or when the asked number
// is not finite.
struct Limits {
    double fallback, lower, upper;
};

// Threshold and min_duration per kind, in kind order.
constexpr std::array<std::optional<Limits>, 6> kThreshold = {
    Limits{-35, -90, -10}, Limits{10, 1, 100}, Limits{0.1, 0.01, 1}, Limits{-60, -90, -20}, std::nullopt,
    std::nullopt};
// An empty entry marks a kind without this parameter, which bounded reports as NotApplicable with
// a value of 0.
constexpr std::array<std::optional<Limits>, 6> kMinDuration = {
    Limits{0.5, 0.1, 60}, std::nullopt, Limits{0.5, 0.05, 60}, Limits{2, 0.5, 60}, std::nullopt, std::nullopt};

// Fits an asked value into its limits and keeps both, so that describe can tell the caller about a
// change. With the limits for black's threshold, 5 becomes 1 and the state Adjusted, while no
// request gives 0.1 and AsAsked.
Bounded bounded(const std::optional<Limits>& lim, std::optional<double> asked) {
    Bounded b;
    if (!lim) return b;
    b.asked = asked;
    b.lower = lim->lower;
    b.upper = lim->upper;
    b.state = Bounded::State::AsAsked;
    if (!asked) {
        b.value = lim->fallback;
    } else if (!std::isfinite(*asked)) {
        // NaN compares false with both bounds, so without this branch it would pass through as the
        // value. An infinite number also takes the fallback and not the nearer bound.
        b.value = lim->fallback;
        b.state = Bounded::State::Adjusted;
    } else if (*asked < lim->lower) {
        b.value = lim->lower;
        b.state = Bounded::State::Adjusted;
    } else if (*asked > lim->upper) {
        b.value = lim->upper;
        b.state = Bounded::State::Adjusted;
    } else {
        b.value = *asked;
    }
    return b;
}

// Three decimals, so times passed to ffmpeg are rounded to the millisecond: 1.5 s gives "1.500".
std::string seconds3(Duration d) { return fmt::format("{:.3f}", std::chrono::duration<double>(d).count()); }

bool is_video_kind(Kind k) { return k != Kind::Silences && k != Kind::Loudness; }

// ---- Line reading helpers -------------------------------------------------------------

bool is_ws(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Accepts a token only if all of it is a number, so "12dB" gives nothing. The plus sign is removed
// first because from_chars refuses it. "inf" and "nan" do parse, so a caller that needs a finite
// number must test for it, as seconds_to_duration does.
std::optional<double> parse_float(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return v;
}

std::optional<Duration> seconds_to_duration(double s) {
    if (!std::isfinite(s)) return std::nullopt;
    // A slightly negative time, such as a start of -0.01, counts as the beginning.
    if (s <= 0) return Duration::zero();
    const double ns = s * 1e9;
    // The largest 64-bit count rounds up to 2^63 as a double, which no longer fits. The test
    // therefore needs >= and not >, or llround could be handed a value out of range.
    if (ns >= static_cast<double>(std::numeric_limits<Duration::rep>::max())) return std::nullopt;
    return Duration(static_cast<Duration::rep>(std::llround(ns)));
}

// The token "digits x digits" with both parts fitting 32 bits.
std::optional<Size> size_piece(std::string_view piece) {
    // An x at either end would leave one side empty, and all_of accepts an empty string, so such
    // pieces are refused here.
    const auto x = piece.find('x');
    if (x == std::string_view::npos || x == 0 || x + 1 >= piece.size()) return std::nullopt;
    auto part = [](std::string_view s) -> std::optional<std::uint32_t> {
        // Any other character refuses the part, so a hexadecimal tag with its closing bracket,
        // like "0x1234)", is not taken for a size.
        if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
        std::uint32_t v = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
        return v;
    };
    auto w = part(piece.substr(0, x));
    auto h = part(piece.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return Size{*w, *h};
}

// Reads exactly four numbers in the order width, height, x, y: "1920:800:0:140" is 1920 by 800,
// placed 140 pixels down. Fewer or more parts, or one that does not fit 32 bits, refuse the whole
// token.
std::optional<Crop> crop_token(std::string_view token) {
    std::array<std::uint32_t, 4> v{};
    std::size_t i = 0, pos = 0;
    while (true) {
        const auto colon = token.find(':', pos);
        const auto part = token.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        // Must come before the write to v[i++], or a fifth part would be stored past the end of
        // the array.
        if (i >= 4) return std::nullopt;
        const auto n = decimal::parse<std::int64_t>(part);
        if (!n) return std::nullopt;
        if (*n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        // Negative numbers become 0, because the fields of Crop are unsigned and a plain cast
        // would wrap them to huge values.
        v[i++] = *n < 1 ? 0 : static_cast<std::uint32_t>(*n);
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    if (i != 4) return std::nullopt;
    return Crop{v[0], v[1], v[2], v[3]};
}

// Progress and status lines that say nothing about a detection. The tail holds just a few lines,
// so letting these in would soon push out the messages that explain a failure. out_time_us= is not
// listed because feed reads it.
constexpr std::array<std::string_view, 16> kIgnoredPrefixes = {
    "frame=", "fps=",        "stream_",     "bitrate=", "total_size=", "out_time_ms=", "out_time=", "dup_frames=",
    "drop_frames=", "speed=", "progress=", "size=",    "Lsize=",      "q=",           "[out#",     "elapsed="};

}  // namespace

std::string_view kind_name(Kind k) { return kNames[static_cast<std::size_t>(k)]; }

std::optional<Kind> parse_kind(std::string_view text) {
    const auto t = utf8::trim(text);
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (t == kNames[i]) return static_cast<Kind>(i);
    return std::nullopt;
}

std::optional<std::string_view> Request::check() const {
    static_assert(kLatestTime == std::chrono::hours(1'000'000), "the refusals below name the bound");
    auto out_of_range = [](std::optional<Duration> t) { return t && (*t < Duration::zero() || *t > kLatestTime); };
    if (out_of_range(start)) return "start must lie between 0 and 1000000 hours";
    if (out_of_range(end)) return "end must lie between 0 and 1000000 hours";
    // Without a start the range begins at zero, so an end of zero is refused as well.
    if (end && *end <= start.value_or(Duration::zero())) return "end must come after start";
    return std::nullopt;
}

Bounded threshold_of(const Request& r) { return bounded(kThreshold[static_cast<std::size_t>(r.kind)], r.threshold); }
Bounded min_duration_of(const Request& r) {
    return bounded(kMinDuration[static_cast<std::size_t>(r.kind)], r.min_duration);
}

// Rounds to four decimals and then strips: 0.1 goes from "0.1000" to "0.1", and -35 from
// "-35.0000" through "-35." to "-35".
std::string number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{:.4f}", v);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    // A tiny negative number such as -0.00001 is formatted as "-0.0000" and stripped to "-0".
    if (s == "-0") s = "0";
    return s;
}

// An adjusted value names what was asked and the bounds, as in "1 (asked 5, kept within 0.01..1)".
// The unit follows the used value only.
std::string Bounded::describe(std::string_view unit) const {
    if (state == State::Adjusted)
        return fmt::format("{}{} (asked {}, kept within {}..{})", number(value), unit, number(asked.value_or(value)),
                           number(lower), number(upper));
    return number(value) + std::string(unit);
}

// The order of the words matters, since ffmpeg applies options to the next input or output named.
// With -ss in front of -i, the times ffmpeg reports count from the start of the range, and Parser
// adds the start back as its offset.
std::vector<std::string> arguments(const std::filesystem::path& video, const Request& r, bool has_scdet) {
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-nostats", "-progress", "pipe:2", "-loglevel", "info"};
    const Duration start = r.start.value_or(Duration::zero());
    if (start != Duration::zero()) {
        a.push_back("-ss");
        a.push_back(seconds3(start));
    }
    // -t takes a length, not an end: a start of 10 s and an end of 25 s give "-ss 10.000" and "-t
    // 15.000". An end that is not after the start would be left out and the rest of the file
    // analysed; run_with_timeout refuses such a request through check beforehand.
    if (r.end && *r.end > start) {
        if (auto length = checked_sub(*r.end, start)) {
            a.push_back("-t");
            a.push_back(seconds3(*length));
        }
    }
    // Only key frames are decoded for crop, which is much faster, but a short range may then hold
    // no frame to measure. As a decoder option for the input it must stand before -i.
    if (r.kind == Kind::Crop) {
        a.push_back("-skip_frame");
        a.push_back("nokey");
    }
    a.push_back("-i");
    a.push_back(input_arg(video));
    // The capital V leaves out attached pictures such as cover art, which a lower-case v could
    // select. Both lists end with the filter option, so the next word added must be the filter
    // graph.
    if (is_video_kind(r.kind))
        a.insert(a.end(), {"-map", "0:V:0", "-an", "-sn", "-dn", "-vf"});
    else
        a.insert(a.end(), {"-map", "0:a:0", "-vn", "-sn", "-dn", "-af"});
    // Kinds without a parameter get 0 here, and their branch below does not use it.
    const double th = threshold_of(r).value;
    const double md = min_duration_of(r).value;
    switch (r.kind) {
        case Kind::Silences: a.push_back(fmt::format("silencedetect=noise={}dB:d={}", number(th), number(md))); break;
        // The select filter's scene score runs from 0 to 1 while the request uses 1 to 100, so 10
        // becomes 0.1. showinfo then prints a pts_time for the frames let through, which feed
        // reads as a point without a score. The quotes keep the comma inside gt() from ending the
        // filter.
        case Kind::Scenes:
            a.push_back(has_scdet ? fmt::format("scdet=threshold={}", number(th))
                                  : fmt::format("select='gt(scene,{})',showinfo", number(th / 100)));
            break;
        case Kind::Black: a.push_back(fmt::format("blackdetect=d={}:pix_th={}", number(md), number(th))); break;
        case Kind::Freeze: a.push_back(fmt::format("freezedetect=n={}dB:d={}", number(th), number(md))); break;
        // framelog=verbose puts the per-frame lines below the info log level, so the summary is
        // printed without them. volumedetect adds the mean and max volume.
        case Kind::Loudness: a.push_back("ebur128=peak=true:framelog=verbose,volumedetect"); break;
        // reset=0 lets the detected area only grow over the run, so the last crop line covers the
        // frames measured so far. skip=0 counts the very first frames too, and round=2 keeps the
        // sizes even.
        case Kind::Crop: a.push_back("cropdetect=limit=0.094:round=2:reset=0:skip=0"); break;
    }
    // The null muxer discards the decoded media; the results come from the log alone.
    a.insert(a.end(), {"-f", "null", "-"});
    // The extra words go after the finished null output, so they cannot change the options that
    // belong to it.
    if (steady::time_follows_the_streams_in_use(video)) {
        auto extra = steady::throwaway();
        a.insert(a.end(), extra.begin(), extra.end());
    }
    return a;
}

// ---- Parser ---------------------------------------------------------------------------

std::optional<std::string_view> value_after(std::string_view line, std::string_view key) {
    // Finds the first occurrence of the key and returns the token behind it, up to white space, a
    // comma or a bar: "silence_end: 5.2 | silence_duration: 1.2" gives "5.2". The result is a view
    // into the line and must not outlive it.
    const auto at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t b = at + key.size();
    while (b < line.size() && is_ws(line[b])) ++b;
    std::size_t e = b;
    while (e < line.size() && !is_ws(line[e]) && line[e] != ',' && line[e] != '|') ++e;
    if (e == b) return std::nullopt;
    return line.substr(b, e - b);
}

std::optional<Duration> time_after(std::string_view line, std::string_view key) {
    const auto token = value_after(line, key);
    if (!token) return std::nullopt;
    const auto v = parse_float(*token);
    if (!v) return std::nullopt;
    return seconds_to_duration(*v);
}

// Only moves forward, since progress lines and detections can report times out of order.
void Parser::later(Duration t) { analysed_to = analysed_to ? std::max(*analysed_to, t) : t; }

// Keeps the first events and counts the rest, so the report can still give the full total.
void Parser::add(Event e) {
    if (events.size() >= kMaxEvents)
        ++dropped;
    else
        events.push_back(std::move(e));
}

// Keeps the newest lines, from which failure_text builds its message if ffmpeg fails.
void Parser::to_tail(std::string_view line) {
    if (tail.size() >= kTailLines) tail.erase(tail.begin());
    tail.emplace_back(line);
}

// Turns a time counted from the start of the range into one in the file: with an offset of 60 s,
// 2.5 s becomes 62.5 s.
std::optional<Duration> Parser::shifted(std::optional<Duration> t) const {
    if (!t) return std::nullopt;
    return checked_add(*t, offset);
}

bool Parser::open_span(Duration t) {
    const auto at = shifted(t);
    if (!at) return false;
    // A second start without an end between them records the earlier span as unfinished, so that
    // it is not lost.
    if (open) {
        later(*open);
        add(Span{*open, std::nullopt});
    }
    open = at;
    return true;
}

bool Parser::close_span(Duration t) {
    const auto at = shifted(t);
    if (!at) return false;
    // An end without a start means the passage was already running when the range began, so the
    // span starts at the offset.
    const Duration s = open.value_or(offset);
    open.reset();
    later(*at);
    add(Span{s, *at});
    return true;
}

// Takes one line, first handling what is common to the kinds and then what the kind's filter
// prints. A line with no use usually goes to the tail. State carries over between calls, so lines
// must be fed in the order they were written.
void Parser::feed(std::string_view raw) {
    const std::string_view line = utf8::trim(raw);
    if (line.empty()) return;

    // Microseconds become nanoseconds with a checked multiplication: 2500000 is 2.5 s before the
    // offset. A value that does not parse or fit is skipped, and the last known position stays.
    if (line.starts_with("out_time_us=")) {
        if (auto us = decimal::parse<std::uint64_t>(line.substr(12))) {
            const auto ns = checked_mul<std::uint64_t>(*us, 1000);
            if (ns && *ns <= static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max()))
                if (auto at = shifted(Duration(static_cast<Duration::rep>(*ns)))) later(*at);
        }
        return;
    }
    for (auto p : kIgnoredPrefixes)
        if (line.starts_with(p)) return;
    if (line.starts_with("Stream #")) {
        if (const auto at = line.find(": Video:"); at != std::string_view::npos) {
            std::string_view rest = line.substr(at);
            std::size_t pos = 0;
            while (pos <= rest.size()) {
                // Splits at either a comma or a space. The empty pieces between the two are
                // refused by size_piece, and the first piece that reads as a size wins. A later
                // stream line with a size replaces the one stored.
                auto end = rest.find_first_of(", ", pos);
                if (end == std::string_view::npos) end = rest.size();
                if (auto sz = size_piece(rest.substr(pos, end - pos))) {
                    source = *sz;
                    break;
                }
                pos = end + 1;
            }
            return;
        }
    }

    switch (kind) {
        case Kind::Silences:
        case Kind::Black: {
            const char* start_key = kind == Kind::Silences ? "silence_start:" : "black_start:";
            const char* end_key = kind == Kind::Silences ? "silence_end:" : "black_end:";
            // blackdetect puts start and end on one line, silencedetect on separate lines. Both
            // keys are tried, and the start must be handled first so that the end closes the span
            // just opened.
            const auto s = time_after(line, start_key);
            const auto e = time_after(line, end_key);
            const bool opened = s && open_span(*s);
            const bool closed = e && close_span(*e);
            if (!opened && !closed) to_tail(line);
            return;
        }
        case Kind::Scenes: {
            auto at = shifted(time_after(line, "lavfi.scd.time:"));
            // The first key is printed by scdet, this one by showinfo, so one branch reads both
            // forms of the scene command.
            if (!at) at = shifted(time_after(line, "pts_time:"));
            if (!at) {
                to_tail(line);
                return;
            }
            std::optional<double> score;
            if (auto tok = value_after(line, "lavfi.scd.score:")) score = parse_float(*tok);
            add(Point{*at, score});
            later(*at);
            return;
        }
        case Kind::Freeze: {
            const auto s = time_after(line, "lavfi.freezedetect.freeze_start:");
            if (s && open_span(*s)) return;
            const auto e = time_after(line, "lavfi.freezedetect.freeze_end:");
            if (e && close_span(*e)) return;
            // The duration follows from start and end, so its line is neither used nor kept as a
            // possible error message.
            if (line.find("lavfi.freezedetect.freeze_duration:") == std::string_view::npos) to_tail(line);
            return;
        }
        case Kind::Loudness: {
            // The short labels below are read only after this heading. The mean and max volume
            // come from another filter and are accepted before or after it.
            if (line.ends_with("Summary:")) {
                summary = true;
                return;
            }
            auto number_after = [&](std::string_view key) -> std::optional<double> {
                auto tok = value_after(line, key);
                return tok ? parse_float(*tok) : std::nullopt;
            };
            if (line.find("mean_volume:") != std::string_view::npos) {
                if (auto v = number_after("mean_volume:")) {
                    loudness.mean_volume = v;
                    return;
                }
            }
            if (line.find("max_volume:") != std::string_view::npos) {
                if (auto v = number_after("max_volume:")) {
                    loudness.max_volume = v;
                    return;
                }
            }
            if (!summary) {
                to_tail(line);
                return;
            }
            auto label = [&](std::string_view l) -> std::optional<double> {
                if (!line.starts_with(l)) return std::nullopt;
                auto tok = value_after(line, l);
                return tok ? parse_float(*tok) : std::nullopt;
            };
            if (line.starts_with("I:")) {
                if (auto v = label("I:")) loudness.integrated = v;
            } else if (line.starts_with("LRA:")) {
                if (auto v = label("LRA:")) loudness.range = v;
            } else if (line.starts_with("Peak:")) {
                if (auto v = label("Peak:")) loudness.true_peak = v;
            } else if (line.starts_with("[")) {
                // After the heading, only lines with a bracketed prefix can be messages worth
                // keeping; the summary's own plain lines would push them out of the tail.
                to_tail(line);
            }
            return;
        }
        case Kind::Crop: {
            auto tok = value_after(line, "crop=");
            std::optional<Crop> c = tok ? crop_token(*tok) : std::nullopt;
            if (!c) {
                to_tail(line);
                return;
            }
            // Each new line replaces the last, as the newest one covers the most frames.
            crop = *c;
            // The space in the key keeps it from matching the end of another label, such as
            // "limit:".
            if (auto at = shifted(time_after(line, " t:"))) later(*at);
            return;
        }
    }
}

// Works on a copy, so the parser stays unchanged and can go on reading. A span still open is added
// without an end, and event_line later decides how to word it.
Report Parser::report() const {
    Report r;
    Parser copy = *this;
    if (copy.open) {
        copy.later(*copy.open);
        copy.add(Span{*copy.open, std::nullopt});
        copy.open.reset();
    }
    if (kind == Kind::Loudness && copy.loudness.any()) r.loudness = copy.loudness;
    r.events = std::move(copy.events);
    r.analysed_to = copy.analysed_to;
    r.dropped = copy.dropped;
    r.crop = copy.crop;
    r.source = copy.source;
    return r;
}

}  // namespace cw::ffmpeg::detect
