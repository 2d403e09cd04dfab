/*
 * Turns one subtitle source into display text, blocking the caller until it is done. A subtitle
 * file is parsed straight away, a picture stream is refused, and a text stream is first written by
 * ffmpeg to a temporary .srt file that goes through the same parser. The run is handed a single
 * cancel token, so a second thread watches the media's cancel and the time limit and turns either
 * into that one stop signal.
 */
#include "core/player/tracks_load.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/ffmpeg/run.h"
#include "core/debug_fmt.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/subtitles/io.h"
#include "core/thread.h"

namespace cw::player::tracks {

namespace {

// Bounds how late a cancel or the time limit is noticed, since the watcher polls both once per
// round.
constexpr std::chrono::milliseconds kWatchRound{25};

std::string extraction_failed(std::string_view why) {
    return fmt::format("the subtitle track could not be extracted: {}", why);
}

}  // namespace

fs::path cache_dir(const std::optional<fs::path>& data_dir) {
    if (data_dir) return *data_dir / "cache" / "subtitles";
    // The error-code overload reports a missing temporary folder without throwing.
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return tmp / "clipwright-subtitles";
}

fs::path cache_dir() { return cache_dir(paths::data_dir()); }

Loaded read_text(const fs::path& path) {
    auto parsed = subtitles::read_file_with(path, std::nullopt);
    if (!parsed) return err(parsed.error().message());
    return SubtitleText::from_cues(parsed->subtitles.cues);
}

Loaded load_subtitle(const SubtitleSource& source, const fs::path& ffmpeg, const fs::path& media,
                     const fs::path& work, const ffmpeg::run::CancelToken& cancel, std::chrono::nanoseconds limit) {
    if (std::holds_alternative<Picture>(source)) return err(std::string("a bitmap subtitle carries pictures, never text"));
    if (const auto* file = std::get_if<Companion>(&source)) return read_text(file->path);
    // Picture and Companion have returned above, so the variant holds a Stream here.
    const std::uint32_t n = std::get<Stream>(source).ordinal;

    // Private: in a shared temporary folder nobody else may read or swap the extracted file.
    if (auto folder = files::open_private_folder(work, files::FolderLinks::Refuse); !folder)
        return err(fmt::format("the subtitle cache cannot be created: {}", folder.error().message()));
    if (cancel.is_cancelled()) return err(extraction_failed(ffmpeg::run::RunError::cancelled().message()));

    // The process id and this counter keep names apart between processes and parallel calls
    // sharing the folder: process 4242's first extraction, of stream 2, writes track-4242-0-2.srt.
    const std::uint64_t k = EXTRACTIONS.fetch_add(1);
    const fs::path output =
        work / fmt::format("track-{}-{}-{}.srt", static_cast<std::uint32_t>(::getpid()), k, n);
    ffmpeg::run::Job job{
        {ffmpeg::run::Built{media, {"-map", fmt::format("0:s:{}", n), "-c:s", "srt"}}}, ffmpeg, output, {}, false,
        false};

    // The run's own token, raised by the media's cancel or at the time limit.
    ffmpeg::run::CancelToken stop;
    std::atomic<bool> timed_out{false};
    {
        // Declared before the watcher's thread, which uses them by reference and so has to end
        // first.
        std::mutex mu;
        std::condition_variable_any cv;
        auto watch = thread::start("subtitle-extract", [&](std::stop_token st) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            std::unique_lock lock(mu);
            while (!st.stop_requested()) {
                if (cancel.is_cancelled()) return stop.cancel();
                if (std::chrono::steady_clock::now() >= deadline) {
                    timed_out = true;
                    return stop.cancel();
                }
                // The predicate is never true, so the wait lasts one round or ends at once when a
                // stop is requested; a finished run is not held up by the watcher.
                cv.wait_for(lock, st, kWatchRound, [] { return false; });
            }
        });
        if (!watch)
            return err(extraction_failed(fmt::format("no thread for its time limit: {}", watch.error().message())));
        auto ran = ffmpeg::run::run_with_launch_within(job, stop, [](const auto&) {}, [](const auto&) {});
        watch->request_stop();
        // After the join the watcher can no longer change timed_out.
        watch->join();
        // A failed run leaves nothing of its own behind; the output path, if taken, is not ours.
        if (!ran) {
            // Looked at only when the run failed, so an extraction that finished just as the limit
            // struck still counts.
            if (timed_out)
                return err(extraction_failed(fmt::format(
                    "ffmpeg was stopped after {}", debug_fmt::duration(limit))));
            return err(extraction_failed(ran.error().message()));
        }
    }
    Loaded text = read_text(output);
    // The file goes whether or not it parsed; a failed removal is ignored, as the outcome is
    // already in memory.
    std::error_code ec;
    fs::remove(output, ec);
    return text;
}

}  // namespace cw::player::tracks
