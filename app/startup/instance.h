// One running copy per user: the first copy holds a lock on "instance.lock" in the data
// folder and listens on "instance.sock" beside it; a second copy sends it one request line
// (raise the window, open a file, quit) instead of opening a window of its own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/channel.h"
#include "core/fd.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::app::instance {

namespace fs = std::filesystem;

inline constexpr const char* kLockName = "instance.lock";
inline constexpr const char* kSocketName = "instance.sock";
inline constexpr std::size_t kMaxSocketPath = 100;  // the socket's path must be shorter
inline constexpr std::size_t kMaxRequest = 16384;   // bytes the listener reads for one request
inline constexpr std::size_t kReadPiece = 1024;
inline constexpr std::chrono::seconds kRequestDeadline{1};
inline constexpr std::chrono::seconds kSendTimeout{2};
inline constexpr std::chrono::milliseconds kStopWait{500};

// A second copy's request.
struct Message {
    enum class Kind { Show, Open, Quit };
    Kind kind = Kind::Show;
    fs::path path;  // Open: always absolute

    static Message show() { return {Kind::Show, {}}; }
    static Message quit() { return {Kind::Quit, {}}; }
    static Message open(fs::path p) { return {Kind::Open, std::move(p)}; }
    bool operator==(const Message&) const = default;
};

// A path made of exactly these bytes.
fs::path path_of_bytes(std::string_view bytes);

// The request line of a message; none for an empty path, a path holding NUL or newline,
// or a line longer than the listener reads.
std::optional<std::string> line(const Message& m);

// The message of one request as the listener received it (at most up to its first
// newline); none when it is to be rejected.
std::optional<Message> parse_request(std::string_view request);

class Listener;

// The held lock; dropping it closes the file, which releases the lock.
struct Guard {
    fs::path dir;
    fd::Fd file;

    // Starts the listener for the guard's data folder; `on_message` runs on the listener
    // thread with each valid request.
    Result<Listener, IoError> listen(std::function<void(Message)> on_message);
};

struct Entered {
    enum class Kind { Acquired, Held, Failed };
    Kind kind = Kind::Failed;
    std::optional<Guard> guard;  // Acquired
    IoError error;               // Failed
};

// Creates the data folder (0700) and the lock file (0600) when missing and takes the
// exclusive lock. A lock file that is not a regular file of ours, or a data folder others
// can write, is a failure.
Entered enter(const fs::path& dir);

enum class LockState { Free, Held, Error };

// Whether another process holds the lock; creates nothing.
LockState lock_held(const fs::path& dir);

// Sends the message to the copy listening in `dir`. The listener must run under our user.
// Refusals of our own ("a path no message can carry", "socket path too long") have the
// kind invalid input.
Result<void, IoError> signal(const fs::path& dir, const Message& m);
// The socket `signal` sends on: the kernel gives up its connect and sends after kSendTimeout,
// so that a copy that stopped reading cannot hold us.
Result<fd::Fd, IoError> sending_socket();

inline bool is_invalid_input(const IoError& e) { return e.is(std::errc::invalid_argument); }

// Waiting for `fd` to be readable until `until` (none: without a deadline), or for `wake` to
// be: Ready, TimedOut or Woken (the wake-up came first). A failure of the wait itself (other
// than an interruption, which waits on) is its error, never a time-out.
enum class Waited { Ready, TimedOut, Woken };
Result<Waited, IoError> wait_readable(int fd, int wake, std::optional<std::chrono::steady_clock::time_point> until);

// The running listener; dropping it stops it.
class Listener {
public:
    struct Shared;
    Listener(std::shared_ptr<Shared> shared, Receiver<char> done, std::jthread thread, fs::path socket)
        : shared_(std::move(shared)), done_(std::move(done)), thread_(std::move(thread)), socket_(std::move(socket)) {}
    Listener(Listener&&) noexcept = default;
    Listener& operator=(Listener&& o) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { stop(); }

    // Wakes the thread, removes the socket file (while it is still ours) and waits at most
    // 500 ms for the thread, which is otherwise left behind; a second call does nothing.
    void stop();
    const fs::path& socket() const { return socket_; }

private:
    std::shared_ptr<Shared> shared_;
    Receiver<char> done_;  // disconnected once the thread has returned
    std::jthread thread_;  // not joinable once taken by the first stop
    fs::path socket_;
};

// The window's repaint handle, set once by the window's creation and read by the listener.
class WindowCell {
public:
    // False when it was set already (the value is dropped).
    bool set(std::function<void()> repaint);
    // Calls the repaint when the cell is set.
    void repaint() const;
    bool is_set() const;

private:
    mutable std::mutex mu_;
    std::function<void()> repaint_;
    bool set_ = false;
};

// What `first` gives the window.
struct FirstCopy {
    Receiver<Message> messages;
    std::optional<Listener> listener;  // absent when it could not start
    Guard guard;
    std::shared_ptr<WindowCell> window_cell;

    FirstCopy(Receiver<Message> m, std::optional<Listener> l, Guard g, std::shared_ptr<WindowCell> c)
        : messages(std::move(m)), listener(std::move(l)), guard(std::move(g)), window_cell(std::move(c)) {}
    FirstCopy(FirstCopy&&) noexcept = default;
    FirstCopy& operator=(FirstCopy&&) noexcept = default;
    // The listener stops before the lock is released.
    ~FirstCopy() { stop_hearing(); }

    // Stops hearing second copies; the window calls it when the close begins. Idempotent.
    void stop_hearing() {
        if (listener) listener->stop();
    }
};

// Starts the listener over the guard; the lock stays held even when it cannot start.
FirstCopy first(Guard guard);

}  // namespace cw::app::instance
