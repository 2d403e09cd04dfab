// One action the model proposed, shown as a card under its message: what the card holds, its
// fine state (Phase) and the coarse status others read (CardStatus), the work it runs, the
// lines of a batch, how a card is made (for an ffmpeg request, or taken over from the
// dispatcher's new card), the status lines it shows for every phase, its Run and Cancel with
// the requests it leaves for the job queue, its per-frame advance, and the looks at what its
// work created. The card lives on the window's thread; its workers reach it only through
// channels and shared flags, and wake the window through the shell's Waker. Nothing here needs
// an ImGui context but the drawing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/ui/action_card/draw.h"
#include "app/ui/action_card/log_event.h"
#include "app/ui/kit/records.h"
#include "app/ui/shell/shell.h"
#include "app/ui/kit/theme.h"
#include "core/cancel.h"
#include "core/channel.h"
#include "core/chat/batch.h"
#include "core/chat/card_assemble.h"
#include "core/chat/card_check.h"
#include "core/chat/card_cost.h"
#include "core/chat/card_preview.h"
#include "core/chat/card_result.h"
#include "core/chat/cards.h"
#include "core/chat/catalogs.h"
#include "core/chat/estimate.h"
#include "core/chat/executor.h"
#include "core/chat/ffmpeg_request.h"
#include "core/chat/preview.h"
#include "core/chat/retry.h"
#include "core/chat/subtitle_edit.h"
#include "core/chat/transcribe.h"
#include "core/chat/translate_request.h"
#include "core/chat/translation.h"
#include "core/ffmpeg/detect.h"
#include "core/ffmpeg/gate_validated.h"
#include "core/ffmpeg/probe.h"
#include "core/ffmpeg/progress.h"
#include "core/i18n.h"
#include "core/result.h"
#include "core/runtime.h"
#include "core/settings.h"
#include "core/subtitles/qa.h"
#include "core/thread.h"
#include "core/wait_clock.h"
#include "core/whisper/download.h"
#include "core/whisper/cloud.h"

namespace cw::app::ui::action_card {

namespace fs = std::filesystem;
using Duration = ffmpeg::probe::Duration;
using chat::card_check::Checked;
using chat::card_cost::CostEstimate;
using chat::card_cost::HwRecheck;

// The card counter, shared with the dispatcher's cards: a new card takes the raised value.
using chat::cards::LAST_ID;

// The command rules and texts the card shares with its checks.
using chat::card_assemble::assemble_error_text;
using chat::card_check::argv_line;
using chat::card_check::card_command_line;
using chat::card_check::copy_cut_risks_picture;
using chat::card_check::keeps_picture;
using chat::card_check::map_keeps_video;
using chat::card_cost::decimal_text;
using chat::cards::assemble_redo;

// A card's request for a place in the chat view's job queue.
struct QueueRequest {
    std::string title;
    std::vector<fs::path> inputs;
    std::optional<fs::path> video;
    std::optional<fs::path> output;
};

// A transcription's stage while it runs.
enum class Stage { None, Extracting, Recognising };

// How a card fetches a speech model into a folder: the installed path or the failure; the
// fraction received is reported as it grows. The download of the speech models
// (`whisper::download`) unless a test reaches its own server.
using ModelFetch = std::function<Result<fs::path, whisper::DownloadError>(
    const whisper::models::Model& model, fs::path folder, whisper::FractionFn on_progress)>;

// A speech-model download asked from the card: the task answers the installed path or the
// failure; the counter holds the bytes received so far.
struct ModelDownload {
    runtime::Task<Result<fs::path, whisper::DownloadError>> task;
    std::shared_ptr<std::atomic<std::uint64_t>> progress;

