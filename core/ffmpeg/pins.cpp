/*
 * Builds the table of FFmpeg downloads from a set of base addresses and picks the row for the
 * system the program was compiled for. Windows and Linux rows hold one archive with both tools,
 * macOS rows one archive per tool. A row is only a description: is_pinned tells whether its sizes,
 * digests and entries are complete enough to offer it.
 */
#include "core/ffmpeg/pins.h"

#include <fmt/format.h>

namespace cw::ffmpeg::pins {

std::string_view tool_name(Tool t) { return t == Tool::Ffmpeg ? "ffmpeg" : "ffprobe"; }

std::string Target::text() const {
    std::string_view o = os == Os::Windows ? "windows" : os == Os::Linux ? "linux" : "macos";
    std::string_view a = arch == Arch::X64 ? "x64" : "arm64";
    return fmt::format("{}-{}", o, a);
}

std::string NoPinnedBuild::message() const {
    if (!target) return "no pinned ffmpeg build for this platform";
    return fmt::format("no pinned ffmpeg build for this platform ({})", target->text());
}

bool is_real_digest(std::string_view sha256) {
    // The placeholder is excluded by name because its zeros would pass the digit test below.
    if (sha256.size() != 64 || sha256 == kUnpinnedDigest) return false;
    for (char c : sha256)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// One archive without a size or a real digest spoils the whole pin, even when the others are
// complete.
bool Pin::is_pinned() const {
    if (archives.empty()) return false;
    int ffmpeg = 0, ffprobe = 0;
    for (const Archive& a : archives) {
        if (a.size == 0 || !is_real_digest(a.sha256)) return false;
        // The conditional yields one of the two counters itself, so entries are counted per tool
        // across the archives. Two ffmpeg entries fail just as none does.
        for (const Entry& e : a.entries) (e.tool == Tool::Ffmpeg ? ffmpeg : ffprobe)++;
    }
    return ffmpeg == 1 && ffprobe == 1;
}

namespace {

// Takes the text after "://", or from the start without one, up to the next ":", "/", "?" or "#".
// A port is therefore left out: "host:80/a" gives "host".
std::string host_of(const std::string& url) {
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = url.find_first_of(":/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// One archive holding both tools under the build's top folder.
Pin both_in_one(const Sources& s, Target t, std::string_view build, std::uint64_t size, Format format,
                std::string_view suffix) {
    // This is both the archive's file name without its extension and the first folder inside it,
    // so the entry paths follow when it changes.
    const std::string top = fmt::format("ffmpeg-n9.1-7-gb19b76de55-{}-gpl-9.1", build);
    const std::string ext = format == Format::Zip ? ".zip" : ".tar.xz";
    Archive a{fmt::format("{}/{}{}", s.builds_base, top, ext),
              std::string(kUnpinnedDigest),
              {{fmt::format("{}/bin/ffmpeg{}", top, suffix), Tool::Ffmpeg},
               {fmt::format("{}/bin/ffprobe{}", top, suffix), Tool::Ffprobe}},
              size,
              format};
    return Pin{{std::move(a)}, t};
}

// One zip per tool, each holding the program at its root.
Pin one_per_tool(const Sources& s, Target t, std::string_view arch, std::uint64_t ffmpeg_size,
                 std::uint64_t ffprobe_size) {
    // The tool's name serves as file stem and as entry path: ffprobe with "x64" gives
    // ffprobe-9.1-x64.zip holding the entry "ffprobe".
    auto archive = [&](Tool tool, std::uint64_t size) {
        std::string name(tool_name(tool));
        return Archive{fmt::format("{}/{}-9.1-{}.zip", s.macos_base, name, arch), std::string(kUnpinnedDigest),
                       {{name, tool}}, size, Format::Zip};
    };
    return Pin{{archive(Tool::Ffmpeg, ffmpeg_size), archive(Tool::Ffprobe, ffprobe_size)}, t};
}

}  // namespace

std::vector<std::string> Sources::redirect_hosts() const {
    return {host_of(builds_base), content_host, host_of(macos_base)};
}

// The digests are not pinned yet: every archive carries the zero placeholder, so no pin
// offers a download until the real SHA-256 of each published file is written here.
std::vector<Pin> table(const Sources& s) {
    // The braces fill Target in field order, architecture first, although its text puts the system
    // first: {Arm64, Linux} reads "linux-arm64".
    return {
        both_in_one(s, {Arch::X64, Os::Windows}, "win64", 204'967'991, Format::Zip, ".exe"),
        both_in_one(s, {Arch::Arm64, Os::Windows}, "winarm64", 145'251'611, Format::Zip, ".exe"),
        both_in_one(s, {Arch::X64, Os::Linux}, "linux64", 64'532'092, Format::TarXz, ""),
        both_in_one(s, {Arch::Arm64, Os::Linux}, "linuxarm64", 54'513'760, Format::TarXz, ""),
        one_per_tool(s, {Arch::X64, Os::Macos}, "x64", 34'064'287, 33'959'464),
        one_per_tool(s, {Arch::Arm64, Os::Macos}, "arm64", 28'623'086, 28'541'295),
    };
}

Target compiled_target() {
#if defined(__aarch64__)
    constexpr Arch arch = Arch::Arm64;
#else
    constexpr Arch arch = Arch::X64;
#endif
#if defined(_WIN32)
    constexpr Os os = Os::Windows;
#elif defined(__APPLE__)
    constexpr Os os = Os::Macos;
#else
    constexpr Os os = Os::Linux;
#endif
    return {arch, os};
}

Pin current(const Sources& sources) {
    const Target t = compiled_target();
    // The temporary table lives until the loop ends, so the matching pin can be moved out of it.
    for (Pin& p : table(sources))
        if (p.target == t) return std::move(p);
    // A pin without archives still names the target, and is_pinned answers false for it.
    return Pin{{}, t};
}

}  // namespace cw::ffmpeg::pins
