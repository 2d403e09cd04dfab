#include "app/startup/instance.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "core/process.h"
#include "support/children.h"
#include "support/log_capture.h"
#include "support/skip.h"
#include "support/tempdir.h"
#include "support/wait.h"

using namespace cw;
using namespace cw::app::instance;
using namespace std::chrono_literals;
using cw::test::TempDir;
using cw::test::write_bytes;
namespace fs = std::filesystem;

extern char** environ;

namespace {

Guard acquire(const fs::path& dir) {
    auto e = enter(dir);
    EXPECT_EQ(e.kind, Entered::Kind::Acquired) << e.error.message();
    return std::move(*e.guard);
}

// A raw client: connects, writes the bytes, closes its writing side.
fd::Fd send_raw(const fs::path& socket, std::string_view bytes, bool close_writing = true) {
    fd::Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket.c_str());
    EXPECT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    if (!bytes.empty()) {
        EXPECT_TRUE(fd::write_all(s.get(), bytes).has_value());
    }
    if (close_writing) ::shutdown(s.get(), SHUT_WR);
    return s;
}

struct Heard {
    TempDir dir{"cw-inst"};
    Channel<Message> ch = make_channel<Message>();
    std::optional<Guard> guard;
    std::optional<Listener> listener;

    Heard() {
        guard.emplace(acquire(dir.path()));
        auto l = guard->listen([tx = ch.sender](Message m) { (void)tx.send(std::move(m)); });
        EXPECT_TRUE(l.has_value()) << l.error().message();
        listener.emplace(std::move(l.value()));
        ch.sender.reset();
    }
    fs::path socket() const { return dir / "instance.sock"; }
    std::optional<Message> next(std::chrono::milliseconds wait = cw::test::kPatience) {
        auto r = ch.receiver.recv_timeout(wait);
        return r.ok() ? std::move(r.value) : std::nullopt;
    }
};

std::string mode_of(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%o", st.st_mode & 07777);
    return buf;
}

}  // namespace

TEST(InstanceLine, WriterAndReaderAgree) {
    EXPECT_EQ(line(Message::show()), "show\n");
    EXPECT_EQ(line(Message::quit()), "quit\n");
    EXPECT_EQ(line(Message::open("/tmp/a.mp4")), "openhex 2f746d702f612e6d7034\n");
    const std::string odd = "/v \xff\x01\xe9.mp4";
    auto l = line(Message::open(path_of_bytes(odd)));
    ASSERT_TRUE(l);
    EXPECT_EQ(parse_request(*l), Message::open(path_of_bytes(odd)));
    // No line: empty, NUL, newline, or longer than the reader takes.
    for (std::string p : {std::string(), std::string("/a\nb"), std::string("/a\0b", 4)})
        EXPECT_FALSE(line(Message::open(path_of_bytes(p)))) << p;
    std::string longest = "/" + std::string((kMaxRequest - 9) / 2 - 1, 'x');  // "openhex " + hex + "\n" fits
    ASSERT_TRUE(line(Message::open(longest)));
    EXPECT_LE(line(Message::open(longest))->size(), kMaxRequest);
    EXPECT_FALSE(line(Message::open(longest + "xx")));
}

