/*
 * Turns an attempt to list an endpoint's models into a verdict with a sentence for the user.
 * probe() gets the shared client and asks for the list, from_result() sorts the outcome into a
 * Kind, and message() words it. A client that could not be obtained takes the same sorting path as
 * a listing that failed, so both follow one set of rules.
 */
#include "core/providers/probe.h"

#include <fmt/format.h>

#include "core/providers/models.h"

namespace cw::providers::probe {
namespace {
Probe of(Probe::Kind k) {
    Probe p;
    p.kind = k;
    return p;
}
}  // namespace

// An empty list still counts as Connected: models is 0 and the sentence reads "connected: 0 models
// available".
Probe Probe::from_result(const Result<std::vector<std::string>, ProviderError>& listed) {
    using K = ProviderError::Kind;
    if (listed) {
        Probe p = of(Kind::Connected);
        p.models = listed.value().size();
        return p;
    }
    const ProviderError& e = listed.error();
    auto because = [&e](Kind k) {
        Probe p = of(k);
        p.error = e;
        return p;
    };
    switch (e.kind) {
        case K::KeyRefused: return of(Kind::KeyRefused);
        case K::NoKey: return of(Kind::NoKey);
        case K::RateLimited: return of(Kind::RateLimited);
        case K::OllamaDown:
        case K::ServerDown: return because(Kind::NoAnswer);
        case K::Cancelled: return of(Kind::Cancelled);
        case K::Network: {
            using N = net::NetError::Kind;
            // These three network kinds mean no answer; the others leave the switch and end as
            // Failed with the error attached.
            if (e.net.kind == N::Url || e.net.kind == N::Timeout || e.net.kind == N::Network)
                return because(Kind::NoAnswer);
            break;
        }
        default: break;
    }
    return because(Kind::Failed);
}

// NoAnswer carries an error too, but its sentence leaves the cause out; a caller that wants it
// reads the field.
std::string Probe::message() const {
    switch (kind) {
        case Kind::Connected:
            return models == 1 ? "connected: 1 model available" : fmt::format("connected: {} models available", models);
        case Kind::KeyRefused: return "the API key was refused";
        case Kind::NoKey: return "no API key is configured";
        case Kind::NoAnswer: return "the server does not respond";
        case Kind::RateLimited: return "rate limited: try again in a moment";
        case Kind::Cancelled: return "cancelled";
        case Kind::Failed: return fmt::format("the test failed: {}", error.message());
    }
    return {};
}

Probe probe(const Endpoint& endpoint, std::stop_token stop) {
    auto client = net::HttpClient::shared();
    if (!client) return Probe::from_result(err(ProviderError::from(client.error())));
    return Probe::from_result(models::list_models(client.value(), endpoint, std::move(stop)));
}

}  // namespace cw::providers::probe
