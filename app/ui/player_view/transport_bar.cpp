// The transport bar drawn: its buttons, position and volume sliders, findings, hover preview and
// track menus, and the requests they make this frame.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/ui/kit/access.h"
#include "app/ui/kit/dropdown.h"
#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/slider.h"
#include "app/ui/kit/text.h"
#include "app/ui/shell/texture.h"
#include "app/ui/kit/theme.h"
#include "app/ui/player_view/transport.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/player/media_time.h"

namespace cw::app::ui::transport {

namespace {

using theme::Color;
using K = player_view::Transport::Kind;
constexpr float kTimeSize = 13;
constexpr float kPressSlack = 4;  // a release this close to its press is a click on what was pressed

// The rectangle gives only the centre: the strokes have fixed sizes around it, so an icon does not
// grow with its button.
void paint_icon(ImDrawList* dl, Icon icon, ImVec2 min, ImVec2 max, ImU32 c) {
    const ImVec2 m((min.x + max.x) / 2, (min.y + max.y) / 2);
    // `dir` is 1 or -1 and swaps base and tip. The pairs below are drawn at 3.5 either side of the
    // middle, so the two triangles meet there and fill 7 points on each side.
    auto tri = [&](float x, float dir) {  // a 7-wide triangle pointing `dir`
        dl->AddTriangleFilled(ImVec2(x - 3.5f * dir, m.y - 6), ImVec2(x - 3.5f * dir, m.y + 6), ImVec2(x + 3.5f * dir, m.y), c);
    };
    switch (icon) {
        case Icon::Play:
            dl->AddTriangleFilled(ImVec2(m.x - 4, m.y - 7), ImVec2(m.x - 4, m.y + 7), ImVec2(m.x + 7, m.y), c);
            break;
        case Icon::Pause:
            dl->AddRectFilled(ImVec2(m.x - 5, m.y - 7), ImVec2(m.x - 1.5f, m.y + 7), c, 1);
            dl->AddRectFilled(ImVec2(m.x + 1.5f, m.y - 7), ImVec2(m.x + 5, m.y + 7), c, 1);
            break;
        case Icon::Stop: dl->AddRectFilled(ImVec2(m.x - 6, m.y - 6), ImVec2(m.x + 6, m.y + 6), c, 1.5f); break;
        case Icon::Rewind:
            tri(m.x - 3.5f, -1);
            tri(m.x + 3.5f, -1);
            break;
        case Icon::Forward:
            tri(m.x - 3.5f, 1);
            tri(m.x + 3.5f, 1);
            break;
        case Icon::Speaker:
        case Icon::SpeakerMuted: {
            // The speaker is shifted left to leave room for its waves: the body starts at m.x - 8
            // and the outer arc ends at m.x + 8, which keeps the whole icon centred.
            const float x = m.x - 5;
            dl->AddRectFilled(ImVec2(x - 3, m.y - 3), ImVec2(x, m.y + 3), c);
            dl->AddTriangleFilled(ImVec2(x - 1, m.y), ImVec2(x + 5, m.y - 7), ImVec2(x + 5, m.y + 7), c);
            if (icon == Icon::Speaker) {
                // Angles are in radians around the rightward direction. `PathStroke` empties the
                // path, so the second arc starts afresh and is not joined to the first.
                dl->PathArcTo(ImVec2(x + 5, m.y), 4.5f, -0.9f, 0.9f, 8);
                dl->PathStroke(c, 0, 1.5f);
                dl->PathArcTo(ImVec2(x + 5, m.y), 8, -0.9f, 0.9f, 10);
                dl->PathStroke(c, 0, 1.5f);
            } else {
                dl->AddLine(ImVec2(x + 8, m.y - 4), ImVec2(x + 14, m.y + 4), c, 1.6f);
                dl->AddLine(ImVec2(x + 8, m.y + 4), ImVec2(x + 14, m.y - 4), c, 1.6f);
            }
            break;
        }
    }
}

void centred_text(ImDrawList* dl, ImVec2 min, ImVec2 max, std::string_view s, ImU32 colour) {
    const ImVec2 size = text::measure(fonts::font_of(fonts::Family::Strong), kTimeSize, s);
    text::draw(dl, fonts::font_of(fonts::Family::Strong), kTimeSize,
               ImVec2(std::round((min.x + max.x - size.x) / 2), std::round((min.y + max.y - size.y) / 2)), colour, s);
}

// The negated test also catches NaN, which would pass a `seconds <= 0` test; both it and negative
// values give 0 before the cast to an unsigned type. 12.3456 s becomes 12346.
std::uint64_t millis_of(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<std::uint64_t>(std::llround(seconds * 1000));
}

// Splits into whole seconds and nanoseconds: 12346 ms is 12 s and 346,000,000 ns. The second part
// is at most 999,000,000 and so fits 32 bits.
Duration of_millis(std::uint64_t ms) { return Duration{ms / 1000, static_cast<std::uint32_t>(ms % 1000 * 1'000'000)}; }

player_view::Transport seek_to(Duration d) { return {K::Seek, d, 0, std::nullopt}; }

}  // namespace

Times times(Duration position, Duration duration) {
    auto [p, d] = time_labels(position, duration);
    // Five characters is "mm:ss"; anything longer has hours. The position alone can be the longer
    // one: without a duration it turns to hours after 3600 s while the other label stays "--:--".
    const bool longer = p.size() > 5 || d.size() > 5;
    // A fixed pattern is measured instead of the text itself, so the label width, and with it the
    // slider's, does not jitter as the digits change during playback. Both labels get the same
    // width.
    const float w = text::measure(fonts::font_of(fonts::Family::Strong), kTimeSize, longer ? "00:00:00" : "00:00").x;
    return {std::move(p), std::move(d), std::ceil(w) + 2};
}

std::optional<ImVec2> button_at(int button) {
    const ImGuiIO& io = ImGui::GetIO();
    // The range is tested before the array is read, so an unknown button number answers nothing.
    if (button < 0 || button >= IM_ARRAYSIZE(io.MouseReleased) || !io.MouseReleased[button]) return std::nullopt;
    return io.MousePos;
}

Clicked icon_button(ImVec2 min, std::string_view id_text, Icon icon, std::string_view tooltip, bool highlighted,
                    bool enabled, std::string_view unavailable_note) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::PushID("transport-button");
    // The id comes from `id_text`, not from the tooltip: the first button's tooltip changes
    // between play and pause, and with the language, while its id must stay the same for a press
    // and its release to belong together.
    const ImGuiID id = kit::id_of(id_text);
    ImGui::PopID();
    const widgets::Response r = widgets::interact({.id = id,
                                                   .min = min,
                                                   .max = min + ImVec2(kButton, kButton),
                                                   .node = {access::Role::Button, std::string(tooltip)},
                                                   .enabled = enabled,
                                                   .takes_space = false});