    // The task on the shared runtime that fetches the model into the destination's folder
    // (the destination itself when it has no parent); the runtime's error when there is none.
    static Result<ModelDownload, IoError> start(const whisper::models::Model& model, const fs::path& destination,
                                                ModelFetch fetch, shell::Waker waker);
};

// A five-second preview being made; dropping it (with its card) stops the render.
struct PreviewRun {
    Receiver<Result<chat::preview::Preview, std::string>> answer;
    CancelFlag cancel;

    PreviewRun() = default;
    PreviewRun(Receiver<Result<chat::preview::Preview, std::string>> a, CancelFlag c)
        : answer(std::move(a)), cancel(std::move(c)) {}
    PreviewRun(PreviewRun&&) noexcept = default;
    PreviewRun& operator=(PreviewRun&& o) noexcept {
        if (this != &o) {
            stop();
            answer = std::move(o.answer);
            cancel = std::move(o.cancel);
        }
        return *this;
    }
    ~PreviewRun() { stop(); }
    void stop() const {
        if (cancel) cancel->store(true);
    }
};

// The running work of a card: one of the four run handles. Dropping it drops the handle,
// with the handle's own behaviour (an unfinished run is cancelled).
struct Job {
    std::variant<chat::executor::FfmpegRun, chat::transcribe::TranscribeRun, chat::subtitle_edit::SubtitleRun,
                 chat::translation::TranslateRun>
        run;

    bool rewrite_taken = false;  // an ffmpeg run's rewritten command was shown

    // Never blocks: the outcome once the work has ended, the same on every later poll.
    std::optional<chat::executor::Finished> poll();
    // Like poll, blocking until `deadline` by `clock` at most for the outcome (one look when it
    // has passed); the run's handle keeps what it received.
    std::optional<chat::executor::Finished> wait_until(std::chrono::steady_clock::time_point deadline,
                                                       wait_clock::WaitClock& clock = wait_clock::steady());
    // An ffmpeg run's command rewritten just before its launch, the first time it is seen.
    std::optional<std::vector<std::string>> take_rewrite();
    // Raises the run's cancel flag (a translation cancels its task too); the work reports
    // its end later through poll.
    void cancel();
};

namespace work {
struct Ffmpeg {};  // the command is the card's request and its checked form
struct Transcription {
    fs::path video;
    std::string language;  // as the model gave it, parsed when the work starts
    chat::cards::SpeechModel model;
    std::string label;  // shown in the command log
};
struct SubtitleEdit {
    chat::subtitle_edit::SubtitleRequest request;
};
struct Translation {
    chat::executor::TranslateRequest request;
    std::optional<chat::translation::ProviderLink> link;  // the provider and model, with the key store
};
}  // namespace work
using Work = std::variant<work::Ffmpeg, work::Transcription, work::SubtitleEdit, work::Translation>;

namespace phase {
struct Checking {
    Receiver<Checked> answer;
    CancelFlag cancel;
};
struct ReadingSubtitles {
    Receiver<chat::cards::Counts> answer;
};
struct Ready {};
struct ModelAsked {};
struct ModelDownloading {
    ModelDownload download;
};
struct Refused {
    i18n::Text text;
};
// The card asks before it runs: its output exists (Replace), or there is not room for it
// (`for_room`: Run anyway, and the card is Ready again once a new look finds room).
struct Confirm {
    bool for_room = false;
};
struct Queued {
    bool run_anyway = false;
};
struct Blocked {
    i18n::Text text;
};
struct Running {
    std::optional<double> fraction;
    std::optional<ffmpeg::progress::Pace> pace;
    Stage stage = Stage::None;
    std::unique_ptr<Job> job;
};
struct Done {
    i18n::Text text;  // what was created
};
struct Failed {
    i18n::Text text;
};
struct Dismissed {};
// A batch's lines, with the user's ticks on its two check boxes: its count confirmed (needed
// above kBatchConfirmAbove files) and the replacing of existing outputs agreed to.
struct Batch {
    std::shared_ptr<const chat::batch::Batch> batch;
    bool count_confirmed = false;
    bool replace_confirmed = false;
};
}  // namespace phase

// The fine state, in this order (the index is the phase's number).
using Phase = std::variant<phase::Checking, phase::ReadingSubtitles, phase::Ready, phase::ModelAsked,
                           phase::ModelDownloading, phase::Refused, phase::Confirm, phase::Queued, phase::Blocked,
                           phase::Running, phase::Done, phase::Failed, phase::Dismissed, phase::Batch>;

// A line the card adds under its message: a command line, a refusal, a batch line's outcome.
struct Part {
    enum class Kind { Command, Refusal, Line };
    Kind kind = Kind::Line;
    std::string text;
    bool operator==(const Part&) const = default;
};

// The look at a created file: the probe's answer, then the loudness.
struct OutputCheck {
    Receiver<chat::card_result::OutputLook> look;
    Receiver<ffmpeg::detect::Loudness> loudness;
    CancelFlag cancel;
};

// A batch line that ended.
struct LineEnd {
    std::size_t row = 0;
    bool failed = false;
    std::string text;
    bool operator==(const LineEnd&) const = default;
};

// The state of one line of a batch card.
struct RowState {
    enum class Kind { Ready, WouldReplace, Waiting, Running, Done, NotRun };
    Kind kind = Kind::Ready;
    std::string text;  // Done: the created name; NotRun: the reason
    bool operator==(const RowState&) const = default;
};

}  // namespace cw::app::ui::action_card

