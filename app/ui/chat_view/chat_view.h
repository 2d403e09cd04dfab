// The chat panel's state: the conversation on screen and the model's view of it, the
// running turn, the action cards and their job queue, each video's conversation on disk,
// the attached pictures, frame capture and undo, and what the rest of the window hands it
// every frame. Everything here lives on the window's thread; turn tasks and the short
// workers reach it only through their channels.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/ui/action_card/action_card.h"
#include "app/ui/chat_view/attachments.h"
#include "app/ui/kit/records.h"
#include "app/ui/chat_view/task.h"
#include "app/ui/chat_view/search.h"
#include "app/ui/chat_view/turn.h"
#include "app/ui/chat_view/undo.h"
#include "app/ui/action_card/log_event.h"
#include "app/ui/chat_view/message.h"
#include "app/ui/chat_view/picture_drop.h"
#include "core/channel.h"
#include "core/chat/companions.h"
#include "core/chat/history_store.h"
#include "core/chat/history_writer.h"
#include "core/chat/parser.h"
#include "core/chat/perception.h"
#include "core/chat/preview.h"
#include "core/chat/session.h"
#include "core/chat/tool_turn.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/probe.h"
#include "core/jobs/journal.h"
#include "core/jobs/queue.h"
#include "core/player/markers.h"
#include "core/player/tracks.h"
#include "core/providers/catalog.h"
#include "core/secrets.h"
#include "core/settings.h"
#include "core/vision/vision.h"
#include "core/wait_clock.h"

namespace cw::app::ui::chat_view {

namespace fs = std::filesystem;
using chat::history_store::StoredMessage;
using message::Message;
using message::Role;
using Duration = ffmpeg::probe::Duration;

inline constexpr const char* kTarget = "Clipwright::ui::chat_view";
inline constexpr const char* kLoadThread = "cwr-history-load";
inline constexpr std::chrono::milliseconds kAdoptionPoll{5};
inline constexpr std::chrono::seconds kExitWait{2};
// What one frame takes of a turn's events at most; the rest waits for the next frame.
inline constexpr std::size_t kDrainEvents = 256;
inline constexpr std::chrono::milliseconds kDrainTime{4};

// ---- where turns go -------------------------------------------------------------------

struct Target {
    std::string address;  // the settings' local Ollama address
    std::optional<std::string> model;
    std::optional<std::string> endpoint;  // the user's address for an entry that takes one
    const providers::catalog::ProviderSpec* spec = nullptr;
    std::shared_ptr<secrets::SecretStore> keys;  // attached by the application object
    std::uint8_t max_retries = 3;

