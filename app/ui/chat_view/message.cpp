/*
 * Turns a message's text into a bubble: the text is split at its code fences into prose and
 * blocks, wrapped and measured into a Layout, and then painted from it. Cache keeps one Layout per
 * message id and rebuilds it when the text, width, row id or a block's open state changes. A
 * block's open state lives in the current window's ImGui storage, where show writes it and the
 * layout code reads it, so measuring and drawing must happen inside the same window. The sizes
 * used in building a layout are repeated when it is drawn, and the two must stay in step.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/chat_view/message.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/json_strict.h"
#include "core/utf8.h"

namespace cw::app::ui::message {

// The atomic counter gives each caller a different number, from whatever thread. Relaxed order is
// enough because nothing else is synchronised through it.
std::uint64_t next_id() { return NEXT_ID.fetch_add(1, std::memory_order_relaxed); }

// Sets no source text, so a later change of language leaves this message as it was written.
Message Message::make(Role role, std::string text) {
    Message m;
    m.text = std::move(text);
    m.id = next_id();
    m.role = role;
    return m;
}

// Keeps the translatable source beside the rendered text so the note can be rendered again. The
// text must be rendered before the source is moved away, and the language is read once so that the
// stored code matches the text.
Message Message::note(Role role, i18n::Text text) {
    Message m;
    m.language = i18n::CURRENT.load(std::memory_order_relaxed);
    m.text = text.in(m.language);
    m.source = std::move(text);
    m.id = next_id();
    m.role = role;
    return m;
}

// Returns true only if the text was rendered anew. The revision must go up with it: a translation
// of the same length would otherwise pass the cache's size check and keep the old layout.
bool Message::follow_language(std::uint8_t current) {
    if (source.empty() || language == current) return false;
    language = current;
    text = source.in(current);
    ++revision;
    return true;
}

void follow_language(std::vector<Message>& messages) {
    const std::uint8_t current = i18n::CURRENT.load(std::memory_order_relaxed);
    for (Message& m : messages) m.follow_language(current);
}

// ---- splitting ----------------------------------------------------------------------------

namespace {

// Takes line ends off the back, and off the front too if asked. Spaces and tabs stay, so the
// indentation of a first line survives.
std::string_view strip_line_ends(std::string_view s, bool front) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    while (front && !s.empty() && (s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    return s;
}

// A closing fence is three or more backticks with nothing but blanks after them. Inside a block,
// "`````" closes it, while "```cpp" is ordinary content.
bool closes(std::string_view trimmed) {
    if (!trimmed.starts_with("```")) return false;
    const std::size_t rest = trimmed.find_first_not_of('`');
    return rest == std::string_view::npos || utf8::trim(trimmed.substr(rest)).empty();
}

}  // namespace

// Walks the text line by line, switching between prose and block at the fences. "Hi", "```cpp",
// "x", "```", "Bye" on five lines gives prose "Hi" with its line end, a cpp block "x", and prose
// "Bye". The segments are views into text and must not outlive it.
std::vector<Segment> split(std::string_view text) {
    std::vector<Segment> out;
    std::size_t pos = 0, prose_start = 0, block_start = 0;
    bool inside = false;
    std::string_view language;
    while (pos < text.size()) {
        const std::size_t eol = text.find('\n', pos);
        const std::size_t line_end = eol == std::string_view::npos ? text.size() : eol;
        const std::size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
        const std::string_view trimmed = utf8::trim(text.substr(pos, line_end - pos));
        if (!inside && trimmed.starts_with("```")) {
            // No empty prose is added when a fence opens the text or directly follows another
            // block.
            if (pos > prose_start) out.push_back({false, {}, text.substr(prose_start, pos - prose_start)});
            language = utf8::trim(trimmed.substr(3));
            block_start = next;
            inside = true;
        } else if (inside && closes(trimmed)) {
            out.push_back({true, language, strip_line_ends(text.substr(block_start, pos - block_start), false)});
            inside = false;
            prose_start = next;
        }
        pos = next;
    }
    // A fence still open at the end gives a block as well, so an answer that is still arriving
    // shows its code as a block before the closing fence comes.
    if (inside) out.push_back({true, language, strip_line_ends(text.substr(std::min(block_start, text.size())), false)});
    else if (prose_start < text.size()) out.push_back({false, {}, text.substr(prose_start)});
    return out;
}

// Picks the title in order: the action name if the block is a JSON object with a string "action",
// then the language after the fence, then a general title. Blocks of kMaxBlockJson bytes or more
// are not parsed, which bounds the cost of a layout.
std::string block_title(const Segment& block) {
    const std::uint8_t lang = i18n::CURRENT.load();
    if (block.text.size() < kMaxBlockJson) {
        auto j = json_strict::parse(block.text, json_strict::lenient());
        if (j && j->is_object()) {
            auto a = j->find("action");
            if (a != j->end() && a->is_string()) {
                // A copy with its own name, because args below holds a view of it until fill
                // returns.
                const std::string action = a->get<std::string>();
                const std::string_view args[] = {action};
                return i18n::fill(i18n::text_at(lang, "Chat.ActionBlock"), args);
            }
        }
    }
    if (!block.language.empty()) return std::string(block.language);
    return std::string(i18n::text_at(lang, "Chat.CodeBlock"));
}

// ---- layout -------------------------------------------------------------------------------

namespace {

constexpr float kProseSize = 14, kCodeSize = 13, kTitleSize = 13;

// Measured from one fixed sample, so wrapping and drawing agree on the row height whatever the
// rows contain.
float line_height(ImFont* font, float size) { return text::measure(font, size, "Ag").y; }

// The index is the segment's place in the split, counting blank prose that gets no part. A block
// keeps its id, and so its open state, as long as the number of segments before it stays the same.
ImGuiID block_id(ImGuiID row_id, std::size_t index) {
    const std::uint64_t seed[2] = {row_id, index};
    return ImHashData(seed, sizeof seed, 0x6b6c6f63);
}

ImGuiID copy_id(ImGuiID row_id) { return ImHashStr("copy", 0, row_id); }

// Wraps the text to width and records the total height and the widest row, which lets a short
// message have a narrow bubble. Text without rows still counts as one line high.
void wrap_into(Part& p, std::string_view raw, float size, float width) {
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    p.rows = text::wrap(font, size, text::shown(raw), width, 0);
    p.height = line_height(font, size) * float(std::max<std::size_t>(p.rows.size(), 1));
    p.width = 0;
    for (const auto& r : p.rows) p.width = std::max(p.width, text::measure(font, size, r).x);
}

// Rebuilds the layout from the text. Each block's id and the open state used are noted side by
// side, so that Cache::get can later tell whether a block was toggled since.
void build(Layout& l, const Message& m, float width) {
    l.parts.clear();
    l.block_ids.clear();
    l.opened.clear();
    const float widest = content_width(width);
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const auto segments = split(m.text);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        Part p;
        if (!s.block) {
            const std::string_view prose = strip_line_ends(s.text, true);
            // Blank prose, as between two adjacent blocks, gets no part and so no extra gap.
            if (utf8::trim(prose).empty()) continue;
            wrap_into(p, prose, kProseSize, widest);
        } else {
            p.block = true;
            p.id = block_id(l.row_id, i);
            p.title = text::shown(block_title(s));
            p.open = memory->GetBool(p.id, false);
            l.block_ids.push_back(p.id);
            l.opened.push_back(p.open);
            // Only open blocks are wrapped; a closed one costs just its title. The 16 leaves 8 on
            // each side of the code.
            if (p.open) wrap_into(p, s.text, kCodeSize, std::max(widest - 16, 1.0f));
        }
        l.parts.push_back(std::move(p));
    }
    // Adds up the same steps show takes when drawing: 6 between parts, 24 for a block header, and
    // for an open block its rows plus 8. An Assistant message with one prose line of 17 and a
    // closed block gives 17 + 6 + 24 = 47, then 73 with the copy row and 89 with the padding.
    float h = 0, w = 0;
    for (std::size_t i = 0; i < l.parts.size(); ++i) {
        const Part& p = l.parts[i];
        if (i) h += 6;
        if (p.block) {
            h += 24 + (p.open ? p.height + 8 : 0);
            w = widest;
        } else {
            h += p.height;
            w = std::max(w, p.width);
        }
    }
    // Room for the copy button: 22 for the button and 4 above it, with the content at least as
    // wide as the button.
    if (m.role == Role::Assistant) {
        w = std::max(w, 22.0f);
        h += 26;
    }
    l.content_w = w;
    l.content_h = h;
    // The 16 is 8 of padding above and 8 below. Without parts the height is exactly 0, even for an
    // Assistant message, and callers take that as nothing to draw.
    l.height = l.parts.empty() ? 0 : h + 16;
}

}  // namespace

// A bubble takes at most 85% of the row, less 12 of padding on each side: a width of 600 leaves
// 486 for content. The floor of 40 keeps wrapping workable in a very narrow view.
float content_width(float width) { return std::max(std::max(width, 0.0f) * 0.85f - 24, 40.0f); }

// Returns the stored layout while its inputs are unchanged. The size check catches text that grew
// without a new revision. The reference holds until the entry is dropped, as by keep_only.
const Layout& Cache::get(const Message& m, float width, ImGuiID row_id) {
    Layout& l = by_id[m.id];
    bool fresh = l.revision == m.revision && l.size == m.text.size() && l.width == width && l.row_id == row_id;
    if (fresh) {
        // A toggle changes only the window's storage, so the open states are compared here; one
        // that differs from the layout's own forces a rebuild.
        ImGuiStorage* memory = ImGui::GetStateStorage();
        for (std::size_t i = 0; fresh && i < l.block_ids.size(); ++i)
            fresh = memory->GetBool(l.block_ids[i], false) == l.opened[i];
    }
    if (fresh) return l;
    l.revision = m.revision;
    l.size = m.text.size();
    l.width = width;
    l.row_id = row_id;
    build(l, m, width);
    ++builds;
    return l;
}

// Answers from the stored layout without comparing the open states, which keeps it cheap for rows
// out of view. After a toggle it can give the former height until show calls get and the layout is
// rebuilt.
float Cache::height_of(const Message& m, float width, ImGuiID row_id) {
    if (auto it = by_id.find(m.id); it != by_id.end()) {
        const Layout& l = it->second;
        if (l.revision == m.revision && l.size == m.text.size() && l.width == width && l.row_id == row_id) return l.height;
    }
    return get(m, width, row_id).height;
}

// Drops layouts of messages that are gone, but only once there are more layouts than messages, so
// the usual frame costs one comparison. The kept layouts move into a new map, which ends
// references returned by get.
void Cache::keep_only(const std::vector<Message>& messages) {
    if (by_id.size() <= messages.size()) return;
    std::unordered_map<std::uint64_t, Layout> kept;
    for (const Message& m : messages)
        if (auto it = by_id.find(m.id); it != by_id.end()) kept.emplace(m.id, std::move(it->second));
    by_id = std::move(kept);
}

// ---- drawing ------------------------------------------------------------------------------

namespace {

// An empty fill or stroke means that part of the bubble is not painted; a Notice has neither and
// shows as bare text.
struct Look {
    std::optional<theme::Color> fill, stroke;
    theme::Color text;
};

Look look_of(Role r, const theme::Palette& p) {
    switch (r) {
        case Role::User: return {p.accent, std::nullopt, p.on_accent};
        case Role::Assistant: return {p.raised, p.line, p.text};
        case Role::Notice: return {std::nullopt, std::nullopt, p.muted};
        case Role::Error: return {p.danger_soft, p.danger, p.text};
        case Role::Done: return {p.sunken, p.line, p.text_secondary};
        case Role::Failed: return {p.sunken, p.danger, p.text_secondary};
    }
    return {std::nullopt, std::nullopt, p.text};
}

// Each row's place comes from its index, so rows outside the clip rectangle can be skipped without
// shifting the rest. This keeps a long block cheap when only a part of it shows.
void draw_rows(ImDrawList* dl, const Part& p, float size, ImVec2 at, theme::Color colour) {
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const float h = line_height(font, size);
    const ImRect clip(dl->_ClipRectStack.back());
    for (std::size_t i = 0; i < p.rows.size(); ++i) {
        const float y = at.y + float(i) * h;
        if (y > clip.Max.y || y + h < clip.Min.y) continue;
        text::draw(dl, font, size, ImVec2(at.x, y), theme::to_u32(colour), p.rows[i]);
    }
}

// The storage under id holds the time until which the tick is shown, with 0 for no tick. An
// expired time is set back to 0 on the next draw.
void copy_button(const Message& m, ImGuiID id, ImVec2 min) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const double now = kit::now();
    float until = memory->GetFloat(id, 0);
    if (until > 0 && until <= now) {
        memory->SetFloat(id, 0);
        until = 0;
    }
    const bool copied = now < until;
    // Asks for a frame at the moment the tick ends; otherwise it could stay until some other event
    // caused a redraw.
    if (copied) kit::request_repaint(until - now);
    const std::string_view label = i18n::text_at(i18n::CURRENT, copied ? "Chat.Copied" : "Chat.Copy");
    const ImRect bb(min, min + ImVec2(22, 22));
    // Takes no space because show has already advanced the cursor by the full row, and the button
    // lies inside it.
    const widgets::Response r = widgets::interact(
        {.id = id, .min = bb.Min, .max = bb.Max, .node = {access::Role::Button, std::string(label)}, .takes_space = false});
    const theme::Palette& p = theme::current_palette();
    const widgets::State s = r.enabled ? widgets::State::of(r) : widgets::kDisabled;
    if (r.hovered || r.focused || s.press > 0) {
        auto [top, bottom] = widgets::plain_face(p, s.hover);
        widgets::raised_control(window->DrawList, p, bb.Min, bb.Max, 6, top, bottom, p.shade, s);
    }
    const ImVec2 c = bb.GetCenter();
    ImDrawList* dl = window->DrawList;
    if (copied) {
        const ImVec2 pts[] = {c + ImVec2(-4.5f, 0.5f), c + ImVec2(-1.5f, 3.5f), c + ImVec2(5, -3.5f)};
        dl->AddPolyline(pts, 3, theme::to_u32(p.success), 0, 1.8f);
    } else {
        const ImU32 ink = theme::to_u32(widgets::scale(r.enabled ? p.text_secondary : p.muted, s.opacity));
        dl->AddRect(c + ImVec2(-3, -3), c + ImVec2(5, 6.5f), ink, 2, 0, 1.4f);
        const ImVec2 pts[] = {c + ImVec2(-5.5f, -3), c + ImVec2(-5.5f, -5.5f), c + ImVec2(2.5f, -5.5f), c + ImVec2(2.5f, -3)};
        dl->AddPolyline(pts, 4, ink, 0, 1.4f);
    }
    widgets::finish(r, 6);
    if (r.enabled && r.hovered) {
        ImGui::BeginTooltip();
        text::label(label);
        ImGui::EndTooltip();
    }
    if (r.clicked) {
        // Copies the message as it was written, fences and closed blocks included, and not the
        // wrapped rows.
        ImGui::SetClipboardText(m.text.c_str());
        memory->SetFloat(id, float(now + kCopiedSeconds));
        kit::request_repaint(kCopiedSeconds);
    }
}

}  // namespace

// Draws one row at the cursor and moves the cursor past it. User bubbles sit at the right edge and
// the others at the left: in a row 600 wide, 200 of content makes a bubble of 224, which starts at
// 376 for a User.
void show(const Message& m, ImGuiID row_id, Cache& cache, float width) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    width = std::max(width, 0.0f);
    const Layout& l = cache.get(m, width, row_id);
    if (l.parts.empty()) return;
    const ImVec2 row_min = window->DC.CursorPos;
    const ImRect row(row_min, row_min + ImVec2(width, l.height));
    // Must come before the clip test below, so that a row out of view still takes its height and
    // the rows after it keep their place.
    ImGui::ItemSize(row);
    const float bubble_w = l.content_w + 24;
    const float left = m.role == Role::User ? row.Max.x - bubble_w : row.Min.x;
    const ImRect bubble(ImVec2(left, row.Min.y), ImVec2(left + bubble_w, row.Max.y));
    const ImGuiID bubble_id = ImHashStr("bubble", 0, row_id);
    // Registered for its place only: the bubble senses no click, and claims no hover that its
    // block headers and copy button would then not get.
    if (!ImGui::ItemAdd(bubble, bubble_id, nullptr, ImGuiItemFlags_NoNav)) return;  // out of view
    const theme::Palette& p = theme::current_palette();
    const Look look = look_of(m.role, p);
    ImDrawList* dl = window->DrawList;
    if (look.fill) dl->AddRectFilled(bubble.Min, bubble.Max, theme::to_u32(*look.fill), 12);
    if (look.stroke)
        dl->AddRect(bubble.Min + ImVec2(0.5f, 0.5f), bubble.Max - ImVec2(0.5f, 0.5f), theme::to_u32(*look.stroke), 12, 0, 1);
    // Reports the text to accessibility, cut to its first 2000 characters.
    access::report({access::Role::Label, text::shown(utf8::first_chars(m.text, 2000))});
    records::widget({bubble.Min, bubble.Max}, true);

    const float L = bubble.Min.x + 12;
    const float R = L + l.content_w;
    float y = bubble.Min.y + 8;
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    // Remembers the clicked header until the loop is done, so the whole row is drawn in the state
    // its layout was built for.
    std::optional<ImGuiID> flipped;
    for (std::size_t i = 0; i < l.parts.size(); ++i) {
        const Part& part = l.parts[i];
        if (i) y += 6;
        if (!part.block) {
            draw_rows(dl, part, kProseSize, ImVec2(L, y), look.text);
            y += part.height;
            continue;
        }
        // The same sum as in build. If the two differ, parts overlap or the bubble ends at the
        // wrong height.
        const float h = 24 + (part.open ? part.height + 8 : 0);
        dl->AddRectFilled(ImVec2(L, y), ImVec2(R, y + h), theme::to_u32(p.sunken), 8);
        dl->AddRect(ImVec2(L + 0.5f, y + 0.5f), ImVec2(R - 0.5f, y + h - 0.5f), theme::to_u32(p.line), 8, 0, 1);
        const ImRect header(ImVec2(L, y), ImVec2(R, y + 24));
        const widgets::Response f = widgets::interact({.id = part.id,
                                                       .min = header.Min,
                                                       .max = header.Max,
                                                       .node = {access::Role::Button, part.title},
                                                       .takes_space = false});
        if (f.focused) widgets::ring_around(dl, header.Min, header.Max, 8);
        if (f.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (f.clicked) flipped = part.id;
        const float c = y + 12;
        const ImU32 ink = theme::to_u32(p.text_secondary);
        if (part.open) dl->AddTriangleFilled(ImVec2(L + 8, c - 2.4f), ImVec2(L + 16, c - 2.4f), ImVec2(L + 12, c + 2.8f), ink);
        else dl->AddTriangleFilled(ImVec2(L + 9.6f, c - 4), ImVec2(L + 14.8f, c), ImVec2(L + 9.6f, c + 4), ink);
        const float th = text::measure(strong, kTitleSize, part.title).y;
        // The title is not wrapped, so a long one is cut at the header's edge; true keeps the
        // outer clip in force too.
        dl->PushClipRect(header.Min, header.Max, true);
        text::draw(dl, strong, kTitleSize, ImVec2(L + 22, std::round(c - th * 0.5f)), ink, part.title);
        dl->PopClipRect();
        if (part.open) draw_rows(dl, part, kCodeSize, ImVec2(L + 8, y + 24), p.text);
        y += h;
    }
    // Placed in the bottom right corner inside the padding, on the strip build reserves below the
    // last part.
    if (m.role == Role::Assistant) copy_button(m, copy_id(row_id), ImVec2(bubble.Max.x - 12 - 22, bubble.Max.y - 8 - 22));
    if (flipped) {
        ImGuiStorage* memory = ImGui::GetStateStorage();
        // The default of false must match the one used when building and checking layouts, so that
        // a block never touched counts as closed. The next get sees the changed state and
        // rebuilds.
        memory->SetBool(*flipped, !memory->GetBool(*flipped, false));
        kit::request_repaint();
    }
}

}  // namespace cw::app::ui::message