TEST(InstanceListener, RequestsOverRealSockets) {
    auto& log = cw::test::fresh_log_capture();
    Heard h;
    const auto tmp_a = Message::open("/tmp/a.mp4");
    const auto rejected = std::optional<Message>();
    struct Case {
        std::string bytes;
        std::optional<Message> expected;
    } cases[] = {
        {"show", Message::show()},
        {"show\n", Message::show()},
        {"show\r\n", rejected},
        {"SHOW\n", rejected},
        {" show\n", rejected},
        {"quit\nshow\n", Message::quit()},
        {"show\n\xff\xff", Message::show()},
        {"openhex 2f746d702f612e6d7034\n", tmp_a},
        {"openhex 2F746D702F612E6D7034\n", tmp_a},
        {"openhex 2fff\n", Message::open(path_of_bytes("/\xff"))},
        {"openhex 2f7\n", rejected},
        {"openhex 2g\n", rejected},
        {"openhex 2f0a61\n", rejected},
        {"openhex 2f0061\n", rejected},
        {"openhex 612e6d7034\n", rejected},
        {"openhex \n", rejected},
        {"openhex\n", rejected},
        {"open /tmp/a b.mp4\n", Message::open("/tmp/a b.mp4")},
        {"open a.mp4\n", rejected},
        {"open \n", rejected},
        {std::string("open /a\0b\n", 10), rejected},
        {"open /a\xff\n", rejected},
        {"\n", rejected},
        {"", rejected},
        {"open /" + std::string(kMaxRequest - 7, 'x') + "\n", Message::open("/" + std::string(kMaxRequest - 7, 'x'))},
        {std::string(kMaxRequest + 1, 'x'), rejected},
        {"open /" + std::string(kMaxRequest, 'x') + "\n", rejected},
    };
    const auto sentinel = Message::open("/sentinel");
    for (const auto& c : cases) {
        std::string shown = c.bytes.substr(0, 40);
        send_raw(h.socket(), c.bytes);
        ASSERT_TRUE(signal(h.dir.path(), sentinel).has_value());
        auto got = h.next();
        ASSERT_TRUE(got) << shown;
        if (c.expected) {
            EXPECT_EQ(*got, *c.expected) << shown;
            got = h.next();
            ASSERT_TRUE(got) << shown;
        }
        EXPECT_EQ(*got, sentinel) << shown;
    }
    // Many rejections, one warning.
    EXPECT_EQ(log.count("an unknown, oversized, late or unauthenticated instance message was ignored"), 1u);
}

TEST(InstanceListener, SilentClientIsDroppedAfterOneSecond) {
    cw::test::fresh_log_capture();
    Heard h;
    auto silent = send_raw(h.socket(), "sho", false);
    auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(signal(h.dir.path(), Message::show()).has_value());
    auto got = h.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Message::show());
    EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms);
    // The silent client's connection was closed by the listener.
    char c;
    EXPECT_EQ(::read(silent.get(), &c, 1), 0);
    EXPECT_EQ(cw::test::log_capture().count("an unknown, oversized, late or unauthenticated instance message was ignored"), 1u);
}

TEST(InstanceListener, FilesAreCreatedPrivate) {
    TempDir root;
    ::umask(022);
    fs::path dir = root / "a" / "b" / "Clipwright";
    {
        Guard g = acquire(dir);
        EXPECT_EQ(mode_of(root / "a"), "700");
        EXPECT_EQ(mode_of(dir), "700");
        EXPECT_EQ(mode_of(dir / "instance.lock"), "600");
        auto l = g.listen([](Message) {});
        ASSERT_TRUE(l.has_value());
        EXPECT_EQ(mode_of(dir / "instance.sock"), "600");
        l->stop();
        EXPECT_EQ(mode_of(dir / "instance.sock"), "missing");
    }
    EXPECT_EQ(mode_of(dir / "instance.lock"), "600");  // stays on disk
    EXPECT_EQ(lock_held(dir), LockState::Free);
}

TEST(InstanceLock, PlantedFilesAreRefused) {
    TempDir root;
    write_bytes(root / "target", "keep");
    struct Case {
        const char* name;
        void (*plant)(const fs::path& dir, const fs::path& root);
    } cases[] = {
        {"link to a file", [](const fs::path& d, const fs::path& r) { fs::create_symlink(r / "target", d / "instance.lock"); }},
        {"dangling link", [](const fs::path& d, const fs::path& r) { fs::create_symlink(r / "none", d / "instance.lock"); }},
        {"FIFO", [](const fs::path& d, const fs::path&) { ASSERT_EQ(::mkfifo((d / "instance.lock").c_str(), 0600), 0); }},
        {"folder", [](const fs::path& d, const fs::path&) { fs::create_directory(d / "instance.lock"); }},
        {"world-writable data folder", [](const fs::path& d, const fs::path&) { ::chmod(d.c_str(), 0777); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::path dir = root / ("d" + std::to_string(n++));
        fs::create_directory(dir);
        c.plant(dir, root.path());
        auto e = enter(dir);
        EXPECT_EQ(e.kind, Entered::Kind::Failed) << c.name;
        if (std::string(c.name) != "world-writable data folder") {
            EXPECT_EQ(lock_held(dir), LockState::Error) << c.name;
        }
    }
    EXPECT_EQ(cw::test::read_bytes(root / "target"), "keep");
    EXPECT_FALSE(fs::exists(root / "none"));
    // Nothing there: the probe creates nothing.
    EXPECT_EQ(lock_held(root / "nothing"), LockState::Error);
    EXPECT_FALSE(fs::exists(root / "nothing"));
}

TEST(InstanceLock, PlantedSocketLinkIsReplacedWithoutTouchingItsTarget) {
    TempDir root;
    write_bytes(root / "target", "keep");
    fs::path dir = root / "Clipwright";
    Guard g = acquire(dir);
    fs::create_symlink(root / "target", dir / "instance.sock");
    auto l = g.listen([](Message) {});
    ASSERT_TRUE(l.has_value()) << l.error().message();
    EXPECT_EQ(mode_of(dir / "instance.sock"), "600");
    EXPECT_EQ(cw::test::read_bytes(root / "target"), "keep");
    // Someone else's socket now at the path: the stop leaves it alone.
    ::unlink((dir / "instance.sock").c_str());
    fd::Fd other(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir / "instance.sock").c_str());
    ASSERT_EQ(::bind(other.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    l->stop();
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "instance.sock")));
}

