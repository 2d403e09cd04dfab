/*
 * Holds the steps that transcription engines share, from checking a request to publishing the
 * finished subtitles. An engine calls checked_paths first and works with the absolute paths it
 * returns, then hands its staged file to publish_beside, which tries the names built by srt_name
 * until one is free. Failures travel as TranscribeError values, whose message picks the field that
 * belongs to the kind. Nothing here keeps state between calls.
 */
#include "core/whisper/engine.h"

#include <cerrno>
#include <unistd.h>

#include "core/ffmpeg/run.h"
#include "core/publish_file.h"
#include "core/utf8.h"

namespace cw::whisper::engine {
namespace {

// A path ending in a slash has an empty last component; for that, "." and "..", raw_stem gives an
// empty stem and each caller puts in its own fallback word.
bool ordinary(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

// The last component's stem: before the last dot, unless that dot is the first character.
std::string raw_stem(const fs::path& path) {
    fs::path name = path.filename();
    if (!ordinary(name)) return {};
    std::string s = name.string();
    auto dot = s.rfind('.');
    // "talk.en.mkv" gives "talk.en", while ".mkv" is kept whole.
    if (dot == std::string::npos || dot == 0) return utf8::lossy(s);
    return utf8::lossy(s.substr(0, dot));
}

}  // namespace

std::optional<Language> Language::parse(std::string_view text) {
    std::string t = utf8::ascii_lower(utf8::trim(text));
    if (t.empty()) return std::nullopt;
    if (t == "auto") return Language{Kind::Auto, {}};
    // "auto" has four letters, so it has to be matched before this length test.
    if (t.size() < 2 || t.size() > 3) return std::nullopt;
    for (char c : t)
        if (c < 'a' || c > 'z') return std::nullopt;
    return Language{Kind::Code, t};
}

TranscribeError TranscribeError::model_missing(const models::ModelState& s) {
    TranscribeError e;
    e.kind = Kind::ModelMissing;
    e.model_path = s.path;
    if (s.model) {
        e.model_name = std::string(s.model->name);
        e.model_bytes = s.model->bytes;
    }
    return e;
}

std::string TranscribeError::message() const {
    switch (kind) {
        case Kind::ModelMissing:
            // The size is rounded up to whole millions of bytes: 1,500,000 shows as 2 MB.
            return "the Whisper model \"" + model_name + "\" is not installed: download it (" +
                   std::to_string((model_bytes + 999'999) / 1'000'000) + " MB) first";
        case Kind::Unavailable: return "this transcription engine is not available";
        case Kind::Cancelled: return "the transcription was cancelled";
        case Kind::Run: return "the transcription failed: " + run.message();
        case Kind::Failed: return "the transcription failed: " + text;
        case Kind::NoSubtitles: return "the transcription wrote no subtitles";
        case Kind::Write: return "the subtitles could not be written: " + io.message();
    }
    return {};
}

std::string srt_name(const fs::path& video, const Language& language, std::uint32_t n) {
    std::string stem = raw_stem(video);
    if (stem.empty()) stem = "subtitles";
    std::string tag(language.tag());
    if (n == 0) return stem + "." + tag + ".srt";
    return stem + "." + std::to_string(n) + "." + tag + ".srt";
}

std::string folder_stem(const fs::path& path) {
    std::string out;
    // Bytes outside ASCII are dropped, not replaced: "Été 1.mp4" gives "t1".
    for (char c : raw_stem(path))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_')
            out += c;
    return out.empty() ? "media" : out;
}

Result<fs::path, TranscribeError> publish_beside(const fs::path& staged, const fs::path& media,
                                                 const Language& language) {
    // A root alone has no parent: the bare name is used.
    fs::path folder = media.has_relative_path() ? media.parent_path() : fs::path();
    // No name is tested beforehand: the attempt to create the target reports that it exists, so a
    // file that appears in between is kept. Only that error moves on to the next number, up to
    // 999; any other ends the search.
    for (std::uint32_t n = 0; n < 1000; ++n) {
        fs::path target = folder / srt_name(media, language, n);
        auto r = publish_file::link_or_copy(staged, target);
        if (r) return target;
        if (r.error().kind == publish_file::Error::Kind::Exists) continue;
        if (r.error().kind == publish_file::Error::Kind::Replaced)
            return err(TranscribeError::write(IoError::general(r.error().message())));
        return err(TranscribeError::write(std::move(r).error().io));
    }
    return err(TranscribeError::write(
        IoError::with_text(std::make_error_code(std::errc::file_exists), "no free subtitle name beside the video")));
}

namespace {

Result<fs::path, IoError> absolute_of(const fs::path& p) {
    if (p.empty())
        return err(IoError::with_text(std::make_error_code(std::errc::invalid_argument),
                                      "cannot make an empty path absolute"));
    return ffmpeg::run::absolute(p);
}

}  // namespace

Result<Paths, TranscribeError> checked_paths(const Request& request, bool available,
                                             const ffmpeg::run::CancelToken& cancel) {
    // The model is tested before availability because an engine can be unavailable just for want
    // of its model, and the caller then gets the error that names the download. The token is read
    // later, so a cancelled request can still return ModelMissing or Unavailable.
    if (!request.model.installed()) return err(TranscribeError::model_missing(request.model));
    auto model = absolute_of(request.model.path);
    if (!model) return err(TranscribeError::write(std::move(model).error()));
    if (!available) return err(TranscribeError::of(TranscribeError::Kind::Unavailable));
    if (cancel.is_cancelled()) return err(TranscribeError::of(TranscribeError::Kind::Cancelled));
    auto media = absolute_of(request.media);
    if (!media) return err(TranscribeError::write(std::move(media).error()));
    return Paths{std::move(*model), std::move(*media)};
}

}  // namespace cw::whisper::engine
