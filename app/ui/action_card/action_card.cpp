/*
 * Builds action cards and answers what state they are in. A card starts from a request (make) or
 * is taken over from the dispatcher's card (adopted); either way its phase variant is set last,
 * often to a check running on a worker whose answer comes back through a receiver. status, busy
 * and waits_for_user are all derived from that phase together with the batch and preview fields,
 * so a new phase has to be considered in each of them. Job gives the four kinds of run one way to
 * be polled or waited for.
 */
#include "app/ui/action_card/action_card.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/debug_fmt.h"
#include "core/ffmpeg/run.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"

namespace cw::app::ui {

namespace {

namespace card = action_card;
namespace cards = chat::cards;
using chat::executor::FfmpegRequest;

constexpr std::string_view kLog = "Clipwright::ui::action_card";

// The output's last component when it is a plain name, else the output text itself.
std::string output_name_of(const FfmpegRequest& request) {
    // A path such as "out/" has an empty last component and "out/.." ends in "..", so for these
    // the action's own text is shown; "out/cut.mp4" gives "cut.mp4".
    const fs::path name = request.output.filename();
    if (name.empty() || name == "." || name == "..") return request.action.output;
    return utf8::lossy(name.native());
}

// Gathers what a translation needs to reach its provider. Without a target, or with a target that
// has no entry, there is no link, and the translation card is still made with its link empty.
std::optional<chat::translation::ProviderLink> link_of(const std::optional<cards::Target>& target) {
    if (!target || !target->entry) return std::nullopt;
    chat::translation::ProviderLink link;
    link.model = target->model;
    link.custom_base_url = target->base_url;
    link.ollama_base_url = target->ollama_base_url;
    link.spec = target->entry;
    link.secrets = target->store;
    return link;
}

}  // namespace

namespace action_card {

// The outcome is copied out and stays with the handle, which is why a later poll can answer it
// again.
std::optional<chat::executor::Finished> Job::poll() {
    return std::visit(
        [](auto& handle) -> std::optional<chat::executor::Finished> {
            if (const auto* finished = handle.poll()) return *finished;
            return std::nullopt;
        },
        run);
}

std::optional<chat::executor::Finished> Job::wait_until(std::chrono::steady_clock::time_point deadline,
                                                        wait_clock::WaitClock& clock) {
    return std::visit(
        [&](auto& handle) -> std::optional<chat::executor::Finished> {
            for (;;) {
                // The time left is measured before the wait and tested after it, so a deadline
                // already passed still gets one look with nothing left. Waiting in the clock's
                // slices lets the time be measured again between them.
                const auto left = wait_clock::left_until(clock, deadline);
                if (const auto* finished = handle.wait(clock.slice(left))) return *finished;
                if (left == left.zero()) return std::nullopt;
            }
        },
        run);
}

std::optional<std::vector<std::string>> Job::take_rewrite() {
    const auto* ffmpeg_run = std::get_if<chat::executor::FfmpegRun>(&run);
    // The flag is raised only once the arguments exist, so calls made before the rewrite do not
    // use up the single answer.
    if (rewrite_taken || !ffmpeg_run || !ffmpeg_run->arguments()) return std::nullopt;
    rewrite_taken = true;
    return *ffmpeg_run->arguments();
}

// The waker is captured by copy because the callback outlives this call. A check that cannot start
// becomes a Blocked phase with the reason, so the caller has a phase to store in either case.
Phase check(const FfmpegRequest& request, const std::optional<fs::path>& video, const fs::path& ffmpeg,
            std::optional<Duration> duration, const chat::catalogs::Handle& catalogs, const shell::Waker& waker) {
    chat::card_check::Job job{request, video, ffmpeg, duration, catalogs};
    auto started = chat::card_check::start(std::move(job), [waker] { waker.repaint(); });
    if (!started) return phase::Blocked{fmt::format("the command could not be checked: {}", started.error().message())};
    return phase::Checking{std::move(started->answer), std::move(started->cancel)};
}

}  // namespace action_card

std::string CardStatus::debug() const {
    // Indexed by the kind's number, so the names must keep the enum's order: Done is 6 and finds
    // "Done". A kind added to the enum needs its name at the same position.
    static constexpr std::string_view kNames[] = {"Checking", "Ready",   "Confirm", "Queued",   "Refused",
                                                  "Running",  "Done",    "Failed",  "Dismissed"};
    const std::string_view name = kNames[static_cast<std::size_t>(kind)];
    if (kind == Kind::Refused || kind == Kind::Done || kind == Kind::Failed)
        return fmt::format("{}({})", name, debug_fmt::quoted(text));
    return std::string(name);
}

// Fills in only what can be read from the request and starts no work, so a caller such as make
// still has to set the tools, the work and the phase.
ActionCard ActionCard::shown(const FfmpegRequest& request, const std::optional<fs::path>& video) {
    const cards::Card base = cards::shown(request, video);
    ActionCard c;
    c.id = base.id;
    c.title = base.title;
    c.title_key = base.title_key;
    c.command_line = base.command_line;
    c.output_name = output_name_of(request);
    c.request = request;
    c.video = video;
    return c;
}

ActionCard ActionCard::make(const FfmpegRequest& request, const std::optional<fs::path>& video,
                            const std::optional<fs::path>& ffmpeg, std::optional<card::Duration> duration,
                            chat::catalogs::Handle catalogs, shell::Waker context) {
    ActionCard c = shown(request, video);
    // The context and catalogues are moved into the card here, so the check below must read them
    // from the card, not from the emptied parameters. The phase comes last because the check needs
    // all these fields.
    c.context = std::move(context);
    c.ffmpeg = ffmpeg;
    c.duration = duration;
    c.catalogs = std::move(catalogs);
    c.work = card::work::Ffmpeg{};
    if (!ffmpeg) c.phase = card::phase::Blocked{i18n::Text::of("Card.NoFfmpeg")};
    else c.phase = card::check(c.request, c.video, *ffmpeg, c.duration, c.catalogs, c.context);
    return c;
}

// Takes the dispatcher's card apart in three steps: the plain fields, then the work by its type,
// then the phase. The phase step must stay last, since a check it starts reads the request that
// the work step stored.
ActionCard ActionCard::adopted(cards::Card from, shell::Waker context) {
    ActionCard c;
    c.id = from.id;
    c.title = std::move(from.title);
    c.title_key = std::move(from.title_key);
    c.detail = std::move(from.detail);
    c.command_line = std::move(from.command_line);
    c.video = std::move(from.media);
    c.ffmpeg = std::move(from.ffmpeg);
    c.duration = from.known_duration;
    c.catalogs = std::move(from.catalogs);
    c.context = std::move(context);
    c.start_at_once = from.start_at_once;
    c.cloud_engine = std::move(from.cloud);
    // Replaced only when the dispatcher supplies its own measure; otherwise the card keeps its
    // default one.
    if (from.free_space) c.free_space_of = from.free_space;
    c.is_regular_file = from.is_regular_file;

    // Remembered because the work is moved away below, while a refusal further down still depends
    // on its type.
    bool transcription = false;
    std::visit(
        [&](auto&& w) {
            using W = std::decay_t<decltype(w)>;
            if constexpr (std::is_same_v<W, FfmpegRequest>) {
                // The name is read before the request is moved from.
                c.output_name = output_name_of(w);
                c.request = std::move(w);
                c.work = card::work::Ffmpeg{};
            } else if constexpr (std::is_same_v<W, chat::executor::AssembleRequest>) {
                // Until its check rebuilds it, an assembly's request carries only its look.
                c.request = FfmpegRequest{{"", w.action.output, std::nullopt, std::nullopt, w.action.description},
                                          w.output, std::nullopt};
                c.output_name = output_name_of(c.request);
                // Counted before the request is moved into the assembly, since the braces evaluate
                // left to right and the inputs would be gone by then. Each input starts with an
                // unknown length: three inputs give three empty entries.
                const std::size_t n = w.inputs.size();
                c.assembly = card::Assembly{std::move(w), std::vector<std::optional<std::chrono::nanoseconds>>(n)};
                c.work = card::work::Ffmpeg{};
            } else if constexpr (std::is_same_v<W, cards::TranscribeRequest>) {
                transcription = true;
                c.work = card::work::Transcription{w.media, w.language, from.model.value_or(cards::SpeechModel{}),
                                                   w.language};
            } else if constexpr (std::is_same_v<W, chat::subtitle_edit::SubtitleRequest>) {
                c.work = card::work::SubtitleEdit{std::move(w)};
            } else {
                // The remaining alternative is the translation; a new type of work without its own
                // branch would end up here.
                c.work = card::work::Translation{std::move(w), link_of(from.target)};
            }
        },
        std::move(from.work));

    using K = cards::Phase::Kind;
    switch (from.phase.kind) {
        case K::Ready: c.phase = card::phase::Ready{}; break;
        case K::AskDownload: c.phase = card::phase::ModelAsked{}; break;
        // An ffmpeg card brings no answer to wait for, so its check starts here, under the same
        // condition as in make.
        case K::OwnCheck:
            if (c.ffmpeg) c.phase = card::check(c.request, c.video, *c.ffmpeg, c.duration, c.catalogs, c.context);
            else c.phase = card::phase::Blocked{i18n::Text::of("Card.NoFfmpeg")};
            break;
        case K::Checking:
            // Without a receiver no answer could ever arrive, so the card is blocked at once
            // instead of showing Checking forever.
            if (from.phase.checked) c.phase = card::phase::Checking{std::move(*from.phase.checked), from.phase.cancel};
            else c.phase = card::phase::Blocked{std::string("the command could not be checked")};
            break;
        case K::ReadingSubtitles:
            if (from.phase.counts) c.phase = card::phase::ReadingSubtitles{std::move(*from.phase.counts)};
            else c.phase = card::phase::Blocked{i18n::Text::of("Translate.ReadFailed")};
            break;
        case K::Refused:
            // Both phases are reported as Refused by status; only a transcription keeps the
            // separate Refused phase.
            if (transcription) c.phase = card::phase::Refused{std::move(from.phase.reason)};
            else c.phase = card::phase::Blocked{std::move(from.phase.reason)};
            break;
    }
    return c;
}

CardStatus ActionCard::status() const {
    using K = CardStatus::Kind;
    return std::visit(
        [&](const auto& p) -> CardStatus {
            using P = std::decay_t<decltype(p)>;
            namespace ph = card::phase;
            if constexpr (std::is_same_v<P, ph::Ready>) return {K::Ready, {}};
            else if constexpr (std::is_same_v<P, ph::Refused> || std::is_same_v<P, ph::Blocked>) return {K::Refused, p.text.str()};
            else if constexpr (std::is_same_v<P, ph::Confirm>) return {K::Confirm, {}};
            else if constexpr (std::is_same_v<P, ph::Queued>) return {K::Queued, {}};
            else if constexpr (std::is_same_v<P, ph::Running>) return {K::Running, {}};
            else if constexpr (std::is_same_v<P, ph::Done>) return {K::Done, p.text.str()};
            else if constexpr (std::is_same_v<P, ph::Failed>) return {K::Failed, p.text.str()};
            else if constexpr (std::is_same_v<P, ph::Dismissed>) return {K::Dismissed, {}};
            else if constexpr (std::is_same_v<P, ph::Batch>) {
                // A running line outranks waiting ones, and one waiting line is enough for Queued.
                // A batch whose lines have all ended reports Ready, not Done.
                if (batch_running) return {K::Running, {}};
                const bool waiting = std::any_of(rows.begin(), rows.end(), [](const card::RowState& r) {
                    return r.kind == card::RowState::Kind::Waiting;
                });
                return {waiting ? K::Queued : K::Ready, {}};
            } else {
                return {K::Checking, {}};  // checking, reading, the speech model asked or downloading
            }
        },
        phase);
}

// Covers the short looks as well: subtitle counts, whether the result is still there, free space
// and the search for a re-encode's name. A card in Running or ModelDownloading does not count by
// its phase alone.
bool ActionCard::has_background_work() const {
    namespace ph = card::phase;
    return std::holds_alternative<ph::Checking>(phase) || std::holds_alternative<ph::ReadingSubtitles>(phase) ||
           preview_run || output_check || qa_check || result_check || free_check || reencode.name;
}

bool ActionCard::busy() const {
    namespace ph = card::phase;
    // A missing model nobody asked for yet waits for the user's press, like a Ready card.
    const bool working = std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, ph::ModelAsked>) return model_download_asked;
            return std::is_same_v<P, ph::Checking> || std::is_same_v<P, ph::ReadingSubtitles> ||
                   std::is_same_v<P, ph::ModelDownloading> || std::is_same_v<P, ph::Running>;
        },
        phase);
    // A preview or a batch line's job keeps the card busy whatever its phase, while a Queued card
    // with neither is not busy.
    return working || preview_run.has_value() || batch_job != nullptr;
}

