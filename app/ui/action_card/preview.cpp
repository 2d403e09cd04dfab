// The follow-ups a card starts on the user's press: the five-second preview, the re-encode of
// a result that lost its picture, and the speech model's download.
#include <fmt/format.h>

#include "app/ui/action_card/action_card.h"
#include "core/ffmpeg/args.h"
#include "core/files.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"

namespace cw::app::ui {

namespace {

namespace card = action_card;
namespace ph = action_card::phase;

constexpr std::string_view kLog = "Clipwright::ui::action_card";

}  // namespace

namespace action_card {

Result<ModelDownload, IoError> ModelDownload::start(const whisper::models::Model& model, const fs::path& destination,
                                                    ModelFetch fetch, shell::Waker waker) {
    // The folder is the destination's parent. A destination without one, such as a bare name, is
    // itself taken as the folder.
    fs::path folder = destination.parent_path();
    if (folder.empty()) folder = destination;
    auto progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    if (!fetch) fetch = whisper::download;
    // The task holds a pointer to the model row, not a copy, so the row must outlive the download.
    // The byte counter is shared with the returned ModelDownload and is atomic because two threads
    // use it.
    auto task = runtime::spawn([row = &model, progress, folder, fetch = std::move(fetch), waker]() {
        progress->store(0);
        // Another card or the settings view may have installed it since this card was made.
        if (const auto state = whisper::models::status_of(*row, folder); state.installed()) {
            waker.repaint();
            return Result<fs::path, whisper::DownloadError>(state.path);
        }
        const double bytes = static_cast<double>(row->bytes);
        auto got = fetch(*row, folder, [progress, bytes](double fraction) {
            // The fraction is clamped before the cast, as a negative or too large double has no
            // defined value in an unsigned integer. A fraction of 0.25 of a 400-byte model stores
            // 100.
            progress->store(static_cast<std::uint64_t>(std::clamp(fraction, 0.0, 1.0) * bytes));
        });
        waker.repaint();
        return got;
    });
    if (!task) return err(task.error());
    return ModelDownload{std::move(*task), std::move(progress)};
}

}  // namespace action_card

// Starts nothing itself: it records the press and sets ModelAsked, and the next
// poll_model_download begins the transfer. It also works from Refused, which is how a failed or
// cancelled download is tried again.
void ActionCard::ask_model_download() {
    const auto* t = std::get_if<card::work::Transcription>(&work);
    if (!t || t->model.installed || !t->model.row) return;
    const bool refused = std::holds_alternative<ph::Refused>(phase);
    if (!refused && !std::holds_alternative<ph::ModelAsked>(phase)) return;
    if (refused) log::info(kLog, "chat: the Whisper model download asked for again");
    else log::info(kLog, "chat: the Whisper model download asked for");
    model_download_asked = true;
    phase = ph::ModelAsked{};
}

// Works only for an FFmpeg card in Ready or Confirm, and one preview at a time. The rendering goes
// to a thread, whose answer poll_preview takes.
void ActionCard::start_preview(const std::optional<fs::path>& loaded_video,
                               std::optional<ffmpeg::gate::Duration> shown_position) {
    if (!std::holds_alternative<ph::Ready>(phase) && !std::holds_alternative<ph::Confirm>(phase)) return;
    if (!std::holds_alternative<card::work::Ffmpeg>(work) || preview_run) return;
    log::info(kLog, "chat: five-second preview asked for");
    preview_error.reset();
    std::vector<ffmpeg::gate::Duration> starts;
    // The kept span's start goes before the position shown in the player. A start of zero is left
    // out, so the list stays empty for the beginning of the video; 90.5 s becomes 90 seconds and
    // 500,000,000 nanoseconds.
    if (request.kept) {
        const auto ns = std::max<std::int64_t>(request.kept->start.count(), 0);
        if (ns != 0)
            starts.push_back({static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint32_t>(ns % 1'000'000'000)});
    } else if (shown_position) {
        if (!shown_position->is_zero()) starts.push_back(*shown_position);
    }
    if (!validated || !ffmpeg || !video || (!request.kept && !shown_position)) {
        preview_error = i18n::Text::of("Card.NoFfmpeg");
        return;
    }
    if (!card::same_video(video, loaded_video)) {
        preview_error = i18n::Text::of("Card.VideoChanged");
        return;
    }
    chat::card_preview::PreviewJob job{*ffmpeg, request.action.arguments, request.action.output, *video,
                                       std::move(starts), catalogs, make_cancel_flag(), previews};
    auto ch = make_channel<Result<chat::preview::Preview, std::string>>();
    // Copied before the job is moved into the thread, so that the card keeps hold of the same flag
    // and can raise it later.
    const CancelFlag cancel = job.cancel;
    auto started = launch("cwr-preview", [job = std::move(job), tx = ch.sender, waker = context] {
        // A preview nobody takes any more is dropped with its folder.
        tx.send(chat::card_preview::render(job));
        waker.repaint();
    });
    if (!started) {
        preview_error = fmt::format("the preview could not be started: {}", started.error().message());
        return;
    }
    preview_run = card::PreviewRun{std::move(ch.receiver), cancel};
}

// Gives a request only for a finished FFmpeg card whose output lost its picture and that has not
// been re-encoded yet. It changes the arguments alone: the output still names the first result
// until poll_reencode_name puts in the free name.
std::optional<chat::executor::FfmpegRequest> ActionCard::reencoded_request() const {
    if (!picture_lost || reencode.asked || !std::holds_alternative<card::work::Ffmpeg>(work) ||
        !std::holds_alternative<ph::Done>(phase))
        return std::nullopt;
    auto words = ffmpeg::args::split(request.action.arguments);
    if (!words) return std::nullopt;
    auto reencoded = chat::card_preview::reencode_words(*words);
    if (!reencoded) return std::nullopt;
    chat::executor::FfmpegRequest r = request;
    r.action.arguments = ffmpeg::args::join(*reencoded);
    return r;
}

void ActionCard::start_reencode(Instant now) {
    if (reencode.asked || outbox.reencode || !result) return;
    if (reencode.deadline && reencode.name) return;  // a look-up waits for its answer
    if (!reencoded_request()) return;
    reencode.no_answer = false;
    reencode.deadline = now + reencode.wait;
    // The deadline set just above makes the running look-up's answer count again, so no second
    // thread is needed.
    if (reencode.name) return;  // a late look-up is still running: its name is taken now
    // The thread works on its own copy of the path, since the card may change or go while the
    // folder is slow to answer.
    const fs::path created = *result;
    auto ch = make_channel<fs::path>();
    auto started = launch("cwr-reencode-name", [created, tx = ch.sender, waker = context] {
        fs::path folder = created.parent_path();
        // A bare file name has no parent, and the look-up needs a folder to search: the current
        // one.
        if (folder.empty()) folder = ".";
        tx.send(files::free_name(folder, chat::card_preview::reencoded_name(created)));
        waker.repaint();
    });
    if (!started) {
        log::warn(kLog, "chat: no free name could be looked for to re-encode: {}", started.error().message());
        // No look-up will answer, so the wait is ended here and a new press can start afresh.
        reencode.deadline.reset();
        return;
    }
    reencode.name = std::move(ch.receiver);
}

}  // namespace cw::app::ui
