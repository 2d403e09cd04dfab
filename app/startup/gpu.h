// The description of the GPU the window draws with, as the log and the chat's prompt show it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cw::app::gpu {

inline constexpr std::size_t kNameMax = 80;  // characters

// The renderer's name with its runs of white space folded into single spaces, cut to its
// first 80 characters, trailing white space removed.
std::string tidy_name(std::string_view renderer);

// Whether the renderer draws on the CPU: what GLX_MESA_query_renderer says when it answers,
// else Mesa's software renderers by name (llvmpipe, softpipe, swrast).
bool is_software(std::string_view renderer, std::optional<bool> accelerated);

// "software rendering ({})" for a software renderer ("software rendering" without a name),
// else the name; none for a hardware renderer without a name or when nothing was probed.
std::optional<std::string> describe(std::optional<std::string_view> renderer, std::optional<bool> accelerated);

}  // namespace cw::app::gpu
