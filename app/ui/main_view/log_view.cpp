/*
 * Keeps a bounded list of log lines and draws it over the whole window. Events enter through
 * `push`, which words them in the current language and hands them to `write`, where the text
 * passes `cleaned` and the oldest lines give way. The error count and the index of the rewritable
 * line have to follow each change of the deque, so `write` and `clear` update them together with
 * it. `show` lays out the header, lets `draw_list` draw the rows, and acts on most clicks after
 * the list is done.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
// The command log's lines and its window.
#include "app/ui/main_view/log_view.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <SDL.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/page.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::app::ui::log_view {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr float kTextSize = 13, kTitleSize = 20, kButtonMin = 90, kGap = 12;

// One decimal: 12.34 seconds become "12.3".
std::string seconds_text(nanoseconds d) { return fmt::format("{:.1f}", duration<double>(d).count()); }

}  // namespace

// A negative time counts as zero. Hours do not wrap at a day: 11109 seconds give "03:05:09" and a
// hundred hours give "100:00:00".
std::string clock_text(nanoseconds elapsed) {
    const auto s = std::max<std::int64_t>(duration_cast<seconds>(elapsed).count(), 0);
    return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::string cleaned(std::string_view raw) {
    // Every code point takes at most four bytes: a longer text is cut in any case.
    constexpr std::size_t kMaxBytes = 4 * (kMaxLineChars + 1);
    // The input is cut by bytes before the costly steps, so the length is noted first; otherwise
    // the ellipsis could be missing from a text that lost its end here.
    const bool long_input = raw.size() > kMaxBytes;
    std::string out;
    // Going byte by byte is sound because in UTF-8 the bytes of a line break or a tab do not occur
    // inside a longer sequence. Both become visible signs, so one entry stays on one line.
    for (char c : text::shown(raw.substr(0, std::min(raw.size(), kMaxBytes)))) {
        if (c == '\n') out += "\u240A";
        else if (c == '\t') out += "\u2409";
        else out += c;
    }
    if (long_input || utf8::count(out) > kMaxLineChars) {
        // Cut at the byte size of the first kMaxLineChars code points, so no character is split.
        // The ellipsis comes on top of that count.
        out.resize(utf8::first_chars(out, kMaxLineChars).size());
        out += "…";
    }
    return out;
}

void Log::write(nanoseconds elapsed, std::string_view text, Level level, std::optional<fs::path> path) {
    // Counted before the trimming below, so that the count matches the deque whichever lines are
    // dropped.
    if (level == Level::Error) ++errors;
    lines.push_back(Line{cleaned(text), std::move(path), std::max(elapsed, nanoseconds::zero()), level});
    while (lines.size() > kMaxLines) {
        if (lines.front().level == Level::Error) --errors;
        lines.pop_front();
        // Dropping the front moves each index down by one: 5 becomes 4. At 0 the rewritable line
        // itself has just gone, so there is none.
        if (in_place) in_place = *in_place == 0 ? std::nullopt : std::optional(*in_place - 1);
    }
}

void Log::push(const Event& e) { push(e, steady_clock::now()); }

void Log::push(const Event& e, steady_clock::time_point now) {
    // Taken as zero when `now` lies before the start.
    const nanoseconds at = std::max(duration_cast<nanoseconds>(now - started), nanoseconds::zero());
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, event::Started>) {
                write(at, i18n::tf("Log.Started", {v.command}), Level::Normal);
                // The trimming in `write` drops lines from the front, so the new line is still the
                // last one.
                in_place = lines.size() - 1;
            } else if constexpr (std::is_same_v<T, event::Launched>) {
                std::string line = i18n::tf("Log.Started", {v.command});
                // The line written for Started gets the new command but keeps its time. The index
                // stays set, so a further Launched rewrites the same line. With no such line left,
                // after `clear` for example, the event gets a line of its own.
                if (in_place && *in_place < lines.size()) {
                    lines[*in_place].text = cleaned(line);
                } else {
                    write(at, line, Level::Normal);
                    in_place = lines.size() - 1;
                }
            } else if constexpr (std::is_same_v<T, event::Transcribing>) {
                write(at, i18n::tf("Log.Transcribing", {v.media, v.language}), Level::Normal);
            } else if constexpr (std::is_same_v<T, event::Done>) {
                write(at, i18n::tf("Log.Done", {"0", seconds_text(v.elapsed), v.text}), Level::Normal);
            } else if constexpr (std::is_same_v<T, event::Finished>) {
                write(at, i18n::tf("Log.Finished", {seconds_text(v.elapsed), v.text}), Level::Normal);
            } else if constexpr (std::is_same_v<T, event::Failed>) {
                write(at, i18n::tf("Log.Failed", {v.message}), Level::Error);
                // Each detail is an error line of its own, so the errors-only filter keeps it with
                // its message. A failure with three details adds four to the count.
                for (const std::string& d : v.details) write(at, "    " + d, Level::Error);
            } else if constexpr (std::is_same_v<T, event::Refused>) {
                write(at, i18n::tf("Log.Refused", {v.text}), Level::Error);
            } else if constexpr (std::is_same_v<T, event::Undone>) {
                // The one event here that gives its line a folder, which the window shows as a row
                // with a button.
                write(at, i18n::tf("Log.Undone", {v.text}), Level::Normal, v.folder);
            }
        },
        e);
}

void Log::clear() {
    lines.clear();
    errors = 0;
    // An index kept past the clearing would let the next Launched rewrite an unrelated line.
    in_place.reset();
}

// Follows the window's filter: with errors only, just those are copied. A folder goes on an
// indented line under its entry, cleaned so that a line break in its name cannot split it.
std::string Log::copied() const {
    std::string out;
    for (const Line& l : lines) {
        if (!shows(l)) continue;
        out += fmt::format("{}  {}\n", clock_text(l.elapsed), l.text);
        if (l.path) out += fmt::format("    {}\n", cleaned(l.path->native()));
    }
    return out;
}

namespace {

// One row of the list: a line, or a part of the folder row under it. A folder row is as high
// as a button and takes several rows of the list's one height.
struct Row {
    // An index into `Log::lines`, good for the one frame in which the rows are built.
    std::size_t line;
    std::uint16_t part;  // 0: the line's text; 1..n: its folder row, part n
    std::size_t shown;   // the line's place among the lines shown
};

float row_height() {
    // Rounded up to a whole number, so that rows stacked by this height stay on whole pixels
    // relative to each other.
    return std::ceil(text::measure(fonts::font_of(fonts::Family::Proportional), kTextSize, "Ag").y + 4);
}

void draw_list(Log& log, float width, std::optional<fs::path>& to_open) {
    const theme::Palette& p = theme::current_palette();
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = window->DrawList;
    // An empty log and a log without errors under the filter get different messages.
    if (log.lines.empty() || !log.shows_any()) {
        text::draw(dl, font, kTextSize, window->DC.CursorPos, theme::to_u32(p.muted),
                   i18n::text_at(i18n::CURRENT.load(), log.lines.empty() ? "Log.Empty" : "Log.NoErrors"));
        return;
    }
    const float h = row_height();
    // Enough list rows to hold a height of 34: with rows of 20 that is two, 40 in all.
    const auto folder_parts = std::uint16_t(std::ceil(34.0f / h));
    std::vector<Row> rows;
    rows.reserve(log.lines.size());
    std::size_t shown = 0;
    for (std::size_t i = 0; i < log.lines.size(); ++i) {
        if (!log.shows(log.lines[i])) continue;
        // The clipper needs rows of one height, so a line with a folder becomes 1 + folder_parts
        // rows that share the same line and `shown`.
        rows.push_back({i, 0, shown});
        if (log.lines[i].path)
            for (std::uint16_t k = 1; k <= folder_parts; ++k) rows.push_back({i, k, shown});
        ++shown;
    }
    const std::string_view show_label = i18n::text_at(i18n::CURRENT.load(), "Card.ShowInFolder");
    ImGuiListClipper clipper;
    clipper.Begin(int(rows.size()), h);
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            const Row& row = rows[std::size_t(r)];
            const Line& line = log.lines[row.line];
            const ImVec2 at = window->DC.CursorPos;
            if (row.part == 0) {
                const std::string clock = clock_text(line.elapsed);
                text::draw(dl, font, kTextSize, at, theme::to_u32(p.muted), clock);
                const float x = at.x + text::measure(font, kTextSize, clock).x + 12;
                text::draw(dl, font, kTextSize, ImVec2(x, at.y),
                           theme::to_u32(line.level == Level::Error ? p.danger : p.text), line.text);
            } else if (row.part == 1 || r == clipper.DisplayStart) {
                // The folder row, drawn once from its first part in view.
                const ImVec2 top(at.x, at.y - float(row.part - 1) * h);
                ImGui::PushID("log-folder");
                // The buttons carry one label; the line's place among those shown keeps their ids
                // apart.
                ImGui::PushID(int(row.shown));
                const std::string path = cleaned(line.path->native());
                const float bw = widgets::button_width(show_label, 0);
                ImGui::SetCursorScreenPos(ImVec2(top.x + width - bw - 4, top.y));
                // Only noted here; `show` opens the folder once the whole window is drawn.
                if (widgets::button(show_label, widgets::Kind::Plain, 0).clicked) to_open = line.path;
                ImGui::PopID();
                ImGui::PopID();
                // A long path ends 12 before the button instead of running under it.
                dl->PushClipRect(top, ImVec2(top.x + std::max(width - bw - 16, 0.0f), top.y + 34), true);
                text::draw(dl, font, kTextSize, ImVec2(top.x + 16, top.y + (34 - h) * 0.5f), theme::to_u32(p.muted), path);
                dl->PopClipRect();
            }
            // The button moved the cursor. Going back and taking exactly one row height keeps the
            // positions the clipper counts on.
            ImGui::SetCursorScreenPos(at);
            ImGui::Dummy(ImVec2(width, h));
        }
    }
}

}  // namespace

void Log::show() {
    if (!open) return;
    const std::uint8_t lang = i18n::CURRENT.load();
    // The page's own window over the whole viewport.
    const page::Page pg = page::begin("log");
    const ImVec2 o = pg.origin, size = pg.size;
    ImDrawList* dl = pg.draw;
    const theme::Palette& p = theme::current_palette();

    // The column and the header band.
    const float column = std::clamp(size.x - 40, 0.0f, 900.0f);
    const float left = std::round(o.x + (size.x - column) * 0.5f), right = left + column;
    const float band = o.y + 20, band_h = 40;
    const std::string_view title = i18n::text_at(lang, "Log.Title");
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    const float title_h = text::measure(strong, kTitleSize, title).y;
    text::draw(dl, strong, kTitleSize, ImVec2(left, std::round(band + (band_h - title_h) * 0.5f)), theme::to_u32(p.text),
               title);
    const float control_y = band + (band_h - 34) * 0.5f;
    const std::string_view close_l = i18n::text_at(lang, "Log.Close"), clear_l = i18n::text_at(lang, "Log.Clear"),
                           copy_l = i18n::text_at(lang, "Log.CopyAll"), only_l = i18n::text_at(lang, "Log.ErrorsOnly");
    // The controls are placed from right to left, each by its own width. The minimum given to
    // `button_width` has to match the one given to `button`, or the gaps come out wrong.
    float x = right - widgets::button_width(close_l, kButtonMin);
    ImGui::SetCursorScreenPos(ImVec2(x, control_y));
    const bool close = widgets::button(close_l, widgets::Kind::Plain, kButtonMin).clicked;
    x -= kGap + widgets::button_width(clear_l, kButtonMin);
    ImGui::SetCursorScreenPos(ImVec2(x, control_y));
    const bool clear_clicked = widgets::button(clear_l, widgets::Kind::Plain, kButtonMin).clicked;
    x -= kGap + widgets::button_width(copy_l, 0);
    ImGui::SetCursorScreenPos(ImVec2(x, control_y));
    // Nothing to copy when the filter hides all lines.
    ImGui::BeginDisabled(!shows_any());
    const bool copy = widgets::button(copy_l, widgets::Kind::Plain, 0).clicked;
    ImGui::EndDisabled();
    const ImVec2 only_size = text::measure(fonts::font_of(fonts::Family::Proportional), kTextSize, only_l);
    x -= kGap + only_size.x;
    text::draw(dl, fonts::font_of(fonts::Family::Proportional), kTextSize,
               ImVec2(x, std::round(band + (band_h - only_size.y) * 0.5f)), theme::to_u32(p.text_secondary), only_l);
    x -= 8 + 44;
    ImGui::SetCursorScreenPos(ImVec2(x, control_y));
    // Takes effect at once: the list below is drawn with the new filter in the same frame.
    if (widgets::toggle(only_l, errors_only).changed) errors_only = !errors_only;

    // The list card and its well.
    const ImVec2 card_min(left, o.y + 72), card_max(right, std::max(o.y + size.y - 20, o.y + 73));
    widgets::raised_card(dl, p, card_min, card_max,
                         {.radius = 20, .top = p.surface_top, .bottom = p.surface_bottom, .shade = p.shade});
    // At least 1 by 1, so a tiny window gives no inverted rectangle.
    const ImVec2 well_min = card_min + ImVec2(18, 18), well_max = ImMax(card_max - ImVec2(18, 18), well_min + ImVec2(1, 1));
    dl->AddRectFilled(well_min, well_max, theme::to_u32(p.raised), 12);

    // The lines in a scroll area; only the rows in view are drawn.
    std::optional<fs::path> to_open;
    ImGui::SetCursorScreenPos(well_min + ImVec2(12, 10));
    const ImVec2 area = ImMax(well_max - well_min - ImVec2(16, 20), ImVec2(1, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // Without spacing, rows lie exactly one row height apart, as the clipper assumes.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 10);
    ImGui::BeginChild("##log-lines", area, false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
    // The 14 taken off leaves room for the scrollbar, which is 10 wide.
    draw_list(*this, std::max(area.x - 14, 1.0f), to_open);
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    ImGui::End();

    // What the header's buttons asked for, acted on after the list is drawn: clear, copy, the
    // folder asked for, Close or Escape.
    if (clear_clicked) clear();
    if (copy) ImGui::SetClipboardText(copied().c_str());
    if (to_open && opener) {
        // Absolute, so that a folder named like an option is never read as one.
        std::error_code ec;
        // When no absolute path can be made, nothing is opened.
        const fs::path folder = fs::absolute(*to_open, ec);
        if (!ec && !folder.empty()) opener(folder);
    }
    if (close || kit::keys().take(SDLK_ESCAPE, kModNone) > 0) {
        open = false;
        kit::request_repaint();
    }
}

}  // namespace cw::app::ui::log_view
