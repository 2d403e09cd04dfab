// The chat card: title, search bar, the message list, chips (presets, suggestions, undo), the
// job rows, the attached pictures, the composer and its buttons, laid out bottom-up, and the
// undo's question and outcome last, on top of everything.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cmath>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/chat_view/chat_view.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/files_view/jobs_view.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/shell/texture.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/utf8.h"

#include <fmt/format.h>

namespace cw::app::ui::chat_view {

namespace {

enum class PillKind { Preset, Suggestion, Undo };
struct Pill {
    std::string label;
    PillKind kind;
    std::size_t index = 0;
};

// Draws `body` in a child area of its own over the rectangle, above the composer's scroll
// area and the list, so that it gets the pointer there.
template <class F>
auto over(const char* id, ImVec2 min, ImVec2 size, F&& body) {
    ImGui::SetCursorScreenPos(min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild(id, size, false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNav |
                          ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    auto result = body();
    ImGui::EndChild();
    return result;
}

// A square icon button at `min` built like the kit's, with its own glyph.
bool square_button(const char* id, ImVec2 min, std::string_view label, bool enabled,
                   const std::function<void(ImDrawList*, ImVec2, ImU32)>& glyph) {
    return over(id, min, ImVec2(28, 28), [&] {
    ImGui::BeginDisabled(!enabled);
    const widgets::Response r = widgets::interact({.id = kit::id_of(label),
                                                   .min = min,
                                                   .max = min + ImVec2(28, 28),
                                                   .node = {access::Role::Button, std::string(label)},
                                                   .enabled = enabled});
    const ImRect bb(r.min, r.max);
    const theme::Palette& p = theme::current_palette();
    const widgets::State s = enabled ? widgets::State::of(r) : widgets::kDisabled;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    auto [top, bottom] = widgets::plain_face(p, s.hover);
    widgets::raised_control(dl, p, r.min, r.max, 8, top, bottom, p.shade, s);
    glyph(dl, bb.GetCenter(), theme::to_u32(widgets::scale(enabled ? p.text : p.muted, s.opacity)));
    if (r.gained_focus) ImGui::ScrollToBringRectIntoView(ImGui::GetCurrentWindow(), bb);
    if (r.focused) widgets::ring_around(dl, r.min, r.max, 8);
    if (ImGui::IsMouseHoveringRect(r.min, r.max)) {
        if (enabled) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::BeginTooltip();
        text::label(label);
        ImGui::EndTooltip();
    }
    ImGui::EndDisabled();
    return r.clicked;
    });
}

void camera_glyph(ImDrawList* dl, ImVec2 c, ImU32 ink) {
    const ImVec2 body_c = c + ImVec2(0, 1);
    const ImVec2 bmin = body_c - ImVec2(8, 5.5f), bmax = body_c + ImVec2(8, 5.5f);
    dl->AddRect(bmin, bmax, ink, 2, 0, 1.5f);
    dl->AddCircle(body_c, 3, ink, 0, 1.5f);
    const ImVec2 bump[] = {ImVec2(body_c.x - 3.5f, bmin.y), ImVec2(body_c.x - 3.5f, bmin.y - 2.5f),
                           ImVec2(body_c.x + 3.5f, bmin.y - 2.5f), ImVec2(body_c.x + 3.5f, bmin.y)};
    dl->AddPolyline(bump, 4, ink, 0, 1.5f);
}

void stop_glyph(ImDrawList* dl, ImVec2 c, ImU32 ink) {
    dl->AddRectFilled(c - ImVec2(4.5f, 4.5f), c + ImVec2(4.5f, 4.5f), ink, 2);
}

// The undo chip's hover text: the action's label and up to five of its files.
std::string undo_hover(const jobs::journal::Entry& e) {
    std::string out = text::shown(e.label);
    std::size_t n = 0;
    for (const auto& f : e.created) {
        if (n++ == 5) {
            out += "\n…";
            break;
        }
        out += "\n" + text::shown(utf8::lossy(f.path.filename().native()));
    }
    return out;
}

}  // namespace

float pills_height(const std::vector<std::string>& labels, float max_width) {
    std::vector<float> widths;
    widths.reserve(labels.size());
    for (const auto& l : labels) widths.push_back(widgets::chip_width(l));
    return widgets::flow(widths, max_width, 28, 6, 6).height;
}

float composer_height(const std::string& text, float width, bool turn_running) {
    ImFont* plain = fonts::font_of(fonts::Family::Proportional);
    const float line_h = text::measure(plain, 15, "Ag").y;
    const float reserve = turn_running ? 102 : 70;
    const std::size_t lines =
        text.empty() ? 0 : text::wrap(plain, 15, text::shown(text), std::max(width - 20 - reserve, 1.0f), 0).size();
    const int rows = lines <= 1 ? 2 : int(std::min<std::size_t>(lines, 5));
    return 68 + float(rows - 2) * line_h;
}

std::size_t tiles_that_fit(float width) { return width < 56 ? 0 : std::size_t((width - 56) / 64) + 1; }

bool ChatView::offers_undo() const {
    return undo && undo->last_entry && undo->gap.offers(*undo->last_entry);
}

void ChatView::card(std::string& composer) {
    if (unanswered) {
        if (utf8::trim(composer).empty()) composer = std::move(*unanswered);
        unanswered.reset();
    }
    handle_search_keys();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = window->DrawList;
    const ImVec2 origin = window->DC.CursorPos;
    const ImVec2 avail = ImMax(ImGui::GetContentRegionAvail(), ImVec2(0, 0));
    const float x0 = origin.x, y0 = origin.y, x1 = x0 + avail.x, y1 = y0 + avail.y, W = avail.x;
    ImFont* plain = fonts::font_of(fonts::Family::Proportional);
    ImFont* strong = fonts::font_of(fonts::Family::Strong);

    // The layout first, from the bottom up: the composer keeps its height, the job rows, the
    // pictures and the chips stack above it, and the message list gets what is left between them
    // and the header; a chip row that does not fit keeps only the undo chip, then nothing.
    const float reserve = turn ? 102 : 70;
    const float composer_h = composer_height(composer, W, turn.has_value());
    const ImVec2 comp_min(x0, y1 - composer_h), comp_max(x1, y1);
    float bottom = comp_min.y - 8;

    const jobs::queue::Job* running = queue.running();
    std::size_t waiting = 0;
    for (const auto& j : queue.jobs) waiting += j.waiting();
    const std::size_t n_jobs = waiting + (running && !running->waiting() ? 1 : 0);
    ImRect panel;
    if (n_jobs > 0) {
        const float h = 24 + 34 * float(n_jobs) + 6 * float(n_jobs - 1);
        panel = ImRect(ImVec2(x0, bottom - h), ImVec2(x1, bottom));
        bottom = panel.Min.y - 8;
    }
    ImRect strip;
    if (!attachments.empty()) {
        strip = ImRect(ImVec2(x0, bottom - 56), ImVec2(x1, bottom));
        bottom = strip.Min.y - 8;
    }
    const std::string_view title = i18n::t("Chat.Title");
    const float title_h = text::measure(strong, 15, title).y;
    const float header_bottom = y0 + title_h + 10;
    const float list_top = header_bottom + (search_open ? 44 : 0);

    std::vector<Pill> pills;
    if (composer.empty() && !turn) {
        for (std::size_t i = 0; i < presets.size(); ++i) pills.push_back({text::shown(presets[i].name), PillKind::Preset, i});
        for (std::size_t i = 0; i < suggestions.size(); ++i)
            pills.push_back({text::shown(suggestions[i].second), PillKind::Suggestion, i});
    }
    const bool undo_offered = offers_undo();
    if (undo_offered) pills.push_back({std::string(i18n::t("Chat.Undo")), PillKind::Undo, 0});
    auto labels_of = [&] {
        std::vector<std::string> l;
        for (const auto& pl : pills) l.push_back(pl.label);
        return l;
    };
    float pills_h = pills.empty() ? 0 : pills_height(labels_of(), W);
    if (!pills.empty() && bottom - pills_h < list_top) {
        std::erase_if(pills, [](const Pill& pl) { return pl.kind != PillKind::Undo; });
        pills_h = pills.empty() ? 0 : pills_height(labels_of(), W);
        if (!pills.empty() && bottom - pills_h < list_top) pills.clear();
    }
    std::vector<ImRect> pill_rects;
    if (!pills.empty()) {
        std::vector<float> widths;
        for (const auto& pl : pills) widths.push_back(widgets::chip_width(pl.label));
        const widgets::Flow f = widgets::flow(widths, W, 28, 6, 6);
        const float top = bottom - f.height;
        for (const auto& it : f.items) pill_rects.emplace_back(ImVec2(x0 + it.x, top + it.y), ImVec2(x0 + it.z, top + it.w));
        bottom = top - 8;
    }

    // The title.
    text::draw(dl, strong, 15, ImVec2(x0, y0), theme::to_u32(p.text), title);

    // The search bar, while search is open. It runs before the list: its query picks the match
    // the list marks and scrolls to this frame.
    std::optional<std::uint64_t> current_match;
    if (search_open) {
        ImGui::SetCursorScreenPos(ImVec2(x0, header_bottom));
        const std::string before = search_query;
        ImGui::PushItemWidth(std::max(W - 64, 40.0f));
        ImGui::BeginGroup();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        const float keep_work = window->WorkRect.Max.x, keep_content = window->ContentRegionRect.Max.x;
        window->WorkRect.Max.x = window->ContentRegionRect.Max.x = x0 + std::max(W - 64, 40.0f);
        const auto field = text_input::text_input(search_query, i18n::t("Chat.Search"));
        window->WorkRect.Max.x = keep_work;
        window->ContentRegionRect.Max.x = keep_content;
        ImGui::PopStyleVar();
        ImGui::EndGroup();
        ImGui::PopItemWidth();
        search_field_id = field.id;
        if (std::exchange(search_focus, false)) kit::set_focus(field.id);
        if (utf8::count(search_query) > kMaxQuery) search_query = std::string(utf8::first_chars(search_query, kMaxQuery));
        if (search_query != before) {
            search_index = 0;
            const auto hits = search_matches();
            scroll_target = hits.empty() ? std::nullopt : std::optional(messages[hits.front()].id);
        }
        const auto hits = search_matches();
        if (hits.empty()) search_index = 0;
        else {
            search_index %= hits.size();
            current_match = messages[hits[search_index]].id;
        }
        const std::string counter = search_counter(search_query, search_index, hits.size());
        if (!counter.empty()) {
            const float ch = text::measure(plain, 13, counter).y;
            text::draw(dl, plain, 13, ImVec2(x0 + std::max(W - 64, 40.0f) + 8, std::round(header_bottom + (34 - ch) * 0.5f)),
                       theme::to_u32(p.muted), counter);
        }
    }

    // The undo chip ahead of the job rows, the pictures and the list, so that it comes before them
    // in the Tab order; the preset and suggestion chips come after the composer and its buttons.
    for (std::size_t i = 0; i < pills.size(); ++i) {
        if (pills[i].kind != PillKind::Undo) continue;
        const auto r = over("##chat-undo-chip", pill_rects[i].Min, pill_rects[i].GetSize(),
                            [&] { return widgets::chip(pills[i].label); });
        if (r.hovered && undo && undo->last_entry) {
            ImGui::BeginTooltip();
            text::label(undo_hover(*undo->last_entry));
            ImGui::EndTooltip();
        }
        if (r.clicked) undo_last();
    }

    // The job rows: the running work and the waiting ones, each with its cancel button.
    if (n_jobs > 0) {
        dl->AddRectFilled(panel.Min, panel.Max, theme::to_u32(p.raised), 12);
        dl->AddRect(panel.Min, panel.Max, theme::to_u32(p.line), 12, 0, 1);
        std::optional<std::uint64_t> cancel_id;
        ImGui::SetCursorScreenPos(panel.Min + ImVec2(12, 12));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 6));
        ImGui::BeginChild("##chat-jobs", ImMax(panel.GetSize() - ImVec2(24, 24), ImVec2(1, 1)), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNav);
        if (running && !running->waiting()) {
            const auto* state = std::get_if<jobs::queue::Running>(&running->state);
            ImGui::PushID(int(running->id % 0x7fffffff));
            if (JobsView::row(running->label, jobs_view::running_state(state ? state->progress : std::nullopt),
                              theme::to_u32(p.text)))
                cancel_id = running->id;
            ImGui::PopID();
        }
        for (const auto& j : queue.jobs) {
            if (!j.waiting()) continue;
            ImGui::PushID(int(j.id % 0x7fffffff));
            if (JobsView::row(j.label, i18n::t("Jobs.WaitingState"), theme::to_u32(p.text_secondary))) cancel_id = j.id;
            ImGui::PopID();
        }
        ImGui::EndChild();
        ImGui::PopStyleVar();
        if (cancel_id) cancel_job(*cancel_id);
    }

