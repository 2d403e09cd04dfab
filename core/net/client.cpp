/*
 * Sends HTTP requests through libcurl and hands the answer to the caller piece by piece.
 * `exchange` runs one request as a series of hops: it takes a pooled handle, lets `run_hop` drive
 * the transfer, and then decides from the Hop whether to follow a redirect, fail or return the
 * head. The libcurl callbacks record in the Hop why they cut a transfer short, since libcurl
 * itself reports only a failed write. Redirects are judged here and not by libcurl, and one
 * deadline covers the whole series.
 */
#include "core/net/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/utf8.h"

namespace cw::net::client {
namespace {

constexpr const char* kTarget = "clipwright_core::net::client";
constexpr std::size_t kPoolKeep = 8;  // idle transfer handles kept per pool
constexpr long kReceiveBuffer = 256 * 1024;

// One libcurl transfer handle with its own multi handle. The multi handle keeps the
// connection cache, so a handle taken again from the pool reuses its connections.
struct Slot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};

// A Slot holds bare handles and has no destructor, so whoever takes one must give it back or its
// handles leak. The lock guards only the idle list; a slot in use belongs to a single request.
class Pool {
public:
    explicit Pool(bool direct) : direct_(direct) {}
    ~Pool() {
        for (auto& s : idle_) destroy(s);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    bool direct() const { return direct_; }
    std::optional<Slot> take() {
        {
            std::lock_guard lk(mu_);
            if (!idle_.empty()) {
                // The slot given back last goes out first, as its connections are the likeliest to
                // be still open.
                Slot s = idle_.back();
                idle_.pop_back();
                return s;
            }
        }
        Slot s{curl_multi_init(), curl_easy_init()};
        // One of the two may have been created, and `destroy` copes with either being null.
        if (!s.multi || !s.easy) {
            destroy(s);
            return std::nullopt;
        }
        return s;
    }
    void give(Slot s) {
        // The options point into the finished request: its Hop, body and header list. The reset
        // drops those pointers before another request can get the handle, while open connections
        // are kept.
        curl_easy_reset(s.easy);
        std::lock_guard lk(mu_);
        if (idle_.size() < kPoolKeep)
            idle_.push_back(s);
        else
            destroy(s);
    }

private:
    static void destroy(Slot& s) {
        if (s.easy) curl_easy_cleanup(s.easy);
        if (s.multi) curl_multi_cleanup(s.multi);
        s = {};
    }
    bool direct_;
    std::mutex mu_;
    std::vector<Slot> idle_;
};

// Rounds up and gives at least 1, because libcurl does not read a timeout of 0 as an immediate
// one. 0.2 ms becomes 1.
long millis(std::chrono::nanoseconds d) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<long>(std::clamp<long long>(ms, 1, LONG_MAX));
}

bool is_redirect_status(std::uint16_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

std::optional<std::uint64_t> parse_length(std::string_view v) {
    // The largest 64-bit value has 20 digits, so a longer text is refused without being read.
    if (v.empty() || v.size() > 20) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = std::uint64_t(c - '0');
        // Tested before the multiplication, which could wrap. After 1844674407370955161 a 5 still
        // fits and gives the largest value, while a 6 is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// Fills in the default port, so an https address without a port and the same one with port 443
// compare as equal. `exchange` relies on this when it decides who gets the headers.
std::string origin(const Url& u) {
    std::uint16_t port = u.port.value_or(u.scheme == "https" ? 443 : 80);
    return u.scheme + "://" + u.host + ":" + std::to_string(port);
}

// Copies the parts out of a libcurl URL handle, which stays the caller's to free. Only the full
// text is required; a missing scheme, host or port stays empty. The strings libcurl returns must
// go back through `curl_free`.
Result<Url, std::string> read_handle(CURLU* h) {
    Url u;
    char* part = nullptr;
    if (CURLUcode rc = curl_url_get(h, CURLUPART_URL, &part, 0)) return err(std::string(curl_url_strerror(rc)));
    u.text = part;
    curl_free(part);
    if (curl_url_get(h, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        u.scheme = utf8::ascii_lower(part);
        curl_free(part);
    }
    if (curl_url_get(h, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        u.host = utf8::ascii_lower(part);
        curl_free(part);
    }
    if (curl_url_get(h, CURLUPART_PORT, &part, 0) == CURLUE_OK) {
        long p = std::strtol(part, nullptr, 10);
        // Set only when the address names a port, so `origin` and `address_of` can tell a written
        // port from a default one.
        if (p > 0 && p <= 65535) u.port = static_cast<std::uint16_t>(p);
        curl_free(part);
    }
    return u;
}

// Other schemes are accepted at this stage so that `exchange` can refuse them by name. Spaces are
// allowed and come out percent-encoded.
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

}  // namespace

std::string NetError::message() const {
    switch (kind) {
        case Kind::Url: return fmt::format("invalid URL: {}", text);
        case Kind::Build: return fmt::format("the HTTP client could not be built: {}", text);
        case Kind::Timeout: return "the request timed out";
        case Kind::Network: return text == kCutOff ? text : fmt::format("network error: {}", text);
        case Kind::Status: return fmt::format("HTTP status {}", status);
        case Kind::Redirect: return fmt::format("redirection not followed (HTTP status {})", status);
        case Kind::TooLarge: return fmt::format("the answer is larger than {} bytes", cap);
        case Kind::Length: return fmt::format("the answer declares {} bytes, not the expected {}", declared, expected);
        case Kind::KeyInClear:
            return fmt::format("the API key was not sent: {} is plain http to another machine, where anyone on the "
                               "way could read it; use an https:// address",
                               text);
    }
    return {};
}

// Ignores case and gives the first match when a header is repeated.
std::optional<std::string> Head::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (utf8::iequals_ascii(k, name)) return v;
    return std::nullopt;
}

Result<Url, std::string> parse_url(std::string_view text) {
    CURLU* h = curl_url();
    if (!h) return err(std::string("out of memory"));
    std::string s(text);
    Result<Url, std::string> out = err(std::string());
    if (CURLUcode rc = curl_url_set(h, CURLUPART_URL, s.c_str(), kUrlFlags))
        out = err(std::string(curl_url_strerror(rc)));
    else
        out = read_handle(h);
    curl_url_cleanup(h);
    return out;
}

// Setting a URL on a handle that already holds one resolves it against the first, so the base must
// be set before the reference. From a base path /x/y the reference z leads to /x/z.
Result<Url, std::string> resolve_url(const Url& base, std::string_view reference) {
    CURLU* h = curl_url();
    if (!h) return err(std::string("out of memory"));
    std::string ref(reference);
    Result<Url, std::string> out = err(std::string());
    if (CURLUcode rc = curl_url_set(h, CURLUPART_URL, base.text.c_str(), kUrlFlags))
        out = err(std::string(curl_url_strerror(rc)));
    else if (CURLUcode rc2 = curl_url_set(h, CURLUPART_URL, ref.c_str(), kUrlFlags))
        out = err(std::string(curl_url_strerror(rc2)));
    else
        out = read_handle(h);
    curl_url_cleanup(h);
    return out;
}

// Judges by the written host alone and makes no name lookup. The result decides both whether a
// proxy is used and whether a key may travel over plain http.
bool is_loopback(const Url& url) {
    std::string_view host = url.host;
    if (host.empty()) return false;
    // An IPv6 host stands in brackets in a URL, and `inet_pton` does not accept them.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.size() == 9 && utf8::iequals_ascii(host, "localhost")) return true;
    std::string h(host);
    in_addr v4{};
    // The whole 127 block counts: 0x7F000001 shifted right by 24 bits leaves 0x7F, which is 127.
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

bool follows_redirect(const Url& next, const std::vector<Url>& visited,
                      const std::optional<std::vector<std::string>>& allow_list) {
    // `visited` holds the start and each target already followed. After `kMaxRedirects` follows it
    // has one entry more than that, and the next redirect is refused.
    if (visited.empty() || visited.size() > kMaxRedirects) return false;
    const Url& start = visited.front();
    const Url& answered = visited.back();
    // Compared with the start and not with the last answer, so a detour through an allowed host
    // does not make that host the new home.
    bool same_host = !start.host.empty() && !next.host.empty() && start.host == next.host;
    // An https answer may not lead down to http, not even on the same host. Such a target falls
    // through to the list check, which demands https as well.
    if (answered.scheme == "https") {
        if (next.scheme == "https" && same_host) return true;
    } else if (same_host) {
        return true;
    }
    if (!allow_list || next.scheme != "https" || next.host.empty()) return false;
    std::string host = utf8::ascii_lower(next.host);
    for (const auto& allowed : *allow_list) {
        std::string a = utf8::ascii_lower(allowed);
        if (host == a) return true;
        // A subdomain matches only at a dot: with "b.c" allowed, "a.b.c" passes and "ab.c" does
        // not.
        if (!a.empty() && host.size() > a.size() && host.compare(host.size() - a.size(), a.size(), a) == 0 &&
            host[host.size() - a.size() - 1] == '.')
            return true;
    }
    return false;
}

namespace {

// libcurl's heap. Every block is cleared before it goes back, so that the request heads it
// builds (with an API key in them) do not stay behind in freed memory; a growing block moves
// by hand for the same reason.
void release(void* p) {
    if (!p) return;
    // The whole usable block is cleared, not just the size once asked for. `OPENSSL_cleanse` is
    // used because a plain memset just before a free may be optimised away.
    OPENSSL_cleanse(p, malloc_usable_size(p));
    std::free(p);
}
void* grow(void* p, size_t n) {
    if (!p) return std::malloc(n);
    if (n == 0) {
        release(p);
        return nullptr;
    }
    // The usable size is at least what was asked for, so copying that many bytes keeps the full
    // content. It also lets a small growth stay in place.
    size_t had = malloc_usable_size(p);
    if (n <= had) return p;
    void* q = std::malloc(n);
    // As with realloc, the old block stays valid and owned by the caller when no memory is left.
    if (!q) return nullptr;
    std::memcpy(q, p, had);
    release(p);
    return q;
}
void* take(size_t n) { return std::malloc(n); }
void* take_zeroed(size_t count, size_t size) { return std::calloc(count, size); }
char* copy_text(const char* s) {
    size_t n = std::strlen(s) + 1;
    auto* p = static_cast<char*>(std::malloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

// Plain-http keys already refused in the log: provider and origin.
std::mutex WARNED_MU;
std::set<std::pair<std::string, std::string>> WARNED;

// Logs once per owner and origin for the life of the process, so repeated requests do not flood
// the log. The lock is released before the log call.
void warn_plain_key(const std::string& owner, const Url& url) {
    std::string where = origin(url);
    {
        std::lock_guard lk(WARNED_MU);
        if (!WARNED.emplace(owner, where).second) return;
    }
    log::warn(kTarget, "the API key of {} was not sent to {}: plain http to another machine",
              log::outside(owner), log::outside(where));
}

}  // namespace

// The memory functions must be in place before libcurl allocates through them, and the global
// set-up must run once only. Building a client calls this first, and later calls do nothing.
void install_tls_provider() {
    static std::once_flag once;
    std::call_once(once,
                   [] { curl_global_init_mem(CURL_GLOBAL_DEFAULT, take, release, grow, copy_text, take_zeroed); });
}

namespace {

// Sorts libcurl's codes into the few causes a caller can tell apart. A timeout does not get here,
// as `transport` returns before asking.
NetError::Reach reach_of(CURLcode code) {
    using R = NetError::Reach;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return R::NoHost;
        case CURLE_COULDNT_CONNECT: return R::Refused;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return R::Reset;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED: return R::Tls;
        default: return R::Other;
    }
}

}  // namespace

NetError transport(int curl_code, std::string_view detail) {
    auto code = static_cast<CURLcode>(curl_code);
    if (code == CURLE_OPERATION_TIMEDOUT) return NetError::timeout();
    NetError e;
    if (code == CURLE_PARTIAL_FILE) {
        // libcurl's own words ("Transferred a partial file", "transfer closed with outstanding
        // read data remaining") say nothing to a user.
        e = NetError::network(std::string(kCutOff));
    } else {
        // libcurl's general text comes first, then the detail from the error buffer unless it is
        // blank or says the same.
        std::string text = curl_easy_strerror(code);
        std::string more = utf8::lossy(utf8::trim(detail));
        if (!more.empty() && more != text) text += ": " + more;
        e = NetError::network(std::move(text));
    }
    e.reach = reach_of(code);
    return e;
}

// Limits, list and TLS settings are fixed once the client is built. The pools are mutable because
// const requests take and return slots; they lock themselves.
struct HttpClient::Impl {
    ClientLimits limits;
    std::optional<std::vector<std::string>> allow_list;
    ClientTls tls;
    mutable Pool proxied{false};
    mutable Pool direct{true};
};

namespace {

// An address that did not parse, as the failure names it: valid UTF-8, one line, bounded.
std::string given_address(std::string_view text) {
    constexpr std::size_t kLongest = 200;
    // The cut counts bytes and may split a character, so the repair to valid UTF-8 has to come
    // after it.
    std::string out = utf8::lossy(utf8::trim(text.substr(0, kLongest)));
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    return out;
}

// What the head of an answer leads to.
enum class Verdict { Deliver, Follow, Stop, Fail };

// The state of one hop (one request/answer) while libcurl runs it.
struct Hop {
    const ClientLimits* limits = nullptr;
    const PieceFn* on_piece = nullptr;
    // Called once, when the final head is complete and before a byte of the body is delivered.
    std::function<Verdict(Hop&)> decide;
    std::stop_token stop;

    Head head;
    bool head_done = false;
    std::uint64_t total = 0;
    std::optional<NetError> error;
    bool stopped = false;   // a callback asked to stop: success
    bool follow = false;
    Url next;
    // An exception must not pass through libcurl's C code. The callbacks park it here and
    // `exchange` throws it again once the transfer is over.
    std::exception_ptr thrown;
    char errbuf[CURL_ERROR_SIZE] = {};

    // Returns whether the body should come. On false `on_header` makes libcurl abort, and
    // `follow`, `stopped`, `error` or `thrown` tells `exchange` what the abort meant.
    bool complete_head() {
        head_done = true;
        // With a Transfer-Encoding the declared length does not describe the body, so it is
        // ignored. A length that is not a plain number stays unset too.
        if (!head.header("transfer-encoding"))
            if (auto cl = head.header("content-length")) head.content_length = parse_length(*cl);
        switch (decide(*this)) {
            case Verdict::Deliver: return true;
            case Verdict::Follow: follow = true; return false;
            case Verdict::Stop: stopped = true; return false;
            case Verdict::Fail: return false;
        }
        return false;
    }
};

size_t on_header(char* p, size_t size, size_t n, void* ud) {
    auto& hop = *static_cast<Hop*>(ud);
    size_t len = size * n;
    if (hop.head_done) return len;  // trailers
    try {
        std::string_view line(p, len);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        // A status line starts a new head, so whatever an interim answer left behind is cleared.
        if (line.substr(0, 5) == "HTTP/") {
            auto sp = line.find(' ');
            hop.head.status = 0;
            hop.head.headers.clear();
            // Takes at most three digits after the first space: "HTTP/1.1 404 Not Found" builds 4,
            // 40, 404. With no digits there the status stays 0.
            if (sp != std::string_view::npos)
                for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                    hop.head.status = static_cast<std::uint16_t>(hop.head.status * 10 + (line[i] - '0'));
            return len;
        }
        if (line.empty()) {
            // The final answer follows with its own status line, so the head is not complete yet.
            if (hop.head.status >= 100 && hop.head.status < 200) return len;  // interim answer
            // Any count other than `len` makes libcurl abort the transfer.
            return hop.complete_head() ? len : 0;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(utf8::trim(line.substr(0, colon)));
            std::string value(utf8::trim(line.substr(colon + 1)));
            hop.head.headers.emplace_back(utf8::lossy(name), utf8::lossy(value));
        }
        return len;
    } catch (...) {
        hop.thrown = std::current_exception();
        return 0;
    }
}

size_t on_body(char* p, size_t size, size_t n, void* ud) {
    auto& hop = *static_cast<Hop*>(ud);
    size_t len = size * n;
    if (hop.stop.stop_requested()) return 0;
    // For an empty piece 0 equals the length, so this return does not abort as the others do.
    if (len == 0) return 0;
    std::uint64_t total = hop.total + len;
    // Checks the bytes that really arrive, which also bounds an answer that declares no length.
    // With a limit of 100 and 90 received, a piece of 20 is refused whole and none of it is passed
    // on. The first test catches a sum that wrapped.
    if (total < hop.total || total > hop.limits->max_bytes) {
        hop.error = NetError::too_large(hop.limits->max_bytes);
        return 0;
    }
    hop.total = total;
    try {
        // Stopping here is the caller's wish and not a failure; `exchange` then returns the head
        // as a success.
        if ((*hop.on_piece)(std::string_view(p, len)) == Flow::Stop) {
            hop.stopped = true;
            return 0;
        }
    } catch (...) {
        hop.thrown = std::current_exception();
        return 0;
    }
    return len;
}

// libcurl calls this also while no data flows, so a stop request is noticed during a silent wait.
// A result other than 0 aborts.
int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Hop*>(ud)->stop.stop_requested() ? 1 : 0;
}

// Owns what libcurl only points to, so it has to live until the transfer is over. The header lines
// are wiped before they are freed, as they may hold a key.
struct Lists {
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    ~Lists() {
        for (curl_slist* n = headers; n; n = n->next) OPENSSL_cleanse(n->data, std::strlen(n->data));
        curl_slist_free_all(headers);
        curl_mime_free(mime);
    }
};

// Runs one hop on the slot; the CURLcode of the transfer.
// The first option libcurl refuses, as the request's error; later ones are not tried.
struct Options {
    CURL* e;
    std::optional<NetError> refused = std::nullopt;

    // `curl_easy_setopt` takes its value as a C variable argument and cannot convert it, so
    // callers must pass the exact type the option wants, such as 1L and not 1.
    template <class V>
    void must(CURLoption option, const char* name, V value) {
        if (refused) return;
        const CURLcode code = curl_easy_setopt(e, option, value);
        if (code != CURLE_OK)
            refused = NetError::build(fmt::format("libcurl refused {} ({})", name, curl_easy_strerror(code)));
    }
};

// Sets up the slot, runs the transfer to its end and returns libcurl's code. When an option is
// refused it returns CURLE_OK with `hop.error` set, so the caller must look at the Hop before the
// code.
CURLcode run_hop(const HttpClient::Impl& c, bool direct, Slot& slot, Hop& hop, const Request& req, const Url& url,
                 bool send_headers, std::chrono::nanoseconds remaining) {
    CURL* e = slot.easy;
    Lists lists;
    Options opts{e};
// Each option that carries a rule of the request (what it may reach, how it trusts, when it
// gives up, what it keeps) must hold: a libcurl that refuses one does not get the request.
#define CW_MUST(option, value) opts.must(option, #option, value)
    CW_MUST(CURLOPT_URL, url.text.c_str());
    CW_MUST(CURLOPT_NOSIGNAL, 1L);
    CW_MUST(CURLOPT_USERAGENT, kUserAgent);
    // Connecting may not take longer than the request has left.
    CW_MUST(CURLOPT_CONNECTTIMEOUT_MS, millis(std::min(c.limits.connect_timeout, remaining)));
    // What is left of the whole request, not a fresh limit: with 60 s in total and 15 s spent on
    // earlier hops, this one gets 45 s.
    CW_MUST(CURLOPT_TIMEOUT_MS, millis(remaining));
    // Set without the check because it only tunes connection reuse; a refusal breaks no rule of
    // the request. The receive buffer size below is treated alike.
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(kPoolIdle.count()));
    // libcurl must not follow by itself, or a target would be reached without `follows_redirect`
    // and could receive the headers.
    CW_MUST(CURLOPT_FOLLOWLOCATION, 0L);
    CW_MUST(CURLOPT_PROTOCOLS_STR, "http,https");
    CW_MUST(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    CW_MUST(CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host; the option above checks that it
    // comes from a trusted issuer.
    CW_MUST(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!c.tls.ca_file.empty()) CW_MUST(CURLOPT_CAINFO, c.tls.ca_file.c_str());
    if (direct) {
        CW_MUST(CURLOPT_PROXY, "");
        // The star matches every host, so a loopback address is reached directly even when the
        // environment names a proxy.
        CW_MUST(CURLOPT_NOPROXY, "*");
    }
    CW_MUST(CURLOPT_ERRORBUFFER, hop.errbuf);
    CW_MUST(CURLOPT_HEADERFUNCTION, on_header);
    CW_MUST(CURLOPT_HEADERDATA, &hop);
    // Large bodies come in fewer, larger pieces (fewer reads, writes and callbacks); a stream's
    // pieces still come as soon as they arrive.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    CW_MUST(CURLOPT_WRITEFUNCTION, on_body);
    CW_MUST(CURLOPT_WRITEDATA, &hop);
    // Progress calls are off by default, and without this `on_progress` would not run.
    CW_MUST(CURLOPT_NOPROGRESS, 0L);
    CW_MUST(CURLOPT_XFERINFOFUNCTION, on_progress);
    CW_MUST(CURLOPT_XFERINFODATA, &hop);

    if (send_headers)
        for (const auto& [k, v] : req.headers) {
            std::string line = k + ": " + v;
            lists.headers = curl_slist_append(lists.headers, line.c_str());
            // `curl_slist_append` made its own copy, which Lists wipes later. This line is the
            // remaining one and goes at once.
            OPENSSL_cleanse(line.data(), line.size());
        }
    // A name without a value removes the header libcurl would add by itself, so an upload does not
    // wait for a 100 answer first.
    lists.headers = curl_slist_append(lists.headers, "Expect:");
    if (req.method == "GET") {
        CW_MUST(CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        CW_MUST(CURLOPT_NOBODY, 1L);
    } else {
        // Setting the body fields below makes libcurl send a POST; this only changes the method
        // word, for example to PUT.
        if (req.method != "POST") CW_MUST(CURLOPT_CUSTOMREQUEST, req.method.c_str());
        // A form takes precedence: when it has parts, `body` and `content_type` are not sent, and
        // libcurl writes the multipart type itself.
        if (!req.form.empty()) {
            lists.mime = curl_mime_init(e);
            for (const auto& f : req.form) {
                curl_mimepart* part = curl_mime_addpart(lists.mime);
                curl_mime_name(part, f.name.c_str());
                // A part that names a file is read from disk and its `data` is ignored.
                if (!f.file.empty())
                    curl_mime_filedata(part, f.file.c_str());
                else
                    curl_mime_data(part, f.data.data(), f.data.size());
                if (!f.filename.empty()) curl_mime_filename(part, f.filename.c_str());
                if (!f.content_type.empty()) curl_mime_type(part, f.content_type.c_str());
            }
            CW_MUST(CURLOPT_MIMEPOST, lists.mime);
        } else {
            if (req.method == "POST") CW_MUST(CURLOPT_POST, 1L);
            // The size is given explicitly because a body may contain zero bytes. libcurl keeps
            // only the pointer set next, so `req` must stay unchanged until the transfer ends.
            CW_MUST(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
            CW_MUST(CURLOPT_POSTFIELDS, req.body.data());
            if (!req.content_type.empty())
                lists.headers = curl_slist_append(lists.headers, ("Content-Type: " + req.content_type).c_str());
        }
    }
    CW_MUST(CURLOPT_HTTPHEADER, lists.headers);
#undef CW_MUST
    if (opts.refused) {
        hop.error = std::move(opts.refused);
        return CURLE_OK;
    }

    CURLcode result = CURLE_OK;
    curl_multi_add_handle(slot.multi, e);
    {
        // Lets a stop request from another thread end the poll below at once; `curl_multi_wakeup`
        // is made for such calls. The inner block unregisters the callback before the slot can go
        // back to the pool.
        std::stop_callback wake(hop.stop, [m = slot.multi] { curl_multi_wakeup(m); });
        for (;;) {
            int running = 0;
            if (curl_multi_perform(slot.multi, &running) != CURLM_OK) {
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
            if (!running) {
                int left = 0;
                // Stands if libcurl reports no finished transfer, so that a missing message does
                // not pass for a success.
                result = CURLE_RECV_ERROR;
                while (CURLMsg* msg = curl_multi_info_read(slot.multi, &left))
                    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
                break;
            }
            if (hop.stop.stop_requested()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            // Sleeps until there is traffic, a libcurl timer is due or the callback wakes it, and
            // for one second at most.
            curl_multi_poll(slot.multi, nullptr, 0, 1000, nullptr);
        }
    }
    // Also needed after an abort: it ends a transfer still in progress and frees the easy handle
    // for its next use.
    curl_multi_remove_handle(slot.multi, e);
    return result;
}

using FinalFn = std::function<Verdict(Hop&)>;

// Header values may carry a key: the request's own copy is wiped when it goes.
struct HeaderWipe {
    Headers& headers;
    ~HeaderWipe() {
        for (auto& [k, v] : headers) OPENSSL_cleanse(v.data(), v.size());
    }
};

}  // namespace

std::string address_of(const Url& url) {
    // A host is missing when the address could not be split, and then the text itself is shown,
    // shortened and cleaned.
    if (url.host.empty()) return given_address(url.text);
    return url.port ? fmt::format("{}:{}", url.host, *url.port) : url.host;
}

namespace {

// One request through the redirects it may follow; `final_head` judges the last answer.
Result<Head, NetError> exchange(const HttpClient::Impl& c, Request req, const FinalFn& final_head,
                                const PieceFn& on_piece, std::stop_token stop) {
    // Declared first so that the wipe runs on each way out, including a rethrown exception.
    HeaderWipe wipe{req.headers};
    auto parsed = parse_url(req.url);
    auto at = [](NetError e, std::string address) {
        e.address = std::move(address);
        return err(std::move(e));
    };
    if (!parsed) return at(NetError::url(parsed.error()), given_address(req.url));
    if (parsed->scheme != "https" && parsed->scheme != "http")
        return at(NetError::url(fmt::format("unsupported scheme {}", parsed->scheme)), given_address(req.url));
    // Headers go to the starting origin only: that is where a key goes.
    if (!req.key_owner.empty() && parsed->scheme == "http" && !is_loopback(*parsed)) {
        // Decided before a slot is taken, so nothing has been sent. Plain http to this machine
        // passes.
        warn_plain_key(req.key_owner, *parsed);
        return at(NetError::key_in_clear(origin(*parsed)), address_of(*parsed));
    }

    // Saturated so that a huge limit cannot overflow the clock.
    auto total = std::min(req.timeout.value_or(c.limits.total_timeout),
                          std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 100)));
    // The cap of 100 years is about 3.15e18 ns, well below the 9.22e18 a signed 64-bit count can
    // hold.
    auto deadline = std::chrono::steady_clock::now() + total;
    std::vector<Url> visited{*parsed};
    Url current = *parsed;
    const std::string start_origin = origin(current);
    for (;;) {
        auto remaining = deadline - std::chrono::steady_clock::now();
        if (remaining <= std::chrono::nanoseconds::zero()) return at(NetError::timeout(), address_of(current));
        // Decided anew for each hop, since a redirect may lead from a proxied host to a direct
        // one.
        bool direct = is_loopback(current);
        Pool& pool = direct ? c.direct : c.proxied;
        auto slot = pool.take();
        if (!slot) return at(NetError::network("out of memory"), address_of(current));

        Hop hop;
        hop.limits = &c.limits;
        hop.on_piece = &on_piece;
        hop.stop = stop;
        hop.head.url = current.text;
        // A redirect with a usable and permitted target is followed; otherwise the answer goes to
        // `final_head` like any other. The references stay valid because this runs only inside
        // `run_hop`.
        hop.decide = [&](Hop& h) {
            if (is_redirect_status(h.head.status))
                if (auto loc = h.head.header("location"))
                    if (auto next = resolve_url(current, *loc); next && follows_redirect(*next, visited, c.allow_list)) {
                        h.next = *next;
                        return Verdict::Follow;
                    }
            return final_head(h);
        };
        // The caller's headers go out only when scheme, host and port equal those of the start. A
        // redirect back to the start gets them again.
        CURLcode code = run_hop(c, direct, *slot, hop, req, current, origin(current) == start_origin, remaining);
        // Given back before any of the exits below, so none of them can leak the slot. What they
        // need is already in the Hop.
        pool.give(*slot);

        // The order matters: an abort from a callback also gives a failing `code`, so the reasons
        // kept in the Hop are read first. Only when there is none does the code itself count.
        if (hop.thrown) std::rethrow_exception(hop.thrown);
        if (hop.error) return at(*hop.error, address_of(current));
        if (hop.follow) {
            // A 303, or a 301 or 302 after a POST, goes on as a GET without a body. 307 and 308
            // repeat the method and body, and so does a 301 after a PUT.
            if (hop.head.status == 303 || ((hop.head.status == 301 || hop.head.status == 302) && req.method == "POST")) {
                req.method = "GET";
                req.body.clear();
                req.content_type.clear();
                req.form.clear();
            }
            visited.push_back(hop.next);
            current = hop.next;
            continue;
        }
        if (hop.stopped) return std::move(hop.head);
        // When `on_body` sees the stop first, libcurl reports a failed write. This gives a stop
        // the same error whichever callback noticed it.
        if (code != CURLE_OK && stop.stop_requested())
            return at(transport(CURLE_ABORTED_BY_CALLBACK, {}), address_of(current));
        if (code != CURLE_OK) return at(transport(code, hop.errbuf), address_of(current));
        return std::move(hop.head);
    }
}

// Refuses by the declared length before any body is read; an answer of exactly the limit passes.
// `on_body` enforces the same limit for answers that declare nothing.
Verdict cap_check(Hop& h) {
    if (h.head.content_length && *h.head.content_length > h.limits->max_bytes) {
        h.error = NetError::too_large(h.limits->max_bytes);
        return Verdict::Fail;
    }
    return Verdict::Deliver;
}

std::atomic<HttpClient*> SHARED{nullptr};
std::mutex CREATING;

}  // namespace

Result<HttpClient, NetError> HttpClient::with_redirect_policy(ClientLimits limits,
                                                              std::optional<std::vector<std::string>> allow_list,
                                                              ClientTls tls) {
    install_tls_provider();
    if (!tls.ca_file.empty()) {
        // Opened only to see that it can be read, so that a bad path fails when the client is
        // built and not at the first https request.
        std::FILE* f = std::fopen(tls.ca_file.c_str(), "rb");
        if (!f)
            return err(NetError::build(
                fmt::format("the CA file {} cannot be read: {}", tls.ca_file.string(), std::strerror(errno))));
        std::fclose(f);
    }
    auto impl = std::make_shared<Impl>();
    impl->limits = limits;
    // An empty list is treated like none, and then only redirects to the starting host can be
    // followed.
    if (allow_list && !allow_list->empty()) impl->allow_list = std::move(allow_list);
    impl->tls = std::move(tls);
    // Each pool starts with one handle, so that a client that exists can make a request.
    for (Pool* p : {&impl->proxied, &impl->direct}) {
        auto slot = p->take();
        if (!slot) return err(NetError::build("out of memory"));
        p->give(*slot);
    }
    return HttpClient(std::move(impl));
}

Result<HttpClient, NetError> HttpClient::shared() {
    // The acquire pairs with the release below, so a thread that sees the pointer also sees the
    // finished client. Most calls end here without the lock.
    if (HttpClient* c = SHARED.load(std::memory_order_acquire)) return *c;
    std::lock_guard lk(CREATING);
    // Another thread may have built the client while this one waited for the lock.
    if (HttpClient* c = SHARED.load(std::memory_order_acquire)) return *c;
    auto built = with_redirect_policy({16'777'216, std::chrono::seconds(10), std::chrono::seconds(60)}, std::nullopt);
    // A failed build is not stored, so the next call tries again.
    if (!built) return err(built.error());
    auto* c = new HttpClient(std::move(built.value()));  // kept until the process ends
    SHARED.store(c, std::memory_order_release);
    return *c;
}

const ClientLimits& HttpClient::limits() const { return impl_->limits; }

Result<void, NetError> HttpClient::get_streamed_sized(std::string_view url, std::optional<std::uint64_t> expected,
                                                      const PieceFn& on_piece, std::stop_token stop) const {
    Request req;
    req.method = "GET";
    req.url = std::string(url);
    auto judge = [expected](Hop& h) {
        std::uint16_t s = h.head.status;
        // A redirect that gets this far was not followed, and its body is not what the caller
        // asked for.
        if (s >= 300 && s <= 399) {
            h.error = NetError::redirect(s);
            return Verdict::Fail;
        }
        if (s < 200 || s > 299) {
            h.error = NetError::http_status(s);
            return Verdict::Fail;
        }
        // `cap_check` has already put the error into the Hop.
        if (cap_check(h) == Verdict::Fail) return Verdict::Fail;
        // An answer without a usable length is delivered without this comparison.
        if (expected && h.head.content_length && *h.head.content_length != *expected) {
            h.error = NetError::length(*expected, *h.head.content_length);
            return Verdict::Fail;
        }
        return Verdict::Deliver;
    };
    auto r = exchange(*impl_, std::move(req), judge, on_piece, std::move(stop));
    if (!r) return err(std::move(r).error());
    return {};
}

Result<void, NetError> HttpClient::get_streamed(std::string_view url, const PieceFn& on_piece,
                                                std::stop_token stop) const {
    return get_streamed_sized(url, std::nullopt, on_piece, std::move(stop));
}

// The text in memory cannot outgrow the client's `max_bytes`, because `on_body` counts before it
// passes a piece on. After a failure the part already received is dropped.
Result<std::string, NetError> HttpClient::get_bytes(std::string_view url, std::stop_token stop) const {
    std::string body;
    auto r = get_streamed(
        url,
        [&](std::string_view p) {
            body.append(p);
            return Flow::Continue;
        },
        std::move(stop));
    if (!r) return err(std::move(r).error());
    return body;
}

// Does not judge the status: a 404, or a redirect that was not followed, arrives as a success with
// its body, and the caller must read `head.status`. `exchange` gets its own copy of the request,
// as it changes and wipes it.
Result<Head, NetError> HttpClient::send(const Request& request, const HeadFn& on_head, const PieceFn& on_piece,
                                        std::stop_token stop) const {
    auto judge = [&on_head](Hop& h) {
        if (cap_check(h) == Verdict::Fail) return Verdict::Fail;
        if (!on_head) return Verdict::Deliver;
        Flow f;
        try {
            f = on_head(h.head);
        } catch (...) {
            h.thrown = std::current_exception();
            return Verdict::Fail;
        }
        // Stopping at the head returns it as a success and the body is not delivered.
        return f == Flow::Stop ? Verdict::Stop : Verdict::Deliver;
    };
    return exchange(*impl_, request, judge, on_piece, std::move(stop));
}

Result<Answer, NetError> HttpClient::send_bytes(const Request& request, std::stop_token stop) const {
    Answer a;
    // With no head callback, every answer within the size limit is delivered, error pages
    // included.
    auto r = send(
        request, nullptr,
        [&](std::string_view p) {
            a.body.append(p);
            return Flow::Continue;
        },
        std::move(stop));
    if (!r) return err(std::move(r).error());
    a.head = std::move(r.value());
    return a;
}

}  // namespace cw::net::client
