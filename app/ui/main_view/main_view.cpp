/*
 * Draws the main window and answers its shortcuts. `show` computes one Layout from the stored
 * sizes before anything is drawn, and the header, player, browser, chat and footer each fill their
 * own rectangle of it. A divider drag or a fold click changes State during the drawing, so it
 * moves the panes from the next frame on. Wishes that reach beyond this window, such as settings,
 * the log or full screen, are left as flags in State. Shortcuts run before the panes, so what they
 * change can show in the same frame.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/main_view/main_view.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/brand.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/main_view/help_overlay.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/text_input.h"
#include "core/i18n.h"
#include "core/update.h"
#include "core/utf8.h"

namespace cw::app::ui::main_view {

namespace {

using player::media_time::Duration;
using shortcuts::Shortcut;

// No background of its own: `show` paints the ground itself right after Begin.
constexpr ImGuiWindowFlags kWhole = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav;
constexpr ImGuiWindowFlags kPane = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav;
constexpr float kFooterSize = 12;

// Never inverted: a rectangle 30 wide shrunk by 18 would end before it starts, so its end is moved
// to its start. The result is then empty, and `pane` skips it.
Rect shrunk(const Rect& r, float by) {
    Rect o{r.min + ImVec2(by, by), r.max - ImVec2(by, by)};
    o.max = ImMax(o.max, o.min);
    return o;
}

bool empty(const Rect& r) { return r.max.x <= r.min.x || r.max.y <= r.min.y; }

// A card painted raised over the rectangle: shadows, a domed face, lit rims.
void raised(ImDrawList* painter, const theme::Palette& p, const Rect& r, float radius, float hover) {
    if (empty(r)) return;
    widgets::raised_card(painter, p, r.min, r.max,
                         {.radius = radius, .top = p.surface_top, .bottom = p.surface_bottom, .hover = hover});
}

// A child area over the rectangle, laid out top-down; `body` draws into it.
template <class F>
void pane(const char* id, const Rect& r, F&& body) {
    // More than a saving: BeginChild reads a size of zero as all the room left, so an empty pane
    // would spread over its neighbours.
    if (empty(r)) return;
    ImGui::SetCursorScreenPos(r.min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild(id, r.max - r.min, false, kPane);
    // The child has read its padding by now; popping before `body` leaves the widgets inside with
    // the usual one.
    ImGui::PopStyleVar();
    body();
    ImGui::EndChild();
}

player_view::Transport transport(player_view::Transport::Kind kind, std::uint64_t seconds = 0) {
    player_view::Transport t;
    t.kind = kind;
    // The time matters to the seek kinds; the others are called with the default of zero.
    t.at = Duration{seconds, 0};
    return t;
}

// ---- the header ---------------------------------------------------------------------------

// A text with extra space after every character; gives its width.
float spaced(ImDrawList* painter, ImFont* font, float size, ImVec2 at, ImU32 colour, std::string_view s, float spacing) {
    std::size_t pos = 0;
    float x = at.x;
    while (pos < s.size()) {
        // At least one byte per step, so the loop ends even if a length of zero comes back.
        const std::size_t len = std::max<std::size_t>(utf8::char_len_at(s, pos), 1);
        const std::string_view ch = s.substr(pos, len);
        painter->AddText(fonts::sized(font, size, ch), size, ImVec2(x, at.y), colour, ch.data(), ch.data() + ch.size());
        // The spacing follows the last character too and is part of the width returned: three
        // characters 8 wide with 1.2 between them give 27.6.
        x += text::measure(font, size, ch).x + spacing;
        pos += len;
    }
    return x - at.x;
}

void header(State& s, const Rect& h, const theme::Palette& p) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    ImFont* display = fonts::font_of(fonts::Family::Display);
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    const std::string_view title = i18n::t("App.Title");
    text::draw(painter, display, 22, h.min, theme::to_u32(p.text), title);
    const std::string_view subtitle = i18n::t("App.Subtitle");
    if (!subtitle.empty()) {
        const ImVec2 at(h.min.x, h.min.y + text::measure(display, 22, title).y);
        fonts::note_text(subtitle);
        // Drawn twice: first a copy in the engrave colour shifted by `engrave_dy`, then the muted
        // text on top. The order matters, since the later one covers the earlier.
        spaced(painter, strong, 11, at + ImVec2(0, p.engrave_dy), theme::to_u32(p.engrave), subtitle, 1.2f);
        const float width = spaced(painter, strong, 11, at, theme::to_u32(p.muted), subtitle, 1.2f);
        const ImVec2 sz(width, text::measure(strong, 11, subtitle).y);
        // The subtitle was painted character by character; here it is recorded as one text with
        // one rectangle.
        records::text(subtitle, {at, at + sz}, records::clip_of(painter));
    }
    // The brand button is placed by its left edge but has to end at the header's right edge, so
    // its width must be known before it is drawn.
    const float brand = brand_width();
    const float middle = std::round((h.min.y + h.max.y) * 0.5f);
    ImGui::SetCursorScreenPos(ImVec2(h.max.x - brand, middle - 15));
    (void)brand::brand_button();
    // The settings button, left of the brand button.
    ImGui::SetCursorScreenPos(ImVec2(std::round(h.max.x - brand - 12 - 34), middle - 17));
    if (widgets::square_button(i18n::t("Nav.Settings"), 34, 10, widgets::gear_icon).clicked)
        s.settings_requested = true;
}

// ---- the file browser ---------------------------------------------------------------------

void folded_strip(State& s, const Rect& r, const theme::Palette& p) {
    // Comes before the empty test, so polling goes on even when the strip has no room to be drawn.
    s.files.poll();
    if (empty(r)) return;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID id = kit::id_of("main-browser-folded");
    const std::string_view unfold = i18n::t("FileBrowser.Unfold");
    ImGui::SetCursorScreenPos(r.min);
    // The whole strip is one button, not just its chevron.
    const widgets::Response f =
        widgets::interact({.id = id, .min = r.min, .max = r.max, .node = {access::Role::Button, std::string(unfold)}});
    ImDrawList* painter = window->DrawList;
    const bool lit = f.hovered || f.focused;
    raised(painter, p, r, 14, lit ? 0.5f : 0);
    const theme::Color c = lit ? p.focus : p.text;
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    const std::string_view label = i18n::t("Nav.FileBrowser");
    const ImVec2 sz = text::measure(strong, 15, label);
    const float mid = (r.min.y + r.max.y) * 0.5f;
    text::draw(painter, strong, 15, ImVec2(r.min.x + 18, std::round(mid - sz.y * 0.5f)), theme::to_u32(c), label);
    const ImVec2 chevron(r.max.x - 25, mid);
    // The two strokes meet at the top, so the chevron points up, the way the browser unfolds.
    painter->AddLine(chevron + ImVec2(-5, 2.5f), chevron + ImVec2(0, -2.5f), theme::to_u32(c), 1.6f);
    painter->AddLine(chevron + ImVec2(5, 2.5f), chevron + ImVec2(0, -2.5f), theme::to_u32(c), 1.6f);
    widgets::finish(f, 14);
    if (f.hovered) {
        ImGui::BeginTooltip();
        text::label(unfold);
        ImGui::EndTooltip();
    }
    // This frame's layout still has the strip; the browser has its full height from the next one.
    if (f.clicked) s.fold = Fold::Unfolded;
}

void browser(State& s, const Layout& l, const theme::Palette& p, bool is_folded, bool short_window,
             const Window& w) {
    // A folded strip has a fixed height, so no divider is offered above it.
    if (is_folded) {
        folded_strip(s, l.browser, p);
        return;
    }
    const widgets::Response split = splitter(l.player_split, false, i18n::t("Nav.FileBrowser"));
    // The browser lies below the divider, so dragging down makes it lower, hence the minus. The
    // stored height is not limited here; `layout` clamps its own copy.
    if (split.held) s.browser_height -= ImGui::GetIO().MouseDelta.y;
    raised(ImGui::GetWindowDrawList(), p, l.browser, 20, 0);
    const Rect inner = shrunk(l.browser, 18);
    bool fold_asked = false;
    pane("##main-browser", inner, [&] {
        fold_asked = files_view::show_foldable(inner.min, inner.max, s.files, short_window, w.waker, w.drag);
    });
    // Kept in `fold_asked` until the pane is closed. When the pane is empty its body does not run
    // and the choice stays as it was.
    if (fold_asked) s.fold = Fold::Folded;
}

// The player's located tools handed to the browser's thumbnails, which are asked again when
// they changed.
void hand_tools(State& s, const std::optional<ffmpeg::locate::Tools>& located) {
    if (!located) {
        // No tools located also clears the ones handed over earlier.
        s.files.set_tools(std::nullopt);
        return;
    }
    // Both paths have to match. On the first call the browser has no tools yet, so nothing counts
    // as the same.
    const bool same = s.files.tools && files_view::same_path(s.files.tools->ffmpeg, located->ffmpeg) &&
                      files_view::same_path(s.files.tools->ffprobe, located->ffprobe);
    // Stops here for unchanged tools, so repeated calls do not ask for the thumbnails again.
    if (same) return;
    s.files.set_tools(located);
    if (s.files.gallery) s.files.request_thumbs();
}

// ---- the chat -----------------------------------------------------------------------------

void follow_suggestions(State& s) {
    // During a preview the chat keeps the suggestions it has.
    if (s.player.previewing) return;
    // Stays empty without media, and the empty list is still handed on, which replaces suggestions
    // from media opened before.
    std::vector<std::pair<std::string, std::string>> wanted;
    if (s.player.media)
        for (const auto& g : s.player.media->suggestions) wanted.emplace_back(std::string(g.key), g.text);
    s.chat.set_suggestions(std::move(wanted));
}

void chat(State& s, const Layout& l, const theme::Palette& p, const Window& w) {
    const widgets::Response split = splitter(l.column_split, true, i18n::t("Chat.Title"));
    // The chat lies right of this divider, so dragging right makes it narrower.
    if (split.held) s.chat_width -= ImGui::GetIO().MouseDelta.x;
    follow_suggestions(s);
    // Copied so that the callback owns its waker: `w` is a reference and may be gone if the
    // callback is run after this frame.
    const shell::Waker waker = w.waker;
    auto repaint = [waker] { waker.repaint(); };
    // These steps come before the card is drawn, so what they change can show in this frame. They
    // stand outside the pane and so run even when it is too small to draw.
    s.chat.poll_unless_polled(repaint);
    s.chat.poll_cards();
    s.chat.send_waiting_repair(repaint);
    s.chat.take_capture();
    raised(ImGui::GetWindowDrawList(), p, l.chat, 20, 0);
    pane("##main-chat", shrunk(l.chat, 18), [&] { s.chat.card(s.composer); });
}

// ---- the footer ---------------------------------------------------------------------------

// The batch rows of the cards with a waiting or running row: finished, and all of them; and
// the first such card, which the link brings into view.
struct BatchCounts {
    std::size_t done = 0, all = 0;
    std::optional<std::uint64_t> first;
};

BatchCounts batch_counts(const ChatView& chat) {
    using Kind = action_card::RowState::Kind;
    BatchCounts out;
    std::size_t& done = out.done;
    std::size_t& all = out.all;
    for (const auto& a : chat.cards) {
        if (!a.card || !std::holds_alternative<action_card::phase::Batch>(a.card->phase)) continue;
        const auto& rows = a.card->rows;
        // A card counts while at least one row is waiting or running. Once its last row ends it
        // drops out with all its rows, so both numbers can fall.
        const bool live = std::any_of(rows.begin(), rows.end(),
                                      [](const auto& r) { return r.kind == Kind::Waiting || r.kind == Kind::Running; });
        if (!live) continue;
        if (!out.first) out.first = a.card->id;
        for (const auto& r : rows) {
            // Rows not yet set going are left out of the total. A card with rows Done, Running,
            // Waiting and Ready gives 1 of 3.
            if (r.kind == Kind::Ready || r.kind == Kind::WouldReplace) continue;
            ++all;
            // A row that was not run counts as finished too, since nothing more is awaited for it.
            if (r.kind == Kind::Done || r.kind == Kind::NotRun) ++done;
        }
    }
    return out;
}

std::string ffmpeg_state(const PlayerView& player) {
    const auto& tools = player.ffmpeg_setup.tools;
    // The version comes from outside the program, so it is cut to 40 characters and its controls
    // are made visible.
    if (const auto* found = std::get_if<ffmpeg_setup::Found>(&tools))
        return i18n::tf("Main.FfmpegVersion", {std::string_view(text::shown(utf8::first_chars(found->tools.version, 40)))});
    if (std::holds_alternative<ffmpeg_setup::Missing>(tools)) return std::string(i18n::t("Main.FfmpegAbsent"));
    // Neither found nor missing: the footer names the tool without claiming either.
    return std::string(i18n::t("Main.Ffmpeg"));
}

// A footer text at `x`, centred on the footer's middle; its width.
float footer_text(ImDrawList* painter, const Rect& f, float x, theme::Color colour, std::string_view s) {
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const ImVec2 sz = text::measure(font, kFooterSize, s);
    text::draw(painter, font, kFooterSize, ImVec2(x, std::round((f.min.y + f.max.y - sz.y) * 0.5f)),
               theme::to_u32(colour), s);
    return sz.x;
}

// A link in the footer whose text starts at `x`; its clickable rectangle reaches `reach`
// further left and spans the footer's height. Lit (the focus colour, underlined) while hovered
// or focused. True when clicked.
bool footer_link(const Rect& f, float x, float reach, std::string_view link, std::string_view id_label,
                 const theme::Palette& p) {
    ImDrawList* painter = ImGui::GetWindowDrawList();
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const ImVec2 sz = text::measure(font, kFooterSize, link);
    // The clickable area is larger than the text: it takes the full footer height, so the link is
    // easier to hit.
    const ImRect bb(ImVec2(x - reach, f.min.y), ImVec2(x + sz.x, f.max.y));
    const ImGuiID id = kit::id_of(id_label);
    ImGui::SetCursorScreenPos(bb.Min);
    const widgets::Response fo =
        widgets::interact({.id = id, .min = bb.Min, .max = bb.Max, .node = {access::Role::Link, std::string(link)}});
    const bool lit = fo.hovered || fo.focused;
    footer_text(painter, f, x, lit ? p.focus : p.muted, link);
    if (lit) {
        // The text is centred on the footer's middle, so half its height below the middle is its
        // lower edge, where the underline goes.
        const float y = std::round((f.min.y + f.max.y + sz.y) * 0.5f);
        painter->AddLine(ImVec2(x, y), ImVec2(x + sz.x, y), theme::to_u32(p.focus), 1);
    }
    if (fo.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    return fo.clicked;
}

void footer(State& s, const Rect& f, const theme::Palette& p) {
    if (empty(f)) return;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const std::string version = "v" + std::string(update::kVersion);
    float x = f.min.x;
    const float vw = footer_text(painter, f, x, p.muted, version);
    {
        const ImRect bb(ImVec2(x, f.min.y), ImVec2(x + vw, f.max.y));
        const ImGuiID id = kit::id_of("main-footer-version");
        ImGui::SetCursorScreenPos(bb.Min);
        ImGui::ItemSize(bb);
        // The version is only painted, so it is registered as an item by hand; the hover call is
        // made for its effect, not its result.
        if (ImGui::ItemAdd(bb, id)) (void)ImGui::ItemHoverable(bb, id);
        access::report({access::Role::Label, version});
    }
    // `x` runs along the footer from the left: each text adds its own width and a gap of 16.
    x += vw + 16;
    x += footer_text(painter, f, x, p.muted, ffmpeg_state(s.player)) + 16;
    const BatchCounts batch = batch_counts(s.chat);
    // The link is there only while some batch has rows waiting or running; a click asks the chat
    // to scroll to the first such card.
    if (batch.all > 0) {
        const std::string link =
            i18n::tf("Main.BatchProgress", {std::to_string(batch.done), std::to_string(batch.all)});
        if (footer_link(f, x, 0, link, "main-footer-batch", p)) s.chat.scroll_to_card = batch.first;
    }
    const std::string_view hint = i18n::t("Main.Shortcuts");
    const float hint_width = text::measure(font, kFooterSize, hint).x;
    footer_text(painter, f, f.max.x - hint_width, p.muted, hint);
    // The "Log" link, left of the shortcut hint.
    const std::string_view log = i18n::t("Log.Button");
    // Laid out from the right edge inwards: the hint, a gap of 20, then the log link, whose
    // clickable area reaches 8 further left.
    const float xr = f.max.x - hint_width - 20;
    if (footer_link(f, xr - text::measure(font, kFooterSize, log).x, 8, log, "main-footer-log", p)) s.log_requested = true;
}

// ---- the shortcuts ------------------------------------------------------------------------

void act(State& s, Shortcut sc) {
    using K = player_view::Transport::Kind;
    PlayerView& pl = s.player;
    switch (sc) {
    case Shortcut::Refresh: s.files.refresh_now(); break;
    // `toggle_mute` gets the present volume, or the default when none is set, and its result is
    // the volume to set.
    case Shortcut::Mute: pl.set_volume(pl.bar.toggle_mute(pl.volume.value_or(player_view::kDefaultVolume))); break;
    case Shortcut::MarkIn: pl.input_command(transport(K::MarkIn)); break;
    case Shortcut::MarkOut: pl.input_command(transport(K::MarkOut)); break;
    case Shortcut::FullScreen:
        // The first flag is the state the shortcuts go by; the second carries the wish for the
        // window to change.
        s.full_screen = true;
        s.full_screen_request = true;
        break;
    case Shortcut::ToggleHelp: s.help_open = !s.help_open; break;
    case Shortcut::PictureBack: pl.input_command(transport(K::StepBack)); break;
    case Shortcut::PictureForward: pl.input_command(transport(K::StepForward)); break;
    case Shortcut::Escape:
        // One key with two meanings, in this order: in full screen Escape just leaves it, and the
        // markers stay. Outside full screen it clears them.
        if (s.full_screen) {
            s.full_screen = false;
            s.full_screen_request = false;
        } else {
            pl.input_command(transport(K::ClearMarkers));
        }
        break;
    case Shortcut::PlayPause: pl.input_command(transport(K::Toggle)); break;
    case Shortcut::Back1: pl.input_command(transport(K::SeekBack, 1)); break;
    case Shortcut::Forward1: pl.input_command(transport(K::SeekForward, 1)); break;
    case Shortcut::Back10: pl.input_command(transport(K::SeekBack, 10)); break;
    case Shortcut::Forward10: pl.input_command(transport(K::SeekForward, 10)); break;
    case Shortcut::Back5: pl.input_command(transport(K::SeekBack, 5)); break;
    case Shortcut::Forward5: pl.input_command(transport(K::SeekForward, 5)); break;
    case Shortcut::First: pl.input_command(transport(K::Start)); break;
    case Shortcut::Last: pl.input_command(transport(K::End)); break;
    }
}

}  // namespace

bool folded(Fold fold, float content_height) {
    // An explicit choice wins over the height. In automatic mode a content height of exactly
    // kShortWindow is still unfolded.
    return fold == Fold::Folded || (fold == Fold::Automatic && content_height < kShortWindow);
}

// Works from the edges inwards with 20 around. For 1280 by 800, chat 420 and browser 220 unfolded:
// header 20 to 72, footer 756 to 780, panes 84 to 744. The chat runs from 840 to 1260 and the left
// column from 20 to 834; the player ends at 518 and the browser starts at 524. Each edge is held
// at or after the one before it, so a small window gives empty rectangles, not inverted ones.
Layout layout(ImVec2 a_min, ImVec2 a_max, float chat_width, float browser_height, bool is_folded) {
    const float x0 = a_min.x + 20, y0 = a_min.y + 20;
    const float x1 = std::max(a_max.x - 20, x0), y1 = std::max(a_max.y - 20, y0);
    const float w = x1 - x0;
    Layout l;
    l.header = {{x0, y0}, {x1, std::min(y0 + 52, std::max(y1, y0 + 52))}};
    const float ft = std::max(y1 - 24, y0 + 52);
    l.footer = {{x0, ft}, {x1, std::max(y1, ft)}};
    const float bt = y0 + 52 + 12;
    const float bb = std::max(ft - 12, bt);
    const float h = bb - bt;
    // The chat leaves 320 for the left column and 6 for the divider, but is not asked to go under
    // 200. The inner `max` keeps the upper bound from falling below the lower one, which
    // `std::clamp` requires.
    const float cw = std::clamp(chat_width, 200.0f, std::max(w - 6 - 320, 200.0f));
    const float cl = std::max(x1 - cw, x0);
    const float lr = std::max(cl - 6, x0);
    // Unfolded, the browser takes at least 120 and leaves the player 200 and the divider 6 where
    // there is room. Folded, it takes the strip's height or what little there is.
    const float bh = is_folded ? std::min(h, kStripHeight) : std::clamp(browser_height, 120.0f, std::max(h - 6 - 200, 120.0f));
    const float tb = std::max(bb - bh, bt);
    const float pb = std::max(tb - 6, bt);
    l.player = {{x0, bt}, {lr, pb}};
    l.player_split = {{x0, pb}, {lr, tb}};
    l.browser = {{x0, tb}, {lr, bb}};
    l.column_split = {{lr, bt}, {cl, bb}};
    l.chat = {{cl, bt}, {x1, bb}};
    return l;
}

float brand_width() {
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    const std::string_view by = i18n::t("Brand.By");
    // The eyebrow is set with 0.9 of extra space per character, so the space is counted by code
    // points, not bytes.
    const float eyebrow = std::ceil(text::measure(strong, 11, by).x + 0.9f * static_cast<float>(utf8::count(by)));
    return eyebrow + text::measure(strong, 13, brand::kName).x + 58;
}

widgets::Response splitter(const Rect& r, bool vertical, std::string_view label) {
    widgets::Response resp;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Both dividers use the same inner label; the pushed name keeps their ids apart.
    ImGui::PushID(vertical ? "main-splitter-vertical" : "main-splitter-horizontal");
    resp.id = kit::id_of("main-splitter");
    ImGui::PopID();
    resp.min = r.min;
    resp.max = r.max;
    // The caller still gets a response with the id and rectangle, but with nothing held, so no
    // drag is applied.
    if (empty(r)) return resp;
    ImGui::SetCursorScreenPos(r.min);
    resp = widgets::interact({.id = resp.id,
                              .min = r.min,
                              .max = r.max,
                              .node = {access::Role::Slider, std::string(label)},
                              .button_flags = ImGuiButtonFlags_PressedOnClick,
                              .senses_drags = true});
    // A divider is dragged: Enter and Space are no click of its own.
    resp.clicked = resp.clicked && !resp.keyed;
    const theme::Palette& p = theme::current_palette();
    // Held counts as well as hovered, because the pointer can outrun the narrow strip during a
    // drag.
    const ImU32 colour = theme::to_u32(resp.hovered || resp.held ? p.focus : p.line);
    ImDrawList* painter = window->DrawList;
    if (vertical) {
        // A line one pixel wide in the middle of the strip; the whole strip takes the pointer.
        // Rounding down keeps the line sharp.
        const float x = std::floor((r.min.x + r.max.x) * 0.5f);
        painter->AddRectFilled(ImVec2(x, r.min.y), ImVec2(x + 1, r.max.y), colour);
    } else {
        const float y = std::floor((r.min.y + r.max.y) * 0.5f);
        painter->AddRectFilled(ImVec2(r.min.x, y), ImVec2(r.max.x, y + 1), colour);
    }
    if (resp.focused) widgets::ring_around(painter, r.min, r.max, 3);
    if (resp.hovered || resp.held) ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    return resp;
}

void run_shortcuts(State& s, KeyLog& keys) {
    // While a text field has the focus the keys are typing, so none is taken from the log.
    if (text_input::field_focused()) return;
    // A modal card (a question, the palette) covers the window: its keys are its own. The
    // shortcut list is the one card the shortcuts answer, to close it.
    if (kit::modal_open() && !s.help_open) return;
    shortcuts::Conditions c;
    c.help_open = s.help_open;
    c.full_screen = s.full_screen;
    // One marker is enough, and without media there are none.
    c.markers_set = s.player.media && (s.player.media->in_marker || s.player.media->out_marker);
    // With any popup open Escape is reported as wanted elsewhere, so that one press need not do
    // two things.
    c.escape_elsewhere = ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId);
    c.widget_focused = kit::focused() != 0;
    c.focused_drags = kit::focused_senses_drags();
    const std::vector<Shortcut> pressed = shortcuts::take(keys, c);
    if (pressed.empty()) return;
    kit::request_repaint(0);
    // While the list is open only the two keys that close it have an effect; any other shortcut
    // returned is dropped. The early return also keeps ToggleHelp from reaching `act`, which would
    // open the list again.
    if (s.help_open) {
        for (Shortcut sc : pressed)
            if (sc == Shortcut::Escape || sc == Shortcut::ToggleHelp) s.help_open = false;
        return;
    }
    for (Shortcut sc : pressed) act(s, sc);
}

Layout show(ImVec2 min, ImVec2 max, State& s, ThemeKind kind, const Window& w) {
    theme::apply(ImGui::GetCurrentContext(), kind);
    const theme::Palette& p = theme::palette(kind);
    // Full screen left by other means (the window manager) is followed.
    if (s.window_was_full_screen && !w.full_screen) s.full_screen = false;
    s.window_was_full_screen = w.full_screen;

    const bool short_window = w.content_height < kShortWindow;
    const bool is_folded = folded(s.fold, w.content_height);
    // The one layout for the whole frame, also returned to the caller; later changes of sizes or
    // fold do not touch it.
    const Layout l = layout(min, max, s.chat_width, s.browser_height, is_folded);

    ImGui::SetNextWindowPos(min);
    // At least 1, since ImGui takes a size of zero as a request to fit the window to its content.
    ImGui::SetNextWindowSize(ImMax(max - min, ImVec2(1, 1)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##main", nullptr, kWhole);
    ImGui::PopStyleVar(2);
    // Painted before anything else in this window, as the cards are drawn over it.
    theme::paint_ground(ImGui::GetWindowDrawList(), min, max, kind);
    run_shortcuts(s, kit::keys());
    header(s, l.header, p);
    raised(ImGui::GetWindowDrawList(), p, l.player, 20, 0);
    if (!empty(l.player))
        player_view::show_with_transport(l.player.min, l.player.max, s.player,
                                         [&s](const std::optional<ffmpeg::locate::Tools>& t) { hand_tools(s, t); });
    browser(s, l, p, is_folded, short_window, w);
    chat(s, l, p, w);
    footer(s, l.footer, p);
    ImGui::End();
    // Comes after End because the list is a modal card of its own, not a part of this window.
    help_overlay::Help::show(s.help_open);
    return l;
}

}  // namespace cw::app::ui::main_view
