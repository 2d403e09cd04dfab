// The card's drawing pieces: frames painted behind their content, labels drawn as data, the
// button widget, an assembly's lines and the text of FFmpeg's details.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/action_card/draw.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <imgui_internal.h>

#include "app/ui/action_card/action_card.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/text.h"
#include "core/i18n.h"
#include "core/media/timecode.h"
#include "core/utf8.h"

namespace cw::app::ui::action_card {

namespace {

// Frames nest (a card holds sunken blocks), and the window's own splitter does not: each
// depth has a splitter of its own, kept between frames so that it allocates once.
std::vector<std::unique_ptr<ImDrawListSplitter>>& splitters() {
    static std::vector<std::unique_ptr<ImDrawListSplitter>> pool;
    return pool;
}
// How many frames are open right now, and so the index of the next frame's splitter. Each framed()
// call must raise and lower it by one, or later frames would pick the wrong splitter.
std::size_t depth = 0;

std::string name_of(const fs::path& p) {
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return utf8::lossy(p.native());
    return utf8::lossy(name.native());
}

// A negative duration becomes zero before the casts to unsigned types. 1'500'000'000 ns gives 1 s
// and 500'000'000 ns.
media::timecode::Duration duration_of(std::chrono::nanoseconds d) {
    const auto ns = std::max<std::int64_t>(d.count(), 0);
    return {static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

// `text` cut to at most `bytes` on a character's boundary, ending in "…".
std::string cut_at(std::string text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    constexpr std::string_view kEllipsis = "…";
    // The ellipsis takes 3 bytes in UTF-8, and they count towards the limit, so `bytes` must be at
    // least 3. With a limit of 10 the cut starts at 7; if byte 7 continues a character begun at 6,
    // it moves back to 6 and the result is 9 bytes long.
    std::size_t cut = bytes - kEllipsis.size();
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += kEllipsis;
    return text;
}

}  // namespace

// One byte more than the limit is taken so that cut_at() can tell a text of exactly the limit,
// kept whole, from a longer one, which gets the ellipsis.
std::string shown_bounded(std::string_view text) {
    // Made visible, a text only grows: what lies past the bound before is past it after.
    return cut_at(text::shown(text.substr(0, kShownMaxBytes + 1)), kShownMaxBytes);
}

// The height is known only after the content is laid out, yet the fill must lie beneath it. So the
// body is drawn first into the upper channel, the frame afterwards into the lower one, and the
// merge puts them in order.
records::Rect framed(float width, float margin, float radius, theme::Color fill, std::optional<theme::Color> stroke,
                     const std::function<void()>& body) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* painter = window->DrawList;
    auto& pool = splitters();
    // Depth grows by one at a time, so one new splitter is enough. The pool holds pointers because
    // a nested frame may enlarge it while `layers` still refers to an outer splitter.
    if (pool.size() <= depth) pool.push_back(std::make_unique<ImDrawListSplitter>());
    ImDrawListSplitter& layers = *pool[depth];
    ++depth;
    layers.Split(painter, 2);
    layers.SetCurrentChannel(painter, 1);

    const ImVec2 min = window->DC.CursorPos;
    // The window's right edges are narrowed for the body, so that text inside wraps at the frame,
    // and are put back after it. A frame at x = 100, 300 wide with a margin of 8, gives its
    // content 108 to 392.
    const float content_right = window->ContentRegionRect.Max.x, work_right = window->WorkRect.Max.x;
    window->ContentRegionRect.Max.x = window->WorkRect.Max.x = min.x + width - margin;
    ImGui::SetCursorScreenPos(min + ImVec2(margin, margin));
    // The group makes the whole body count as one item, so GetItemRectMax() below gives the bottom
    // of all its content.
    ImGui::BeginGroup();
    if (body) body();
    ImGui::EndGroup();
    // An empty body still leaves a frame two margins high.
    const float bottom = std::max(ImGui::GetItemRectMax().y, min.y + margin);
    window->ContentRegionRect.Max.x = content_right;
    window->WorkRect.Max.x = work_right;
    const ImVec2 max(min.x + width, std::ceil(bottom + margin));

    layers.SetCurrentChannel(painter, 0);
    painter->AddRectFilled(min, max, theme::to_u32(fill), radius);
    if (stroke) painter->AddRect(min, max, theme::to_u32(*stroke), radius, 0, 1.0f);  // on the frame's outer pixels
    layers.Merge(painter);
    --depth;

    // The frame is the last item: its rectangle is what the caller reads of it.
    ImGui::SetCursorScreenPos(min);
    // The cursor was moved back to the frame's corner because the group had already advanced it;
    // the layout now moves on by the frame's full size, margins included.
    ImGui::ItemSize(ImRect(min, max));
    ImGui::ItemAdd(ImRect(min, max), 0);
    return {min, max};
}

// An empty text takes no room at all, and a null font means the proportional one.
void paint_label(ImFont* font, float size, theme::Color colour, std::string_view text) {
    if (text.empty()) return;
    if (!font) font = fonts::font_of(fonts::Family::Proportional);
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const auto rows = text::wrap(font, size, text, width, 0);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImU32 c = theme::to_u32(colour);
    float widest = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ImVec2 row_at(at.x, at.y + float(i) * size);
        // Rows out of sight are not drawn but are still measured, since the item's width must not
        // change while the card scrolls.
        if (ImGui::IsRectVisible(row_at, row_at + ImVec2(width, size))) text::draw(painter, font, size, row_at, c, rows[i]);
        widest = std::max(widest, text::measure(font, size, rows[i]).x);
    }
    ImGui::Dummy(ImVec2(std::min(widest, width), size * float(std::max<std::size_t>(rows.size(), 1))));
}

void sunken(const std::function<void()>& body) {
    const theme::Palette& p = theme::current_palette();
    framed(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 8, 8, p.sunken, std::nullopt, body);
}

void sunken_lines(std::span<const std::string_view> lines) {
    const theme::Palette& p = theme::current_palette();
    // The lambda may capture by reference because framed() calls it before returning.
    sunken([&] {
        for (auto line : lines)
            paint_label(fonts::font_of(fonts::Family::Proportional), 13, p.text, shown_bounded(line));
    });
}

void sunken_lines(std::span<const std::string> lines) {
    // The views borrow the caller's strings, which outlive this call; only the small array of
    // views is built here.
    std::vector<std::string_view> views(lines.begin(), lines.end());
    sunken_lines(std::span<const std::string_view>(views));
}

widgets::Response CardButton::show(bool enabled) const {
    if (!enabled) ImGui::BeginDisabled();
    widgets::Response r = widgets::button(label, secondary ? widgets::Kind::Plain : widgets::Kind::Main, 0);
    if (!enabled) ImGui::EndDisabled();
    return r;
}

bool about_result(Action action) {
    return action == Action::Read || action == Action::Compare || action == Action::Open ||
           action == Action::ShowInFolder;
}

std::vector<std::string> assembly_lines(const Assembly& assembly) {
    const auto& r = assembly.request;
    // In picture-in-picture the first input is the background and each later one an inset.
    // Otherwise inputs are numbered from 1, as in "2. clip.mp4".
    const bool pip = r.action.mode == chat::actions::AssembleMode::Pip;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < r.inputs.size(); ++i) {
        std::string said = name_of(r.inputs[i]);
        // The list of durations may be shorter than the inputs, and an entry may be empty; such an
        // input shows its name alone.
        if (i < assembly.durations.size() && assembly.durations[i])
            said += " — " + media::timecode::format_short(duration_of(*assembly.durations[i]));
        if (pip) said = i18n::tf(i == 0 ? "Card.AssembleBackground" : "Card.AssembleInset", {said});
        else said = std::to_string(i + 1) + ". " + said;
        out.push_back(std::move(said));
    }
    // The output is given with its full path, unlike the inputs, so the folder it goes to can be
    // seen.
    out.push_back(i18n::tf("Card.AssembleOutput", {utf8::lossy(r.output.native())}));
    return out;
}

std::string details_text(std::span<const std::string> lines) {
    // One byte over the limit is gathered, which lets cut_at() see that something was left out
    // without joining the rest of a long log.
    constexpr std::size_t kRaw = kDetailsMaxBytes + 1;
    std::string joined;
    for (std::size_t i = 0; i < lines.size() && joined.size() < kRaw; ++i) {
        if (i != 0) joined += '\n';
        // The line feed may have just filled the last byte; the count is then 0. As `joined` never
        // passes kRaw, the subtraction cannot wrap round.
        joined.append(lines[i], 0, kRaw - std::min(joined.size(), kRaw));
    }
    return cut_at(text::shown(joined), kDetailsMaxBytes);
}

}  // namespace cw::app::ui::action_card
