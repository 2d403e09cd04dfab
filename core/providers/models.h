// Model lists: one GET per list, or up to ten pages for the Anthropic and Gemini lists; the
// identifiers come back sorted in byte order without duplicates.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/net/client.h"
#include "core/providers/error.h"
#include "core/providers/openai_compat.h"

namespace cw::providers::models {

inline constexpr std::size_t kMaxPages = 10;

using Query = std::vector<std::pair<std::string, std::string>>;

Result<std::vector<std::string>, ProviderError> list_models(const net::HttpClient& client, const Endpoint& endpoint,
                                                            std::stop_token stop);

// "{base}/models" with the pairs as a form-encoded query.
Result<std::string, ProviderError> models_url(std::string_view base, const Query& query);
Result<nlohmann::json, ProviderError> get_json(const net::HttpClient& client, std::string_view url,
                                               const Endpoint& endpoint, std::stop_token stop);
// Adds the entry's key headers; NoKey, or a key a header cannot carry, sends nothing.
Result<void, ProviderError> authorize(net::client::Request& request, const Endpoint& endpoint);
std::vector<std::string> ids(const nlohmann::json& value, std::string_view list, std::string_view id);
std::vector<std::string> gemini_models(const nlohmann::json& value);

}  // namespace cw::providers::models
