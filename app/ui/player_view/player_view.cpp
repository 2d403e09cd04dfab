/*
 * Keeps the state of a video view: the media that is open or being opened, the refusal shown in
 * its place, and the subtitles and commands that wait for it. status() works its answer out from
 * those fields on each call, so code that changes them has no separate status to update. Commands
 * from the chat side become Transport values in queued, while requests to the surroundings gather
 * in outbox until take_outbox() empties it. Marker saves leave the calling thread: save_markers()
 * adds to a list under a mutex, and write_waiting() drains that list on a detached thread.
 */
#include "app/ui/player_view/player_view.h"

#include <charconv>
#include <condition_variable>

#include "app/ui/shell/fonts.h"
#include "app/ui/kit/text.h"
#include "app/ui/shell/texture.h"
#include "app/ui/kit/theme.h"
#include "app/ui/kit/widgets.h"
#include "core/debug_fmt.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/safety.h"
#include "core/subtitles/subtitles.h"
#include "core/thread.h"
#include "core/utf8.h"

namespace cw::app::ui::player_view {

namespace {

constexpr std::string_view kTarget = "Clipwright::ui::player_view";
using player::player::is;
namespace pp = player::player;

// Each lies inside the other.
bool same_place(const fs::path& a, const fs::path& b) { return safety::contains(a, b) && safety::contains(b, a); }

void free_texture(std::optional<ImTextureID>& t) {
    // The optional is emptied before the release, so a second call finds nothing and the same id
    // is not released twice.
    if (auto id = std::exchange(t, std::nullopt)) texture::release(*id);
}

}  // namespace

// Saves wait their turn on one thread at a time, the newest markers of each video last.
struct MarkersWriter {
    std::mutex mu;
    std::vector<std::pair<fs::path, player::markers::Markers>> waiting;  // under mu
    bool running = false;                                                // under mu
    // Signalled when the list has run dry and running is false; a waiter should test running under
    // mu.
    std::condition_variable idle;
};

namespace {

// Thread body. It holds its own shared_ptr and its own store, so it can finish the list even after
// the view that started it is gone.
void write_waiting(std::shared_ptr<MarkersWriter> w, player::markers::MarkersStore store) {
    for (;;) {
        std::pair<fs::path, player::markers::Markers> next;
        {
            std::lock_guard lk(w->mu);
            if (w->waiting.empty()) {
                // Cleared under the same lock that found the list empty. A save arriving later
                // sees false and starts a new thread; one that arrived earlier is already in the
                // list. Unlocking in between could strand an entry.
                w->running = false;
                w->idle.notify_all();
                return;
            }
            next = std::move(w->waiting.front());
            w->waiting.erase(w->waiting.begin());
        }
        // Runs without the lock, so a slow disk does not block save_markers(). A failed entry is
        // logged and dropped, and the loop goes on to the next.
        if (auto saved = store.save(next.first, next.second); !saved)
            log::warn(kTarget, "markers not written: {}", saved.error().message());
    }
}

}  // namespace

const char* name(Transport::Kind kind) {
    using K = Transport::Kind;
    switch (kind) {
        case K::Toggle: return "Toggle";
        case K::Play: return "Play";
        case K::Pause: return "Pause";
        case K::Forward: return "Forward";
        case K::Rewind: return "Rewind";
        case K::SeekForward: return "SeekForward";
        case K::SeekBack: return "SeekBack";
        case K::Start: return "Start";
        case K::End: return "End";
        case K::StepForward: return "StepForward";
        case K::StepBack: return "StepBack";
        case K::Stop: return "Stop";
        case K::Seek: return "Seek";
        case K::AudioTrack: return "AudioTrack";
        case K::Subtitle: return "Subtitle";
        case K::LoadSubtitle: return "LoadSubtitle";
        case K::MarkIn: return "MarkIn";
        case K::MarkOut: return "MarkOut";
        case K::ClearMarkers: return "ClearMarkers";
    }
    // Reached only by a value outside the enum. With no default case above, compilers can warn
    // when a new kind lacks a name.
    return "?";
}

std::string debug_text(const Transport& t) {
    using K = Transport::Kind;
    const std::string n = name(t.kind);
    switch (t.kind) {
        case K::SeekForward:
        case K::SeekBack:
        case K::Seek: return n + "(" + debug_fmt::duration(t.at.as_nanoseconds()) + ")";
        case K::AudioTrack: return n + "(" + std::to_string(t.track) + ")";
        case K::Subtitle:
            return n + "(" + debug_fmt::option(t.subtitle, [](std::size_t i) { return std::to_string(i); }) + ")";
        default: return n;
    }
}

// True once no further picture is to be expected, which lets status() report Shown without one.
// Besides Ended, this covers a feed that began past zero and ended cleanly while playing or
// paused.
bool Media::is_past_pictures() const {
    const auto& state = controller.player.state;
    if (is<pp::Ended>(state)) return true;
    if (!is<pp::Playing>(state) && !is<pp::Paused>(state)) return false;
    return feed && !feed->from.is_zero() && feed->ended().kind == FeedEnd::Kind::Clean;
}

// Falls back to stream 0 when the selection points past the list, as it does when there are no
// audio tracks.
std::uint32_t Media::audio_stream() const {
    if (tracks.selected_audio < tracks.audio.size()) return tracks.audio[tracks.selected_audio].stream;
    return 0;
}

// Gives an ordinal only for a selected subtitle whose source is a Picture; other sources, no
// selection or a stale index give nullopt.
std::optional<std::uint32_t> Media::burn_in() const {
    if (!tracks.selected_subtitle || *tracks.selected_subtitle >= tracks.subtitles.size()) return std::nullopt;
    if (const auto* p = std::get_if<player::tracks::Picture>(&tracks.subtitles[*tracks.selected_subtitle].source))
        return p->ordinal;
    return std::nullopt;
}

PlayerView PlayerView::empty(std::uint8_t volume) {
    PlayerView p;
    p.volume = std::min(volume, kMaxVolume);
    return p;
}

Outbox PlayerView::take_outbox() {
    Outbox out = std::exchange(outbox, {});
    // The folder request lives in ffmpeg_setup, so it is moved over here and cleared, which hands
    // it out once.
    out.choose_ffmpeg_folder = std::exchange(ffmpeg_setup.choose_folder, false);
    return out;
}

float PlayerView::gain() const { return chat::player_commands::gain(volume.value_or(kDefaultVolume)); }

// Leaves frame_texture and picture alone, so the last image can stay up; drop_picture() or
// refuse() frees the texture.
void PlayerView::close_media() {
    start_pending = false;
    bar.findings.clear();
    bar.reset_media();
    scrub_sheet.reset();
    first_picture = false;
    if (scrub) scrub->cancel();
    auto old = std::exchange(media, std::nullopt);
    if (!old) return;
    // Carries the highest seek count over from the closed media. Pictures are matched to seeks by
    // this number, as in shown_picture_time().
    generation_floor = std::max(generation_floor, old->controller.player.seeks);
    // The shared clock state may outlive the media, so its other holders are told to hold.
    if (old->controller.clock) old->controller.clock->shared()->hold.store(true);
}

void PlayerView::drop_picture() {
    free_texture(frame_texture);
    picture.reset();
}

void PlayerView::refuse(i18n::Text text) {
    close_media();
    waiting_subtitles.clear();
    queued.clear();
    free_texture(frame_texture);
    opening.reset();
    opening_path.reset();
    waiting_for_ffmpeg.reset();
    // Set last, after everything pending is gone; from here status() answers Failed before it
    // looks at anything else.
    refusal = std::move(text);
}

PlayerStatus PlayerView::status() const {
    using K = PlayerStatus::Kind;
    if (refusal) return {K::Failed, *refusal};
    const bool under_way = opening || opening_path;
    if (!media && !under_way) {
        // Missing tools count as a failure only while nothing is open or opening.
        if (std::holds_alternative<ffmpeg_setup::Missing>(ffmpeg_setup.tools))
            return {K::Failed, i18n::Text::of("Player.FfmpegMissing")};
        return {};
    }
    if (!media) return {K::Opening, {}};
    if (frame_texture || picture || !media->has_pictures || media->is_past_pictures()) return {K::Shown, {}};
    return {K::Opening, {}};
}

std::optional<Duration> PlayerView::shown_picture_time() const {
    if (!media || status().kind != PlayerStatus::Kind::Shown) return std::nullopt;
    const auto& p = media->controller.player;
    // A picture whose generation differs from the current seek count belongs to another position,
    // so its time is not reported.
    if (!p.current || p.current->generation != p.seeks) return std::nullopt;
    return p.current->pts;
}

void PlayerView::save_markers() {
    if (!markers_store || !media) return;
    if (!markers_writer) markers_writer = std::make_shared<MarkersWriter>();
    std::lock_guard lk(markers_writer->mu);
    markers_writer->waiting.emplace_back(media->path, player::markers::Markers{media->in_marker, media->out_marker});
    // The running thread takes the new entry on its next pass, since it cannot stop without seeing
    // an empty list under this lock.
    if (markers_writer->running) return;
    if (auto started = thread::start_detached(
            "cwr-markers", [w = markers_writer, store = *markers_store] { write_waiting(w, store); })) {
        // Still under mu, so the new thread cannot read the list or clear running before it is set
        // here.
        markers_writer->running = true;
    } else {
        markers_writer->waiting.clear();
        log::warn(kTarget, "markers not written: no thread ({})", started.error().message());
    }
}

void PlayerView::set_findings(const fs::path& video, std::vector<transport::Finding> list) {
    if (!media || !paths::same_components(media->path, video)) return;
    const Duration end = media->controller.player.end_at;
    // A zero end is taken as no known length and keeps the whole list. With an end of 10 s, a
    // finding starting at 10 s stays and one at 11 s goes.
    if (!end.is_zero()) std::erase_if(list, [&](const transport::Finding& f) { return end < f.start; });
    bar.set_findings(std::move(list));
}

// Returns true only if the subtitle was added and chosen at once. False covers both a subtitle put
// aside for later and one turned away.
bool PlayerView::add_created_subtitle_for(const fs::path& subtitle, const std::optional<fs::path>& video) {
    auto wait_for = [&](const std::optional<fs::path>& target) {
        if (!target || !subtitles::Format::from_path(subtitle)) return false;
        if (video && !same_place(*video, *target)) return false;
        waiting_subtitles.emplace_back(*target, subtitle);
        return false;
    };
    // During a preview the open media is not the user's video, so the subtitle waits for the one
    // in return_to.
    if (previewing) return wait_for(return_to);
    if (media) {
        if (video && !same_place(*video, media->path)) return false;
        auto index = media->tracks.add_companion(subtitle);
        if (!index) return false;
        media->choose_subtitle(*index, pipes_for(*media, *this));
        return true;
    }
    return wait_for(opening_path);
}

chat::player_commands::PlayerFacts PlayerView::facts() const {
    chat::player_commands::PlayerFacts f;
    if (tools) {
        f.ffmpeg = tools->ffmpeg;
        f.ffprobe = tools->ffprobe;
    }
    f.refusal = refusal;
    if (!media) return f;
    f.media = media->path;
    // Position and duration follow the comparison's player when there is one; path, metadata and
    // track counts still come from media.
    const pp::Player& side = comparison ? comparison->compare.controller.player : media->controller.player;
    if (!is<pp::Empty>(side.state)) f.position = side.position();
    f.duration = side.end_at;
    f.probe = media->metadata;
    f.audio_tracks = media->tracks.audio.size();
    f.subtitle_tracks = media->tracks.subtitles.size();
    return f;
}

void PlayerView::queue(chat::player_commands::Transport c) {
    using C = chat::player_commands::Transport::Kind;
    using K = Transport::Kind;
    Transport t;
    switch (c.kind) {
        case C::Play: t.kind = K::Play; break;
        case C::Pause: t.kind = K::Pause; break;
        case C::Stop: t.kind = K::Stop; break;
        case C::Seek:
            t.kind = K::Seek;
            t.at = c.at;
            break;
        case C::AudioTrack:
            // A missing or negative audio index drops the command, whereas for Subtitle it still
            // queues one with t.subtitle left at its default.
            if (!c.index || *c.index < 0) return;
            t.kind = K::AudioTrack;
            t.track = static_cast<std::size_t>(*c.index);
            break;
        case C::Subtitle:
            t.kind = K::Subtitle;
            if (c.index && *c.index >= 0) t.subtitle = static_cast<std::size_t>(*c.index);
            break;
    }
    queued.push_back(t);
}

void PlayerView::set_volume(std::uint8_t percent) {
    volume = std::min(percent, kMaxVolume);
    // gain() reads volume, so the new value must be stored first. Without a running output only
    // the stored value changes.
    if (auto* ready = std::get_if<SoundReady>(&sound); ready && ready->output)
        ready->output->shared()->volume.store(gain());
}

// Reads "1920x1080" as {1920, 1080}, splitting at the first lowercase x. "1920x1080x2" fails
// because the right side, "1080x2", is not consumed to its end; zero and numbers too large for 32
// bits fail too.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_resolution(std::string_view text) {
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto side = [](std::string_view s) -> std::optional<std::uint32_t> {
        s = utf8::trim(s);
        // from_chars does not accept a plus sign, so one is removed by hand; "++5" is still
        // refused.
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        std::uint32_t v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v == 0) return std::nullopt;
        return v;
    };
    auto w = side(text.substr(0, x)), h = side(text.substr(x + 1));
    if (!w || !h) return std::nullopt;
    return std::pair{*w, *h};
}

