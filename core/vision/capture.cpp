/*
 * Runs ffmpeg once per picture and hands back the encoded bytes it writes to its stdout. An
 * argument builder, for one frame or a tiled sheet, feeds `capture`, which spawns the process,
 * gives its pipe to a detached reader thread, and polls the child and the cancel check until the
 * process ends or the deadline passes. The reader sends one result over a channel; it must pass
 * checks on size, exit status and picture type before it becomes an ImageData. The legend matches
 * a sheet only when both get the same times and columns.
 */
#include "core/vision/capture.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/cancel.h"
#include "core/channel.h"
#include "core/ffmpeg/input_arg.h"
#include "core/media/timecode.h"
#include "core/numeric.h"
#include "core/process.h"
#include "core/thread.h"
#include "core/vision/vision.h"

namespace cw::vision::capture {

namespace fs = std::filesystem;

namespace {

using ReadResult = Result<std::string, IoError>;

CaptureError failure(CaptureError::Kind k, IoError e = {}) { return CaptureError{k, std::move(e)}; }

// Splits nanoseconds into whole seconds and the rest: 75'500'000'000 gives 75 and 500'000'000. A
// negative duration becomes zero, as the unsigned casts would turn it into a huge time.
media::timecode::Duration as_timecode(Duration d) {
    if (d.count() < 0) return {};
    auto secs = std::uint64_t(d.count() / 1'000'000'000);
    return {secs, std::uint32_t(d.count() % 1'000'000'000)};
}

// Reads the pipe to its end, never more than one byte past the cap, then closes it.
void read_capped(fd::Fd pipe, Sender<ReadResult> tx) {
    std::string bytes;
    char buf[1 << 16];
    for (;;) {
        // The one extra byte tells an output that is too large from one of exactly kMaxOutput
        // bytes. The size never passes kMaxOutput + 1, so the subtraction cannot wrap.
        std::size_t room = kMaxOutput + 1 - bytes.size();
        if (room == 0) break;
        ssize_t n = ::read(pipe.get(), buf, std::min(room, sizeof buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Taken before the pipe is closed, since closing may overwrite errno.
            IoError e = IoError::from_errno();
            pipe.reset();
            tx.send(err(std::move(e)));
            return;
        }
        if (n == 0) break;
        bytes.append(buf, std::size_t(n));
    }
    // Closed before the send, so that an ffmpeg with more to write past the cap gets a broken pipe
    // instead of blocking on a full one.
    pipe.reset();
    tx.send(ReadResult(std::move(bytes)));
}

}  // namespace

std::string CaptureError::message() const {
    switch (kind) {
        case Kind::Spawn: return fmt::format("could not start ffmpeg: {}", error.message());
        case Kind::TimedOut: return fmt::format("ffmpeg did not capture the frame within {}s", kTimeLimit.count());
        case Kind::NoFrame: return "ffmpeg wrote no frame at this position";
        case Kind::TooLarge: return fmt::format("the frame is larger than {} bytes", kMaxOutput);
        case Kind::Read: return fmt::format("the frame could not be read: {}", error.message());
        case Kind::Cancelled: return "the capture was cancelled";
    }
    return "ffmpeg wrote no frame at this position";
}

std::string seconds_text(Duration d) { return fmt::format("{:.3f}", double(d.count()) / 1e9); }

namespace {
constexpr std::string_view kCommon[] = {"-hide_banner", "-nostdin", "-loglevel", "error"};
void jpeg_output(std::vector<std::string>& a) {
    for (const char* w : {"-c:v", "mjpeg", "-q:v", "4", "-pix_fmt", "yuvj420p", "-f", "image2pipe", "pipe:1"})
        a.emplace_back(w);
}
}  // namespace

std::vector<std::string> frame_arguments(const fs::path& video, Duration time, std::uint32_t max_width, bool jpeg) {
    std::vector<std::string> a(std::begin(kCommon), std::end(kCommon));
    // With -ss ahead of -i ffmpeg seeks in the input, instead of decoding everything up to the
    // time and throwing it away.
    for (auto w : {std::string("-ss"), seconds_text(time), std::string("-i"), ffmpeg::input_arg(video)})
        a.push_back(std::move(w));
    // The capital V skips attached pictures such as cover art, which a lower-case v could select.
    for (const char* w : {"-map", "0:V:0", "-frames:v", "1", "-an", "-sn", "-vf"}) a.emplace_back(w);
    // Never enlarges: with a max_width of 1280, a 1920-wide video becomes 1280 and a 640-wide one
    // stays 640. The quotes keep the comma inside min() from ending the filter, and -2 picks an
    // even height that keeps the proportions.
    a.push_back(fmt::format("scale='min({},iw)':-2", max_width));
    if (jpeg) {
        jpeg_output(a);
    } else {
        for (const char* w : {"-c:v", "png", "-f", "image2pipe", "pipe:1"}) a.emplace_back(w);
    }
    return a;
}

std::vector<std::string> sheet_arguments(const fs::path& video, const std::vector<Duration>& times,
                                         std::uint32_t columns) {
    // Times past kMaxTiles are dropped. The list must not be empty: with n = 0 and a non-zero
    // `columns`, cols would be 0 and the division for the rows would divide by zero.
    // `capture_sheet` returns before that case.
    const std::size_t n = std::min(times.size(), kMaxTiles);
    const std::size_t cols = columns == 0 ? 1 : std::min<std::size_t>(columns, n);
    // Rounds up: 7 tiles in 3 columns need (7 + 2) / 3 = 3 rows.
    const std::size_t rows = (n + cols - 1) / cols;
    std::vector<std::string> a(std::begin(kCommon), std::end(kCommon));
    const std::string input = ffmpeg::input_arg(video);
    std::string graph, labels;
    for (std::size_t i = 0; i < n; ++i) {
        // The file is opened once per tile, each time with its own seek, so input number i in the
        // graph is the one for times[i].
        a.insert(a.end(), {"-ss", seconds_text(times[i]), "-i", input});
        // Keeps the first frame of the input. The common width and setsar=1 are there because
        // concat wants inputs of the same size and sample aspect ratio.
        graph += fmt::format("[{}:V:0]trim=end_frame=1,scale={}:-2,setsar=1[t{}];", i, kTileWidth, i);
        labels += fmt::format("[t{}]", i);
    }
    // Two tiles in two columns end in "[t0][t1]concat=n=2:v=1:a=0,tile=2x1[out]". The label order
    // sets the tile order.
    graph += labels + fmt::format("concat=n={}:v=1:a=0,tile={}x{}[out]", n, cols, rows);
    a.insert(a.end(), {"-filter_complex", graph, "-map", "[out]", "-frames:v", "1"});
    jpeg_output(a);
    return a;
}

// `jpeg` must agree with the encoder named in `args`: a picture of the other type ends as NoFrame.
Result<ImageData, CaptureError> capture(const fs::path& ffmpeg, const std::vector<std::string>& args, bool jpeg,
                                        const CancelCheck& cancelled) {
    using K = CaptureError::Kind;
    auto cmd = process::command(ffmpeg);
    cmd.arg_list(args);
    cmd.std_out(process::Stdio::Pipe).std_err(process::Stdio::Null);
    auto started = process::spawn_retrying(cmd);
    if (!started) return err(failure(K::Spawn, started.error()));
    if (!started->std_out) {
        process::ChildGuard drop(std::move(started.value()));
        return err(failure(K::Read, IoError::general("ffmpeg without a stdout pipe")));
    }
    // Taken out before the guard receives the process, so the reader thread becomes the pipe's
    // only owner here.
    fd::Fd out = std::move(started->std_out);
    process::ChildGuard child(std::move(started.value()));

    // The reading has its own thread because ffmpeg blocks once the pipe is full: polling for its
    // exit without draining the pipe could wait until the time limit.
    auto ch = make_channel<ReadResult>();
    // Unnamed, as the reader belongs to this one capture.
    auto reading = thread::start_detached({}, [out = std::move(out), tx = std::move(ch.sender)]() mutable {
        read_capped(std::move(out), std::move(tx));
    });
    if (!reading) return err(failure(K::Read, std::move(reading).error()));  // the guard kills and reaps
    // One deadline covers both the run and the wait for the reader's result.
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;

    std::optional<int> status = child->status;
    for (;;) {
        if (cancelled && cancelled()) return err(failure(K::Cancelled));  // the guard kills and reaps
        if (status) break;
        // An error means the wait itself failed; an empty value means the process is still
        // running.
        auto r = child->try_wait();
        if (!r) return err(failure(K::Read, r.error()));
        if (r.value()) {
            status = *r.value();
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return err(failure(K::TimedOut));
        sleep_steady(kPoll);
    }

    auto got = ch.receiver.recv_until(deadline);
    if (!got.ok()) return err(failure(K::TimedOut));
    if (!got.value->has_value()) return err(failure(K::Read, got.value->error()));
    std::string bytes = std::move(got.value->value());
    // Judged before the exit status, because closing the pipe at the cap can make ffmpeg fail, and
    // that would be reported as NoFrame.
    if (bytes.size() > kMaxOutput) return err(failure(K::TooLarge));
    if (!process::succeeded(*status) || bytes.empty()) return err(failure(K::NoFrame));
    const std::string_view want = jpeg ? "image/jpeg" : "image/png";
    auto mime = sniff_mime(bytes);
    // A PNG must also have a readable header, so one cut off inside its first 24 bytes is refused.
    if (!mime || *mime != want || (!jpeg && !png_size(bytes))) return err(failure(K::NoFrame));
    return ImageData::make(want, std::move(bytes));
}

Result<ImageData, CaptureError> capture_with(const fs::path& ffmpeg, const fs::path& video, Duration time,
                                             std::uint32_t max_width, bool jpeg, const CancelCheck& cancelled) {
    return capture(ffmpeg, frame_arguments(video, time, max_width, jpeg), jpeg, cancelled);
}

Result<ImageData, CaptureError> capture_frame(const fs::path& ffmpeg, const fs::path& video, Duration time,
                                              std::uint32_t max_width, bool jpeg) {
    return capture_with(ffmpeg, video, time, max_width, jpeg, [] { return false; });
}

Result<ImageData, CaptureError> capture_sheet(const fs::path& ffmpeg, const fs::path& video,
                                              const std::vector<Duration>& times, std::uint32_t columns,
                                              const CancelCheck& cancelled) {
    if (times.empty()) return err(failure(CaptureError::Kind::NoFrame));
    return capture(ffmpeg, sheet_arguments(video, times, columns), true, cancelled);
}

std::vector<Duration> sheet_times(Duration start, Duration end, std::uint32_t count) {
    // An end at or before the start gives an empty span, and then each time equals `start`.
    const Duration span = end > start ? end - start : Duration{};
    const double span_s = double(span.count()) / 1e9;
    std::vector<Duration> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // For 0 s to 10 s and a count of 4 the times are 1.25, 3.75, 6.25 and 8.75 s, so neither
        // end of the range is hit exactly.
        const double offset = (double(i) + 0.5) / double(count) * span_s;
        out.push_back(start + Duration(saturating_cast<std::int64_t>(std::round(offset * 1e9))));
    }
    return out;
}

std::string sheet_legend(const std::vector<Duration>& times, std::uint32_t columns) {
    // Zero columns count as one, as in `sheet_arguments`. More columns than times need no cap
    // here: the tiles all fall in row 1 either way.
    const std::uint32_t cols = columns == 0 ? 1 : columns;
    bool close = false;
    for (std::size_t i = 1; i < times.size(); ++i) {
        // The distance ignores direction, so the times may come unsorted. One gap under a second
        // switches all the lines to `format`, which keeps them in one style.
        auto gap = times[i] > times[i - 1] ? times[i] - times[i - 1] : times[i - 1] - times[i];
        if (gap < std::chrono::seconds(1)) close = true;
    }
    std::string text;
    for (std::size_t i = 0; i < times.size(); ++i) {
        if (i) text += '\n';
        auto t = as_timecode(times[i]);
        // Numbers start at 1: with 3 columns, i = 4 is tile 5 in row 2, col 2.
        text += fmt::format("tile {} (row {}, col {}): {}", i + 1, i / cols + 1, i % cols + 1,
                            close ? media::timecode::format(t) : media::timecode::format_short(t));
    }
    return text;
}

}  // namespace cw::vision::capture
