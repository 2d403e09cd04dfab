/*
 * Builds the opening suggestions from what the probe found, the subtitle files nearby and the two
 * cut markers. Each rule adds a text key, and the keys are turned into interface text together at
 * the end.
 */
#include "core/chat/suggestions.h"

#include <algorithm>

#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::chat::suggestions {

bool is_srt(const std::filesystem::path& path) {
    if (!path.has_filename()) return false;
    const std::string name = path.filename().string();
    if (name == "..") return false;
    auto dot = name.rfind('.');
    // The dot may not lead the name: "a.srt" has its dot at 1 and 5 - 1 - 1 = 3 characters after
    // it, while ".srt" is turned down.
    return dot != std::string::npos && dot != 0 && name.size() - dot - 1 == 3 &&
           utf8::iequals_ascii(std::string_view(name).substr(dot + 1), "srt");
}

std::vector<Suggestion> suggestions(const ffmpeg::probe::Metadata& meta,
                                    const std::vector<std::filesystem::path>& subtitle_files,
                                    std::optional<std::chrono::nanoseconds> in_marker,
                                    std::optional<std::chrono::nanoseconds> out_marker) {
    std::vector<std::string_view> keys;
    const bool has_video = meta.video_codec.has_value();
    const bool has_audio = !meta.audio.empty();
    if (meta.subtitles.empty() && std::none_of(subtitle_files.begin(), subtitle_files.end(), is_srt))
        keys.push_back("Suggestions.GenerateSubtitles");
    if (has_video && has_audio) keys.push_back("Suggestions.ExtractAudio");
    const double seconds = meta.duration.as_seconds();
    // Bytes become bits per second: 100,000,000 bytes over 60 s give about 13.3 million, above the
    // limit. The zero check guards the division.
    if (meta.size && seconds > 0 && double(*meta.size) * 8.0 / seconds > 8'000'000.0)
        keys.push_back("Suggestions.CompressForWeb");
    if (!has_video && has_audio) keys.push_back("Suggestions.NormalizeVolume");
    keys.push_back(in_marker && out_marker ? "Suggestions.CutBetweenMarkers" : "Suggestions.CutClip");
    std::vector<Suggestion> out;
    const auto lang = i18n::CURRENT.load();
    for (auto k : keys) out.push_back({k, std::string(i18n::text_at(lang, k))});
    return out;
}

}  // namespace cw::chat::suggestions
