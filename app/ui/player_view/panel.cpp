// One frame of the player pane: the answers of its workers, the decode size that follows the
// shown picture, the queued commands, the pictures taken from the feed into the controller, the
// clock, failures, the next repaint, and the drawing of the empty, opening, failed and playing
// states; and the player card around it with the transport bar.
#include <SDL.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include <cmath>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/records.h"
#include "app/ui/player_view/player_view.h"
#include "app/ui/kit/text.h"
#include "app/ui/shell/texture.h"
#include "app/ui/kit/theme.h"
#include "core/debug_fmt.h"
#include "core/i18n.h"
#include "core/log.h"

namespace cw::app::ui::player_view {

namespace {

constexpr std::string_view kTarget = "Clipwright::ui::player_view";
namespace pp = player::player;
using player::media_time::nanos_of;
using K = Transport::Kind;

bool stopped(const pp::PlayerState& s) { return pp::is<pp::Empty>(s) || pp::is<pp::Ended>(s) || pp::is<pp::Error>(s); }

Duration since(Instant start) {
    const auto d = std::chrono::steady_clock::now() - start;
    if (d.count() <= 0) return {};
    return player::media_time::from_nanos(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()));
}

std::optional<std::pair<ImVec2, ImVec2>> rect_of(ImVec2 min, ImVec2 max, const Media& m) {
    if (!m.picture_size) return std::nullopt;
    return picture_rect(min, max, m.picture_size->first, m.picture_size->second, m.metadata.sample_aspect);
}

constexpr auto kResizeHold = std::chrono::milliseconds(250);

// The player card's content: inset on every side, the transport bar below the picture.
constexpr float kCardInset = 18, kBarGap = 12;

struct CardInner {
    ImVec2 min, size;
    // The picture's height above a transport bar of that plan.
    float picture_height(const transport::Plan& plan) const { return std::max(0.0f, size.y - plan.height - kBarGap); }
};

CardInner card_inner(ImVec2 card_min, ImVec2 card_max) {
    return {ImVec2(card_min.x + kCardInset, card_min.y + kCardInset),
            ImVec2(std::max(0.0f, card_max.x - card_min.x - 2 * kCardInset),
                   std::max(0.0f, card_max.y - card_min.y - 2 * kCardInset))};
}

// The opening suggestions made again from the media's facts and markers, in the current
// interface language.
void remake_suggestions(Media& m) {
    std::vector<fs::path> subtitle_files;
    for (const auto& name : m.companions) subtitle_files.push_back(player::tracks::companion_path(m.path.parent_path(), name));
    auto nanos = [](const std::optional<Duration>& d) -> std::optional<std::chrono::nanoseconds> {
        if (!d) return std::nullopt;
        return d->as_nanoseconds();
    };
    m.suggestions = chat::suggestions::suggestions(m.metadata, subtitle_files, nanos(m.in_marker), nanos(m.out_marker));
    m.suggestions_language = i18n::CURRENT.load();
}

// The largest texture side taken before a GL context can be asked.
constexpr float kTextureGuess = 4096;

// The largest texture side of the window's GL context, read once; a guess without a context.
float largest_texture() {
    static int largest = 0;
    if (largest == 0 && SDL_GL_GetCurrentContext()) glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    return largest > 0 ? float(largest) : kTextureGuess;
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
            view.outbox.marker_notice = std::string(i18n::t("Markers.EndBeforeStart"));
            return;
        }
        log::info(kTarget, "marker {} set at {}", which, debug_fmt::duration(t.as_nanoseconds()));
        changed_markers(mk.start, mk.end);
    }

    void changed_markers(std::optional<Duration> in, std::optional<Duration> out) {
        if (in == m.in_marker && out == m.out_marker) return;
        m.in_marker = in;
        m.out_marker = out;
        remake_suggestions(m);
        view.save_markers();
    }

    // The decode size follows the picture's shown size; a new size restarts the pipe once it
    // has held for 250 ms and differs enough from what the pipe decodes.
    void follow_size(const std::optional<std::pair<ImVec2, ImVec2>>& rect) {
        if (view.refusal) return;
        std::optional<Size> target;
        if (rect) {
            const ImVec2 size(rect->second.x - rect->first.x, rect->second.y - rect->first.y);
            target = decode_target(size, ImGui::GetIO().DisplayFramebufferScale.x, largest_texture());
        }
        if (view.start_pending && (target || !rect)) {
            // The first pipe starts at once, at the shown size when there is one.
            view.start_pending = false;
            // A pipe the launch began at a size close to this one is taken at its own size.
            if (m.early && target && !resize_matters(*target, Size{m.early->request.width, m.early->request.height}))
                target = Size{m.early->request.width, m.early->request.height};
            m.decode_size = target;
            m.pending_resize.reset();
            PanelPipes pipes = pipes_for(m, view);
            c.start(pipes);
            refuse_start(pipes);
            return;
        }
        if (!target || !m.has_pictures || !m.ffmpeg || stopped(c.player.state)) return;
        const std::optional<Size> current =
            m.feed ? std::optional<Size>(Size{m.feed->width, m.feed->height}) : (m.decode_size ? m.decode_size : m.picture_size);
        if (current && !resize_matters(*target, *current)) {
            m.pending_resize.reset();
            return;
        }
        const Instant now = view.resize_clock->now();
        if (!m.pending_resize || m.pending_resize->first != *target) {
            m.pending_resize = std::pair{*target, now};
            view.waker.repaint_after(kResizeHold);
            return;
        }
        const auto held = now - m.pending_resize->second;
        if (held < kResizeHold) {
            view.waker.repaint_after(kResizeHold - held);
            return;
        }
        restart_at(*target);
    }

    void restart_at(Size target) {
        m.pending_resize.reset();
        const bool had_feed = m.feed.has_value();
        m.feed.reset();
        m.held_back.reset();
        m.decode_size = target;
        PanelPipes pipes = pipes_for(m, view);
        if (!had_feed) {
            c.start(pipes);
        } else if (pp::is<pp::Ready>(c.player.state)) {
            c.load_above(c.player.end_at, c.player.seeks);
            c.start(pipes);
        } else {
            auto sought = c.seek(c.player.position(), pipes);
            if (auto* r = std::get_if<pp::state::Refused>(&sought)) {
                log::warn(kTarget, "the video pipe is not restarted ({})", r->text());
                m.feed.reset();
                return;
            }
        }
        refuse_start(pipes);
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
                if (stopped(c.player.state)) return;
                // With pictures only the sound restarts: the pictures and their pipe go on.
                if (m.has_pictures) {
                    PanelPipes pipes = pipes_for(m, view);
                    c.switch_sound(pipes);
                    refuse_start(pipes);
                } else {
                    seek(at);
                }
                return;
            case K::Subtitle: return m.choose_subtitle(t.subtitle, pipes_for(m, view));
            case K::LoadSubtitle:
                if (!view.previewing) view.outbox.subtitle_pick_requested = true;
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
        if (stopped(c.player.state) && !c.player.end_picture) {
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
                if (m.feed->generation) f->generation = *m.feed->generation;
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
        c.pictures_coming = m.feed && (!m.feed->closed || m.held_back);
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

    // The subtitle loader's answer; a loader gone without one is forgotten.
    void take_subtitle() {
        if (!m.subtitle_load) return;
        auto got = m.subtitle_load->answer.try_recv();
        if (got.status == RecvStatus::Empty) return;
        const std::size_t choice = m.subtitle_load->choice;
        m.subtitle_load.reset();
        if (got.ok()) m.finish_subtitle(choice, std::move(*got.value));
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
            view.refusal = i18n::Text::of("Player.NoVideo");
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
        // At the end with pictures still to come: the feed wakes the window when they do (a
        // picture held back for a full queue is offered again by the next frame).
        if (c.waits_for_pictures() && !m.held_back) return;
        const Duration at = c.player.position();
        Duration wait = c.picture_period;
        if (!c.player.queue.empty()) wait = std::min(wait, player::media_time::sub(c.player.queue.front().pts, at));
        if (!c.player.end_at.is_zero()) wait = std::min(wait, player::media_time::sub(c.player.end_at, at));
        const auto ns = std::max<std::int64_t>(static_cast<std::int64_t>(nanos_of(wait)), 1'000'000);
        view.waker.repaint_after(std::chrono::nanoseconds(ns));
    }
};

void draw_opening(ImVec2 min, ImVec2 max) {
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const ImU32 colour = theme::to_u32(theme::current_palette().text_secondary);
    const auto rows = text::wrap(font, 15, i18n::t("Player.Opening"), std::max(1.0f, max.x - min.x), 0);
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

std::optional<std::pair<ImVec2, ImVec2>> picture_rect(ImVec2 min, ImVec2 max, std::uint32_t pw, std::uint32_t ph,
                                                      float s) {
    const float w = max.x - min.x, h = max.y - min.y;
    if (!(w > 0) || !(h > 0) || pw == 0 || ph == 0) return std::nullopt;
    if (!(s > 0) || !std::isfinite(s)) s = 1.0f;
    const float a = static_cast<float>(pw) * s / static_cast<float>(ph);
    const ImVec2 size = a < w / h ? ImVec2(a * h, h) : ImVec2(w, w / a);
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    return std::pair{ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), ImVec2(centre.x + size.x / 2, centre.y + size.y / 2)};
}

std::optional<Size> decode_target(ImVec2 size, float scale, float largest) {
    if (!std::isfinite(scale) || !(scale > 0)) scale = 1;
    const float longest = std::max(size.x, size.y) * scale;
    const float k = longest > largest ? largest / longest : 1.0f;
    const float w = std::min(std::round(size.x * scale * k), largest), h = std::min(std::round(size.y * scale * k), largest);
    // A side of 2 pixels or less is no picture worth a pipe (a window a few points wide).
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 2 || h <= 2) return std::nullopt;
    return Size{static_cast<std::uint32_t>(w) & ~1u, static_cast<std::uint32_t>(h) & ~1u};
}

