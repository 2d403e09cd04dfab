/*
 * Predicts size and running time of an ffmpeg run from its argument words and checks the size
 * against the free space df reports. output_duration works out how much of the input is written;
 * of_length turns such a length into bytes and time; why_blocked compares the bytes with the
 * result of free_space. Encoder and time options are searched from the end, so the last one
 * counts. What cannot be read makes a value absent or the size unknown, and neither blocks a run.
 */
#include "core/chat/estimate.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/decimal.h"
#include "core/ffmpeg/progress.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/process.h"
#include "core/utf8.h"

namespace cw::chat::estimate {

namespace {

constexpr std::string_view kTarget = "clipwright_core::chat::estimate";
// About 31 years; at 1e9 nanoseconds a second this is 1e18, which still fits a signed 64-bit
// count.
constexpr double kMaxSeconds = 1e9;

// The whole text must be one finite number: "12.5" and "1e3" pass, while "12x", "+5" and "inf"
// give none.
std::optional<double> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Seconds of "1:02:03.5", "90s", "1500ms", "250000us" or "12.5".
std::optional<double> seconds_of(std::string_view s) {
    if (s.starts_with('-')) s.remove_prefix(1);
    std::optional<double> v;
    // "ms" and "us" are tested first, because they also end in the plain "s" handled below.
    if (s.ends_with("ms")) {
        if (auto n = number(s.substr(0, s.size() - 2))) v = *n / 1e3;
    } else if (s.ends_with("us")) {
        if (auto n = number(s.substr(0, s.size() - 2))) v = *n / 1e6;
    } else {
        if (s.ends_with('s')) s.remove_suffix(1);
        if (s.find(':') == std::string_view::npos) {
            v = number(s);
        } else {
            // Fields are read from the right with weights 1, 60 and 3600: "1:02:03.5" gives 3.5 +
            // 120 + 3600 = 3723.5. An empty field, as in "1::2", makes the whole text unreadable.
            double total = 0, scale = 1;
            for (;;) {
                const auto colon = s.rfind(':');
                const auto field = number(colon == std::string_view::npos ? s : s.substr(colon + 1));
                if (!field) return std::nullopt;
                total += *field * scale;
                scale *= 60;
                if (colon == std::string_view::npos) break;
                s = s.substr(0, colon);
            }
            v = total;
        }
    }
    if (!v || *v < 0 || *v > kMaxSeconds) return std::nullopt;
    return v;
}

Duration from_seconds(double s) { return Duration(saturating_cast<std::int64_t>(std::floor(s * 1e9))); }
double as_seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// The last readable value of the option.
std::optional<Duration> last_time(const std::vector<std::string>& words, std::string_view option) {
    // i lies one past the value, so the option is at i - 2 and lists shorter than two words skip
    // the loop. If a value cannot be read, the search goes on to an earlier use of the option.
    for (std::size_t i = words.size(); i >= 2; --i)
        if (words[i - 2] == option)
            if (auto s = seconds_of(words[i - 1])) return from_seconds(*s);
    return std::nullopt;
}

// The option alone or with ":" and a stream specifier.
bool is_option(std::string_view word, std::string_view option) {
    // "-crf" and "-crf:v" match "-crf"; "-crf_max" does not.
    return word.starts_with(option) && (word.size() == option.size() || word[option.size()] == ':');
}

bool quality_mode(std::string_view w) {
    return is_option(w, "-crf") || is_option(w, "-cq") || is_option(w, "-qp") || is_option(w, "-q:v");
}

bool video_bitrate(std::string_view w) { return w == "-b" || is_option(w, "-b:v"); }

std::uint64_t whole_bytes(double b) {
    // Written as a negation so that NaN gives 0 too.
    if (!(b > 0)) return 0;
    return saturating_cast<std::uint64_t>(b);
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Either a percentage such as "40%", or the "-" df prints when it has none.
bool is_capacity(std::string_view f) {
    if (f == "-") return true;
    if (f.size() < 2 || f.back() != '%') return false;
    return decimal::parse<std::uint64_t>(f.substr(0, f.size() - 1)).has_value();
}

}  // namespace

// A bare "-c" counts because it covers the video stream as well; the prefixes let "-c:v:0"
// through.
bool video_encoder(std::string_view word) {
    return word == "-c" || word == "-codec" || word == "-vcodec" || word.starts_with("-c:v") ||
           word.starts_with("-codec:v");
}

// The view points into words, which must outlive it.
std::optional<std::string_view> last_video_encoder(const std::vector<std::string>& words) {
    for (std::size_t i = words.size(); i >= 2; --i)
        if (video_encoder(words[i - 2])) return words[i - 1];
    return std::nullopt;
}

// False when no encoder is named, since an empty optional equals no text.
bool is_copy(const std::vector<std::string>& words) { return last_video_encoder(words) == "copy"; }

EncodeSpeed speed_of(const std::vector<std::string>& words, const std::vector<std::string>& listed) {
    const auto encoder = last_video_encoder(words);
    if (!encoder) return EncodeSpeed::Other;
    if (*encoder == "copy") return EncodeSpeed::Copy;
    for (const auto& name : listed)
        if (name == *encoder) return EncodeSpeed::Listed;
    return EncodeSpeed::Other;
}

// Suffixes are powers of 1000: "800k" gives 800000 and "2M" gives 2000000. A lone "k" leaves no
// digits and gives none.
std::optional<double> bitrate(std::string_view value) {
    if (value.empty()) return std::nullopt;
    double scale = 1;
    switch (value.back()) {
        case 'k':
        case 'K': scale = 1e3; break;
        case 'M': scale = 1e6; break;
        case 'G': scale = 1e9; break;
        default: break;
    }
    if (scale != 1) value.remove_suffix(1);
    const auto n = number(value);
    if (!n || !std::isfinite(*n * scale)) return std::nullopt;
    return *n * scale;
}

// "-to" takes precedence over "-t". With 100 s of input, "-ss 10 -t 20" ends at 30 and yields 20
// s; "-ss 90 -t 20" would end at 110, is cut to 100 and yields 10 s. A start at or past the end
// yields zero.
Duration output_duration(const std::vector<std::string>& words, Duration input) {
    const Duration start = last_time(words, "-ss").value_or(Duration::zero());
    Duration end = input;
    if (auto to = last_time(words, "-to")) {
        end = *to;
    } else if (auto length = last_time(words, "-t")) {
        end = start > Duration::max() - *length ? input : start + *length;
    }
    end = std::min(end, input);
    return end > start ? end - start : Duration::zero();
}

Estimate of_length(const std::vector<std::string>& words, const InputFacts& input, EncodeSpeed speed, Duration length) {
    const double seconds = as_seconds(std::min(length, input.duration));
    Estimate e;
    const auto encoder = last_video_encoder(words);
    if (encoder == "copy") {
        // Copied streams are taken to keep the input's byte rate: 600 MB over 100 s, cut to 25 s,
        // gives 150 MB.
        std::optional<std::uint64_t> bytes = input.size;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(input.duration).count();
        if (!bytes && input.bit_rate) {
            // Milliseconds times bits per second, over 8000, are bytes: 10000 ms at 8000000 bit/s
            // give 10000000. The product is formed in 128 bits because it can exceed 64.
            const unsigned __int128 product = static_cast<unsigned __int128>(ms) * *input.bit_rate / 8000;
            if (product <= std::numeric_limits<std::uint64_t>::max()) bytes = static_cast<std::uint64_t>(product);
        }
        // The duration must be positive because it is the divisor.
        if (bytes && input.duration > Duration::zero())
            e.bytes = whole_bytes(static_cast<double>(*bytes) * seconds / as_seconds(input.duration));
        else
            e.size_unknown = true;
    } else {
        bool vn = false, quality = false, readable_video_rate = false;
        double sum = 0;
        bool any = false;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            vn = vn || w == "-vn";
            quality = quality || quality_mode(w);
            // An option in last place has no value to read.
            if (i + 1 >= words.size() || !(w == "-b" || w.starts_with("-b:"))) continue;
            const auto rate = bitrate(words[i + 1]);
            if (!rate) continue;
            readable_video_rate = readable_video_rate || video_bitrate(w);
            sum += *rate;
            any = true;
        }
        // In a quality mode without a readable video rate the sum lacks the video's share, so the
        // size is unknown unless "-vn" drops the video. "-b:v 2M -b:a 128k" over 60 s gives 60 *
        // 2128000 / 8 = 15960000 bytes.
        if ((vn || !quality || readable_video_rate) && any)
            e.bytes = whole_bytes(seconds * sum * 0.125);
        else
            e.size_unknown = true;
    }

