// The folder under the build tree where window tests keep the pictures they took, made on first
// use, so that they can be looked at after a run.
#pragma once

#include <filesystem>

namespace cw::test {

inline std::filesystem::path screenshot_dir() {
    std::filesystem::path dir = std::filesystem::path(CLIPWRIGHT_BINARY_DIR) / "tests" / "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace cw::test