bool resize_matters(Size target, Size current) {
    auto close = [](std::uint32_t t, std::uint32_t c) {
        const double d = std::abs(double(t) - double(c));
        return d < 16 || d < 0.05 * double(c);
    };
    return !(close(target.first, current.first) && close(target.second, current.second));
}

void PlayerView::show() {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 room = ImGui::GetContentRegionAvail();
    show_in(min, ImVec2(min.x + std::max(0.0f, room.x), min.y + std::max(0.0f, room.y)));
}

void PlayerView::show_in(ImVec2 min, ImVec2 max) {
    take_comparison();
    if (comparison) {
        compare_view::show_in(min, max, *comparison, waker);
        if (comparison->close) comparison.reset();
        return;
    }
    frame(std::pair{min, max});
    draw(min, max);
}

void PlayerView::frame(std::optional<std::pair<ImVec2, ImVec2>> panel) {
    take_sound();
    ffmpeg_setup.poll(waker);
    // A file that waited for ffmpeg opens once the tools are there.
    // An open that waited for the search keeps the commands asked for after it.
    if (const auto* found = std::get_if<ffmpeg_setup::Found>(&ffmpeg_setup.tools);
        found && !media && !opening && waiting_for_ffmpeg) {
        const fs::path file = *std::exchange(waiting_for_ffmpeg, std::nullopt);
        std::vector<Transport> after = std::exchange(after_open, {});
        open(file, found->tools.ffmpeg.parent_path());
        if (opening_under_way()) after_open = std::move(after);
    } else if (waiting_for_ffmpeg && opening_path && !opening && !ffmpeg_setup.searching()) {
        // The search found nothing: the set-up view says how to get ffmpeg, as after an open that
        // found none itself.
        opening_path.reset();
        after_open.clear();
        ffmpeg_setup.tools = ffmpeg_setup::Missing{};
    }
    take_opened();

    std::vector<Transport> commands = std::exchange(queued, {});
    if (!media) {
        for (const Transport& t : commands)
            if (t.kind == K::LoadSubtitle && !previewing) outbox.subtitle_pick_requested = true;
        return;
    }
    if (media->suggestions_language != i18n::CURRENT.load()) remake_suggestions(*media);
    Panel p{*this, *media, media->controller};
    std::optional<std::pair<ImVec2, ImVec2>> rect;
    if (panel) rect = rect_of(panel->first, panel->second, *media);
    p.follow_size(panel ? rect : std::nullopt);
    if (!refusal)
        for (const Transport& t : commands) p.apply(t);
    p.take_pictures();
    p.tick();
    p.detect_failure();
    p.take_subtitle();
    media->follow_waveform(waker);
    p.schedule();
}

