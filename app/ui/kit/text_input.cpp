#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/kit/text_input.h"

#include <SDL.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/editor.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "core/secret_text.h"

namespace cw::app::ui::text_input {
namespace {

constexpr float kInsetX = 10, kInsetY = 6;
// Rows longer than this draw only the part in view (a long text pasted into a single line).
constexpr int kLongRow = 1024;

// The per-widget memory of one field.
struct Slot {
    std::unique_ptr<editor::Field> field;
    bool seen = false;       // drawn this frame
    bool had_focus = false;  // held the focus when it was last drawn
    bool dragging = false;   // a press in the field selects while the button is held
    float scroll_x = 0;      // the single-line field's sideways scroll
};

struct Memory {
    std::unordered_map<ImGuiID, Slot> slots;
    std::unordered_map<ImGuiID, int> ordinals;  // fields drawn this frame, per id scope
    bool focus_drawn = false;                   // a field with the focus was drawn this frame
    SDL_Rect ime{-1, -1, 0, 0};                 // the input method's rectangle as last set
};

Memory& memory() {
    static Memory m;
    return m;
}

// The automatic id of the next field in the current id scope: its rank among the fields drawn
// there this frame.
ImGuiID next_id() {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImGuiID seed = ImHashStr("text-input", 0, w->IDStack.back());
    int& n = memory().ordinals[seed];
    const ImGuiID id = ImHashData(&n, sizeof n, seed);
    ++n;
    ImGui::KeepAliveID(id);
    return id;
}

Slot& slot_of(ImGuiID id, editor::Mode mode) {
    Slot& s = memory().slots[id];
    if (!s.field || s.field->mode() != mode) s = Slot{std::make_unique<editor::Field>(mode)};
    s.seen = true;
    return s;
}

// The toolkit queues typed characters for its own InputText, which no field uses; a secret's
// must not stay there.
void wipe_toolkit_characters() {
    ImVector<ImWchar>& q = ImGui::GetIO().InputQueueCharacters;
    if (q.Data) explicit_bzero(q.Data, std::size_t(q.Capacity) * sizeof(ImWchar));
    q.resize(0);
}

// This frame's keys, while the field holds the focus. They run before the field takes part in
// the focus order, which would take Enter and Space as a click made from the keyboard.
editor::Outcome run_keys(ImGuiID id, editor::Field& f, std::string& text, bool enabled,
                         const editor::Field::Submit& submit = {}) {
    if (!enabled || kit::focused() != id) return {};
    editor::Outcome o = f.keys(kit::keys(), text, submit);
    if (f.mode() == editor::Mode::Secret) wipe_toolkit_characters();
    if (o.entered) kit::clear_focus();
    return o;
}

// A press focuses the field and places the cursor (Shift extends the selection, a double click
// selects a word); holding the button drags the selection. `origin` is the text's top left as
// the user saw it.
void pointer(Slot& s, const ImRect& bb, ImVec2 origin, Response& r) {
    bool pressed = false;
    if (ImGui::ItemAdd(bb, r.id) && r.enabled)
        pressed = ImGui::ButtonBehavior(bb, r.id, &r.hovered, &r.held, ImGuiButtonFlags_PressedOnClick);
    if (!r.enabled) r.hovered = r.held = false;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 at = io.MousePos - origin;
    if (pressed) {
        kit::set_focus(r.id);
        r.clicked = true;
        s.dragging = !io.MouseDoubleClicked[0];
        if (s.dragging) s.field->click(at.x, at.y, io.KeyShift);
        else s.field->select_word(at.x, at.y);
    } else if (r.held && s.dragging) {
        s.field->drag(at.x, at.y);
    }
    if (!r.held) s.dragging = false;
}

void take_focus(Slot& s, Response& r) {
    const kit::Focus focus = kit::take_part(r.id, r.enabled);
    r.focused = focus.focused;
    r.gained_focus = focus.gained;
    r.lost_focus = s.had_focus && !r.focused;
    s.had_focus = r.focused;
    memory().focus_drawn = memory().focus_drawn || r.focused;
}

// The part of a row between `left` and `right`, and its x.
std::pair<editor::Row, float> in_view(editor::Field& f, const editor::Row& row, float left, float right) {
    if (row.count <= kLongRow) return {row, 0.0f};
    const int a = f.index_past(row, left), b = std::min(f.index_past(row, right) + 1, row.start + row.count);
    return {editor::Row{a, b - a, 0}, f.x_in(row, a)};
}

// The visible rows between `top` and `bottom` (their part between `left` and `right`), the
// selection under them (while focused); gives the caret's top left.
ImVec2 paint_text(ImDrawList* dl, editor::Field& f, ImVec2 origin, ImVec2 clip_min, ImVec2 clip_max, bool focused,
                  ImFont* font, const theme::Palette& p) {
    const float top = clip_min.y, bottom = clip_max.y;
    const auto& rows = f.rows();
    const float lh = f.line_height();
    const int first = std::max(0, int(std::floor((top - origin.y) / lh)));
    const int last = std::min(int(rows.size()), int(std::ceil((bottom - origin.y) / lh)) + 1);
    const int a = f.selection_start(), b = f.selection_end();
    const ImU32 selection = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
    const ImU32 ink = theme::to_u32(p.text);
    for (int i = first; i < last; ++i) {
        const editor::Row& row = rows[std::size_t(i)];
        const float y = origin.y + float(i) * lh;
        const int s = std::max(a, row.start), e = std::min(b, row.start + row.count);
        if (focused && s < e) {
            float x1 = f.x_in(row, e);
            if (e == row.start + row.count && i + 1 < int(rows.size())) x1 += 4;  // the row's break is selected
            dl->AddRectFilled(ImVec2(origin.x + f.x_in(row, s), y), ImVec2(origin.x + x1, y + lh), selection);
        }
        const auto [part, x] = in_view(f, row, clip_min.x - origin.x, clip_max.x - origin.x);
        std::string shown = f.shown(part);
        text::draw(dl, font, kFontSize, ImVec2(origin.x + x, y), ink, shown);
        if (f.mode() == editor::Mode::Secret) secret_text::wipe(shown);
    }
    const int c = f.cursor();
    return ImVec2(origin.x + f.x_of(c), origin.y + float(f.row_of(c)) * lh);
}

void place_input_method(ImVec2 caret, float h) {
    SDL_Rect r{int(std::floor(caret.x)), int(std::floor(caret.y)), 1, int(std::ceil(h))};
    SDL_Rect& last = memory().ime;
    if (r.x == last.x && r.y == last.y && r.h == last.h) return;
    last = r;
    SDL_SetTextInputRect(&r);
}

// The caret, and the input method's open composition before it: shown at the caret, underlined,
// and the input method's window placed there. A secret shows none.
void caret_and_composition(ImDrawList* dl, Slot& s, Response& r, ImVec2 caret, float lh, ImFont* font,
                           const theme::Palette& p) {
    KeyLog& log = kit::keys();
    const bool secret = s.field->mode() == editor::Mode::Secret;
    if (r.lost_focus && log.composing()) {
        // The composition belonged to this field: the input method starts afresh.
        log.end_composition();
        SDL_StopTextInput();
        SDL_StartTextInput();
    }
    if (!r.focused) return;
    r.composing = !secret && log.composing();
    if (r.composing) {
        const std::string shown = text::shown(log.composition);
        const float w = text::measure(font, kFontSize, shown).x;
        dl->AddRectFilled(caret, caret + ImVec2(w, lh), theme::to_u32(p.sunken));
        text::draw(dl, font, kFontSize, caret, theme::to_u32(p.text), shown);
        dl->AddRectFilled(ImVec2(caret.x, caret.y + lh - 1), ImVec2(caret.x + w, caret.y + lh), theme::to_u32(p.text));
        caret.x += w;
    }
    dl->AddRectFilled(ImVec2(caret.x - 1, caret.y), ImVec2(caret.x + 1, caret.y + lh), theme::to_u32(p.focus));
    if (!secret) place_input_method(caret, lh);
}

// The hint, wrapped at `width`: its block centred on `y`, or starting at `y` where typed text
// starts (a field of several rows types from its first).
enum class HintAt { Centre, Top };
void paint_hint(ImDrawList* dl, std::string_view hint, float left, float y, HintAt at, float width, ImFont* font,
                const theme::Palette& p) {
    if (hint.empty()) return;
    const std::vector<std::string> rows = text::wrap(font, kFontSize, hint, width, 0);
    const float top = at == HintAt::Top ? y : y - float(rows.size()) * kFontSize * 0.5f;
    for (std::size_t i = 0; i < rows.size(); ++i)
        text::draw(dl, font, kFontSize, ImVec2(left, std::round(top + float(i) * kFontSize)), theme::to_u32(p.muted), rows[i]);
}

void report(const Response& r, access::Role role, std::string_view hint) {
    access::Node node;
    node.role = role;
    node.label = std::string(hint);
    node.enabled = r.enabled;
    node.focused = r.focused;
    node.id = r.id;
    access::report(std::move(node));
    records::widget({r.min, r.max}, r.enabled);
}

// Keeps the caret within `width` of sideways scroll.
void follow_sideways(Slot& s, float width) {
    editor::Field& f = *s.field;
    const float caret = f.x_of(f.cursor());
    if (caret - s.scroll_x > width - 2) s.scroll_x = caret - width + 2;
    if (caret < s.scroll_x) s.scroll_x = caret;
    s.scroll_x = std::max(0.0f, std::min(s.scroll_x, std::max(f.width() - width + 2, 0.0f)));
}

Response single_line(std::string& text, std::string_view hint, editor::Mode mode, bool revealed = false) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const theme::Palette& p = theme::current_palette();
    Response r;
    r.id = next_id();
    r.enabled = kit::ui_enabled();
    r.min = window->DC.CursorPos;
    r.max = r.min + ImVec2(std::max(ImGui::GetContentRegionAvail().x, 0.0f), kHeight);
    const ImRect bb(r.min, r.max);
    ImGui::ItemSize(bb);
    Slot& s = slot_of(r.id, mode);
    editor::Field& f = *s.field;
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    f.adopt(text);
    f.reveal(revealed);
    f.set_layout(font, kFontSize, 0);
    const editor::Outcome o = run_keys(r.id, f, text, r.enabled);
    r.changed = o.changed;
    r.entered = o.entered;
    r.cut = o.cut;

