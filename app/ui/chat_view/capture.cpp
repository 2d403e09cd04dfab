// Frame capture for the chat: the player's frame grabbed on "cwr-capture", attached for the
// user's next message or sent to the model in a follow-up turn.
#include <atomic>

#include "app/ui/chat_view/chat_view.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/vision/capture.h"

namespace cw::app::ui::chat_view {

namespace {

constexpr std::uint32_t kCaptureWidth = 1280;
constexpr const char* kCaptureThread = "cwr-capture";

std::string_view purpose_word(CapturePurpose p) { return p == CapturePurpose::Camera ? "camera" : "for the model"; }

}  // namespace

// Runs on the capture thread and works from its arguments alone. The result is either a picture or
// an error text, and the deadline counts from the moment this function starts, not from the click.
CaptureAnswer capture_now(const fs::path& ffmpeg, const fs::path& video, Duration position,
                          std::chrono::nanoseconds deadline, const std::atomic<bool>& cancel) {
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    // One predicate stops the grab for two reasons, a cancel or the deadline, and both come back
    // as Cancelled. The flag is read again below to tell them apart, so that a timeout gets its
    // own message.
    auto got = vision::capture::capture_with(ffmpeg, video, position.as_nanoseconds(), kCaptureWidth, false, [&] {
        return cancel.load() || std::chrono::steady_clock::now() >= give_up;
    });
    if (!got) {
        if (got.error().kind == vision::capture::CaptureError::Kind::Cancelled && !cancel.load())
            return err(std::string("no frame within the deadline"));
        return err(got.error().message());
    }
    attachments::Picture picture{std::move(got.value()), std::nullopt};
    // The thumbnail is made here to keep decoding off the thread that draws. Having none is not a
    // failure: the picture is still returned.
    picture.thumbnail = attachments::thumbnail_pixels(picture.image);
    return picture;
}

void ChatView::set_capture_source(const std::optional<fs::path>& ffmpeg, Duration position) {
    capture_position = position;
    if (!same_place(ffmpeg, ffmpeg_path)) ffmpeg_path = ffmpeg;
}

// Allows one capture at a time. A second request is merely logged, whereas a missing video or
// ffmpeg, or a thread that does not start, also leaves an error message in the chat.
void ChatView::start_capture(Repaint repaint, CapturePurpose purpose, const std::optional<fs::path>& ffmpeg,
                             const std::optional<fs::path>& video, Duration position) {
    if (pending_capture) {
        log::info(kTarget, "chat: a capture is already running; this one is not started");
        return;
    }
    if (!video) {
        messages.push_back(Message::note(Role::Error, i18n::Text::of("Chat.NoVideoForCapture")));
        return;
    }
    if (!ffmpeg) {
        log::warn(kTarget, "chat: no ffmpeg to capture a frame with");
        messages.push_back(Message::note(Role::Error, i18n::Text::of("Chat.CaptureFailed")));
        return;
    }
    auto [tx, rx] = make_channel<CaptureAnswer>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Everything the thread needs is copied or moved into the lambda, so it does not reach into
    // the view. The cancel flag is shared, which keeps it alive for whichever side lets go last.
    auto started = launch(kCaptureThread, [ffmpeg = *ffmpeg, video = *video, position, deadline = capture_deadline,
                                           cancel, tx = std::move(tx), repaint] {
        // The answer is sent before the repaint is requested, so that the frame this causes can
        // find it.
        tx.send(capture_now(ffmpeg, video, position, deadline, *cancel));
        if (repaint) repaint();
    });
    if (!started) {
        log::error(kTarget, "chat: the capture thread did not start: {}", started.error().message());
        messages.push_back(Message::note(Role::Error, i18n::Text::of("Chat.CaptureFailed")));
        return;
    }
    log::info(kTarget, "chat: frame capture started ({})", purpose_word(purpose));
    // Set after the launch has succeeded; a failed start leaves the slot empty and the next
    // request can go ahead.
    pending_capture.emplace(std::move(rx), *video, purpose, std::move(cancel));
}

// Polls without waiting: while the channel is empty the capture stays pending and a later call
// looks again.
void ChatView::take_capture() {
    if (!pending_capture) return;
    Recv<CaptureAnswer> r = pending_capture->answer.try_recv();
    if (r.status == RecvStatus::Empty) return;
    // Video and purpose are copied out because the reset destroys them. Resetting before the
    // outcome is handled frees the slot on every path below, failures included.
    const fs::path video = pending_capture->video;
    const CapturePurpose purpose = pending_capture->purpose;
    pending_capture.reset();
    // A status that is neither Empty nor ok means no answer will come, and is turned into an
    // ordinary failure.
    CaptureAnswer answer = r.ok() ? std::move(*r.value) : CaptureAnswer(err(std::string("the capture thread ended without a frame")));
    if (!answer) {
        log::warn(kTarget, "chat: frame capture failed: {}", log::outside(answer.error()));
        messages.push_back(Message::note(Role::Error, i18n::Text::of("Chat.CaptureFailed")));
        return;
    }
    attachments::Picture picture = std::move(answer.value());
    log::info(kTarget, "chat: frame captured ({} bytes)", picture.image.bytes.size());
    if (purpose == CapturePurpose::Camera) {
        attachments.push(std::move(picture.image), std::move(picture.thumbnail));
        return;
    }
    if (turn) {
        // Another turn started meanwhile: the frame waits for the next message instead.
        log::info(kTarget, "chat: a turn runs, the frame for the model waits in the attachments");
        attachments.push(std::move(picture.image), std::move(picture.thumbnail));
        return;
    }
    messages.push_back(Message::note(Role::Notice, i18n::Text::of("Chat.FrameCaptured")));
    auto [follow, images] = capture_guard.follow_up(std::move(picture.image));
    start_turn(context, std::move(follow), std::move(images), std::nullopt);
    // The turn may not have started, hence the test. It is given the video the frame came from,
    // which need not be the one loaded now.
    if (turn) turn->video = video;
}

}  // namespace cw::app::ui::chat_view
