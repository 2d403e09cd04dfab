// The action cards a finished answer makes for its file-writing actions: each request gets
// its title and detail line, its starting phase and, for assemblies and translations, a
// check thread that answers on the card's channel. The card's own checks, Run button, run
// and drawing belong to the action cards; this is what a new card starts with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/cancel.h"
#include "core/channel.h"
#include "core/chat/card_check.h"
#include "core/chat/catalogs.h"
#include "core/chat/ffmpeg_request.h"
#include "core/chat/subtitle_edit.h"
#include "core/i18n.h"
#include "core/chat/translate_request.h"
#include "core/ffmpeg/probe.h"
#include "core/io_error.h"
#include "core/providers/catalog.h"
#include "core/result.h"
#include "core/thread.h"
#include "core/whisper/cloud.h"
#include "core/whisper/models.h"

namespace cw::settings {
struct Settings;
}

namespace cw::chat::cards {

namespace fs = std::filesystem;
using Duration = actions::Duration;

// The process-wide card counter: a new card increments it and takes the new value.
inline std::atomic<std::uint64_t> LAST_ID{0};
std::uint64_t next_id();

struct TranscribeRequest {
    fs::path media;
    std::string language;
};

using Work = std::variant<executor::FfmpegRequest, executor::AssembleRequest, TranscribeRequest,
                          subtitle_edit::SubtitleRequest, executor::TranslateRequest>;

// The answer of an assembly's check, the same record as an ffmpeg card's own check.
using Checked = card_check::Checked;
// The answer of a translation's reading: the numbers of cues and of requests, or the error.
using Counts = Result<std::pair<std::size_t, std::size_t>, std::string>;
using cw::CancelFlag;

struct Phase {
    enum class Kind { Ready, AskDownload, OwnCheck, Checking, ReadingSubtitles, Refused };
    Kind kind = Kind::Ready;  // OwnCheck: an ffmpeg card checks itself once made
    i18n::Text reason;                           // Refused: read in the language that draws it
    std::shared_ptr<Receiver<Checked>> checked;  // Checking
    CancelFlag cancel;                           // Checking
    std::shared_ptr<Receiver<Counts>> counts;    // ReadingSubtitles

    static Phase refused(i18n::Text text) {
        Phase p;
        p.kind = Kind::Refused;
        p.reason = std::move(text);
        return p;
    }
};

struct AssembleRow {
    std::string name;  // relative to the video's folder, else the file name
    fs::path path;
};

struct SpeechModel {
    fs::path path;
    const whisper::models::Model* row = nullptr;
    bool installed = false;
};

// The chat view's provider and model, as the translation card talks to it.
struct ChatTarget {
    std::optional<std::string> provider;
    std::string model;
    std::optional<std::string> base_url;  // the user's address for an entry that takes one
    std::string ollama_base_url;          // the settings' local Ollama address
};
struct Target {
    std::string provider;
    std::string model;
    std::optional<std::string> base_url;
    std::string ollama_base_url;
    const providers::catalog::ProviderSpec* entry = nullptr;
    std::shared_ptr<secrets::SecretStore> store{};  // the key store the translation reads
};

struct Card {
    std::uint64_t id = 0;
    std::string title;
    std::string title_key;  // the key `title` was read from; empty for the model's own words
    std::string detail;
    std::string command_line;
    Work work;
    std::optional<fs::path> media;
    std::optional<fs::path> ffmpeg;
    std::optional<Duration> known_duration;
    catalogs::Handle catalogs;
    Phase phase;
    bool start_at_once = false;
    std::vector<AssembleRow> rows;    // assembly
    std::optional<SpeechModel> model; // transcription
    std::optional<whisper::cloud::CloudEngine> cloud;  // transcription
    std::optional<Target> target;     // translation
    // The disk probes of the transcription, subtitle-edit and translation cards.
    std::optional<std::uint64_t> (*free_space)(const fs::path& folder) = nullptr;
    bool (*is_regular_file)(const fs::path& path) = nullptr;
};

// A card and the number of chat messages shown before it.
struct Anchored {
    Card card;
    std::size_t anchor = 0;
};

struct AssembleCheck {
    executor::AssembleRequest request;
    fs::path media, ffmpeg, ffprobe;
    catalogs::Handle catalogs;
    std::optional<Duration> known_duration;
};

// The bodies of the check threads (the action cards' own work) and how threads start.
struct Checks {
    std::function<void(AssembleCheck job, Sender<Checked> tx, CancelFlag cancel)> assemble;
    std::function<void(fs::path input, Sender<Counts> tx)> read_translation;
    std::function<void()> repaint;
    thread::Launch launch = thread::launch_detached;
};

// What every card of one answer may receive.
struct Inputs {
    std::optional<fs::path> media;
    std::optional<fs::path> ffmpeg;
    std::optional<fs::path> ffprobe;
    std::optional<Duration> known_duration;
    catalogs::Handle catalogs;
    const settings::Settings* settings = nullptr;
    std::optional<fs::path> data_dir;
    std::optional<ChatTarget> target;
    std::shared_ptr<secrets::SecretStore> store{};
    bool jobs_idle = false;
};

// The cloud engine of the settings with the store (none without one), carrying the FFmpeg
// path when it is known.
std::optional<whisper::cloud::CloudEngine> cloud_engine(const settings::Settings& settings,
                                                        const std::shared_ptr<secrets::SecretStore>& store,
                                                        const std::optional<fs::path>& ffmpeg);
// Whether a transcription card in this phase takes a refreshed cloud engine.
bool takes_new_engine(const Card& card);
// Gives such a card the engine (with the card's FFmpeg path); the card then asks for the
// speech model only when no cloud service will transcribe.
void take_engine(Card& card, std::optional<whisper::cloud::CloudEngine> engine);

// The card of one request, logged, with its start-at-once mark set from `jobs_idle`.
Card make(Work work, const Inputs& in, const Checks& checks);

// ---- the pieces -----------------------------------------------------------------------

// The description trimmed when not blank, else "Card.Title"; the shown command line.
Card shown(const executor::FfmpegRequest& request, const std::optional<fs::path>& media);
// The input's name relative to the video's folder, else its file name, else the whole path.
std::string row_name(const fs::path& input, const std::optional<fs::path>& media);
// "assemble concat a.mp4 + b.mp4 -> out.mp4", " transition 500ms" after a join's cross-fade.
std::string assemble_redo(const actions::Assemble& action, const std::vector<fs::path>& inputs, const fs::path& output);
// The speech-model folder: the configured one, the data folder's, else a private folder
// "whisper-models" in the temporary folder (0700, ours, not a link), or why none can be used.
Result<fs::path, std::string> model_folder(const settings::Settings& settings, const std::optional<fs::path>& data_dir);
// The model the settings name (the base model when the name is unknown or its state cannot
// be told); installed only when its digest was checked.
SpeechModel speech_model(const settings::Settings& settings, const fs::path& folder);
// The detail line's operation: "shift -1500 ms", "frame rate 25 → 23.976", ...
std::string subtitle_summary(const actions::SubtitleOperation& op);
// The target of a translation, or the refusal text.
Result<Target, std::string> translation_target(const std::optional<ChatTarget>& target);

}  // namespace cw::chat::cards