    const ImRect inner(r.min + ImVec2(kInsetX, kInsetY), r.max - ImVec2(kInsetX, kInsetY));
    const float inner_w = std::max(inner.GetWidth(), 0.0f);
    const float lh = f.line_height();
    const float text_top = std::round((inner.Min.y + inner.Max.y - lh) * 0.5f);
    pointer(s, bb, ImVec2(std::round(inner.Min.x - s.scroll_x), text_top), r);
    take_focus(s, r);
    follow_sideways(s, inner_w);

    ImDrawList* dl = window->DrawList;
    widgets::well(dl, p, r.min, r.max, kRadius, widgets::DEEP_INSET);
    dl->PushClipRect(inner.Min, ImMax(inner.Max, inner.Min), true);
    const ImVec2 origin(std::round(inner.Min.x - s.scroll_x), text_top);
    const ImVec2 caret = paint_text(dl, f, origin, inner.Min, inner.Max, r.focused, font, p);
    caret_and_composition(dl, s, r, caret, lh, font, p);
    if (text.empty() && !r.composing)
        paint_hint(dl, hint, inner.Min.x, (inner.Min.y + inner.Max.y) * 0.5f, HintAt::Centre, inner_w, font, p);
    dl->PopClipRect();

    report(r, access::Role::TextField, hint);
    if (r.gained_focus) ImGui::ScrollToBringRectIntoView(window, bb);
    if (r.focused) widgets::ring_around(dl, r.min, r.max, kRadius);
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    return r;
}

}  // namespace

