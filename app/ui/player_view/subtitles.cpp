// Subtitles in the pane: choosing the track shown (a picture track is burnt into the pictures, a
// text stream is read on its "player-subtitles" thread), taking the reader's answer, and painting
// the cue shown now over the picture with its outline, and the note of a track that failed.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/ui/shell/fonts.h"
#include "app/ui/player_view/player_view.h"
#include "app/ui/kit/text.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/player/tracks_load.h"
#include "core/thread.h"

namespace cw::app::ui::player_view {

namespace {

constexpr std::string_view kTarget = "Clipwright::ui::player_view";
constexpr std::size_t kCueCodePoints = 1'000, kCueLines = 8;
constexpr float kSmallestCue = 10;  // points: smaller letters are no longer read at a glance
namespace pp = player::player;

void run_load(player::tracks::SubtitleSource source, fs::path ffmpeg, fs::path media, ffmpeg::run::CancelToken cancel,
              Sender<player::tracks::Loaded> out, shell::Waker waker) {
    auto loaded = player::tracks::load_subtitle(source, ffmpeg, media, player::tracks::cache_dir(), cancel);
    // An abandoned load's answer goes nowhere.
    if (out.send(std::move(loaded))) waker.repaint();
}

// The rows of each line of the cue, wrapped at `width`.
CueLayout layout(ImFont* font, const std::string& cue, float width, float size) {
    CueLayout l;
    l.size = size;
    std::size_t from = 0;
    while (from <= cue.size()) {
        const std::size_t end = std::min(cue.find('\n', from), cue.size());
        const std::string_view line(cue.data() + from, end - from);
        for (auto& row : text::wrap(font, size, line, width, 0)) {
            const ImVec2 m = text::measure(font, size, row);
            l.row_widths.push_back(m.x);
            l.row_heights.push_back(m.y);
            l.height += m.y;
            l.rows.push_back(std::move(row));
        }
        if (end == cue.size()) break;
        from = end + 1;
    }
    return l;
}

// The cue fitted to `room` in height, measured once per text, width, size and room: a cue
// taller than the room is drawn smaller, down to the smallest size still read, and one still
// too tall there keeps its last rows that fit, the ones said last.
const CueLayout& fitted(CueLayout& cache, ImFont* font, const std::string& cue, float width, float size, float room) {
    if (cache.text == cue && cache.width == width && cache.asked == size && cache.room == room) return cache;
    CueLayout l = layout(font, cue, width, size);
    for (float smaller = size - 1; l.height > room && smaller >= kSmallestCue; --smaller)
        l = layout(font, cue, width, smaller);
    std::size_t dropped = 0;
    while (dropped < l.rows.size() && l.height > room) l.height -= l.row_heights[dropped++];
    l.rows.erase(l.rows.begin(), l.rows.begin() + std::ptrdiff_t(dropped));
    l.row_widths.erase(l.row_widths.begin(), l.row_widths.begin() + std::ptrdiff_t(dropped));
    l.row_heights.erase(l.row_heights.begin(), l.row_heights.begin() + std::ptrdiff_t(dropped));
    l.text = cue;
    l.width = width;
    l.asked = size;
    l.room = room;
    cache = std::move(l);
    return cache;
}

}  // namespace

float cue_size(float reference) {
    if (!std::isfinite(reference)) return 14;
    // Whole pixels: text at a whole size is drawn from a bake of its own.
    return std::round(std::clamp(0.05f * reference, 14.0f, 40.0f));
}

std::string bounded_cue(std::string_view raw) {
    const std::string clean = text::shown(raw);
    std::string out;
    out.reserve(std::min(clean.size(), kCueCodePoints * 4));
    std::size_t points = 0, lines = 1;
    for (std::size_t i = 0; i < clean.size();) {
        const auto lead = static_cast<unsigned char>(clean[i]);
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (clean[i] == '\n' && ++lines > kCueLines) break;
        if (++points > kCueCodePoints) break;
        out.append(clean, i, n);
        i += n;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void Media::choose_subtitle(std::optional<std::size_t> index, PanelPipes pipes) {
    subtitle_note.reset();
    subtitle_load.reset();  // an earlier load is abandoned: its cancel stops its extraction
    const auto burnt_before = burn_in();
    auto job = tracks.select_subtitle(index);
    const auto burnt_now = burn_in();
    if (burnt_now != burnt_before) {
        pipes.burn_in = burnt_now;
        auto sought = controller.seek(controller.player.position(), pipes);
        if (auto* r = std::get_if<pp::state::Refused>(&sought)) log::info(kTarget, "transport: {}", r->text());
        if (pipes.failure)
            log::info(kTarget, "the picture could not restart for the subtitle chosen ({})", *pipes.failure);
    }
    if (!job || !index) return;
    auto [tx, rx] = make_channel<player::tracks::Loaded>(1);
    ffmpeg::run::CancelToken cancel;
    auto started =
        thread::start_detached("player-subtitles", [source = *job, ff = ffmpeg.value_or(fs::path()), media = path,
                                                    cancel, tx = std::move(tx), waker = pipes.waker]() mutable {
            run_load(std::move(source), std::move(ff), std::move(media), cancel, std::move(tx), std::move(waker));
        });
    if (!started) {
        finish_subtitle(*index,
                        err(fmt::format("the subtitles' thread could not start: {}", started.error().message())));
        return;
    }
    subtitle_load.emplace(std::move(rx), *index, std::move(cancel));
}

void Media::finish_subtitle(std::size_t choice, player::tracks::Loaded answer) {
    if (auto failed = tracks.finish_subtitle(choice, std::move(answer))) {
        log::info(kTarget, "the subtitles cannot be shown: {}", log::outside(*failed));
        subtitle_note = std::string(i18n::text_at(i18n::CURRENT.load(), "Player.SubtitleFailed"));
    }
}

void paint_cues(ImDrawList* painter, Media& media, ImVec2 min, ImVec2 max, float reference) {
    ImFont* font = fonts::font_of(fonts::Family::Strong);
    const float width = std::max(1.0f, 0.9f * (max.x - min.x));
    const float centre = (min.x + max.x) / 2;
    // Nothing of the cue or the note is drawn outside the picture, whatever its size.
    painter->PushClipRect(min, max, true);
    if (auto cue = media.tracks.cue_at(media.controller.player.position())) {
        const std::string shown = bounded_cue(*cue);
        // The room from the picture's top, less the outline above the first row, down to the
        // margin kept under the last.
        const float margin = 0.06f * (max.y - min.y), room = max.y - min.y - margin - 2;
        const CueLayout& l = fitted(media.cue_layout, font, shown, width, cue_size(reference), room);
        const float size = l.size;
        float y = max.y - margin - l.height;
        const ImU32 shadow = IM_COL32(0, 0, 0, 150), outline = IM_COL32(0, 0, 0, 255), white = IM_COL32(255, 255, 255, 255);
        constexpr float d = 1.6f;
        const ImVec2 around[] = {{-d, -d}, {d, -d}, {-d, d}, {d, d}, {-d, 0}, {d, 0}, {0, -d}, {0, d}};
        for (std::size_t i = 0; i < l.rows.size(); ++i) {
            const std::string& row = l.rows[i];
            const ImVec2 at(std::round(centre - l.row_widths[i] / 2), std::round(y));
            const char* b = row.data();
            const char* e = b + row.size();
            // The shadow and the outline from the same bake as the letters they surround.
            ImFont* drawn = fonts::sized(font, size, row);
            painter->AddText(drawn, size, ImVec2(at.x + 2, at.y + 2.5f), shadow, b, e);
            for (const ImVec2& o : around) painter->AddText(drawn, size, ImVec2(at.x + o.x, at.y + o.y), outline, b, e);
            text::draw(painter, font, size, at, white, row);
            y += l.row_heights[i];
        }
    }
    if (media.subtitle_note) {
        constexpr float kNote = 13;
        const auto rows = text::wrap(font, kNote, *media.subtitle_note, width, 0);
        float w = 0, h = 0;
        for (const auto& r : rows) {
            const ImVec2 m = text::measure(font, kNote, r);
            w = std::max(w, m.x);
            h += m.y;
        }
        const float top = min.y + 12;
        painter->AddRectFilled(ImVec2(centre - w / 2 - 10, top - 5), ImVec2(centre + w / 2 + 10, top + h + 5),
                               IM_COL32(0, 0, 0, 190), 6);
        float y = top;
        for (const auto& r : rows) {
            const ImVec2 m = text::measure(font, kNote, r);
            text::draw(painter, font, kNote, ImVec2(std::round(centre - m.x / 2), y), IM_COL32(255, 255, 255, 255), r);
            y += m.y;
        }
    }
    painter->PopClipRect();
}

}  // namespace cw::app::ui::player_view
