// The thumbnail of one media file: found in the cache folder, or described by ffprobe and
// taken by ffmpeg into the cache with its details beside it. Blocking; runs on a gallery
// worker, and stops within 25 ms once the gallery's generation moves on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/channel.h"
#include "core/ffmpeg/locate.h"
#include "core/ffmpeg/probe.h"
#include "core/io_error.h"
#include "core/media/thumbs_cache.h"
#include "core/result.h"

namespace cw::media::thumbs {

using ffmpeg::locate::Tools;
using ffmpeg::probe::Duration;

inline constexpr double kSeekShare = 0.1;
inline constexpr int kMaxWidth = 128;
inline constexpr std::chrono::seconds kExtractLimit{20};
inline constexpr std::chrono::milliseconds kPoll{25};
// Details files are a few dozen bytes; a larger one is not ours.
inline constexpr std::size_t kDetailsMax = 65'536;

// What the file browser shows of a media file.
struct MediaInfo {
    std::optional<std::string> resolution;   // "1920x1080"
    std::optional<std::string> video_codec;
    Duration duration;                       // zero: unknown

    static MediaInfo of(const ffmpeg::probe::Metadata& m);
    // "01:02:05 · 1920×1080 · h264", the parts known.
    std::string line() const;
    bool operator==(const MediaInfo&) const = default;
};

// The details file beside a picture.
struct Details {
    std::uint64_t duration_ms = 0;
    std::optional<std::string> resolution;
    std::optional<std::string> video_codec;

    static Details of(const MediaInfo& info);
    MediaInfo info() const;
    // Compact JSON, members in order.
    std::string text() const;
    // An object (or an array of the three values in order); nothing when unreadable.
    static std::optional<Details> parse(std::string_view text);
};

struct ThumbError {
    enum class Kind { Io, NotRead, TimedOut };
    Kind kind = Kind::Io;
    IoError io;  // Io

    static ThumbError from_io(IoError e) { return {Kind::Io, std::move(e)}; }
    static ThumbError not_read() { return {Kind::NotRead, {}}; }
    static ThumbError timed_out() { return {Kind::TimedOut, {}}; }
    std::string message() const;
};

// One queued request: the file's absolute path and the generation it was asked under.
struct Work {
    fs::path path;
    std::uint64_t generation = 0;
};

// One finished job.
struct Answer {
    fs::path path;
    std::optional<fs::path> picture;
    std::optional<MediaInfo> info;
};

// What a gallery's workers share with it.
struct Shared {
    Sender<Answer> answers;
    std::optional<fs::path> cache;
    std::function<void()> repaint;
    std::uint64_t id = 0;
    std::uint64_t budget = kBudget;
    bool may_locate = false;

    mutable std::mutex tools_mu;
    std::optional<Tools> tools;
    std::mutex locate_lock;
    std::atomic<bool> locate_tried{false};

    std::mutex queue_mu;  // also guards `active` changes and `closing`
    std::deque<Work> queue;
    std::condition_variable wake;
    bool closing = false;  // the gallery is gone: workers end

    std::mutex pending_mu;
    std::set<std::pair<fs::path, std::uint64_t>> pending;

    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> active{0};

    std::mutex failed_mu;
    std::set<Key> failed;

    std::atomic<bool> prune_due{false};
    std::atomic<bool> swept{false};  // the temporaries of ended programs removed, by the first worker

    std::optional<Tools> known_tools() const;
    bool stale(std::uint64_t gen) const { return generation.load() != gen; }
};

// The answer for one request; nothing when it became stale meanwhile.
std::optional<Answer> take_one(Shared& shared, const Work& work);

// Takes the picture at a tenth of `duration` into the cache folder under the key's name:
// its path, nothing when the generation moved on (no file left behind), or the error.
Result<std::optional<fs::path>, ThumbError> extract(Shared& shared, const fs::path& ffmpeg, const fs::path& video,
                                                    Duration duration, const fs::path& cache, std::string_view key,
                                                    std::uint64_t generation);

// The seek position of the picture, "{:.3}" seconds.
std::string seek_text(Duration duration);

// Writes the details beside the picture; failures are only logged.
void write_details(const fs::path& cache, std::string_view key, const MediaInfo& info);

// The details of a cached picture: a regular file of at most kDetailsMax bytes that parses.
std::optional<Details> read_details(const fs::path& cache, std::string_view key);

}  // namespace cw::media::thumbs
