// The SHA-256 list that the Ollama project publishes beside its releases, in the line
// format of sha256sum, and the sum it gives for one file name.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/client.h"
#include "core/providers/ollama_setup_error.h"
#include "core/result.h"

namespace cw::providers::ollama_setup {

inline constexpr std::size_t kSumListMax = 65'536;
inline constexpr std::chrono::seconds kSumFetchLimit{60};

// The sum (64 lower-case hexadecimal digits) the list gives for `name`; nothing when no
// line names it, a line naming it holds no valid sum, or two lines disagree.
std::optional<std::string> listed_sum(std::string_view list, std::string_view name);

// Fetches the list from `url` and reads the sum of `name`; SumUnreadable with the reason
// (logged) otherwise. The whole fetch is limited to `limit`.
Result<std::string, InstallError> published_sum(std::string_view name, std::string_view url,
                                                const net::HttpClient& client,
                                                std::chrono::nanoseconds limit = kSumFetchLimit);

}  // namespace cw::providers::ollama_setup
