/*
 * Decides which copy of the program is the first and carries requests from later copies to it.
 * enter takes a file lock and gives a Guard; first starts a listener over that guard, whose thread
 * accepts one connection at a time, parses a single request and puts it on a channel before asking
 * the window to repaint. On the other side, signal encodes a message as a line and writes it to
 * the socket. The thread and its Listener share a stop flag and an eventfd, which cuts short the
 * thread's waits when stop is called.
 */
#include "app/startup/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/debug_fmt.h"
#include "core/error_fmt.h"
#include "core/log.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::app::instance {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "Clipwright::instance";

IoError invalid_input(std::string text) {
    return IoError::with_text(std::make_error_code(std::errc::invalid_argument), std::move(text));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Newline ends a request and NUL would end the path early in system calls, so neither can be part
// of a path that is sent or accepted.
bool carries(std::string_view bytes) {
    return !bytes.empty() && bytes.find('\0') == std::string_view::npos && bytes.find('\n') == std::string_view::npos;
}

// Every missing folder of the path, each created 0700.
Result<void, IoError> make_folders(const fs::path& dir) {
    fs::path sofar;
    for (const auto& part : dir) {
        sofar /= part;
        if (part == "/" || part.empty()) continue;
        // EEXIST is the normal case for the upper folders. It also comes back when a plain file
        // has the last name, which the O_DIRECTORY open in open_data_folder then refuses.
        if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return err(IoError::from_errno());
    }
    return {};
}

// The data folder, opened, when it is a folder of ours that no other user can write.
Result<fd::Fd, IoError> open_data_folder(const fs::path& dir) {
    fd::Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return err(IoError::from_errno());
    // The checks look at the opened descriptor, not the path again, so the folder that passes them
    // is the same one in which enter then opens the lock file.
    struct stat st;
    if (::fstat(folder.get(), &st) != 0) return err(IoError::from_errno());
    if (st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH))
        return err(IoError::with_text(std::make_error_code(std::errc::permission_denied),
                                      fmt::format("{} is not a private folder of this user", dir.string())));
    return folder;
}

// "instance.lock" in the folder: a regular file of ours, never through a link, never
// blocking on a FIFO.
Result<fd::Fd, IoError> open_lock(int folder, bool create) {
    // O_CLOEXEC matters for the lock itself: a flock belongs to the open file, so a program
    // started from here that inherited the descriptor would keep the lock held after this copy had
    // ended.
    int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
    fd::Fd file(::openat(folder, kLockName, flags, 0600));
    if (!file) return err(IoError::from_errno());
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return err(IoError::from_errno());
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return err(IoError::with_text(std::make_error_code(std::errc::permission_denied),
                                      fmt::format("{} is not a regular file of this user", kLockName)));
    return file;
}

// Repeats only after a signal interrupted the call; on any other failure errno is left as flock
// set it, and the callers tell a held lock from an error by it.
int flock_retrying(int fd, int op) {
    int r;
    while ((r = ::flock(fd, op)) != 0 && errno == EINTR) {
    }
    return r;
}

Result<sockaddr_un, IoError> socket_address(const fs::path& socket) {
    // Zeroed first, so the copied path is followed by a NUL. With the limit of 100, a path of 99
    // bytes fits and one of 100 is refused before the copy.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& s = socket.native();
    if (s.size() >= kMaxSocketPath) return err(invalid_input("socket path too long"));
    std::memcpy(addr.sun_path, s.data(), s.size());
    return addr;
}

// Asks the kernel for the user at the other end of a connected socket, so the answer does not
// depend on anything the peer writes. Both sides use it: signal before sending, read_request
// before reading.
Result<uid_t, IoError> peer_uid(int sock) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return err(IoError::from_errno());
    return cred.uid;
}

}  // namespace

fs::path path_of_bytes(std::string_view bytes) { return fs::path(std::string(bytes)); }

std::optional<std::string> line(const Message& m) {
    switch (m.kind) {
    case Message::Kind::Show: return std::string("show\n");
    case Message::Kind::Quit: return std::string("quit\n");
    case Message::Kind::Open: break;
    }
    // Paths travel as hex because a file name may hold bytes that are not UTF-8, while
    // parse_request takes only valid UTF-8 lines. For example, "/a" becomes "openhex 2f61" and a
    // newline.
    const std::string& p = m.path.native();
    if (!carries(p)) return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "openhex ";
    // The sum is the 8 bytes of the prefix, two digits for each byte and the newline. A path of
    // 8187 bytes gives 16383 and is sent; one of 8188 gives 16385 and is refused.
    if (out.size() + 2 * p.size() + 1 > kMaxRequest) return std::nullopt;
    for (unsigned char c : p) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    out += '\n';
    return out;
}

