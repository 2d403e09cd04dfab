/*
 * Keeps the slow work of opening and closing a sound device on a thread of its own. The caller
 * gets a handle and a receiver: the clock, or an empty answer, comes through the receiver, and
 * dropping the handle disconnects the stop channel the thread sleeps on. The flags are shared by
 * both sides, so they remain valid when the handle goes away before the thread does.
 */
#include "app/platform/audio_thread.h"

#include "core/debug_fmt.h"
#include "core/log.h"
#include "core/thread.h"

namespace cw::app::platform::audio {

using player::audio_pipe::AudioClock;

OpenFn OutputThread::spawn_after(std::optional<Receiver<Signal>> previous, OpenFn open) {
    // Held by shared_ptr because OpenFn is a std::function, which accepts only copyable callables.
    auto waiting = previous ? std::make_shared<Receiver<Signal>>(std::move(*previous)) : nullptr;
    return [waiting, open = std::move(open)]() mutable -> Result<AudioOutput, std::string> {
        if (waiting) {
            auto got = waiting->recv_timeout(kPreviousWait);
            if (got.status == RecvStatus::TimedOut)
                log::warn(kTarget, "the previous sound output did not close within {}: opening anyway",
                          debug_fmt::duration(kPreviousWait));
            waiting->reset();
        }
        return open();
    };
}

std::pair<OutputThread, ClockReceiver> OutputThread::spawn_keeping(OpenFn open) {
    auto [stop_tx, stop_rx] = make_channel<Signal>();
    auto [clock_tx, clock_rx] = make_channel<std::optional<AudioClock>>();
    OutputThread handle;
    handle.flags_ = std::make_shared<Flags>();
    auto started = thread::start("audio-output", [open = std::move(open), flags = handle.flags_,
                                                  stop = std::move(stop_rx), result = std::move(clock_tx)]() mutable {
        std::optional<AudioOutput> kept;
        if (auto opened = open()) {
            kept.emplace(std::move(*opened));
        } else {
            log::warn(kTarget, "the sound output could not open ({}): the video plays muted", opened.error());
        }
        // Set after a failed attempt as well: it says that opening is over, which tells the
        // destructor that a join will not wait on it.
        flags->opened = true;
        // Stored before the answer is sent, so whoever receives an empty answer already finds the
        // output marked as failed.
        if (!kept) flags->failed = true;
        std::optional<AudioClock> answer;
        if (kept) answer.emplace(kept->clock);
        if (!result.send(std::move(answer))) flags->failed = true;
        (void)stop.recv();
        // Reached when the handle has dropped its sender; no message is ever sent.
        kept.reset();  // the stream first, then the clock
        flags->ended = true;
    });
    if (!started) {
        log::warn(kTarget, "no thread for the sound output ({}): the video plays muted", started.error().message());
        handle.flags_->ended = true;
        return {std::move(handle), std::move(clock_rx)};  // the sender is gone with the lambda
    }
    handle.handle_.emplace(std::move(started).value());
    handle.stop_.emplace(std::move(stop_tx));
    return {std::move(handle), std::move(clock_rx)};
}

std::pair<OutputThread, ClockReceiver> OutputThread::spawn(std::optional<Receiver<Signal>> previous) {
    return spawn_keeping(spawn_after(std::move(previous), [] { return open_default(); }));
}

bool OutputThread::is_lost() const {
    // An output still opening is not lost. The check for null flags covers a moved-from handle.
    return !handle_ || !flags_ || flags_->failed.load() || flags_->ended.load();
}

OutputThread::~OutputThread() {
    // Must precede the join: the thread waits for this disconnect, and joining first would block
    // forever.
    stop_.reset();
    if (handle_ && handle_->joinable()) {
        if (flags_->opened.load()) {
            handle_->join();
        } else {
            log::info(kTarget, "the sound output is still opening: its thread ends on its own");
            // Without this the jthread's destructor would join and wait for the device. The thread
            // later finds the stop channel disconnected and closes what it opened.
            handle_->detach();
        }
    }
}

}  // namespace cw::app::platform::audio
