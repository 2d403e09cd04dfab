/*
 * Turns the graphics driver's renderer string into the text shown for the GPU: describe shortens
 * it with tidy_name, while is_software judges the untouched string, so the cut cannot hide a name
 * it searches for.
 */
#include "app/startup/gpu.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace cw::app::gpu {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool lead_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::string tidy_name(std::string_view renderer) {
    std::string valid = utf8::lossy(renderer);
    std::string out;
    std::size_t chars = 0;
    // White space is held back until another character follows, so a trailing run is never
    // written.
    bool gap = false;
    for (char c : valid) {
        if (is_blank(c)) {
            gap = true;
            continue;
        }
        if (lead_byte(c)) {
            // The pending space counts towards the limit: after 79 characters and a gap, 79 + 1
            // reaches 80 and the loop ends without a dangling space.
            if (chars + (gap ? 1 : 0) >= kNameMax) break;
            if (gap) {
                out += ' ';
                ++chars;
                gap = false;
            }
            ++chars;
        }
        out += c;
    }
    return out;
}

bool is_software(std::string_view renderer, std::optional<bool> accelerated) {
    if (accelerated) return !*accelerated;
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast"})
        if (renderer.find(name) != std::string_view::npos) return true;
    return false;
}

std::optional<std::string> describe(std::optional<std::string_view> renderer, std::optional<bool> accelerated) {
    if (!renderer) return std::nullopt;
    std::string name = tidy_name(*renderer);
    if (is_software(*renderer, accelerated))
        return name.empty() ? std::string("software rendering") : fmt::format("software rendering ({})", name);
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace cw::app::gpu
