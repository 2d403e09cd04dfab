// HttpClient: every HTTP request of the program. Two libcurl connection pools (one using the
// proxies of the environment, one direct for loopback addresses), limits that every request
// obeys, and a redirect rule that this code applies itself (libcurl's own following would
// re-send custom headers to other hosts).
//
// Calls block the calling thread (run them in a runtime task) and watch a stop token: a
// dropped Task aborts its transfer at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error_fmt.h"
#include "core/result.h"
#include "core/runtime.h"

namespace cw::net::client {

inline constexpr const char* kUserAgent = "Clipwright/" CLIPWRIGHT_VERSION;
inline constexpr std::chrono::seconds kPoolIdle{90};
inline constexpr std::size_t kMaxRedirects = 10;

// The text of an answer whose connection closed before the answer's end.
inline constexpr std::string_view kCutOff = "the answer was cut off: the connection closed before it ended";

struct NetError {
    enum class Kind { Url, Build, Timeout, Network, Status, Redirect, TooLarge, Length, KeyInClear };
    // Where a Network failure happened, as far as the library tells: the host's name did not
    // resolve (no network, or no such host), nothing accepted the connection, the connection
    // broke off, or the secure connection could not be made.
    enum class Reach { Other, NoHost, Refused, Reset, Tls };
    Kind kind = Kind::Network;
    std::string text;             // Url, Build, Network; KeyInClear: the origin refused
    std::uint16_t status = 0;     // Status, Redirect
    std::uint64_t cap = 0;        // TooLarge
    std::uint64_t expected = 0;   // Length
    std::uint64_t declared = 0;   // Length
    Reach reach = Reach::Other;   // Network
    // The address the failed request went to (host, and ":port" when the address names one):
    // the hop that failed, after the redirects that were followed; the text as given when it
    // did not parse. Set by the client for every failure of a request; not part of the display
    // text, and not compared: two errors that say the same are equal wherever they happened.
    std::string address;

    static NetError url(std::string t) { return with_text(Kind::Url, std::move(t)); }
    static NetError build(std::string t) { return with_text(Kind::Build, std::move(t)); }
    static NetError timeout() { return with_text(Kind::Timeout, {}); }
    static NetError network(std::string t) { return with_text(Kind::Network, std::move(t)); }
    static NetError http_status(std::uint16_t s) { return with_status(Kind::Status, s); }
    static NetError redirect(std::uint16_t s) { return with_status(Kind::Redirect, s); }
    static NetError too_large(std::uint64_t c) {
        NetError e = with_text(Kind::TooLarge, {});
        e.cap = c;
        return e;
    }
    static NetError length(std::uint64_t exp, std::uint64_t decl) {
        NetError e = with_text(Kind::Length, {});
        e.expected = exp;
        e.declared = decl;
        return e;
    }
    static NetError key_in_clear(std::string origin) { return with_text(Kind::KeyInClear, std::move(origin)); }

    // No connection to the server could be made at all.
    bool connect_failed() const { return kind == Kind::Network && reach == Reach::Refused; }

