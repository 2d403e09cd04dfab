// The before / after comparison in the player pane: an edit's source left of a movable divider
// and its result right of it, on one silent clock of the playback engine. The pane asks for one
// with `PlayerView::compare`, which probes the result on "cwr-compare-probe"; once its answer is
// usable the comparison opens and is drawn here in place of the panel until Back (or Escape)
// closes it. Window thread only, but for the probe and the side pipes.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/ui/shell/shell.h"
#include "app/ui/player_view/transport.h"
#include "core/channel.h"
#include "core/player/compare.h"

namespace cw::app::ui::compare_view {

namespace fs = std::filesystem;
using Duration = player::media_time::Duration;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::uint32_t kWidth = 640, kHeight = 360;  // what both sides decode at
inline constexpr float kDividerMin = 0.08f, kDividerMax = 0.92f;
inline constexpr float kGrabWidth = 22, kGrabHeight = 64;  // the divider's grab area
inline constexpr std::chrono::milliseconds kRepaint{40}, kProbeRepaint{20};

// What the probe of the result found.
struct Probed {
    Duration duration;  // never zero
    std::uint32_t width = kWidth, height = kHeight;
    float sample_aspect = 1.0f;
    bool usable = true;  // it holds a picture or sound stream
};

// The probe thread's body: ffprobe on the result, nothing (after a warning) when it cannot be
// read or names no length.
std::optional<Probed> probe(const fs::path& ffprobe, const fs::path& result);

// The comparison's picture sources: each side 640×360 RGBA at 25 a second.
struct FfmpegFeeds final : player::compare::Feeds {
    fs::path ffmpeg, source, result;
    FfmpegFeeds(fs::path f, fs::path s, fs::path r) : ffmpeg(std::move(f)), source(std::move(s)), result(std::move(r)) {}
    cw::Result<player::video_pipe::VideoPipe, IoError> start(player::compare::Side side, Duration at,
                                                            std::uint64_t generation) override;
};

// The picture a side's texture shows, so that one is uploaded once.
struct Shown {
    std::uint64_t generation = 0;
    Duration pts;
    const void* frame = nullptr;
    bool operator==(const Shown&) const = default;
};

struct SideTexture {
    transport::OwnedTexture texture;
    Shown shows;
};

// A side's pipe started on "cwr-compare-seek" for a seek of the comparison.
struct Started {
    std::uint64_t generation = 0;
    player::compare::Side side = player::compare::Side::Source;
    cw::Result<player::video_pipe::VideoPipe, IoError> pipe;
};

// What the comparison shares with its seek threads: their answers, and the newest seek's
// generation (a thread whose pipes are already stale drops them itself).
struct Restarts {
    Receiver<Started> answers;
    Sender<Started> sender;
    std::shared_ptr<std::atomic<std::uint64_t>> latest = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::array<bool, 2> waiting{false, false};  // a side's pipe of the latest seek still to come
    shell::Waker waker;
    Restarts();
};

struct CompareView {
    player::compare::Compare compare;
    std::shared_ptr<Restarts> restarts = std::make_shared<Restarts>();
    std::array<std::optional<SideTexture>, 2> textures{};
    std::array<std::pair<std::uint32_t, std::uint32_t>, 2> sizes{};  // source, result
    std::array<float, 2> aspects{1.0f, 1.0f};
    Instant opened = std::chrono::steady_clock::now();
    float divider = 0.5f;
    std::optional<Duration> kept{};  // the panel player's position when it opened
    bool offset_known = false;
    bool close = false;
    std::uint64_t uploads = 0;
};

// Seeks the comparison without waiting for its pipes: the old ones are dropped and the new ones
// started on a "cwr-compare-seek" thread, taken by `show_in` once there. Feeds other than
// `FfmpegFeeds` restart in place.
player::controller::Refusable<std::uint64_t> seek(CompareView& view, Duration target);
// The started pipes of the latest seek, installed.
void take_restarts(CompareView& view);

// Draws the open comparison in [min, max]: its pictures pulled and clocked, the divider, the
// labels, the badge, Back and the paused notice. Back sets `close`.
void show_in(ImVec2 min, ImVec2 max, CompareView& view, const shell::Waker& waker);

// "Player paused at 00:01:05 — Back returns there", or without a position "Player paused —
// Back returns to it", in the interface language.
std::string paused_notice(const std::optional<Duration>& kept);

}  // namespace cw::app::ui::compare_view