TEST(InstanceLock, ForeignHolderAndChildren) {
    TempDir root;
    fs::path dir = root / "Clipwright";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    {
        // util-linux flock as another program holding the lock.
        // flock runs the sleep as its own child: both go in a group of their own, ended together.
        auto cmd = process::command("flock").arg("-n", (dir / "instance.lock").string(), "sleep", "60");
        cmd.add_pre_exec({[](std::intptr_t) { return ::setpgid(0, 0) == 0 ? 0 : errno; }, 0});
        auto started = process::spawn_retrying(cmd);
        ASSERT_TRUE(started.has_value());
        process::ChildGuard holder(std::move(started.value()));
        struct GroupKill {
            pid_t group;
            ~GroupKill() { ::kill(-group, SIGKILL); }
        } end_group{holder->id()};
        EXPECT_TRUE(cw::test::wait_until([&] { return lock_held(dir) == LockState::Held; }));
        EXPECT_EQ(enter(dir).kind, Entered::Kind::Held);
        // Probes are shared locks: a probe never makes another probe see a holder.
        EXPECT_EQ(lock_held(dir), LockState::Held);
    }
    // The killed sleep lets go once the kernel has finished it.
    EXPECT_TRUE(cw::test::wait_until([&] { return lock_held(dir) == LockState::Free; }));

    // Children started while the lock is held do not keep it once we let go: neither one
    // started by the process module nor one started by a bare posix_spawn.
    std::optional<process::ChildGuard> child;
    pid_t bare = -1;
    {
        Guard g = acquire(dir);
        auto cmd = process::command("/bin/sleep").arg("60");
        auto started = process::spawn_retrying(cmd);
        ASSERT_TRUE(started.has_value());
        child.emplace(std::move(started.value()));
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        ASSERT_EQ(::posix_spawn(&bare, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    }
    // A child holds a copy of the descriptor from its start until its exec closes it.
    EXPECT_TRUE(cw::test::wait_until([&] { return lock_held(dir) == LockState::Free; }));
    EXPECT_EQ(enter(dir).kind, Entered::Kind::Acquired);
    child.reset();
    ::kill(bare, SIGKILL);
    ::waitpid(bare, nullptr, 0);
    cw::test::expect_no_children();
}

TEST(InstanceSocket, PathOfOneHundredBytesIsRefusedAtBothEnds) {
    auto& log = cw::test::fresh_log_capture();
    TempDir root;
    std::string name(100 - (root.path().native().size() + 1) - std::strlen("/instance.sock"), 'd');
    fs::path dir = root / name;
    ASSERT_EQ((dir / "instance.sock").native().size(), 100u);
    FirstCopy fc = first(acquire(dir));
    EXPECT_FALSE(fc.listener);
    EXPECT_TRUE(log.has(log::Level::Warn, "Clipwright", "second copies will not be heard (socket path too long)"));
    EXPECT_EQ(fc.messages.try_recv().status, RecvStatus::Disconnected);
    EXPECT_EQ(lock_held(dir), LockState::Held);  // still the first copy
    auto sent = signal(dir, Message::show());
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message(), "socket path too long");
    EXPECT_TRUE(is_invalid_input(sent.error()));
    // 99 bytes work.
    fs::path shorter = root / name.substr(1);
    FirstCopy ok = first(acquire(shorter));
    ASSERT_TRUE(ok.listener);
    EXPECT_TRUE(signal(shorter, Message::show()).has_value());
}

TEST(InstanceSocket, ClientErrors) {
    TempDir root;
    auto none = signal(root.path(), Message::show());
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(none.error().is(std::errc::no_such_file_or_directory));
    auto carried = signal(root.path(), Message::open(path_of_bytes("/a\nb")));
    ASSERT_FALSE(carried.has_value());
    EXPECT_EQ(carried.error().message(), "a path no message can carry");
    EXPECT_TRUE(is_invalid_input(carried.error()));
    // A stale socket file: nobody listens.
    fd::Fd s(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (root / "instance.sock").c_str());
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    s.reset();
    auto stale = signal(root.path(), Message::show());
    ASSERT_FALSE(stale.has_value());
    EXPECT_TRUE(stale.error().is(std::errc::connection_refused));
}

TEST(InstanceFirstCopy, MessagesArriveWithARepaint) {
    TempDir root;
    FirstCopy fc = first(acquire(root.path()));
    ASSERT_TRUE(fc.listener);
    std::atomic<int> repaints{0};
    EXPECT_TRUE(fc.window_cell->set([&] { ++repaints; }));
    EXPECT_FALSE(fc.window_cell->set([] {}));
    ASSERT_TRUE(signal(root.path(), Message::open("/v.mp4")).has_value());
    auto got = fc.messages.recv_timeout(cw::test::kPatience);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got.value, Message::open("/v.mp4"));
    EXPECT_TRUE(cw::test::wait_until([&] { return repaints.load() > 0; }));
    EXPECT_EQ(repaints.load(), 1);
    // Stopping twice; afterwards nobody listens and the socket is gone.
    fc.stop_hearing();
    fc.stop_hearing();
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "instance.sock")));
    EXPECT_FALSE(signal(root.path(), Message::show()).has_value());
    EXPECT_EQ(lock_held(root.path()), LockState::Held);
}

