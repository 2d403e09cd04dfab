/*
 * Answers requests for a video's sprite sheet from one detached worker, which takes a job, looks
 * for a sheet or marker in the cache, and renders only when neither settles the request. Handle
 * and worker share one state object, with separate locks for the queue, the cancel flag and the
 * ffmpeg path. Each cancel raises a generation counter, and a job carrying an older number is
 * dropped where that is tested. Opening cancels before it queues; closing sets the stop flag
 * before it cancels.
 */
#include "core/player/scrub_preview_service.h"

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/ffmpeg/locate.h"
#include "core/log.h"
#include "core/media/thumbs.h"
#include "core/media/thumbs_cache.h"
#include "core/numeric.h"
#include "core/thread.h"

namespace cw::player::scrub_preview {

namespace {

namespace thumbs = media::thumbs;
using SystemClock = std::chrono::system_clock;

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The entry's status without following a link; nothing when it is not a regular file.
// Sheets and markers are only ever made as regular files: anything else is not ours.
std::optional<struct stat> regular(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st;
}

SystemClock::time_point modified(const struct stat& st) {
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(since));
}

SpriteSheet sheet_of(const fs::path& file, Sheet pixels, Duration duration) {
    return {file, std::move(pixels.rgba), pixels.width, pixels.height, duration, kTiles, kSheetColumns};
}

// Whether the late marker holds a new attempt back: it was written less than a day ago.
bool too_early(SystemClock::time_point marked) {
    // A marker dated in the future, as after the clock was set back, holds nothing back; without
    // the first test its negative age would count as less than a day.
    auto now = SystemClock::now();
    return marked <= now && now - marked < kLateWait;
}

}  // namespace

std::optional<fs::path> Shared::ffmpeg() {
    std::lock_guard lk(ffmpeg_mu);
    if (ffmpeg_path) return *ffmpeg_path;
    // Filled before the search, so that one that finds nothing leaves an empty inner value and is
    // not repeated for the next video.
    ffmpeg_path.emplace();
    if (!search_system) return std::nullopt;
    auto found = ffmpeg::locate::locate(ffmpeg::locate::Candidates::from_system(std::nullopt, {}));
    if (!found) {
        log::info(kTarget, "no ffmpeg for the position bar's planche: {}", found.error().message());
        return std::nullopt;
    }
    *ffmpeg_path = found.value().ffmpeg;
    return *ffmpeg_path;
}

