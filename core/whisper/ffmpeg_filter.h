// The engine that lets an ffmpeg built with its "whisper" audio filter do the
// recognition: ffmpeg writes a SubRip file into a private folder, which is published
// beside the media file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/ffmpeg/catalog.h"
#include "core/whisper/engine.h"

namespace cw::whisper::ffmpeg_filter {

namespace fs = std::filesystem;

inline constexpr std::string_view kLevel1 = "\\':=";
inline constexpr std::string_view kLevel2 = "\\'[],;";

// Each special or Unicode white-space character gets one "\" before it.
std::string escape_level(std::string_view text, std::string_view specials);

// "whisper=model=…:language=…:destination=…:format=srt", escaped for a filter graph.
std::string filter_argument(const fs::path& model, std::string_view language, const fs::path& destination);

// "-vn", "-af", the filter, "-f", "null".
std::vector<std::string> arguments(const fs::path& model, std::string_view language, const fs::path& destination);

// ".{stem}.whisper-{pid}-{n}" beside the media file, n from 0 to 999.
Result<fs::path, IoError> make_private_folder(const fs::path& media);

class FfmpegFilterEngine final : public engine::TranscriptionEngine {
public:
    // `available`: the ffmpeg's catalogue lists a filter named "whisper".
    FfmpegFilterEngine(fs::path ffmpeg, bool available) : ffmpeg_(std::move(ffmpeg)), available_(available) {}

    // Available only when it can run now: the catalogue lists the filter and the model the
    // transcription will use is installed (else a later engine gets its turn).
    static FfmpegFilterEngine built_for(fs::path ffmpeg, const ffmpeg::catalog::Catalog& catalog,
                                        const models::ModelState& model) {
        return FfmpegFilterEngine(std::move(ffmpeg), catalog.has_filter("whisper") && model.installed());
    }

    std::string_view name() const override { return "ffmpeg-whisper"; }
    bool is_available() const override { return available_; }
    Result<fs::path, engine::TranscribeError> transcribe(const engine::Request& request,
                                                         const engine::ProgressFn& on_progress,
                                                         const ffmpeg::run::CancelToken& cancel) const override;

private:
    fs::path ffmpeg_;
    bool available_;
};

}  // namespace cw::whisper::ffmpeg_filter