std::optional<Message> parse_request(std::string_view request) {
    // This covers the line as received, not the bytes that hex digits decode to, so a path in
    // another encoding still gets through by "openhex".
    if (!utf8::is_valid(request)) return std::nullopt;
    if (!request.empty() && request.back() == '\n') request.remove_suffix(1);
    if (request.empty()) return std::nullopt;
    if (request == "show") return Message::show();
    if (request == "quit") return Message::quit();
    constexpr std::string_view hex = "openhex ", text = "open ";
    if (request.starts_with(hex)) {
        std::string_view digits = request.substr(hex.size());
        if (digits.empty() || digits.size() % 2) return std::nullopt;
        std::string bytes;
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            bytes += static_cast<char>(hi * 16 + lo);
        }
        // carries has already refused an empty string when the first byte is looked at. A relative
        // path is rejected because it would be resolved against this copy's working folder, not
        // the sender's.
        if (!carries(bytes) || bytes[0] != '/') return std::nullopt;
        return Message::open(path_of_bytes(bytes));
    }
    if (request.starts_with(text)) {
        std::string_view t = request.substr(text.size());
        if (!carries(t) || t[0] != '/') return std::nullopt;
        return Message::open(path_of_bytes(t));
    }
    return std::nullopt;
}

Entered enter(const fs::path& dir) {
    auto failed = [](IoError e) { return Entered{Entered::Kind::Failed, std::nullopt, std::move(e)}; };
    if (auto made = make_folders(dir); !made) return failed(made.error());
    auto folder = open_data_folder(dir);
    if (!folder) return failed(folder.error());
    auto file = open_lock(folder->get(), true);
    if (!file) return failed(file.error());
    // Never waits: a lock in other hands answers EWOULDBLOCK at once, which is reported as Held
    // rather than as a failure. On success the open file moves into the Guard, since closing it
    // would give the lock up.
    if (flock_retrying(file->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Entered{Entered::Kind::Held, std::nullopt, {}};
        return failed(IoError::from_errno());
    }
    return Entered{Entered::Kind::Acquired, Guard{dir, std::move(file.value())}, {}};
}

// Tests the lock by trying to take it; the descriptor closes on return, which drops a lock just
// obtained. A missing folder or lock file gives Error, not Free.
LockState lock_held(const fs::path& dir) {
    fd::Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return LockState::Error;
    auto file = open_lock(folder.get(), false);
    if (!file) return LockState::Error;
    // Shared, so that two probes never see each other as the running copy.
    if (flock_retrying(file->get(), LOCK_SH | LOCK_NB) == 0) return LockState::Free;
    return errno == EWOULDBLOCK ? LockState::Held : LockState::Error;
}

Result<fd::Fd, IoError> sending_socket() {
    fd::Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return err(IoError::from_errno());
    // On a Unix socket this limit also covers a connect that waits for room in the listener's
    // queue. Such a time-out is reported as EAGAIN, which signal turns into ETIMEDOUT.
    timeval tv{static_cast<time_t>(kSendTimeout.count()), 0};
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return err(IoError::from_errno());
    return sock;
}

Result<void, IoError> signal(const fs::path& dir, const Message& m) {
    auto text = line(m);
    if (!text) return err(invalid_input("a path no message can carry"));
    auto addr = socket_address(dir / kSocketName);
    if (!addr) return err(addr.error());
    auto made = sending_socket();
    if (!made) return err(made.error());
    const fd::Fd sock = std::move(*made);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0)
        return err(IoError::from_errno(errno == EAGAIN ? ETIMEDOUT : errno));
    auto uid = peer_uid(sock.get());
    if (!uid) return err(uid.error());
    // Checked before the first byte goes out, so a path is not disclosed to a process of another
    // user.
    if (uid.value() != ::geteuid())
        return err(IoError::with_text(std::make_error_code(std::errc::permission_denied),
                                      "the socket belongs to another user"));
    // One send may take only part of the line, so the rest is sent in further rounds. MSG_NOSIGNAL
    // makes a closed peer an EPIPE error instead of a SIGPIPE that could end the process.
    std::string_view rest = *text;
    while (!rest.empty()) {
        ssize_t n = ::send(sock.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(IoError::from_errno(errno == EAGAIN ? ETIMEDOUT : errno));
        }
        if (n == 0) return err(IoError::general("failed to write whole buffer"));
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::shutdown(sock.get(), SHUT_WR) != 0) return err(IoError::from_errno());
    return {};
}

// ---- the listener ----------------------------------------------------------------------

