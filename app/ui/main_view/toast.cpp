/*
 * Keeps one timed notice in the caller's slot and paints it as a rounded box in its own ImGui
 * window. Log events and player notices all go through `show`, which overwrites the slot and
 * restarts its time. `draw` lays the text out anew each frame, clears the slot once its time has
 * passed, and asks for a repaint at that moment. `keep_above` finds the same window by name to
 * restore its place in the stack.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/main_view/toast.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace cw::app::ui::toast {

namespace {

constexpr const char* kWindow = "##toast";

constexpr ImGuiWindowFlags kLayer = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing;

float widest(ImFont* font, float size, const std::vector<std::string>& rows) {
    float w = 0;
    for (const auto& r : rows) w = std::max(w, text::measure(font, size, r).x);
    return w;
}

}  // namespace

// The cut comes before the controls are made visible, so `kMaxText` counts characters of the text
// as given.
void show(Slot& slot, std::string_view text, Instant now) {
    slot = Toast{text::shown(utf8::first_chars(text, kMaxText)), now + kShownFor};
}

bool showing(const Slot& slot, Instant now) { return slot && now < slot->until; }

// Comparing in all three languages still recognises a toast made before the language was switched.
// The comparison is with the unfilled table text, so a message filled with a value is not normally
// found.
bool says(const Slot& slot, std::string_view key, Instant now) {
    if (!showing(slot, now)) return false;
    for (std::uint8_t lang : {i18n::ENGLISH, i18n::FRENCH, i18n::SPANISH})
        if (slot->text == i18n::text_at(lang, key)) return true;
    return false;
}

std::optional<std::string> of_event(const log_view::Event& event) {
    namespace ev = log_view::event;
    if (const auto* d = std::get_if<ev::Done>(&event)) return i18n::tf("Toast.Created", {std::string_view(d->text)});
    if (const auto* f = std::get_if<ev::Finished>(&event)) return i18n::tf("Toast.Created", {std::string_view(f->text)});
    if (const auto* f = std::get_if<ev::Failed>(&event)) return i18n::tf("Toast.Failed", {std::string_view(f->message)});
    if (const auto* r = std::get_if<ev::Refused>(&event)) return i18n::tf("Toast.Refused", {std::string_view(r->text)});
    return std::nullopt;
}

// The result tells of events, not of toasts: a list whose events make no toast still gives true
// and leaves the slot as it was.
bool take_events(Slot& slot, const std::vector<log_view::Event>& events, Instant now) {
    for (const auto& e : events)
        if (auto t = of_event(e)) show(slot, *t, now);
    return !events.empty();
}

// The notice is emptied as it is read; left in place, it would restart the four seconds at each
// call.
void take_notice(Slot& slot, std::optional<std::string>& notice, Instant now) {
    if (auto t = std::exchange(notice, std::nullopt)) show(slot, *t, now);
}

// The box is centred between margins of 250 and 320, not in the whole area: from 0 to 1280 the
// span is 250 to 960, the wrap 678 and the centre 605. In a narrow area the wrap stays at least
// 88.
Box layout(std::string_view s, ImVec2 min, ImVec2 max) {
    const float left = min.x + 250;
    const float right = std::max(max.x - 320, left);
    const float wrap = std::max(right - left, 120.0f) - 32;
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    Box b;
    b.rows = text::wrap(font, 13, s, wrap, 4);
    // Asking for up to four rows shows whether three suffice. Three rows give a height of 3 * 13 +
    // 18 = 57, four small ones 4 * 14 + 18 = 74.
    if (b.rows.size() > 3) {
        b.size = 11;
        b.row_height = 14;
        b.rows = text::wrap(font, 11, s, wrap, 4);
    }
    const float w = std::max(widest(font, b.size, b.rows) + 32, 120.0f);
    const float h = b.row_height * static_cast<float>(b.rows.size()) + 18;
    const float centre = (left + right) * 0.5f;
    b.min = ImVec2(centre - w * 0.5f, min.y + 6);
    b.max = ImVec2(b.min.x + w, b.min.y + h);
    return b;
}

void draw(Slot& slot, ImVec2 min, ImVec2 max, ThemeKind kind, Instant now, bool hidden) {
    // The time runs on while hidden, so a toast may expire unseen and is cleared at the next
    // visible draw.
    if (hidden || !slot) return;
    if (now >= slot->until) {
        slot.reset();
        return;
    }
    const theme::Palette& p = theme::palette(kind);
    const Box b = layout(slot->text, min, max);
    ImGui::SetNextWindowPos(b.min);
    ImGui::SetNextWindowSize(b.max - b.min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(kWindow, nullptr, kLayer);
    ImGui::PopStyleVar(2);
    // Above the main window and the banner, under any modal card.
    if (!kit::modal_open()) ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(b.min, b.max, theme::to_u32(p.raised), 10);
    painter->AddRect(b.min + ImVec2(0.5f, 0.5f), b.max - ImVec2(0.5f, 0.5f), theme::to_u32(p.line), 10, 0, 1);
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    for (std::size_t i = 0; i < b.rows.size(); ++i)
        text::draw(painter, font, b.size, b.min + ImVec2(16, 9 + b.row_height * static_cast<float>(i)),
                   theme::to_u32(p.text), b.rows[i]);
    // Hover only: the box takes the pointer, a click does nothing.
    const ImGuiID id = kit::id_of("toast-box");
    ImGui::ItemSize(ImRect(b.min, b.max));
    if (ImGui::ItemAdd(ImRect(b.min, b.max), id)) (void)ImGui::ItemHoverable(ImRect(b.min, b.max), id);
    access::report({access::Role::Label, slot->text});
    ImGui::End();
    const auto left = std::chrono::duration<double>(slot->until - now).count();
    // Without this wake-up an idle window would keep showing the toast past its end.
    kit::request_repaint(std::max(left, 0.0));
}

void keep_above() {
    ImGuiWindow* w = ImGui::FindWindowByName(kWindow);
    // `Active` holds only for a window begun in this frame, so a toast no longer drawn is not
    // raised.
    if (w && w->Active && !kit::modal_open()) ImGui::BringWindowToDisplayFront(w);
}

}  // namespace cw::app::ui::toast
