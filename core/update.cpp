/*
 * Asks the update service for the latest release and turns its answer, or the failure, into values
 * the program can log, show or announce. spawn hands standard_check, next_delay and a logging
 * reporter to spawn_with, whose loop runs on a runtime task until it is stopped. Each cycle goes
 * through check_with, which builds the address with check_url, streams the body under a size and a
 * time limit, and passes it to Release::from_json. Failures travel as Failure values, whose kind
 * also picks the next delay. announcement is a separate step on a finished Release, and
 * local_service only reports what the environment asks for, as spawn does not consult it.
 */
#include "core/update.h"

#include "core/net/failure.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/cancel.h"
#include "core/debug_fmt.h"
#include "core/json_strict.h"
#include "core/i18n.h"
#include "core/decimal.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::update {
namespace {

constexpr const char* kTarget = "clipwright_core::update";

// Owns one libcurl URL handle. Copying is deleted because two owners would free the same handle.
// curl_url returns null when memory runs out, so set and get test h and then simply fail.
struct UrlHandle {
    CURLU* h = curl_url();
    ~UrlHandle() { curl_url_cleanup(h); }
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    bool set(CURLUPart part, const std::string& value, unsigned flags) {
        return h && curl_url_set(h, part, value.c_str(), flags) == CURLUE_OK;
    }
    // An absent part and a failed call both give nullopt, which lets callers use get as a test for
    // presence. libcurl allocates the text, so it is copied and then released with curl_free.
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (!h || curl_url_get(h, part, &out, flags) != CURLUE_OK) return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    }
};

// The first flag lets the parser accept schemes libcurl has no support for, so callers compare the
// scheme themselves. The second escapes characters such as spaces instead of failing on them.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

// application/x-www-form-urlencoded
void form_encode(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // The byte must be unsigned: c >> 4 then stays within 0 to 15 for bytes from 0x80 up, as it
    // indexes hex. Byte 0xC3 becomes "%C3". A plus sign becomes "%2B", since a bare one would be
    // read back as a space, so version "1.2+5" is sent as "1.2%2B5".
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
}

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

// --- reading the answer ---------------------------------------------------------------

struct Unreadable {};

using Json = nlohmann::json;

// A missing key and a null both read as empty text; any other type throws, and Release::from_json
// catches it. obj must already be known to be an object.
std::string text_or_empty(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (!it->is_string()) throw Unreadable{};
    return it->get<std::string>();
}

// Unlike text_or_empty, keeps an absent value apart from an empty string.
std::optional<std::string> optional_text(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw Unreadable{};
    return it->get<std::string>();
}

bool is_record_key(std::string_view k) {
    return k == "latestVersion" || k == "updateAvailable" || k == "changelog" || k == "blogPageUrl" ||
           k == "downloadUrl";
}

// Parses the object, refusing a byte-order mark, a NUL byte and a key of the record (or of its
// changelog) given twice; other keys may repeat, as their values are skipped anyway.
Json parse_answer(std::string_view bytes) {
    std::vector<std::string> top, changelog;
    std::string current_top;
    // Returns true when k was already there, else records it. A linear scan is enough: only the
    // five record keys can enter top and two keys changelog.
    auto seen = [](std::vector<std::string>& keys, const std::string& k) {
        for (const auto& s : keys)
            if (s == k) return true;
        keys.push_back(k);
        return false;
    };
    json_strict::Options options;
    // The general duplicate check would also refuse repeats of unknown keys, so it is off and
    // on_key does the narrower check.
    options.refuse_duplicates = false;
    // Returning false refuses the document. current_top remembers the last outer key, so that an
    // inner "text" counts only under "changelog": the same key twice inside some unknown object is
    // let through.
    options.on_key = [&](std::size_t depth, const std::string& k) {
        if (depth == 1) {
            current_top = k;
            if (is_record_key(k) && seen(top, k)) return false;
        } else if (depth == 2 && current_top == "changelog" && (k == "text" || k == "version")) {
            if (seen(changelog, k)) return false;
        }
        return true;
    };
    auto parsed = json_strict::parse(bytes, options);
    if (!parsed) throw Unreadable{};
    return std::move(*parsed);
}

}  // namespace

