// Text operations on the output of the Ollama install script: its plain lines (the last
// redrawn state of each line, without terminal escapes), the line saying that
// administrator rights were refused, and a cut-down form of long lines. Pure functions
// over Unicode scalar values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cw::providers::ollama_setup {

std::vector<std::string> plain_lines(std::string_view text);

// The first line (trimmed, in its own case) that says administrator rights were refused.
std::optional<std::string> rights_refusal(std::string_view text);

// The text when it has at most n characters, else its first n characters and "…".
std::string shortened(std::string_view text, std::size_t n);

}  // namespace cw::providers::ollama_setup