    // The attached pictures; the last tile that fits stands for those past the edge.
    if (!attachments.empty()) {
        std::optional<std::size_t> remove;
        const std::size_t count = attachments.size();
        const std::size_t fit = tiles_that_fit(W);
        const std::size_t tiles = std::min(count, fit);
        for (std::size_t i = 0; i < tiles; ++i) {
            const bool more = count > fit && i + 1 == tiles;
            const ImVec2 tmin(x0 + 64 * float(i), strip.Min.y), tmax = tmin + ImVec2(56, 56);
            dl->AddRectFilled(tmin, tmax, theme::to_u32(p.sunken), 8);
            auto& a = attachments.items[i];
            if (more) {
                const std::string said = fmt::format("+{}", count - i);
                const ImVec2 sz = text::measure(strong, 15, said);
                text::draw(dl, strong, 15, ImFloor((tmin + tmax - sz) * 0.5f), theme::to_u32(p.text_secondary), said);
            } else {
                if (!a.texture && a.thumbnail) {
                    const auto& t = *a.thumbnail;
                    if (ImTextureID id = texture::maker()(int(t.width), int(t.height), t.rgba)) a.texture = id;
                    a.thumbnail.reset();
                }
                if (a.texture && a.texture.value()) {
                    const ImVec2 size = a.thumbnail ? a.thumbnail->size : ImVec2(56, 56);
                    (void)size;
                    texture::draw(dl, fmt::format("chat-attachment-{}", i), *a.texture, tmin, tmax);
                } else {
                    std::string kind = a.image.mime_type;
                    if (kind.starts_with("image/")) kind.erase(0, 6);
                    kind = text::shown(kind);
                    for (char& ch : kind)
                        if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
                    const ImVec2 sz = text::measure(strong, 12, kind);
                    dl->PushClipRect(tmin, tmax, true);
                    text::draw(dl, strong, 12, ImFloor((tmin + tmax - sz) * 0.5f), theme::to_u32(p.muted), kind);
                    dl->PopClipRect();
                }
            }
            dl->AddRect(tmin, tmax, theme::to_u32(p.line), 8, 0, 1);
            // The remove control: for "+N", the last picture.
            const std::size_t target = more ? count - 1 : i;
            ImGui::PushID("chat-attachment-remove");
            ImGui::PushID(int(i));
            const ImVec2 rmin(tmax.x - 3 - 18, tmin.y + 3);
            const ImRect rb(rmin, rmin + ImVec2(18, 18));
            ImGui::ItemSize(ImRect(rb.Min, rb.Min));
            // Through the kit's step like every control, so that Tab reaches it as well.
            const widgets::Response x = widgets::interact({.id = ImGui::GetID("x"),
                                                           .min = rb.Min,
                                                           .max = rb.Max,
                                                           .node = {access::Role::Button, i18n::t("Chat.RemoveAttachment")},
                                                           .takes_space = false});
            ImGui::PopID();
            ImGui::PopID();
            const ImVec2 c = rb.GetCenter();
            dl->AddCircleFilled(c, 9, theme::to_u32(x.hovered ? p.danger : p.raised));
            const ImU32 ink = theme::to_u32(x.hovered ? p.on_accent : p.text);
            dl->AddLine(c + ImVec2(-3.6f, -3.6f), c + ImVec2(3.6f, 3.6f), ink, 1.5f);
            dl->AddLine(c + ImVec2(-3.6f, 3.6f), c + ImVec2(3.6f, -3.6f), ink, 1.5f);
            widgets::finish(x, 9);
            if (x.clicked) remove = target;
        }
        if (remove && *remove < attachments.items.size()) {
            if (auto& t = attachments.items[*remove].texture; t && *t) texture::release(*t);
            attachments.items.erase(attachments.items.begin() + std::ptrdiff_t(*remove));
        }
    }