    const theme::Palette& p = theme::current_palette();
    const widgets::State s = r.enabled ? widgets::State::of(r) : widgets::kDisabled;
    Color top, bottom, ink;
    std::optional<Color> shade = p.shade;
    if (highlighted && r.enabled) {
        top = p.accent;
        // The clamp keeps the mix between the two accent colours whatever value the hover state
        // holds.
        bottom = theme::mix(p.accent_pressed, p.accent_hover, std::clamp(s.hover, 0.0f, 1.0f));
        shade = p.brand_shade;
        ink = p.on_accent;
    } else {
        std::tie(top, bottom) = widgets::plain_face(p, s.hover);
        ink = r.enabled ? p.text : widgets::scale(p.muted, 0.55f);
    }
    // The icon is centred in the face the raised control returns, not in the button's own
    // rectangle, so it goes wherever the face is drawn.
    const auto face = widgets::raised_control(window->DrawList, p, r.min, r.max, 10, top, bottom, shade, s);
    paint_icon(window->DrawList, icon, face.first, face.second, theme::to_u32(widgets::scale(ink, s.opacity)));
    widgets::finish(r, 10);
    const std::string_view note = r.enabled ? tooltip : unavailable_note;
    // An unavailable button is tested with `pointer_over`, not `hovered`, so that it can still
    // explain itself; an empty note opens no tooltip.
    if ((r.enabled ? r.hovered : r.pointer_over) && !note.empty()) {
        ImGui::BeginTooltip();
        text::label(note);
        ImGui::EndTooltip();
    }
    return {r.hovered, r.clicked};
}

