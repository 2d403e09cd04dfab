// Shrinking the extracted audio before a cloud upload: a short ladder of compressed forms,
// most compact first, each tried with the program's own ffmpeg runner; the first one ffmpeg
// manages to write is sent. Only a cancel stops the transcription: any other failure means
// the WAV goes up unchanged.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ffmpeg/run_error.h"
#include "core/result.h"
#include "core/whisper/engine.h"

namespace cw::whisper::cloud {

namespace fs = std::filesystem;

struct Codec {
    std::string_view extension;
    std::string_view encoder;
    std::string_view bit_rate;
    std::string_view container;
    std::vector<std::string_view> extra;
    std::string_view media_type;
};

// Opus at a constant 24 kbit/s, then MP3 at 32 kbit/s; both 16 kHz mono.
extern const std::array<Codec, 2> CODECS;

struct Compressed {
    fs::path path;
    std::string_view media_type;
};

// "-vn", "-ac", "1", "-ar", "16000", "-c:a", encoder, "-b:a", bit rate, the extra words,
// "-f", container.
std::vector<std::string> codec_words(const Codec& codec);

// The compressed file beside the WAV ("sent-audio-{pid}-{n}.{ext}") with its media type;
// nothing when no form could be written (send the WAV); Cancelled once the token is set.
Result<std::optional<Compressed>, engine::TranscribeError> compress_audio(
    const fs::path& ffmpeg, const fs::path& wav, std::optional<std::chrono::nanoseconds> duration,
    const engine::ProgressFn& on_progress, const ffmpeg::run::CancelToken& cancel);

}  // namespace cw::whisper::cloud
