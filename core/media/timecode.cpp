/*
 * Turns text into a Duration by splitting it at colons, reading the fields as plain digits and
 * folding them into one second count with checked arithmetic. The fraction is cut off the last
 * field before that field is read as seconds. A bad field or an overflow yields nothing, not a
 * wrapped value.
 */
#include "core/media/timecode.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace cw::media::timecode {

namespace {

// The builtin reports overflow as true, hence the negation. On false `acc` holds a wrapped sum and
// must not be used.
bool add(std::uint64_t& acc, std::uint64_t v) { return !__builtin_add_overflow(acc, v, &acc); }

// a * m + b, or nothing on overflow.
std::optional<std::uint64_t> mul_add(std::uint64_t a, std::uint64_t m, std::uint64_t b) {
    std::uint64_t r = 0;
    if (__builtin_mul_overflow(a, m, &r) || !add(r, b)) return std::nullopt;
    return r;
}

}  // namespace

std::optional<std::uint64_t> digits(std::string_view field) {
    if (field.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        auto next = mul_add(v, 10, static_cast<std::uint64_t>(c - '0'));
        if (!next) return std::nullopt;
        v = *next;
    }
    return v;
}

std::optional<Duration> parse(std::string_view text) {
    text = utf8::trim(text);
    std::string_view fields[3];
    std::size_t count = 0, start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        // Tested before the store: in "1:2:3:4" the fourth turn stops here, so `fields[3]` is not
        // written.
        if (count == 3) return std::nullopt;
        fields[count++] = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }

    std::string_view last = fields[count - 1];
    std::uint32_t nanos = 0;
    const auto sep = last.find_first_of(".,");
    if (sep != std::string_view::npos) {
        const auto fraction = last.substr(sep + 1);
        if (fraction.empty() || fraction.size() > 9 || !digits(fraction)) return std::nullopt;
        // Padded on the right to nine digits: "5" becomes 500000000 and "05" becomes 050000000.
        // The size limit above keeps this within 32 bits.
        nanos = static_cast<std::uint32_t>(*digits(fmt::format("{:0<9}", fraction)));
        last = last.substr(0, sep);
    }
    const auto seconds = digits(last);
    if (!seconds) return std::nullopt;

    std::optional<std::uint64_t> total;
    if (count == 1) {
        total = seconds;
    } else if (count == 2) {
        const auto m = digits(fields[0]);
        if (!m) return std::nullopt;
        // Seconds are not held to 59 here, so "1:90" gives 150.
        total = mul_add(*m, 60, *seconds);
    } else {
        const auto m = digits(fields[1]);
        if (!m) return std::nullopt;
        const auto first = fields[0];
        const auto dot = first.find('.');
        if (dot != std::string_view::npos) {
            const auto d = digits(first.substr(0, dot)), h = digits(first.substr(dot + 1));
            // With a day count the lower fields must be in clock range: 1.02:03:04 gives 86,400 +
            // 7,384 = 93,784.
            if (!d || !h || *h > 23 || *m > 59 || *seconds > 59) return std::nullopt;
            total = mul_add(*d, 86'400, *h * 3'600 + *m * 60 + *seconds);
        } else {
            const auto h = digits(first);
            if (!h) return std::nullopt;
            // Without days the fields may run over: "1:90:00" is 150 minutes, 9,000 seconds. An
            // overflow leaves `total` empty for the check below.
            const auto minutes = mul_add(*h, 60, *m);
            if (minutes) total = mul_add(*minutes, 60, *seconds);
        }
    }
    if (!total || *total > kMaxSeconds) return std::nullopt;
    return Duration{*total, nanos};
}

std::string format(const Duration& d) {
    return fmt::format("{:02}:{:02}:{:02}.{:03}", d.secs / 3600, (d.secs / 60) % 60, d.secs % 60, d.nanos / 1'000'000);
}

std::string format_short(const Duration& d) {
    return fmt::format("{:02}:{:02}:{:02}", d.secs / 3600, (d.secs / 60) % 60, d.secs % 60);
}

}  // namespace cw::media::timecode