void PlayerView::draw(ImVec2 min, ImVec2 max) {
    const theme::Palette& palette = theme::current_palette();
    if (refusal) return prompt(min, max, *this, refusal->str(), theme::to_u32(palette.danger));
    auto surface = surface_cell ? surface_cell->surface() : nullptr;
    if (!media) {
        if (opening || opening_path) {
            // The file's pictures come next: their drawing is made ready while it opens, which a
            // software driver spends tens of milliseconds on, that the first picture then waits less.
            if (surface) surface->warm_up(ImGui::GetWindowDrawList());
            return draw_opening(min, max);
        }
        // A file waiting for ffmpeg opens once it is found: meanwhile the set-up view says how.
        if (std::holds_alternative<ffmpeg_setup::Missing>(ffmpeg_setup.tools))
            return ffmpeg_setup::show(ffmpeg_setup, min, max, waker);
        if (waiting_for_ffmpeg) return draw_opening(min, max);
        return prompt(min, max, *this, i18n::t("Player.Empty"), theme::to_u32(palette.text_secondary));
    }
    if (!media->has_pictures) return paint_audio_only(min, max, *this);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    painter->AddRectFilled(min, max, IM_COL32(0, 0, 0, 255), 10);
    if (const auto rect = rect_of(min, max, *media)) {
        if (surface && picture) surface->callback(painter, rect->first, rect->second, picture);
        else if (surface) surface->warm_up(painter);
        else if (frame_texture)
            records::draw_texture(painter, "player-frame", *frame_texture, rect->first, rect->second);
        paint_cues(painter, *media, rect->first, rect->second, rect->second.y - rect->first.y);
    }
    if (first_picture && (frame_texture || picture)) start_scrub();
    if (previewing) preview_banner(min, max, *this);
}

