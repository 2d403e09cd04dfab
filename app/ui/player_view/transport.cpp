// The transport bar's rules that need no window: the time labels, the layout plan, the finding
// under the pointer, the mute memory and the hover tile cut from a sprite sheet.
#include "app/ui/player_view/transport.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/ui/shell/texture.h"
#include "core/i18n.h"

namespace cw::app::ui::transport {

namespace {

constexpr float kMarkReach = 4;   // points either side of a start mark
constexpr float kSpanBelow = 8;   // how far below the middle the span bars are hit
constexpr float kLongLimit = 3600;

std::string short_form(std::uint64_t s) { return fmt::format("{:02}:{:02}", s / 60, s % 60); }
std::string long_form(std::uint64_t s) { return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60); }

// The height of `rows` rows of controls.
constexpr float rows_high(int rows) { return float(rows) * kButton + float(rows - 1) * kGap; }

// The position slider's room on the first row `width` wide: what the four buttons, the mute
// button and a volume `volume` wide, the two labels and the gaps around them leave.
float slider_room(float width, float volume, float label_width) {
    return width - (4 * kPitch + kAfterButtons) - (kGap + volume + kButton) - kClusterGap - 2 * kLabelGap -
           2 * label_width;
}

// The volume slider gives up to 30 points of its width for the position slider's least room.
float volume_width(float width, float label_width) {
    const float short_by = kSliderLeast - slider_room(width, kVolumeFull, label_width);
    return std::clamp(kVolumeFull - std::max(0.0f, short_by), kVolumeLeast, kVolumeFull);
}

// Menus in the controls' row for a slider room of `room`: at full width when they fit,
// shrunk otherwise so that the slider keeps its room beside them; narrower than their least
// width they are left out, the subtitle menu alone kept when it fits.
void inline_menus(Plan& plan, bool audio, bool subs, float room) {
    const int n = int(audio) + int(subs);
    plan.audio_menu = plan.subtitle_menu = false;
    if (n == 0) return;
    const float for_menus = room - (kClusterGap + kSliderBesideMenus);
    const float width = std::min(kMenuWidth, (for_menus - kGap * float(n - 1)) / float(n));
    if (width >= kMenuLeast) {
        plan.audio_menu = audio;
        plan.subtitle_menu = subs;
        plan.menu_width = width;
    } else if (subs && for_menus >= kMenuLeast) {
        plan.subtitle_menu = true;
        plan.menu_width = std::min(kMenuWidth, for_menus);
    }
}

// The plan for `width`: on one row when `one_row` says so or everything fits there; else the
// position slider on a row of its own (the menus on a third), or the menus alone on a second row.
Plan planned(std::size_t audio_tracks, std::size_t subtitle_tracks, bool subtitles_offered, float width,
             float label_width, bool one_row) {
    const bool subs = subtitles_offered || subtitle_tracks >= 1;
    const bool audio = audio_tracks >= 2;
    Plan plan;
    plan.volume_width = volume_width(width, label_width);
    const float room = slider_room(width, plan.volume_width, label_width);
    if (!one_row && room < kSliderLeast) {
        plan.volume_width = kVolumeFull;
        plan.stacked = true;
        plan.audio_menu = audio;
        plan.subtitle_menu = subs;
        plan.menus_row = subs || audio;
        plan.height = rows_high(plan.menus_row ? 3 : 2);
        return plan;
    }
    const int n = int(audio) + int(subs);
    if (!one_row && n > 0 && room - kClusterGap - (kMenuWidth * float(n) + kGap * float(n - 1)) < kSliderLeast) {
        plan.audio_menu = audio;
        plan.subtitle_menu = subs;
        plan.menus_row = true;
        plan.height = rows_high(2);
        return plan;
    }
    inline_menus(plan, audio, subs, room);
    return plan;
}

}  // namespace

std::vector<std::string> TrackMenus::subtitle_options(const std::vector<std::string>& labels) {
    const auto lang = i18n::CURRENT.load();
    std::vector<std::string> out;
    out.reserve(labels.size() + 2);
    out.emplace_back(i18n::text_at(lang, "Player.SubtitlesNone"));
    out.insert(out.end(), labels.begin(), labels.end());
    out.emplace_back(i18n::text_at(lang, "Player.SubtitleLoad"));
    return out;
}

std::pair<std::string, std::string> time_labels(Duration position, Duration duration) {
    if (duration.is_zero()) {
        const auto s = position.secs;
        return {s < kLongLimit ? short_form(s) : long_form(s), "--:--"};
    }
    const auto p = std::min(position, duration).secs, d = duration.secs;
    if (d < kLongLimit) return {short_form(p), short_form(d)};
    return {long_form(p), long_form(d)};
}