std::optional<std::size_t> menu(ImVec2 min, float width, std::string_view label, std::size_t selected,
                                const std::vector<std::string>& entries) {
    // The views point into `entries`, which must outlive the call to the drop-down.
    std::vector<std::string_view> views(entries.begin(), entries.end());
    // The drop-down is placed through the window's cursor, so the cursor is put back afterwards;
    // otherwise whatever the window lays out next would start from the menu.
    const ImVec2 keep = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(min);
    auto chosen = dropdown::dropdown(label, selected, views, width);
    ImGui::SetCursorScreenPos(keep);
    if (!chosen || *chosen == selected) return std::nullopt;
    return chosen;
}

// Works inwards from both ends: the buttons from the left, the volume, mute button and inline
// menus from the right, and the position row takes what is left between `row_left` and
// `row_right`. With 800 points, labels of 40, a volume of 90 and no menus, the slider runs from
// 212 to 606.
BarLayout bar_layout(ImVec2 min, ImVec2 max, const Plan& planned, std::size_t audio_tracks, std::size_t subtitle_tracks,
                     bool subtitles_offered, float label_width) {
    BarLayout l;
    auto rect = [](ImVec2 a, ImVec2 b) { return records::Rect{a, b}; };
    const float width = max.x - min.x, avail = max.y - min.y;
    l.plan = planned;
    // Three rows need 3 * 34 + 2 * 6 = 114 points; in an area 100 high the plan is made again for
    // one row. The track counts and the label width are needed just for this.
    if (l.plan.height > avail) l.plan = plan_one_row(audio_tracks, subtitle_tracks, subtitles_offered, width, label_width);
    const Plan& plan = l.plan;
    // The rows are centred in the height; when even one row is too high they start at the top edge
    // and run over the bottom. 50 points for a row of 34 leave 8 above it.
    const float top = min.y + std::max(0.0f, (avail - plan.height) / 2);
    const float T = label_width;

    // First row: the four buttons, then from the right the volume, the mute button and the
    // inline menus.
    for (int i = 0; i < 4; ++i) {
        const ImVec2 at(min.x + kPitch * float(i), top);
        l.buttons[std::size_t(i)] = rect(at, at + ImVec2(kButton, kButton));
    }
    const float volume_x = max.x - plan.volume_width;
    const float mute_x = volume_x - kGap - kButton;
    l.mute = rect(ImVec2(mute_x, top), ImVec2(mute_x + kButton, top + kButton));
    l.volume = rect(ImVec2(volume_x, top), ImVec2(max.x, top + kButton));

    // The menus' places.
    const bool any_menu = plan.audio_menu || plan.subtitle_menu;
    // Two menus of 130 take 266 points with the gap between them; one takes 130.
    const float menus_w = float(int(plan.audio_menu) + int(plan.subtitle_menu)) * plan.menu_width +
                          (plan.audio_menu && plan.subtitle_menu ? kGap : 0);
    // The right end of the position row. Inline menus move it further left; menus on their own row
    // leave it beside the mute button.
    float row_right = mute_x - kClusterGap;
    ImVec2 menus_at;
    if (any_menu && !plan.menus_row) {
        menus_at = ImVec2(row_right - menus_w, top);
        row_right = menus_at.x - kClusterGap;
    } else if (any_menu) {
        // Each row is 40 points below the last, so the menus start 80 down when the slider has the
        // second row, else 40 down.
        menus_at = ImVec2(min.x, top + (plan.stacked ? 2 * (kButton + kGap) : kButton + kGap));
    }
    if (plan.audio_menu) {
        l.audio_menu = rect(menus_at, menus_at + ImVec2(plan.menu_width, kButton));
        // Moves the place on for the subtitle menu, which stands first when there is no audio
        // menu.
        menus_at.x += plan.menu_width + kGap;
    }
    if (plan.subtitle_menu) l.subtitle_menu = rect(menus_at, menus_at + ImVec2(plan.menu_width, kButton));

    // The position row: after the buttons, or on a row of its own when stacked.
    float row_left = min.x + 3 * kPitch + kButton + kAfterButtons, row_top = top;
    // On its own row the position gets the full width, so the ends worked out for the first row
    // are replaced.
    if (plan.stacked) {
        row_left = min.x;
        row_right = max.x;
        row_top = top + kButton + kGap;
    }
    l.position_label = rect(ImVec2(row_left, row_top), ImVec2(row_left + T, row_top + kButton));
    l.duration_label = rect(ImVec2(row_right - T, row_top), ImVec2(row_right, row_top + kButton));
    // The right edge is never left of the left one: when the labels use up the width, the slider
    // is an empty rectangle and not a reversed one.
    l.slider = rect(ImVec2(row_left + T + kLabelGap, row_top),
                    ImVec2(std::max(row_left + T + kLabelGap, row_right - T - kLabelGap), row_top + kButton));
    return l;
}