// `none` is an answer without a sheet and still gets sent; nullopt means the request went stale
// and gets no answer.
std::optional<Answer> build(Shared& shared, const Work& work) {
    const Answer none{work.video, std::nullopt};
    if (work.duration.secs < kShortestSecs || !shared.cache) return none;
    auto key = thumbs::Key::of(work.video);
    if (!key) return none;
    const fs::path& cache = *shared.cache;
    const fs::path sheet = cache / sheet_name(key->text);
    const fs::path unreadable = cache / unreadable_name(key->text);
    const fs::path late = cache / late_name(key->text);

    // A readable sheet wins over both markers. A damaged one is deleted, and the markers then
    // decide whether it is made again.
    if (regular(sheet)) {
        if (auto pixels = decode(sheet)) return Answer{work.video, sheet_of(sheet, std::move(*pixels), work.duration)};
        log::debug(kTarget, "{} cannot be read back: it is taken again", log::outside(sheet.string()));
        remove_quietly(sheet);
    }
    if (regular(unreadable)) return none;
    std::optional<SystemClock::time_point> late_before;  // set: this attempt is a late retry
    if (auto st = regular(late)) {
        if (too_early(modified(*st))) return none;
        late_before = modified(*st);
    }

    auto ffmpeg = shared.ffmpeg();
    if (!ffmpeg) return none;
    if (shared.stale(work.generation)) return std::nullopt;
    auto folder = thumbs::open_folder(cache);
    if (!folder) {
        log::debug(kTarget, "the planche cache cannot be created: {}", folder.error().message());
        return none;
    }
    auto temporary = thumbs::create_temporary(folder->get(), key->text);
    if (!temporary) {
        log::debug(kTarget, "no temporary for a planche: {}", temporary.error().message());
        return none;
    }
    const fs::path video = thumbs::absolute(work.video);

    // A retry that ends with the program leaves the marker dated at its start.
    if (late_before) mark(late, SystemClock::now());
    auto made = render(*ffmpeg, video, work.duration, folder->get(), *temporary, shared.time_limit, work.cancel_flag);
    using Kind = RenderError::Kind;
    // An I/O failure says nothing about the video, so the marker gets back its old date, which did
    // not hold this attempt back.
    if (!made && late_before && made.error().kind == Kind::Io) mark(late, *late_before);
    // Tested before the outcome is judged, so the switch below writes no marker for a run that a
    // cancel cut short. A sheet finished for a stale request is dropped too.
    if (shared.stale(work.generation)) {
        thumbs::remove_temporary(folder->get(), *temporary);
        return std::nullopt;
    }
    if (!made) {
        log::info(kTarget, "{} has no planche: {}", log::outside(work.video.string()), made.error().text());
        // The unreadable marker has no age limit, the late one holds for a day, and the last two
        // kinds write none here.
        switch (made.error().kind) {
            case Kind::NotRead: mark(unreadable, SystemClock::now()); break;
            case Kind::Killed:
            case Kind::TimedOut: mark(late, SystemClock::now()); break;
            case Kind::Io:
            case Kind::Left: break;
        }
        return none;
    }

    if (late_before) remove_quietly(late);
    // Renaming within the one open folder makes the sheet appear under its final name complete or
    // not at all.
    if (::renameat(folder->get(), temporary->name.c_str(), folder->get(), sheet_name(key->text).c_str()) != 0)
        thumbs::remove_temporary(folder->get(), *temporary);
    auto pixels = decode(sheet);
    if (!pixels) {
        log::info(kTarget, "{} has no planche: it cannot be read back", log::outside(work.video.string()));
        return none;
    }
    thumbs::prune(cache, shared.budget, sheet);
    return Answer{work.video, sheet_of(sheet, std::move(*pixels), work.duration)};
}

void work(Shared& shared) {
    // Before any work: the temporaries that programs ended while writing left in the cache.
    if (shared.cache) thumbs::remove_dead_temporaries(*shared.cache);
    for (;;) {
        Work job;
        {
            // The lock covers only the choice of a job and is released before `build`, so opening
            // or cancelling does not wait for a render.
            std::unique_lock lk(shared.queue_mu);
            for (;;) {
                if (shared.stop.load()) return;
                if (shared.queue.empty()) {
                    shared.wake.wait(lk);
                    continue;
                }
                job = std::move(shared.queue.front());
                shared.queue.pop_front();
                if (!shared.stale(job.generation)) break;
            }
        }
        auto answer = build(shared, job);
        // A cancel can arrive after the last test in `build`. The repaint follows the send, so the
        // view finds the answer waiting.
        if (answer && !shared.stale(job.generation) && shared.answers.send(std::move(*answer)) && shared.repaint)
            shared.repaint();
    }
}

std::uint64_t tile_index(Duration position, Duration duration, std::uint64_t tiles) {
    if (tiles == 0) return 0;
    // The argument order matters for a zero duration: 0 / 0 is NaN, `min` then returns 1.0, and
    // the last tile results. Otherwise 37.9 s of 100 s gives tile 37.
    double share = std::min(1.0, position.as_seconds() / duration.as_seconds());
    auto index = saturating_cast<std::uint64_t>(std::floor(static_cast<double>(tiles) * share));
    return std::min(tiles - 1, index);
}

