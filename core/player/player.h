// The state machine of one player: its state, a position on a clock the owner moves by hand,
// the media's end, up to four decoded pictures waiting and the picture on show, and the seek
// count that tells pictures decoded before the latest seek or load from the rest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/player/frame.h"
#include "core/player/media_time.h"

namespace cw::player::player {

using media_time::Duration;

// The player's clock: only the owner moves it, always forward.
struct ManualTime {
    Duration now{};
    void advance(Duration d) { now = media_time::add(now, d); }
};

struct Empty {};
struct Ready {};
struct Playing {};
struct Paused {};
struct Seeking {
    bool resume = false;
};
struct Ended {};
struct Error {
    std::string text;
};
using PlayerState = std::variant<Empty, Ready, Playing, Paused, Seeking, Ended, Error>;

// "Ready", "Seeking { resume: true }", "Error(\"...\")".
std::string debug_text(const PlayerState& s);

namespace state {
enum class Command { Play, Pause, Seek };
const char* name(Command c);

struct Refused {
    PlayerState state;
    Command command;
    // "Play refused in state Ended".
    std::string text() const;
};
}  // namespace state

using FrameRef = std::shared_ptr<frame::Frame>;

struct VideoFrame {
    std::uint64_t generation = 0;
    FrameRef frame;
    Duration pts{};
};

// First in, first out; never more than four.
class FrameQueue {
public:
    static constexpr std::size_t kCapacity = 4;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == kCapacity; }
    const VideoFrame& front() const { return slots_[head_]; }
    // The caller checks `full` first.
    void push_back(VideoFrame f);
    VideoFrame pop_front();
    void clear();

private:
    std::array<VideoFrame, kCapacity> slots_{};
    std::size_t head_ = 0, size_ = 0;
};

enum class PushedKind { Queued, Stale, Unwanted, Full };
struct Pushed {
    PushedKind kind;
    std::optional<VideoFrame> back;  // the picture handed back, only with Full
};

template <class T>
using Refusable = std::variant<T, state::Refused>;
struct Done {};

struct Player {
    FrameQueue queue;
    PlayerState state = Empty{};
    Duration end_at{};  // the media's end; zero: unknown
    std::optional<Duration> anchor;
    ManualTime clock;
    Duration base{};
    std::optional<VideoFrame> current;
    std::uint64_t seeks = 0;
    // Ended by a seek to the end: the pictures of that seek are still taken, and the last one
    // stays shown.
    bool end_picture = false;

    Duration position() const;
    std::optional<state::Refused> play();
    std::optional<state::Refused> pause();
    Refusable<std::uint64_t> seek(std::uint64_t millis);
    void end();
    std::uint64_t load(Duration media_end, std::uint64_t floor);
    Pushed push(VideoFrame f);

    // Base takes in the time played since the anchor, which goes away.
    void fold();
    // A seek waiting for its picture goes on: Playing when it resumes, else Paused.
    void complete_seek();
};

template <class S>
bool is(const PlayerState& s) { return std::holds_alternative<S>(s); }

}  // namespace cw::player::player