    // The active provider (else the catalogue's default entry) and its saved model when
    // not blank (else the entry's default); the custom entry's stored address; no key store.
    static Target from_settings(const settings::Settings& s);
};

// ---- records of the conversation --------------------------------------------------------

// An FFmpeg repair waiting to be sent as a turn.
struct Retry {
    std::string message;     // for the model
    std::size_t card = 0;    // index in cards of the card that failed
    std::uint8_t attempt = 0;
    std::uint8_t max = 0;
};

// A send deferred while the video opens, with copies of the two messages it showed.
struct PendingSend {
    std::string text;
    std::vector<providers::ImageData> images;
    std::vector<Message> shown;  // the User message and the "Chat.VideoOpening" notice
};

// A card and the number of messages before it: it is drawn after message anchor - 1.
struct Anchored {
    std::unique_ptr<ActionCard> card;
    std::size_t anchor = 0;
};

// The last normal turn's answer, waiting for the action dispatcher.
struct LastAnswer {
    std::optional<std::uint64_t> reply_id;
    std::optional<std::string> text;  // the dispatch text
    std::optional<chat::parser::Parsed> parsed;
    std::optional<fs::path> video;
};

// ---- what the window knows of the loaded video --------------------------------------------

struct FileStamp {
    fs::file_time_type modified{};
    std::optional<std::uint64_t> size;
    bool operator==(const FileStamp&) const = default;
};

// Set by the application object; shared read-only with turn tasks.
struct VideoFacts {
    fs::path path;
    ffmpeg::probe::Metadata metadata;
    std::vector<player::tracks::AudioTrack> audio;
    std::vector<player::tracks::SubtitleTrack> subtitles;
    std::optional<FileStamp> stamp;
};

// What analyze calls measured of the loaded video, at most one entry per kind.
struct VideoMeasures {
    struct Entry {
        ffmpeg::detect::Kind kind = ffmpeg::detect::Kind::Silences;
        std::vector<chat::perception::Measure> values;
    };
    fs::path video;
    std::vector<Entry> entries;
};

// The speech-model setting the prompt reports.
struct WhisperSetting {
    std::string model_name;
    std::optional<fs::path> folder;
    bool operator==(const WhisperSetting&) const = default;
};

// What the rest of the window tells the chat view of the loaded video, its folder and the
// settings; the application object hands each part in through the view's setters.
struct Inputs {
    std::optional<std::string> display_gpu;
    bool video_opening = false;
    std::shared_ptr<const VideoFacts> video_facts;  // shared read-only with turn tasks
    player::markers::Markers markers;
    chat::companions::Companions companions;
    bool companions_scanned = false;  // the video's folder has been listed
    WhisperSetting whisper;
    std::vector<settings::Preset> presets;
    std::vector<std::pair<std::string, std::string>> suggestions;  // label, request
};

// The capability catalogue read by the last turn, kept for the same ffmpeg.
struct CatalogCache {
    std::mutex mu;
    std::optional<std::pair<fs::path, std::shared_ptr<const ffmpeg::catalog::Catalog>>> slot;
};

// ---- frame capture ------------------------------------------------------------------------

enum class CapturePurpose { Camera, ForModel };
using CaptureAnswer = Result<attachments::Picture, std::string>;

struct PendingCapture {
    Receiver<CaptureAnswer> answer;
    fs::path video;
    CapturePurpose purpose = CapturePurpose::Camera;
    std::shared_ptr<std::atomic<bool>> cancel;  // raised when the capture is dropped
    PendingCapture(Receiver<CaptureAnswer> a, fs::path v, CapturePurpose p, std::shared_ptr<std::atomic<bool>> c = nullptr)
        : answer(std::move(a)), video(std::move(v)), purpose(p), cancel(std::move(c)) {}
    PendingCapture(PendingCapture&&) noexcept = default;
    PendingCapture& operator=(PendingCapture&&) noexcept = default;
    ~PendingCapture() {
        if (cancel) cancel->store(true);
    }
};

// The capture thread's body: the frame at the position, at most 1,280 wide, as PNG, with its
// thumbnail; the failure's text otherwise. Gives up at the deadline or when `cancel` rises.
CaptureAnswer capture_now(const fs::path& ffmpeg, const fs::path& video, Duration position,
                          std::chrono::nanoseconds deadline, const std::atomic<bool>& cancel);

// ---- the per-video conversation ---------------------------------------------------------

// The history writer and its store; absent when the writer's thread did not start.
struct History {
    std::unique_ptr<chat::history_writer::HistoryWriter> writer;
    chat::history_store::HistoryStore store;
};

using LoadAnswer = std::vector<StoredMessage>;

// A load under way.
struct PendingHistory {
    Receiver<LoadAnswer> answer;
    std::optional<fs::path> video;
    std::optional<LoadAnswer> list;  // once it has arrived
    bool show = false;               // show mode (scripted runs) rather than apply mode
};

// Carrying the shown conversation over to a video whose kept conversation is read first.
struct Adoption {
    enum class State { None, Needed, Loading };
    State state = State::None;
    std::optional<Receiver<LoadAnswer>> answer;  // Loading
};

using LoadCounter = std::shared_ptr<std::atomic<std::size_t>>;

// Held by a load thread: the count of running loads goes down when it ends (or never starts).
class LoadSlot {
public:
    explicit LoadSlot(LoadCounter counter) : counter_(std::move(counter)) { ++*counter_; }
    LoadSlot(LoadSlot&& o) noexcept : counter_(std::move(o.counter_)) {}
    LoadSlot(const LoadSlot&) = delete;
    LoadSlot& operator=(const LoadSlot&) = delete;
    ~LoadSlot() { release(); }
    void release() {
        if (counter_) --*std::exchange(counter_, nullptr);
    }

private:
    LoadCounter counter_;
};

// ---- the job runner ------------------------------------------------------------------------

// A job that ended, for the notice shown while the window is elsewhere.
struct Ended {
    std::string label;
    std::string name;  // the job's notice name, else its label
    std::chrono::nanoseconds elapsed{};  // from its start to the moment its end was taken
    bool failed = false;
};

// What the chat view leaves for the application object, which takes it once a frame
// (`ChatView::take_outbox`): the cards' requests, what the jobs and turns changed or made, and
// the view's own lines for the command log.
struct Outbox {
    std::optional<fs::path> open_request;                             // a file a card asks to open
    std::optional<std::pair<fs::path, std::string>> compare_request;  // the result, the request's text
    std::optional<settings::Preset> preset_request;                   // a preset a card asks to save
    std::optional<std::uint64_t> save_elsewhere;  // the card whose output folder is to be chosen
    bool files_changed = false;                   // a job or an undo changed files on disk
    std::vector<std::pair<fs::path, std::optional<fs::path>>> created_subtitles;  // the file, its video
    std::optional<VideoMeasures> measures;  // the loaded video's measures, when a turn added to them
    std::vector<log_view::Event> log_events;
};

// What the chat asks of the player's preview, taken by the application once a frame: nothing,
// leave the preview shown, or play this render in place of the working video.
struct LeavePreview {};
using PreviewRequest = std::variant<std::monostate, LeavePreview, chat::preview::Preview>;

// The keys of batch lines begin here; a card's own job has the card's index as its key.
inline constexpr std::uint64_t kFirstBatchKey = 1'000'000;
// A capture waits this long for its frame.
inline constexpr std::chrono::seconds kCaptureDeadline{20};

// What the chat card's layout is made from: its area and the sizes of what it stacks.
struct CardSizes {
    ImVec2 min, max;
    float title_height = 0;     // the title's laid-out height
    float composer_height = 0;  // composer_height() of the composer's text
    std::size_t job_rows = 0;   // the running job and the waiting ones
    bool pictures = false;      // pictures are attached
    bool search_open = false;
    bool turn = false;          // a turn runs: Stop stands between the camera and Send
    struct Chip {
        float width = 0;
        bool undo = false;      // the undo chip, which is kept when the others do not fit
    };
    std::vector<Chip> chips;    // presets, suggestions and undo, in order
};
// The card's rectangles, laid out from the bottom up: the composer keeps its height, the job
// rows, the pictures and the chips stack above it, and the message list gets what is left
// between them and the header (nothing when that is no room); a chip row that does not fit
// keeps only the undo chip, then nothing. A part that is not shown has an empty rectangle.
struct CardLayout {
    records::Rect title, search, counter, list, chips, pictures, jobs, composer;
    records::Rect camera, stop, send;
    std::vector<std::size_t> kept;       // the chips kept, as indices into CardSizes::chips
    std::vector<records::Rect> chip_at;  // their rectangles, in the same order
};
CardLayout card_layout(const CardSizes& sizes);

// ---- the view ---------------------------------------------------------------------------

struct ChatView {
    // The conversation and the turn.
    std::shared_ptr<chat::ChatSession> session = new_session();
    std::shared_ptr<chat::tools::ToolMemory> tool_memory = std::make_shared<chat::tools::ToolMemory>();
    std::optional<Target> target;
    std::vector<Message> messages;
    std::optional<Turn> turn;
    std::optional<PendingSend> pending_send;
    std::optional<Retry> turn_retry;
    LastAnswer last_answer;
    std::deque<Retry> retries;
    std::vector<Anchored> cards;
    jobs::queue::Queue queue;
    std::map<std::uint64_t, std::vector<fs::path>> job_inputs;
    std::map<std::uint64_t, std::pair<std::size_t, std::size_t>> batch_jobs;  // card, line
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> job_started;
    std::map<std::uint64_t, std::string> job_names;
    std::uint64_t next_batch_key = kFirstBatchKey;
    std::optional<Undo> undo;
    Attachments attachments;
    std::vector<Receiver<picture_drop::Dropped>> drops;  // dropped pictures being read
    std::optional<PendingCapture> pending_capture;
    vision::CaptureGuard capture_guard;
    std::chrono::nanoseconds capture_deadline = kCaptureDeadline;
    thread::Launch launch = thread::launch_detached;  // how "cwr-capture" starts (tests refuse it)

