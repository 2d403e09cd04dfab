// One frame of the player pane: the answers of its workers, the queued commands, the pictures
// taken from the feed into the controller, the clock, failures, the next repaint, and the
// drawing of the empty, opening, failed and playing states.
#include <imgui.h>

#include <cmath>

#include "app/ui/fonts.h"
#include "app/ui/player_view.h"
#include "app/ui/text.h"
#include "app/ui/texture.h"
#include "app/ui/theme.h"
#include "core/debug_fmt.h"
#include "core/i18n.h"
#include "core/log.h"

namespace cw::app::ui::player_view {

namespace {

constexpr std::string_view kTarget = "Clipwright::ui::player_view";
namespace pp = player::player;
using player::media_time::nanos_of;
using K = Transport::Kind;

std::string_view text_of(std::string_view key) { return i18n::text_at(i18n::CURRENT.load(), key); }

bool stopped(const pp::PlayerState& s) { return pp::is<pp::Empty>(s) || pp::is<pp::Ended>(s) || pp::is<pp::Error>(s); }

Duration since(Instant start) {
    const auto d = std::chrono::steady_clock::now() - start;
    if (d.count() <= 0) return {};
    return player::media_time::from_nanos(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()));
}

// The picture rectangle: the picture at its display aspect, centred in the panel.
std::optional<std::pair<ImVec2, ImVec2>> picture_rect(ImVec2 min, ImVec2 max, const Media& m) {
    const float w = max.x - min.x, h = max.y - min.y;
    if (w <= 0 || h <= 0 || !m.picture_size) return std::nullopt;
    const auto [pw, ph] = *m.picture_size;
    float s = m.metadata.sample_aspect;
    if (!(s > 0) || !std::isfinite(s)) s = 1.0f;
    const float a = static_cast<float>(pw) * s / static_cast<float>(ph);
    const ImVec2 size = a < w / h ? ImVec2(a * h, h) : ImVec2(w, w / a);
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    return std::pair{ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), ImVec2(centre.x + size.x / 2, centre.y + size.y / 2)};
}

}  // namespace

namespace {

// The panel's frame steps over one media.
struct Panel {
    PlayerView& view;
    Media& m;
    PlayerController& c;

    void refuse_start(PanelPipes& pipes) {
        if (pipes.failure && !view.refusal) view.refusal = unreadable(*pipes.failure);
    }

    void seek(Duration target) {
        PanelPipes pipes = pipes_for(m, view);
        auto sought = c.seek(target, pipes);
        if (auto* r = std::get_if<pp::state::Refused>(&sought)) log::info(kTarget, "transport: {}", r->text());
        refuse_start(pipes);
    }

    void refused(const std::optional<pp::state::Refused>& r) {
        if (r) log::info(kTarget, "transport: {}", r->text());
    }

    void play() {
        PanelPipes pipes = pipes_for(m, view);
        refused(c.play(pipes));
        refuse_start(pipes);
    }

    void mark(bool in) {
        if (view.previewing) return;
        const Duration t = c.player.position();
        player::markers::Markers mk{m.in_marker, m.out_marker};
        const char* which = in ? "in" : "out";
        if (auto set = mk.set(in ? player::markers::Mark::In : player::markers::Mark::Out, t); !set) {
            log::info(kTarget, "marker {} refused at {}: {}", which, debug_fmt::duration(t.as_nanoseconds()),
                      player::markers::debug_name(set.error()));
            view.marker_notice = std::string(text_of("Markers.EndBeforeStart"));
            return;
        }
        log::info(kTarget, "marker {} set at {}", which, debug_fmt::duration(t.as_nanoseconds()));
        changed_markers(mk.start, mk.end);
    }

    void changed_markers(std::optional<Duration> in, std::optional<Duration> out) {
        if (in == m.in_marker && out == m.out_marker) return;
        m.in_marker = in;
        m.out_marker = out;
        std::vector<fs::path> subtitle_files;
        for (const auto& name : m.companions) subtitle_files.push_back(m.path.parent_path() / name);
        auto nanos = [](const std::optional<Duration>& d) -> std::optional<std::chrono::nanoseconds> {
            if (!d) return std::nullopt;
            return d->as_nanoseconds();
        };
        m.suggestions = chat::suggestions::suggestions(m.metadata, subtitle_files, nanos(in), nanos(out));
        view.save_markers();
    }