std::string Failure::debug() const {
    switch (kind) {
        case Kind::NoRelease: return "NoRelease";
        case Kind::Http: return fmt::format("Http({})", status);
        case Kind::Timeout: return "Timeout";
        case Kind::Network: return fmt::format("Network({})", debug_fmt::quoted(text));
        case Kind::Unreadable: return "Unreadable";
    }
    return {};
}

// The helpers throw Unreadable from any depth and the catch below turns it into one Failure, so
// that type never leaves this function. Missing keys are no fault: "{}" gives an empty version and
// update_available false, which announcement turns into nothing.
Result<Release, Failure> Release::from_json(std::string_view bytes) {
    try {
        Json j = parse_answer(bytes);
        if (!j.is_object()) throw Unreadable{};
        Release r;
        r.latest_version = text_or_empty(j, "latestVersion");
        if (auto it = j.find("updateAvailable"); it != j.end() && !it->is_null()) {
            if (!it->is_boolean()) throw Unreadable{};
            r.update_available = it->get<bool>();
        }
        if (auto it = j.find("changelog"); it != j.end() && !it->is_null()) {
            if (!it->is_object()) throw Unreadable{};
            r.changelog = Changelog{text_or_empty(*it, "text"), text_or_empty(*it, "version")};
        }
        r.blog_page_url = optional_text(j, "blogPageUrl");
        r.download_url = optional_text(j, "downloadUrl");
        return r;
    } catch (const Unreadable&) {
        return err(Failure::unreadable());
    }
}

std::optional<std::string> Release::changelog_text() const {
    if (!changelog) return std::nullopt;
    // The versions are compared as trimmed text, not as numbers: notes for "1.2" are not shown for
    // a release "1.2.0".
    if (utf8::trim(changelog->version) != utf8::trim(latest_version)) return std::nullopt;
    std::string_view notes = utf8::trim(changelog->text);
    if (notes.empty()) return std::nullopt;
    return std::string(notes);
}

std::optional<std::string> check_url(std::string_view base, std::string_view current_version,
                                     std::string_view lang) {
    // Trailing slashes go, so that the path appended below is preceded by exactly one.
    std::string_view root = utf8::trim(base);
    while (!root.empty() && root.back() == '/') root.remove_suffix(1);
    UrlHandle u;
    if (!u.set(CURLUPART_URL, fmt::format("{}/api/updatecheck", root), kParseFlags)) return std::nullopt;

    // The pairs are joined as text: the parser would rewrite their escapes in lower case.
    std::string query = u.get(CURLUPART_QUERY).value_or("");
    // A query or fragment already in the base is kept. Both are lifted out here because the new
    // pairs must follow the old query and precede the fragment.
    const auto fragment = u.get(CURLUPART_FRAGMENT);
    // A null value clears the part, so the address read next ends before any query and the text
    // can be appended to it.
    if (curl_url_set(u.h, CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
        return std::nullopt;
    auto address = u.get(CURLUPART_URL);
    if (!address) return std::nullopt;
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"name", "Clipwright"},
        {"platform", "linux"},
        {"architecture", "x64"},
        {"currentVersion", current_version},
        {"lang", lang},
    };
    // The separator goes in only when something precedes it, be it an earlier pair or the base's
    // own query. Version 1.4.0 and language en end the query with "&currentVersion=1.4.0&lang=en".
    for (const auto& [k, v] : pairs) {
        if (!query.empty()) query.push_back('&');
        form_encode(query, k);
        query.push_back('=');
        form_encode(query, v);
    }
    *address += "?" + query;
    if (fragment) *address += "#" + *fragment;
    return address;
}

Failure failure(const net::NetError& e) {
    using K = net::NetError::Kind;
    // Attaches the request's error, from which shown() takes its text. Results returned without
    // it, NoRelease and Unreadable, have nothing to show.
    auto with_cause = [&e](Failure f) {
        f.net = e;
        return f;
    };
    switch (e.kind) {
        case K::Timeout: return with_cause(Failure::timeout());
        // A 404 means that no release is published. It is kept apart from other statuses because
        // next_delay then waits a day instead of 15 minutes.
        case K::Status: return e.status == 404 ? Failure::no_release() : with_cause(Failure::http(e.status));
        case K::Redirect: return with_cause(Failure::http(e.status));
        // Treated like an answer that check_with itself finds too long.
        case K::TooLarge: return Failure::unreadable();
        // These kinds are listed without a default, so that a compiler warning about unhandled
        // enumerators can point out a newly added kind.
        case K::Url:
        case K::Build:
        case K::Network:
        case K::Length:
        case K::KeyInClear: break;
    }
    return with_cause(Failure::network(e.message()));
}

