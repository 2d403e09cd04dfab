// The update check: asks the maker's update service whether a newer release exists, reads
// its answer, runs the periodic check loop on the shared runtime, and turns a release into
// an announcement whose link is only ever a page of the maker's own site.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/i18n.h"
#include "core/io_error.h"
#include "core/net/client.h"
#include "core/result.h"
#include "core/runtime.h"

namespace cw::update {

inline constexpr std::string_view kServiceRoot = "https://lumadrift.com";  // the maker's web site
inline constexpr std::string_view kMakerDomain = "lumadrift.com";
inline constexpr std::string_view kVersion = CLIPWRIGHT_VERSION;
inline constexpr std::size_t kMaxAnswer = 65'536;  // bytes of an answer that are read
inline constexpr std::chrono::seconds kTimeLimit{5};
inline constexpr std::chrono::seconds kDay{86'400};
inline constexpr std::chrono::seconds kRetry{900};

struct Failure {
    enum class Kind { NoRelease, Http, Timeout, Network, Unreadable };
    Kind kind = Kind::Network;
    std::uint16_t status = 0;  // Http
    std::string text;          // Network: why
    // The request's own failure behind Http, Timeout and Network, when a request was made: what
    // the user is told. Not compared: two failures that say the same are equal.
    std::optional<net::NetError> net;

    static Failure no_release() { return of(Kind::NoRelease); }
    static Failure http(std::uint16_t s) {
        Failure f = of(Kind::Http);
        f.status = s;
        return f;
    }
    static Failure timeout() { return of(Kind::Timeout); }
    static Failure network(std::string t) {
        Failure f = of(Kind::Network);
        f.text = std::move(t);
        return f;
    }
    static Failure unreadable() { return of(Kind::Unreadable); }

    // The log form: NoRelease, Http(503), Timeout, Network("why"), Unreadable.
    std::string debug() const;
    // What the user reads of it: the request's failure in our words, else none.
    std::optional<i18n::Text> shown() const;
    bool operator==(const Failure& o) const { return kind == o.kind && status == o.status && text == o.text; }

private:
    static Failure of(Kind k) {
        Failure f;
        f.kind = k;
        return f;
    }
};

struct Changelog {
    std::string text;
    std::string version;
    bool operator==(const Changelog&) const = default;
};

struct Release {
    std::string latest_version;             // "latestVersion"
    bool update_available = false;          // "updateAvailable"
    std::optional<Changelog> changelog;     // "changelog"
    std::optional<std::string> blog_page_url;  // "blogPageUrl"
    std::optional<std::string> download_url;   // "downloadUrl"

    // One JSON object, strictly read: no byte-order mark, nothing after it, no key of the
    // record twice, no value of the wrong type. Any fault is Unreadable.
    static Result<Release, Failure> from_json(std::string_view bytes);
    // The trimmed notes when the changelog describes the announced version; else none.
    std::optional<std::string> changelog_text() const;

    bool operator==(const Release&) const = default;
};

using CheckResult = Result<Release, Failure>;

struct Announcement {
    std::string version;                 // the trimmed latest version
    std::optional<std::string> notes;
    std::optional<std::string> link;     // an https page of the maker's site
    bool operator==(const Announcement&) const = default;
};

// The request address: "{base}/api/updatecheck" with the query keys name, platform,
// architecture, currentVersion and lang, form-urlencoded. None when it does not parse.
std::optional<std::string> check_url(std::string_view base, std::string_view current_version,
                                     std::string_view lang);

// One check, blocking the calling thread (run it in a task). The limit covers the whole
// exchange; a dropped task (stop) abandons it.
CheckResult check_with(const net::HttpClient& client, std::string_view base, std::string_view current_version,
                       std::string_view lang, std::chrono::nanoseconds limit,
                       std::stop_token stop = runtime::current_stop_token());

Failure failure(const net::NetError& e);

std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);
// True when a is strictly newer than b; false when either does not read as a version.
bool newer(std::string_view a, std::string_view b);

// The address in normalised form when it is an https page of the maker's site (the domain
// or a subdomain, no user, password or port); else none.
std::optional<std::string> on_lumadrift(std::string_view address);

std::optional<Announcement> announcement(const Release& release, std::string_view current_version,
                                         const std::optional<std::string>& dismissed_version);

// A release or NoRelease: a day; any other failure: 15 minutes.
std::chrono::seconds next_delay(const CheckResult& result);

using CheckFn = std::function<CheckResult(std::stop_token)>;
using NextDelayFn = std::function<std::chrono::seconds(const CheckResult&)>;
using EnabledFn = std::function<bool()>;        // called from the runtime's threads
using ReportFn = std::function<void(CheckResult)>;  // called from the runtime's threads

// The loop: sleep the first delay; then, while enabled, check, report, sleep the next delay;
// while not enabled, ask again every 15 minutes. Ends only when the task is dropped.
Result<runtime::Task<std::monostate>, IoError> spawn_with(std::chrono::nanoseconds first_delay, CheckFn check,
                                                          NextDelayFn next_delay, EnabledFn enabled,
                                                          ReportFn report);

// Where and what the automatic check asks. The defaults are the real service.
struct Config {
    std::string base{kServiceRoot};
    std::string current_version{kVersion};
    std::chrono::nanoseconds time_limit = kTimeLimit;
};

// A service on this machine in place of the maker's, for the program's own tests. The first
// variable names it; the second, whole milliseconds, shortens the first delay. Neither is taken
// unless the address is plain http to 127.0.0.1, so no real check can be sent elsewhere.
inline constexpr const char* kLocalServiceVariable = "CLIPWRIGHT_UPDATE_URL";
inline constexpr const char* kLocalDelayVariable = "CLIPWRIGHT_UPDATE_DELAY_MS";

struct LocalService {
    std::string base;
    std::optional<std::chrono::milliseconds> first_delay;
};

// The address, normalised, when it is "http://127.0.0.1" with an optional port and path and
// nothing else (no user, password, query or fragment); else none.
std::optional<std::string> loopback_root(std::string_view address);
// The delay text as whole milliseconds when it is at most `usual`; else none.
std::optional<std::chrono::milliseconds> shorter_delay(std::string_view text, std::chrono::nanoseconds usual);
// What the two variables ask for; none unless the first names a loopback address.
std::optional<LocalService> local_service(std::chrono::nanoseconds usual_delay);

// The standard check: the shared client, the current interface language, the config's
// base, version and limit.
CheckResult standard_check(const Config& config, std::stop_token stop);

// The log line of one cycle (info, target "clipwright_core::update").
void log_result(const CheckResult& result, std::string_view current_version);

// The automatic check: spawn_with with the standard check and next_delay; each result is
// logged, then handed to report.
Result<runtime::Task<std::monostate>, IoError> spawn(std::chrono::nanoseconds first_delay, EnabledFn enabled,
                                                     ReportFn report, Config config = {});

}  // namespace cw::update

template <>
struct fmt::formatter<cw::update::Failure> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const cw::update::Failure& f, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(f.debug(), ctx);
    }
};