namespace cw::app::ui {

namespace fs = std::filesystem;

// The coarse status that scripted runs and the application read.
struct CardStatus {
    enum class Kind { Checking, Ready, Confirm, Queued, Refused, Running, Done, Failed, Dismissed };
    Kind kind = Kind::Checking;
    std::string text;  // Refused, Done, Failed

    // The variant's name, with the text quoted in parentheses for the three that carry one:
    // Refused("…"), Done("…"), Failed("…").
    std::string debug() const;
    bool operator==(const CardStatus&) const = default;
};

namespace action_card {

// How a status line is coloured: the palette's "ink-2", "ink-3", "danger" and "success".
enum class Tone { Secondary, Muted, Danger, Success };

// One status line: a text, or a progress bar (labelled with the card's title).
struct Line {
    std::string text;
    Tone tone = Tone::Secondary;
    bool bar = false;
    std::optional<float> fraction;  // a bar's, when known
    bool operator==(const Line&) const = default;
};

// Where the status lines go, in screen points: one rectangle per line, as wide as the lines'
// width (at least 1), a bar 8 points high, a text as high as its rows wrapped at that width.
// The rows stack from `origin` with `spacing` between them, each top on a whole point, as the
// window places its items; `height` runs from the first top to the last bottom.
struct LinesLayout {
    std::vector<records::Rect> rows;
    float height = 0;
};
// The height of a status line's text wrapped at a width.
using TextHeight = std::function<float(std::string_view text, float width)>;
LinesLayout lines_layout(const std::vector<Line>& lines, ImVec2 origin, float width, float spacing,
                         const TextHeight& text_height);

// The part of an assembly card: its request and each input's probed length, when known.
struct Assembly {
    chat::executor::AssembleRequest request;
    std::vector<std::optional<std::chrono::nanoseconds>> durations;
};

// The interval between two looks for the hardware test's answer.
inline constexpr std::chrono::seconds kHwRecheckInterval{3};
// A batch of more files needs the user's tick on its count before it runs.
inline constexpr std::size_t kBatchConfirmAbove = 50;
// The waits of a card's background looks; a card keeps its own copy, which tests shorten.
inline constexpr std::chrono::seconds kResultCheckEvery{5};
inline constexpr std::chrono::seconds kFreeCheckEvery{3};
inline constexpr std::chrono::seconds kReencodeWait{5};
// At exit, the previews and runs of all the cards together are waited for this long.
inline constexpr std::chrono::seconds kExitWait{2};

// What became of a done card's created file since: still its own, sent to the trash by an
// undo, or replaced (sent to the trash) by a later action that wrote the same name. Once it is
// no longer the card's own, the card offers nothing that opens a file: another one may stand
// at its name.
enum class ResultFate { Own, Undone, Replaced };

// What the check found about the command's picture: whether the source has one (none until the
// check answered), whether the command encodes it again, and whether a copy cut may lose it.
struct PictureCheck {
    std::optional<bool> source;
    bool reencoded = false;
    bool at_risk = false;
};

// The re-encode of a result that lost its picture: the look-up of a free name beside the result,
// its deadline and how long it is waited for (tests shorten it), whether the re-encode was asked
// for (its card was made), and whether the look-up found no answer in time (the card says so).
struct Reencode {
    std::optional<Receiver<fs::path>> name;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::chrono::nanoseconds wait = kReencodeWait;
    bool asked = false;
    bool no_answer = false;
};

// What a card leaves for the chat view, which takes it whole once a pass
// (`ActionCard::take_outbox`) and routes each part: what the user's clicks asked for, the
// re-encode to make a card of, the preview to play or to take out of the player, the card's own
// work started at once or to queue, the batch lines to queue, cancelled while waiting and ended,
// and a failed run for the repair chain. The card reads some parts back until they are taken
// (a re-encode asked for is not offered again).
struct Outbox {
    std::optional<fs::path> read;                             // the result to read in the player
    std::optional<std::pair<fs::path, std::string>> compare;  // the result to compare, the request's text
    bool save_elsewhere = false;                              // another folder to save in is asked for
    std::optional<settings::Preset> preset;                   // the preset to save
    std::optional<chat::executor::FfmpegRequest> reencode;    // a result that lost its picture, re-encoded
    std::unique_ptr<chat::preview::Preview> preview;          // a render to play; the older one's folder goes
    bool leave_preview = false;  // the card's preview leaves the player (it runs or was cancelled)
    std::optional<QueueRequest> started;  // the card's work, started at once
    std::optional<QueueRequest> queued;   // the card's work, to wait behind the one that runs
    std::vector<std::pair<std::size_t, QueueRequest>> queued_rows;  // batch lines to queue
    std::vector<std::size_t> cancelled_rows;                        // waiting batch lines cancelled
    std::vector<LineEnd> line_ends;                                 // batch lines that ended
    std::optional<chat::retry::Failure> retry_failure;              // a failed run, for the repair chain
};

// The preset editor while it is open: its name field takes the focus on the first frame it is
// drawn, and the name typed.
struct PresetEditor {
    bool focus = true;
    std::string name;
};

// The drawing's own state, changed by the user's clicks (a new failure folds the details again):
// an assembly's command shown, FFmpeg's details open, and the preset editor while it is open.
struct Drawing {
    bool command_shown = false;
    bool details_open = false;
    std::optional<PresetEditor> preset;
};

// Both absent, or both present and equal component by component.
bool same_video(const std::optional<fs::path>& a, const std::optional<fs::path>& b);

// Starts the check thread of an ffmpeg request: Checking, or Blocked when no thread starts.
Phase check(const chat::executor::FfmpegRequest& request, const std::optional<fs::path>& video, const fs::path& ffmpeg,
            std::optional<Duration> duration, const chat::catalogs::Handle& catalogs, const shell::Waker& waker);

}  // namespace action_card

// The file a card's run made, as ffprobe measured it after the run.
struct MadeFile {
    std::filesystem::path path;
    ffmpeg::probe::Duration duration;  // zero: unknown
    bool picture = false;
    std::optional<std::string> picture_text;  // the picture's description; none: its size is unknown
    std::size_t audio_tracks = 0;
};

// What the chat view and the scripted runs read of a card is virtual, so that their tests can
// stand a card in a chosen state in for a real one.
struct ActionCard {
    using Instant = std::chrono::steady_clock::time_point;

