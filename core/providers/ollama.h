// Ollama's native API: the "chat", "tags" and "pull" endpoints under "/api/", answered by
// newline-delimited JSON; no key, no tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/net/client.h"
#include "core/providers/error.h"
#include "core/providers/openai_compat.h"

namespace cw::providers::ollama {

// One installed model of a "tags" answer.
struct OllamaModel {
    std::string name;                                        // never empty
    std::uint64_t size = 0;                                  // bytes; 0 when unknown
    std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> modified_at;  // UTC
    bool operator==(const OllamaModel&) const = default;
};

// "{base}/api/{name}", parsed, http or https; refuses an entry of another wire.
Result<std::string, ProviderError> api_url(const Endpoint& endpoint, std::string_view name);

// An element of the "models" list of a "tags" answer, or nothing when it names no model.
std::optional<OllamaModel> read_model(const nlohmann::json& element);

// A send to the server that got no answer: OllamaDown with the address's origin when the
// connection could not be made, else the shared status map.
ProviderError send_error(const net::NetError& e, std::string_view url);

// An RFC 3339 date and time with its offset ("2024-05-01T10:00:00.5+02:00"), in UTC.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> parse_rfc3339(std::string_view text);

}  // namespace cw::providers::ollama