    void apply(const Transport& t) {
        const Duration at = c.player.position();
        switch (t.kind) {
            case K::Toggle: {
                const auto* s = std::get_if<pp::Seeking>(&c.player.state);
                if (pp::is<pp::Playing>(c.player.state) || (s && s->resume)) refused(c.pause());
                else play();
                return;
            }
            case K::Play: return play();
            case K::Pause: return refused(c.pause());
            case K::Forward: return seek(player::media_time::add(at, kJump));
            case K::Rewind: return seek(player::media_time::sub(at, kJump));
            case K::SeekForward: return seek(player::media_time::add(at, t.at));
            case K::SeekBack: return seek(player::media_time::sub(at, t.at));
            case K::Start: return seek({});
            case K::End: return seek(c.player.end_at);
            case K::StepForward:
            case K::StepBack: {
                if (auto r = c.player.pause()) return refused(r);
                c.sync_hold();
                const std::uint64_t n = c.frame_rank();
                const std::uint64_t next = t.kind == K::StepForward ? (n == UINT64_MAX ? n : n + 1) : (n == 0 ? 0 : n - 1);
                return seek(player::media_time::from_nanos(player::frame::time_of(next, m.frame_rate)));
            }
            case K::Stop:
                if (auto r = c.pause()) return refused(r);
                return seek({});
            case K::Seek: return seek(t.at);
            case K::AudioTrack:
                if (t.track >= m.tracks.audio.size() || t.track == m.tracks.selected_audio) return;
                m.tracks.selected_audio = t.track;
                if (!stopped(c.player.state)) seek(at);
                return;
            case K::Subtitle: return m.choose_subtitle(t.subtitle);
            case K::LoadSubtitle:
                if (!view.previewing) view.subtitle_pick_requested = true;
                return;
            case K::MarkIn: return mark(true);
            case K::MarkOut: return mark(false);
            case K::ClearMarkers:
                if (!view.previewing && (m.in_marker || m.out_marker)) changed_markers(std::nullopt, std::nullopt);
                return;
        }
    }

    // Pictures from the feed into the controller while it takes them; one that does not fit
    // is held back for the next frame.
    void take_pictures() {
        if (stopped(c.player.state)) {
            m.feed.reset();
            m.held_back.reset();
            return;
        }
        while (c.wants_pictures()) {
            std::optional<player::frame::Frame> f = std::exchange(m.held_back, std::nullopt);
            if (!f) {
                if (!m.feed) return;
                auto got = m.feed->frames.try_recv();
                if (got.status == RecvStatus::Empty && c.player.queue.size() <= 3) {
                    m.feed->shared->wake.store(true);
                    got = m.feed->frames.try_recv();
                }
                if (!got.ok()) {
                    if (got.status == RecvStatus::Disconnected) m.feed->closed = true;
                    return;
                }
                m.feed->delivered = true;
                f = std::move(got.value);
            }
            auto pushed = c.push_frame(std::move(*f));
            switch (pushed.kind) {
                case pp::PushedKind::Queued:
                case pp::PushedKind::Stale: break;
                case pp::PushedKind::Unwanted: m.feed.reset(); return;
                case pp::PushedKind::Full: m.held_back = std::move(*pushed.back->frame); return;
            }
        }
    }

    // The clock; a new current picture goes to the GPU surface or the "player-frame" texture.
    void tick() {
        if (!c.tick(since(m.clock_start)).new_picture || !c.player.current || !c.player.current->frame) return;
        view.pictures_shown->fetch_add(1);
        const auto& frame = c.player.current->frame;
        if (frame->planes()) {
            view.picture = video_surface::Picture::of(frame);
            if (auto t = std::exchange(view.frame_texture, std::nullopt)) texture::release(*t);
            return;
        }
        view.picture.reset();
        // The texture is made anew for each picture, through the kit's maker and releaser.
        const int w = static_cast<int>(frame->width), h = static_cast<int>(frame->height);
        if (auto t = std::exchange(view.frame_texture, std::nullopt)) texture::release(*t);
        if (ImTextureID id = texture::maker()(w, h, frame->rgba.bytes())) view.frame_texture = id;
    }