std::optional<Size> first_decode_size(ImVec2 card_min, ImVec2 card_max, const Opened& o) {
    const std::optional<Size> picture = o.metadata.resolution ? parse_resolution(*o.metadata.resolution) : std::nullopt;
    if (!picture) return std::nullopt;
    const CardInner card = card_inner(card_min, card_max);
    const auto [min, size] = card;
    const player::tracks::Tracks tracks = player::tracks::Tracks::create(o.metadata, o.folder);
    const auto [position, duration] = transport::time_labels({}, o.video_end.value_or(o.metadata.duration));
    // The labels' width is measured in the first frame, with the fonts; here, 8 points a
    // character, which moves the plan only for a card at the edge of one.
    const float label_width = 8.0f * float(std::max(position.size(), duration.size()));
    const transport::Plan plan = transport::plan_for(tracks.audio.size(), tracks.subtitles.size(),
                                                     transport::Bar{}.subtitles_offered, size.x, label_width);
    const float picture_h = card.picture_height(plan);
    const auto rect = picture_rect(min, ImVec2(min.x + size.x, min.y + picture_h), picture->first, picture->second,
                                   o.metadata.sample_aspect);
    if (!rect) return std::nullopt;
    // One pixel a point, and the texture side taken before the GL context is there (no window's
    // picture comes near it): a window on a scaled screen asks another size, and the launch's
    // pipe is then dropped.
    return decode_target(ImVec2(rect->second.x - rect->first.x, rect->second.y - rect->first.y), 1.0f, kTextureGuess);
}