struct Listener::Shared {
    // Set before the eventfd is written. Both the Listener and its thread own this structure, so a
    // thread that stop leaves behind still finds the flag and the descriptor alive.
    std::atomic<bool> stop{false};
    fd::Fd wake;  // eventfd: readable once the stop is asked for
    // With the inode number, identifies the socket file that bind made, so stop can tell it from a
    // later file of the same name.
    dev_t socket_dev = 0;
    ino_t socket_ino = 0;
};

Result<Waited, IoError> wait_readable(int fd, int wake, std::optional<Clock::time_point> until) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        timespec ts{};
        timespec* limit = nullptr;
        if (until) {
            // Worked out anew in each round, so interruptions by signals do not push the deadline
            // back. A deadline already past gives TimedOut without a poll, even if data is
            // waiting.
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*until - Clock::now());
            if (left <= std::chrono::nanoseconds::zero()) return Waited::TimedOut;
            left = std::max(left, std::chrono::nanoseconds(1000));
            // ppoll takes whole seconds and the remainder apart: 1.5 s left becomes 1 and
            // 500,000,000.
            ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
            ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
            limit = &ts;
        }
        int r = ::ppoll(fds, 2, limit, nullptr);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return err(IoError::from_errno());
        // Looked at before the other descriptor, so a stop wins when both are ready. Ready can
        // also mean an error or hang-up on `fd`, which the caller's next read or accept then
        // meets.
        if (fds[1].revents) return Waited::Woken;
        if (r == 0) return Waited::TimedOut;
        return Waited::Ready;
    }
}

namespace {

// The request of one connection, or none when it is rejected or the stop came first.
std::optional<Message> read_request(int conn, int wake, Clock::time_point accepted) {
    auto uid = peer_uid(conn);
    if (!uid || uid.value() != ::geteuid()) return std::nullopt;
    // One deadline for the whole request, counted from the accept: a sender that trickles single
    // bytes cannot hold the listener, which serves nobody else meanwhile, for longer.
    const auto deadline = accepted + kRequestDeadline;
    std::string buf;
    for (;;) {
        auto waited = wait_readable(conn, wake, deadline);
        if (!waited || *waited != Waited::Ready) return std::nullopt;
        char piece[kReadPiece];
        ssize_t n = ::read(conn, piece, sizeof piece);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return std::nullopt;
        // The sender closed its side without a newline; what has arrived is taken as the request,
        // and an empty buffer is rejected by the parser.
        if (n == 0) return parse_request(buf);
        buf.append(piece, static_cast<std::size_t>(n));
        // Tested before the newline is looked for, so bytes after the first line count towards the
        // limit too. Otherwise they are ignored.
        if (buf.size() > kMaxRequest) return std::nullopt;
        if (auto nl = buf.find('\n'); nl != std::string::npos) return parse_request(std::string_view(buf).substr(0, nl + 1));
    }
}

void listen_loop(fd::Fd sock, std::shared_ptr<Listener::Shared> shared, Sender<char> done,
                 std::function<void(Message)> on_message) {
    bool warned = false;
    bool wait_failed_logged = false;
    while (!shared->stop.load()) {
        auto w = wait_readable(sock.get(), shared->wake.get(), std::nullopt);
        if ((w && *w == Waited::Woken) || shared->stop.load()) break;
        if (!w) {
            // A wait that fails (no memory for it, say) is tried again after a pause, and
            // said once, rather than taken for a quiet socket and asked again at once.
            if (!wait_failed_logged) {
                wait_failed_logged = true;
                log::warn(kTarget, "the instance socket cannot be waited on: {}", w.error().message());
            }
            (void)wait_readable(shared->wake.get(), shared->wake.get(), Clock::now() + std::chrono::milliseconds(100));
            continue;
        }
        if (*w != Waited::Ready) continue;
        // Non-blocking on both sides: a connection that is gone again by now cannot block the
        // accept, and a read with nothing to fetch returns to the wait with its deadline.
        fd::Fd conn(::accept4(sock.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        auto accepted = Clock::now();
        if (shared->stop.load()) break;  // closes the connection unread
        if (!conn) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            // A failed accept: pause 100 ms, or less when the stop comes.
            (void)wait_readable(shared->wake.get(), shared->wake.get(), Clock::now() + std::chrono::milliseconds(100));
            continue;
        }
        if (auto m = read_request(conn.get(), shared->wake.get(), accepted)) {
            on_message(std::move(*m));
        } else if (!shared->stop.load() && !warned) {
            // Said once for the listener's life, so repeated bad requests cannot fill the log.
            warned = true;
            log::warn(kTarget, "an unknown, oversized, late or unauthenticated instance message was ignored");
        }
    }
    // Nothing is ever sent on this channel; dropping its sender is the sign that stop waits for.
    done.reset();
}

}  // namespace

// Needs the lock held: the unlink below removes a socket file left by an earlier copy, which would
// make bind fail, and without the lock it could take away the socket of a running one.
Result<Listener, IoError> Guard::listen(std::function<void(Message)> on_message) {
    fs::path path = dir / kSocketName;
    auto addr = socket_address(path);
    if (!addr) return err(addr.error());
    ::unlink(path.c_str());
    fd::Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock) return err(IoError::from_errno());
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) != 0)
        return err(IoError::from_errno());
    auto shared = std::make_shared<Listener::Shared>();
    struct stat st;
    // Private before anyone can connect; remembered so that only our own file is removed.
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0) {
        // The error is taken before the clean-up, because unlink may overwrite errno.
        IoError e = IoError::from_errno();
        ::unlink(path.c_str());
        return err(e);
    }
    shared->socket_dev = st.st_dev;
    shared->socket_ino = st.st_ino;
    // Connections are refused until this call, which is why the file's mode is set and its
    // identity recorded first.
    if (::listen(sock.get(), SOMAXCONN) != 0) {
        IoError e = IoError::from_errno();
        ::unlink(path.c_str());
        return err(e);
    }
    shared->wake = fd::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared->wake) {
        IoError e = IoError::from_errno();
        ::unlink(path.c_str());
        return err(e);
    }
    auto [tx, rx] = make_channel<char>();
    auto t = thread::start("cwr-instance", [sock = std::move(sock), shared, tx = std::move(tx),
                                            on_message = std::move(on_message)]() mutable {
        listen_loop(std::move(sock), std::move(shared), std::move(tx), std::move(on_message));
    });
    if (!t) {
        ::unlink(path.c_str());
        return err(std::move(t).error());
    }
    return Listener(std::move(shared), std::move(rx), std::move(t).value(), std::move(path));
}

