/*
 * Turns failed exchanges into ProviderError values, words them for people, and reads the delay a
 * server asks for before a retry. HTTP statuses and network errors are mapped to kinds; message()
 * gives an English sentence for a kind, and shown() a text key with its arguments. The delay may
 * be a count of seconds or a date, and the date goes through a small RFC 2822 reader built from
 * helpers that consume a shared string_view from the front. Those helpers keep no state beyond
 * that view, so the order of the calls is the grammar.
 */
#include "core/providers/error.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "core/decimal.h"
#include "core/net/failure.h"
#include "core/numeric.h"
#include "core/utf8.h"

namespace cw::providers::error {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..max digits at `s`; advances.
std::optional<int> number(std::string_view& s, std::size_t min, std::size_t max) {
    // `max` is at most 4 in this file, so `v` cannot overflow. Digits past `max` stay in `s`:
    // "123" read with a maximum of 2 gives 12 and leaves "3" for the next step to refuse.
    std::size_t n = 0;
    int v = 0;
    while (n < s.size() && n < max && digit(s[n])) v = v * 10 + (s[n++] - '0');
    // Too few digits leave `s` where it was, since the prefix is removed only on success.
    if (n < min) return std::nullopt;
    s.remove_prefix(n);
    return v;
}

// Line breaks count as space too, so a folded date still reads. Having nothing to skip is not an
// error.
void skip_space(std::string_view& s) {
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n')) s.remove_prefix(1);
}

// Takes the longest run of ASCII letters, so "Monday" comes out whole and does not match "Mon".
// `out` views the caller's text; on failure neither argument changes.
bool word(std::string_view& s, std::string_view& out) {
    std::size_t n = 0;
    while (n < s.size() && ((s[n] >= 'a' && s[n] <= 'z') || (s[n] >= 'A' && s[n] <= 'Z'))) ++n;
    if (n == 0) return false;
    out = s.substr(0, n);
    s.remove_prefix(n);
    return true;
}

// `count` limits the search because the day table fills just 7 of its 12 slots.
int index_of(std::string_view w, const std::array<std::string_view, 12>& names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (utf8::iequals_ascii(w, names[i])) return static_cast<int>(i);
    return -1;
}

// Minutes east of UTC for an RFC 2822 zone (numeric, or one of the obsolete names).
std::optional<int> zone(std::string_view& s) {
    // Four digits are required after the sign. "-0330" gives -(3 * 60 + 30) = -210. A failure may
    // leave `s` partly consumed, which is harmless because rfc2822 then gives up.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        int sign = s[0] == '-' ? -1 : 1;
        s.remove_prefix(1);
        if (s.size() < 4) return std::nullopt;
        for (int i = 0; i < 4; ++i)
            if (!digit(s[i])) return std::nullopt;
        int hh = (s[0] - '0') * 10 + (s[1] - '0'), mm = (s[2] - '0') * 10 + (s[3] - '0');
        if (mm > 59) return std::nullopt;
        s.remove_prefix(4);
        return sign * (hh * 60 + mm);
    }
    std::string_view w;
    if (!word(s, w)) return std::nullopt;
    struct Z {
        std::string_view name;
        int minutes;
    };
    // Offsets are fixed by name, so "EDT" means four hours behind UTC whatever the date.
    static constexpr Z kZones[] = {{"UT", 0},         {"GMT", 0},        {"Z", 0},          {"EST", -5 * 60},
                                   {"EDT", -4 * 60},  {"CST", -6 * 60},  {"CDT", -5 * 60},  {"MST", -7 * 60},
                                   {"MDT", -6 * 60},  {"PST", -8 * 60},  {"PDT", -7 * 60}};
    for (const auto& z : kZones)
        if (utf8::iequals_ascii(w, z.name)) return z.minutes;
    if (w.size() == 1) return 0;  // obsolete military zones count as UTC
    return std::nullopt;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end: January and February
    // belong to the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down. January
    // of year 0 has y = -1, giving era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Gives the day of the March-based year, from 0. For April the month index is 1, and (153 + 2)
    // / 5 = 31, the days of March. The -3 wraps as unsigned, but the sum with `m` comes out right.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "[Day ","] DD Mon YYYY HH:MM[:SS] zone", as RFC 2822 writes it; seconds since the epoch.
std::optional<std::int64_t> rfc2822(std::string_view s) {
    // Sized 12, like the months, so that both tables fit the parameter of index_of.
    static constexpr std::array<std::string_view, 12> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    skip_space(s);
    // The weekday is optional. When present it must be a known name followed by a comma, but it is
    // not compared with the date.
    if (!s.empty() && !digit(s[0])) {
        std::string_view w;
        if (!word(s, w) || index_of(w, kDays, 7) < 0) return std::nullopt;
        skip_space(s);
        if (s.empty() || s[0] != ',') return std::nullopt;
        s.remove_prefix(1);
        skip_space(s);
    }
    auto day = number(s, 1, 2);
    skip_space(s);
    std::string_view mon;
    if (!day || !word(s, mon)) return std::nullopt;
    // index_of gives -1 for an unknown name, so adding one makes 0 the sign of failure and January
    // 1.
    int month = index_of(mon, kMonths, 12) + 1;
    if (month == 0) return std::nullopt;
    skip_space(s);
    // Kept to count the year's digits afterwards, as the value alone cannot show them: "49"
    // becomes 2049, "0049" stays 49.
    std::string_view before = s;
    auto year = number(s, 2, 4);
    if (!year) return std::nullopt;
    std::size_t year_digits = before.size() - s.size();
    // The two-digit split lies at 50: "50" gives 1950. Three digits are an offset from 1900, so
    // "101" gives 2001.
    if (year_digits == 2) *year += *year < 50 ? 2000 : 1900;  // obsolete two-digit years
    else if (year_digits == 3) *year += 1900;
    skip_space(s);
    // Hours need exactly two digits, so "8:05" is refused.
    auto hh = number(s, 2, 2);
    if (!hh || s.empty() || s[0] != ':') return std::nullopt;
    s.remove_prefix(1);
    auto mm = number(s, 2, 2);
    if (!mm) return std::nullopt;
    int ss = 0;
    if (!s.empty() && s[0] == ':') {
        s.remove_prefix(1);
        auto sec = number(s, 2, 2);
        if (!sec) return std::nullopt;
        ss = *sec;
    }
    skip_space(s);
    auto z = zone(s);
    skip_space(s);
    // The zone is mandatory and nothing but space may follow it, so a date with trailing text is
    // refused whole.
    if (!z || !s.empty()) return std::nullopt;
    static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max_day = kLen[month - 1] + (month == 2 && leap(*year) ? 1 : 0);
    // Ranges are checked after the whole text is read, because the last day of February depends on
    // the year. Second 60 is let through for leap seconds and counts as the first second of the
    // next minute.
    if (*day < 1 || *day > max_day || *hh > 23 || *mm > 59 || ss > 60) return std::nullopt;
    std::int64_t days = days_from_civil(*year, static_cast<unsigned>(month), static_cast<unsigned>(*day));
    // The written time is local, so the zone offset is taken away to reach UTC: 01:00:00 +0100 on
    // 1 January 1970 gives 3600 - 3600 = 0.
    return days * 86400 + *hh * 3600 + *mm * 60 + ss - std::int64_t(*z) * 60;
}

}  // namespace