// The layout is worked out once and shared by all the regions, so what is drawn and what is hit
// agree. The marks come after the slider because they are painted over it, and the order of the
// calls is also the order of the requests.
std::vector<BarRequest> Bar::show(ImVec2 min, ImVec2 max, const BarInput& in, const TrackMenus& menus,
                                  const player::scrub_preview::SpriteSheet* sheet, Instant now) {
    std::vector<BarRequest> out;
    // Cleared at the start of each frame and raised by the mute button or the end of a volume
    // drag, so the caller has to read it, with `new_volume`, before the next `show`.
    volume_changed = false;
    const BarLayout l = bar_layout(min, max, in.plan, menus.audio.size(), menus.subtitles.size(), subtitles_offered,
                                   in.times.label_width);
    button_row(l, in, out);
    volume_slider(l, in, out);
    position_slider(l, in, now, out);
    track_marks(l, in);
    hover_preview(min, max, l, in, sheet);
    track_menus(l, menus, out);
    return out;
}

void Bar::button_row(const BarLayout& l, const BarInput& in, std::vector<BarRequest>& out) {
    struct Button {
        const char* id;
        std::string_view tip;
        Icon icon;
        K kind;
    };
    // In the order of `BarLayout::buttons`, since the loop pairs the two by index; the first is
    // the highlighted one.
    const Button buttons[] = {
        {"toggle", i18n::t(in.playing ? "Player.Pause" : "Player.Play"), in.playing ? Icon::Pause : Icon::Play,
         K::Toggle},
        {"stop", i18n::t("Player.Stop"), Icon::Stop, K::Stop},
        {"rewind", i18n::t("Player.Rewind"), Icon::Rewind, K::Rewind},
        {"forward", i18n::t("Player.Forward"), Icon::Forward, K::Forward},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const Button& b = buttons[i];
        if (icon_button(l.buttons[i].min, b.id, b.icon, b.tip, i == 0).clicked)
            out.push_back(player_view::Transport{b.kind, {}, 0, std::nullopt});
    }
    // Without a sound output there is nothing to mute: the button says why.
    const bool heard = in.sound_output && in.volume > 0;
    // `toggle_mute` runs on a click alone, as it changes the mute memory. A click at volume 35
    // asks for 0 and remembers 35; the next, at 0, asks for 35 again.
    if (icon_button(l.mute.min, "mute", heard ? Icon::Speaker : Icon::SpeakerMuted,
                    i18n::t(in.volume > 0 ? "Player.Mute" : "Player.Unmute"), false, in.sound_output,
                    i18n::t("Player.NoSoundOutputNote"))
            .clicked)
        out.push_back(Volume{toggle_mute(in.volume)});
}

