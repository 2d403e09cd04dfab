// The comparison's probe of the result, its picture sources, and its drawing: both sides pulled
// to one clock, each picture uploaded once, fitted by its own aspect and clipped at the divider.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/ui/player_view/compare_view.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/kit.h"
#include "app/ui/player_view/player_view.h"
#include "app/ui/kit/records.h"
#include "app/ui/kit/text.h"
#include "app/ui/shell/texture.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "core/ffmpeg/probe.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/thread.h"

namespace cw::app::ui::compare_view {

namespace {

constexpr std::string_view kTarget = "Clipwright::ui::compare_view";
namespace pp = player::player;
using player::compare::Side;

void centred(ImDrawList* dl, ImFont* font, float size, ImVec2 centre, ImU32 colour, std::string_view s) {
    // The corner is rounded to whole pixels, which keeps the text sharp when the centre falls
    // between two.
    const ImVec2 m = text::measure(font, size, s);
    text::draw(dl, font, size, ImVec2(std::round(centre.x - m.x / 2), std::round(centre.y - m.y / 2)), colour, s);
}

// A label on a dark rounded frame with inner margins `pad`.
void framed(ImDrawList* dl, ImFont* font, float size, ImVec2 at, ImVec2 pad, float radius, std::string_view s) {
    // The given point is the frame's corner, not the text's: the text starts one margin further
    // in, and the frame is the text plus a margin on both sides.
    const ImVec2 m = text::measure(font, size, s);
    dl->AddRectFilled(at, at + m + pad * 2, IM_COL32(0, 0, 0, 190), radius);
    text::draw(dl, font, size, at + pad, IM_COL32(255, 255, 255, 255), s);
}

// The comparison's pipes for one seek: the old ones leave for the seek thread, which drops
// them there and starts the new ones.
struct DeferredPipes final : player::controller::Pipes {
    CompareView& view;
    // Pipes taken from the view but still alive; seek hands them to its thread, because dropping
    // them waits for their threads.
    std::vector<player::video_pipe::VideoPipe> old;
    std::optional<std::pair<Duration, std::uint64_t>> restart;
    explicit DeferredPipes(CompareView& v) : view(v) {}

