// Around the picture: the scrub preview's sprite sheets (asked for at the first picture, kept
// when they are the open media's), the banner over an action's preview, the view of media
// without a picture, and its waveform followed and painted.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/ui/shell/fonts.h"
#include "app/ui/player_view/player_view.h"
#include "app/ui/kit/text.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"

namespace cw::app::ui::player_view {

namespace {

constexpr std::string_view kTarget = "Clipwright::ui::player_view";
constexpr std::uint64_t kScrubBudget = 209'715'200;

}  // namespace

void PlayerView::start_scrub() {
    // Lowered before the guards, so media without an ffmpeg path uses up its one request too.
    first_picture = false;
    if (!media || !media->ffmpeg) return;
    // The service is made once and outlives the media: a later file reaches it through `open`
    // alone, and the tool path and cache folder stay those of the first call. With no data
    // directory, `cache` stays unset and the service starts without a thumbs folder.
    if (!scrub) {
        std::optional<fs::path> cache;
        if (auto data = paths::data_dir()) cache = *data / "thumbs";
        // The callback holds its own copy of the waker, so it does not reach back into the view.
        scrub.emplace(player::ScrubPreview::start(*media->ffmpeg, std::move(cache), kScrubBudget,
                                                  player::scrub_preview::kTimeLimit, false,
                                                  [w = waker] { w.repaint(); }));
    }
    scrub->open(media->path, media->metadata.duration);
}

void PlayerView::take_sheets() {
    if (!scrub) return;
    for (auto& answer : scrub->drain()) {
        // Since the service outlives the media, an answer may be for a video closed meanwhile; it
        // is dropped here.
        if (!media || !paths::same_components(answer.video, media->path)) continue;
        // An answer without a sheet clears the one held, and the bar's sprite with it.
        if (!answer.sheet) {
            scrub_sheet.reset();
            bar.sprite.reset();
            continue;
        }
        // The same sheet file answered again changes nothing, so the bar keeps its sprite; a
        // different file replaces the sheet and resets the sprite, which belonged to the former
        // one.
        if (scrub_sheet && scrub_sheet->file == answer.sheet->file) continue;
        scrub_sheet = std::make_shared<const player::scrub_preview::SpriteSheet>(std::move(*answer.sheet));
        bar.sprite.reset();
    }
}

void Media::follow_waveform(const shell::Waker& waker) {
    // Only the audio-only view draws the waveform: a video's sound is not gathered for nothing.
    if (!waveform && !waveform_tried && has_sound && !has_pictures && ffmpeg) {
        // Raised before the start, so a thread that fails to start is logged once and not tried
        // again every frame.
        waveform_tried = true;
        auto job = media::WaveformJob::start(*ffmpeg, path, metadata.duration, audio_stream(), [waker] { waker.repaint(); });
        if (job) waveform.emplace(std::move(job).value());
        else log::warn(kTarget, "the waveform's thread could not start: {}", job.error().message());
    }
    if (!waveform) return;
    // New peaks replace the earlier ones whole; with nothing new, the last ones stay on screen.
    if (auto got = waveform->try_take()) peaks = std::move(*got);
}

void paint_waveform(ImDrawList* painter, const theme::Palette& palette, ImVec2 min, ImVec2 max,
                    std::span<const float> peaks, float fraction) {
    const std::size_t n = peaks.size();
    if (n == 0) return;
    const float w = max.x - min.x, h = max.y - min.y;
    // Written as a negation so that a NaN size returns here too.
    if (!(w > 0) || !(h > 0)) return;
    // Bars are scaled to the loudest finite peak, but by no less than 0.05, so near silence is not
    // blown up to full height: a loudest peak of 0.01 fills a fifth of the box.
    float scale = 0.05f;
    for (float p : peaks)
        if (std::isfinite(p)) scale = std::max(scale, p);
    if (!std::isfinite(fraction)) fraction = 0;
    const float play = min.x + fraction * w;
    // One bar for every 3 units of width, at least one and never more than there are peaks, so no
    // bar is without a peak. A width of 300 with 250 peaks gives 100 bars at a pitch of 3, each 2
    // wide with a gap of 1. The upper bound is at least 1 because empty peaks returned above.
    const std::size_t bars = std::clamp<std::size_t>(static_cast<std::size_t>(w / 3), 1, n);
    const float pitch = w / float(bars), mid = (min.y + max.y) / 2;
    const ImU32 played = theme::to_u32(palette.brand_ink), ahead = theme::to_u32(palette.muted);
    for (std::size_t k = 0; k < bars; ++k) {
        float value = 0;
        // The ranges meet end to end, so each peak falls in exactly one bar: with 250 peaks in 100
        // bars, bar 0 takes peaks 0 and 1, bar 1 takes 2 to 4. The bar shows the loudest of its
        // peaks, so a short burst is not averaged away.
        for (std::size_t i = n * k / bars; i < n * (k + 1) / bars; ++i)
            if (std::isfinite(peaks[i])) value = std::max(value, peaks[i]);
        const float centre = min.x + (float(k) + 0.5f) * pitch;
        // At least 2 high, so silence still draws a thin row of bars.
        const float bw = pitch * 2 / 3, bh = std::max(value / scale * h, 2.0f);
        painter->AddRectFilled(ImVec2(centre - bw / 2, mid - bh / 2), ImVec2(centre + bw / 2, mid + bh / 2),
                               play >= centre ? played : ahead);
    }
    painter->AddLine(ImVec2(play, min.y), ImVec2(play, max.y), theme::to_u32(palette.text), 1.0f);
}

// Needs open media: `view.media` is dereferenced at once.
void paint_audio_only(ImVec2 min, ImVec2 max, PlayerView& view) {
    Media& m = *view.media;
    const theme::Palette& p = theme::current_palette();
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(min, max, theme::to_u32(p.sunken), 10);
    const float w = max.x - min.x, h = max.y - min.y;
    // Text sizes in whole pixels, each drawn from a bake of its own.
    const float badge = std::clamp(h * 0.16f, 28.0f, 64.0f), name_size = std::round(std::clamp(h * 0.055f, 15.0f, 26.0f));
    const float cx = (min.x + max.x) / 2;
    // The badge, a note in a ring, and the file's name, above the waveform's box.
    const ImVec2 box_min(min.x + w * 0.1f, min.y + h * 0.2f), box_max(max.x - w * 0.1f, max.y - h * 0.2f);
    // The badge sits high enough for the name to fit between it and the box, but its ring stays 4
    // below the top edge. At a height of 800 the centre is 160 - 26 - 10 - 32 = 92 down; at 400
    // that sum gives 16, so the floor of 32 + 4 = 36 is taken.
    const float badge_y = std::max(min.y + badge / 2 + 4, box_min.y - name_size - 10 - badge / 2);
    painter->AddCircle(ImVec2(cx, badge_y), badge / 2, theme::to_u32(p.brand_ink), 32, 2);
    const std::string_view audio = i18n::t("Player.Audio");
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    const float label = std::round(std::clamp(badge * 0.28f, 10.0f, 18.0f));
    const ImVec2 as = text::measure(strong, label, audio);
    text::draw(painter, strong, label, ImVec2(std::round(cx - as.x / 2), std::round(badge_y - as.y / 2)),
               theme::to_u32(p.brand_ink), audio);
    const std::string name = text::shown(m.path.filename().string());
    const ImVec2 ns = text::measure(strong, name_size, name);
    // A name wider than the panel starts at its left edge instead of being centred past it.
    text::draw(painter, strong, name_size, ImVec2(std::round(cx - std::min(ns.x, w) / 2), std::round(badge_y + badge / 2 + 4)),
               theme::to_u32(p.text), name);
    const auto& player = m.controller.player;
    // The tiny floor keeps the division below from dividing by zero when the end is at zero.
    const double duration = std::max(player.end_at.as_seconds(), 1.19e-7);
    const float fraction = float(std::clamp(player.position().as_seconds() / duration, 0.0, 1.0));
    paint_waveform(painter, p, box_min, box_max, m.peaks, fraction);
    // A long file's waveform takes seconds: its box says so meanwhile.
    if (m.peaks.empty() && m.waveform && !m.waveform->ended()) {
        const std::string_view making = i18n::t("Player.WaveformMaking");
        ImFont* font = fonts::font_of(fonts::Family::Proportional);
        const ImVec2 ms = text::measure(font, 15, making);
        text::draw(painter, font, 15, ImVec2(std::round(cx - ms.x / 2), std::round((box_min.y + box_max.y - ms.y) / 2)),
                   theme::to_u32(p.text_secondary), making);
    }
    // Painted last, so the cues lie over the waveform; the panel's height stands in for a
    // picture's when they are sized.
    paint_cues(painter, m, min, max, h);
}

void preview_banner(ImVec2 min, ImVec2 max, PlayerView& view) {
    constexpr float kInset = 12, kLabel = 14;
    const std::string_view label = i18n::t("Player.Previewing"), leave = i18n::t("Player.LeavePreview");
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    const ImVec2 ls = text::measure(strong, kLabel, label);
    const float bw = widgets::button_width(leave, 0);
    // 34 is the height reserved for the button, used again below to centre it in the row.
    const float inner_h = std::max(ls.y, 34.0f);
    const ImVec2 at(min.x + kInset, min.y + kInset);
    const ImVec2 end(std::min(max.x - kInset, at.x + 10 + ls.x + 8 + bw + 10), at.y + 6 + inner_h + 6);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(at, end, IM_COL32(0, 0, 0, 190), 8);
    text::draw(painter, strong, kLabel, ImVec2(at.x + 10, std::round(at.y + 6 + (inner_h - ls.y) / 2)),
               IM_COL32(255, 255, 255, 255), label);
    // The button is placed through ImGui's cursor, so the caller's position is kept here and put
    // back at the end.
    const ImVec2 keep = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x + 10 + ls.x + 8, at.y + 6 + (inner_h - 34) / 2));
    if (widgets::button(leave, widgets::Kind::Plain, 0).clicked) {
        // Only a request: the application acts on it when it takes the outbox after the pane's
        // frame.
        view.outbox.leave_preview = true;
        view.waker.repaint();
    }
    ImGui::SetCursorScreenPos(keep);
}

}  // namespace cw::app::ui::player_view
