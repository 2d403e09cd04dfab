/*
 * Runs a table of renderer names and driver answers through describe and compares the one-line
 * description that comes back. A row pairs an optional name with an optional acceleration flag;
 * with no flag, the name alone decides whether the result reads as software rendering. The rows
 * also cover whitespace, length and broken UTF-8.
 */
#include "app/startup/gpu.h"

#include <gtest/gtest.h>

using cw::app::gpu::describe;

TEST(GpuDescription, FromTheRenderer) {
    const std::string a79(79, 'a');
    std::string e85;
    // Each é takes two bytes in UTF-8, so the 85 make 170 bytes and the expected 80 make 160: a
    // cut counted in bytes would keep only 40.
    for (int i = 0; i < 85; ++i) e85 += "\u00e9";
    std::string e80;
    for (int i = 0; i < 80; ++i) e80 += "\u00e9";
    struct Case {
        std::optional<std::string> renderer;
        std::optional<bool> accelerated;
        std::optional<std::string> described;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt, "software rendering (llvmpipe (LLVM 15.0.6, 256 bits))"},
        {"softpipe", std::nullopt, "software rendering (softpipe)"},
        {"Mesa swrast", std::nullopt, "software rendering (Mesa swrast)"},
        {"Mesa Intel(R)  UHD\nGraphics\t620 ", std::nullopt, "Mesa Intel(R) UHD Graphics 620"},
        // The driver's own answer wins over the name.
        {"AMD Radeon RX 6600", false, "software rendering (AMD Radeon RX 6600)"},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true, "llvmpipe (LLVM 15.0.6, 256 bits)"},
        {"", false, "software rendering"},
        {"  \n", false, "software rendering"},
        {"", std::nullopt, std::nullopt},
        {"   ", true, std::nullopt},
        {std::nullopt, false, std::nullopt},
        // Cut to 80 characters, then the space left at the end removed.
        {std::string(100, 'b'), std::nullopt, std::string(80, 'b')},
        {a79 + "  cd", std::nullopt, a79},
        {e85, std::nullopt, e80},
        {"bad \xff byte", std::nullopt, "bad \ufffd byte"},
    };
    for (const auto& c : cases) {
        std::optional<std::string_view> r;
        // Left unset for a missing name, which differs from an empty one: with the flag false, ""
        // gives "software rendering" and no name gives nothing.
        if (c.renderer) r = *c.renderer;
        EXPECT_EQ(describe(r, c.accelerated), c.described) << (c.renderer ? *c.renderer : "(none)");
    }
}
