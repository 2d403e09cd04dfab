/*
 * Makes one PNG sheet of pictures spread evenly over a video with ffmpeg child processes, and
 * reads such a sheet back as rgba pixels. `render` chooses between two ways: a single ffmpeg run
 * that filters the whole video into a sheet, or, for long and large videos, one seeking child per
 * tile whose raw pixels are put together in memory. Both fill the caller's temporary, remove it on
 * failure, and obey the same cancel flag and time limit. Apart from that, `mark` leaves an empty
 * file that carries a given modification time.
 */
#include "core/player/scrub_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/ffmpeg/input_arg.h"
#include "core/file_bytes.h"
#include "core/log.h"
#include "core/player/media_time.h"
#include "core/process.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace cw::player::scrub_preview {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSheetTiles = kColumns * kRows;

}  // namespace

std::string sheet_name(std::string_view key) { return fmt::format("{}{}.png", key, kStem); }
std::string unreadable_name(std::string_view key) { return fmt::format("{}{}.{}", key, kStem, "none"); }
std::string late_name(std::string_view key) { return fmt::format("{}{}.{}", key, kStem, "late"); }

// Only `Io` uses the `io` member; the other kinds have a fixed text.
std::string RenderError::text() const {
    switch (kind) {
        case Kind::Io: return io.message();
        case Kind::NotRead: return "ffmpeg did not read the video";
        case Kind::Killed: return "ffmpeg was killed by a signal";
        case Kind::TimedOut: return "ffmpeg did not answer in time";
        case Kind::Left: return "the video was left meanwhile";
    }
    return {};
}

// Spreads 100 pictures over the duration: 200 s gives 0.500000 a second. The 100 has to match
// `kSheetTiles`, or the sheet would not span the video, and the duration must be above zero
// because it is the divisor.
std::string rate_text(Duration duration) {
    double seconds = static_cast<double>(duration.secs) + duration.nanos / 1e9;
    return fmt::format("{:.6f}", 100.0 / seconds);
}

// The order of the filters matters: pictures are picked and the last one repeated, each is shrunk
// to fit the tile with its shape kept, then centred on a full tile, and only equal tiles are laid
// out. A picture 40 pixels narrower than the tile gets 20 on either side.
std::string filter(Duration duration) {
    // Only key pictures are decoded, and `fps` emits nothing past the last one it is given: a
    // video whose last key picture comes early (a screen recording's) would leave the later
    // tiles black. Its last picture is repeated at the sheet's rate, a sheet's worth at most.
    return fmt::format(
        "fps={},tpad=stop_mode=clone:stop={},scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:(ow-iw)/2:(oh-ih)/2,"
        "tile={}x{}",
        rate_text(duration), kSheetTiles, kTileWidth, kTileHeight, kTileWidth, kTileHeight, kColumns, kRows);
}

// Both conditions must hold. The length must exceed the bound, so exactly `kSeeksAbove` is not
// enough but one nanosecond more is; the size may equal its bound.
bool by_seeks(Duration duration, std::uint64_t bytes) {
    const auto secs = static_cast<std::uint64_t>(kSeeksAbove.count());
    return (duration.secs > secs || (duration.secs == secs && duration.nanos > 0)) && bytes >= kSeeksFromBytes;
}

// Tile 0 lies at the very start and the last tile one step before the end, so no seek aims at the
// end itself. Multiplying in 128 bits before dividing keeps the rounding below one nanosecond. An
// index outside the sheet is moved to the nearest tile.
Duration tile_time(Duration duration, int index) {
    const media_time::u128 ns = media_time::nanos_of(duration) * static_cast<unsigned>(std::clamp(index, 0, kSheetTiles - 1)) /
                                static_cast<unsigned>(kSheetTiles);
    return media_time::from_nanos(ns);
}

std::vector<std::string> tile_arguments(const fs::path& video, Duration at) {
    // `-ss` stands before `-i` so that ffmpeg jumps within the input and does not decode
    // everything up to the time. The raw rgb24 output has no header, so a complete tile is exactly
    // `kTileBytes` long, which is how `tiles_by_seeks` recognises one.
    return {"-hide_banner", "-nostdin", "-loglevel", "error", "-noaccurate_seek", "-skip_frame", "nokey", "-ss",
            media_time::seek_text(at), "-i", ffmpeg::input_arg(video), "-an", "-sn", "-dn", "-frames:v", "1",
            // The key picture found lies before the time sought, as far back as the video's
            // key pictures are apart: its time is kept as it is, not dropped for coming early.
            "-fps_mode", "passthrough", "-vf",
            fmt::format("scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:(ow-iw)/2:(oh-ih)/2", kTileWidth,
                        kTileHeight, kTileWidth, kTileHeight),
            "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"};
}