    ActionCard() = default;
    ActionCard(ActionCard&&) = default;
    ActionCard& operator=(ActionCard&&) = default;
    virtual ~ActionCard() = default;

    std::uint64_t id = 0;
    std::string title;
    std::string title_key;  // the key `title` was read from; empty for the model's own words
    std::string detail;  // the dispatcher's detail line
    std::string command_line;
    std::string output_name;
    chat::executor::FfmpegRequest request;
    std::optional<fs::path> video;
    std::optional<fs::path> ffmpeg;
    std::optional<action_card::Duration> duration;
    chat::catalogs::Handle catalogs;
    shell::Waker context;
    action_card::Work work;
    action_card::Phase phase = action_card::phase::Dismissed{};
    std::optional<ffmpeg::gate::Validated> validated;
    std::optional<action_card::CostEstimate> cost;
    std::optional<std::uint64_t> free_space;
    std::optional<fs::path> output_folder;
    std::optional<action_card::HwRecheck> hw_recheck;
    std::optional<Instant> hw_last_try;
    std::vector<log_view::Event> events;
    std::vector<action_card::RowState> rows;
    std::unique_ptr<action_card::Job> batch_job;
    bool batch_running = false;
    bool line_cancelled = false;  // the user cancelled the batch line that runs now
    std::optional<Instant> started_at;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> attempt;  // number, limit
    std::vector<std::string> error_lines;
    std::optional<fs::path> result, result_alt;
    std::optional<ffmpeg::probe::Metadata> output_metadata;
    std::optional<ffmpeg::detect::Loudness> loudness;
    std::optional<subtitles::qa::Issues> qa_issues;
    std::optional<std::string> result_note;
    std::optional<std::pair<std::size_t, std::size_t>> translation_counts;  // cues, requests
    std::optional<std::pair<std::uint64_t, std::uint64_t>> translation_progress;  // done, total
    bool model_thinking = false;
    std::optional<action_card::PreviewRun> preview_run;
    std::optional<i18n::Text> preview_error;
    std::optional<whisper::cloud::CloudEngine> cloud_engine;
    std::optional<action_card::Assembly> assembly;
    // The dispatcher's disk probe of transcription cards.
    bool (*is_regular_file)(const fs::path& path) = nullptr;

