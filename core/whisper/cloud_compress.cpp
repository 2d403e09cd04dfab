/*
 * Writes a smaller copy of a WAV beside it, trying the entries of CODECS in order until one ffmpeg
 * run succeeds. For each entry a free file name is picked, the codec's words are joined to the
 * input in a job, and the runner's progress is passed on. A cancel ends the ladder with an error,
 * while a failed run only moves it to the next entry.
 */
#include "core/whisper/cloud_compress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/ffmpeg/run.h"
#include "core/log.h"

namespace cw::whisper::cloud {
namespace {

constexpr std::string_view kTarget = "clipwright_core::whisper::cloud";

// The first of "sent-audio-{pid}-{n}.{ext}", n from 0 to 999, whose details cannot be read.
// Not a claim: the runner refuses to replace a file that appears meanwhile.
std::optional<fs::path> free_name(const fs::path& folder, int pid, std::string_view extension) {
    for (int n = 0; n < 1000; ++n) {
        fs::path candidate = folder / fmt::format("sent-audio-{}-{}.{}", pid, n, extension);
        struct stat st {};
        // lstat does not follow links, so a dangling symbolic link also counts as taken.
        if (::lstat(candidate.c_str(), &st) != 0) return candidate;
    }
    return std::nullopt;
}

}  // namespace

// An hour of sound takes about 10.8 MB at 24 kbit/s and 14.4 MB at 32 kbit/s, before the
// container's own bytes.
const std::array<Codec, 2> CODECS = {
    Codec{"ogg", "libopus", "24k", "ogg", {"-vbr", "off"}, "audio/ogg"},
    Codec{"mp3", "libmp3lame", "32k", "mp3", {}, "audio/mpeg"},
};

std::vector<std::string> codec_words(const Codec& codec) {
    std::vector<std::string> words{"-vn", "-ac", "1", "-ar", "16000", "-c:a", std::string(codec.encoder),
                                   "-b:a", std::string(codec.bit_rate)};
    for (std::string_view w : codec.extra) words.emplace_back(w);
    words.emplace_back("-f");
    words.emplace_back(codec.container);
    return words;
}

Result<std::optional<Compressed>, engine::TranscribeError> compress_audio(
    const fs::path& ffmpeg, const fs::path& wav, std::optional<std::chrono::nanoseconds> duration,
    const engine::ProgressFn& on_progress, const ffmpeg::run::CancelToken& cancel) {
    using engine::TranscribeError;
    const fs::path folder = wav.parent_path();
    const int pid = ::getpid();
    for (const Codec& codec : CODECS) {
        if (cancel.is_cancelled()) return err(TranscribeError::of(TranscribeError::Kind::Cancelled));
        std::optional<fs::path> chosen = free_name(folder, pid, codec.extension);
        // Having no free name ends the whole ladder, not just this entry, and is no error to the
        // caller.
        if (!chosen) return std::optional<Compressed>{};

        ffmpeg::run::Job job;
        job.command.form = ffmpeg::run::Built{wav, codec_words(codec)};
        job.ffmpeg = ffmpeg;
        job.output = *chosen;
        job.expected = duration;
        auto ran = ffmpeg::run::run_with_launch_within(
            job, cancel, [&](const ffmpeg::progress::Tracked& t) { if (on_progress) on_progress(t.progress); },
            [](const std::vector<std::string>&) {});
        if (ran) return std::optional<Compressed>{Compressed{*chosen, codec.media_type}};
        // Without this case a cancel during the last entry would come back as an empty optional,
        // which tells the caller to send the WAV.
        if (ran.error().kind == ffmpeg::run::RunError::Kind::Cancelled)
            return err(TranscribeError::of(TranscribeError::Kind::Cancelled));
        log::warn(kTarget, "cloud: the audio could not be compressed to {} ({}), the next form is tried",
                  codec.extension, ran.error().message());
    }
    return std::optional<Compressed>{};
}

}  // namespace cw::whisper::cloud
