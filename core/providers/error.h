// ProviderError: the single error of every provider operation, and the reading of an HTTP
// Retry-After value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error_fmt.h"
#include "core/i18n.h"
#include "core/net/client.h"

namespace cw::providers::error {

struct ProviderError {
    enum class Kind {
        KeyRefused,
        NoKey,
        RateLimited,
        ModelNotFound,
        ProviderFailed,
        UnexpectedStatus,
        Network,
        Cancelled,
        NotSent,
        Unreadable,
        ContentFiltered,
        OllamaDown,
        ServerDown,
    };
    Kind kind = Kind::ProviderFailed;
    std::uint16_t status = 0;                              // KeyRefused, ProviderFailed, UnexpectedStatus
    std::optional<std::chrono::nanoseconds> retry_after;   // RateLimited
    net::NetError net;                                     // Network
    std::string_view reason;                               // NotSent, Unreadable, ContentFiltered (static texts)
    std::string origin;                                    // OllamaDown, ServerDown
    std::string_view name;                                 // ServerDown: the entry's name

    static ProviderError key_refused(std::uint16_t s) { return with_status(Kind::KeyRefused, s); }
    static ProviderError no_key() { return of(Kind::NoKey); }
    static ProviderError rate_limited(std::optional<std::chrono::nanoseconds> d) {
        ProviderError e = of(Kind::RateLimited);
        e.retry_after = d;
        return e;
    }
    static ProviderError model_not_found() { return of(Kind::ModelNotFound); }
    static ProviderError provider_failed(std::uint16_t s) { return with_status(Kind::ProviderFailed, s); }
    static ProviderError unexpected_status(std::uint16_t s) { return with_status(Kind::UnexpectedStatus, s); }
    static ProviderError network(net::NetError n) {
        ProviderError e = of(Kind::Network);
        e.net = std::move(n);
        return e;
    }
    static ProviderError cancelled() { return of(Kind::Cancelled); }
    static ProviderError not_sent(std::string_view why) { return with_reason(Kind::NotSent, why); }
    static ProviderError unreadable(std::string_view why) { return with_reason(Kind::Unreadable, why); }
    static ProviderError content_filtered(std::string_view why) { return with_reason(Kind::ContentFiltered, why); }
    static ProviderError ollama_down(std::string origin) {
        ProviderError e = of(Kind::OllamaDown);
        e.origin = std::move(origin);
        return e;
    }
    static ProviderError server_down(std::string_view name, std::string origin) {
        ProviderError e = of(Kind::ServerDown);
        e.name = name;
        e.origin = std::move(origin);
        return e;
    }
    // The status map shared by every failed send: a status becomes its kind, a redirect not
    // followed UnexpectedStatus, anything else Network.
    static ProviderError from(const net::NetError& n);
    // The map of an HTTP status outside 2xx (429 without a delay).
    static ProviderError of_status(std::uint16_t status);

    std::string message() const;
    // What the user reads of it, in the language that draws it: a failure below HTTP in the
    // words every request's failure takes, with the address it went to.
    i18n::Text shown() const;
    bool operator==(const ProviderError&) const = default;

private:
    static ProviderError of(Kind k) {
        ProviderError e;
        e.kind = k;
        return e;
    }
    static ProviderError with_status(Kind k, std::uint16_t s) {
        ProviderError e = of(k);
        e.status = s;
        return e;
    }
    static ProviderError with_reason(Kind k, std::string_view why) {
        ProviderError e = of(k);
        e.reason = why;
        return e;
    }
};

// The delay a Retry-After value asks for: whole seconds ("120", "+7"), or an RFC 2822 date
// against `now` (zero when it has passed). Nothing for any other text.
std::optional<std::chrono::nanoseconds> parse_retry_after(std::string_view value,
                                                          std::chrono::system_clock::time_point now);

// A Retry-After header value as the callers take it: only visible ASCII and tabs.
bool is_visible_ascii(std::string_view value);

}  // namespace cw::providers::error

namespace cw::providers {
using error::ProviderError;
}  // namespace cw::providers