    // Handed over by the application object: the capture source and the rest.
    std::optional<fs::path> ffmpeg_path;
    Duration capture_position;
    Inputs inputs;
    // What the turns measured of the loaded video, and the catalogue they read.
    std::optional<VideoMeasures> measures;
    std::optional<FileStamp> measures_stamp;
    std::shared_ptr<CatalogCache> catalog_cache = std::make_shared<CatalogCache>();
    PreviewRequest preview_request;
    std::optional<std::uint64_t> preview_owner;  // the card whose preview was last asked to play
    Repaint context;  // refreshed by every poll
    bool polled = false;

    // The card's drawing: search, scrolling, the composer and what each row laid out.
    std::optional<SearchBar> search;  // present exactly while the bar is open
    std::optional<std::uint64_t> scroll_target;   // a message id
    std::optional<std::uint64_t> scroll_to_card;  // a card id
    std::optional<ImGuiID> composer_id;
    SearchCache search_cache;
    message::Cache layouts;

    // The per-video conversation.
    std::optional<fs::path> loaded_video;
    std::optional<fs::path> shown_video;  // none: the conversation belongs to no video
    std::optional<fs::path> asked_video;  // the model's open_video, set by the application object
    bool asked_open_failed = false;
    std::optional<History> history;
    std::optional<PendingHistory> pending_history;
    Adoption adoption;
    std::vector<StoredMessage> kept_history;
    std::vector<StoredMessage> stored_shown;  // at most the last 200
    LoadCounter loads_in_flight = std::make_shared<std::atomic<std::size_t>>(0);
    bool just_restored = false;

