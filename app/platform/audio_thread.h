// The "audio-output" thread of one sound output: it waits for the previous output to
// close (at most 2 s), opens the device, sends the clock (or nothing) once, and keeps the
// output open until its handle is dropped. The window's thread never waits on the device.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "app/platform/audio.h"
#include "core/channel.h"

namespace cw::app::platform::audio {

inline constexpr std::chrono::seconds kPreviousWait{2};

using Signal = std::monostate;
using OpenFn = std::function<Result<AudioOutput, std::string>()>;
using ClockReceiver = Receiver<std::optional<player::audio_pipe::AudioClock>>;

class OutputThread {
public:
    // Waits for `previous` (a message or a disconnect says it has closed), then opens the
    // default device. Never fails: without a thread the receiver only reports a disconnect.
    static std::pair<OutputThread, ClockReceiver> spawn(std::optional<Receiver<Signal>> previous);
    // `open`, preceded by the wait for the previous output.
    static OpenFn spawn_after(std::optional<Receiver<Signal>> previous, OpenFn open);
    // Starts the thread that runs `open`, reports and keeps the output until stopped.
    static std::pair<OutputThread, ClockReceiver> spawn_keeping(OpenFn open);

    OutputThread(OutputThread&&) noexcept = default;
    OutputThread& operator=(OutputThread&&) = delete;
    OutputThread(const OutputThread&) = delete;
    ~OutputThread();

    // Opening failed, the result was not taken, there is no thread, or it has ended.
    bool is_lost() const;
    bool opened() const { return flags_ && flags_->opened.load(); }
    bool failed() const { return flags_ && flags_->failed.load(); }

private:
    struct Flags {
        std::atomic<bool> opened{false}, failed{false}, ended{false};
    };
    OutputThread() = default;

    std::optional<Sender<Signal>> stop_;
    std::shared_ptr<Flags> flags_;
    std::optional<std::jthread> handle_;
};

}  // namespace cw::app::platform::audio