    std::string message() const;
    bool operator==(const NetError& o) const {
        return kind == o.kind && text == o.text && status == o.status && cap == o.cap && expected == o.expected &&
               declared == o.declared && reach == o.reach;
    }
private:
    static NetError with_text(Kind k, std::string t) {
        NetError e;
        e.kind = k;
        e.text = std::move(t);
        return e;
    }
    static NetError with_status(Kind k, std::uint16_t s) {
        NetError e;
        e.kind = k;
        e.status = s;
        return e;
    }
};

struct ClientLimits {
    std::uint64_t max_bytes = 0;
    std::chrono::nanoseconds connect_timeout{};
    std::chrono::nanoseconds total_timeout{};
};

// Trust settings: `ca_file`, when set, replaces the system's root certificates (a private
// service with its own authority). Certificates are always verified.
struct ClientTls {
    std::filesystem::path ca_file;
};

// An address as the URL parser gives it: scheme lower-cased, host lower-cased (IPv6 in
// brackets), port when written.
struct Url {
    std::string text;    // the whole address, normalised by the parser
    std::string scheme;
    std::string host;    // empty when the address has none
    std::optional<std::uint16_t> port;
};

// Parses an absolute address; the error is the parser's message.
Result<Url, std::string> parse_url(std::string_view text);
// `reference` resolved against `base` (a redirect's Location); the error is the parser's message.
Result<Url, std::string> resolve_url(const Url& base, std::string_view reference);

// The address a failure names (NetError::address): the host, with the port when the address
// writes one.
std::string address_of(const Url& url);

// True for the host localhost (any case), an IPv4 address 127.x.y.z and the IPv6 address ::1.
bool is_loopback(const Url& url);

// The redirect rule: whether to follow a redirect to `next`, given the addresses visited so
// far (first the starting address, last the one that answered with the redirect).
bool follows_redirect(const Url& next, const std::vector<Url>& visited,
                      const std::optional<std::vector<std::string>>& allow_list);

// The process-wide start of the TLS and HTTP library (curl_global_init_mem, with an
// allocator that clears every block libcurl frees); called once by the start-up sequence and
// again by every client build. Later calls change nothing.
void install_tls_provider();

// A libcurl error as a NetError: Timeout for time-outs, else Network with libcurl's text,
// then ": " and the detail libcurl wrote into its error buffer (when it says more), and
// where the connection failed (`reach`).
NetError transport(int curl_code, std::string_view detail);

enum class Flow { Continue, Stop };
// Receives each piece of a body, in order; Stop ends the request at once, as a success.
using PieceFn = std::function<Flow(std::string_view piece)>;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The head of the final answer (after the redirects that were followed).
struct Head {
    std::uint16_t status = 0;
    Headers headers;                              // in arrival order, names as sent
    std::optional<std::uint64_t> content_length;  // declared length, when the body has one
    std::string url;                              // the address that answered
    std::optional<std::string> header(std::string_view name) const;  // first, any case
};
using HeadFn = std::function<Flow(const Head& head)>;

// One field of a multipart/form-data body: in-memory `data`, or the contents of `file`.
struct FormPart {
    std::string name;
    std::string data;
    std::filesystem::path file;   // when set, read at upload time instead of `data`
    std::string filename;         // the file name the server sees (optional)
    std::string content_type;     // optional
};

// A request with a method, headers and a body: the AI providers' POSTs, uploads.
struct Request {
    std::string method = "POST";
    std::string url;
    Headers headers;              // sent only to the starting address's origin; the copies made
                                  // for sending are wiped afterwards (they may carry a key)
    std::string body;             // sent as is (JSON: content_type "application/json")
    std::string content_type;     // Content-Type of `body`
    std::vector<FormPart> form;   // when not empty: a multipart/form-data body instead of `body`
    // Replaces the client's total time-out for this request (connecting to the last byte).
    std::optional<std::chrono::nanoseconds> timeout;
    // The provider whose API key one of the headers carries (empty: no key). A request with a
    // key over plain http to a host that is not loopback is refused before any connection
    // (KeyInClear), with one warning in the log per provider and address in a run.
    std::string key_owner;
};

struct Answer {
    Head head;
    std::string body;
};

class HttpClient {
public:
    // A client with its own limits and redirect allow-list (host names, any case; an
    // absent and an empty list behave the same).
    static Result<HttpClient, NetError> with_redirect_policy(ClientLimits limits,
                                                             std::optional<std::vector<std::string>> allow_list,
                                                             ClientTls tls = {});
    // The process-wide client: 16 MiB, 10 s to connect, 60 s in all, no allow-list. Built
    // once; a failed build is tried again by the next call. Copies share the pools.
    static Result<HttpClient, NetError> shared();

    // GET streamed piece by piece. Refuses a non-success status (Redirect for 3xx, Status
    // otherwise), a declared length above max_bytes, or (with `expected`) a declared length
    // other than expected; cuts the body once it would exceed max_bytes.
    Result<void, NetError> get_streamed_sized(std::string_view url, std::optional<std::uint64_t> expected,
                                              const PieceFn& on_piece,
                                              std::stop_token stop = runtime::current_stop_token()) const;
    Result<void, NetError> get_streamed(std::string_view url, const PieceFn& on_piece,
                                        std::stop_token stop = runtime::current_stop_token()) const;
    // The whole body (at most max_bytes).
    Result<std::string, NetError> get_bytes(std::string_view url,
                                            std::stop_token stop = runtime::current_stop_token()) const;

    // Any request. Every final status reaches on_head (which may stop: then no body is read);
    // then the body streams to on_piece, cut with TooLarge beyond max_bytes. Redirects follow
    // the same rule as GET (301/302/303 turn into a GET without body, 307/308 send it again);
    // a redirect not followed is handed to on_head like any other answer. Returns the head.
    Result<Head, NetError> send(const Request& request, const HeadFn& on_head, const PieceFn& on_piece,
                                std::stop_token stop = runtime::current_stop_token()) const;
    // send() keeping the whole body (at most max_bytes).
    Result<Answer, NetError> send_bytes(const Request& request,
                                        std::stop_token stop = runtime::current_stop_token()) const;

    const ClientLimits& limits() const;

    struct Impl;

private:
    explicit HttpClient(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

}  // namespace cw::net::client

namespace cw::net {
using client::ClientLimits;
using client::HttpClient;
using client::NetError;
}  // namespace cw::net