void Bar::volume_slider(const BarLayout& l, const BarInput& in, std::vector<BarRequest>& out) {
    slider::Params vp;
    // During a drag the slider follows its own value: the requests are carried out elsewhere, and
    // `in.volume` may still be the old one.
    const std::uint8_t shown = volume_dragging ? drag_value : in.volume;
    vp.value = shown;
    vp.min = 0;
    vp.max = 100;
    vp.step = 5;
    vp.value_text = fmt::format("{} %", shown);
    vp.label = std::string(i18n::t("Player.Volume"));
    vp.enabled = in.sound_output;
    const auto o = slider::slider(l.volume.min, l.volume.max, vp);
    if (!in.sound_output && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(l.volume.min, l.volume.max)) {
        ImGui::BeginTooltip();
        text::label(i18n::t("Player.NoSoundOutputNote"));
        ImGui::EndTooltip();
    }
    const std::optional<double> v = o.dragging ? o.dragging : o.clicked ? o.clicked : o.tapped ? o.tapped : o.keyed;
    if (v) {
        // Rounded and clamped before narrowing to 8 bits: 54.6 gives 55, and a value out of range
        // cannot wrap round.
        const auto n = static_cast<std::uint8_t>(std::clamp(std::lround(*v), 0L, 100L));
        // While a drag goes on, only a changed value is sent: 40, 40, 41 makes two requests. On
        // its first frame `volume_dragging` is still false, so the value is sent even if it equals
        // the `drag_value` left by an earlier drag.
        if (!volume_dragging || n != drag_value) out.push_back(Volume{n});
        drag_value = n;
    }
    // Set after the test above, which relies on the state of the previous frame.
    if (o.dragging) volume_dragging = true;
    else if (volume_dragging) {
        // Reached once per drag, on the first frame without one, so the final volume is reported
        // once and not at each step.
        volume_dragging = false;
        volume_changed = true;
        new_volume = drag_value;
    }
}

// The time labels around the position slider, and the seeks its press, drag or keys ask for.
void Bar::position_slider(const BarLayout& l, const BarInput& in, Instant now, std::vector<BarRequest>& out) {
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 ink = theme::to_u32(p.text);
    centred_text(dl, l.position_label.min, l.position_label.max, in.times.position, ink);
    centred_text(dl, l.duration_label.min, l.duration_label.max, in.times.duration, ink);
    const ImVec2 smin = l.slider.min, smax = l.slider.max;

    const bool has_duration = !in.duration.is_zero();
    slider::Params sp;
    // Capped at the duration, so a position slightly past the end keeps the knob on the track.
    // Without a duration the range is empty and the slider is disabled.
    sp.value = has_duration ? std::min(in.position, in.duration).as_seconds() : 0;
    sp.min = 0;
    sp.max = in.duration.as_seconds();
    sp.step = 10;
    sp.enabled = has_duration;
    sp.value_text = fmt::format("{} / {}", in.times.position, in.times.duration);
    sp.label = std::string(i18n::t("Player.Position"));
    const ImGuiIO& io = ImGui::GetIO();
    const records::Rect& srect = l.slider;
    // `last_seek` is what the press under way (or this frame's key) asked for: a new press starts
    // afresh, so that a click at the spot of an earlier one seeks again once the position has
    // moved since by other means (a shortcut, playback).
    if (has_duration && io.MouseClicked[0] && srect.contains(io.MousePos)) {
        // Recorded before the slider runs, so a drag it reports in this same frame already has its
        // press. The finding is the one under the pointer now; the release uses it without
        // searching again.
        press = Press{io.MousePos, findings_hidden ? std::nullopt
                                                   : finding_at(findings, smin, smax, in.duration, io.MousePos.x, io.MousePos.y)};
        last_seek.reset();
    }
    const auto o = slider::slider(smin, smax, sp);
    // Rounded to milliseconds like the slider's targets, so that the two compare equal when they
    // mean the same spot; a position of 12.3456 s is compared as 12.346 s.
    const Duration here = of_millis(millis_of(std::min(in.position, in.duration).as_seconds()));
    // Drops a target already asked for. One equal to the present position makes no request but is
    // still remembered, and the time noted here holds back the next seek of a drag.
    auto send = [&](Duration d) {
        if (last_seek == d) return;
        last_seek = d;
        last_seek_at = now;
        if (d != here) out.push_back(seek_to(d));
    };
    if (has_duration) {
        // The release is handled before a drag and is not held back by `kSeekEvery`, so the last
        // spot is sought even if the drag skipped it. A release whose press began outside the
        // slider does nothing.
        if (const auto released = button_at(0); released && press) {
            const float dx = released->x - press->at.x, dy = released->y - press->at.y;
            // A press at (100, 20) released at (103, 22) moved 3.6 points and goes to the start of
            // the finding pressed; a move of 3 by 3 is 4.2 points and seeks to the spot of the
            // release instead.
            if (std::sqrt(dx * dx + dy * dy) <= kPressSlack && press->finding) send(*press->finding);
            else send(of_millis(millis_of(slider::value_at(released->x, smin, smax, 0, in.duration.as_seconds()))));
            press.reset();
        } else if (o.dragging && press) {
            const Duration d = of_millis(millis_of(*o.dragging));
            // The first target of a drag goes out at once, later ones 80 ms apart or more. Those
            // in between are dropped, not queued.
            if (last_seek != d && (!last_seek || now - last_seek_at >= kSeekEvery)) send(d);
        } else if (o.keyed) {
            // Forgets the last target so that `send` does not take a key press for a repeat.
            last_seek.reset();
            send(of_millis(millis_of(*o.keyed)));
        }
    }
    // Drops a press whose release was not handled above, for instance because the duration went
    // away meanwhile; left in place, it could pair with the release of a later press made
    // elsewhere.
    if (!io.MouseDown[0] && !io.MouseReleased[0]) press.reset();
}