bool ActionCard::waits_for_user() const {
    namespace ph = card::phase;
    if (std::holds_alternative<ph::Ready>(phase) || std::holds_alternative<ph::Confirm>(phase)) return true;
    if (std::holds_alternative<ph::ModelAsked>(phase)) return !model_download_asked;
    if (!std::holds_alternative<ph::Batch>(phase)) return false;
    if (batch_running) return false;
    // Lines marked Done or NotRun do not hold the batch back, so one that has ended still counts
    // as waiting for the user.
    return std::none_of(rows.begin(), rows.end(), [](const card::RowState& r) {
        return r.kind == card::RowState::Kind::Waiting || r.kind == card::RowState::Kind::Running;
    });
}

std::string ActionCard::model_name() const {
    const auto* t = std::get_if<card::work::Transcription>(&work);
    // Also "?" for a transcription whose model has no catalogue row, so the pointer is tested
    // before its name is read.
    if (!t || !t->model.row) return "?";
    return std::string(t->model.row->name);
}

std::optional<fs::path> ActionCard::result_path() const {
    // The order matters: for a series, result_alt has to be looked at before the series test,
    // which would otherwise hide a first file already found.
    if (result_alt) return result_alt;
    if (result_series) return std::nullopt;
    return result;
}

std::optional<std::string> ActionCard::attempt_label() const {
    // A number of 0 counts as no repair; a pair of 2 and 3 fills the label with "2" and "3".
    if (!attempt || attempt->first == 0) return std::nullopt;
    return i18n::tf("Card.Attempt", {std::to_string(attempt->first), std::to_string(attempt->second)});
}