    // Seconds of work per second of output: copying runs at 60 times real time, a listed encoder
    // at real time, others take three times as long. An observed speed replaces the 3: speed 2
    // gives 0.5, never below 1/60.
    double factor = 3;
    switch (speed) {
        case EncodeSpeed::Copy: factor = 1.0 / 60; break;
        case EncodeSpeed::Listed: factor = 1; break;
        case EncodeSpeed::Other:
            if (encoder && *encoder != "copy")
                if (auto observed = ffmpeg::progress::observed_speed(*encoder); observed && *observed > 0 &&
                                                                                 std::isfinite(*observed))
                    factor = std::max(1 / *observed, 1.0 / 60);
            break;
    }
    const double t = seconds * factor * 1e9;
    // The limit is tested in floating point before the conversion, so a huge time becomes the
    // maximum.
    e.time = t >= static_cast<double>(Duration::max().count()) ? Duration::max()
                                                              : Duration(saturating_cast<std::int64_t>(t));
    return e;
}

std::optional<std::uint64_t> read_df(std::string_view answer) {
    const std::size_t nl = answer.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    // The first line is df's header; only the line after it is read.
    std::string_view entry = answer.substr(nl + 1);
    entry = entry.substr(0, entry.find('\n'));
    const auto f = fields(entry);
    // The search starts at the column where the capacity normally stands and moves right, because
    // blanks in the file system's name shift the columns. The field before it is the available
    // space: "/dev/sda1 1000 400 600 40% /" gives 600 KiB, which is 614400 bytes.
    for (std::size_t i = 4; i < f.size(); ++i) {
        if (!is_capacity(f[i])) continue;
        const auto kib = decimal::parse<std::uint64_t>(f[i - 1]);
        if (!kib) return std::nullopt;
        if (*kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::numeric_limits<std::uint64_t>::max();
        return *kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> free_space_with(const std::filesystem::path& df, const std::filesystem::path& folder) {
    if (!utf8::is_valid(folder.native())) return std::nullopt;
    const std::string shown = log::outside(folder.native());
    // "-P" keeps each file system on one line and "-k" counts in units of 1024 bytes; read_df
    // relies on both.
    process::Command cmd = process::command(df);
    // "--": a folder whose name begins with "-" is not an option.
    cmd.arg("-Pk", "--", folder.native());
    auto out = process::run_command_watching(std::move(cmd), kDfDeadline);
    if (!out) {
        log::debug(kTarget, "estimate: the free space of {} could not be read: {}", shown, out.error().message());
        return std::nullopt;
    }
    if (!out->success) {
        log::debug(kTarget, "estimate: df refused {}", shown);
        return std::nullopt;
    }
    auto bytes = read_df(out->text);
    if (!bytes) log::debug(kTarget, "estimate: df's answer for {} could not be read", shown);
    return bytes;
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& folder) { return free_space_with("df", folder); }

std::optional<std::string> why_blocked(const Estimate& estimate, std::optional<std::uint64_t> free,
                                       const std::filesystem::path& folder) {
    // An output exactly as large as the free space still passes.
    if (!free || estimate.size_unknown || estimate.bytes <= *free) return std::nullopt;
    const auto name = folder.filename();
    // The root, or a path ending in a slash, has no last name, so the whole path is shown.
    const std::string where = utf8::lossy(name.empty() ? folder.native() : name.native());
    return i18n::tf("Card.NotEnoughSpace", {size_text(estimate.bytes), size_text(*free), where});
}

// Units are powers of 1024: 1610612736 gives "1.5 GB". Below 1 MB the KB are rounded down but are
// at least 1, so even 0 bytes read "1 KB".
std::string size_text(std::uint64_t n) {
    constexpr std::uint64_t kGb = 1073741824, kMb = 1048576;
    if (n >= kGb) return fmt::format("{:.1f} GB", static_cast<double>(n) / kGb);
    if (n >= kMb) return fmt::format("{:.1f} MB", static_cast<double>(n) / kMb);
    return fmt::format("{} KB", std::max<std::uint64_t>(n / 1024, 1));
}

// 90 gives "1 min 30 s" and 120 gives "2 min". From an hour on the seconds are dropped: 3659 gives
// "1 h" and 3725 gives "1 h 2 min".
std::string time_text(std::uint64_t s) {
    if (s == 0) return "< 1 s";
    if (s < 60) return fmt::format("{} s", s);
    if (s < 3600) return s % 60 == 0 ? fmt::format("{} min", s / 60) : fmt::format("{} min {} s", s / 60, s % 60);
    if (s % 3600 < 60) return fmt::format("{} h", s / 3600);
    return fmt::format("{} h {} min", s / 3600, s % 3600 / 60);
}

}  // namespace cw::chat::estimate
