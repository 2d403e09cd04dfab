#include "core/player/scrub_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "core/fd.h"
#include "core/ffmpeg/input_arg.h"
#include "core/file_bytes.h"
#include "core/log.h"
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
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace cw::player::scrub_preview {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string sheet_name(std::string_view key) { return fmt::format("{}{}.png", key, kStem); }
std::string unreadable_name(std::string_view key) { return fmt::format("{}{}.{}", key, kStem, "none"); }
std::string late_name(std::string_view key) { return fmt::format("{}{}.{}", key, kStem, "late"); }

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

std::string rate_text(Duration duration) {
    double seconds = static_cast<double>(duration.secs) + duration.nanos / 1e9;
    return fmt::format("{:.6f}", 100.0 / seconds);
}

std::string filter(Duration duration) {
    return fmt::format("fps={},scale={}:{}:force_original_aspect_ratio=decrease,pad={}:{}:(ow-iw)/2:(oh-ih)/2,tile={}x{}",
                       rate_text(duration), kTileWidth, kTileHeight, kTileWidth, kTileHeight, kColumns, kRows);
}

Result<void, RenderError> render(const fs::path& ffmpeg, const fs::path& video, Duration duration, int folder,
                                 const media::thumbs::Temporary& temporary, std::chrono::nanoseconds limit,
                                 const std::shared_ptr<std::atomic<bool>>& cancel) {
    using Kind = RenderError::Kind;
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
    auto outcome = [&]() -> Result<void, RenderError> {
        if (cancel->load()) return err(RenderError{Kind::Left, {}});
        for (;;) {
            auto status = child->try_wait();
            if (!status) return err(RenderError{Kind::Io, status.error()});
            if (*status) {
                int raw = **status;
                if (WIFSIGNALED(raw)) return err(RenderError{Kind::Killed, {}});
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

std::optional<Sheet> decode(const fs::path& path) {
    auto bytes = file_bytes::read_whole(path, kDecodeLimit);
    if (!bytes) return std::nullopt;
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes->data());
    int size = static_cast<int>(bytes->size());
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, size, &w, &h, &comp)) return std::nullopt;
    // Grey pictures are not sheets; the decoded size stays under the limit.
    if (comp < 3 || w <= 0 || h <= 0) return std::nullopt;
    if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4 > kDecodeLimit) return std::nullopt;
    stbi_uc* pixels = stbi_load_from_memory(data, size, &w, &h, &comp, 4);
    if (!pixels) return std::nullopt;
    Sheet sheet;
    sheet.width = static_cast<std::uint64_t>(w);
    sheet.height = static_cast<std::uint64_t>(h);
    sheet.rgba.assign(pixels, pixels + sheet.width * sheet.height * 4);
    stbi_image_free(pixels);
    return sheet;
}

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
    if (::fstat(f.get(), &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    if (st.st_size != 0 && ::ftruncate(f.get(), 0) != 0) return fail(errno);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
    if (times[1].tv_nsec < 0) { times[1].tv_nsec += 1'000'000'000; times[1].tv_sec -= 1; }
    if (::futimens(f.get(), times) != 0) return fail(errno);
}

}  // namespace cw::player::scrub_preview
