// Transcription engines: what they share (the request, the language, the error, the
// interface) and the publishing of a finished subtitle file beside its media file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ffmpeg/progress.h"
#include "core/ffmpeg/run_error.h"
#include "core/io_error.h"
#include "core/result.h"
#include "core/whisper/models.h"

namespace cw::whisper::engine {

namespace fs = std::filesystem;

struct Language {
    enum class Kind { Auto, Code };
    Kind kind = Kind::Auto;
    std::string code;  // two or three lower-case letters when kind is Code

    // "auto" (trimmed, ASCII case ignored) gives Auto; two or three letters a-z give Code;
    // anything else gives nothing.
    static std::optional<Language> parse(std::string_view text);

    // "auto" or the code.
    std::string_view tag() const { return kind == Kind::Auto ? std::string_view("auto") : code; }

    bool operator==(const Language&) const = default;
};

struct Request {
    models::ModelState model;
    fs::path media;
    Language language;
    std::optional<std::chrono::nanoseconds> duration;
};

struct TranscribeError {
    enum class Kind { ModelMissing, Unavailable, Cancelled, Run, Failed, NoSubtitles, Write };
    Kind kind = Kind::Failed;
    fs::path model_path;       // ModelMissing
    std::string model_name;    // ModelMissing
    std::uint64_t model_bytes = 0;
    ffmpeg::run::RunError run;  // Run
    std::string text;          // Failed
    IoError io;                // Write

    static TranscribeError model_missing(const models::ModelState& s);
    static TranscribeError of(Kind k) { TranscribeError e; e.kind = k; return e; }
    static TranscribeError from_run(ffmpeg::run::RunError r) { TranscribeError e; e.kind = Kind::Run; e.run = std::move(r); return e; }
    static TranscribeError failed(std::string t) { TranscribeError e; e.kind = Kind::Failed; e.text = std::move(t); return e; }
    static TranscribeError write(IoError io) { TranscribeError e; e.kind = Kind::Write; e.io = std::move(io); return e; }

    std::string message() const;
};

using ProgressFn = std::function<void(const ffmpeg::progress::Progress&)>;

class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;
    virtual std::string_view name() const = 0;
    // Decided when the engine was built: true only when it can run now.
    virtual bool is_available() const = 0;
    // Blocks until done; returns promptly with Cancelled once the token is set.
    virtual Result<fs::path, TranscribeError> transcribe(const Request& request, const ProgressFn& on_progress,
                                                         const ffmpeg::run::CancelToken& cancel) const = 0;
};

// The n-th candidate name: "talk.en.srt", then "talk.1.en.srt", "talk.2.en.srt"...
std::string srt_name(const fs::path& video, const Language& language, std::uint32_t n);

// Publishes a copy of `staged` beside `media` under the first free candidate name (a hard
// link, or a copy created only when absent); never replaces a file; `staged` stays.
Result<fs::path, TranscribeError> publish_beside(const fs::path& staged, const fs::path& media,
                                                 const Language& language);

struct Paths {
    fs::path model;
    fs::path media;
};

// The checks every local engine makes first, in order: the model installed, its path made
// absolute, the engine available, not cancelled, the media's path made absolute.
Result<Paths, TranscribeError> checked_paths(const Request& request, bool available,
                                             const ffmpeg::run::CancelToken& cancel);

// The stem of a path's last component kept to ASCII letters, digits, "-", "." and "_";
// "media" when nothing is left. Names work folders beside the user's files.
std::string folder_stem(const fs::path& path);

}  // namespace cw::whisper::engine