namespace {

// Three bytes a pixel; this must agree with the size and the pixel format asked for in
// `tile_arguments`.
constexpr std::size_t kTileBytes = std::size_t{kTileWidth} * kTileHeight * 3;

// One tile's child and what it has written so far (at most one tile and a byte: more is no tile).
struct TileRun {
    // The tile's place in the sheet, kept because the children may finish in any order.
    int index = 0;
    process::ChildGuard child;
    std::string bytes;
    bool closed = false;
};

// The PNG writer's callback: `to` is the string passed along as its context, and successive pieces
// are appended in order.
void append(void* to, void* data, int size) {
    static_cast<std::string*>(to)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// Reads what the child has written, without waiting; `closed` at its end or on an error.
void read_some(TileRun& run) {
    char buffer[16'384];
    for (;;) {
        // Relies on the pipe having been made non-blocking by the caller; otherwise this loop
        // would wait for the child.
        const ssize_t n = ::read(run.child->std_out.get(), buffer, sizeof buffer);
        if (n > 0) {
            // Ten bytes short of a tile leave room for 11. Once the extra byte is stored the room
            // is 0, and further output is read and thrown away, so the child does not hang on a
            // full pipe while the buffer stays bounded.
            const std::size_t room = kTileBytes + 1 - std::min(run.bytes.size(), kTileBytes + 1);
            run.bytes.append(buffer, std::min(static_cast<std::size_t>(n), room));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Reached at the end of the output and on errors other than an interruption or an empty
        // pipe.
        run.closed = true;
        return;
    }
}

// The sheet of the tiles made by seeks, `kSheetTiles` children, `kSeeksAtOnce` at a time.
Result<void, RenderError> tiles_by_seeks(const fs::path& ffmpeg, const fs::path& video, Duration duration,
                                         const media::thumbs::Temporary& temporary, std::chrono::nanoseconds limit,
                                         const std::shared_ptr<std::atomic<bool>>& cancel) {
    using Kind = RenderError::Kind;
    constexpr std::size_t kSheetRow = std::size_t{kTileWidth} * kColumns * 3;
    // Zero bytes are black, so a tile that is never copied in needs no further work.
    std::vector<std::uint8_t> sheet(kSheetRow * kTileHeight * kRows, 0);
    // One deadline for the whole sheet, not one for each child.
    const auto deadline = Clock::now() + limit;
    std::vector<TileRun> running;
    // `next` is the next tile to start, `finished` counts children that have ended and `made`
    // those that delivered a full tile.
    int next = 0, made = 0, finished = 0;
    bool killed = false;
    while (next < kSheetTiles || !running.empty()) {
        if (cancel->load()) return err(RenderError{Kind::Left, {}});
        if (Clock::now() >= deadline) return err(RenderError{Kind::TimedOut, {}});
        // Refills the group before each wait, so a child that ended is replaced in the next round.
        while (next < kSheetTiles && running.size() < static_cast<std::size_t>(kSeeksAtOnce)) {
            auto cmd = process::background_command(ffmpeg);
            cmd.arg_list(tile_arguments(video, tile_time(duration, next)))
                .std_out(process::Stdio::Pipe)
                .std_err(process::Stdio::Null)
                .env_remove(process::kOutlivingChildVar);
            auto spawned = process::spawn_retrying(cmd);
            if (!spawned) return err(RenderError{Kind::Io, spawned.error()});
            // The child goes into its guard at once, so the error return below does not leave it
            // without an owner.
            TileRun run{next++, process::ChildGuard(std::move(*spawned)), {}, false};
            const int fd = run.child->std_out.get();
            // Adds the flag to those already set on the descriptor, where a plain set would clear
            // them.
            if (fd < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
                return err(RenderError{Kind::Io, IoError::from_errno()});
            running.push_back(std::move(run));
        }
        // Built anew each round because `running` changes. The wait is cut at `kPoll`, so the
        // cancel flag and the deadline are looked at even while no child writes. Which descriptor
        // became ready is not examined: `read_some` tries them all without blocking.
        std::vector<pollfd> fds;
        for (const auto& r : running) fds.push_back({r.child->std_out.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), static_cast<int>(kPoll.count())) < 0 && errno != EINTR)
            return err(RenderError{Kind::Io, IoError::from_errno()});
        for (auto it = running.begin(); it != running.end();) {
            read_some(*it);
            if (!it->closed) {
                ++it;
                continue;
            }
            // The exit status is collected only after the output has ended, so the byte count
            // tested below is final.
            auto status = it->child->wait();
            if (!status) return err(RenderError{Kind::Io, status.error()});
            // One child ended by a signal fails the whole sheet after the loop, even if other
            // tiles were made. It also switches off the early `NotRead`, since the missing tiles
            // then say nothing about the video.
            if (WIFSIGNALED(*status)) killed = true;
            // The length must match exactly: less is a tile cut short, and one byte more means the
            // output was no single tile.
            if (process::succeeded(*status) && it->bytes.size() == kTileBytes) {
                ++made;
                // `x` counts bytes within a sheet row and `y` counts pixel rows. With ten columns,
                // tile 23 would go to column 3 of tile row 2. The copy goes row by row because a
                // tile's rows are not adjacent in the sheet.
                const std::size_t x = std::size_t(it->index % kColumns) * kTileWidth * 3;
                const std::size_t y = std::size_t(it->index / kColumns) * kTileHeight;
                for (std::size_t row = 0; row < kTileHeight; ++row)
                    std::memcpy(&sheet[(y + row) * kSheetRow + x], it->bytes.data() + row * kTileWidth * 3,
                                kTileWidth * 3);
            }
            it = running.erase(it);
            ++finished;
        }
        // A file of which not one of the first tiles could be read is no video ffmpeg reads:
        // the other ninety-odd children would only say so again.
        if (made == 0 && finished >= kSeeksAtOnce && !killed) return err(RenderError{Kind::NotRead, {}});
    }
    // A tile that could not be made stays black; a video of which none could be is not read.
    if (killed) return err(RenderError{Kind::Killed, {}});
    if (made == 0) return err(RenderError{Kind::NotRead, {}});
    std::string png;
    if (!stbi_write_png_to_func(append, &png, kTileWidth * kColumns, kTileHeight * kRows, 3, sheet.data(),
                                static_cast<int>(kSheetRow)) ||
        png.empty())
        return err(RenderError{Kind::Io, IoError::from_code(std::make_error_code(std::errc::not_enough_memory))});
    // The temporary is first written here, with the finished PNG, so the failures above leave it
    // without a partial picture.
    if (auto written = fd::write_all(temporary.file.get(), png); !written) return err(RenderError{Kind::Io, written.error()});
    return {};
}

}  // namespace

Result<void, RenderError> render_by_seeks(const fs::path& ffmpeg, const fs::path& video, Duration duration, int folder,
                                          const media::thumbs::Temporary& temporary, std::chrono::nanoseconds limit,
                                          const std::shared_ptr<std::atomic<bool>>& cancel) {
    // The work sits in a function of its own so that its many early returns share the one clean-up
    // below.
    auto made = tiles_by_seeks(ffmpeg, video, duration, temporary, limit, cancel);
    if (!made) media::thumbs::remove_temporary(folder, temporary);
    return made;
}

Result<void, RenderError> render(const fs::path& ffmpeg, const fs::path& video, Duration duration, int folder,
                                 const media::thumbs::Temporary& temporary, std::chrono::nanoseconds limit,
                                 const std::shared_ptr<std::atomic<bool>>& cancel) {
    using Kind = RenderError::Kind;
    struct stat st {};
    // If the size cannot be read, the single run is tried and its outcome tells what is wrong with
    // the file.
    if (::stat(video.c_str(), &st) == 0 && by_seeks(duration, static_cast<std::uint64_t>(st.st_size)))
        return render_by_seeks(ffmpeg, video, duration, folder, temporary, limit, cancel);
    auto cmd = process::background_command(ffmpeg);
    cmd.arg("-hide_banner", "-nostdin", "-y", "-skip_frame", "nokey", "-i", ffmpeg::input_arg(video), "-vf", filter(duration),
            "-frames:v", "1", "-c:v", "png", "-f", "image2", "-update", "1", "pipe:1")
        .std_err(process::Stdio::Null)
        .env_remove(process::kOutlivingChildVar);
    media::thumbs::output_into(cmd, folder, temporary);
    auto spawned = process::spawn_retrying(cmd);
    if (!spawned) {
        media::thumbs::remove_temporary(folder, temporary);
        return err(RenderError{Kind::Io, spawned.error()});
    }
    process::ChildGuard child(std::move(*spawned));
    auto deadline = Clock::now() + limit;
    // Gathers every way the wait can end into one value, so dropping the child and removing the
    // temporary are written once, after it.
    auto outcome = [&]() -> Result<void, RenderError> {
        if (cancel->load()) return err(RenderError{Kind::Left, {}});
        for (;;) {
            auto status = child->try_wait();
            if (!status) return err(RenderError{Kind::Io, status.error()});
            // Looked at before the deadline, so a child that has already ended is judged by its
            // result and not reported as late.
            if (*status) {
                int raw = **status;
                if (WIFSIGNALED(raw)) return err(RenderError{Kind::Killed, {}});
                // A successful exit is not enough: ffmpeg may end without having written a
                // picture, and an unfilled temporary counts as not read.
                if (!process::succeeded(raw) || !media::thumbs::filled(temporary))
                    return err(RenderError{Kind::NotRead, {}});
                return {};
            }
            if (Clock::now() >= deadline) return err(RenderError{Kind::TimedOut, {}});
            std::this_thread::sleep_for(kPoll);
            if (cancel->load()) return err(RenderError{Kind::Left, {}});
        }
    }();
    child.drop();
    if (!outcome) media::thumbs::remove_temporary(folder, temporary);
    return outcome;
}

// Any failure gives nothing, without a reason. The header is read first, so the dimensions are
// checked before memory for the pixels is taken.
std::optional<Sheet> decode(const fs::path& path) {
    auto bytes = file_bytes::read_whole(path, kDecodeLimit);
    if (!bytes) return std::nullopt;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes->data());
    // The image library takes sizes as `int`, so `kDecodeLimit` has to stay within that range.
    int size = static_cast<int>(bytes->size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, size, &w, &h, &comp)) return std::nullopt;
    // Grey pictures are not sheets; the decoded size stays under the limit.
    if (comp < 3 || w <= 0 || h <= 0) return std::nullopt;
    // Computed in 64 bits: 100000 by 100000 pixels need 40000000000 bytes, which would overflow an
    // `int`.
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4 > kDecodeLimit) return std::nullopt;
    // The final 4 asks for rgba whatever the file holds, so an rgb sheet comes out with opaque
    // alpha and the copy below can count four bytes a pixel.
    stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &comp, 4);
    if (!pixels) return std::nullopt;
    Sheet sheet;
    sheet.width = static_cast<std::uint64_t>(w);
    sheet.height = static_cast<std::uint64_t>(h);
    sheet.rgba.assign(pixels, pixels + sheet.width * sheet.height * 4);
    stbi_image_free(pixels);
    return sheet;
}

