// The chat panel: the conversation with the model, its target, its history on disk, the
// undo state of the journal, and the requests it raises while it draws (files to open,
// comparisons, presets, previews). Turns, cards and drawing are filled in by the chat's own
// work; for now the panel draws its heading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/action_card.h"
#include "app/ui/message.h"
#include "app/ui/shell.h"
#include "core/chat/history_store.h"
#include "core/chat/history_writer.h"
#include "core/chat/session.h"
#include "core/jobs/journal.h"
#include "core/providers/catalog.h"
#include "core/secrets.h"
#include "core/settings.h"

namespace cw::app::ui::chat_view {

namespace fs = std::filesystem;

// Where a turn is sent.
struct Target {
    std::string local_address;  // the Ollama server's address
    std::string model;
    std::optional<std::string> base_url;
    const providers::catalog::ProviderSpec* provider = nullptr;
    std::shared_ptr<secrets::SecretStore> store;
    std::string speech_model;  // the settings' speech-model file name

    // The active provider (else the catalogue's first entry) and its saved model (else the
    // entry's default); no key store yet.
    static Target from_settings(const settings::Settings& s);
};

// The journal the undo of the last action works on.
struct Undo {
    fs::path journal;
    std::optional<jobs::journal::Entry> last;
    jobs::journal::Gap gap;
};

// A job that ended, for the notice shown while the window is elsewhere.
struct Ended {
    std::string label, detail;
    std::uint64_t seconds = 0;
    bool failed = false;
};

struct ChatView {
    std::unique_ptr<chat::ChatSession> session;  // empty, on the chat budget
    std::optional<fs::path> notifier;  // "notify-send"
    std::optional<Target> target;
    std::optional<chat::history_store::HistoryStore> history;
    std::unique_ptr<chat::history_writer::HistoryWriter> history_writer;
    std::optional<Undo> undo;
    std::optional<std::string> gpu;  // the display GPU of the prompt
    std::optional<fs::path> loaded_video;
    // The conversation, oldest first; the answer being carried out (its message's id); a
    // turn running; a frame capture in progress.
    std::vector<message::Message> messages;
    std::optional<std::uint64_t> acting_on;
    bool turn_running = false;
    bool capture_in_progress = false;
    // The conversation's history: a video's stored messages waiting to be shown, whether the
    // shown conversation was read back from history and for which video (none: no video), a
    // load under way and the writes in flight.
    std::optional<std::pair<fs::path, std::vector<chat::history_store::StoredMessage>>> pending_history;
    bool shown_from_history = false;
    std::optional<fs::path> history_video;
    bool history_loading = false;
    std::uint32_t history_writes = 0;
    std::vector<std::unique_ptr<ActionCard>> cards;  // oldest first
    std::vector<Ended> ended;
    // Requests taken once a frame by the pass.
    std::optional<fs::path> open;
    std::optional<std::pair<fs::path, fs::path>> compare;
    std::optional<std::pair<std::string, std::string>> save_preset;
    std::optional<std::uint64_t> save_elsewhere_card;
    bool jobs_made_files = false;
    std::vector<std::pair<fs::path, std::optional<fs::path>>> subtitles_made;

    ChatView(std::optional<fs::path> notifier, std::optional<Target> target)
        : session(std::make_unique<chat::ChatSession>(chat::session::kChatBudget)),
          notifier(std::move(notifier)), target(std::move(target)) {}

    void show();

    // True when the question was taken (the turn started, or the send is held until the video
    // has opened); false when refused. A refusal because the video's conversation is still
    // loading adds the notice "Chat.HistoryLoading" unless the newest message already is it.
    bool send_with(const shell::Waker& waker, std::string_view text, bool from_script);
    // A new conversation (messages, cards and the session emptied); false, changing nothing,
    // while an answer, a capture or a command runs.
    bool reset_conversation();
    // Shows that stored conversation in place of the current one and restores the session
    // from it.
    void show_history(const std::optional<fs::path>& video, std::vector<chat::history_store::StoredMessage> stored);
    // Starts loading the video's stored conversation; shown when it arrives when `show`.
    void start_history_load(const fs::path& video, bool show);
};

// Whether both name the same file, compared component by component.
bool same_video(const std::optional<fs::path>& a, const fs::path& b);

// The first "notify-send" of the process's PATH that is an executable regular file.
std::optional<fs::path> find_notifier();

}  // namespace cw::app::ui::chat_view

namespace cw::app::ui {
using chat_view::ChatView;
}
