/*
 * Transcribes by running ffmpeg with its whisper audio filter and publishing the SubRip file that
 * the filter writes. The engine checks the request, makes a private folder beside the media, runs
 * the command and confirms the file before engine::publish_beside gives it its final name. A guard
 * object removes the folder on every return after its creation, so publishing has to happen while
 * it is alive. Paths and language reach ffmpeg inside a filter string, hence the two rounds of
 * escaping.
 */
#include "core/whisper/ffmpeg_filter.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ffmpeg/run.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"

namespace cw::whisper::ffmpeg_filter {
namespace {

constexpr std::string_view kTarget = "clipwright_core::whisper::ffmpeg_filter";

// Takes code points, not bytes: the byte 0xA0 also ends the UTF-8 form of "à" (C3 A0), where a
// backslash would split the letter.
bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `i` (already valid text); returns its length.
std::size_t next_cp(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text counts as one byte, which keeps the loop below
    // inside the view.
    if (i + len > s.size()) len = 1;
    // The mask strips the length bits of the first byte: for C2 A0 it is 0x1F and leaves 2, and
    // the loop gives (2 << 6) | 0x20 = 0xA0.
    cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

// Must not be copied: the first copy to end would delete the folder under the other. A failed
// removal is only logged and leaves the result as it was.
struct PrivateFolder {
    fs::path path;
    ~PrivateFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            log::warn(kTarget, "the transcription work folder {} could not be removed: {}", path.string(), ec.message());
    }
};

}  // namespace

std::string escape_level(std::string_view text, std::string_view specials) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t len = next_cp(text, i, cp);
        bool special = (len == 1 && specials.find(text[i]) != std::string_view::npos) || unicode_space(cp);
        if (special) out += '\\';
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string filter_argument(const fs::path& model, std::string_view language, const fs::path& destination) {
    auto l1 = [](std::string_view v) { return escape_level(v, kLevel1); };
    // Values are escaped alone, so the ":" and "=" between options stay bare. A path "a:b,c"
    // becomes "a\:b,c" here and "a\\:b\,c" after the second round, which also doubles the first
    // round's backslashes.
    std::string description = "whisper=model=" + l1(utf8::lossy(model.string())) + ":language=" + l1(language) +
                              ":destination=" + l1(utf8::lossy(destination.string())) + ":format=srt";
    return escape_level(description, kLevel2);
}

std::vector<std::string> arguments(const fs::path& model, std::string_view language, const fs::path& destination) {
    // The null format discards the audio; the transcript comes from the filter itself.
    return {"-vn", "-af", filter_argument(model, language, destination), "-f", "null"};
}

Result<fs::path, IoError> make_private_folder(const fs::path& media) {
    std::string stem = engine::folder_stem(media);
    fs::path parent = media.parent_path();
    for (int n = 0; n < 1000; ++n) {
        fs::path p = parent / ("." + stem + ".whisper-" + std::to_string(::getpid()) + "-" + std::to_string(n));
        // mkdir tests and claims the name in one step, so two runs can't share a folder; only
        // EEXIST leads to the next number.
        if (::mkdir(p.c_str(), 0777) == 0) return p;
        if (errno != EEXIST) return err(IoError::from_errno());
    }
    return err(IoError::with_text(std::make_error_code(std::errc::file_exists),
                                  std::string(i18n::tf("Action.NoFreeWorkFolder", {}))));
}

Result<fs::path, engine::TranscribeError> FfmpegFilterEngine::transcribe(const engine::Request& request,
                                                                         const engine::ProgressFn& on_progress,
                                                                         const ffmpeg::run::CancelToken& cancel) const {
    using engine::TranscribeError;
    using Kind = TranscribeError::Kind;
    auto paths = engine::checked_paths(request, available_, cancel);
    if (!paths) return err(std::move(paths).error());
    const fs::path& model = paths->model;
    const fs::path& media = paths->media;

    auto made = make_private_folder(media);
    if (!made) return err(TranscribeError::write(std::move(made).error()));
    PrivateFolder folder{*made};
    const fs::path destination = folder.path / "transcript.srt";

    ffmpeg::run::Job job;
    job.command.form = ffmpeg::run::Built{media, arguments(model, request.language.tag(), destination)};
    job.ffmpeg = ffmpeg_;
    job.output = folder.path / "null";
    job.expected = request.duration;
    job.folder_output = true;
    auto ran = ffmpeg::run::run_with_launch_within(
        job, cancel, [&](const ffmpeg::progress::Tracked& t) { if (on_progress) on_progress(t.progress); },
        [](const std::vector<std::string>&) {});
    if (!ran) {
        if (ran.error().kind == ffmpeg::run::RunError::Kind::Cancelled) return err(TranscribeError::of(Kind::Cancelled));
        return err(TranscribeError::from_run(std::move(ran).error()));
    }
    // The token may be set after ffmpeg has already succeeded; nothing is published then.
    if (cancel.is_cancelled()) return err(TranscribeError::of(Kind::Cancelled));
    struct stat st {};
    // A successful run may still leave no file. lstat doesn't follow links, so a symbolic link
    // counts as no subtitles too.
    if (::lstat(destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return err(TranscribeError::of(Kind::NoSubtitles));
    auto published = engine::publish_beside(destination, media, request.language);
    if (!published) return published;
    log::info(kTarget, "subtitles transcribed by the ffmpeg whisper filter into {}", published->string());
    return published;
}

}  // namespace cw::whisper::ffmpeg_filter