// Findings and markers on the slider's track.
void Bar::track_marks(const BarLayout& l, const BarInput& in) const {
    // Without a duration `Track::x` puts every time at the left end, where all the marks would
    // pile up.
    if (in.duration.is_zero()) return;
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The same inset track as `finding_at` uses, so a mark is drawn where it is hit. On a slider
    // from 212 to 606 the track is 220 to 598, and 30 s of 120 s lies at 314.5.
    const Track track = track_of(l.slider.min, l.slider.max);
    const float cy = (l.slider.min.y + l.slider.max.y) / 2;
    if (!findings_hidden) {
        const ImU32 mark = theme::to_u32(p.info);
        for (const Finding& f : findings) {
            const float x0 = track.x(f.start, in.duration);
            // At least one point wide, so a span too short for the scale still shows.
            if (f.end) dl->AddRectFilled(ImVec2(x0, cy + 4), ImVec2(std::max(x0 + 1, track.x(*f.end, in.duration)), cy + 7), mark, 1);
            dl->AddRectFilled(ImVec2(x0 - 1, cy - 8), ImVec2(x0 + 1, cy + 8), mark);
        }
    }
    for (const auto& m : {in.in_marker, in.out_marker})
        if (m) {
            const float x = track.x(*m, in.duration);
            dl->AddTriangleFilled(ImVec2(x - 4, cy - 12), ImVec2(x + 4, cy - 12), ImVec2(x, cy - 6), theme::to_u32(p.accent));
        }
}

