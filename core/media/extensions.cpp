/*
 * Finds a file's media kind and companion flag from its extension in one fixed table. lookup and
 * kind_of both end in the same scan, which ignores ASCII case, but they cut out the extension
 * differently: lookup takes a bare file name, kind_of a whole path whose last component it
 * isolates first.
 */
#include "core/media/extensions.h"

#include <string>

#include "core/utf8.h"

namespace cw::media::extensions {

namespace {
constexpr MediaKind V = MediaKind::Video, A = MediaKind::Audio, S = MediaKind::Subtitle, I = MediaKind::Image;
}

// The array size is fixed here and in the header, so both change with a new row. Too many rows do
// not compile; too few leave rows with an empty extension at the end.
const std::array<ExtensionEntry, 75> kTable = {{
    {"mp4", V, 0},  {"mkv", V, 0},  {"avi", V, 0},  {"mov", V, 0},  {"wmv", V, 0},    {"flv", V, 0},
    {"webm", V, 0}, {"m4v", V, 0},  {"ts", V, 0},   {"m2ts", V, 0}, {"mts", V, 0},    {"mpg", V, 0},
    {"mpeg", V, 0}, {"vob", V, 0},  {"ogv", V, 0},  {"3gp", V, 0},  {"3g2", V, 0},    {"f4v", V, 0},
    {"divx", V, 0}, {"rm", V, 0},   {"rmvb", V, 0}, {"asf", V, 0},  {"mxf", V, 0},    {"nutria", V, 0},
    {"dv", V, 0},
    {"mp3", A, 1},  {"aac", A, 1},  {"ac3", A, 1},  {"dts", A, 1},  {"flac", A, 1},   {"wav", A, 1},
    {"ogg", A, 1},  {"oga", A, 1},  {"m4a", A, 1},  {"wma", A, 1},  {"opus", A, 1},   {"mka", A, 1},
    {"aiff", A, 1}, {"aif", A, 1},  {"amr", A, 0},  {"ape", A, 0},  {"au", A, 0},     {"caf", A, 0},
    {"eac3", A, 1}, {"mp2", A, 1},  {"mpc", A, 0},  {"ra", A, 0},   {"spx", A, 0},    {"tta", A, 0},
    {"wv", A, 0},
    {"srt", S, 1},  {"sub", S, 1},  {"ass", S, 1},  {"ssa", S, 1},  {"vtt", S, 1},    {"idx", S, 1},
    {"sup", S, 1},  {"smi", S, 1},  {"lrc", S, 1},  {"txt", S, 0},  {"mks", S, 1},
    {"jpg", I, 1},  {"jpeg", I, 1}, {"png", I, 1},  {"bmp", I, 1},  {"tiff", I, 1},   {"tif", I, 1},
    {"gif", I, 0},  {"webp", I, 1}, {"ppm", I, 0},  {"pgm", I, 0},  {"pbm", I, 0},    {"tga", I, 0},
    {"dpx", I, 0},  {"exr", I, 0},
}};

namespace {

const ExtensionEntry* match(std::string_view ext) {
    // A name ending in a dot, such as "clip.", arrives here with nothing after it.
    if (ext.empty()) return nullptr;
    for (const ExtensionEntry& row : kTable)
        if (utf8::iequals_ascii(ext, row.extension)) return &row;
    return nullptr;
}

}  // namespace

// The pointer leads into the constant table, so callers may keep it and never free it.
const ExtensionEntry* lookup(std::string_view file_name) {
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    return match(file_name.substr(dot + 1));
}

std::optional<MediaKind> kind_of(const std::filesystem::path& path) {
    // Trailing slashes are dropped, so "/v/clip.mp4/" is judged as "clip.mp4". A lone "/" is kept
    // and ends up with an empty name, which has no kind.
    std::string s = path.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::size_t slash = s.rfind('/');
    std::string_view name = std::string_view(s).substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    std::size_t dot = name.rfind('.');
    // ".mp4" has no kind, while ".a.mp4" is a video because its last dot is not the first
    // character.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const ExtensionEntry* row = match(name.substr(dot + 1));
    if (!row) return std::nullopt;
    return row->kind;
}

}  // namespace cw::media::extensions
