// A real exFAT volume for tests, as USB sticks and camera cards are formatted: an image file
// made by mkfs.exfat (exfatprogs) in the test's folder, mounted through exfat-fuse, which
// folds the case of names as such volumes do. As root the image goes through a loop device
// (exfat-fuse wants a block device then).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace cw::test {

class ExfatVolume {
public:
    // Makes and mounts the volume under `dir`; `ok()` tells whether it is mounted, and
    // `why()` what was missing when not (FUSE, a loop device, the tools).
    explicit ExfatVolume(const std::filesystem::path& dir);
    ~ExfatVolume();
    ExfatVolume(const ExfatVolume&) = delete;
    ExfatVolume& operator=(const ExfatVolume&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    // The mounted volume's root.
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path image_, root_;
    std::optional<std::string> loop_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace cw::test
