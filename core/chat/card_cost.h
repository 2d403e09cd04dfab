// What a checked ffmpeg card tells before anything runs: the output's expected size, the
// run's expected time and the room left in the output's folder. When the installed ffmpeg's
// hardware encoders are still untested, their test starts here on a thread "cwr-hw-probe"
// (one per executable at a time, across all cards) and the card keeps what it needs to build
// its time estimate again once the test has answered.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/chat/catalogs.h"
#include "core/chat/estimate.h"
#include "core/chat/policy.h"
#include "core/ffmpeg/hw.h"
#include "core/thread.h"

namespace cw::chat::card_cost {

namespace fs = std::filesystem;
using Duration = std::chrono::nanoseconds;

enum class SizeKind : std::uint8_t {
    Known = 0,
    Unknown = 1,  // a quality mode leaves the bitrate open
    None = 2,     // no estimate at all
};

struct CostEstimate {
    std::optional<std::uint64_t> free_space;  // bytes left in the output's folder
    SizeKind size_kind = SizeKind::None;
    std::uint64_t size = 0;  // bytes, when Known
    Duration time{};
    bool operator==(const CostEstimate&) const = default;
};

// What the card keeps to build its time estimate again once the hardware test answered.
struct HwRecheck {
    ffmpeg::hw::Key key;
    std::optional<std::uint64_t> input_size;
    Duration input_length{};
    std::vector<std::string> words;  // the checked command's output words
    std::optional<Duration> output_length;  // fixed by a seek or a cut list
    catalogs::Shared catalog;
};

// The executables whose hardware test runs now: entered when `cost` decides to start one,
// left when the test thread ends. Process-wide; never locked while a test runs.
struct ProbesInFlight {
    std::mutex mu;
    std::vector<fs::path> paths;
};
extern constinit ProbesInFlight HW_PROBES_IN_FLIGHT;

// Removes every entry equal to `ffmpeg` (component by component).
void release_hw_probe(const fs::path& ffmpeg);

// Held by the test thread: its end, however it ends, releases the executable.
class ProbeGuard {
public:
    explicit ProbeGuard(fs::path ffmpeg) : ffmpeg_(std::move(ffmpeg)) {}
    ProbeGuard(const ProbeGuard&) = delete;
    ProbeGuard& operator=(const ProbeGuard&) = delete;
    ~ProbeGuard() { release_hw_probe(ffmpeg_); }

private:
    fs::path ffmpeg_;
};

struct Cost {
    CostEstimate estimate;
    std::optional<HwRecheck> hw_recheck;
};

// The estimate of a checked command. Only a single run with a loaded video gets one; the
// lengths are the player's length of the video and a cut list's kept length. May start the
// hardware test through `launch`. Blocking (df, at most two seconds): check threads only.
Cost cost(const policy::Decision& decision, const std::optional<fs::path>& video, std::optional<Duration> player_length,
          std::optional<Duration> cut_length, const fs::path& ffmpeg, const catalogs::Shared& catalog,
          const thread::Launch& launch = thread::launch_detached);

// The size and time built again with the hardware encoders the test found; none while the
// cache knows nothing of this executable yet.
std::optional<estimate::Estimate> recheck(const HwRecheck& recheck);

// Size kind, size and time of an estimate.
void store(CostEstimate& into, const estimate::Estimate& e);

// x with one decimal in the interface language ("0.0" for -0.04; "0,0" in French).
std::string decimal_text(double x);

}  // namespace cw::chat::card_cost
