/*
 * Asks a provider which models it offers and returns their names sorted and without duplicates.
 * list_models picks the path by the endpoint's wire: one authorized GET, a run of pages, or
 * Ollama's own tag list. All of them end in read_list, which collects the body under the client's
 * size cap and parses it. The readers of the answer skip entries they cannot use, while a failed
 * request or a body that is not JSON fails the whole list.
 */
#include "core/providers/models.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/providers/json_get.h"
#include "core/providers/ollama.h"
#include "core/providers/stream.h"
#include "core/utf8.h"

namespace cw::providers::models {
namespace {

using nlohmann::json;
namespace jg = json_get;
using catalog::Auth;
using catalog::Wire;

// A success body kept whole, up to one byte past the cap.
struct Collect final : stream::Body {
    explicit Collect(std::size_t limit) : limit(limit) {}
    Result<Step, ProviderError> piece(std::string_view p) override {
        // Done stops the transfer once the limit is reached, so an endless body is not read to its
        // end.
        return stream::read_capped(bytes, p, limit) ? Step::More : Step::Done;
    }
    // The end of the body has nothing to check here; read_list judges size and JSON afterwards.
    Result<void, ProviderError> end() override { return {}; }
    std::size_t limit;
    std::string bytes;
};

// The extra byte tells a body of exactly the cap from one that is too long: with a cap of 100,
// Collect stops at 101 bytes. At SIZE_MAX the sum would wrap to 0, so it stays there.
std::size_t cap_plus_one(const net::HttpClient& client) {
    auto cap = client.limits().max_bytes;
    return cap >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(cap + 1);
}

Result<json, ProviderError> read_list(const net::HttpClient& client, const stream::Exchange& ex, std::stop_token stop) {
    Collect body(cap_plus_one(client));
    if (auto r = stream::run(client, ex, body, std::move(stop)); !r) return err(std::move(r).error());
    // Checked before parsing, so a body cut off at the limit is reported as too large and not as
    // broken JSON.
    if (body.bytes.size() > client.limits().max_bytes)
        return err(ProviderError::network(net::NetError::too_large(client.limits().max_bytes)));
    json v = jg::parse(body.bytes);
    if (v.is_discarded()) return err(ProviderError::unreadable("a model list that is not JSON"));
    return v;
}

// Encodes for a form-style query, byte by byte: a space becomes '+', '/' becomes %2F, and a
// two-byte UTF-8 letter becomes two escapes. Cursors come from the server and may hold '&' or '=',
// which would otherwise split the query.
void form_encode(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The byte must be unsigned: a negative char would index kHex out of range after the shift.
    // For 0xC3 the digits are 12 and 3, giving %C3.
    for (unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// Does not go through authorize, so it adds no key to the request. Failures below HTTP use
// Ollama's own mapping, which is given the address.
Result<std::vector<std::string>, ProviderError> ollama_list(const net::HttpClient& client, const Endpoint& endpoint,
                                                            std::stop_token stop) {
    auto url = ollama::api_url(endpoint, "tags");
    if (!url) return err(std::move(url).error());
    stream::Exchange ex;
    ex.request.method = "GET";
    ex.request.url = *url;
    ex.request.headers.emplace_back("accept", "application/json");
    // Holds url by reference, which works because read_list has finished with ex before this
    // function returns.
    ex.send_error = [&](const net::NetError& e) { return ollama::send_error(e, *url); };
    ex.classify = openai_compat::classify;
    auto v = read_list(client, ex, std::move(stop));
    if (!v) return err(std::move(v).error());
    const json* list = jg::at(*v, "models");
    if (!list || !list->is_array()) return err(ProviderError::unreadable("a model list without models"));
    std::vector<std::string> names;
    // An entry that read_model cannot read is left out, and the rest of the list stands.
    for (const auto& el : *list)
        if (auto m = ollama::read_model(el)) names.push_back(std::move(m->name));
    return names;
}

// Pages of a list: `page` reads one answer into `out` and gives the next cursor, if any.
template <class Page>
Result<std::vector<std::string>, ProviderError> paged(const net::HttpClient& client, const Endpoint& endpoint,
                                                      std::stop_token stop, std::string_view size_name,
                                                      std::string_view cursor_name, Page page) {
    std::vector<std::string> out;
    std::optional<std::string> cursor;
    // The page limit ends the loop even if a server keeps handing out cursors. The names gathered
    // up to then are returned without an error.
    for (std::size_t n = 0; n < kMaxPages; ++n) {
        Query q{{std::string(size_name), "1000"}};
        // The first request has no cursor; each later one carries what the page before it
        // returned.
        if (cursor) q.emplace_back(std::string(cursor_name), *cursor);
        auto url = models_url(endpoint.base_url, q);
        if (!url) return err(std::move(url).error());
        auto v = get_json(client, *url, endpoint, stop);
        // A failure on a later page discards the names already read.
        if (!v) return err(std::move(v).error());
        cursor = page(*v, out);
        if (!cursor) break;
    }
    return out;
}

}  // namespace

// Trailing slashes of the base are dropped, so a base with or without one gives the same address.
// The address is checked before the query is added, and what is appended is already encoded.
Result<std::string, ProviderError> models_url(std::string_view base, const Query& query) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    auto url = openai_compat::prepare::address(std::string(base) + "/models");
    if (!url || query.empty()) return url;
    std::string out = std::move(url).value();
    // An address that already has a query is continued with '&'.
    out += out.find('?') == std::string::npos ? '?' : '&';
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (i > 0) out += '&';
        form_encode(out, query[i].first);
        out += '=';
        form_encode(out, query[i].second);
    }
    return out;
}

// Adds the header that the endpoint's auth kind asks for. With BearerIfGiven a missing key is no
// error and the request goes out without one; the other kinds that need a key fail with NoKey.
Result<void, ProviderError> authorize(net::client::Request& request, const Endpoint& endpoint) {
    auto key = stream::given_key(endpoint.api_key);
    Auth auth = endpoint.spec.auth;
    if (auth == Auth::NoAuth || (auth == Auth::BearerIfGiven && !key)) return {};
    if (!key) return err(ProviderError::no_key());
    // Set only when a key is really attached, since the keyless cases have returned above.
    request.key_owner = endpoint.spec.name;
    using openai_compat::prepare::key_header;
    switch (auth) {
        case Auth::BearerRequired:
        case Auth::BearerIfGiven: return key_header(request.headers, "authorization", fmt::format("Bearer {}", *key));
        case Auth::XApiKey:
            // Anthropic's API requires a version header next to the key.
            request.headers.emplace_back("anthropic-version", "2023-06-01");
            return key_header(request.headers, "x-api-key", std::string(*key));
        case Auth::XGoogApiKey: return key_header(request.headers, "x-goog-api-key", std::string(*key));
        case Auth::NoAuth: break;
    }
    return {};
}

Result<json, ProviderError> get_json(const net::HttpClient& client, std::string_view url, const Endpoint& endpoint,
                                     std::stop_token stop) {
    stream::Exchange ex;
    ex.request.method = "GET";
    ex.request.url = std::string(url);
    ex.request.headers.emplace_back("accept", "application/json");
    // Runs before the request is sent, so a missing key costs no network call.
    if (auto a = authorize(ex.request, endpoint); !a) return err(std::move(a).error());
    ex.send_error = [](const net::NetError& e) { return ProviderError::from(e); };
    ex.classify = openai_compat::classify;
    return read_list(client, ex, std::move(stop));
}

// `list` and `id` are member names: "data" and "id" read {"data": [{"id": " a "}]} as "a". A
// missing list gives an empty result, not an error.
std::vector<std::string> ids(const json& value, std::string_view list, std::string_view id) {
    std::vector<std::string> out;
    const json* arr = jg::at(value, list);
    if (!arr || !arr->is_array()) return out;
    for (const auto& el : *arr)
        if (auto t = jg::text(jg::at(el, id))) {
            auto trimmed = utf8::trim(*t);
            if (!trimmed.empty()) out.emplace_back(trimmed);
        }
    return out;
}

// Keeps the models that support generateContent, so embedding models and the like are not offered
// for chat.
std::vector<std::string> gemini_models(const json& value) {
    std::vector<std::string> out;
    const json* arr = jg::at(value, "models");
    if (!arr || !arr->is_array()) return out;
    for (const auto& el : *arr) {
        const json* methods = jg::at(el, "supportedGenerationMethods");
        if (!methods || !methods->is_array() ||
            std::find(methods->begin(), methods->end(), json("generateContent")) == methods->end())
            continue;
        auto name = jg::text(jg::at(el, "name"));
        if (!name) continue;
        std::string_view n = utf8::trim(*name);
        // The "models/" prefix is dropped for display and gemini::stream_url puts it back. Another
        // prefix, such as "tunedModels/", stays, because stream_url needs it to build the right
        // path.
        if (n.starts_with("models/")) n.remove_prefix(7);
        if (!n.empty()) out.emplace_back(n);
    }
    return out;
}

Result<std::vector<std::string>, ProviderError> list_models(const net::HttpClient& client, const Endpoint& endpoint,
                                                            std::stop_token stop) {
    // A request already cancelled ends here, before any address is built or sent.
    if (stop.stop_requested()) return err(ProviderError::cancelled());
    Result<std::vector<std::string>, ProviderError> got = std::vector<std::string>{};
    switch (endpoint.spec.wire) {
        case Wire::OpenAiChat: {
            auto url = models_url(endpoint.base_url, {});
            if (!url) return err(std::move(url).error());
            auto v = get_json(client, *url, endpoint, stop);
            if (!v) return err(std::move(v).error());
            got = ids(*v, "data", "id");
            break;
        }
        case Wire::AnthropicMessages:
            got = paged(client, endpoint, stop, "limit", "after_id", [](const json& v, std::vector<std::string>& out) {
                auto page = ids(v, "data", "id");
                out.insert(out.end(), page.begin(), page.end());
                auto last = jg::filled(jg::at(v, "last_id"));
                // Going on takes both has_more and a last_id; without an id the next request would
                // fetch the first page again. The id is copied into a string because the view
                // points into this page's JSON.
                return jg::is_true(jg::at(v, "has_more")) && last ? std::optional<std::string>(*last) : std::nullopt;
            });
            break;
        case Wire::Gemini:
            got = paged(client, endpoint, stop, "pageSize", "pageToken", [](const json& v, std::vector<std::string>& out) {
                auto page = gemini_models(v);
                out.insert(out.end(), page.begin(), page.end());
                auto next = jg::filled(jg::at(v, "nextPageToken"));
                // Here the token alone decides: a missing or empty one marks the last page.
                return next ? std::optional<std::string>(*next) : std::nullopt;
            });
            break;
        case Wire::OllamaNative: got = ollama_list(client, endpoint, stop); break;
    }
    if (!got) return got;
    auto& list = got.value();
    // unique removes only neighbouring duplicates, so the sort must come first: b, a, b becomes a,
    // b, b and then a, b.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return got;
}

}  // namespace cw::providers::models
