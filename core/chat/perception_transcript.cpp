/*
 * Turns an optional file name into parsed subtitles and a display name, or into one finished error
 * text. A named file first passes transcript_file, while without a name the video's default file
 * is looked up. Both paths then go through the same steps in order: status, size, format, bounded
 * read, decoding and parsing. The first step that fails ends the call with its text.
 */
#include "core/chat/perception_transcript.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/file_bytes.h"
#include "core/safety.h"
#include "core/subtitles/io.h"
#include "core/subtitles/transcript.h"
#include "core/utf8.h"

namespace cw::chat::perception {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnreadable = "error: the subtitle file could not be read";
constexpr std::string_view kNotSubtitle = "error: file must be a .srt, .vtt, .ass or .ssa file";
constexpr std::string_view kNotVisible = "error: file must name a visible file of the video's folder";

bool plain_visible_name(const fs::path& name) {
    const std::string n = name.string();
    return !n.empty() && n != "." && n != ".." && n.front() != '.';
}

}  // namespace

Result<fs::path, std::string> transcript_file(const fs::path& video, const std::string& file) {
    // Resolved against the video before the checks on the name, so a path the resolver refuses
    // gets its own error whatever its extension.
    auto resolved = safety::resolve_for(video, file, /*for_reading=*/true);
    if (!resolved) {
        switch (resolved.error().kind) {
            case safety::PathError::Kind::LoadedVideo:
                return err(std::string("error: file names the video itself, not a subtitle file"));
            case safety::PathError::Kind::Empty: return err(std::string("error: file is empty"));
            default: return err(std::string("error: file must be a subtitle file of the video's folder"));
        }
    }
    // Tests the name as it was given, component by component, so "sub/.cache/a.srt" is refused for
    // its middle part. A leading "./" or "../" is refused by the same test.
    for (const auto& part : fs::path(file))
        if (!part.empty() && part.string().front() == '.')
            return err(std::string(kNotVisible));
    // The last component is tested again on the resolved path, because that is the path returned
    // and later opened.
    if (!plain_visible_name(resolved->filename())) return err(std::string(kNotVisible));
    if (!subtitles::Format::from_path(*resolved)) return err(std::string(kNotSubtitle));
    return std::move(*resolved);
}

std::string subtitle_error(const subtitles::SubtitleError& e) {
    using K = subtitles::SubtitleError::Kind;
    // The kinds about reading and output files share one general text; kinds not listed here pass
    // on their own message.
    switch (e.kind) {
        case K::Io:
        case K::OutputIsInput:
        case K::OutputExists: return std::string(kUnreadable);
        case K::NotSubtitleFile: return std::string(kNotSubtitle);
        default: return "error: " + e.message();
    }
}

Result<TranscriptFile, std::string> read_transcript_file(const fs::path& video, const std::optional<std::string>& file) {
    fs::path path;
    if (!file) {
        auto found = subtitles::transcript::default_file(video);
        if (!found)
            return err(std::string(
                "error: no subtitle file next to the video; name one with \"file\" or run transcribe first"));
        path = *found;
    } else {
        auto checked = transcript_file(video, *file);
        if (!checked) return err(checked.error());
        path = std::move(*checked);
    }
    // The name goes into text for the model, and a file name on disk need not be valid UTF-8,
    // hence the lossy conversion.
    const std::string name = path.has_filename() ? utf8::lossy(path.filename().string()) : std::string();

    struct stat st {};
    // The type is tested before the file is opened for reading, since opening a FIFO can block
    // until a writer appears. stat follows links, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) != 0) return err(std::string(kUnreadable));
    if (!S_ISREG(st.st_mode)) return err(std::string("error: the subtitle file is not a regular file"));
    // A file of exactly 4,194,304 bytes is accepted. The shift by 20 turns the bound into the 4
    // shown in the text.
    if (std::uint64_t(st.st_size) > kMaxTranscriptBytes)
        return err(fmt::format("error: the subtitle file is larger than {} MiB", kMaxTranscriptBytes >> 20));

    // Read through the same bound, so a file that grows after the check is still refused.
    auto format = subtitles::Format::from_path(path);
    // Needed for the default file, which has not been through transcript_file; it also supplies
    // the format that parse needs.
    if (!format) return err(std::string(kNotSubtitle));
    auto bytes = file_bytes::read_whole(path, kMaxTranscriptBytes);
    if (!bytes) {
        // Gives the same texts as the checks above, so the model sees no difference when the file
        // changes between the status call and the read.
        if (bytes.error().is(std::errc::file_too_large))
            return err(fmt::format("error: the subtitle file is larger than {} MiB", kMaxTranscriptBytes >> 20));
        if (file_bytes::is_not_regular(bytes.error()))
            return err(std::string("error: the subtitle file is not a regular file"));
        return err(std::string(kUnreadable));
    }
    auto decoded = subtitles::decode_with(*bytes, std::nullopt);
    if (!decoded) return err(subtitle_error(decoded.error()));
    auto parsed = subtitles::parse(decoded->text, *format);
    if (!parsed) return err(subtitle_error(parsed.error()));
    return TranscriptFile{std::move(*parsed), name};
}

}  // namespace cw::chat::perception
