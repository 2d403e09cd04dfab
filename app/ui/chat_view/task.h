// The body of one model turn, run on the shared runtime: it reads what the prompt needs
// (the ffmpeg catalogue, the working hardware encoders, the speech-model state), builds the
// system prompt, reads the API key, streams the answer through the tool-calling turn or one
// plain request, and reports everything to the chat view through its Reporter. Nothing here
// touches the view; the turn's end reaches it as Finished or as the channel closing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/chat_view/turn.h"
#include "core/chat/prompt.h"
#include "core/chat/session.h"
#include "core/chat/tool_turn.h"
#include "core/ffmpeg/catalog.h"
#include "core/providers/catalog.h"
#include "core/result.h"
#include "core/secrets.h"

namespace cw::app::ui::chat_view {

namespace fs = std::filesystem;

struct CatalogCache;
struct VideoFacts;
struct WhisperSetting;
struct Target;

// A streamed answer is cut here: a runaway model neither fills memory nor writes an answer
// that its history file could never hold.
inline constexpr std::size_t kMaxAnswerBytes = 256 * 1024;

// What a turn's catalogue read is given.
struct TurnInput {
    std::optional<fs::path> ffmpeg;
    std::shared_ptr<CatalogCache> cache;
};

// Everything a turn task owns for its whole life, gathered by start_turn.
struct TurnInputs {
    std::shared_ptr<chat::ChatSession> session;
    std::shared_ptr<chat::tools::ToolMemory> tool_memory;
    TurnInput catalog;
    std::optional<fs::path> loaded_video;
    std::optional<std::string> display_gpu;
    std::optional<chat::prompt::VideoContext> video;  // only with video facts
    std::shared_ptr<const VideoFacts> facts;          // for the perception tools
    std::string files_made;
    std::string whisper_model;
    std::optional<fs::path> whisper_folder;
    std::string address;  // the settings' local Ollama address
    std::string model;
    std::optional<std::string> endpoint;
    const providers::catalog::ProviderSpec* spec = nullptr;
    std::shared_ptr<secrets::SecretStore> keys;
    std::string text;
    std::vector<providers::ImageData> images;
    bool tools = false;         // the tools may be offered
    bool read_catalog = false;  // a video context is present or the tools may be offered
    std::unique_ptr<Reporter> reporter;
};

// The turn's body; returns when the turn ended, was stopped or failed.
void run_turn(TurnInputs in, std::stop_token stop);

// ---- the blocking steps ----
// Each runs where the task is (the pool grows for it); a step that throws comes back as the
// error's text, reported as a panic.

// The catalogue of the ffmpeg, from the view's cache while the path is the same.
Result<std::shared_ptr<const ffmpeg::catalog::Catalog>, std::string> read_catalog(const TurnInput& input);

// The working hardware encoders: the cached list, else a probe of the untried ones.
struct Encoders {
    std::optional<std::vector<std::string>> cached;
    bool pending = false;
};
Result<Encoders, std::string> cached_encoders(const fs::path& ffmpeg, const ffmpeg::catalog::Catalog& catalog);
Result<std::vector<std::string>, std::string> probed_encoders(const fs::path& ffmpeg,
                                                              const ffmpeg::catalog::Catalog& catalog);

Result<secrets::GetResult, std::string> read_key(secrets::SecretStore& keys, std::string_view provider);

// The folder the catalogue cache file lives in: the data folder's "cache/ffmpeg", else
// "clipwright-ffmpeg" in the system's temporary folder.
fs::path catalog_folder();

// The speech model the prompt reports as ready: the setting's model (else "ggml-base.bin")
// when it is installed in its folder (else "whisper-models" in the temporary folder).
std::optional<std::string> ready_speech_model(std::string_view name, const std::optional<fs::path>& folder);

}  // namespace cw::app::ui::chat_view
