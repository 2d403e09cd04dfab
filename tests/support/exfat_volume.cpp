/*
 * Builds an exFAT volume in steps that rest on each other: check for FUSE and the tools, create
 * the image, format it, attach a loop device when root, mount. The first step that fails leaves
 * its reason in `why_` and returns with `mounted_` still false. The destructor undoes only what
 * was reached, going by `mounted_` and `loop_`.
 */
#include "support/exfat_volume.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "core/process.h"

namespace cw::test {

namespace {

namespace fs = std::filesystem;

struct Ran {
    bool ok = false;
    std::string text;
};

// Runs a tool to its end (a minute at most): whether it succeeded, and its output.
Ran run(const std::string& program, const std::vector<std::string>& args) {
    auto cmd = process::command(program);
    cmd.arg_list(args);
    auto r = process::run_command_watching(std::move(cmd), std::chrono::minutes(1));
    if (!r) return {false, r.error().message()};
    return {r->success, r->text};
}

bool tool_exists(const char* path) { return ::access(path, X_OK) == 0; }

}  // namespace

ExfatVolume::ExfatVolume(const fs::path& dir) : image_(dir / "exfat.img"), root_(dir / "volume") {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_ = "FUSE is not available here (/dev/fuse cannot be opened)";
        return;
    }
    for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/bin/fusermount"})
        if (!tool_exists(tool)) {
            why_ = std::string(tool) + " is missing (scripts/setup.sh installs exfatprogs and exfat-fuse)";
            return;
        }
    fs::create_directory(root_);
    {
        std::ofstream image(image_, std::ios::binary);
        // Writing one byte at offset 16777215 gives a file of exactly 16 MiB without writing the
        // rest.
        image.seekp(16 * 1024 * 1024 - 1);
        image.put('\0');
    }
    if (auto r = run("/usr/sbin/mkfs.exfat", {image_.string()}); !r.ok) {
        why_ = "mkfs.exfat failed: " + r.text;
        return;
    }
    std::string device = image_.string();
    if (::geteuid() == 0) {
        // `--show` prints the device it picked, such as /dev/loop0, with a newline that must go
        // before the name is used.
        auto r = run("/usr/sbin/losetup", {"--find", "--show", image_.string()});
        while (!r.text.empty() && (r.text.back() == '\n' || r.text.back() == '\r')) r.text.pop_back();
        if (!r.ok || r.text.empty()) {
            why_ = "no loop device for the image (a container may give none)";
            return;
        }
        // Kept before the mount is tried, so the destructor detaches the device even when mounting
        // fails.
        loop_ = r.text;
        device = *loop_;
    }
    if (auto r = run("/usr/sbin/mount.exfat-fuse", {device, root_.string()}); !r.ok) {
        why_ = "exfat-fuse could not mount the image: " + r.text;
        return;
    }
    mounted_ = true;
}

ExfatVolume::~ExfatVolume() {
    // Unmount first: the loop device is in use as long as the volume is mounted.
    if (mounted_) run("/usr/bin/fusermount", {"-u", root_.string()});
    if (loop_) run("/usr/sbin/losetup", {"-d", *loop_});
}

}  // namespace cw::test
