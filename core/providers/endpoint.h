// The target of one provider request: base address, optional key (wiped when dropped) and
// catalogue entry. Every wire format and the model lists take one.
#pragma once

#include <optional>
#include <string>

#include "core/providers/catalog.h"
#include "core/secret_text.h"

namespace cw::providers {

struct Endpoint {
    std::string base_url;
    std::optional<secret_text::ApiKey> api_key;
    const ProviderSpec& spec;

    // base_url without trailing "/" + "/chat/completions".
    std::string completions_url() const;
};

}  // namespace cw::providers