Plan plan_for(std::size_t audio_tracks, std::size_t subtitle_tracks, bool subtitles_offered, float width,
              float label_width) {
    return planned(audio_tracks, subtitle_tracks, subtitles_offered, width, label_width, false);
}

Plan plan_one_row(std::size_t audio_tracks, std::size_t subtitle_tracks, bool subtitles_offered, float width,
                  float label_width) {
    return planned(audio_tracks, subtitle_tracks, subtitles_offered, width, label_width, true);
}

float Track::x(Duration t, Duration duration) const {
    if (duration.is_zero()) return left;
    const double f = std::clamp(t.as_seconds() / duration.as_seconds(), 0.0, 1.0);
    return left + float(f) * (right - left);
}

Track track_of(ImVec2 min, ImVec2 max) {
    const float half = std::max(max.x - min.x - 16, 0.0f) / 2, centre = (min.x + max.x) / 2;
    return {centre - half, centre + half};
}

std::optional<Duration> finding_at(std::span<const Finding> findings, ImVec2 min, ImVec2 max, Duration duration,
                                   float x, float y) {
    const Track track = track_of(min, max);
    if (findings.empty() || duration.is_zero() || !(track.right > track.left) || !std::isfinite(x)) return std::nullopt;
    x = std::clamp(x, track.left, track.right);
    auto mark = [&](std::size_t i) { return track.x(findings[i].start, duration); };
    // r = the number of findings whose mark lies at or left of the pointer.
    std::size_t lo = 0, hi = findings.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (mark(mid) <= x) lo = mid + 1;
        else hi = mid;
    }
    const std::size_t r = lo;
    const bool before = r > 0 && x - mark(r - 1) <= kMarkReach;
    const bool after = r < findings.size() && mark(r) - x <= kMarkReach;
    if (before && after) return (mark(r) - x < x - mark(r - 1)) ? findings[r].start : findings[r - 1].start;
    if (before) return findings[r - 1].start;
    if (after) return findings[r].start;
    if (y >= (min.y + max.y) / 2 + kSpanBelow) {
        const float at = x;
        for (std::size_t i = r; i-- > 0;)
            if (findings[i].end && track.x(*findings[i].end, duration) >= at) return findings[i].start;
    }
    return std::nullopt;
}

void TextureFree::operator()(void* id) const {
    if (id) texture::release(id);
}

std::optional<Tile> tile_of(const player::scrub_preview::SpriteSheet& sheet, std::uint64_t index) {
    namespace sp = player::scrub_preview;
    if (sheet.columns == 0 || sheet.tiles == 0 || sheet.width == 0 || sheet.height == 0) return std::nullopt;
    if (sheet.width > 65536 || sheet.height > 65536 || sheet.pixels.size() != sheet.width * sheet.height * 4)
        return std::nullopt;
    const sp::TileRect r = sp::tile_rect(std::min(index, sheet.tiles - 1), sheet.tiles, sheet.columns);
    const auto x0 = std::uint64_t(std::llround(r.x0 * double(sheet.width)));
    const auto y0 = std::uint64_t(std::llround(r.y0 * double(sheet.height)));
    const auto x1 = std::min(sheet.width, std::uint64_t(std::llround(r.x1 * double(sheet.width))));
    const auto y1 = std::min(sheet.height, std::uint64_t(std::llround(r.y1 * double(sheet.height))));
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    Tile t;
    t.width = int(x1 - x0);
    t.height = int(y1 - y0);
    t.rgba.resize(std::size_t(t.width) * std::size_t(t.height) * 4);
    for (std::uint64_t y = y0; y < y1; ++y) {
        const auto* from = sheet.pixels.data() + (y * sheet.width + x0) * 4;
        std::copy(from, from + std::size_t(t.width) * 4, t.rgba.data() + (y - y0) * std::size_t(t.width) * 4);
    }
    return t;
}

void Bar::set_findings(std::vector<Finding> list) {
    std::stable_sort(list.begin(), list.end(), [](const Finding& a, const Finding& b) { return a.start < b.start; });
    findings = std::move(list);
}

void Bar::reset_media() {
    sprite.reset();
    last_seek.reset();
    press.reset();
    volume_dragging = false;
}

std::uint8_t Bar::toggle_mute(std::uint8_t volume) {
    std::uint8_t next;
    if (volume > 0) {
        before_mute = volume;
        muted = true;
        next = 0;
    } else {
        next = muted && before_mute > 0 ? before_mute : kUnmuted;
        muted = false;
    }
    volume_changed = true;
    new_volume = next;
    return next;
}

}  // namespace cw::app::ui::transport
