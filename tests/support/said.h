// A kept text as the interface reads it now: what a test compares with the words it expects.
#pragma once

#include <optional>
#include <string>

#include "core/i18n.h"

namespace cw::test {

inline std::optional<std::string> said(const std::optional<i18n::Text>& text) {
    if (!text) return std::nullopt;
    return text->str();
}

}  // namespace cw::test