TEST(InstanceListener, ThreadStuckInItsCallbackIsLeftBehind) {
    auto& log = cw::test::fresh_log_capture();
    TempDir root;
    Guard g = acquire(root.path());
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<std::atomic<bool>> alive = finished;
    std::promise<void> release;
    // The callback returns when the test releases it, or on its own after the test's patience,
    // so a stop that waited for it fails below instead of hanging.
    auto l = g.listen([entered, finished, released = release.get_future().share()](Message) {
        *entered = true;
        released.wait_for(cw::test::kPatience);
        *finished = true;
    });
    ASSERT_TRUE(l.has_value());
    ASSERT_TRUE(signal(root.path(), Message::show()).has_value());
    ASSERT_TRUE(cw::test::wait_until([&] { return entered->load(); }));
    l->stop();
    EXPECT_FALSE(*finished) << "stop returned while the callback was still running";
    EXPECT_TRUE(log.has(log::Level::Warn, "Clipwright::instance", "instance thread still running after 500ms, left behind"));
    release.set_value();
    finished.reset();
    // The thread ends (dropping its callback) once the callback returns, before the test ends.
    EXPECT_TRUE(cw::test::wait_until([&] { return alive.expired(); }));
}

// As root: a peer of another user is refused at both ends.
TEST(InstanceSocket, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) CW_SKIP() << "needs root to act as uid 65534";
    auto& log = cw::test::fresh_log_capture();
    Heard h;
    ::chmod(h.dir.path().c_str(), 0711);
    ::chmod(h.socket().c_str(), 0666);  // let the other user reach it: only the credentials refuse
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        // Straight to the listener, which must refuse us.
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, h.socket().c_str());
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(5);
        // The listener may have closed on us already: no broken-pipe signal.
        (void)::send(s, "show\n", 5, MSG_NOSIGNAL);
        ::close(s);
        auto r = signal(h.dir.path(), Message::show());
        // Our side checks the listener: root is not uid 65534.
        ::_exit(!r && r.error().is(std::errc::permission_denied) ? 0 : 4);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    ASSERT_TRUE(signal(h.dir.path(), Message::quit()).has_value());
    auto got = h.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Message::quit());  // the foreign "show" never arrived
    EXPECT_EQ(log.count("an unknown, oversized, late or unauthenticated instance message was ignored"), 1u);
}