    // Only notes where to restart. The controller calls this during its seek on the window's
    // thread, and seek starts the pipes afterwards.
    void restart_video(Duration at, std::uint64_t generation) override {
        stop_video();
        restart = std::pair{at, generation};
    }
    void stop_video() override {
        // Each slot is emptied as its pipe is moved out, so the view holds no pipe of the old
        // position while the new ones start.
        for (auto& p : view.compare.pipes.pipes)
            if (p) old.push_back(std::move(*std::exchange(p, std::nullopt)));
        // A side that failed before gets a fresh chance with the next start, so its failure text
        // goes away.
        view.compare.pipes.no_picture = {false, false};
    }
    cw::Result<std::pair<player::audio_pipe::AudioPipe, player::audio_pipe::AudioFeed>, std::string> start_sound(
        Duration at, std::uint64_t generation) override {
        return view.compare.pipes.start_sound(at, generation);
    }
};

// Asks each side for pictures as the state needs: both while playing or seeking, a standing side
// until it has ended, and in any state a side that still has a picture held back.
void pull(CompareView& v) {
    auto& cmp = v.compare;
    const auto& state = cmp.controller.player.state;
    const bool moving = pp::is<pp::Playing>(state) || pp::is<pp::Seeking>(state);
    const bool standing = pp::is<pp::Ready>(state) || pp::is<pp::Paused>(state);
    // A seek whose pipes are still starting waits for them: pulling now would end it empty.
    if (v.restarts->waiting[0] || v.restarts->waiting[1]) return;
    for (Side side : {Side::Source, Side::Result}) {
        const auto i = static_cast<std::size_t>(side);
        if (moving || (standing && !cmp.ended[i]) || cmp.held_back[i]) cmp.pull_side(side);
    }
}

// The side's texture follows its current picture.
void upload(CompareView& v, std::size_t i) {
    const auto& f = v.compare.on_show[i];
    if (!f) return;
    // The generation, the time and the pixels' address together identify a picture, so one that
    // stays on show for many frames is uploaded once.
    const Shown now{f->generation, f->pts, f->rgba.bytes().data()};
    if (v.textures[i] && v.textures[i]->shows == now) return;
    // Four bytes a pixel are needed: 640 by 360 must be exactly 921600 bytes. Anything else is
    // skipped, so the texture maker is never given a buffer that does not match the size.
    if (f->rgba.bytes().size() != std::size_t(f->width) * f->height * 4) return;
    ImTextureID id = texture::maker()(int(f->width), int(f->height), f->rgba.bytes());
    // On failure the previous texture and its key stay, so the next frame tries the upload again.
    if (!id) return;
    v.textures[i] = SideTexture{transport::OwnedTexture(id), now};
    ++v.uploads;
}

// The divider's position is a fraction of the width: with the area from 100 to 900 and a fraction
// of 0.5 it stands at 500. The grab area is centred on it at half height, so only the handle's
// surroundings can be dragged, not the whole line.
void divider(ImVec2 min, ImVec2 max, CompareView& v, const theme::Palette& p) {
    const float w = max.x - min.x, h = max.y - min.y;
    const float x = min.x + v.divider * w, cy = (min.y + max.y) / 2;
    const ImRect grab(ImVec2(x - kGrabWidth / 2, cy - kGrabHeight / 2), ImVec2(x + kGrabWidth / 2, cy + kGrabHeight / 2));
    // Through the kit's step like every control: a Tab stop, and a slider in the accessibility
    // records that says where the divider stands.
    access::Node node{access::Role::Slider, i18n::t("Compare.Divider")};
    node.value = v.divider;
    node.value_text = fmt::format("{} %", int(std::lround(v.divider * 100)));
    const widgets::Response r = widgets::interact({.id = kit::id_of("compare-divider"),
                                                   .min = grab.Min,
                                                   .max = grab.Max,
                                                   .node = std::move(node),
                                                   .takes_space = false,
                                                   .senses_drags = true});
    const bool hovered = r.hovered, held = r.held;
    // The width test avoids a division by zero, and the clamp keeps the handle within reach when
    // the mouse leaves the area.
    if (held && w > 0) v.divider = std::clamp((ImGui::GetIO().MousePos.x - min.x) / w, kDividerMin, kDividerMax);
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Worked out again after the drag, so the line follows the mouse in this frame and not in the
    // next.
    const float lx = min.x + v.divider * w;
    const ImU32 line = IM_COL32(255, 255, 255, 235);
    dl->AddLine(ImVec2(lx, min.y + 0.08f * h), ImVec2(lx, min.y + 0.92f * h), line, 3);
    dl->AddCircleFilled(ImVec2(lx, cy), 13, theme::to_u32(p.accent), 24);
    dl->AddCircle(ImVec2(lx, cy), 13, line, 24, 2);
    dl->AddTriangleFilled(ImVec2(lx - 3, cy - 5), ImVec2(lx - 3, cy + 5), ImVec2(lx - 8, cy), line);
    dl->AddTriangleFilled(ImVec2(lx + 3, cy - 5), ImVec2(lx + 3, cy + 5), ImVec2(lx + 8, cy), line);
}

}  // namespace

// Runs on the probe's own thread, so it touches no view state. Nothing is returned when the file
// cannot be read or names no length; otherwise the caller must still look at whether the result is
// usable.
std::optional<Probed> probe(const fs::path& ffprobe, const fs::path& result) {
    auto json = ffmpeg::probe::probe_json(ffprobe, result);
    // An error from running the probe is carried into the parse's result type, so one test below
    // covers both failures.
    auto meta = json ? ffmpeg::probe::parse(*json, result) : Result<ffmpeg::probe::Metadata, ffmpeg::probe::ProbeError>(err(json.error()));
    if (!meta) {
        log::warn(kTarget, "the comparison's result {} cannot be probed ({})", log::outside(result.string()), meta.error().message());
        return std::nullopt;
    }
    if (meta->duration.is_zero()) {
        log::warn(kTarget, "the comparison's result {} names no length: the comparison would never end", log::outside(result.string()));
        return std::nullopt;
    }
    Probed p;
    p.duration = meta->duration;
    // With no resolution, or one that cannot be parsed, the width and height keep their defaults.
    if (auto size = meta->resolution ? player_view::parse_resolution(*meta->resolution) : std::nullopt) {
        p.width = size->first;
        p.height = size->second;
    }
    p.sample_aspect = meta->sample_aspect;
    // One sign of a picture or of sound is enough, so a file with sound alone is usable too.
    p.usable = meta->resolution.has_value() || meta->video_codec.has_value() || !meta->audio.empty();
    return p;
}

// The time is the side's own, with the offset already added for the source; the generation travels
// with the request so that late pictures can be told from current ones.
cw::Result<player::video_pipe::VideoPipe, IoError> FfmpegFeeds::start(Side side, Duration at, std::uint64_t generation) {
    player::video_request::VideoRequest request{
        ffmpeg, side == Side::Source ? source : result, std::nullopt, at, {25, 1}, generation, kWidth, kHeight};
    return player::video_pipe::VideoPipe::start_in(std::move(request), false);
}

// One channel serves every seek: each thread gets a copy of the sender, and the one kept here
// holds the channel open between seeks.
Restarts::Restarts() {
    auto [tx, rx] = make_channel<Started>();
    answers = std::move(rx);
    sender = std::move(tx);
}

// Seeks the controller at once but leaves the slow part, stopping the old pipes and starting the
// new, to a thread. take_restarts later puts the new pipes into the view. A refusal is returned
// before any thread starts.
player::controller::Refusable<std::uint64_t> seek(CompareView& v, Duration target) {
    auto& cmp = v.compare;
    const auto* ffmpeg_feeds = dynamic_cast<const FfmpegFeeds*>(cmp.pipes.feeds.get());
    // Feeds other than ffmpeg's take the comparison's plain seek, without a thread.
    if (!ffmpeg_feeds) return cmp.seek(target);
    DeferredPipes pipes(v);
    auto sought = cmp.controller.seek(target, pipes);
    if (!std::holds_alternative<std::uint64_t>(sought)) return sought;
    // Pictures held back and ends reached belong to the old position and would be wrong at the new
    // one.
    cmp.held_back = {std::nullopt, std::nullopt};
    cmp.ended = {false, false};
    if (!pipes.restart) return sought;
    const auto [at, generation] = *pipes.restart;
    std::shared_ptr<Restarts> r = v.restarts;
    // Stored before the new thread starts, so a thread of an earlier seek sees that its number is
    // out of date and stops.
    r->latest->store(generation);
    // The controller's time is the result's. With an offset of 5 s, a seek to 2 s starts the
    // source at 7 s.
    const Duration source_at = cmp.pipes.offset ? player::media_time::add(at, *cmp.pipes.offset) : at;
    // The feeds are copied and only shared handles go along, so the thread does not depend on the
    // view, which may be closed while it runs.
    auto body = [old = std::move(pipes.old), feeds = *ffmpeg_feeds, tx = r->sender, latest = r->latest, at, source_at,
                 generation, waker = r->waker]() mutable {
        old.clear();  // stops the old pipes and waits for their threads, here
        for (Side side : {Side::Source, Side::Result}) {
            if (latest->load() != generation) return;  // a newer seek starts its own
            auto pipe = feeds.start(side, side == Side::Source ? source_at : at, generation);
            if (latest->load() != generation) return;  // dropped here, not on the window's thread
            if (!tx.send(Started{generation, side, std::move(pipe)})) return;
            waker.repaint();
        }
    };
    if (auto started = thread::start_detached("cwr-compare-seek", std::move(body))) {
        // Holds pull back until take_restarts has cleared both flags. Both run on this thread, so
        // an answer cannot be taken before the flags are set.
        r->waiting = {true, true};
    } else {
        log::warn(kTarget, "the comparison's pictures restart in place: no thread ({})", started.error().message());
        cmp.pipes.restart_video(at, generation);
    }
    return sought;
}

void take_restarts(CompareView& v) {
    auto& r = *v.restarts;
    for (;;) {
        auto got = r.answers.try_recv();
        // An empty channel ends the loop, so one frame takes all the answers that have come in and
        // never waits for more.
        if (!got.ok()) break;
        Started s = std::move(*got.value);
        if (s.generation != r.latest->load()) continue;  // a later seek's pipes replace these
        const auto i = static_cast<std::size_t>(s.side);
        // Cleared on failure too, or pull would wait for this side for ever and the other side
        // would stand still with it.
        r.waiting[i] = false;
        if (s.pipe) {
            v.compare.pipes.pipes[i].emplace(std::move(s.pipe).value());
        } else {
            // show_in then writes the failure text in this half, while the other half goes on.
            v.compare.pipes.no_picture[i] = true;
            log::warn(kTarget, "the comparison's {} pipe could not start ({})", player::compare::name(s.side),
                      s.pipe.error().message());
        }
    }
}

std::string paused_notice(const std::optional<Duration>& kept) {
    if (!kept) return std::string(i18n::t("Compare.Paused"));
    // Whole seconds only, split into hours, minutes and seconds: 3725 becomes 01:02:05.
    const auto s = kept->secs;
    const std::string at = fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
    return i18n::tf("Compare.PausedAt", {std::string_view(at)});
}

// Draws one frame of the comparison, and the order matters: new pipes are taken in before the
// pull, the clock is ticked, and the uploads come after both, so a picture put on show now is also
// drawn now.
void show_in(ImVec2 min, ImVec2 max, CompareView& v, const shell::Waker& waker) {
    const theme::Palette& p = theme::current_palette();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Refreshed before any seek of this frame copies it for its thread.
    v.restarts->waker = waker;
    take_restarts(v);
    pull(v);
    const auto since = std::chrono::steady_clock::now() - v.opened;
    // A negative span becomes 0, since the cast to unsigned below would turn it into a huge time.
    const auto ns = since.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() : 0;
    v.compare.controller.tick(player::media_time::from_nanos(static_cast<std::uint64_t>(ns)));
    for (std::size_t i = 0; i < 2; ++i) upload(v, i);

    dl->AddRectFilled(min, max, IM_COL32(0, 0, 0, 255), 10);
    const float split = min.x + std::clamp(v.divider, kDividerMin, kDividerMax) * (max.x - min.x);
    v.divider = std::clamp(v.divider, kDividerMin, kDividerMax);
    ImFont* strong = fonts::font_of(fonts::Family::Strong);
    for (std::size_t i = 0; i < 2; ++i) {
        // The left half ends where the right one starts, so the two clips meet at the divider
        // without a gap.
        const ImVec2 cmin(i == 0 ? min.x : split, min.y), cmax(i == 0 ? split : max.x, max.y);
        if (v.compare.pipes.no_picture[i]) {
            const std::string_view failed = i18n::t("Compare.HalfFailed");
            // Clipped to its half, so a long text does not run over the other side's picture.
            dl->PushClipRect(cmin, cmax, true);
            centred(dl, strong, 13, (cmin + cmax) * 0.5f, IM_COL32(255, 255, 255, 230), failed);
            dl->PopClipRect();
            continue;
        }
        // Fitted to the whole area, not to the half: both pictures lie on top of each other and
        // the divider uncovers more of one or the other without moving them.
        const auto rect = player_view::picture_rect(min, max, v.sizes[i].first, v.sizes[i].second, v.aspects[i]);
        // Before a side's first upload its half simply stays black.
        if (!rect || !v.textures[i]) continue;
        dl->PushClipRect(cmin, cmax, true);
        records::draw_texture(dl, i == 0 ? "compare-0" : "compare-1", v.textures[i]->texture.get(), rect->first, rect->second);
        dl->PopClipRect();
    }
    const std::string_view before = i18n::t("Compare.Before"), after = i18n::t("Compare.After");
    const ImVec2 bs = text::measure(strong, 12, before), as = text::measure(strong, 12, after);
    const float label_y = max.y - 12 - bs.y;
    // The margins are taken off the frame's corner, so the text itself starts 12 pixels from the
    // edge; the label on the right mirrors this.
    framed(dl, strong, 12, ImVec2(min.x + 12 - 6, label_y - 3), ImVec2(6, 3), 6, before);
    framed(dl, strong, 12, ImVec2(max.x - 12 - as.x - 6, label_y - 3), ImVec2(6, 3), 6, after);
    // Comes after the pictures and labels, so the line and its handle lie on top of them.
    divider(min, max, v, p);
    if (!v.offset_known) {
        const std::string_view unknown = i18n::t("Compare.UnknownOffset");
        const ImVec2 us = text::measure(strong, 12, unknown);
        const ImVec2 at((min.x + max.x - us.x) / 2 - 10, max.y - 44 - us.y);
        framed(dl, strong, 12, at, ImVec2(10, 7), 8, unknown);
    }
    // The button is placed by moving ImGui's cursor, which is put back below so that the caller's
    // layout goes on from where it was.
    const ImVec2 keep = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(min.x + 12, min.y + 12));
    const std::string_view back = i18n::t("Compare.Back");
    if (widgets::button(back, widgets::Kind::Plain, 0).clicked) v.close = true;
    const float back_w = widgets::button_width(back, 0);
    ImFont* regular = fonts::font_of(fonts::Family::Proportional);
    const std::string notice = paused_notice(v.kept);
    const ImVec2 ns2 = text::measure(regular, 13, notice);
    // Centres the notice on a row 34 pixels high: text 16 high with its two margins of 4 makes 24,
    // so the frame starts 5 lower.
    framed(dl, regular, 13, ImVec2(min.x + 12 + back_w + 10, min.y + 12 + (34 - ns2.y - 8) / 2), ImVec2(8, 4), 8, notice);
    ImGui::SetCursorScreenPos(keep);
    // Asks for the next frame even without input, since pictures are pulled and the clock is
    // ticked only while drawing.
    waker.repaint_after(kRepaint);
}

}  // namespace cw::app::ui::compare_view
