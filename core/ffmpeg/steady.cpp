/*
 * Decides by file extension whether output time depends on the streams in use, and builds the
 * ffmpeg words that keep an input's streams in use through a discarded second output. The
 * functions hold no state.
 */
#include "core/ffmpeg/steady.h"

#include <array>
#include <string_view>

#include "core/utf8.h"

namespace cw::ffmpeg::steady {

bool time_follows_the_streams_in_use(const std::filesystem::path& path) {
    // The last component as a list of components sees it: a trailing "/" or "/." does not
    // hide the name before it.
    std::string name;
    for (const auto& part : path)
        if (!part.empty() && part != ".") name = part.native();
    if (name.empty() || name == ".." || name == "/") return true;
    const auto dot = name.rfind('.');
    // ".mkv" is a bare name without an extension, so it gives true, while "clip.MKV" gives false.
    if (dot == std::string::npos || dot == 0) return true;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!utf8::is_valid(ext)) return true;
    static constexpr std::array<std::string_view, 6> kSteady = {"webm", "mk3d", "mkv", "mp4", "m4v", "mov"};
    for (auto s : kSteady)
        if (utf8::iequals_ascii(ext, s)) return false;
    return true;
}

std::vector<std::string> keep_in_use(std::uint8_t input) {
    const std::string i = std::to_string(input);
    // The order matters: a negative map only takes away streams that an earlier map selected.
    return {"-map", i + ":u", "-map", "-" + i + ":s", "-map", "-" + i + ":d", "-map", "-" + i + ":t"};
}

std::vector<std::string> throwaway(const std::vector<std::string>& words) {
    auto out = keep_in_use(0);
    out.insert(out.end(), words.begin(), words.end());
    for (const char* w : {"-c", "copy", "-f", "null", "-"}) out.emplace_back(w);
    return out;
}

}  // namespace cw::ffmpeg::steady
