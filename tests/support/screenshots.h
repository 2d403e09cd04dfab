// The folder under the build tree where window tests keep the pictures they took, made on first
// use, so that they can be looked at after a run.
#pragma once

#include <filesystem>
#include <system_error>

namespace cw::test {

inline std::filesystem::path screenshot_dir() {
    std::filesystem::path dir = std::filesystem::path(CLIPWRIGHT_BINARY_DIR) / "tests" / "screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

// Copies the PNG pictures of `folder` (a scripted run's screenshot folder) into the kept folder,
// under their own names. A picture that cannot be copied is left out.
inline void keep_pictures(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path kept = screenshot_dir();
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().extension() == ".png")
            std::filesystem::copy_file(e.path(), kept / e.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace cw::test