// Creates the file or empties an existing one, then sets its modification time to `time`. Failures
// are only logged at debug level; the caller is not told.
void mark(const fs::path& path, std::chrono::system_clock::time_point time) {
    auto fail = [&](int e) {
        log::debug(kTarget, "{} could not be written: {}", log::outside(path.string()),
                   std::error_code(e, std::generic_category()).message());
    };
    // Created exclusively; an existing entry is reused only when it is a regular file of
    // its own (no link followed, no FIFO or device opened for long).
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    fd::Fd f(::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666));
    if (!f && errno == EEXIST) f = fd::Fd(::open(path.c_str(), flags));
    if (!f) return fail(errno);
    struct stat st {};
    // Examines the opened file, not the path, so the entry cannot be swapped between this check
    // and the truncation.
    if (::fstat(f.get(), &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    if (st.st_size != 0 && ::ftruncate(f.get(), 0) != 0) return fail(errno);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // `UTIME_OMIT` leaves the access time alone; only the second entry, the modification time, is
    // set.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
    // Division rounds towards zero, so times before 1970 need a correction: -1.5 s splits into -1
    // s and -500000000 ns and becomes -2 s and 500000000 ns, as nanoseconds must not be negative.
    if (times[1].tv_nsec < 0) { times[1].tv_nsec += 1'000'000'000; times[1].tv_sec -= 1; }
    // Comes last because truncating the file changes its modification time as well.
    if (::futimens(f.get(), times) != 0) return fail(errno);
}

}  // namespace cw::player::scrub_preview