    // What the check found (besides the phase): when it answered, the command's picture.
    std::optional<Instant> checked_at, estimate_base;
    action_card::PictureCheck picture;
    bool same_file = false;  // the refused output would overwrite the card's own input
    // The lines under the card's message, and the batch line that runs.
    std::vector<action_card::Part> parts;
    std::optional<std::size_t> running_line;
    // A transcription's model download, asked by the user's press (or followed, when another
    // asker already downloads that file), and how the model is fetched.
    bool model_download_asked = false;
    action_card::ModelFetch fetch_model;
    // The created file's checks: its look (and whether it lost the picture its source has) and
    // loudness, its subtitle counts, whether it is still there (a series' first file with the
    // first answer).
    std::optional<action_card::OutputCheck> output_check;
    bool look_taken = false;
    bool picture_lost = false;
    std::optional<Receiver<std::optional<subtitles::qa::Issues>>> qa_check;
    std::optional<Receiver<chat::card_result::ResultLook>> result_check;
    std::optional<Instant> result_checked_at;
    std::chrono::nanoseconds result_check_every = action_card::kResultCheckEvery;
    chat::card_result::FileTest result_test = chat::card_result::regular_file;
    std::optional<bool> result_exists;
    action_card::ResultFate result_fate = action_card::ResultFate::Own;
    std::optional<chat::card_result::Counter> result_series;  // the output's name is a counter pattern
    std::chrono::nanoseconds probe_deadline = ffmpeg::probe::kDeadline;
    // The room left in the output's folder, measured again while the card waits for room.
    std::optional<Receiver<std::pair<fs::path, std::optional<std::uint64_t>>>> free_check;
    std::optional<Instant> free_checked_at;
    std::chrono::nanoseconds free_check_every = action_card::kFreeCheckEvery;
    std::function<std::optional<std::uint64_t>(const fs::path& folder)> free_space_of = chat::estimate::free_space;
    action_card::Reencode reencode;
    std::optional<fs::path> previews;  // where previews are made; none: the usual folder
    // How the card's short threads start (tests refuse them).
    thread::Launch launch = thread::launch_detached;