// Only the status is known here, so a 429 carries no delay.
ProviderError ProviderError::of_status(std::uint16_t s) {
    if (s == 401 || s == 403) return key_refused(s);
    if (s == 404) return model_not_found();
    if (s == 429) return rate_limited(std::nullopt);
    if (s >= 500 && s <= 599) return provider_failed(s);
    return unexpected_status(s);
}

// A redirect is reported as an unexpected status whatever its number, without going through
// of_status. Kinds other than these two keep the whole NetError, so its own wording is still
// available.
ProviderError ProviderError::from(const net::NetError& n) {
    using K = net::NetError::Kind;
    if (n.kind == K::Status) return of_status(n.status);
    if (n.kind == K::Redirect) return unexpected_status(n.status);
    return network(n);
}

std::string ProviderError::message() const {
    switch (kind) {
        case Kind::KeyRefused: return fmt::format("the API key was refused (HTTP {})", status);
        case Kind::NoKey: return "no API key is configured";
        case Kind::RateLimited:
            if (!retry_after) return "rate limited (HTTP 429)";
            // The cast drops fractions of a second: a delay of 1.5 s is shown as 1.
            return fmt::format("rate limited (HTTP 429), retry in {} s",
                               std::chrono::duration_cast<std::chrono::seconds>(*retry_after).count());
        case Kind::ModelNotFound: return "model not found";
        case Kind::ProviderFailed: return fmt::format("the provider failed (HTTP {})", status);
        case Kind::UnexpectedStatus: return fmt::format("unexpected HTTP status {}", status);
        case Kind::Network: return net.message();
        case Kind::Cancelled: return "cancelled";
        case Kind::NotSent: return fmt::format("request not sent: {}", reason);
        case Kind::Unreadable: return fmt::format("unreadable answer: {}", reason);
        case Kind::ContentFiltered:
            return fmt::format("the provider's content filters blocked the answer ({}); rephrase the request", reason);
        case Kind::OllamaDown:
            return fmt::format("Ollama does not respond at {}: start it or check its address in the settings", origin);
        case Kind::ServerDown:
            return fmt::format("{} does not respond at {}: start it or check its address in the settings", name,
                               origin);
    }
    return {};
}