std::optional<i18n::Text> Failure::shown() const {
    if (!net) return std::nullopt;
    return net::failure::text_of(*net);
}

CheckResult check_with(const net::HttpClient& client, std::string_view base, std::string_view current_version,
                       std::string_view lang, std::chrono::nanoseconds limit, std::stop_token stop) {
    auto url = check_url(base, current_version, lang);
    // No request was made, so this failure carries no net error and shown() gives none.
    if (!url) return err(Failure::network("invalid address"));

    std::string body;
    bool too_large = false;
    auto on_piece = [&](std::string_view piece) {
        // Tested before appending, so body never exceeds kMaxAnswer. With 65,000 bytes held, a
        // piece of 536 still fits and one of 537 stops the transfer.
        if (body.size() + piece.size() > kMaxAnswer) {
            too_large = true;
            return net::client::Flow::Stop;
        }
        body.append(piece);
        return net::client::Flow::Continue;
    };

    // The request watches one token, stopped by the caller's stop or by the time limit.
    std::stop_source abandon;
    // If stop was already requested, the callback runs right here and the request starts with a
    // stopped token. abandon is declared first so that it outlives the callback that refers to it.
    std::stop_callback forward(stop, [&] { abandon.request_stop(); });
    std::atomic<bool> expired{false};
    // Declared outside the block because the block's end matters: there the jthread is destroyed,
    // which requests its stop and joins it. The sleep is cut short when the request finishes
    // early, and no thread still touches expired or abandon afterwards.
    Result<void, net::NetError> got;
    {
        // Unnamed, as the watch belongs to this one request.
        auto timer = thread::start({}, [&](std::stop_token done) {
            // True means the whole limit passed; a stop, as on leaving the block, ends the sleep
            // with false and nothing is abandoned.
            if (sleep_for(limit, done)) {
                expired = true;
                abandon.request_stop();
            }
        });
        if (!timer)
            return err(Failure::network(fmt::format("no thread for the time limit: {}", timer.error().message())));
        got = client.get_streamed(*url, on_piece, abandon.get_token());
    }
    // The timer and the caller's stop both abort through the same token, so only expired tells
    // them apart. An answer that arrived whole is still used even if the limit ran out just
    // afterwards.
    if (!got && expired) {
        // The time limit is ours, not the client's: the address is the one the request went to.
        net::NetError late = net::NetError::timeout();
        late.address = got.error().address;
        return err(failure(late));
    }
    if (!got) return err(failure(got.error()));
    // The body was cut off at the limit, so it must not reach the parser.
    if (too_large) return err(Failure::unreadable());
    return Release::from_json(body);
}

// Reads one to four dot-separated numbers: "v1.2.3+linux" gives 1, 2, 3. Build data after the plus
// sign is dropped before the search for a hyphen, so "1.2+a-b" is accepted while the pre-release
// "1.2-beta" is not.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
    std::string_view s = utf8::trim(text);
    if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
    if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
    if (s.empty() || s.find('-') != std::string_view::npos) return std::nullopt;
    std::vector<std::uint64_t> parts;
    for (;;) {
        const auto dot = s.find('.');
        std::string_view piece = s.substr(0, dot);
        // Catches "1..2" and also a trailing dot: after "1." the remaining text is empty, so the
        // next piece is too.
        if (piece.empty()) return std::nullopt;
        std::uint64_t n = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            const auto d = static_cast<std::uint64_t>(c - '0');
            // Tests n * 10 + d <= UINT64_MAX without overflowing. For n = 1844674407370955161 the
            // digit 5 still fits, as it gives exactly the maximum, while 6 lowers the bound by one
            // and is refused.
            if (n > (UINT64_MAX - d) / 10) return std::nullopt;
            n = n * 10 + d;
        }
        parts.push_back(n);
        if (parts.size() > 4) return std::nullopt;
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return parts;
}