    // Whether the user's Run starts the work at once (the job queue is idle: the dispatcher
    // tells a new card, the chat view every card on each pass) or queues it.
    bool start_at_once = true;
    // The card's preview plays in the player: a render was handed over and not taken out since.
    bool preview_shown = false;
    action_card::Drawing drawing;
    // What the card leaves for the chat view until it is taken.
    action_card::Outbox outbox;
    action_card::Outbox take_outbox() { return std::exchange(outbox, {}); }

    // A card for an ffmpeg request (also a re-encode's or a repair's follow-up): checked on
    // its own thread at once, or Blocked with "Card.NoFfmpeg" without an ffmpeg.
    static ActionCard make(const chat::executor::FfmpegRequest& request, const std::optional<fs::path>& video,
                           const std::optional<fs::path>& ffmpeg, std::optional<action_card::Duration> duration,
                           chat::catalogs::Handle catalogs, shell::Waker context);
    // The common base of every card: a new id, the title, command line and output name of
    // the request; every other field empty; phase Dismissed until the caller sets one.
    static ActionCard shown(const chat::executor::FfmpegRequest& request, const std::optional<fs::path>& video);
    // The card the dispatcher made, taken over with its phase: an ffmpeg card starts its own
    // check; a refused card is Blocked, a refused transcription Refused.
    static ActionCard adopted(chat::cards::Card card, shell::Waker context);

    virtual CardStatus status() const;
    // The card's own check, output probe or preview is in progress.
    virtual bool has_background_work() const;
    // Checking, reading subtitles, asking for or downloading a speech model, running, or
    // holding a preview render or a job of its own.
    virtual bool busy() const;
    // Ready, Confirm, or a batch with neither a running nor a waiting line.
    virtual bool waits_for_user() const;
    // The output of a finished run whose facts were measured after it; none otherwise.
    virtual std::optional<MadeFile> made_file() const;
    // A new card for the model's repaired command, with this card's video, tools and
    // catalogues, carrying the retry chain at `attempt` of `max`; its check has started.
    virtual std::unique_ptr<ActionCard> repaired(const chat::retry::Proposed& command, std::uint8_t attempt,
                                                 std::uint8_t max, std::function<void()> repaint) const;
    // result_alt when set, else result; none for a series whose first file is not known yet.
    std::optional<fs::path> result_path() const;
    // "attempt {0}/{1}" while the card repairs an earlier failure; none on the first attempt.
    virtual std::optional<std::string> attempt_label() const;

    // The user's Run with the video now loaded: a Ready card is enqueued unless its output
    // does not fit; a batch queues its ready lines.
    virtual void run(const std::optional<fs::path>& loaded_video);
    // A Ready or Confirm card becomes Running (started at once), Queued, Failed (refused) or
    // Blocked (the loaded video changed); `run_anyway` is carried to the job's start.
    void enqueue(bool run_anyway, const std::optional<fs::path>& loaded_video);
    // Starts the card's work now: the run's handle, or why it cannot start.
    Result<action_card::Job, i18n::Text> job(bool run_anyway);
    // Failed with the text, written to the command log.
    void refuse(i18n::Text text);
    // The user's Cancel.
    void cancel();
    // Cancels one line of a batch; an index past the rows does nothing.
    void cancel_row(std::size_t row);
    // Raises every cancel flag of the card without changing its phase.
    void cancel_run();
    // At exit, after cancel_run: waits until `deadline` at most for the preview being made
    // (a preview that arrives is removed with its folder), then for the running work and the
    // running batch line. What has not ended by then is left as it is.
    void wait_run(Instant deadline, wait_clock::WaitClock& clock = wait_clock::steady());

