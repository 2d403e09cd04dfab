// The connection test: a model list turned into a short verdict with its own sentence.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error_fmt.h"
#include "core/providers/error.h"
#include "core/providers/openai_compat.h"

namespace cw::providers::probe {

struct Probe {
    enum class Kind { Connected, KeyRefused, NoKey, NoAnswer, RateLimited, Cancelled, Failed };
    Kind kind = Kind::Failed;
    std::uint64_t models = 0;     // Connected
    ProviderError error;          // NoAnswer, Failed: what went wrong

    static Probe from_result(const Result<std::vector<std::string>, ProviderError>& listed);
    std::string message() const;
};

// Lists the endpoint's models on the shared client and judges the outcome.
Probe probe(const Endpoint& endpoint, std::stop_token stop);

}  // namespace cw::providers::probe