// The detail goes to the log only; the caller gets a general translated message.
i18n::Text unreadable(std::string_view detail) {
    log::warn(kTarget, "the video cannot be read: {}", log::outside(detail));
    return i18n::Text::of("Player.Unreadable");
}

void prompt(ImVec2 min, ImVec2 max, PlayerView& view, std::string_view message, ImU32 colour) {
    constexpr float kSize = 15, kGap = 14, kButton = 34;
    ImFont* font = fonts::font_of(fonts::Family::Proportional);
    const float width = std::max(1.0f, max.x - min.x - 24);
    const auto rows = text::wrap(font, kSize, message, width, 0);
    float text_h = 0;
    for (const auto& row : rows) text_h += text::measure(font, kSize, row).y;
    // Centres text, gap and button as one block: in a height of 200 with 20 of text, (200 - 68) /
    // 2 puts the first row 66 down. A block too tall starts at the top edge.
    float y = min.y + std::max(0.0f, (max.y - min.y - (text_h + kGap + kButton)) / 2);
    ImDrawList* painter = ImGui::GetWindowDrawList();
    for (const auto& row : rows) {
        const ImVec2 size = text::measure(font, kSize, row);
        text::draw(painter, font, kSize, ImVec2(min.x + (max.x - min.x - size.x) / 2, y), colour, row);
        y += size.y;
    }
    const std::string_view open = i18n::t("Player.Open");
    const float bw = widgets::button_width(open, 0);
    ImGui::SetCursorScreenPos(ImVec2(min.x + (max.x - min.x - bw) / 2, y + kGap));
    if (widgets::button(open, widgets::Kind::Plain, 0).clicked) view.outbox.open_requested = true;
}

}  // namespace cw::app::ui::player_view
