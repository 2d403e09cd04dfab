// Hover and press animation, in our own per-widget memory on the kit's clock.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <unordered_map>

#include <imgui_internal.h>

#include "app/ui/kit/kit.h"
#include "app/ui/kit/widgets.h"

namespace cw::app::ui::widgets {
namespace {

constexpr double kPressHold = 0.14;
constexpr double kPressRelease = 0.12;

struct Animated {
    float value = 0;
    double at = 0;
};

// Per-widget memory that ImGuiStorage (floats and ints) cannot hold: 64-bit deadlines.
std::unordered_map<ImGuiID, Animated>& animations() {
    static std::unordered_map<ImGuiID, Animated> m;
    return m;
}
std::unordered_map<ImGuiID, double>& press_deadlines() {
    static std::unordered_map<ImGuiID, double> m;
    return m;
}

ImGuiID derived(ImGuiID id, const char* what) { return ImHashStr(what, 0, id); }

}  // namespace

// Moves the stored value linearly by the time since the previous call: with 0.12 seconds, a call
// 0.03 s later moves it by 0.25. An id seen for the first time starts at its goal, so nothing
// animates on first appearance.
float animate_bool(ImGuiID id, bool target, float seconds) {
    const double now = kit::now();
    const float goal = target ? 1.0f : 0.0f;
    auto [it, fresh] = animations().try_emplace(id, Animated{goal, now});
    Animated& a = it->second;
    if (!fresh && a.value != goal) {
        float step = seconds > 0 ? float(std::max(now - a.at, 0.0) / seconds) : 1.0f;
        a.value = goal > a.value ? std::min(goal, a.value + step) : std::max(goal, a.value - step);
        if (a.value != goal) kit::request_repaint(0);
    }
    // Stamped even at rest, so that when the target flips, the first step counts only the time
    // since the last call.
    a.at = now;
    return a.value;
}

State State::of(const Response& r) {
    State s;
    s.hover = animate_bool(derived(r.id, "hover"), r.hovered, 0.12f);
    const double now = kit::now();
    auto& deadlines = press_deadlines();
    const ImGuiID key = derived(r.id, "press");
    std::optional<double> deadline;
    // Each held frame pushes the deadline on, so the release starts 0.14 s after the last one and
    // even a one-frame click shows.
    if (r.held || r.clicked) {
        deadline = now + kPressHold;
        deadlines[key] = *deadline;
    } else if (auto it = deadlines.find(key); it != deadlines.end()) {
        deadline = it->second;
    }
    if (deadline) {
        // Deadlines are set kPressHold ahead at most; the small excess allows for rounding.
        if (*deadline - now > 0.140001) {
            // The clock went back.
            s.press = 0;
            deadlines.erase(key);
        } else if (now <= *deadline) {
            s.press = 1;
        } else {
            // 0.03 s past the deadline gives 1 - 0.03 / 0.12 = 0.75.
            s.press = std::clamp(float(1 - (now - *deadline) / kPressRelease), 0.0f, 1.0f);
            if (s.press <= 0) deadlines.erase(key);
        }
        // During the hold nothing changes until the deadline, so the frame is asked for then; the
        // release asks at once.
        if (s.press > 0) kit::request_repaint(now < *deadline ? *deadline - now : 0);
    }
    s.opacity = 1;
    return s;
}

}  // namespace cw::app::ui::widgets
