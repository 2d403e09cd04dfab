// Running one detection: ffmpeg's standard error is read line by line on a reader thread
// while this thread watches the cancel check, the child and the time limit.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <source_location>
#include <thread>

#include "core/cancel.h"
#include "core/channel.h"
#include "core/ffmpeg/detect.h"
#include "core/ffmpeg/input_arg.h"
#include "core/panic.h"
#include "core/process.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::ffmpeg::detect {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);
// Bounds the wait for the reader after the child has gone, since the pipe stays open as long as
// any process holds its other end.
constexpr auto kReaderWait = std::chrono::seconds(1);
constexpr std::size_t kReadBlock = 8192;
// The rest of a longer line is skipped up to its end, so output without line breaks cannot grow
// the buffer.
constexpr std::size_t kMaxLine = 2000;

// Held through a shared_ptr by both threads, because the detached reader may outlive
// run_with_timeout. The mutex must be held for any use of the parser.
struct Shared {
    std::mutex mu;
    Parser parser;
    Shared(Kind k, Duration offset) : parser(k, offset) {}
};

// Owns the pipe and reads until it ends or fails, feeding the parser one line at a time.
void read_lines(process::Fd pipe, std::shared_ptr<Shared> shared, Sender<bool> done) {
    std::string line;
    bool line_full = false;
    auto flush = [&] {
        if (!line.empty()) {
            // Cutting a line at the byte limit can split a character, so the text is made valid
            // before parsing. This is done before taking the lock to keep it short.
            const auto text = utf8::lossy(line);
            std::lock_guard lk(shared->mu);
            shared->parser.feed(text);
        }
        line.clear();
        line_full = false;
    };
    char buf[kReadBlock];
    while (true) {
        const ssize_t n = ::read(pipe.get(), buf, sizeof buf);
        // A read interrupted by a signal is no end of output and is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            // ffmpeg ends some status lines with a carriage return alone. A pair of both
            // characters gives an empty second line, which flush ignores.
            if (c == '\r' || c == '\n') {
                flush();
            } else if (!line_full) {
                line.push_back(c);
                line_full = line.size() >= kMaxLine;
            }
        }
    }
    // The output may end without a line break, and the last line would otherwise be lost.
    flush();
    pipe.reset();
    // Sent after the final flush, so whoever receives it finds the parser complete.
    done.send(true);
}

// ffmpeg's last unused lines, with the video's path shortened to its file name.
std::string failure_text(const std::vector<std::string>& tail, const std::filesystem::path& video) {
    std::string joined;
    for (const auto& l : tail) {
        if (!joined.empty()) joined += " / ";
        joined += l;
    }
    auto replace_all = [&](const std::string& from, const std::string& to) {
        // An empty search string matches everywhere, and a path without a directory has an empty
        // parent.
        if (from.empty()) return;
        // The search goes on behind the inserted text, so a file name that contains the searched
        // text cannot cause an endless loop.
        for (std::size_t at = joined.find(from); at != std::string::npos; at = joined.find(from, at + to.size()))
            joined.replace(at, from.size(), to);
    };
    const auto name = utf8::lossy(video.filename().native());
    // Whole paths are replaced before the parent directory, because they would no longer match
    // once the directory had been removed from them.
    replace_all(utf8::lossy(input_arg(video)), name);
    replace_all(utf8::lossy(video.native()), name);
    replace_all(utf8::lossy(video.parent_path().native()), "");
    return joined;
}

}  // namespace

std::string DetectError::message() const {
    switch (kind) {
        case Kind::Spawn: return "could not start ffmpeg: " + error.message();
        case Kind::Follow: return "ffmpeg could not be followed: " + error.message();
        case Kind::Cancelled: return "the analysis was cancelled";
        case Kind::Failed: return text.empty() ? std::string("ffmpeg failed") : "ffmpeg failed: " + text;
    }
    return "ffmpeg failed";
}

Result<Report, DetectError> run_with_timeout(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                                             const Request& r, bool has_scdet,
                                             const std::function<bool()>& cancelled, Duration limit) {
    // Checked before anything is started, since arguments relies on a valid range.
    if (auto refused = r.check()) return err(DetectError{DetectError::Kind::Failed, {}, std::string(*refused)});

    auto cmd = process::command(ffmpeg);
    cmd.arg_list(arguments(video, r, has_scdet));
    // The log and the progress lines both arrive on standard error, so standard output is not
    // needed.
    cmd.std_out(process::Stdio::Null).std_err(process::Stdio::Pipe).env_remove(process::kOutlivingChildVar);
    auto started = process::spawn_retrying(cmd);
    if (!started) return err(DetectError{DetectError::Kind::Spawn, started.error(), {}});
    // From here on the guard owns the child, which covers the early returns below.
    process::ChildGuard child(std::move(started.value()));
    if (!child->std_err)
        return err(DetectError{DetectError::Kind::Follow, IoError::general("ffmpeg without a stderr pipe"), {}});

    // The offset must equal the start given to ffmpeg by arguments, or the reported times would be
    // shifted.
    auto shared = std::make_shared<Shared>(r.kind, r.start.value_or(Duration::zero()));
    auto [done_tx, done_rx] = make_oneshot<bool>();
    auto reading =
        thread::start_detached({}, [pipe = std::move(child->std_err), shared, done = std::move(done_tx)]() mutable {
            read_lines(std::move(pipe), std::move(shared), std::move(done));
        });
    if (!reading)
        return err(DetectError{DetectError::Kind::Follow, std::move(reading).error(), {}});  // the guard kills

    // A limit too long for the clock means no limit rather than one already passed.
    const auto now = std::chrono::steady_clock::now();
    // Compares by subtraction, because adding a very long limit to the present time would
    // overflow.
    const auto deadline = limit >= std::chrono::steady_clock::time_point::max() - now
                              ? std::chrono::steady_clock::time_point::max()
                              : now + limit;
    std::optional<int> status;
    bool stopped = false;
    while (true) {
        // An empty function means that the run cannot be cancelled. The check comes first in each
        // round, so a cancel wins over an exit not yet noticed.
        if (cancelled && cancelled()) {
            child.drop();  // kills unless exited, and reaps
            return err(DetectError{DetectError::Kind::Cancelled, {}, {}});
        }
        auto polled = child->try_wait();
        if (!polled) return err(DetectError{DetectError::Kind::Follow, polled.error(), {}});
        // Tested before the deadline, so a child that has just finished counts as finished even if
        // the time is up.
        if (*polled) {
            status = **polled;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)child->kill();
            (void)child->wait();
            stopped = true;
            break;
        }
        sleep_steady(kPoll);
    }

    (void)done_rx.recv_timeout(kReaderWait);
    // Still needed after the wait, which may have timed out with the reader at work.
    std::lock_guard lk(shared->mu);
    // A stopped run was killed, so its exit status says nothing and the partial report is
    // returned. Otherwise the status decides between the report and the failure text.
    if (stopped || (status && process::succeeded(*status))) {
        auto report = shared->parser.report();
        if (stopped) report.stopped_after = limit;
        return report;
    }
    return err(DetectError{DetectError::Kind::Failed, {}, failure_text(shared->parser.tail, video)});
}

}  // namespace cw::ffmpeg::detect
