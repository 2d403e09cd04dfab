// The provider catalogue: the sixteen AI services the program can talk to, in their fixed order.
// Only the fields other modules read so far are filled in.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace cw::providers::catalog {

struct ProviderSpec {
    // The number by which the earlier edition's settings named this provider (first five only).
    std::optional<unsigned> legacy_number;
    std::string_view id;
};

// The sixteen entries in catalogue order, "openai" first.
std::span<const ProviderSpec> entries();

}  // namespace cw::providers::catalog
