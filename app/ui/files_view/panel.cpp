// The unfolded file browser: its keyboard shortcuts (taken before anything is drawn, so that no
// widget drawn later sees them), the title strip that folds the panel, the toolbar, the path line
// with the notice, and the list with the trash question under it.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <imgui_internal.h>

#include "app/ui/kit/confirm.h"
#include "app/ui/files_view/files_view.h"
#include "app/ui/files_view/draw.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/shell/fonts.h"
#include "core/i18n.h"

namespace cw::app::ui::files_view {

namespace {

// Draws one frame of the open panel and turns keys and clicks into calls on the FilesView it is
// given. show_foldable first lets the view catch up with ensure_gallery and poll, then runs the
// shortcuts, the title strip with its tools, the path line and the content, from top to bottom.
// Because the path line comes after the shortcuts and tools, a notice they leave in the view can
// be read in the same frame. The view holds the lasting state; the one thing remembered here is
// the last shortened path.
constexpr float kBand = 34, kPathTop = 40, kPathHeight = 18, kContentTop = 64;
constexpr float kTitleSize = 15, kPathSize = 12, kUnreadableSize = 13;

// ---- shortcuts ------------------------------------------------------------------------

// Presses of the key made without Ctrl or the command key, repeats included; consumed.
std::size_t take_without_ctrl(KeyLog& keys, std::int32_t keycode) {
    std::size_t n = 0;
    for (KeyEntry& e : keys.entries) {
        // An entry that something else has consumed is passed over, so one press cannot serve two
        // commands.
        if (e.kind != KeyEntry::Kind::Key || !e.key.down || e.consumed || e.key.keycode != keycode) continue;
        // Only these two modifiers are tested: Shift+F2 counts as F2, while Ctrl+F2 stays in the
        // log unconsumed.
        if (e.key.mods & (kModCtrl | kModSuper)) continue;
        e.consumed = true;
        ++n;
    }
    return n;
}

// Works in two passes: the presses are first taken out of the key log, then the commands run in a
// fixed order. If copy and cut arrive in one frame, cut runs last and decides what the clipboard
// holds.
void shortcuts(FilesView& view, const Context& ctx) {
    if (!view.folder || view.trash_confirm.open || view.trashing) return;
    // A focused field, such as the one for renaming, needs these same keys for its own text.
    // Returning before any take leaves them in the log for it.
    if (text_input::field_focused() || kit::modal_open()) return;
    KeyLog& keys = kit::keys();
    // No text of this window can be selected as a label yet, so a current row is all copy and cut need.
    bool copy = false, cut = false;
    if (view.current) {
        copy = keys.take(EditShortcut::Copy) > 0;
        cut = keys.take(EditShortcut::Cut) > 0;
    }
    bool paste = false;
    // count only looks, so the press is still in the log if the paste is refused below.
    if (!view.clipboard.empty() && keys.count(EditShortcut::Paste) > 0) {
        // The system clipboard is read only when a paste is pressed.
        const char* held = ImGui::GetClipboardText();
        // GetClipboardText may return null, which is compared as empty text. If another program
        // has replaced the text since the copy, the stored files are no longer what the user last
        // copied, so a notice appears instead of a paste.
        if (view.paste_matches(held ? std::string_view(held) : std::string_view())) {
            paste = keys.take(EditShortcut::Paste) > 0;
        } else {
            view.notice = i18n::Text::of("FileBrowser.ClipboardChanged");
        }
    }
    // Only "more than zero" matters: three repeats of F2 logged in one frame start one rename.
    const bool rename = take_without_ctrl(keys, SDLK_F2) > 0;
    const bool remove = take_without_ctrl(keys, SDLK_DELETE) > 0;
    if (copy) view.copy(false, ctx);
    if (cut) view.copy(true, ctx);
    if (paste) view.command(FileCommand::Paste, ctx);
    if (rename) view.command(FileCommand::Rename, ctx);
    if (remove) view.command(FileCommand::Delete, ctx);
}

// ---- header ---------------------------------------------------------------------------

void chevron(ImDrawList* dl, float cx, float cy, ImU32 colour) {
    dl->AddLine(ImVec2(cx - 5, cy - 2.5f), ImVec2(cx, cy + 2.5f), colour, 1.6f);
    dl->AddLine(ImVec2(cx + 5, cy - 2.5f), ImVec2(cx, cy + 2.5f), colour, 1.6f);
}

void parent_icon(ImDrawList* dl, ImVec2 c, ImU32 colour) {
    const ImVec2 tip(c.x, c.y - 6);
    dl->AddLine(ImVec2(c.x, c.y + 6), tip, colour, 1.6f);
    dl->AddLine(ImVec2(c.x - 4.5f, c.y - 1.5f), tip, colour, 1.6f);
    dl->AddLine(ImVec2(c.x + 4.5f, c.y - 1.5f), tip, colour, 1.6f);
}

void refresh_icon(ImDrawList* dl, ImVec2 c, ImU32 colour) {
    constexpr int kPoints = 25;
    // Angles are in degrees and y grows downwards, so the arc runs clockwise from -58.5 to -58.5 +
    // 297 = 238.5. That leaves a gap of 63 degrees centred on the top.
    constexpr float kFrom = -58.5f, kSweep = 297.0f, kRadius = 6.5f;
    for (int i = 0; i < kPoints; ++i) {
        const float a = (kFrom + kSweep * float(i) / float(kPoints - 1)) * std::numbers::pi_v<float> / 180.0f;
        dl->PathLineTo(ImVec2(c.x + kRadius * std::cos(a), c.y + kRadius * std::sin(a)));
    }
    dl->PathStroke(colour, 0, 1.6f);
    // The arc's last point, worked out by hand: 6.5 * cos(238.5°) = -3.40 and 6.5 * sin(238.5°) =
    // -5.54. A change to the start, sweep or radius needs new numbers here, or the arrowhead
    // leaves the arc.
    const ImVec2 end(c.x - 3.40f, c.y - 5.54f);
    dl->AddLine(end, end + ImVec2(-1.52f, 3.91f), colour, 1.6f);
    dl->AddLine(end, end + ImVec2(-4.18f, -0.42f), colour, 1.6f);
}

void folder_icon(ImDrawList* dl, ImVec2 c, ImU32 colour) {
    // Offsets from the centre, within a box 16 wide and 12 high. The stroke is closed, so the
    // first point is not repeated at the end.
    static const ImVec2 kOutline[] = {{-8, -4.5f}, {-6.5f, -6}, {-2.5f, -6}, {-0.5f, -3.5f}, {6.5f, -3.5f},
                                          {8, -2},     {8, 4.5f},   {6.5f, 6},   {-6.5f, 6},     {-8, 4.5f}};
    for (const ImVec2& v : kOutline) dl->PathLineTo(c + v);
    dl->PathStroke(colour, ImDrawFlags_Closed, 1.5f);
}

using Icon = void (*)(ImDrawList*, ImVec2, ImU32);

// A square toolbar button spanning [right - from, right - to]; true when clicked.
bool tool(const char* id, const char* hover_key, float left, float top, bool enabled, Icon icon) {
    const theme::Palette& p = theme::current_palette();
    const std::string_view label = i18n::t(hover_key);
    // The side equals the title strip's height, so a button placed at the strip's top fills it
    // exactly.
    const ImVec2 min(left, top), max(left + kBand, top + kBand);
    const widgets::Response a = widgets::interact({.id = kit::id_of(id),
                                                   .min = min,
                                                   .max = max,
                                                   .node = {access::Role::Button, std::string(label)},
                                                   .enabled = enabled,
                                                   .takes_space = false});
    // A disabled button takes a fixed state instead of the response, so its face does not react to
    // the pointer.
    const widgets::State s = enabled ? widgets::State::of(a) : widgets::kDisabled;
    const auto [face_top, face_bottom] = widgets::plain_face(p, s.hover);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto face = widgets::raised_control(dl, p, min, max, 8, face_top, face_bottom, p.shade, s);
    const theme::Color ink = enabled ? p.text : widgets::scale(p.muted, 0.55f);
    // Centred on the face that raised_control returns, not on min and max, so the icon stays with
    // the face wherever it is drawn. Rounding keeps the centre on whole pixels.
    icon(dl, ImVec2(std::round((face.first.x + face.second.x) * 0.5f), std::round((face.first.y + face.second.y) * 0.5f)),
         draw::u32(ink));
    widgets::finish(a, 8);
    if (a.pointer_over) draw::tooltip(label);
    return a.clicked;
}

// For /media/clips this gives /media. The root has no relative part, and a bare name such as clips
// has an empty parent; both give nothing, which disables the parent button.
std::optional<fs::path> parent_of(const std::optional<fs::path>& folder) {
    if (!folder) return std::nullopt;
    const fs::path key = key_of(*folder);
    if (!key.has_relative_path()) return std::nullopt;  // the root, or nothing
    fs::path parent = key.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
}

void toolbar(FilesView& view, ImVec2 min, ImVec2 max, const Context& ctx) {
    const std::optional<fs::path> parent = parent_of(view.folder);
    // The buttons start 114, 74 and 34 from the right edge; each is 34 wide, which leaves gaps of
    // 6 and ends the last one at the edge. Dereferencing parent relies on a disabled button never
    // reporting a click.
    if (tool("files-parent", "FileBrowser.ParentDir", max.x - 114, min.y, parent.has_value(), parent_icon))
        view.navigate(*parent, ctx);
    if (tool("files-refresh", "FileBrowser.Refresh", max.x - 74, min.y, view.folder.has_value(), refresh_icon)) {
        // A copy, so that the path handed to navigate does not refer to the view's own folder,
        // which navigate may replace.
        const fs::path shown = *view.folder;
        view.navigate(shown, ctx);
    }
    // Only raises a flag; no picker opens during drawing. The button is enabled without a folder
    // too, since this is how a first one can be chosen.
    if (tool("files-open", "FileBrowser.OpenFolder", max.x - 34, min.y, true, folder_icon)) view.pick_folder = true;
}

// The title and its strip; true when the strip was clicked.
bool header(FilesView& view, ImVec2 min, ImVec2 max, bool compact, const Context& ctx) {
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = min.y + kBand * 0.5f;
    // The 140 kept free is 114 for the tools, 20 for the strip beyond the title and a gap of 6.
    // Without it a long title would push the clickable strip under the parent button.
    const std::string title = elide_end(fonts::font_of(fonts::Family::Strong), kTitleSize, i18n::t("Nav.FileBrowser"),
                                        std::max(0.0f, max.x - min.x - 140));
    const float title_w = text::measure(fonts::font_of(fonts::Family::Strong), kTitleSize, title).x;
    draw::line(dl, fonts::font_of(fonts::Family::Strong), kTitleSize,
               ImVec2(min.x, draw::centred_top(fonts::font_of(fonts::Family::Strong), kTitleSize, cy)), p.text, title);

    const std::string_view fold = i18n::t("FileBrowser.Fold");
    const ImVec2 strip_max(min.x + title_w + 20, min.y + kBand);
    const widgets::Response strip = widgets::interact({.id = kit::id_of("files-fold"),
                                                       .min = min,
                                                       .max = strip_max,
                                                       .node = {access::Role::Button, std::string(fold)},
                                                       .takes_space = false});
    widgets::finish(strip, 7);
    if (strip.pointer_over) draw::tooltip(fold);
    // In the compact form the chevron always shows; otherwise it appears only under the pointer or
    // with keyboard focus.
    if (strip.hovered || strip.focused || compact)
        chevron(dl, strip_max.x - 7, cy, draw::u32(strip.hovered || strip.focused ? p.focus : p.text_secondary));
    toolbar(view, min, max, ctx);
    // Nothing is folded here: the click goes back through show_foldable to its caller.
    return strip.clicked;
}

// ---- path line ------------------------------------------------------------------------

// The last shortening of the path, kept while its text, font and room stay the same.
struct Elided {
    std::string text;
    ImFont* font = nullptr;
    // A rebuilt font atlas can change the glyphs while the font pointer stays the same, so its
    // texture is part of the comparison.
    ImTextureID atlas = nullptr;
    // The room asked for is never below zero, so the empty cache cannot match the first call.
    float width = -1;
    std::string shown;
};

// Shortening measures the text many times over, so it is redone only when an input changes. There
// is a single slot, and the reference returned stays good only until a call with other inputs
// replaces it.
const std::string& path_shown(const std::string& path, ImFont* font, float width) {
    static Elided cache;
    ImTextureID atlas = font && font->ContainerAtlas ? font->ContainerAtlas->TexID : nullptr;
    if (cache.font != font || cache.atlas != atlas || cache.width != width || cache.text != path) {
        cache = Elided{path, font, atlas, width, elide_start(font, kPathSize, path, width)};
    }
    return cache.shown;
}

void path_line(const FilesView& view, ImVec2 min, ImVec2 max) {
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const float width = std::max(0.0f, max.x - min.x);
    const float top = min.y + kPathTop;
    const float text_top = draw::centred_top(font, kPathSize, top + kPathHeight * 0.5f);
    std::string notice_full, notice;
    float room = width;
    // A failure hides a notice while both are set.
    if (const auto& said = view.failure ? view.failure : view.notice) {
        notice_full = text::shown(said->str());
        notice = elide_end(font, kPathSize, notice_full, width);
        const float w = text::measure(font, kPathSize, notice).x;
        draw::line(dl, font, kPathSize, ImVec2(max.x - w, text_top), view.failure ? p.danger : p.text_secondary, notice);
        // The notice takes its room first and the path gets the rest, less a gap of 12: with a
        // width of 500 and a notice of 200, the path has 288.
        room = std::max(0.0f, width - (w + 12));
    }
    const std::string path =
        view.folder ? text::shown(view.folder->native()) : std::string(i18n::t("FileBrowser.Empty"));
    const std::string& shown = path_shown(path, font, room);
    // elide_start returns at least the ellipsis, even where that is too wide, so the clip is what
    // keeps the path off the notice when little or no room is left.
    dl->PushClipRect(ImVec2(min.x, top), ImVec2(min.x + room, top + kPathHeight), true);
    draw::line(dl, font, kPathSize, ImVec2(min.x, text_top), p.muted, shown);
    dl->PopClipRect();

    const ImRect bb(ImVec2(min.x, top), ImVec2(max.x, top + kPathHeight));
    const ImGuiID id = kit::id_of("files-path");
    access::report(draw::node(access::Role::Label, shown));
    // IsItemHovered asks about the last item added, so ItemAdd must come first. The text shown
    // without a folder gets no tooltip.
    if (!ImGui::ItemAdd(bb, id) || !view.folder || !ImGui::IsItemHovered()) return;
    // The notice joins the tooltip only if it was shortened; otherwise it can already be read in
    // full.
    draw::tooltip(notice != notice_full ? path + "\n" + notice_full : path);
}

// ---- content --------------------------------------------------------------------------

void unreadable(const std::string& message, ImVec2 min, float width) {
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const std::string shown = text::shown(message);
    const float line_h = text::measure(fonts::font_of(fonts::Family::Proportional), kUnreadableSize, "M").y;
    float y = min.y;
    for (const std::string& row :
         text::wrap(fonts::font_of(fonts::Family::Proportional), kUnreadableSize, shown, width, 0)) {
        draw::line(dl, fonts::font_of(fonts::Family::Proportional), kUnreadableSize, ImVec2(min.x, y), p.text_secondary,
                   row);
        y += line_h;
    }
    // The message is reported once as a whole, not row by row as it was wrapped.
    access::report(draw::node(access::Role::Label, shown));
}

void trash_dialog(FilesView& view, const Context& ctx) {
    // While a deletion runs, its own question stays up as a busy box and no new one is asked.
    if (view.trashing) {
        Confirm::busy(view.trashing->question, i18n::t("Undo.Working"));
        return;
    }
    const std::optional<std::string> question = view.trash_question();
    if (!question) return;
    // Opened once, on the first frame that has a question. The open flag also makes shortcuts
    // stand back from the next frame on.
    if (!view.trash_confirm.open) view.trash_confirm.open_now();
    const confirm::Answer answer =
        view.trash_confirm.show_labelled(*question, i18n::t("FileBrowser.Trash"), i18n::t("FileBrowser.Cancel"));
    view.answer_trash(answer, ctx);
}

}  // namespace

bool show_foldable(ImVec2 min, ImVec2 max, FilesView& view, bool compact, const Context& ctx, const Drag& drag) {
    // With max smaller than min the panel becomes empty instead of inside out.
    max = ImMax(min, max);
    view.ensure_gallery(ctx);
    view.poll();
    shortcuts(view, ctx);
    const bool fold = header(view, min, max, compact, ctx);
    path_line(view, min, max);
    // The path line ends at 40 + 18 = 58, so the content starts 6 below it.
    const ImVec2 content(min.x, min.y + kContentTop);
    // An unreadable folder's message takes the place of the list, and the trash question is not
    // shown either.
    if (view.unreadable) {
        unreadable(view.unreadable->str(), content, max.x - min.x);
    } else if (view.folder) {
        list(view, content, max, ctx, drag);
        view.request_thumbs();
        trash_dialog(view, ctx);
    }
    return fold;
}

}  // namespace cw::app::ui::files_view