    // The message list, in the room the layout left it.
    if (bottom > list_top) {
        ImGui::SetCursorScreenPos(ImVec2(x0, list_top));
        ListOutput list = messages_list(ImVec2(W, bottom - list_top), current_match);
        if (list.composer_text) composer = std::move(*list.composer_text);
        if (list.continue_clicked) send_with(context, i18n::t("Chat.ContinueWord"), false);
    }

    // Enter sends (not while an input method composes, nor while the conversation loads). It is
    // taken before the composer runs its keys, which would take it as a line break.
    const bool composer_focused = composer_id && kit::focused() == *composer_id;
    if (composer_focused && !kit::keys().composing() && kit::keys().take(SDLK_RETURN, kModNone) > 0) {
        if (!history_loading() && send_with(context, composer, true)) composer.clear();
    }

    // The composer.
    const std::string before = composer;
    const auto out = text_input::composer(comp_min, comp_max, composer, i18n::t("Chat.Watermark"), reserve);
    composer_id = out.response.id;
    if (composer != before) kit::request_repaint();

    // The camera, Stop and Send buttons over the composer's right end.
    const float by = comp_max.y - 6 - 28;
    const float camera_x = turn ? x1 - 98 : x1 - 66;
    if (square_button("##chat-camera", ImVec2(camera_x, by), i18n::t("Chat.CaptureFrame"),
                      loaded_video && ffmpeg_path && !pending_capture, camera_glyph))
        start_capture(context, CapturePurpose::Camera, ffmpeg_path, loaded_video, capture_position);
    if (turn && square_button("##chat-stop", ImVec2(x1 - 66, by), i18n::t("Chat.Stop"), !turn->stopped, stop_glyph))
        stop_turn();
    const bool loading = history_loading();
    const bool can_send = !turn && !loading && (!utf8::trim(composer).empty() || !attachments.empty());
    const auto send = over("##chat-send", ImVec2(x1 - 34, by), ImVec2(28, 28), [&] {
        ImGui::BeginDisabled(!can_send);
        const auto r = widgets::icon_button(i18n::t("Chat.Send"), widgets::send_icon);
        ImGui::EndDisabled();
        return r;
    });
    if (ImGui::IsMouseHoveringRect(send.min, send.max)) {
        ImGui::BeginTooltip();
        text::label(i18n::t(loading ? "Chat.HistoryLoadingSend" : "Chat.Send"));
        ImGui::EndTooltip();
    }
    if (send.clicked && send_with(context, composer, true)) composer.clear();