// Mirrors the cases of message(), but returns keys and arguments so that the language can be
// chosen later. A new Kind needs a case in both.
i18n::Text ProviderError::shown() const {
    using i18n::Text;
    switch (kind) {
        case Kind::KeyRefused: return Text::of("Provider.KeyRefused", {std::to_string(status)});
        case Kind::NoKey: return Text::of("Provider.NoKey");
        case Kind::RateLimited:
            if (!retry_after) return Text::of("Provider.RateLimited");
            return Text::of("Provider.RateLimitedFor",
                            {std::to_string(std::chrono::duration_cast<std::chrono::seconds>(*retry_after).count())});
        case Kind::ModelNotFound: return Text::of("Provider.ModelNotFound");
        case Kind::ProviderFailed: return Text::of("Provider.Failed", {std::to_string(status)});
        case Kind::UnexpectedStatus: return Text::of("Provider.UnexpectedStatus", {std::to_string(status)});
        case Kind::Network: return net::failure::text_of(net);
        case Kind::Cancelled: return Text::of("Provider.Cancelled");
        // The reasons are fixed texts of the program, kept as they are.
        case Kind::NotSent: return Text::of("Provider.NotSent", {std::string(reason)});
        case Kind::Unreadable: return Text::of("Provider.Unreadable", {std::string(reason)});
        case Kind::ContentFiltered: return Text::of("Provider.ContentFiltered", {std::string(reason)});
        case Kind::OllamaDown: return Text::of("Provider.OllamaDown", {origin});
        case Kind::ServerDown: return Text::of("Provider.ServerDown", {std::string(name), origin});
    }
    return Text(message());
}

// Tab and 0x20 to 0x7e pass; line breaks, other control characters and bytes of non-ASCII text do
// not. An empty value passes.
bool is_visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
    return true;
}

// None means the value could not be read, while zero means a date that has already come.
std::optional<std::chrono::nanoseconds> parse_retry_after(std::string_view value,
                                                          std::chrono::system_clock::time_point now) {
    std::string_view t = utf8::trim(value);
    std::string_view digits = t;
    // The sign is dropped from `digits` alone; the date reader below still gets the full text.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (!digits.empty() && digit(digits[0])) {
        // A date may also begin with a digit, as in "01 Jan 2030 00:00:00 GMT", so every character
        // is tested before the value is taken as seconds.
        bool all = true;
        for (char c : digits) all = all && digit(c);
        if (all) {
            auto secs = decimal::parse<std::uint64_t>(digits);
            // A pure number that does not parse ends here and is not tried as a date.
            if (!secs) return std::nullopt;
            // Beyond what the clock holds: the longest delay it can carry.
            constexpr auto kMax = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max());
            // Seconds are multiplied by a billion on return, so the limit must be tested before.
            // With 64-bit nanoseconds it is 9223372036 s, and "10000000000" gives the maximum.
            if (*secs > static_cast<std::uint64_t>(kMax.count())) return std::chrono::nanoseconds::max();
            return std::chrono::seconds(static_cast<std::int64_t>(*secs));
        }
    }
    auto at = rfc2822(t);
    if (!at) return std::nullopt;
    // In whole seconds first: a date of year 9999 (or 1) is beyond the nanosecond clock.
    using std::chrono::nanoseconds;
    // Rounding down, even before 1970, keeps the fraction taken off at the end between zero and
    // one second.
    const auto now_s = std::chrono::floor<std::chrono::seconds>(now);
    const std::int64_t ahead = *at - now_s.time_since_epoch().count();  // both within years 0 to 9999
    if (ahead <= 0) return nanoseconds::zero();
    auto scaled = checked_mul<std::int64_t>(ahead, 1'000'000'000);
    if (!scaled) return nanoseconds::max();
    // Takes off the part of the current second already gone: a date 10 s past the floored clock,
    // read at .25 s, gives 9.75 s. As `ahead` is at least 1 here, the result stays above zero.
    return nanoseconds(*scaled) - std::chrono::duration_cast<nanoseconds>(now - now_s);
}

}  // namespace cw::providers::error
