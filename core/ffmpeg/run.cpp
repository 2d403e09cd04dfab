/*
 * Drives one ffmpeg process from its argument list to a published output. run_with_launch_within
 * picks a staging path, builds the words with arguments(), may swap in measured loudnorm options,
 * then spawns ffmpeg and polls it. One detached reader sends progress reports to that loop and
 * leaves the latest speed in SpeedCell; the other keeps the last error lines in ErrorTail. Both
 * cells are shared by pointer and locked, since a reader may outlive the run. Removal of the
 * staged output hangs on StagingOwner, so early returns clean up too unless they disarm it.
 */
#include "core/ffmpeg/run.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/channel.h"
#include "core/chat/estimate.h"
#include "core/fd.h"
#include "core/ffmpeg/input_arg.h"
#include "core/ffmpeg/leftovers.h"
#include "core/ffmpeg/lines.h"
#include "core/ffmpeg/run_rewrite.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::ffmpeg::run {

namespace {

using Clock = std::chrono::steady_clock;

using lines::read_lines;

// The last speed the tracker reported, empty until there is one. The run reads it once after
// ffmpeg has succeeded, to record it under the speed key.
struct SpeedCell {
    std::mutex mu;
    std::optional<double> speed;
};

// The newest error lines, oldest first, never more than kErrorTail once the lock is released.
struct ErrorTail {
    std::mutex mu;
    std::deque<std::string> lines;
};

void read_progress(fd::Fd out, std::optional<Duration> expected, Sender<progress::Tracked> reports,
                   std::shared_ptr<SpeedCell> cell) {
    const auto start = Clock::now();
    progress::Tracker tracker(expected);
    std::optional<double> published;
    read_lines(out.get(), [&](const std::string& line) {
        // Elapsed time counts from the start of this reader, not from the spawn, and is held at
        // zero or above before the tracker sees it.
        const Duration elapsed = std::max(Clock::now() - start, Clock::duration::zero());
        auto report = tracker.observe(line, elapsed);
        // The lock is taken only when the newest speed differs from the one last published, so
        // repeated equal speeds cost nothing.
        if (!tracker.reported_speeds.empty() && published != tracker.reported_speeds.back()) {
            published = tracker.reported_speeds.back();
            std::lock_guard lk(cell->mu);
            cell->speed = published;
        }
        // A line that completes no report keeps the reading going. A failed send means the run has
        // dropped its receiver, and returning false ends the reader.
        return !report || reports.send(std::move(*report));
    });
}

void read_errors(fd::Fd err_out, std::shared_ptr<ErrorTail> tail, Sender<bool> ended) {
    read_lines(err_out.get(), [&](std::string line) {
        std::lock_guard lk(tail->mu);
        tail->lines.push_back(std::move(line));
        // With 500 lines kept, the 501st pushes out the first. Reading never stops early: an
        // undrained pipe would fill up and block ffmpeg on its next write.
        if (tail->lines.size() > kErrorTail) tail->lines.pop_front();
        return true;
    });
    // Sent after the last line is stored, so a run that receives it sees the complete tail.
    ended.send(true);
}

// "q" and a line feed, the way ffmpeg is asked to stop. A pipe ffmpeg has closed gives
// SIGPIPE, which is kept from this thread and taken back so it never reaches the process.
void ask_to_quit(int fd) {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const auto w = fd::write_all(fd, "q\n");
    // The signal raised by the failed write is pending while blocked. It has to be consumed before
    // the old mask returns, or it would be delivered at that moment. The zero timeout makes the
    // call return at once when nothing is pending.
    if (!w && w.error().is(std::errc::broken_pipe)) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {}
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Sleeps one round, ending early when the child exits (its pidfd becomes readable).
void wait_for_exit(const process::Child& child, std::chrono::milliseconds round) {
    if (!child.pidfd) {
        std::this_thread::sleep_for(round);
        return;
    }
    pollfd p{child.pidfd.get(), POLLIN, 0};
    const auto until = Clock::now() + round;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        // The time left is worked out again on each pass, so interrupted polls cannot stretch the
        // round. Both a readable pidfd (1) and a timeout (0) end the wait.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) >= 0) return;
        // When poll itself fails, the rest of the round is slept out; returning at once would turn
        // the caller's loop into a busy one.
        if (errno != EINTR) {
            std::this_thread::sleep_until(until);
            return;
        }
    }
}

// A pre-exec step: gives 0, or the errno of the failed chdir. The integer is a pointer to the path
// text, which must stay alive until the spawn is over.
int chdir_step(std::intptr_t folder) { return ::chdir(reinterpret_cast<const char*>(folder)) == 0 ? 0 : errno; }

// The output word: a relative path could read as an option or a protocol.
std::string output_word(const fs::path& output) {
    if (output.native().starts_with('/')) return output.native();
    return "./" + output.native();
}

// The words the speed key is taken from: the command's own, not the final list.
const std::vector<std::string>& own_words(const Command& command) {
    if (const auto* v = std::get_if<gate::Validated>(&command.form)) return v->output_words;
    return std::get<Built>(command.form).words;
}

// The muxer right after a checked command's output options in its final words.
std::string_view muxer_of(const gate::Validated& v) {
    switch (v.kind) {
        case gate::OutputKind::PictureSeries: return "image2";
        case gate::OutputKind::Parts: return "segment";
        case gate::OutputKind::OneFile: break;
    }
    return v.format.muxer;
}

// The staged output for a final path: the partial file, or the file name inside the work folder.
fs::path in_work_folder(const fs::path& work, const fs::path& final_path) {
    const fs::path name = final_path.filename();
    // A path such as "/out/frames/" has an empty file name, and "." or ".." would lead out of the
    // staged name, so these give the work folder itself.
    if (name.empty() || name == "." || name == "..") return work;
    return work / name;
}

// The value of the last video encoder option, found by walking back over neighbouring words. If
// "-c:v" is such an option, {"-c:v", "libx264", "-crf", "23"} fails at i = 4 and i = 3 and gives
// "libx264" at i = 2. A stream copy gives no key, and fewer than two words skip the loop.
std::optional<std::string> speed_key(const std::vector<std::string>& words) {
    for (std::size_t i = words.size(); i >= 2; --i)
        if (chat::estimate::video_encoder(words[i - 2]))
            return words[i - 1] == "copy" ? std::nullopt : std::optional<std::string>(words[i - 1]);
    return std::nullopt;
}

// A child ended by a signal has no exit code and reads as -1.
int exit_code(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

// The staging removed on the way out unless kept. One that cannot be removed stays beside
// the user's files: the log says where, and the next start takes it (leftovers::sweep).
struct StagingOwner {
    Staging staging;
    bool armed = true;
    ~StagingOwner() {
        if (!armed) return;
        auto discarded = staging.discard();
        // A staged path that is already gone counts as removed, for instance when ffmpeg stopped
        // before it created the file.
        if (!discarded && !discarded.error().is(std::errc::no_such_file_or_directory)) {
            log::warn("clipwright_core::ffmpeg::run", "ffmpeg run: the partial output {} could not be removed: {}",
                      log::outside(staging.path.native()), discarded.error().message());
            if (auto data = paths::data_dir()) leftovers::note(*data, staging.path);
        }
    }
};

}  // namespace

// A built command's video is made absolute first, while a checked one is used as it stands. A
// parent that is still relative gives nothing, and ffmpeg then inherits the program's own folder.
std::optional<fs::path> Command::folder() const {
    const auto* checked = std::get_if<gate::Validated>(&form);
    const fs::path video = checked ? checked->video : run::absolute(std::get<Built>(form).video);
    const fs::path parent = video.parent_path();
    if (!parent.empty() && parent.native().starts_with('/')) return parent;
    return std::nullopt;
}

// "-progress pipe:1" puts the progress lines on stdout, where read_progress takes them, and
// "-nostats" keeps the periodic status line out of the error tail. "-n" makes ffmpeg refuse to
// overwrite a file that exists.
std::vector<std::string> leading_words() { return {"-hide_banner", "-n", "-progress", "pipe:1", "-nostats"}; }

Job Job::from_validated(fs::path ffmpeg, gate::Validated validated, std::optional<Duration> duration, bool replace) {
    std::optional<Duration> base = duration;
    // A 60 s video with a 45 s seek leaves 15 s; a seek of 90 s leaves zero rather than a negative
    // length. An unknown duration stays unknown.
    if (base && validated.seek) {
        const Duration seek = validated.seek->as_nanoseconds();
        base = *base > seek ? *base - seek : Duration::zero();
    }
    Job job;
    job.expected = progress::expected_duration(base, validated.output_words);
    // The fields read from `validated` are filled before it is moved into the command further
    // down.
    job.output = validated.output;
    job.folder_output = validated.kind != gate::OutputKind::OneFile;
    job.replace = replace;
    job.ffmpeg = std::move(ffmpeg);
    job.command = Command{std::move(validated)};
    return job;
}

std::vector<std::string> launch_argv(const gate::Validated& validated) {
    const fs::path final_path = run::absolute(validated.output);
    const fs::path staged = validated.kind == gate::OutputKind::OneFile
                                ? part_candidate(final_path, 0)
                                : in_work_folder(work_candidate(final_path, 0), final_path);
    return arguments(Command{validated}, staged);
}

std::vector<std::string> arguments(const Command& command, const fs::path& output) {
    std::vector<std::string> words = leading_words();
    // A checked command supplies its input and options through argv_to. For a built one the input,
    // words and output are put together here, in the order ffmpeg needs.
    if (const auto* checked = std::get_if<gate::Validated>(&command.form)) {
        const auto rest = checked->argv_to(output);
        words.insert(words.end(), rest.begin(), rest.end());
        return words;
    }
    const auto& built = std::get<Built>(command.form);
    words.push_back("-i");
    words.push_back(input_arg(run::absolute(built.video)));
    words.insert(words.end(), built.words.begin(), built.words.end());
    words.push_back(output_word(output));
    return words;
}

fs::path absolute(const fs::path& path) {
    if (path.native().starts_with('/')) return path;
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    if (ec) return path;
    return here / path;
}

Result<fs::path, RunError> run_with_launch_within(const Job& job, const CancelToken& cancel,
                                                  const ProgressFn& on_progress, const LaunchFn& on_launch) {
    const fs::path final_path = run::absolute(job.output);

    StagingOwner owner;
    fs::path staged;
    if (job.folder_output) {
        auto work = work_folder(final_path);
        if (!work) return err(std::move(work).error());
        owner.staging = {Staging::Kind::Folder, *work};
        staged = in_work_folder(*work, final_path);
    } else {
        // An existing output is refused before any work starts. Nothing is staged yet at this
        // point, so the owner is disarmed before returning.
        struct stat st;
        if (::stat(final_path.c_str(), &st) == 0 && !job.replace) {
            owner.armed = false;
            return err(RunError::output_exists());
        }
        auto part = part_name(final_path);
        if (!part) {
            owner.armed = false;
            return err(std::move(part).error());
        }
        owner.staging = {Staging::Kind::File, *part};
        staged = *part;
    }

    std::vector<std::string> argv = arguments(job.command, staged);
    bool rewritten = false;
    if (const auto* checked = std::get_if<gate::Validated>(&job.command.form)) {
        // The measuring pass runs on this thread before the spawn and is limited to
        // kLoudnessLimit. When it yields nothing, argv stays as checked and the job still runs.
        if (auto options = loudnorm_substitution(job.ffmpeg, *checked, cancel.flag(), kLoudnessLimit)) {
            argv = replace_output_options(std::move(argv), checked->output_words, *options, muxer_of(*checked));
            rewritten = true;
        }
    }
    process::Command cmd = process::command(job.ffmpeg);
    cmd.arg_list(argv);
    cmd.std_in(process::Stdio::Pipe).std_out(process::Stdio::Pipe).std_err(process::Stdio::Pipe);
    const std::optional<fs::path> folder = job.command.folder();
    // The step keeps only the address of the text, so `folder` has to outlive the spawn; as a
    // local of this function it does.
    if (folder) cmd.add_pre_exec({chdir_step, reinterpret_cast<std::intptr_t>(folder->c_str())});
    // Called only for a rewritten list, whose words differ from the checked ones.
    if (rewritten) on_launch(argv);

    const auto started = Clock::now();
    auto spawned = process::spawn_retrying(cmd);
    if (!spawned) return err(RunError::start(std::move(spawned).error()));
    // Declared after `owner`, so it is destroyed first on every return: the child is dealt with
    // before its staged output is removed.
    process::ChildGuard child(std::move(*spawned));
    if (!child->std_out) return err(RunError::io("ffmpeg started without a stdout pipe"));
    if (!child->std_err) return err(RunError::io("ffmpeg started without a stderr pipe"));

    const std::optional<std::string> key = speed_key(own_words(job.command));

    auto reports = make_channel<progress::Tracked>();
    auto ended = make_oneshot<bool>();
    auto cell = std::make_shared<SpeedCell>();
    auto tail = std::make_shared<ErrorTail>();
    // The readers are unnamed: they belong to this run, not to a module's work.
    auto reading = thread::start_detached(
        {}, [out = std::move(child->std_out), expected = job.expected, tx = std::move(reports.sender), cell]() mutable {
            read_progress(std::move(out), expected, std::move(tx), std::move(cell));
        });
    // The second reader starts only if the first did; either failure ends the run here, through
    // the guards. Each reader owns its pipe end and sender and shares its cell, so it needs
    // nothing from this stack frame.
    if (reading)
        reading =
            thread::start_detached({}, [e = std::move(child->std_err), tail, tx = std::move(ended.sender)]() mutable {
                read_errors(std::move(e), std::move(tail), std::move(tx));
            });
    if (!reading) return err(RunError::io(std::move(reading).error()));

    std::optional<Clock::time_point> stop_at;
    bool done_seen = false;
    bool reader_open = true;
    int raw_status = 0;
    for (;;) {
        // The quit request goes out once: setting stop_at keeps later rounds from repeating it and
        // fixes the end of the grace.
        if (!stop_at && cancel.is_cancelled()) {
            ask_to_quit(child->std_in.get());
            stop_at = job.stop_clock->now() + kStopGrace;
        }
        auto polled = child->try_wait();
        if (!polled) return err(RunError::io(std::move(polled).error()));
        if (*polled) {
            raw_status = **polled;
            break;
        }
        // Waiting for a report paces the loop. After the reader's sender is gone that wait has
        // nothing to receive, so the pace comes from the child's pidfd instead.
        if (reader_open) {
            auto r = reports.receiver.recv_timeout(kRound);
            if (r.ok()) {
                done_seen = done_seen || r.value->progress.done;
                on_progress(*r.value);
            } else if (r.status == RecvStatus::Disconnected) {
                reader_open = false;
            }
        } else {
            wait_for_exit(child.child(), kRound);
        }
        // Checked after try_wait, so an exit within the grace is noticed first. Returning here
        // leaves the still running child to ChildGuard.
        if (stop_at && job.stop_clock->now() >= *stop_at) return err(RunError::cancelled());
    }
    // Taken before the readers are drained, so their waits do not count towards the run's length.
    const auto elapsed = Clock::now() - started;
    child->std_in.reset();
    // A cancelled run gives no output even if ffmpeg managed to finish with success.
    if (stop_at) return err(RunError::cancelled());

    // Reports may still be queued after the exit. Each wait is limited to a second, so a pipe held
    // open by another process cannot hang the run.
    for (;;) {
        auto r = reports.receiver.recv_timeout(std::chrono::seconds(1));
        if (!r.ok()) break;
        done_seen = done_seen || r.value->progress.done;
        on_progress(*r.value);
    }
    (void)ended.receiver.recv_timeout(std::chrono::seconds(1));
    // The error reader may still be working if its end did not arrive within the second, so the
    // lines are copied under the lock, not moved out.
    std::vector<std::string> lines;
    {
        std::lock_guard lk(tail->mu);
        lines.assign(tail->lines.begin(), tail->lines.end());
    }
    if (!process::succeeded(raw_status)) return err(RunError::exited(exit_code(raw_status), std::move(lines)));

    // Only a successful run of at least three seconds records a speed, and only if a key and a
    // reported speed exist.
    if (key && elapsed >= std::chrono::seconds(3)) {
        std::optional<double> speed;
        {
            std::lock_guard lk(cell->mu);
            speed = cell->speed;
        }
        if (speed) progress::record_speed(*key, *speed);
    }
    // Listeners get a final report at 1.0 even when ffmpeg's own closing one was not seen.
    if (!done_seen) on_progress(progress::Tracked{progress::Progress{1.0, std::nullopt, true}, std::nullopt});

    // For a folder the owner stays armed, so the work folder is removed after publishing, whether
    // that succeeds or fails.
    if (job.folder_output) {
        auto r = publish_all(owner.staging.path, final_path, job.replace);
        if (!r) return err(std::move(r).error());
    } else {
        // Disarmed before publishing: from here on the guard no longer removes whatever stands at
        // the staged path.
        owner.armed = false;
        auto r = publish(owner.staging.path, final_path, job.replace);
        if (!r) return err(std::move(r).error());
    }
    return final_path;
}

}  // namespace cw::ffmpeg::run
