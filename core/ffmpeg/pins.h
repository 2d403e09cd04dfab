// The FFmpeg builds this program may download and install by itself: one pin per target,
// each listing its archives with their exact sizes and SHA-256 digests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive.h"

namespace cw::ffmpeg::pins {

enum class Tool : std::uint8_t { Ffmpeg = 0, Ffprobe = 1 };

// "ffmpeg" / "ffprobe"; also the file name on this system.
std::string_view tool_name(Tool t);

enum class Arch : std::uint8_t { X64 = 0, Arm64 = 1 };
enum class Os : std::uint8_t { Windows = 0, Linux = 1, Macos = 2 };

struct Target {
    Arch arch;
    Os os;
    std::string text() const;  // "linux-x64"
    bool operator==(const Target&) const = default;
};

struct Entry {
    std::string path;  // "/"-separated, inside the archive
    Tool tool;
};

using Format = archive::Format;

inline constexpr std::string_view kUnpinnedDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct Archive {
    std::string url;
    std::string sha256;  // 64 lower-case hex digits; 64 zeros: not pinned yet
    std::vector<Entry> entries;
    std::uint64_t size = 0;  // exact size, also the download's cap; 0: unusable
    Format format = Format::Zip;
};

struct Pin {
    std::vector<Archive> archives;
    Target target;
    // Whether a download can be offered: digests and sizes set, one ffmpeg and one ffprobe.
    bool is_pinned() const;
};

struct NoPinnedBuild {
    std::optional<Target> target;
    std::string message() const;
};

// Whether a digest text is 64 lower-case hex digits and not the zero placeholder.
bool is_real_digest(std::string_view sha256);

// Where the archives are fetched from, with the publishers' addresses as defaults.
struct Sources {
    // Serves the Windows and Linux archives; redirects to content_host.
    std::string builds_base = "https://github.com/BtbN/FFmpeg-Builds/releases/download/autobuild-n9.1-7-gb19b76de55";
    std::string content_host = "objects.githubusercontent.com";
    // Serves the macOS archives, one per tool.
    std::string macos_base = "https://evermeet.cx/ffmpeg";

    // The host names downloads may be redirected to: the two bases' hosts and the content host.
    std::vector<std::string> redirect_hosts() const;
};

// The six pins in table order.
std::vector<Pin> table(const Sources& sources = {});

// The target this program was compiled for.
Target compiled_target();

// This system's pin from the table.
Pin current(const Sources& sources = {});

}  // namespace cw::ffmpeg::pins
