// Words refused with a reason of their own instead of a suggestion of a near name.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace cw::ffmpeg::allow::advice {

struct AdviceRow {
    std::string_view word;  // an option, an extension or a filter name, matched exactly
    std::string_view reason;
};

// The 20 rows in table order.
std::span<const AdviceRow> table();
std::optional<std::string_view> reason_for(std::string_view word);

}  // namespace cw::ffmpeg::allow::advice