    // The ended works for the notices, and what waits for the application object.
    std::optional<fs::path> notifier;  // "notify-send"
    std::vector<Ended> ended;
    Outbox outbox;

    ChatView(std::optional<fs::path> notifier, std::optional<Target> target)
        : target(std::move(target)), notifier(std::move(notifier)) {}

    static std::shared_ptr<chat::ChatSession> new_session();

    // ---- what the application object hands in ----
    void set_repaint(Repaint repaint) { context = std::move(repaint); }
    void retarget(std::optional<Target> to) { target = std::move(to); }
    // The key store of the current target, when there is one.
    void attach_keys(std::shared_ptr<secrets::SecretStore> keys);
    // The undo journal and the trash its undos use.
    void set_journal(jobs::journal::Journal journal, std::shared_ptr<files::Trash> trash);
    void set_display_gpu(std::optional<std::string> gpu) { inputs.display_gpu = std::move(gpu); }
    void set_video_opening(bool opening) { inputs.video_opening = opening; }
    void set_markers(player::markers::Markers m) { inputs.markers = m; }
    // The loaded video's folder: its companions (replaced only when they changed), and whether
    // the folder has been listed.
    void set_companions(const chat::companions::Companions& found, bool scanned);
    void set_video_facts(std::shared_ptr<const VideoFacts> facts) { inputs.video_facts = std::move(facts); }
    // The speech-model setting and the presets, each replaced only when it changed.
    void set_speech_setting(const std::string& model_name, const std::optional<fs::path>& folder);
    void set_presets(const std::vector<settings::Preset>& now);
    // The player's suggestions for the chips, replaced only when they changed.
    void set_suggestions(std::vector<std::pair<std::string, std::string>> now);
    // The pass's poll: the main window's call of the same frame then polls no more.
    void poll_in_pass(Repaint repaint) {
        poll(std::move(repaint));
        polled = true;
    }

