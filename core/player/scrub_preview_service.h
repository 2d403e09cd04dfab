// The scrub preview service: the sprite sheet of the open video, found in the thumbnail
// cache or made there by one ffmpeg run on the "scrub-preview" worker, and answered on a
// channel that the player view drains once per frame. Only the latest request counts: a
// request made stale by a later open, a cancel or the drop is never answered.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/channel.h"
#include "core/player/scrub_preview.h"

namespace cw::player::scrub_preview {

inline constexpr std::uint64_t kTiles = 100;
inline constexpr std::uint64_t kSheetColumns = 10;
inline constexpr std::uint64_t kShortestSecs = 10;
inline constexpr std::chrono::seconds kLateWait{86'400};
inline constexpr std::chrono::seconds kTimeLimit{600};

struct SpriteSheet {
    fs::path file;
    std::vector<std::uint8_t> pixels;  // RGBA rows from the top, straight alpha
    std::uint64_t width = 0, height = 0;
    Duration duration;
    std::uint64_t tiles = kTiles;
    std::uint64_t columns = kSheetColumns;
};

struct Answer {
    fs::path video;  // as the request gave it
    std::optional<SpriteSheet> sheet;
};

struct Work {
    fs::path video;
    Duration duration;
    std::shared_ptr<std::atomic<bool>> cancel_flag;
    std::uint64_t generation = 0;
};

// What the handle shares with its worker.
struct Shared {
    Sender<Answer> answers;
    std::optional<fs::path> cache;
    std::chrono::nanoseconds time_limit = kTimeLimit;
    std::function<void()> repaint;
    std::uint64_t budget = 0;
    bool search_system = false;

    std::mutex queue_mu;
    std::deque<Work> queue;
    std::condition_variable wake;
    std::atomic<std::uint64_t> generation{0};
    std::mutex current_mu;
    std::shared_ptr<std::atomic<bool>> current = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> stop{false};

    // The ffmpeg program: the one given, else looked for once (with search_system).
    std::optional<fs::path> ffmpeg();
    bool stale(std::uint64_t gen) const { return generation.load() != gen; }

    std::mutex ffmpeg_mu;
    std::optional<std::optional<fs::path>> ffmpeg_path;  // outer: filled yet
};

// The answer to one request, nothing when it became stale. Blocking: the worker's.
std::optional<Answer> build(Shared& shared, const Work& work);

// The worker loop; returns once `stop` is set.
void work(Shared& shared);

// The tile shown for `position` in a video of `duration`: tiles × min(1, t / D), rounded
// down, at most tiles − 1.
std::uint64_t tile_index(Duration position, Duration duration, std::uint64_t tiles = kTiles);

// Tile `index`'s rectangle in coordinates relative to the whole picture (0 to 1).
struct TileRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const TileRect&) const = default;
};
TileRect tile_rect(std::uint64_t index, std::uint64_t tiles = kTiles, std::uint64_t columns = kSheetColumns);

// Whether the sheet's pixels hold exactly width × height RGBA pixels, none of them zero.
bool usable(const SpriteSheet& sheet);

}  // namespace cw::player::scrub_preview

namespace cw::player {

class ScrubPreview {
public:
    // Starts the "scrub-preview" worker (never joined); when it cannot start, that is
    // logged and requests are never answered.
    static ScrubPreview start(std::optional<std::filesystem::path> ffmpeg, std::optional<std::filesystem::path> cache,
                              std::uint64_t budget, std::chrono::nanoseconds time_limit, bool search_system,
                              std::function<void()> repaint);

    ScrubPreview(ScrubPreview&&) noexcept = default;
    ScrubPreview& operator=(ScrubPreview&& o) noexcept;
    ScrubPreview(const ScrubPreview&) = delete;
    ScrubPreview& operator=(const ScrubPreview&) = delete;
    // Stops the worker after its current step; a running ffmpeg is killed within a poll.
    ~ScrubPreview();

    // Replaces whatever was asked before by the sheet of `video`. Never blocks on work.
    void open(const std::filesystem::path& video, scrub_preview::Duration duration);
    // Drops the waiting request and silences the running one.
    void cancel();
    // The answers that arrived, in order. Never blocks.
    std::vector<scrub_preview::Answer> drain();

private:
    ScrubPreview() = default;
    void close();

    Receiver<scrub_preview::Answer> answers_;
    std::shared_ptr<scrub_preview::Shared> shared_;
};

}  // namespace cw::player
