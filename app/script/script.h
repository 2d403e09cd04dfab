// Scripted runs: the built-in scenarios and the record of one run. `Script::tick` drives the
// live window one frame at a time, right after the frame's pass: it runs the current step of
// the scenario, takes a screenshot on the step's third done frame, moves on once it is written,
// and leaves the verdict that the window's creation turns into the exit status. The
// instruments are in checks.h, the scenarios' steps in steps.h, the pointer in
// mouse.h and the screenshot writer in shot.h.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace cw::app::ui::shell {
struct Frame;
}
namespace cw::app::script {
struct World;
}

namespace cw::app::script {

enum class Scenario : std::uint8_t {
    Smoke, VideoOpen, Playing, Playing10s, Subtitles, Chat, ChatSeek, Compare, Retry, Settings, Full
};

inline constexpr std::array<std::string_view, 11> kScenarioNames = {
    "smoke", "video-open", "playing", "playing-10s", "subtitles", "chat",
    "chat-seek", "compare", "retry", "settings", "full"};

// Bit N set: the scenario of index N needs a file to open.
inline constexpr std::uint32_t kNeedsFileMask = 0x1de;

std::string_view name(Scenario s);
std::optional<Scenario> scenario_named(std::string_view name);
bool needs_file(Scenario s);
// Every name in index order, joined by ", ".
std::string known_names();

struct Passed {};
struct Failed {
    std::string text;
};
struct Written {};

// A verdict (or a screenshot's result) shared between the runner and the window's creation:
// nothing yet, success, or a failure with its text.
template <class Success>
class Slot {
public:
    using Value = std::variant<std::monostate, Success, Failed>;
    void record(Value v) {
        std::lock_guard lk(mu_);
        value_ = std::move(v);
    }
    Value result() const {
        std::lock_guard lk(mu_);
        return value_;
    }
    // The value, leaving the slot empty.
    Value take() {
        std::lock_guard lk(mu_);
        return std::exchange(value_, std::monostate{});
    }

private:
    mutable std::mutex mu_;
    Value value_;
};

using Outcome = Slot<Passed>;
using Capture = Slot<Written>;

enum class SettingsRequest { None, General, About };

struct Point {
    float x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// What a step or an instrument says on one frame.
struct StepResult {
    enum class Kind { Done, Wait, Failed };
    Kind kind = Kind::Wait;
    std::string text;  // Failed

    static StepResult done() { return {Kind::Done, {}}; }
    static StepResult wait() { return {Kind::Wait, {}}; }
    static StepResult failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    bool operator==(const StepResult&) const = default;
};

// The screenshot names of a scenario, one per step.
std::span<const std::string_view> screenshots(Scenario s);

// One scripted run.
struct Script {
    using Instant = std::chrono::steady_clock::time_point;

    std::filesystem::path screenshot_dir;
    std::optional<Instant> step_started;
    std::optional<Instant> playing_since;
    std::optional<Instant> asked_at;
    std::optional<Instant> compare_since;
    std::optional<Instant> compare_clicked_at;
    // The last click on « Compare »: a click the card never got (it moved for a frame under it)
    // is sent again while nothing of a comparison is under way.
    std::optional<Instant> compare_last_click;
    std::array<std::uint8_t, 8> full_steps{0, 1, 2, 3, 4, 5, 6, 7};
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    std::shared_ptr<Capture> capture = std::make_shared<Capture>();
    std::size_t step = 0;
    std::optional<Point> click_target;
    std::uint32_t done_frames = 0;
    bool capture_pending = false;
    bool finished = false;
    bool mouse_primed = false;
    bool clicked = false;
    bool history_checked = false;
    bool settings_asked = false;
    SettingsRequest settings_request = SettingsRequest::None;
    Scenario scenario = Scenario::Smoke;

    // One frame of the run, after the frame's pass, over the views and what the kit painted
    // this frame.
    void tick(ui::shell::Frame& frame, World& world);

    static Script make(std::filesystem::path dir, Scenario s) {
        Script r;
        r.screenshot_dir = std::move(dir);
        r.scenario = s;
        return r;
    }
};

}  // namespace cw::app::script