float right_margin(float right_reserve) {
    const float m = std::round(10 + right_reserve);
    return std::isnan(m) ? 10 : std::clamp(m, 0.0f, 127.0f);
}

float hint_wrap_width(float width, float right_reserve) {
    const float w = width - 20 - right_reserve;
    return std::isnan(w) ? 1 : std::max(1.0f, w);
}

Response text_input(std::string& text, std::string_view hint) { return single_line(text, hint, editor::Mode::SingleLine); }

Response secret_input(std::string& key, std::string_view hint, bool revealed) {
    return single_line(key, hint, editor::Mode::Secret, revealed);
}

Output composer(ImVec2 min, ImVec2 max, std::string& text, std::string_view hint, float right_reserve,
                const editor::Field::Submit& submit) {
    ImGuiWindow* parent = ImGui::GetCurrentWindow();
    const theme::Palette& p = theme::current_palette();
    max = ImMax(max, min);
    const ImVec2 size = max - min;
    Output out;
    Response& r = out.response;
    r.min = min;
    r.max = max;
    r.enabled = kit::ui_enabled();
    widgets::well(parent->DrawList, p, min, max, kRadius, widgets::DEEP_INSET);

    // The scroll area over the rectangle: text taller than the well scrolls inside it.
    const ImVec2 resume = parent->DC.CursorPos;
    ImGui::SetCursorScreenPos(min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    // A zero size would mean "the rest of the parent" to the toolkit.
    ImGui::BeginChild("chat-composer-scroll", ImMax(size, ImVec2(1, 1)), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    ImGuiWindow* area = ImGui::GetCurrentWindow();
    r.id = next_id();
    Slot& s = slot_of(r.id, editor::Mode::MultiLine);
    editor::Field& f = *s.field;
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const float lh = kFontSize;
    f.adopt(text);
    f.set_layout(font, kFontSize, std::max(size.x - kInsetX - right_margin(right_reserve), 1.0f),
                 std::max(1, int((size.y - 2 * kInsetY) / lh)));
    const editor::Outcome o = run_keys(r.id, f, text, r.enabled, submit);
    r.changed = o.changed;
    r.cut = o.cut;

    float& scroll = area->Scroll.y;
    auto origin = [&] { return ImVec2(std::round(min.x + kInsetX), std::round(min.y + kInsetY - scroll)); };
    auto content_height = [&] { return std::max(size.y, float(f.rows().size()) * lh + 2 * kInsetY); };
    pointer(s, ImRect(ImVec2(min.x, min.y - scroll), ImVec2(max.x, min.y - scroll + content_height())), origin(), r);
    take_focus(s, r);
    if (o.moved || s.dragging || r.gained_focus) {
        const float top = kInsetY + float(f.row_of(f.cursor())) * lh;
        if (top - kInsetY < scroll) scroll = top - kInsetY;
        if (top + lh + kInsetY > scroll + size.y) scroll = top + lh + kInsetY - size.y;
    }
    scroll = std::clamp(scroll, 0.0f, std::max(content_height() - size.y, 0.0f));
    ImGui::ItemSize(ImVec2(size.x, content_height()));

    ImDrawList* dl = area->DrawList;
    const ImVec2 caret = paint_text(dl, f, origin(), min, max, r.focused, font, p);
    caret_and_composition(dl, s, r, caret, lh, font, p);
    if (text.empty() && !r.composing)
        paint_hint(dl, hint, origin().x, origin().y, HintAt::Top, hint_wrap_width(size.x, right_reserve), font, p);
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::SetCursorScreenPos(resume);

    report(r, access::Role::MultiLineTextField, hint);
    if (r.gained_focus) ImGui::ScrollToBringRectIntoView(parent, ImRect(min, max));
    if (r.focused) widgets::ring_around(parent->DrawList, min, max, kRadius);
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    out.cursor = f.cursor();
    out.rows = int(f.rows().size());
    out.row_height = lh;
    return out;
}

bool field_focused() {
    const ImGuiID id = kit::focused();
    if (id == 0) return false;
    const auto& slots = memory().slots;
    auto it = slots.find(id);
    return it != slots.end() && it->second.had_focus;
}

void end_frame() {
    Memory& m = memory();
    // A composition no field shows (its field went, or it began with no field focused) must not
    // keep Enter and Escape from the program.
    if (!m.focus_drawn && kit::keys().composing()) kit::keys().end_composition();
    m.focus_drawn = false;
    std::erase_if(m.slots, [](const auto& kv) { return !kv.second.seen; });
    for (auto& [id, slot] : m.slots) slot.seen = false;
    m.ordinals.clear();
}

void forget_all() {
    Memory& m = memory();
    m.focus_drawn = false;
    m.slots.clear();
    m.ordinals.clear();
}

}  // namespace cw::app::ui::text_input
