/*
 * Transcribes extracted audio by uploading it to a cloud service, and stores the answer as an SRT
 * file. `from_settings` sets the target when the chosen provider qualifies; without one,
 * `transcribe` refuses before it opens a file. Otherwise it compresses the audio if it has an
 * ffmpeg, checks the size, fetches the key, posts a form on the network runtime and writes the
 * subtitles beside the input. The cancel token is checked at the start, handed to the compression
 * and the request, and checked again after the answer.
 */
#include "core/whisper/cloud.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/file_bytes.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"

namespace cw::whisper::cloud {
namespace {

using engine::TranscribeError;
using Kind = TranscribeError::Kind;

constexpr std::string_view kTarget = "clipwright_core::whisper::cloud";

std::string no_key(std::string_view provider) {
    return fmt::format("no API key is configured for {}: add one in Settings, AI", provider);
}

std::string consent_off() {
    return "the audio was not sent: \u00ab Allow sending the audio to OpenAI for the transcription \u00bb is off in "
           "Settings, Transcription; turn it on there, or install an ffmpeg built with --enable-whisper (its "
           "\"whisper\" filter transcribes on this machine)";
}

void report(const engine::ProgressFn& on_progress, double fraction, bool done) {
    if (on_progress) on_progress(ffmpeg::progress::Progress{fraction, std::nullopt, done});
}

// The file to upload, opened (a regular file only) with its size.
struct Upload {
    fd::Fd fd;
    std::uint64_t size = 0;
};

Result<Upload, IoError> open_upload(const fs::path& path) {
    auto opened = file_bytes::open_regular(path, O_RDONLY);
    if (!opened) return err(std::move(opened).error());
    struct stat st {};
    // Measures the opened descriptor, not the path, so the size belongs to the file that will be
    // read even if the path is replaced meanwhile.
    if (::fstat(opened->get(), &st) != 0) return err(IoError::from_errno());
    return Upload{std::move(*opened), static_cast<std::uint64_t>(st.st_size)};
}

// Guards CLIENT, which stays empty until the first successful build in `upload_client`.
std::mutex CLIENT_MUTEX;
std::optional<net::HttpClient> CLIENT;

}  // namespace

// Maps the compression's 0..1 onto 0..0.5, leaving the upper half to the upload. `last` keeps the
// bar from moving back: fractions of 0.6 and then 0.4 are both forwarded as 0.3. A NaN repeats the
// last value, and a report without a fraction passes unchanged.
void HalfProgress::operator()(const ffmpeg::progress::Progress& p) {
    ffmpeg::progress::Progress q = p;
    if (p.fraction) {
        if (!std::isnan(*p.fraction)) last = std::max(last, 0.5 * std::clamp(*p.fraction, 0.0, 1.0));
        q.fraction = last;
    }
    if (forward) forward(q);
}

Result<net::HttpClient, net::NetError> upload_client() {
    // Held during the build too, so two first callers cannot each build a client. A failed build
    // leaves CLIENT empty, and the next call tries again.
    std::lock_guard lk(CLIENT_MUTEX);
    if (!CLIENT) {
        auto built = net::HttpClient::with_redirect_policy({kAnswerCap, std::chrono::seconds(10), kUploadTimeout},
                                                           std::nullopt);
        if (!built) return err(built.error());
        CLIENT = std::move(*built);
    }
    return *CLIENT;
}

Result<fs::path, TranscribeError> stage_beside(const fs::path& audio, std::string_view srt) {
    const fs::path folder = audio.parent_path();
    for (int n = 0; n < 1000; ++n) {
        // The process id keeps processes apart, and n separates the files of one process.
        fs::path p = folder / fmt::format("transcript-{}-{}.srt", ::getpid(), n);
        // O_EXCL makes the creation itself the test for a free name, so an existing file is never
        // overwritten, even when two callers race. A taken name leads to the next n; another error
        // ends the search.
        fd::Fd out(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!out) {
            if (errno == EEXIST) continue;
            return err(TranscribeError::write(IoError::from_errno()));
        }
        auto written = fd::write_all(out.get(), srt);
        // Synced before the path is handed out. A failed write or sync removes the partial file,
        // so the caller gets either a complete file or none.
        if (written) written = fd::sync(out.get());
        if (!written) {
            out.reset();
            ::unlink(p.c_str());
            return err(TranscribeError::write(std::move(written).error()));
        }
        return p;
    }
    return err(TranscribeError::write(
        IoError::with_text(std::make_error_code(std::errc::file_exists), "no free staged subtitle name")));
}

// The key is duplicated through its explicit clone(), which is why the members are copied by hand.
CloudEngine::CloudEngine(const CloudEngine& o)
    : target(o.target),
      fixed_key(o.fixed_key ? std::optional<ApiKey>(o.fixed_key->clone()) : std::nullopt),
      ffmpeg(o.ffmpeg),
      secrets(o.secrets) {}

CloudEngine& CloudEngine::operator=(const CloudEngine& o) {
    // The copy is finished before this object changes. The temporary must bind to a move
    // assignment: without one, this line would call itself without end.
    if (this != &o) *this = CloudEngine(o);
    return *this;
}

// A step that does not fit returns the engine without a target instead of an error; `transcribe`
// then answers with the `consent_off` text. The provider must be in the catalogue, take a bearer
// key, be listed in SERVICES and have a base address.
CloudEngine CloudEngine::from_settings(const settings::Settings& settings, std::shared_ptr<secrets::SecretStore> store) {
    CloudEngine engine;
    engine.secrets = std::move(store);
    if (!settings.cloud_transcribe_provider) return engine;
    const auto* entry = providers::catalog::find(utf8::trim(*settings.cloud_transcribe_provider));
    if (!entry || entry->auth != providers::catalog::Auth::BearerRequired) return engine;
    auto service = std::find_if(SERVICES.begin(), SERVICES.end(), [&](const Service& s) { return s.id == entry->id; });
    if (service == SERVICES.end()) return engine;
    auto base = entry->base_url("", std::nullopt);
    if (!base) return engine;
    // Keeps a pointer to the catalogue entry, which must therefore outlive the engine. The model
    // comes from SERVICES, not from the catalogue.
    engine.target = Target{std::move(*base), entry, service->model};
    return engine;
}

Result<ApiKey, TranscribeError> CloudEngine::key() const {
    const std::string_view provider = target && target->provider ? target->provider->name : std::string_view("OpenAI");
    // A fixed key wins over the store, which is then not asked.
    if (fixed_key) return fixed_key->clone();
    if (!secrets || !target || !target->provider) return err(TranscribeError::failed(no_key(provider)));
    auto got = secrets->get(target->provider->id);
    // A store that fails is reported apart from one that holds no key, so the user is not told to
    // add a key that is merely unreadable.
    if (!got) return err(TranscribeError::failed(fmt::format("the key of {} cannot be read: {}", provider,
                                                             got.error().message())));
    std::optional<ApiKey> stored = std::move(*got);
    // A blank key is wiped by ApiKey itself when `stored` goes.
    if (!stored || utf8::trim(stored->view()).empty()) return err(TranscribeError::failed(no_key(provider)));
    return std::move(*stored);
}

Result<fs::path, TranscribeError> CloudEngine::transcribe(const engine::Request& request,
                                                          const engine::ProgressFn& on_progress,
                                                          const ffmpeg::run::CancelToken& cancel) const {
    if (!target || !target->provider) return err(TranscribeError::failed(consent_off()));
    if (cancel.is_cancelled()) return err(TranscribeError::of(Kind::Cancelled));
    const std::string_view provider = target->provider->name;

    {
        // Opened here just to turn down missing or empty audio before time goes into compressing
        // it; the file closes with this block.
        auto media = open_upload(request.media);
        if (!media) return err(TranscribeError::write(std::move(media).error()));
        if (media->size == 0) return err(TranscribeError::failed("the extracted audio is empty: nothing was sent"));
    }

    fs::path sent = request.media;
    std::string_view media_type = "audio/wav";
    if (ffmpeg) {
        HalfProgress half{on_progress};
        // Passed by reference so that `last` lives in one object; copies of the callback would
        // each keep their own.
        auto compressed = compress_audio(*ffmpeg, request.media, request.duration, std::ref(half), cancel);
        if (!compressed) return err(std::move(compressed).error());
        // Success without a file means there is nothing compressed to use, and the original audio
        // is sent as audio/wav.
        if (*compressed) {
            sent = (*compressed)->path;
            media_type = (*compressed)->media_type;
        }
    }

    auto upload = open_upload(sent);
    if (!upload) return err(TranscribeError::write(std::move(upload).error()));
    // Applied to the file that is really sent, so long audio can still pass once compressed. The
    // same descriptor is read further down.
    if (upload->size > kUploadCap)
        return err(TranscribeError::failed(fmt::format(
            "the audio weighs {:.1f} MB, over the {} MB one {} request may carry: nothing was sent; a stretch of "
            "audio at most that long transcribes in one go",
            static_cast<double>(upload->size) / 1'000'000.0, kUploadCap / 1'000'000, provider)));

    // Fetched after the local checks, so audio that is too large never reaches the secret store.
    auto key_got = key();
    if (!key_got) return err(std::move(key_got).error());
    ApiKey api_key = std::move(*key_got);

    auto client = upload_client();
    if (!client) return err(TranscribeError::failed(client.error().message()));
    auto runtime = runtime::get();
    if (!runtime) return err(TranscribeError::failed("the network runtime cannot start: " + runtime.error().message()));

    // Bounded by the cap: the file cannot grow past it between the size check and the read.
    auto bytes = file_bytes::read_fd(upload->fd.get(), kUploadCap);
    if (!bytes) return err(TranscribeError::write(std::move(bytes).error()));
    upload->fd.reset();

    const std::string form_boundary = boundary();
    TextParts texts{{"model", std::string(target->model)}, {"response_format", "verbose_json"}};
    // For other kinds of language the form has no language field.
    if (request.language.kind == engine::Language::Kind::Code) texts.emplace_back("language", request.language.code);
    // A file name may hold bytes that are not UTF-8; they are replaced before the name goes into
    // the form.
    const std::string file_name = sent.has_filename() ? utf8::lossy(sent.filename().string()) : "audio.wav";
    std::string body = multipart(form_boundary, texts, FilePart{"file", file_name, media_type, *bytes});
    const std::uint64_t sent_bytes = bytes->size();
    // Frees the audio, which `body` now contains, so that it is not held twice during the upload.
    // The size is saved first for the log line.
    bytes = std::string();

    report(on_progress, ffmpeg ? 0.5 : 0.0, false);

    // The task owns what it uses, since it runs on the runtime and not in this call's frame. The
    // key is moved in, and the boundary must be the one `body` was built with.
    auto task = runtime::spawn([body = std::move(body), client = std::move(*client), address = target->url(),
                                api_key = std::move(api_key), form_boundary](std::stop_token stop) mutable {
        return post(std::move(body), client, address, api_key, form_boundary, stop);
    });
    if (!task) return err(TranscribeError::failed("the network runtime cannot start: " + task.error().message()));
    auto answer = cancellable(std::move(*task), cancel);
    if (!answer) return err(std::move(answer).error());
    // A cancel that arrives together with the answer still wins, and no file is written.
    if (cancel.is_cancelled()) return err(TranscribeError::of(Kind::Cancelled));

    log::info(kTarget, "the audio was transcribed by {} ({} bytes sent)", provider, sent_bytes);
    auto srt = srt_from_verbose(*answer);
    if (!srt) return err(TranscribeError::failed(std::move(srt).error()));
    if (srt->empty()) return err(TranscribeError::of(Kind::NoSubtitles));
    // Placed beside the original audio, not beside `sent`, which may be the compressed file.
    auto staged = stage_beside(request.media, *srt);
    if (!staged) return staged;
    // Completion is reported only once the subtitle file is written and synced.
    report(on_progress, 1.0, true);
    return staged;
}

}  // namespace cw::whisper::cloud