bool newer(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return false;
    // Both lists are padded with zeros to one length, since a vector comparison ranks a longer
    // list above its own prefix. So 1.2 equals 1.2.0, and 1.10 is newer than 1.9 because the parts
    // compare as numbers.
    const std::size_t n = std::max(va->size(), vb->size());
    va->resize(n, 0);
    vb->resize(n, 0);
    return *va > *vb;
}

std::optional<std::string> on_lumadrift(std::string_view address) {
    UrlHandle u;
    if (!u.set(CURLUPART_URL, trimmed(address), kParseFlags)) return std::nullopt;
    auto host = u.get(CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    in_addr v4{};
    if (host->front() == '[' || inet_pton(AF_INET, host->c_str(), &v4) == 1) return std::nullopt;  // an IP address
    const std::string lowered = utf8::ascii_lower(*host);
    // Only plain letters, digits, hyphens and dots pass, which rules out percent signs and
    // non-ASCII letters before the domain is compared.
    for (char c : lowered)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return std::nullopt;
    // The leading dot makes the match end at a label boundary. Without it, a different domain
    // whose name merely ends in the same letters would pass.
    const std::string suffix = fmt::format(".{}", kMakerDomain);
    if (lowered != kMakerDomain && !lowered.ends_with(suffix)) return std::nullopt;

    if (utf8::ascii_lower(u.get(CURLUPART_SCHEME).value_or("")) != "https") return std::nullopt;
    if (u.get(CURLUPART_USER) || u.get(CURLUPART_PASSWORD)) return std::nullopt;
    // With this flag the default port counts as absent, so an explicit 443 is accepted and then
    // left out of the result, while any other port is refused.
    if (u.get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) return std::nullopt;
    // Writes the lower-case host back, so the returned address does not depend on how the host was
    // typed.
    if (!u.set(CURLUPART_HOST, lowered, 0)) return std::nullopt;
    return u.get(CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

std::optional<Announcement> announcement(const Release& release, std::string_view current_version,
                                         const std::optional<std::string>& dismissed_version) {
    // Two conditions must agree: the service's own flag and the local comparison of versions. A
    // latest version that does not parse is never newer, so it is not announced.
    if (!release.update_available) return std::nullopt;
    std::string latest = trimmed(release.latest_version);
    if (!newer(latest, current_version)) return std::nullopt;
    if (dismissed_version) {
        // When both parse, "neither is newer" means equal, so a dismissed "v1.3" also silences
        // "1.3.0".
        const bool same = parse_version(*dismissed_version) && parse_version(latest)
                              ? !newer(*dismissed_version, latest) && !newer(latest, *dismissed_version)
                              : utf8::trim(*dismissed_version) == std::string_view(latest);
        if (same) return std::nullopt;
    }
    Announcement a;
    a.version = std::move(latest);
    a.notes = release.changelog_text();
    if (release.blog_page_url) a.link = on_lumadrift(*release.blog_page_url);
    // The download address is a fallback for a blog address that is absent or was refused. If
    // neither passes, the announcement goes out without a link.
    if (!a.link && release.download_url) a.link = on_lumadrift(*release.download_url);
    return a;
}

std::chrono::seconds next_delay(const CheckResult& result) {
    if (result || result.error().kind == Failure::Kind::NoRelease) return kDay;
    return kRetry;
}

Result<runtime::Task<std::monostate>, IoError> spawn_with(std::chrono::nanoseconds first_delay, CheckFn check,
                                                          NextDelayFn next, EnabledFn enabled, ReportFn report) {
    // The callbacks are moved into the closure because the task goes on using them after
    // spawn_with has returned.
    return runtime::spawn([first_delay, check = std::move(check), next = std::move(next),
                           enabled = std::move(enabled), report = std::move(report)](std::stop_token stop) {
        if (!sleep_for(first_delay, stop)) return;
        for (;;) {
            // Asked again before every check, so switching checks off takes effect at the next
            // cycle, and switching them on is noticed within kRetry.
            if (!enabled()) {
                if (!sleep_for(kRetry, stop)) return;
                continue;
            }
            CheckResult result = check(stop);
            // A stop during the check makes it return early, usually with a failure caused by the
            // stop itself, which must not be reported.
            if (stop.stop_requested()) return;
            // The delay is worked out first because report takes the result by move.
            const auto wait = next(result);
            report(std::move(result));
            if (!sleep_for(wait, stop)) return;
        }
    });
}

std::optional<std::string> loopback_root(std::string_view address) {
    UrlHandle u;
    if (!u.set(CURLUPART_URL, trimmed(address), kParseFlags)) return std::nullopt;
    if (utf8::ascii_lower(u.get(CURLUPART_SCHEME).value_or("")) != "http") return std::nullopt;
    // Compared as text, so "localhost" is refused; an absent host is unequal as well.
    if (u.get(CURLUPART_HOST) != "127.0.0.1") return std::nullopt;
    if (u.get(CURLUPART_USER) || u.get(CURLUPART_PASSWORD) || u.get(CURLUPART_QUERY) || u.get(CURLUPART_FRAGMENT))
        return std::nullopt;
    // Unlike on_lumadrift, a port is allowed here and stays in the result unless it is the
    // scheme's default. check_url later trims a trailing slash.
    return u.get(CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

std::optional<std::chrono::milliseconds> shorter_delay(std::string_view text, std::chrono::nanoseconds usual) {
    const std::string_view t = utf8::trim(text);
    // Nine digits give at most 999,999,999, well inside 32 bits.
    if (t.empty() || t.size() > 9 || t.front() == '+') return std::nullopt;  // digits only
    const auto ms = decimal::parse<std::uint32_t>(t);
    if (!ms) return std::nullopt;
    const std::chrono::milliseconds delay{*ms};
    // The variable can only shorten the wait: with a usual delay of 30 s, "5000" gives 5 s and
    // "60000" gives none.
    if (delay > usual) return std::nullopt;
    return delay;
}

std::optional<LocalService> local_service(std::chrono::nanoseconds usual_delay) {
    const char* address = std::getenv(kLocalServiceVariable);
    if (!address) return std::nullopt;
    auto base = loopback_root(address);
    if (!base) {
        log::warn(kTarget, "update check: {} ignored, it names no service on 127.0.0.1", kLocalServiceVariable);
        return std::nullopt;
    }
    LocalService local{std::move(*base), std::nullopt};
    // Read only once the address has been accepted. An unusable delay leaves first_delay empty but
    // keeps the local service.
    if (const char* delay = std::getenv(kLocalDelayVariable)) local.first_delay = shorter_delay(delay, usual_delay);
    log::info(kTarget, "update check: asking the service at {}", local.base);
    return local;
}

CheckResult standard_check(const Config& config, std::stop_token stop) {
    auto client = net::HttpClient::shared();
    if (!client) return err(Failure::network(client.error().message()));
    // Read at every check, so a changed interface language is sent from the next cycle on.
    const std::string_view lang = i18n::code_of(i18n::CURRENT.load());
    return check_with(*client, config.base, config.current_version, lang, config.time_limit, std::move(stop));
}

void log_result(const CheckResult& result, std::string_view current_version) {
    if (!result) {
        // The "15 min" in the second message is fixed text that mirrors kRetry, so the two have to
        // be changed together.
        if (result.error().kind == Failure::Kind::NoRelease)
            log::info(kTarget, "update check: no release published");
        else
            log::info(kTarget, "update check failed ({}), next in 15 min", result.error().debug());
        return;
    }
    const std::string latest = trimmed(result.value().latest_version);
    // The same two conditions with which announcement starts, so the log speaks of a published
    // version only when both hold.
    if (result.value().update_available && newer(latest, current_version))
        log::info(kTarget, "update check: {} published", latest);
    else
        log::info(kTarget, "update check: {} is the latest version", current_version);
}

Result<runtime::Task<std::monostate>, IoError> spawn(std::chrono::nanoseconds first_delay, EnabledFn enabled,
                                                     ReportFn report, Config config) {
    // Copied before config is moved into the check closure, as the reporting closure needs the
    // version too.
    auto version = config.current_version;
    return spawn_with(
        first_delay, [config = std::move(config)](std::stop_token stop) { return standard_check(config, stop); },
        next_delay, std::move(enabled),
        [version = std::move(version), report = std::move(report)](CheckResult r) {
            // Logging comes first because the result is then moved into report.
            log_result(r, version);
            report(std::move(r));
        });
}

}  // namespace cw::update
