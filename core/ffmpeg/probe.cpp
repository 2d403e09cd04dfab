/*
 * Runs ffprobe on a media file and turns its JSON into metadata, durations and a short text. Small
 * readers fetch a member, check its type and answer nothing when it does not fit, so an odd value
 * costs one field and not the whole result. The parsers work on text alone; a blocking and a
 * cancellable runner feed them, the second with a reader thread beside a polling loop. Lengths of
 * time pass through one exact conversion from floating point to seconds and nanoseconds.
 */
#include "core/ffmpeg/probe.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "core/cancel.h"
#include "core/channel.h"
#include "core/decimal.h"
#include "core/ffmpeg/input_arg.h"
#include "core/json_strict.h"
#include "core/numeric.h"
#include "core/panic.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::ffmpeg::probe {

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// Gives nullptr both for a missing key and for something that is no object, so lookups can be
// chained. The pointer refers into obj and must not outlive the parsed document.
const json* member(const json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const json& obj, const char* key) {
    const json* v = member(obj, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// Accepts whole JSON numbers from zero up: 2 gives 2, while -1, 2.0 and the text "2" give nothing.
std::optional<std::uint64_t> unsigned_of(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

// A JSON number, or a text parsed as a float as it stands.
std::optional<double> float_of(const json* v) {
    if (!v) return std::nullopt;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) return parse_float(v->get_ref<const std::string&>());
    return std::nullopt;
}

// A usable rotation: a JSON integer within the signed 64-bit range, or a text that,
// trimmed, is a signed 64-bit decimal.
std::optional<std::int64_t> rotation_value(const json* v) {
    if (!v) return std::nullopt;
    // is_number_integer is also true for unsigned numbers; the second test leaves those to the
    // range check below.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_string()) return decimal::parse<std::int64_t>(utf8::trim(v->get_ref<const std::string&>()));
    return std::nullopt;
}

// Rounds an angle to the nearest quarter turn, as 0, 90, 180 or 270. For -90 the remainder is -90,
// made 270, and (270 + 45) / 90 is 3, so 270. For 350 the quotient is 4, which the second
// remainder brings back to 0. Halves go up: 45 gives 90.
std::uint16_t round_rotation(std::int64_t v) {
    std::int64_t r = v % 360;
    if (r < 0) r += 360;
    return static_cast<std::uint16_t>(((r + 45) / 90 % 4) * 90);
}

std::optional<float> sample_aspect_of(const json& stream) {
    auto text = text_of(stream, "sample_aspect_ratio");
    if (!text) return std::nullopt;
    auto colon = text->find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto num = parse_float(utf8::trim(std::string_view(*text).substr(0, colon)));
    auto den = parse_float(utf8::trim(std::string_view(*text).substr(colon + 1)));
    if (!num || !den) return std::nullopt;
    float q = static_cast<float>(*num / *den);
    // A zero on either side ends here: "1:0" gives infinity, "0:0" no number and "0:1" a ratio
    // below the range. "4:3" passes as about 1.33.
    if (!std::isfinite(q) || q < 0.1f || q > 10.0f) return std::nullopt;
    return q;
}

// Reads a fraction such as "30000/1001", about 29.97. "0/0" divides to no number and gives
// nothing. The parts are not trimmed, so a space in either makes the rate unusable.
std::optional<double> fps_of(const json& stream, const char* key) {
    auto text = text_of(stream, key);
    if (!text) return std::nullopt;
    auto slash = text->find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto num = parse_float(std::string_view(*text).substr(0, slash));
    auto den = parse_float(std::string_view(*text).substr(slash + 1));
    if (!num || !den) return std::nullopt;
    double q = *num / *den;
    if (!std::isfinite(q) || q <= 0) return std::nullopt;
    return q;
}

// stream_list hands out a reference, so its fallback has to outlive the call.
const json& empty_array() {
    static const json a = json::array();
    return a;
}

const json& stream_list(const json& top) {
    const json* s = member(top, "streams");
    return s && s->is_array() ? *s : empty_array();
}

Result<json, ProbeError> read_json(std::string_view output) {
    auto top = json_strict::parse(output, json_strict::lenient());
    if (!top) return err(ProbeError::json(top.error().message()));
    return std::move(*top);
}

// The pointer in the result refers into top, which the caller has to keep alive while using it.
Result<const json*, ProbeError> format_of(const json& top) {
    const json* f = member(top, "format");
    if (!f || !f->is_object()) return err(ProbeError::no_format());
    return f;
}

// The end of the picture measured from the start of the file: a duration of 10 with a stream start
// of 1.5 and a format start of 1 gives 10.5. A missing stream start is taken as the format's start
// and a missing format start as 0, so with neither the end is the duration itself.
std::optional<Duration> video_end_of(const json& top, const json& format) {
    const json* video = video_stream(stream_list(top));
    if (!video) return std::nullopt;
    auto duration = float_of(member(*video, "duration"));
    if (!duration || !std::isfinite(*duration) || *duration <= 0) return std::nullopt;
    auto format_start = float_of(member(format, "start_time"));
    double fmt_start = format_start && std::isfinite(*format_start) ? *format_start : 0.0;
    auto stream_start = float_of(member(*video, "start_time"));
    double st_start = stream_start && std::isfinite(*stream_start) ? *stream_start : fmt_start;
    double end = (*duration + st_start) - fmt_start;
    if (!std::isfinite(end) || end <= 0) return std::nullopt;
    return duration_from_seconds(end);
}

void append_tracks(std::string& out, const char* heading, const std::vector<StreamInfo>& tracks) {
    if (tracks.empty()) return;
    out += fmt::format("{} ({}):\n", heading, tracks.size());
    for (const auto& t : tracks)
        out += fmt::format("  #{}: {} - {} {}\n", t.index, t.language.value_or("unknown"), t.codec.value_or(""),
                           t.title.value_or(""));
}

}  // namespace

// Saturates at the largest signed 64-bit count instead of overflowing. 9223372036 seconds still
// pass the first test but leave room for only 854775807 nanoseconds, which is why the sum is
// tested too.
std::chrono::nanoseconds Duration::as_nanoseconds() const {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    if (secs > static_cast<std::uint64_t>(max / 1'000'000'000)) return std::chrono::nanoseconds(max);
    auto whole = static_cast<std::int64_t>(secs) * 1'000'000'000;
    if (whole > max - nanos) return std::chrono::nanoseconds(max);
    return std::chrono::nanoseconds(whole + nanos);
}

std::optional<Duration> duration_from_seconds(double s) {
    // The upper bound is 2^64, the first count of seconds that secs cannot hold.
    if (!std::isfinite(s) || s < 0 || s >= 18446744073709551616.0) return std::nullopt;
    // s = mantissa * 2^exp exactly; the nanosecond count mantissa * 1e9 * 2^exp is
    // rounded in integers so that ties go to the even count.
    if (s == 0) return Duration{};
    int exp = 0;
    double frac = std::frexp(s, &exp);  // s = frac * 2^exp, frac in [0.5, 1)
    // A double has 53 significant bits, so scaling the fraction by 2^53 gives a whole number and
    // the cast loses nothing.
    auto mantissa = static_cast<unsigned __int128>(std::ldexp(frac, 53));
    exp -= 53;
    unsigned __int128 ns = 0;
    // Below 2^53 times less than 2^30, the product stays under 2^83 and cannot overflow.
    unsigned __int128 product = mantissa * 1'000'000'000u;
    if (exp >= 0) {
        // An integral number of seconds below 2^64.
        Duration d;
        d.secs = static_cast<std::uint64_t>(mantissa << exp);
        return d;
    }
    int shift = -exp;
    // Shifting by the width of the type or more is undefined, so very small values are settled
    // before the shift.
    if (shift >= 127) {
        ns = 0;  // far below half a nanosecond
    } else {
        unsigned __int128 q = product >> shift;
        unsigned __int128 rem = product - (q << shift);
        unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        // 1/1024 s is 976562.5 ns and stays at the even 976562; 3/1024 s is 2929687.5 ns and goes
        // up to 2929688.
        if (rem > half || (rem == half && (q & 1))) ++q;
        ns = q;
    }
    Duration d;
    // Splitting after the rounding lets a carry reach the seconds: 0.9999999999 rounds to
    // 1000000000 ns, which becomes 1 s and 0 ns.
    d.secs = static_cast<std::uint64_t>(ns / 1'000'000'000u);
    d.nanos = static_cast<std::uint32_t>(ns % 1'000'000'000u);
    return d;
}

namespace {

// A well-formed number beyond a double: an overflow (inf) or an underflow (0), told apart by
// the decimal exponent of its first significant digit. An exponent too long for 64 bits
// saturates and the sum is checked: when it does not fit, the exponent's sign decides.
double beyond_double(std::string_view body) {
    const bool negative = body[0] == '-';
    std::string_view digits = negative ? body.substr(1) : body;
    long long exp10 = 0;
    if (const auto e_at = digits.find_first_of("eE"); e_at != std::string_view::npos) {
        const auto text = digits.substr(e_at + 1);
        exp10 = decimal::parse<long long>(text).value_or(text.starts_with('-') ? std::numeric_limits<long long>::min()
                                                                               : std::numeric_limits<long long>::max());
        digits = digits.substr(0, e_at);
    }
    // The first digit that is not zero; without one the value is zero whatever the exponent says.
    const auto first = digits.find_first_not_of("0.");
    double mag = 0.0;
    if (first != std::string_view::npos) {
        const auto point = digits.find('.');
        const auto int_digits = static_cast<long long>(point == std::string_view::npos ? digits.size() : point);
        // Counts the integer digits from the first significant one on, or, as a negative number,
        // the zeros between the point and that digit. "12e400" has 2, and 2 + 400 is above 0, so
        // infinity; "0.001e-400" has -2, and the sum of -402 gives 0.
        const long long magnitude = (point == std::string_view::npos || first < point)
                                        ? int_digits - static_cast<long long>(first)
                                        : -static_cast<long long>(first - point - 1);
        const auto sum = checked_add(magnitude, exp10);
        if (sum ? *sum > 0 : exp10 > 0) mag = std::numeric_limits<double>::infinity();
    }
    return negative ? -mag : mag;
}

}  // namespace

std::optional<double> parse_float(std::string_view text) {
    std::string_view body = text;
    // from_chars takes no leading plus, so one is removed here; a second sign after it, as in
    // "+-1", is refused.
    if (!body.empty() && body[0] == '+') {
        body.remove_prefix(1);
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) return std::nullopt;
    }
    if (body.empty()) return std::nullopt;
    double v = 0;
    // This also reads "inf" and "nan", so a caller that needs a finite value has to test for it.
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // The whole text must be the number: "12 s" gives nothing. Testing this before the range error
    // means beyond_double sees only well-formed numbers.
    if (end != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return beyond_double(body);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

std::string ProbeError::message() const {
    switch (kind) {
    case Kind::Run: return "ffprobe did not answer: " + run.message();
    case Kind::Json: return "not ffprobe's JSON: " + json_error;
    case Kind::NoFormat: return "no format in ffprobe's JSON";
    case Kind::Failed: return "ffprobe answered with a failure";
    }
    return {};
}

std::optional<Duration> seconds(const json& value) {
    auto f = float_of(&value);
    if (!f) return std::nullopt;
    return duration_from_seconds(*f);
}

// Finds the first stream that carries moving pictures. Cover art is listed as a video stream too,
// marked with attached_pic 1, and is passed over, so a song with a cover has no video.
const json* video_stream(const json& streams) {
    if (!streams.is_array()) return nullptr;
    for (const auto& s : streams) {
        if (!s.is_object()) continue;
        if (text_of(s, "codec_type") != "video") continue;
        const json* pic = nullptr;
        if (const json* d = member(s, "disposition")) pic = member(*d, "attached_pic");
        // Without the mark, unsigned_of answers nothing, which is not equal to 1, so the stream is
        // taken.
        if (unsigned_of(pic) == 1u) continue;
        return &s;
    }
    return nullptr;
}

StreamInfo stream_info(const json& stream, bool audio) {
    StreamInfo info;
    // A missing index reads as 0, so 0 alone does not prove that the file said so.
    info.index = unsigned_of(member(stream, "index")).value_or(0);
    info.codec = text_of(stream, "codec_name");
    if (const json* tags = member(stream, "tags")) {
        info.language = text_of(*tags, "language");
        info.title = text_of(*tags, "title");
    }
    if (audio) {
        info.channels = unsigned_of(member(stream, "channels"));
        info.sample_rate = text_of(stream, "sample_rate");
    }
    return info;
}

// The side data goes before the older "rotate" tag. An entry without a usable rotation does not
// end the search; the first usable one decides, even when it rounds to 0.
std::uint16_t rotation_of(const json& stream) {
    if (const json* list = member(stream, "side_data_list"); list && list->is_array()) {
        for (const auto& element : *list) {
            if (!element.is_object()) continue;
            if (auto v = rotation_value(member(element, "rotation"))) return round_rotation(*v);
        }
    }
    if (const json* tags = member(stream, "tags"))
        if (auto v = rotation_value(member(*tags, "rotate"))) return round_rotation(*v);
    return 0;
}

Result<Metadata, ProbeError> parse(std::string_view output, const fs::path& path) {
    auto top = read_json(output);
    if (!top) return err(std::move(top).error());
    auto format = format_of(top.value());
    if (!format) return err(format.error());
    const json& fmt_section = *format.value();
    // This reference and fmt_section point into top, so top has to stay in place until the end of
    // the function.
    const json& streams = stream_list(top.value());

    Metadata m;
    m.path = path;
    // A readable duration of the format wins, even when it is zero. Otherwise the longest stream
    // counts: 10.0 and 12.5 give 12.5.
    if (const json* d = member(fmt_section, "duration"); d && seconds(*d)) {
        m.duration = *seconds(*d);
    } else {
        for (const auto& s : streams)
            if (const json* sd = member(s, "duration"))
                if (auto v = seconds(*sd); v && *v > m.duration) m.duration = *v;
    }

    if (const json* video = video_stream(streams)) {
        m.video_codec = text_of(*video, "codec_name");
        auto width = unsigned_of(member(*video, "width")).value_or(0);
        auto height = unsigned_of(member(*video, "height")).value_or(0);
        // Missing measures show as "0x0", so a resolution is present whenever there is a video
        // stream.
        m.resolution = fmt::format("{}x{}", width, height);
        m.sample_aspect = sample_aspect_of(*video).value_or(1.0f);
        m.fps = fps_of(*video, "avg_frame_rate");
        m.base_fps = fps_of(*video, "r_frame_rate");
        m.rotation = rotation_of(*video);
    }

    if (const json* size = member(fmt_section, "size")) {
        // The size may come as a decimal text or as a number; one that is neither leaves the field
        // empty.
        if (size->is_string()) m.size = decimal::parse<std::uint64_t>(size->get_ref<const std::string&>());
        else m.size = unsigned_of(size);
    }

    // Tracks keep the order of the streams; those of other types are ignored.
    for (const auto& s : streams) {
        auto type = text_of(s, "codec_type");
        if (type == "audio") m.audio.push_back(stream_info(s, true));
        else if (type == "subtitle") m.subtitles.push_back(stream_info(s, false));
    }
    return m;
}

// An empty value inside a success means that the JSON was good but held no usable end, which
// callers can tell from an error.
Result<std::optional<Duration>, ProbeError> parse_video_end(std::string_view output) {
    auto top = read_json(output);
    if (!top) return err(std::move(top).error());
    auto format = format_of(top.value());
    if (!format) return err(format.error());
    return video_end_of(top.value(), *format.value());
}

// Unlike parse, this does not ask for a format section. A duration of zero is reported as unknown.
Result<std::optional<Duration>, ProbeError> parse_first_video_duration(std::string_view output) {
    auto top = read_json(output);
    if (!top) return err(std::move(top).error());
    const json* video = video_stream(stream_list(top.value()));
    if (!video) return std::optional<Duration>();
    const json* d = member(*video, "duration");
    auto v = d ? seconds(*d) : std::nullopt;
    if (v && v->is_zero()) v.reset();
    return v;
}

// Keeps the last component that is neither empty nor ".": "/a/b/" and "/a/b/." both give "b". A
// path that ends in ".." or is only the root has no name and gives an empty text.
std::string Metadata::file_name() const {
    std::optional<fs::path> last;
    for (const auto& c : path) {
        if (c.empty() || c == ".") continue;
        last = c;
    }
    if (!last || *last == ".." || *last == "/" || last->has_root_name()) return {};
    return utf8::lossy(last->native());
}

std::string Metadata::summary() const {
    std::string out = fmt::format("File: {}\n", file_name());
    std::uint64_t s = duration.secs;
    out += fmt::format("Duration: {:02}:{:02}:{:02}\n", (s / 3600) % 24, (s / 60) % 60, s % 60);
    if (video_codec)
        out += fmt::format("Video: {} {} {}fps\n", *video_codec, resolution.value_or(""),
                           fps ? fmt::format("{:.1f}", *fps) : std::string());
    // Whole units of 1,048,576 bytes, cut and not rounded, so a smaller file shows 0.
    if (size) out += fmt::format("Size: {} MB\n", *size / 1'048'576);
    append_tracks(out, "Audio tracks", audio);
    append_tracks(out, "Subtitle tracks", subtitles);
    return out;
}

process::Command command(const fs::path& ffprobe, const fs::path& path) {
    auto cmd = process::command(ffprobe);
    // input_arg keeps a name that begins with "-" from being read as an option.
    cmd.arg("-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", input_arg(path));
    return cmd;
}

Result<std::string, ProbeError> probe_json(const fs::path& ffprobe, const fs::path& path) {
    auto run = process::run_command_watching(command(ffprobe, path), kDeadline);
    if (!run) return err(ProbeError::run_error(std::move(run).error()));
    if (!run->success) return err(ProbeError::failed());
    return std::move(run->text);
}

// Answers metadata, an empty value when cancelled, or an error. The output is read on its own
// thread while this one watches the child, the deadline and cancelled; a child that fills a pipe
// nobody reads would block and never end.
Result<std::optional<Metadata>, ProbeError> probe_with_cancel(const fs::path& ffprobe, const fs::path& path,
                                                              const std::function<bool()>& cancelled,
                                                              std::chrono::nanoseconds deadline) {
    auto cmd = command(ffprobe, path);
    cmd.std_out(process::Stdio::Pipe).std_err(process::Stdio::Null).env_remove(process::kOutlivingChildVar);
    auto started = process::spawn_retrying(cmd);
    if (!started) return err(ProbeError::run_error(process::RunError::start(std::move(started).error())));
    process::ChildGuard guard(std::move(started.value()));
    if (!guard->std_out)
        return err(ProbeError::run_error(process::RunError::read(IoError::general("ffprobe without a pipe"))));

    auto [tx, rx] = make_oneshot<std::optional<std::string>>();
    // The thread owns the descriptor and the sender and refers to nothing in this frame, so the
    // function may return while it is still reading.
    auto reading = thread::start_detached({}, [fd = std::move(guard->std_out), tx = std::move(tx)]() mutable {
        (void)tx.send(process::read_to_end(fd.get()));
    });
    if (!reading) return err(ProbeError::run_error(process::RunError::read(std::move(reading).error())));

    // The time runs from here, after the start of the child, so the retries of the spawn do not
    // use it up.
    const auto until = Clock::now() + deadline;
    auto timed_out = [] { return err(ProbeError::run_error(process::RunError::timed_out())); };

    // A probe that is already cancelled ends here without waiting one poll step.
    if (cancelled()) {
        guard.drop();
        return std::optional<Metadata>();
    }
    auto too_large = [] { return err(ProbeError::run_error(process::RunError::read(process::output_too_large()))); };
    // The reader's answer, once it came: it may come before the child ends, and a reader that
    // stopped at the limit is the end of the probe, whatever the child does afterwards.
    bool answered = false;              // the reader's answer came
    // The two levels differ: answered tells that something came, and an empty output then means
    // that the limit was hit.
    std::optional<std::string> output;  // that answer: none when the reader stopped at the limit
    bool reader_gone = false;  // ended without an answer
    for (;;) {
        auto st = guard->try_wait();
        if (!st) return err(ProbeError::run_error(process::RunError::read(std::move(st).error())));
        if (st.value()) {
            if (!answered) {
                if (reader_gone) return timed_out();
                // The child has ended, but its last output may still be on the way. Taking the
                // later of the two times lets an answer that already lies in the channel be
                // fetched even after the deadline.
                auto got = rx.recv_until(std::max(until, Clock::now()));
                if (!got.ok()) return timed_out();
                output = std::move(*got.value);
                answered = true;
            }
            // Tested before the exit status, since a child whose reader stopped early may fail for
            // that very reason.
            if (!output) return too_large();
            if (!process::succeeded(*st.value())) return err(ProbeError::failed());
            auto m = parse(*output, path);
            if (!m) return err(std::move(m).error());
            return std::optional<Metadata>(std::move(m.value()));
        }
        // Tested after try_wait, so a child that has ended is judged by its output and not by the
        // clock.
        if (Clock::now() >= until) {
            guard.drop();
            return timed_out();
        }
        if (answered || reader_gone) {
            // There is nothing more to wait for on the channel, and without this pause the loop
            // would spin until the child ends.
            sleep_steady(kCancelPoll);
        } else if (auto got = rx.recv_until(std::min(until, Clock::now() + kCancelPoll)); got.ok()) {
            output = std::move(*got.value);
            answered = true;
            if (!output) {
                guard.drop();
                return too_large();
            }
        } else if (got.status == RecvStatus::Disconnected) {
            // No error yet: the loop goes on until the child ends, the deadline passes or the
            // caller cancels.
            reader_gone = true;
        }
        // Asked once a round, and a round waits at most about kCancelPoll, which bounds how late a
        // cancellation is noticed.
        if (cancelled()) {
            guard.drop();
            return std::optional<Metadata>();
        }
    }
}

// One run of ffprobe serves both parses, so the metadata and the end of the video describe the
// same state of the file.
Result<WithVideoEnd, ProbeError> probe_with_video_end(const fs::path& ffprobe, const fs::path& path) {
    auto out = probe_json(ffprobe, path);
    if (!out) return err(std::move(out).error());
    auto m = parse(out.value(), path);
    if (!m) return err(std::move(m).error());
    auto end = parse_video_end(out.value());
    if (!end) return err(std::move(end).error());
    return WithVideoEnd{std::move(m.value()), end.value()};
}

// A failed run, bad JSON and a video without a usable duration all look the same to the caller:
// nothing.
std::optional<Duration> first_video_duration(const fs::path& ffprobe, const fs::path& path) {
    auto out = probe_json(ffprobe, path);
    if (!out) return std::nullopt;
    auto d = parse_first_video_duration(out.value());
    if (!d) return std::nullopt;
    return d.value();
}

}  // namespace cw::ffmpeg::probe