log_view::Event ActionCard::started_event() const {
    // Once validated, the log shows the arguments the launch uses, not the card's command line. An
    // ffmpeg card without them falls through to the command line, as subtitle edits and
    // translations do.
    if (std::holds_alternative<card::work::Ffmpeg>(work) && validated)
        return log_view::event::Started{card::argv_line(ffmpeg::run::launch_argv(*validated))};
    if (const auto* t = std::get_if<card::work::Transcription>(&work))
        return log_view::event::Transcribing{utf8::lossy(t->video.filename().native()), t->label};
    return log_view::event::Started{command_line};
}

// Does nothing unless a recheck is pending and the card is Ready or Confirm, so it can be called
// on every frame.
void ActionCard::refresh_hw_estimate(Instant now) {
    if (!hw_recheck) return;
    if (!std::holds_alternative<card::phase::Ready>(phase) && !std::holds_alternative<card::phase::Confirm>(phase))
        return;
    if (hw_last_try && now - *hw_last_try < card::kHwRecheckInterval) return;
    // Noted before the look, so a look without an answer also waits the full interval: after one
    // at 0 s, a call at 2 s is skipped and one at 3 s looks again.
    hw_last_try = now;
    const auto rebuilt = chat::card_cost::recheck(*hw_recheck);
    if (!rebuilt) return;
    if (!cost) cost.emplace();
    chat::card_cost::store(*cost, *rebuilt);
    log::info(kLog, "chat: the hardware probe answered, the card's estimate is built again");
    // Dropping the recheck ends the looks for this card; the test at the top returns from now on.
    hw_recheck.reset();
}

}  // namespace cw::app::ui

