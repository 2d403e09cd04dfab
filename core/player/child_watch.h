// Watching a streaming ffmpeg child of a pipe: the reader of its output on a thread of its
// own, the drain that keeps the last 4,096 bytes of its standard error, and the supervision
// that gives the child 500 ms to exit after its output ends and kills and reaps it on every
// way out. The picture and sound pipes share it; each reports the outcome in its own words.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/channel.h"
#include "core/io_error.h"
#include "core/process.h"

namespace cw::player::child_watch {

inline constexpr std::size_t kStderrTail = 4096;
inline constexpr std::size_t kStderrPiece = 1024;
inline constexpr std::chrono::milliseconds kStderrWait{200};
inline constexpr std::chrono::milliseconds kExitGrace{500};
inline constexpr std::chrono::milliseconds kPoll{100};
inline constexpr std::chrono::milliseconds kGracePoll{10};

using Wake = std::monostate;

// How a reader ended: its output ended (also inside a picture or frame), it was stopped
// (or nobody takes what it reads), or reading failed.
struct PumpEnd {
    enum class Kind { EndOfOutput, Stopped, Failed };
    Kind kind = Kind::Stopped;
    IoError error;  // Failed only
};

// Reads the child's standard output (the descriptor) until it ends or is stopped.
using ReadFn = std::function<PumpEnd(int fd)>;
using FailFn = std::function<void(std::string)>;

// What supervision saw.
struct Outcome {
    PumpEnd reader;
    std::optional<int> own_status;  // raw wait status, when the child exited by itself
    std::string stderr_text;        // the tail of its standard error, invalid UTF-8 replaced
};

// Supervises `child` whose standard output and error the caller has not taken: runs `read`
// on an unnamed thread (which closes the output and sends on `wake` at its end), drains the
// standard error, and returns once the reader has ended and the child is reaped. A failing
// exit query is reported through `fail` ("waiting for ffmpeg failed: {}").
Outcome own_child(process::Child& child, ReadFn read, Receiver<Wake>& wake_rx, const Sender<Wake>& wake_tx,
                  const std::atomic<bool>& stop, const FailFn& fail);

// "exit status: 1", or "signal: 11 (SIGSEGV)" for a child ended by a signal.
std::string exit_status_text(int raw_status);

// "ffmpeg failed: {status}: {tail}" (the tail stripped of white space), or without the tail
// when it is empty.
std::string failure_text(int raw_status, std::string_view stderr_text);

// Reads `fd` to its end in pieces of at most 1,024 bytes, keeping the last 4,096 bytes.
std::string read_tail(int fd);

// Reads until `size` bytes are in or the descriptor ends (retrying interrupted reads).
// Gives the count read, or the read error.
Result<std::size_t, IoError> read_full(int fd, std::uint8_t* into, std::size_t size);

}  // namespace cw::player::child_watch
