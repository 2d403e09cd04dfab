/*
 * Runs one streaming ffmpeg child from its start to its reaping. own_child puts the reader of the
 * output and the drain of the standard error on threads of their own, then polls until the child
 * exits, the reader fails or stops, the grace time runs out or a stop is asked for. After that it
 * gathers the reader's end and the error text, in that order. The remaining functions read
 * descriptors and put a raw wait status into words.
 */
#include "core/player/child_watch.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <sys/wait.h>

#include <source_location>
#include <thread>

#include <fmt/format.h>

#include "core/panic.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::player::child_watch {

namespace {

using Clock = std::chrono::steady_clock;

// Kills the child unless its exit is known, then waits for it; errors are ignored.
void kill_and_reap(process::Child& child) {
    // Once the exit has been collected, the process number may belong to another process, so no
    // signal is sent.
    if (!child.status) (void)child.kill();
    (void)child.wait();
}

struct Drain {
    std::optional<std::jthread> thread;
    Receiver<std::string> text;
};

// The standard error has to be emptied while the child runs: a full pipe would block ffmpeg in the
// middle of its output.
Drain start_drain(process::Fd err) {
    auto [tx, rx] = make_oneshot<std::string>();
    Drain d;
    d.text = std::move(rx);
    // Unnamed, as the drain belongs to this one child. Without a thread the standard error is
    // closed and its text stays empty.
    auto started = thread::start({}, [fd = std::move(err), tx = std::move(tx)]() mutable {
        std::string tail = read_tail(fd.get());
        fd.reset();
        (void)tx.send(utf8::lossy(tail));
    });
    if (started) d.thread.emplace(std::move(started).value());
    return d;
}

}  // namespace

std::string read_tail(int fd) {
    std::string buf;
    char piece[kStderrPiece];
    for (;;) {
        ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.append(piece, static_cast<std::size_t>(n));
        // The buffer holds at most 5,120 bytes before this cut; 4,096 held plus 1,000 read drops
        // the oldest 1,000.
        if (buf.size() > kStderrTail) buf.erase(0, buf.size() - kStderrTail);
    }
    return buf;
}

// A count below `size` means the descriptor ended: 10,000 bytes left of a wanted 16,384 gives
// 10,000. On a read error the count so far is not reported.
Result<std::size_t, IoError> read_full(int fd, std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, into + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(IoError::from_errno());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::string exit_status_text(int raw) {
    if (WIFSIGNALED(raw)) {
        const int sig = WTERMSIG(raw);
        // Gives null for a number that names no signal; the text then carries the number alone.
        const char* abbrev = ::sigabbrev_np(sig);
        return abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
    }
    return fmt::format("exit status: {}", WIFEXITED(raw) ? WEXITSTATUS(raw) : raw);
}

std::string failure_text(int raw, std::string_view stderr_text) {
    const auto tail = utf8::trim(stderr_text);
    if (tail.empty()) return fmt::format("ffmpeg failed: {}", exit_status_text(raw));
    return fmt::format("ffmpeg failed: {}: {}", exit_status_text(raw), tail);
}

Outcome own_child(process::Child& child, ReadFn read, Receiver<Wake>& wake_rx, const Sender<Wake>& wake_tx,
                  const std::atomic<bool>& stop, const FailFn& fail) {
    Outcome out;
    Drain drain;
    if (child.std_err) drain = start_drain(std::move(child.std_err));

    // The reader: its end travels on `ended`; a reader that threw sends nothing.
    auto [ended_tx, ended_rx] = make_oneshot<PumpEnd>();
    std::optional<std::jthread> reader;
    auto started = thread::start({}, [read = std::move(read), fd = std::move(child.std_out), wake = wake_tx,
                                      tx = std::move(ended_tx)]() mutable {
        std::optional<PumpEnd> end;
        // A throwing reader leaves `end` empty and nothing is sent, which join_reader turns into
        // the default end, Stopped.
        panic::guard(std::source_location::current(), [&] { end = read(fd.get()); });
        // Closed before the wake, so that a child still writing gets a broken pipe instead of
        // blocking on one nobody reads.
        fd.reset();
        (void)wake.send({});
        read = nullptr;  // releases the reader's sending ends
        if (end) (void)tx.send(std::move(*end));
    });
    if (started) {
        reader.emplace(std::move(started).value());
    } else {
        // Without a reader the child would soon block on its full output. With `killed` and
        // `joined` both true from here on, the supervision loop and the join are passed over.
        kill_and_reap(child);
        out.reader = {PumpEnd::Kind::Failed, std::move(started).error()};
    }

    bool joined = !reader;
    auto join_reader = [&](Recv<PumpEnd> got) {
        reader->join();
        joined = true;
        out.reader = got.ok() ? std::move(*got.value) : PumpEnd{};
    };

    bool killed = !reader;
    auto kill = [&] {
        kill_and_reap(child);
        killed = true;
    };

    if (stop.load(std::memory_order_relaxed)) {
        kill();
    } else {
        std::optional<Clock::time_point> grace;
        while (!killed) {
            if (!joined) {
                auto got = ended_rx.try_recv();
                if (got.status != RecvStatus::Empty) {
                    join_reader(std::move(got));
                    // Nobody empties the output any more, so waiting for a voluntary exit could
                    // last forever.
                    if (out.reader.kind != PumpEnd::Kind::EndOfOutput) {
                        kill();
                        break;
                    }
                    // The grace time runs from the moment the end is noticed, and the poll
                    // shortens from 100 ms to 10 ms to catch the exit soon.
                    grace = Clock::now() + kExitGrace;
                }
            }
            if (child.status) break;
            auto exited = child.try_wait();
            if (!exited) {
                kill();
                fail(fmt::format("waiting for ffmpeg failed: {}", exited.error().message()));
                break;
            }
            if (*exited) {
                // The only place that sets this, so a child killed here leaves it empty and the
                // caller can tell the two apart.
                out.own_status = **exited;
                break;
            }
            if (grace && Clock::now() >= *grace) {
                kill();
                break;
            }
            (void)wake_rx.recv_timeout(grace ? kGracePoll : kPoll);
            if (stop.load(std::memory_order_relaxed)) {
                kill();
                break;
            }
        }
    }

    // A child that has exited may leave bytes in the pipe; the reader is waited for without a
    // limit so that they are not lost.
    if (!joined) join_reader(ended_rx.recv());

    if (drain.thread) {
        // Bounded, because a process started by the child can hold the standard error open. The
        // drain then goes on alone with its own descriptor, and the text stays empty.
        auto text = drain.text.recv_timeout(kStderrWait);
        if (text.ok()) {
            drain.thread->join();
            out.stderr_text = std::move(*text.value);
        } else {
            drain.thread->detach();
        }
    }
    kill_and_reap(child);
    return out;
}

}  // namespace cw::player::child_watch