    // The preset and suggestion chips: a click fills the composer and hands it the focus.
    for (std::size_t i = 0; i < pills.size(); ++i) {
        if (pills[i].kind == PillKind::Undo) continue;
        ImGui::PushID(int(i));
        const bool clicked = over("##chat-chip", pill_rects[i].Min, pill_rects[i].GetSize(),
                                  [&] { return widgets::chip(pills[i].label).clicked; });
        ImGui::PopID();
        if (!clicked) continue;
        composer = pills[i].kind == PillKind::Preset ? presets[pills[i].index].command : suggestions[pills[i].index].second;
        if (composer_id) kit::set_focus(*composer_id);
        kit::request_repaint();
    }
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(avail);

    // The undo's question and outcome last, so that they are drawn on top of the card.
    undo_frame();
}

void ChatView::cancel_job(std::uint64_t id) {
    if (auto at = batch_jobs.find(id); at != batch_jobs.end()) {
        const auto [c, line] = at->second;
        const auto* r = queue.running();
        const bool is_running = r && r->id == id;
        const bool valid = c < cards.size() && cards[c].card;
        if (valid) cards[c].card->cancel_row(line);
        if (!is_running || !valid) queue.cancel(id);
        log::info(kTarget, "chat: queued batch line cancelled ({})", is_running ? "running" : "waiting");
        return;
    }
    bool was_running = false;
    if (id < cards.size() && cards[id].card) {
        ActionCard& card = *cards[id].card;
        const bool may_run = std::holds_alternative<action_card::phase::Running>(card.phase) ||
                             (!std::holds_alternative<action_card::phase::Batch>(card.phase) && card.busy());
        was_running = may_run ? queue.cancel_running(id) : queue.cancel(id);
        card.cancel();
    } else {
        was_running = queue.cancel(id);
    }
    log::info(kTarget, "chat: queued work cancelled ({})", was_running ? "running" : "waiting");
}

}  // namespace cw::app::ui::chat_view