    // ---- what the application object asks and tells ----
    const VideoFacts* facts() const { return inputs.video_facts.get(); }
    const std::optional<Target>& current_target() const { return target; }
    const std::optional<fs::path>& loaded() const { return loaded_video; }
    const std::vector<Message>& conversation() const { return messages; }
    // A turn runs, or a send waits for its video.
    bool turn_under_way() const { return turn || pending_send; }
    // The running turn follows a frame captured for the model.
    bool capture_turn() const { return capture_guard.active; }
    bool jobs_idle() const { return !queue.busy() && queue.jobs.empty(); }
    bool cards_busy() const;
    // The last normal turn's answer waits for the dispatcher; its parts, taken one by one.
    bool answer_waiting() const { return last_answer.text.has_value(); }
    std::optional<std::string> take_answer_text() { return std::exchange(last_answer.text, std::nullopt); }
    std::optional<chat::parser::Parsed> take_answer_parsed() { return std::exchange(last_answer.parsed, std::nullopt); }
    std::optional<fs::path> take_answer_video() { return std::exchange(last_answer.video, std::nullopt); }
    // The id of the last answer's message while it is still shown.
    std::optional<std::uint64_t> shown_reply() const;
    void add_message(Message m) { messages.push_back(std::move(m)); }
    // A note after the message `anchor` and the notes already following it, or last when the
    // anchor is gone; the cards after it and the reply being filled move on with the messages.
    void place_note(std::uint64_t anchor, Message note);
    void add_card(std::unique_ptr<ActionCard> card, std::size_t anchor) { cards.push_back({std::move(card), anchor}); }
    void each_card(const std::function<void(ActionCard&)>& visit);
    // The first card `which` accepts (with `newest`, the last one); none when it accepts none.
    ActionCard* find_card(const std::function<bool(const ActionCard&)>& which, bool newest = false);
    // The cards' lines for the command log, taken, in the cards' order.
    std::vector<log_view::Event> take_card_events();
    // The model asked to open `file`: a frame it asked for follows that video.
    void model_opens(const fs::path& file);
    // The model's open of `file` failed.
    void model_open_failed(const fs::path& file);
    // A new conversation, the stored one removed; false, changing nothing, while work of it runs.
    bool clear_conversation();
    // At exit: every card told to stop, then their runs waited for until the deadline, both
    // by `clock`.
    void stop_cards(std::chrono::steady_clock::time_point deadline, wait_clock::WaitClock& clock = wait_clock::steady());
    // At exit: a conversation being carried over to its video is given kExitWait by `clock` to
    // read what the video's file kept, then the writer is flushed within the same deadline.
    void settle_history_at_exit(wait_clock::WaitClock& clock = wait_clock::steady());

    // ---- every frame ----
    // Takes the dropped pictures read and the history's answers, sends a deferred request
    // once its video is open, drains the turn's events (within the frame's budget) and
    // shows the history writer's notices.
    void poll(Repaint repaint);
    // The main window's call: polls only when the pass did not in this frame.
    void poll_unless_polled(Repaint repaint);
    // The whole chat card into the current window's area; the composer's text is the caller's.
    void card(std::string& composer);
    // The card's regions, each drawn into its rectangle of the layout.
    std::optional<std::uint64_t> search_bar(const CardLayout& l);  // the current match
    void job_rows(const records::Rect& r);
    void picture_strip(const records::Rect& r);
    void composer_and_buttons(const CardLayout& l, std::string& composer);
    // The card with a composer text the view keeps for a caller that holds none.
    void show() { card(own_composer); }
    std::string own_composer;
    // The question of a turn that ended without an answer: the next card puts it back into an
    // empty composer, and never over what the user typed since.
    std::optional<std::string> unanswered;

    // ---- search ----
    // The open bar's hits (message indices); none while it is closed.
    std::vector<std::size_t> search_matches();
    void step_search(bool forward);
    // Opens the bar with an empty query, or keeps the open one; either way its field takes the focus.
    void open_search();
    // Ctrl+F, Enter and Shift+Enter in the field, Escape; first thing in the card's frame.
    void handle_search_keys();
    void close_search();
    // The undo chip is offered: a journal with a last entry the gap does not withhold.
    bool offers_undo() const;
    // A job row's Cancel: a batch line, or a card's own work.
    void cancel_job(std::uint64_t id);

    // ---- the message list ----
    struct ListOutput {
        bool continue_clicked = false;
        std::optional<std::string> composer_text;  // a card's Edit
    };
    // The list into a scroll area of `size` at the cursor: rows, cards, Continue, thinking.
    ListOutput messages_list(ImVec2 size, std::optional<std::uint64_t> current_match);

    // ---- turns ----
    // The user's send: false when it is refused (blank, a turn or a deferred send under way,
    // the video's conversation loading); true when it was sent or deferred.
    bool send_with(Repaint repaint, std::string_view text, bool with_images);
    // Starts a turn for the request (already trimmed) and its images, or says why not.
    void start_turn(Repaint repaint, std::string text, std::vector<providers::ImageData> images,
                    std::optional<Retry> retry);
    // The oldest waiting FFmpeg repair goes to the model, once nothing else talks to it.
    void send_waiting_repair(Repaint repaint);
    // The user's Stop: the task and the session's request are cancelled; the turn ends
    // through its channel.
    void stop_turn();

