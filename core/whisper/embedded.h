// The embedded speech engine: ffmpeg decodes the media into 16 kHz mono float samples on a
// pipe, the speech model in this process turns them into SubRip text, and the text is staged
// in a private file beside the media and published beside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.h"
#include "core/ffmpeg/run_error.h"
#include "core/io_error.h"
#include "core/result.h"
#include "core/whisper/embedded_recognition.h"
#include "core/whisper/engine.h"

namespace cw::whisper::embedded {

namespace fs = std::filesystem;

inline constexpr std::size_t kPieceBytes = 65'536;
inline constexpr std::size_t kErrorLines = 50;
inline constexpr std::chrono::milliseconds kWaitRound{50};
inline constexpr std::chrono::seconds kDrainWait{1};

// The longest sound transcribed at once. The samples are held in memory (64,000 bytes a
// second: four hours are about 920 MB); longer sound is refused rather than let grow.
inline constexpr std::chrono::hours kMaxSound{4};
inline constexpr std::uint64_t kMaxSamples = std::uint64_t{4} * 3600 * kSampleRate;

// Little-endian 32-bit floats from pieces that may end inside a sample: the 1 to 3 bytes
// of an incomplete last sample wait for the next piece.
struct SampleAssembler {
    unsigned char carry[4] = {};
    std::size_t carried = 0;

    // Appends the samples the piece completes.
    void feed(std::span<const unsigned char> piece, std::vector<float>& out);
};

// AVX, AVX2, FMA, F16C and BMI2, asked in that order of `supports`.
template <class Supports>
bool has_required_features(Supports&& supports) {
    for (std::string_view f : {"avx", "avx2", "fma", "f16c", "bmi2"})
        if (!supports(f)) return false;
    return true;
}
// This processor has them (AVX counts only when the system saves the wide registers).
bool processor_supported();

// "the sound is longer than 4 hours, the longest the embedded engine transcribes"
std::string too_long_text();

// Decodes `media` (absolute) with `ffmpeg` into the samples; the child is killed and
// reaped on every way out. Progress covers the first tenth; more than `max_samples`
// samples fail with too_long_text().
Result<std::vector<float>, engine::TranscribeError> extract_audio(
    const fs::path& ffmpeg, const fs::path& media, std::optional<std::chrono::nanoseconds> duration,
    const engine::ProgressFn& on_progress, const ffmpeg::run::CancelToken& cancel,
    std::uint64_t max_samples = kMaxSamples);

// The ffmpeg words of the decoding.
std::vector<std::string> decode_arguments(const fs::path& media);

// A private file beside the media for the SubRip text before publishing; dropping it
// closes and removes it.
class StagedFile {
public:
    // ".{stem}.whisper-{pid}-{n}" beside the media, n from 0 to 999, created only when absent.
    static Result<StagedFile, IoError> create(const fs::path& media);

    StagedFile(StagedFile&& o) noexcept : path_(std::move(o.path_)), file_(std::move(o.file_)) { o.path_.clear(); }
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    ~StagedFile();

    // Writes every byte and flushes data and metadata to disk.
    Result<void, IoError> write(std::string_view bytes);
    const fs::path& path() const { return path_; }

private:
    StagedFile(fs::path p, fd::Fd f) : path_(std::move(p)), file_(std::move(f)) {}
    fs::path path_;
    fd::Fd file_;
};

class EmbeddedEngine final : public engine::TranscriptionEngine {
public:
    // Available when this build has the library and the processor the five instruction sets.
    explicit EmbeddedEngine(fs::path ffmpeg);
    EmbeddedEngine(fs::path ffmpeg, bool available, Recognition recognition)
        : ffmpeg_(std::move(ffmpeg)), available_(available), recognition_(std::move(recognition)) {}

    std::string_view name() const override { return "whisper.cpp"; }
    bool is_available() const override { return available_; }
    Result<fs::path, engine::TranscribeError> transcribe(const engine::Request& request,
                                                         const engine::ProgressFn& on_progress,
                                                         const ffmpeg::run::CancelToken& cancel) const override;

private:
    fs::path ffmpeg_;
    bool available_;
    Recognition recognition_;
};

}  // namespace cw::whisper::embedded
