// Where a finished answer of the model turns into effects, once per answer on the window's
// thread: refusals when the video changed since the turn was sent, the immediate actions
// (player commands, companion files, folder refresh, program commands) carried out at once,
// the file-writing actions made into action cards, one chat message per outcome, at most
// one frame captured for the model, and the parser's refusals last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/chat/app_actions.h"
#include "core/chat/cards.h"
#include "core/chat/catalogs.h"
#include "core/chat/companions_scan.h"
#include "core/chat/parser.h"
#include "core/chat/player_commands.h"
#include "core/ffmpeg/catalog.h"
#include "core/i18n.h"
#include "core/result.h"

namespace cw::settings {
struct Settings;
}
namespace cw::secrets {
class SecretStore;
}

namespace cw::chat::dispatcher {

namespace fs = std::filesystem;
using Duration = actions::Duration;

// A note for the user, kept as key and arguments so that it reads in the language of the
// frame that draws it.
struct Message {
    enum class Kind { ActionDone, ActionFailed };
    Kind kind = Kind::ActionDone;
    i18n::Text text;
    bool operator==(const Message&) const = default;
};

// The chat view as the dispatcher reaches it.
struct ChatViewPort {
    virtual ~ChatViewPort() = default;
    // The answer of the last finished turn, left empty once taken.
    virtual std::optional<std::string> take_answer() = 0;
    // The actions a tool-calling turn already parsed.
    virtual std::optional<parser::Parsed> take_parsed() = 0;
    virtual std::optional<fs::path> take_turn_video() = 0;
    virtual std::optional<fs::path> loaded_video() const = 0;
    // The current turn was started by a frame capture.
    virtual bool capture_turn() const = 0;
    // Appends a message with a fresh id.
    virtual void post(Message message) = 0;
    virtual std::size_t message_count() const = 0;
    // The job queue is idle and holds no job.
    virtual bool jobs_idle() const = 0;
    virtual void add_card(cards::Anchored card) = 0;
    // Every card of the chat, in order.
    virtual void each_card(const std::function<void(cards::Card&)>& visit) = 0;
    virtual std::optional<cards::ChatTarget> target() const = 0;
    // A frame for the model, captured on a thread; its picture goes out with the next turn.
    virtual void start_capture(const std::optional<fs::path>& ffmpeg, const std::optional<fs::path>& video,
                               Duration at) = 0;
};

// What one accepted action became, in answer order.
struct Step {
    struct Outcome {
        std::string_view kind;  // the action's name
        bool ok = false;
        i18n::Text text;        // the summary, or the reason
    };
    std::variant<Outcome, executor::FfmpegRequest, executor::AssembleRequest, cards::TranscribeRequest,
                 subtitle_edit::SubtitleRequest, executor::TranslateRequest>
        value;
};

// What the cloud transcription engine of waiting transcription cards was last made from:
// the trimmed provider setting and the identity of the key store.
struct EngineKey {
    std::optional<std::string> provider;
    const secrets::SecretStore* store = nullptr;
    bool operator==(const EngineKey&) const = default;
};
EngineKey engine_key_of(const settings::Settings& settings, const secrets::SecretStore* store);

struct ChatActions {
    companions::FolderScan folder;  // the loaded video's companions and their scan
    std::uint32_t refused_for_video = 0;
    // The capability-catalogue cache given to the ffmpeg, assembly and transcription cards.
    catalogs::Handle catalogs = catalogs::make();
    std::vector<app_actions::AppAction> app_queue;  // drained by the application after run
    cards::Checks checks;
    std::optional<EngineKey> engine_key;  // unset until the first refresh
    // The per-user data folder (paths::data_dir); without one the speech models of new
    // transcription cards are looked for in a private folder of the temporary folder.
    std::optional<fs::path> data_dir;

    // Refreshes the cloud engine when its settings or store changed, then dispatches the
    // pending answer, if any: true when it carried an accepted or a refused action, or an
    // action block that could not be read.
    bool run(ChatViewPort& chat, player_commands::PlayerPort& player, const settings::Settings& settings,
             const std::shared_ptr<secrets::SecretStore>& store = nullptr);

    const companions::Companions& companions() const { return folder.companions; }
};

// The program commands that act on the player like its own commands.
bool is_player_command(app_actions::AppAction::Kind kind);
// Whether an answer's action may still run once the video changed.
bool kept_for_changed_video(const actions::Action& action);

}  // namespace cw::chat::dispatcher
