// The strip of a cut-list card: the passages of the video it keeps and removes, drawn to scale
// with a least width so that a short one still shows, and said in words for accessibility.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cfloat>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/action_card/action_card.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "core/i18n.h"
#include "core/media/timecode.h"

namespace cw::app::ui::action_card {

namespace {

using std::chrono::nanoseconds;

std::int64_t whole_ms(nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// A negative time is shown as zero: cast to unsigned, it would become a huge number. 1.5 s is
// split into 1 second and 500,000,000 nanoseconds.
std::string time_text(nanoseconds d) {
    const auto ns = std::max<std::int64_t>(d.count(), 0);
    return media::timecode::format(
        {static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint32_t>(ns % 1'000'000'000)});
}

double seconds_of(const Passage& p) {
    const auto d = p.end - p.start;
    return d.count() <= 0 ? 0.0 : static_cast<double>(d.count()) / 1e9;
}

}  // namespace

// Walks the kept spans and fills each gap before them with a removed passage. It expects spans in
// time order that do not overlap, since it neither sorts nor merges. Keeping 2-4 s of 10 s gives
// 0-2 removed, 2-4 kept, 4-10 removed. No spans or no length gives an empty list.
std::vector<Passage> passages(std::span<const ffmpeg::segments::Span> kept, nanoseconds total) {
    std::vector<Passage> out;
    if (kept.empty() || total <= nanoseconds::zero()) return out;
    nanoseconds previous{0};
    for (const auto& [start, end] : kept) {
        if (previous < start) out.push_back({previous, start, false});
        out.push_back({start, end, true});
        previous = end;
    }
    // Compared in whole milliseconds, so an end at 9.9996 s in a video of 9.9999 s (both 9999 ms)
    // adds no sliver of a removed passage.
    if (whole_ms(previous) < whole_ms(total)) out.push_back({previous, total, false});
    return out;
}

// Gives every passage the least width, then shares what is left by duration, so the widths add up
// to the strip. For 100 pixels and passages of 1 s and 3 s, 96 pixels are shared: 24 + 2 = 26 and
// 72 + 2 = 74.
std::vector<float> passage_widths(std::span<const Passage> list, float width) {
    std::vector<float> out;
    if (list.empty()) return out;
    const float n = static_cast<float>(list.size());
    // With too many passages for 2 pixels each, all get an equal part: 20 passages in 10 pixels
    // get 0.5 each and nothing is left to share.
    const float least = std::min(2.0f, width / n);
    double sum = 0;
    for (const auto& p : list) sum += seconds_of(p);
    // Keeps the division below from being by zero when no passage has a length.
    const double whole = std::max(sum, static_cast<double>(FLT_EPSILON));
    const double spread = std::max(0.0, static_cast<double>(width) - static_cast<double>(n * least));
    for (const auto& p : list) out.push_back(static_cast<float>(seconds_of(p) / whole * spread) + least);
    return out;
}

std::string passages_text(std::span<const Passage> list, bool kept) {
    std::string out;
    for (const auto& p : list) {
        if (p.kept != kept) continue;
        if (!out.empty()) out += ", ";
        out += time_text(p.start) + "-" + time_text(p.end);
    }
    return out;
}

std::string strip_text(std::span<const Passage> list) {
    std::string out = i18n::tf("Card.KeptSpans", {passages_text(list, true)});
    if (std::any_of(list.begin(), list.end(), [](const Passage& p) { return !p.kept; }))
        out += " " + i18n::tf("Card.RemovedSpans", {passages_text(list, false)});
    return out;
}

std::string passage_strip(std::span<const Passage> list) {
    constexpr float kHigh = 12;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 min = window->DC.CursorPos, max = min + ImVec2(width, kHigh);
    const ImRect bb(min, max);
    ImGui::ItemSize(bb);
    // Hover only: the strip takes no click and no focus.
    ImGui::ItemAdd(bb, kit::id_of("passages"), nullptr, ImGuiItemFlags_NoNav);
    std::string said = strip_text(list);
    access::report({access::Role::Label, said});

    const theme::Palette& p = theme::current_palette();
    ImDrawList* painter = window->DrawList;
    painter->AddRectFilled(min, max, theme::to_u32(p.sunken));
    const float middle = min.y + kHigh / 2;
    float x = min.x;
    const auto widths = passage_widths(list, width);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The last passage runs to the strip's edge, so float rounding in the added widths leaves
        // no gap there.
        const float to = i + 1 == list.size() ? max.x : std::min(max.x, x + widths[i]);
        if (list[i].kept) painter->AddRectFilled(ImVec2(x, middle - 6), ImVec2(to, middle + 6), theme::to_u32(p.brand_ink));
        else painter->AddRectFilled(ImVec2(x, middle - 1), ImVec2(to, middle + 1), theme::to_u32(p.muted));
        x = to;
    }
    return said;
}

}  // namespace cw::app::ui::action_card