    void detect_failure() {
        if (view.refusal) return;
        if (!m.has_pictures) {
            if (auto e = c.audio_error()) view.refusal = unreadable(*e);
            return;
        }
        if (!m.feed || m.held_back || !m.feed->closed) return;
        const FeedEnd end = m.feed->ended();
        const bool shown = view.frame_texture || view.picture;
        if (end.kind == FeedEnd::Kind::Failed) {
            if (shown && m.feed->delivered) return;
            view.refusal = unreadable(end.text);
            m.feed.reset();
        } else if (!m.feed->delivered && !shown) {
            view.refusal = std::string(text_of("Player.NoVideo"));
            m.feed.reset();
        } else if (c.end_of_video()) {
            m.feed.reset();
        }
    }

    // While playing, the next frame when the next queued picture is due (one picture ahead
    // when none is queued), or at the end when that is sooner. A wait of a whole interval from
    // each frame would drift by the frame's own time and skip a picture every few seconds.
    void schedule() {
        if (!pp::is<pp::Playing>(c.player.state)) return;
        const Duration at = c.player.position();
        Duration wait = c.picture_period;
        if (!c.player.queue.empty()) wait = std::min(wait, player::media_time::sub(c.player.queue.front().pts, at));
        if (!c.player.end_at.is_zero()) wait = std::min(wait, player::media_time::sub(c.player.end_at, at));
        const auto ns = std::max<std::int64_t>(static_cast<std::int64_t>(nanos_of(wait)), 1'000'000);
        view.waker.repaint_after(std::chrono::nanoseconds(ns));
    }
};

void draw_opening(ImVec2 min, ImVec2 max) {
    ImFont* font = fonts::family(fonts::Family::Proportional);
    if (!font) font = ImGui::GetFont();
    const ImU32 colour = theme::to_u32(theme::current_palette().text_secondary);
    const auto rows = text::wrap(font, 15, text_of("Player.Opening"), std::max(1.0f, max.x - min.x), 0);
    float height = 0;
    for (const auto& r : rows) height += text::measure(font, 15, r).y;
    float y = (min.y + max.y - height) / 2;
    for (const auto& r : rows) {
        const ImVec2 size = text::measure(font, 15, r);
        text::draw(ImGui::GetWindowDrawList(), font, 15, ImVec2((min.x + max.x - size.x) / 2, y), colour, r);
        y += size.y;
    }
}

}  // namespace

void PlayerView::show() {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 room = ImGui::GetContentRegionAvail();
    frame();
    draw(min, ImVec2(min.x + std::max(0.0f, room.x), min.y + std::max(0.0f, room.y)));
}

void PlayerView::frame() {
    take_sound();
    take_opened();

    std::vector<Transport> commands = std::exchange(queued, {});
    if (media) {
        Panel p{*this, *media, media->controller};
        if (std::exchange(start_pending, false) && !refusal) {
            PanelPipes pipes = pipes_for(*media, *this);
            p.c.start(pipes);
            p.refuse_start(pipes);
        }
        if (!refusal)
            for (const Transport& t : commands) p.apply(t);
        p.take_pictures();
        p.tick();
        p.detect_failure();
        p.schedule();
    } else {
        for (const Transport& t : commands)
            if (t.kind == K::LoadSubtitle && !previewing) subtitle_pick_requested = true;
    }
}

void PlayerView::draw(ImVec2 min, ImVec2 max) {
    const theme::Palette& palette = theme::current_palette();
    if (refusal) return prompt(min, max, *this, *refusal, theme::to_u32(palette.danger));
    if (!media) {
        if (opening || opening_path || waiting_for_ffmpeg) return draw_opening(min, max);
        const std::string_view message = std::holds_alternative<ffmpeg_setup::Missing>(ffmpeg_setup.tools) ? text_of("Player.FfmpegMissing") : text_of("Player.Empty");
        return prompt(min, max, *this, message, theme::to_u32(palette.text_secondary));
    }
    if (!media->has_pictures) return;
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(min, max, IM_COL32(0, 0, 0, 255), 10);
    const auto rect = picture_rect(min, max, *media);
    if (!rect) return;
    if (auto surface = surface_cell ? surface_cell->surface() : nullptr; surface && picture)
        surface->callback(painter, rect->first, rect->second, picture);
    else if (frame_texture)
        texture::draw(painter, "player-frame", *frame_texture, rect->first, rect->second);
}

}  // namespace cw::app::ui::player_view