namespace cw::app::ui {

std::optional<MadeFile> ActionCard::made_file() const {
    // Done alone is not enough: until the probe's facts are stored, the answer is none.
    if (!std::holds_alternative<action_card::phase::Done>(phase) || !output_metadata) return std::nullopt;
    auto path = result_path();
    if (!path) return std::nullopt;
    MadeFile f;
    f.path = *path;
    f.duration = output_metadata->duration;
    // Either fact proves a picture, so one of unknown size gives picture true with no
    // picture_text.
    f.picture = output_metadata->video_codec.has_value() || output_metadata->resolution.has_value();
    f.picture_text = output_metadata->resolution;
    f.audio_tracks = output_metadata->audio.size();
    return f;
}

// Builds a fresh card through make, so its check starts at once and it gets its own id. It wakes
// the window through this card's context; the callback passed in is not used.
std::unique_ptr<ActionCard> ActionCard::repaired(const chat::retry::Proposed& command, std::uint8_t attempt_number,
                                                 std::uint8_t max, std::function<void()>) const {
    chat::executor::FfmpegRequest request;
    request.action = command.action;
    request.output = command.path;
    auto card = std::make_unique<ActionCard>(ActionCard::make(request, video, ffmpeg, duration, catalogs, context));
    // Set after make, which returns a card without an attempt; attempt_label reads this pair.
    card->attempt = std::make_pair(attempt_number, max);
    return card;
}

}  // namespace cw::app::ui