Listener& Listener::operator=(Listener&& o) noexcept {
    if (this != &o) {
        // The old thread must be stopped here: assigning over a joinable jthread joins it, with no
        // time limit and without the eventfd being written.
        stop();
        shared_ = std::move(o.shared_);
        done_ = std::move(o.done_);
        thread_ = std::move(o.thread_);
        socket_ = std::move(o.socket_);
    }
    return *this;
}

void Listener::stop() {
    // Also covers a moved-from Listener, whose shared_ is null and must not be reached.
    if (!thread_.joinable()) return;
    shared_->stop.store(true);
    // The thread never reads the counter back, so the eventfd stays readable and a wait begun
    // after this point sees the stop as well.
    std::uint64_t one = 1;
    (void)!::write(shared_->wake.get(), &one, sizeof one);
    // The name may by now belong to another socket, so the file is removed only when device and
    // inode match those recorded by listen.
    struct stat st;
    if (::lstat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == shared_->socket_dev &&
        st.st_ino == shared_->socket_ino)
        ::unlink(socket_.c_str());
    // A jthread has no join with a time limit, so the channel is waited on instead; once it is
    // disconnected the thread is at its end and the join is short.
    if (done_.recv_timeout(kStopWait).status == RecvStatus::Disconnected) {
        thread_.join();
    } else {
        log::warn(kTarget, "instance thread still running after {}, left behind",
                  debug_fmt::duration(std::chrono::duration_cast<std::chrono::nanoseconds>(kStopWait)));
        // Without this the jthread's destructor would join and wait for the thread after all.
        thread_.detach();
    }
}

bool WindowCell::set(std::function<void()> repaint) {
    std::lock_guard lk(mu_);
    if (set_) return false;
    repaint_ = std::move(repaint);
    // Kept apart from repaint_, so that even an empty function counts as set and a second call is
    // refused.
    set_ = true;
    return true;
}

void WindowCell::repaint() const {
    std::function<void()> r;
    {
        std::lock_guard lk(mu_);
        if (!set_) return;
        // Copied under the lock and called outside it, so a repaint that takes its own locks or
        // comes back to this cell cannot deadlock.
        r = repaint_;
    }
    if (r) r();
}

bool WindowCell::is_set() const {
    std::lock_guard lk(mu_);
    return set_;
}

FirstCopy first(Guard guard) {
    auto [tx, rx] = make_channel<Message>();
    auto cell = std::make_shared<WindowCell>();
    // The message is queued before the repaint, so the window finds it when it wakes. Until the
    // window has set the cell the repaint does nothing, and the message waits in the channel.
    auto listener = guard.listen([tx = std::move(tx), cell](Message m) {
        (void)tx.send(std::move(m));
        cell->repaint();
    });
    std::optional<Listener> heard;
    if (listener) {
        heard.emplace(std::move(listener.value()));
    } else {
        log::warn("Clipwright", "second copies will not be heard ({})", listener.error().message());
    }
    return FirstCopy(std::move(rx), std::move(heard), std::move(guard), std::move(cell));
}

}  // namespace cw::app::instance