    // ---- the per-video conversation ----
    void set_history(chat::history_store::HistoryStore store,
                     std::unique_ptr<chat::history_writer::HistoryWriter> writer);
    void set_loaded_video(const std::optional<fs::path>& video);
    bool history_loading() const;
    void start_history_load(const std::optional<fs::path>& video, bool show);
    void poll_history();
    void apply_history(const std::optional<fs::path>& video, std::vector<StoredMessage> list);
    // Shows the stored list as the video's conversation; false, changing nothing, while the
    // conversation cannot be replaced (a turn, a capture or a busy card).
    bool show_history(const std::optional<fs::path>& video, std::vector<StoredMessage> list);
    void poll_adopted();
    void save_shown();
    bool reset_conversation();
    // At exit: polls the adoption every 5 ms until it ended or the deadline by `clock` passed
    // (then the shown conversation is not written); true when it ended.
    bool settle_adoption(std::chrono::steady_clock::time_point deadline,
                         wait_clock::WaitClock& clock = wait_clock::steady());

    // The scripted runs' read-back: once the chat is idle, the loaded video's conversation is
    // shown again as its restore would show it (the writer's queued copy, else a load in show
    // mode). True once it is shown or its load is under way; false while it must wait.
    bool read_back_history();

    // Whether anything of the conversation is still under way.
    bool holds_unfinished_work() const;

    // ---- the job runner (twice a frame) ----
    void poll_cards();
    // What waits for the application object, taken (nothing is left behind).
    Outbox take_outbox() { return std::exchange(outbox, {}); }
    // A comparison is asked for and not yet taken.
    bool compare_asked() const { return outbox.compare_request.has_value(); }
    // The measures taken of `video` while it is unchanged since; none otherwise.
    const VideoMeasures* measures_of(const fs::path& video) const;
    // The preview request of this frame, taken (none is left behind).
    PreviewRequest take_preview_request();
    // An untaken render dropped with its folder, and no card's preview counted as shown.
    void forget_preview();
    // A result line into the conversation of the job's video, shown or stored.
    void record_result(const fs::path& video, const i18n::Text& line);
    // Takes the ended works; while the window is elsewhere, those of 30 s or more ask for the
    // user's attention and show a desktop notice.
    void raise_notices(bool window_focused, const std::function<void()>& ask_attention);

    // ---- undo ----
    // Plans an undo of the last recorded action and opens its question, or says why not.
    void undo_last();
    // Every frame the chat card is drawn: the question or the busy dialog, the trash thread's
    // answer.
    void undo_frame();

    // ---- frame capture ----
    void set_capture_source(const std::optional<fs::path>& ffmpeg, Duration position);
    void start_capture(Repaint repaint, CapturePurpose purpose, const std::optional<fs::path>& ffmpeg,
                       const std::optional<fs::path>& video, Duration position);
    // Every frame: the capture's answer, attached or sent to the model in a follow-up turn.
    void take_capture();

