// A batch card's block: one line per file in its state's colour, only the lines on screen drawn
// (a pattern may name thousands of files), and the two confirmations a batch may need.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/ui/action_card/action_card.h"
#include "app/ui/kit/checkbox.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/text.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"

namespace cw::app::ui {

namespace {

namespace card = action_card;
namespace ph = action_card::phase;
using RK = card::RowState::Kind;

constexpr std::string_view kLog = "Clipwright::ui::action_card";
constexpr float kSize = 13;
constexpr float kGap = 4;

// A path such as "out/" has an empty last part, and "." or ".." names no file, so in those cases
// the whole path is shown in place of a blank or misleading name.
std::string file_name(const fs::path& p) {
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return utf8::lossy(p.native());
    return utf8::lossy(name.native());
}

// "42 %" as the status lines write it; nothing without a fraction.
std::string percent(std::optional<double> fraction) {
    if (!fraction) return {};
    // NaN is tested first because its comparisons are false and std::clamp would hand it on. The
    // clamp then bounds the figure: 0.42 gives "42 %" and 1.3 gives "100 %".
    const double f = std::isnan(*fraction) ? 0.0 : std::clamp(*fraction, 0.0, 1.0);
    return fmt::format("{:.0f} %", f * 100);
}

// A job that is not an FFmpeg run, or a run that has reported nothing yet, gives no fraction;
// percent() then returns an empty text.
std::optional<double> fraction_of(const card::Job& job) {
    const auto* run = std::get_if<chat::executor::FfmpegRun>(&job.run);
    if (!run || !run->progress()) return std::nullopt;
    return run->progress()->progress.fraction;
}

theme::Color colour_of(const theme::Palette& p, RK kind) {
    switch (kind) {
        case RK::Ready:
        case RK::Waiting: return p.text_secondary;
        case RK::WouldReplace:
        case RK::NotRun: return p.danger;
        case RK::Running: return p.text;
        case RK::Done: return p.success;
    }
    return p.text_secondary;
}

}  // namespace

// The row and its state are matched by index. With no state at that index the line is just the
// name and output, which batch_lines() draws in the waiting colour.
std::string ActionCard::batch_line_text(const chat::batch::Row& row, std::size_t index) const {
    std::string name = row.name;
    if (row.output) name += " → " + file_name(*row.output);
    if (index >= rows.size()) return name;
    const card::RowState& state = rows[index];
    std::string said;
    switch (state.kind) {
        case RK::Ready: break;
        case RK::WouldReplace: said = i18n::tf("Batch.WouldReplace", {row.output_name()}); break;
        case RK::Waiting: said = i18n::t("Batch.Waiting"); break;
        case RK::Running: {
            std::optional<double> fraction;
            // A card in the Running phase has the fraction in the phase itself. In other phases it
            // is read from the batch's current job, and with neither the percentage stays empty.
            if (const auto* running = std::get_if<ph::Running>(&phase)) fraction = running->fraction;
            else if (batch_job) fraction = fraction_of(*batch_job);
            said = i18n::tf("Batch.Running", {percent(fraction)});
            break;
        }
        case RK::Done: said = i18n::tf("Batch.Done", {state.text}); break;
        case RK::NotRun: said = i18n::tf("Batch.LineFailed", {state.text}); break;
    }
    // A Ready row leaves `said` empty, so it shows its name without going through the "Batch.Line"
    // pattern.
    if (said.empty()) return name;
    return i18n::tf("Batch.Line", {name, said});
}

void ActionCard::batch_lines(const std::vector<chat::batch::Row>& batch_rows, const theme::Palette& palette) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kGap, kGap));
    ImFont* font = fonts::font_of(fonts::Family::Proportional);

    // Every line is one row of the same height: the lines in sight follow from the clip.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // Each line takes 13 + 4 = 17 points. The range of visible lines, their positions and the
    // block's height all rest on this one figure.
    const float stride = kSize + kGap;
    const ImVec2 at = window->DC.CursorPos;
    const std::size_t n = batch_rows.size();
    // Both are distances from the block's first line to the edges of the clip; they are negative
    // when an edge lies above the block.
    const float top = window->ClipRect.Min.y - at.y, bottom = window->ClipRect.Max.y - at.y;
    const auto first = static_cast<std::size_t>(std::clamp(std::floor(top / stride), 0.0f, float(n)));
    const auto last = static_cast<std::size_t>(std::clamp(std::ceil(bottom / stride), 0.0f, float(n)));
    for (std::size_t i = first; i < last; ++i) {
        // A line whose row has no state yet is drawn as a waiting one.
        const theme::Color colour = i < rows.size() ? colour_of(palette, rows[i].kind) : palette.text_secondary;
        // A long line is held to one row, since a second one would run into the next file's line.
        const auto one = text::wrap(font, kSize, text::shown(batch_line_text(batch_rows[i], i)), width, 1);
        if (one.empty()) continue;
        text::draw(window->DrawList, font, kSize, ImVec2(at.x, at.y + float(i) * stride),
                   theme::to_u32(colour), one.front());
    }
    // Drawing into the list does not move the layout, so the block's full height is claimed here,
    // with the lines out of sight included; scrolling depends on it. The last line has no gap
    // after it: three lines take 3 × 17 − 4 = 47 points.
    if (n > 0) ImGui::Dummy(ImVec2(width, float(n) * stride - kGap));

    // The user's two ticks, kept with the batch.
    auto* batch = std::get_if<ph::Batch>(&phase);
    // Counted from the states on each draw, so the number in the label follows the rows and the
    // tick goes away once no row would replace a file.
    const auto replacing = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const card::RowState& r) { return r.kind == RK::WouldReplace; }));
    if (batch && replacing > 0) {
        // A reference into the phase: the checkbox writes straight to the flag that button_specs()
        // reads when it decides whether to offer Run.
        bool& confirmed = batch->replace_confirmed;
        const bool was = confirmed;
        checkbox::check_box("replace-confirm", i18n::tf("Batch.ReplaceConfirm", {std::to_string(replacing)}),
                            confirmed, kSize, palette.danger);
        if (confirmed && !was)
            log::info(kLog, "chat: batch replacement confirmed by the user for {} file(s)", replacing);
        else if (was && !confirmed)
            log::info(kLog, "chat: batch replacement withdrawn by the user");
    }
    // The limit is the same one button_specs() uses. If the two differed, Run could be withheld
    // with no tick on screen to release it.
    if (batch && n > card::kBatchConfirmAbove) {
        bool& confirmed = batch->count_confirmed;
        const bool was = confirmed;
        checkbox::check_box("count-confirm", i18n::tf("Batch.Confirm", {std::to_string(n)}), confirmed, kSize,
                            palette.text);
        if (confirmed && !was) log::info(kLog, "chat: wide batch confirmed by the user");
    }
    ImGui::PopStyleVar();
}

}  // namespace cw::app::ui