    // One frame of the card: every worker's answer taken without waiting. The path of a
    // file the card's work (or a batch line) has just created, once.
    std::optional<fs::path> poll(const std::optional<fs::path>& loaded_video, Instant now = std::chrono::steady_clock::now());
    // The user's "Download the model" on a transcription card: its next poll downloads.
    void ask_model_download();
    // The end of the card's work: Done or Failed, its log events and the created file's
    // checks started; the created path.
    std::optional<fs::path> finished(chat::executor::Finished outcome, Instant now = std::chrono::steady_clock::now());
    // Looks again whether the result is there, at most once every `result_check_every`; not
    // once the file is no longer the card's own.
    void start_result_check(Instant now = std::chrono::steady_clock::now());
    // The created file is no longer the card's own (undone or replaced): it is not there for
    // the card any more, and no look at it is pending.
    void result_left(action_card::ResultFate fate, Instant now = std::chrono::steady_clock::now());
    void poll_subtitle_qa();
    // While the card waits in Ready or Confirm for room, measures the folder's room again at
    // most once every `free_check_every`; true while the card waits for room (the view asks
    // for a repaint after `free_check_every`).
    bool start_free_check(Instant now = std::chrono::steady_clock::now());
    void poll_free_check(Instant now = std::chrono::steady_clock::now());
    // "Preview 5 s" with the loaded video and the playback position shown.
    void start_preview(const std::optional<fs::path>& loaded_video, std::optional<ffmpeg::gate::Duration> shown_position);
    // The re-encode of a result that lost its picture; none when the card does not qualify.
    std::optional<chat::executor::FfmpegRequest> reencoded_request() const;
    // "Re-encode": the free name is looked for beside the result, within `reencode.wait`.
    void start_reencode(Instant now = std::chrono::steady_clock::now());
    // The command log's record that the card's work started.
    log_view::Event started_event() const;
    bool is_translation() const { return std::holds_alternative<action_card::work::Translation>(work); }
    // The transcription's speech model's name; "?" for any other card.
    std::string model_name() const;

    // The title in the language drawn now.
    std::string shown_title() const;
    // The status lines of the current phase, in the interface language.
    std::vector<action_card::Line> lines() const;
    // The size, time and room lines of the estimate.
    std::vector<action_card::Line> estimate_line_texts() const;
    // A done card's facts of its probed result: length, picture size, sound, loudness.
    std::string facts_line() const;
    // Draws the status lines into the current window: 13-point wrapped labels, a progress
    // bar the width of the window and 8 points high.
    void state_line() const;
    // Draws the estimate lines.
    void estimate_lines() const;
    // Builds the time estimate again once the hardware test answered, looking at most once
    // every three seconds; only in Ready and Confirm.
    void refresh_hw_estimate(Instant now = std::chrono::steady_clock::now());