    // ---- pictures ----
    // The drop routing's picture step: the files are read on a worker and attached as
    // their answers arrive, in order; refusals become notices.
    void attach_dropped(std::vector<fs::path> pictures);

private:
    // A turn, capture or busy card keeps the conversation on screen.
    bool conversation_locked() const;
    void take_dropped_pictures();
    void take_dropped(picture_drop::Dropped d);
    void send_deferred();
    void pump_turn();
    // One event of the turn held out of `turn`; true when it was its end.
    bool take_event(Turn& t, Event e);
    void take_activity(Turn& t, const chat::perception::Activity& a);
    void take_measures(const chat::perception::Measures& m);
    void take_finished(Turn& t, Outcome outcome);
    void finish(std::string_view provider_name, std::size_t reply, bool may_take, std::string final_text,
                std::optional<chat::parser::Parsed> parsed, std::optional<fs::path> video, bool truncated,
                Outcome outcome);
    void finish_repair(const Retry& retry, const Answer& answer, const std::optional<chat::parser::Parsed>& parsed,
                       const std::optional<fs::path>& turn_video);
    void show_history_notices();
    TurnInputs turn_inputs(const Target& target, std::string text, std::vector<providers::ImageData> images,
                           bool tools, std::unique_ptr<Reporter> reporter) const;
    void store_last_exchange();
    void insert_message(std::size_t at, std::size_t after, Message m);
    void adopt();
    bool start_adoption_load();
    void take_load_answer(bool show);
    std::optional<std::vector<StoredMessage>> writer_pending(const fs::path& video) const;
    // The job runner's steps.
    // What each card left, routed: its requests for the application and the re-encode it
    // asked for, its preview, its work and batch lines into the queue, and the end of its work.
    void route_requests(ActionCard& card, action_card::Outbox& out,
                        std::vector<std::unique_ptr<ActionCard>>& new_cards);
    void route_preview(const ActionCard& card, action_card::Outbox& out);
    void queue_work(std::size_t i, ActionCard& card, action_card::Outbox& out,
                    std::chrono::steady_clock::time_point now);
    void end_work(std::size_t i, const ActionCard& card, bool was_working, std::optional<chat::retry::Failure> failure,
                  std::vector<Message>& out);
    std::optional<std::uint64_t> batch_key(std::size_t card, std::size_t line) const;
    void take_line_end(std::size_t i, ActionCard& card, action_card::LineEnd end);
    void offer_repair(std::size_t i, const ActionCard& card, const chat::retry::Failure& failure,
                      std::vector<Message>& out);
    void start_next_job(std::chrono::steady_clock::time_point now);
    // Starts a batch line's run; why it cannot otherwise.
    std::optional<std::string> start_line(ActionCard& card, std::size_t line);
    void keep_progress();
    void take_ended(std::vector<Message>& out);
    void replaced_by(std::size_t card, const fs::path& written, std::chrono::steady_clock::time_point now);
    void record_in_journal(const jobs::queue::Finished& f, const std::vector<fs::path>& inputs,
                           std::optional<std::pair<std::size_t, std::size_t>> line, std::vector<Message>& out);
    void settle_undo(const jobs::journal::UndoPlan& plan, const jobs::journal::Undone& undone);
    std::vector<Message> carried_over() const;
};

// Whether two paths name the same video: by components, else by their canonical paths.
bool same_video(const std::optional<fs::path>& a, const std::optional<fs::path>& b);

// Equal by components; two absent paths are equal.
bool same_place(const std::optional<fs::path>& a, const std::optional<fs::path>& b);

// The files the action cards made, newest first (at most 5), as the prompt lists them;
// empty when no card made a measured file.
std::string files_made_text(const std::vector<Anchored>& cards);

// "Chat.ImageAttached" for one image, "Chat.ImagesAttached" with the count otherwise.
std::string attached_label(std::size_t count);

// A stored user text with its trailing image markers turned into the attachment label.
std::string shown_user_text(std::string_view stored);

// The list written for a video: the shown conversation merged with what its file kept.
std::vector<StoredMessage> written_conversation(const std::vector<StoredMessage>& kept,
                                                const std::vector<StoredMessage>& shown);

// Starts "cwr-history-load" on a copy of the store; it answers the video's stored list
// once and wakes the window. The system's error when the thread cannot start.
Result<Receiver<LoadAnswer>, IoError> spawn_history_load(const chat::history_store::HistoryStore& store,
                                                         const fs::path& video, const LoadCounter& in_flight,
                                                         const Repaint& repaint);

// The composer's height on a card `width` wide: 68 for up to one laid-out line, one line
// more per line up to five; the text wraps short of the buttons' reserve (70, 102 in a turn).
float composer_height(const std::string& text, float width, bool turn_running);
// How many 56-point tiles, 64 apart, fit in a strip `width` wide.
std::size_t tiles_that_fit(float width);

// The list's empty state over the whole available region.
void empty_state(bool audio);
// The message under which Continue stands: the latest that offers it, with no user message
// or answer after it.
std::optional<std::size_t> continue_position(const std::vector<Message>& messages);

// The name a job is announced under: the output's file name, else the first input's, else
// the request's label.
std::string notice_name(const action_card::QueueRequest& request);

// The first "notify-send" of the process's PATH that is an executable regular file.
std::optional<fs::path> find_notifier();

}  // namespace cw::app::ui::chat_view

namespace cw::app::ui {
using chat_view::ChatView;
}