void show_with_transport(ImVec2 card_min, ImVec2 card_max, PlayerView& view, const HandTools& hand_tools) {
    const CardInner card = card_inner(card_min, card_max);
    const auto [min, size] = card;
    ImGui::SetCursorScreenPos(min);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::BeginChild("player-card", size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar(2);
    view.take_sound();
    view.take_opened();
    view.take_sheets();
    view.transport_shown = false;
    const ImVec2 max(min.x + size.x, min.y + size.y);
    const pp::Player* clock = nullptr;
    if (view.comparison) clock = &view.comparison->compare.controller.player;
    else if (view.media) clock = &view.media->controller.player;
    if (view.media && !view.refusal && clock && !pp::is<pp::Empty>(clock->state)) {
        const Media& m = *view.media;
        const Duration position = clock->position(), duration = clock->end_at;
        transport::TrackMenus menus;
        for (const auto& a : m.tracks.audio) menus.audio.push_back(ui::text::shown(a.label));
        menus.selected_audio = m.tracks.selected_audio;
        for (const auto& t : m.tracks.subtitles) menus.subtitles.push_back(ui::text::shown(t.label));
        menus.selected_subtitle = m.tracks.selected_subtitle;
        transport::BarInput in;
        in.position = position;
        in.duration = duration;
        in.times = transport::times(position, duration);
        in.plan = transport::plan_for(menus.audio.size(), menus.subtitles.size(), view.bar.subtitles_offered, size.x,
                                      in.times.label_width);
        view.transport_shown = true;
        const float picture_h = card.picture_height(in.plan);
        ImGui::SetCursorScreenPos(min);
        ImGui::BeginChild("player-picture", ImVec2(size.x, picture_h), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
        view.show_in(min, ImVec2(max.x, min.y + picture_h));
        ImGui::EndChild();
        // The pane's frame may have closed the media or refused it.
        if (view.media) {
            const Media& mm = *view.media;
            // The bar shows the clock as the pane's frame left it: a frame in which the media
            // ends may be the last one drawn, and a bar read before it would stay at Playing.
            const pp::Player& after = view.comparison ? view.comparison->compare.controller.player : mm.controller.player;
            const auto* seeking = std::get_if<pp::Seeking>(&after.state);
            in.position = after.position();
            in.duration = after.end_at;
            in.times = transport::times(in.position, in.duration);
            in.in_marker = mm.in_marker;
            in.out_marker = mm.out_marker;
            in.comparing = view.comparison.has_value();
            in.volume = view.volume.value_or(kDefaultVolume);
            in.sound_output = !view.no_sound_output;
            in.playing = pp::is<pp::Playing>(after.state) || (seeking && seeking->resume);
            const ImVec2 bar_min(min.x, min.y + picture_h + kBarGap);
            const auto sheet = view.scrub_sheet.get();
            auto requests = view.bar.show(bar_min, max, in, menus, sheet, std::chrono::steady_clock::now());
            for (auto& r : requests) {
                if (const auto* v = std::get_if<transport::Volume>(&r)) view.set_volume(std::min(v->value, kMaxVolume));
                else view.input_command(std::get<Transport>(r));
            }
            if (!requests.empty()) view.waker.repaint();
        }
        ImGui::SetCursorScreenPos(max);
    } else {
        view.show_in(min, max);
    }
    ImGui::EndChild();

    // The browser's thumbnails use the player's tools, or those the set-up's search found.
    std::optional<ffmpeg::locate::Tools> tools = view.tools;
    if (const auto* found = std::get_if<ffmpeg_setup::Found>(&view.ffmpeg_setup.tools); !tools && found)
        tools = found->tools;
    const bool same = tools && view.gallery_tools && tools->ffmpeg == view.gallery_tools->ffmpeg &&
                      tools->ffprobe == view.gallery_tools->ffprobe;
    // The browser's thumbnails wait while an open's first picture is to come: their children
    // would compete with it.
    const bool picture_coming =
        view.opening.has_value() || (view.first_picture && view.media && view.media->has_pictures && !view.refusal);
    if (tools && !same && !picture_coming) {
        view.gallery_tools = tools;
        if (hand_tools) hand_tools(tools);
    } else if (!tools && view.gallery_tools) {
        view.gallery_tools.reset();
        if (hand_tools) hand_tools(std::nullopt);
    }
}

}  // namespace cw::app::ui::player_view
