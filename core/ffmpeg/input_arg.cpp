#include "core/ffmpeg/input_arg.h"

#include <system_error>

namespace cw::ffmpeg {

namespace {

// ffmpeg takes the text before a ":" as a protocol name unless a "/" comes first.
bool reads_as_protocol(const std::string& word) {
    auto colon = word.find(':');
    return colon != std::string::npos && word.find('/') > colon;
}

}  // namespace

std::string input_arg(const std::filesystem::path& path) {
    if (path.is_absolute()) return path.native();
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (!ec && absolute.is_absolute()) return absolute.native();
    std::string word = path.native();
    if (reads_as_protocol(word) || word.starts_with("-") || word.empty()) return "file:" + word;
    return word;
}

}  // namespace cw::ffmpeg