// The time under the pointer over the slider, with the sheet's tile when there is one.
void Bar::hover_preview(ImVec2 min, ImVec2 max, const BarLayout& l, const BarInput& in,
                        const player::scrub_preview::SpriteSheet* sheet) {
    const ImGuiIO& io = ImGui::GetIO();
    if (in.duration.is_zero() || !l.slider.contains(io.MousePos)) return;
    const double secs = slider::value_at(io.MousePos.x, l.slider.min, l.slider.max, 0, in.duration.as_seconds());
    const Duration at = of_millis(millis_of(secs));
    // The form follows the duration: 65 s reads "00:01:05" in a medium of two hours and "01:05" in
    // one of ten minutes.
    const std::string label = time_labels(at, in.duration).first;
    const ImVec2 ts = text::measure(fonts::font_of(fonts::Family::Strong), kTimeSize, label);
    std::optional<ImTextureID> tile;
    if (sheet) {
        // The tile is looked up by the sheet's own duration, not the bar's, because its tiles are
        // spread over that.
        const std::uint64_t index = player::scrub_preview::tile_index(at, sheet->duration, sheet->tiles);
        // The texture is kept while the pointer stays within one tile of one sheet, so moving over
        // the slider does not upload a picture each frame.
        if (!sprite || sprite->sheet != sheet->file.native() || sprite->tile != index) {
            // Freed before the new tile is tried: if the cut or the upload fails, only the time is
            // shown, not the picture of another moment, and the next frame tries again.
            sprite.reset();
            if (auto t = tile_of(*sheet, index))
                if (ImTextureID id = texture::maker()(t->width, t->height, t->rgba)) {
                    // The id goes straight into its owner, which releases it when the view is
                    // replaced or reset.
                    sprite = SpriteView{OwnedTexture(id), sheet->file.native(), index, t->width, t->height};
                    ++uploads;
                }
        }
        if (sprite) tile = sprite->texture.get();
    }
    // A text of 60 by 16 gives a box of 76 by 24 alone, or 160 by 114 with a tile, which is drawn
    // at 160 by 90 whatever its own size.
    const float bw = std::max(ts.x + 16, tile ? 160.0f : 0.0f), bh = ts.y + 8 + (tile ? 90 : 0);
    // Centred on the pointer but kept within the bar. The inner `max` matters when the box is
    // wider than the bar: `std::clamp` needs its upper bound to be no less than its lower.
    const float bx = std::clamp(io.MousePos.x - bw / 2, min.x, std::max(min.x, max.x - bw));
    const float by = l.slider.min.y - 8 - bh;
    // The box stands above the slider, possibly outside the bar's window, so it goes to the
    // foreground list, which is drawn over the windows and not clipped to this one.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    fg->AddRectFilled(ImVec2(bx, by), ImVec2(bx + bw, by + bh), IM_COL32(0, 0, 0, 210), 6);
    if (tile) records::draw_texture(fg, "scrub-preview", *tile, ImVec2(bx + (bw - 160) / 2, by), ImVec2(bx + (bw + 160) / 2, by + 90));
    text::draw(fg, fonts::font_of(fonts::Family::Strong), kTimeSize,
               ImVec2(std::round(bx + (bw - ts.x) / 2), std::round(by + bh - 4 - ts.y)), IM_COL32(255, 255, 255, 255),
               label);
}

void Bar::track_menus(const BarLayout& l, const TrackMenus& menus, std::vector<BarRequest>& out) const {
    const Plan& plan = l.plan;
    if (plan.audio_menu) {
        if (auto i = menu(l.audio_menu.min, plan.menu_width, i18n::t("Player.AudioTrack"), menus.selected_audio, menus.audio))
            out.push_back(player_view::Transport{K::AudioTrack, {}, *i, std::nullopt});
    }
    if (plan.subtitle_menu) {
        const auto options = TrackMenus::subtitle_options(menus.subtitles);
        // Entry 0 is "none", so track i is entry i + 1. The load entry is never the selected one,
        // so `menu` reports it each time it is picked.
        const std::size_t selected = menus.selected_subtitle ? *menus.selected_subtitle + 1 : 0;
        if (auto i = menu(l.subtitle_menu.min, plan.menu_width, i18n::t("Player.Subtitles"), selected, options)) {
            // With three tracks there are five entries: 0 turns subtitles off, 1 to 3 choose
            // tracks 0 to 2, and 4 asks to load a file. Turning off sends no index, which is what
            // tells it from choosing track 0.
            if (*i == 0) out.push_back(player_view::Transport{K::Subtitle, {}, 0, std::nullopt});
            else if (*i + 1 == options.size()) out.push_back(player_view::Transport{K::LoadSubtitle, {}, 0, std::nullopt});
            else out.push_back(player_view::Transport{K::Subtitle, {}, 0, *i - 1});
        }
    }
}

}  // namespace cw::app::ui::transport