    // The whole card for this frame, at the cursor of the current window, in the chat's
    // palette, under its own id: the frame and its content, the buttons and what a click on
    // one does. `visible` is the part of the list on screen: a card outside it takes its last
    // height and draws nothing; a done card inside it looks again whether its result is there.
    // The text the user asked to edit, in the frame of the click.
    std::optional<std::string> show_at(const theme::Palette& palette, const std::optional<fs::path>& loaded_video,
                                       std::optional<action_card::Duration> shown_position, records::Rect visible,
                                       Instant now = std::chrono::steady_clock::now());
    // The buttons the card offers now, in their order.
    std::vector<action_card::CardButtonSpec> button_specs(bool position_shown) const;
    // Lays the buttons out in rows, draws them, and carries out the one clicked; the edit text
    // when it was Edit.
    std::optional<std::string> draw_buttons(const std::vector<action_card::CardButtonSpec>& specs,
                                            const std::optional<fs::path>& loaded_video,
                                            std::optional<action_card::Duration> shown_position,
                                            Instant now = std::chrono::steady_clock::now());
    // What a click on one button does.
    std::optional<std::string> press(action_card::Action action, const std::optional<fs::path>& loaded_video,
                                     std::optional<action_card::Duration> shown_position,
                                     Instant now = std::chrono::steady_clock::now());
    // A batch's lines, each in its state's colour (only those on screen are drawn), and its two
    // check boxes.
    void batch_lines(const std::vector<chat::batch::Row>& batch_rows, const theme::Palette& palette);
    // The text of a batch line: its name, and its state's text after it.
    std::string batch_line_text(const chat::batch::Row& row, std::size_t index) const;
    // The preset editor's button row: Save (enabled when `valid`) and Cancel, and which was
    // clicked.
    enum class PresetClick { None, Save, Cancel };
    PresetClick preset_editor(bool valid);
    // The open editor (nothing when it is closed) with its name field, and the effect of its two
    // buttons: either closes it.
    void preset_block();
    // The passages of a cut-list card, when its spans and the video's length are known.
    std::vector<action_card::Passage> cut_passages() const;

private:
    // The text of "Card.NotEnoughSpace" when the estimated output does not fit in its folder.
    std::optional<std::string> room_short() const;
    // The queue's request for the card's work, or why the work cannot run.
    Result<action_card::QueueRequest, i18n::Text> queue_request() const;
    // The steps of poll.
    void poll_model_download();
    void poll_preview(const std::optional<fs::path>& loaded_video);
    void poll_output_check();
    void poll_reencode_name(Instant now);
    void poll_result_check(Instant now);
    std::optional<std::optional<fs::path>> poll_line_job();
    void take_check(action_card::Checked checked, Instant now);
    void poll_reading();
    std::optional<fs::path> poll_running(Instant now);
    void start_output_check(const fs::path& output);
    void start_subtitle_qa(const fs::path& output);

    // FFmpeg's failure as kept for the drawing: a copy of its lines, their sentence (found once
    // per outcome and language), the details' text (joined once per outcome) and its rows at
    // the width they were last laid out for.
    struct Outcome {
        std::uint64_t serial = 0;
        std::vector<std::string> lines;
        std::optional<std::uint8_t> language;
        std::string sentence;
        std::optional<std::string> details;
        float rows_width = -1;
        std::vector<std::string> rows;
    };
    mutable std::optional<Outcome> outcome_;
    std::uint64_t outcome_serial_ = 0;  // raised by each failed end of the card's work
    Outcome& outcome() const;
    const std::string& failed_sentence() const;
    // The status lines of each phase, which lines() chooses among.
    struct PhaseLines;
    // The layout's steps.
    void content(const theme::Palette& palette, const std::optional<fs::path>& loaded_video,
                 std::optional<action_card::Duration> shown_position, Instant now, std::optional<std::string>& edit);
    void command_block(const theme::Palette& palette);
    void details_block(const theme::Palette& palette);
    void preview_note(const theme::Palette& palette) const;
    // The height the card took when last drawn, and what it was drawn for: a card off screen
    // takes this height again.
    struct Drawn {
        float width = -1, height = 0;
        std::size_t phase = 0, rows = 0;
        std::uint32_t shown = 0;  // what adds or removes a block or a line: toggles, notes, facts
        bool operator==(const Drawn& o) const {
            return width == o.width && phase == o.phase && rows == o.rows && shown == o.shown;
        }
    };
    Drawn drawn_key(float width) const;
    Drawn drawn_;
};

}  // namespace cw::app::ui

namespace cw::app::ui::action_card {
using ::cw::app::ui::ActionCard;
using ::cw::app::ui::CardStatus;
}  // namespace cw::app::ui::action_card