// Tile 37 of 100 in 10 columns is column 7, row 3: (0.7, 0.3) to (0.8, 0.4). A partly filled last
// row counts, so 95 tiles also make 10 rows; zero columns count as one.
TileRect tile_rect(std::uint64_t index, std::uint64_t tiles, std::uint64_t columns) {
    const std::uint64_t c = std::max<std::uint64_t>(1, columns);
    const std::uint64_t rows = std::max<std::uint64_t>(1, tiles / c + (tiles % c != 0));
    const double column = static_cast<double>(index % c);
    const double row = static_cast<double>(std::min(rows - 1, index / c));
    const double cs = static_cast<double>(c), rs = static_cast<double>(rows);
    return {column / cs, row / rs, (column + 1) / cs, (row + 1) / rs};
}

bool usable(const SpriteSheet& sheet) {
    if (sheet.width == 0 || sheet.height == 0) return false;
    // A size whose byte count overflows 64 bits is refused instead of wrapping to a small number
    // that might match.
    auto area = checked_mul(sheet.width, sheet.height);
    auto bytes = area ? checked_mul(*area, std::uint64_t{4}) : std::nullopt;
    return bytes && *bytes == sheet.pixels.size();
}

}  // namespace cw::player::scrub_preview

namespace cw::player {

using scrub_preview::Answer;
using scrub_preview::Shared;

ScrubPreview ScrubPreview::start(std::optional<std::filesystem::path> ffmpeg,
                                 std::optional<std::filesystem::path> cache, std::uint64_t budget,
                                 std::chrono::nanoseconds time_limit, bool search_system,
                                 std::function<void()> repaint) {
    auto channel = make_channel<Answer>();
    ScrubPreview p;
    p.answers_ = std::move(channel.receiver);
    p.shared_ = std::make_shared<Shared>();
    Shared& s = *p.shared_;
    s.answers = std::move(channel.sender);
    s.cache = std::move(cache);
    s.time_limit = time_limit;
    s.repaint = std::move(repaint);
    s.budget = budget;
    s.search_system = search_system;
    if (ffmpeg) s.ffmpeg_path.emplace(std::move(*ffmpeg));
    // The state is filled before the thread starts, so the worker reads it without a lock. The
    // closure owns a share, which keeps it alive when the handle goes first.
    if (auto started = thread::start_detached("scrub-preview", [shared = p.shared_] { scrub_preview::work(*shared); });
        !started)
        log::warn(scrub_preview::kTarget, "the planche worker could not start: {}", started.error().message());
    return p;
}

ScrubPreview& ScrubPreview::operator=(ScrubPreview&& o) noexcept {
    if (this != &o) {
        // The old worker holds its own share of the state and would otherwise wait on its queue
        // for good.
        close();
        answers_ = std::move(o.answers_);
        shared_ = std::move(o.shared_);
    }
    return *this;
}

ScrubPreview::~ScrubPreview() { close(); }

void ScrubPreview::close() {
    if (!shared_) return;
    // Set before `cancel` takes the queue lock and notifies: the worker tests it and starts
    // waiting under that lock, so it either sees the flag or is already waiting when the wake-up
    // comes.
    shared_->stop.store(true);
    cancel();
    shared_.reset();
    answers_.reset();
}

void ScrubPreview::open(const std::filesystem::path& video, scrub_preview::Duration duration) {
    if (!shared_) return;
    cancel();
    // Read after `cancel` has raised it, or the new job would be stale from the start.
    std::uint64_t gen = shared_->generation.load();
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lk(shared_->current_mu);
        // The job carries this same flag, so a later cancel reaches its render.
        shared_->current = flag;
    }
    {
        std::lock_guard lk(shared_->queue_mu);
        shared_->queue.push_back({video, duration, std::move(flag), gen});
    }
    shared_->wake.notify_one();
}

void ScrubPreview::cancel() {
    if (!shared_) return;
    {
        std::lock_guard lk(shared_->queue_mu);
        shared_->queue.clear();
    }
    // Clearing the queue does not touch a job already taken: the new generation makes its result
    // stale, and the flag asks its render to end early.
    shared_->generation.fetch_add(1);
    {
        std::lock_guard lk(shared_->current_mu);
        shared_->current->store(true);
    }
    shared_->wake.notify_all();
}

std::vector<Answer> ScrubPreview::drain() {
    return answers_.drain();
}

}  // namespace cw::player
