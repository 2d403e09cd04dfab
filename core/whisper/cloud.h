// The cloud transcription engine: the extracted audio, shrunk with ffmpeg when it is known,
// goes up to OpenAI's or Groq's "audio/transcriptions" endpoint with the provider's key from
// the key store; the timed segments of the answer are staged as a SubRip file beside the
// audio. Nothing is sent unless the settings name the consented service.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/providers/catalog.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/whisper/cloud_compress.h"
#include "core/whisper/cloud_exchange.h"
#include "core/whisper/engine.h"

namespace cw::whisper::cloud {

// The largest file one request may carry.
inline constexpr std::uint64_t kUploadCap = 25'000'000;

struct Service {
    std::string_view id;
    std::string_view model;
};
// The only services the engine sends to.
inline constexpr std::array<Service, 2> SERVICES{{{"openai", "whisper-1"}, {"groq", "whisper-large-v3"}}};

struct Target {
    std::string base_url;
    const providers::catalog::ProviderSpec* provider = nullptr;  // its id and display name
    std::string_view model;

    std::string url() const { return cloud::url(base_url); }
};

// "transcript-{pid}-{n}.srt" beside the audio, created only when absent, written and
// flushed; a failed write leaves nothing.
Result<fs::path, engine::TranscribeError> stage_beside(const fs::path& audio, std::string_view srt);

// Maps the compression's progress into the first half of the bar: a fraction f shows as
// 0.5 f (f clamped to 0..1), never below the last one shown (not a number: the last again);
// a report without a fraction passes unchanged.
struct HalfProgress {
    const engine::ProgressFn& forward;
    double last = 0;

    void operator()(const ffmpeg::progress::Progress& p);
};

class CloudEngine final : public engine::TranscriptionEngine {
public:
    std::optional<Target> target;          // absent: no consented, supported service
    std::optional<ApiKey> fixed_key;       // used unchanged, without the store
    std::optional<fs::path> ffmpeg;        // known: the audio is compressed first
    std::shared_ptr<secrets::SecretStore> secrets;

    CloudEngine() = default;
    CloudEngine(const CloudEngine& other);
    CloudEngine& operator=(const CloudEngine& other);
    CloudEngine(CloudEngine&&) noexcept = default;
    CloudEngine& operator=(CloudEngine&&) noexcept = default;

    // The target from "cloud_transcribe_provider" (trimmed, exact id, OpenAI or Groq only).
    static CloudEngine from_settings(const settings::Settings& settings, std::shared_ptr<secrets::SecretStore> store);

    // The key to send: the fixed one, else the store's for the target provider (a blank
    // stored key counts as none).
    Result<ApiKey, engine::TranscribeError> key() const;

    std::string_view name() const override { return "cloud-api"; }
    // Always: whether it may send is decided at transcribe.
    bool is_available() const override { return true; }
    Result<fs::path, engine::TranscribeError> transcribe(const engine::Request& request,
                                                         const engine::ProgressFn& on_progress,
                                                         const ffmpeg::run::CancelToken& cancel) const override;
};

// The client the uploads go through: its own limits (the answer cap, 10 s to connect, the
// upload time limit), built once; a failed build is tried again by the next call.
Result<net::HttpClient, net::NetError> upload_client();

}  // namespace cw::whisper::cloud