// The kernel is told to give up a connect or a send after 2 s: a copy that stopped reading
// cannot hold the second copy.
TEST(InstanceSocket, SendsGiveUpAfterTwoSeconds) {
    auto made = sending_socket();
    ASSERT_TRUE(made) << made.error().message();
    timeval tv{};
    socklen_t size = sizeof tv;
    ASSERT_EQ(::getsockopt(made->get(), SOL_SOCKET, SO_SNDTIMEO, &tv, &size), 0);
    EXPECT_EQ(tv.tv_sec, 2);
    EXPECT_EQ(tv.tv_usec, 0);
}

// A listener that never accepts, its queue full: the kernel's time-out ends the connect, and
// the client reports it as timed out instead of hanging.
TEST(InstanceSocket, ClientGivesUpOnAFullQueue) {
    TempDir root;
    fd::Fd deaf(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (root / "instance.sock").c_str());
    ASSERT_EQ(::bind(deaf.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(deaf.get(), 0), 0);
    std::vector<fd::Fd> queued;
    for (int i = 0; i < 8; ++i) {
        fd::Fd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
        if (::connect(c.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
        queued.push_back(std::move(c));
    }
    auto sent = signal(root.path(), Message::show());
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().is(std::errc::timed_out)) << sent.error().message();
    EXPECT_FALSE(is_invalid_input(sent.error()));  // one failed attempt: the caller tries again
}

// The probe takes a shared lock: another probe at the same moment does not look like a
// running copy to it.
TEST(InstanceLock, ProbeIsSharedWithOtherProbes) {
    TempDir root;
    { Guard g = acquire(root.path()); }
    fd::Fd other_probe(::open((root / "instance.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(other_probe.get(), LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(lock_held(root.path()), LockState::Free);
}

// As root: a lock file or data folder of another user is refused.
TEST(InstanceLock, FilesOfAnotherUserAreRefused) {
    if (::geteuid() != 0) CW_SKIP() << "needs root to hand files to uid 65534";
    TempDir root;
    fs::path a = root / "a", b = root / "b";
    { Guard g = acquire(a); }
    ASSERT_EQ(::chown((a / "instance.lock").c_str(), 65534, 65534), 0);
    EXPECT_EQ(enter(a).kind, Entered::Kind::Failed);
    EXPECT_EQ(lock_held(a), LockState::Error);
    fs::create_directory(b);
    ASSERT_EQ(::chown(b.c_str(), 65534, 65534), 0);
    auto e = enter(b);
    EXPECT_EQ(e.kind, Entered::Kind::Failed);
    EXPECT_FALSE(fs::exists(b / "instance.lock"));
}

// A wait that the system refuses is that error, not a time-out that the listener would take
// for a quiet socket: here ppoll refuses two descriptors where the process may hold only one
// (EINVAL), in a child so that no other thread of the tests meets the lowered limit.
TEST(InstanceWait, AFailedPollIsItsErrorNotATimeOut) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // One descriptor allowed: a poll of two fails. The limit is put back before the answer is
        // read, since the sanitizer build's checks of a call on an object open a pipe of their own.
        rlimit before{};
        if (::getrlimit(RLIMIT_NOFILE, &before) != 0) ::_exit(10);
        const rlimit one{1, before.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &one) != 0) ::_exit(10);
        auto w = wait_readable(fds[0], fds[0], std::chrono::steady_clock::now() + 60s);
        if (::setrlimit(RLIMIT_NOFILE, &before) != 0) ::_exit(10);
        ::_exit(w ? 1 + static_cast<int>(*w) : w.error().is(std::errc::invalid_argument) ? 0 : 20);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 + the Waited it gave (2: TimedOut), 20: another error";

    // Waits that succeed: readable, past the deadline, woken.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    int wake[2];
    ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
    EXPECT_EQ(wait_readable(fds[0], wake[0], std::chrono::steady_clock::now()).value(), Waited::TimedOut);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(wait_readable(fds[0], wake[0], std::nullopt).value(), Waited::Ready);
    ASSERT_EQ(::write(wake[1], "x", 1), 1);
    EXPECT_EQ(wait_readable(fds[0], wake[0], std::nullopt).value(), Waited::Woken);
    for (int fd : {fds[0], fds[1], wake[0], wake[1]}) ::close(fd);
}
