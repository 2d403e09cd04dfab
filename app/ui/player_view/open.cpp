// Opening a file: the "player-open" thread (tools, probe, folder listing, markers) and the
// installing of its answer on the window's thread.
#include <fmt/format.h>

#include <cmath>

#include "app/ui/player_view/player_view.h"
#include "app/ui/shell/texture.h"
#include "core/ffmpeg/locate.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/media/companions.h"
#include "core/numeric.h"
#include "core/paths.h"
#include "core/thread.h"

namespace cw::app::ui::player_view {

namespace {

constexpr std::string_view kTarget = "Clipwright::ui::player_view";
// Pictures a second when the file names no usable rate.
constexpr std::uint32_t kDefaultRate = 25;

// Holds its own copies, because the detached thread may still be running after the view has moved
// on to another file.
struct OpenJob {
    fs::path path;
    std::optional<ffmpeg::locate::Tools> tools;
    std::optional<fs::path> ffmpeg_folder;
    std::optional<player::markers::MarkersStore> markers;
    Sender<OpenAnswer> answer;
    shell::Waker waker;
};

// Searches for the tools only when the job brought none. Those found travel back in the answer, so
// the next open can skip the search.
OpenAnswer open_file(OpenJob& job) {
    if (!job.tools) {
        auto found = ffmpeg::locate::locate(ffmpeg::locate::Candidates::from_system(job.ffmpeg_folder));
        if (!found) {
            log::warn(kTarget, "no ffmpeg to open a video ({})", found.error().message());
            return err(OpenError{OpenError::Kind::NoFfmpeg, {}});
        }
        job.tools = std::move(found).value();
    }
    return open_with(job.path, *job.tools, job.markers);
}

void run_open(OpenJob job) {
    OpenAnswer answer = open_file(job);
    (void)job.answer.send(std::move(answer));  // a receiver gone: a newer open took over
    // Woken after the send, so the frame this brings finds the answer in the channel.
    job.waker.repaint();
}

std::optional<std::chrono::nanoseconds> nanos(const std::optional<Duration>& d) {
    if (!d) return std::nullopt;
    return d->as_nanoseconds();
}

// A Seek to within one picture of the end starts from the beginning instead.
Transport from_start_near_the_end(Transport t, const Media& m) {
    // Reads the end and the picture period from the controller, so both must be set before this is
    // called. At 25 pictures a second the period is 40 ms: with an end of 10 s, a seek to 9.98 s
    // goes to zero and one to 9.90 s stays. A zero end leaves the command as it is.
    const Duration end = m.controller.player.end_at;
    if (t.kind != Transport::Kind::Seek || !m.has_pictures || end.is_zero()) return t;
    if (player::media_time::sub(end, t.at) < m.controller.picture_period) t.at = {};
    return t;
}

}  // namespace

// Only a failed probe makes the open fail. A folder that can't be listed just leaves `folder`
// empty, and the file opens without companions.
OpenAnswer open_with(const fs::path& path, const ffmpeg::locate::Tools& tools,
                     const std::optional<player::markers::MarkersStore>& markers) {
    auto probed = ffmpeg::probe::probe_with_video_end(tools.ffprobe, path);
    if (!probed) {
        const auto detail = fmt::format("probing {} failed ({})", log::outside(path.string()), probed.error().message());
        return err(OpenError{OpenError::Kind::Unreadable, unreadable(detail)});
    }
    Opened o{std::move(probed->metadata), tools, {}, probed->video_end, {}};
    if (auto names = media::companions::list_media_files(path.parent_path())) {
        o.folder = std::move(names).value();
    } else {
        log::info(kTarget, "the video's folder cannot be listed ({}): no companion subtitles", names.error().message());
    }
    // The markers file is found through the video's real path: read here, off the window.
    if (markers) o.markers = markers->load(path);
    return o;
}

player::frame::Rate frame_rate_of(std::optional<double> fps) {
    if (!fps || !std::isfinite(*fps) || *fps <= 0 || *fps >= 1000) return {kDefaultRate, 1};
    const double x = *fps;
    const double r = std::round(x);
    std::uint32_t num = 0, den = 1;
    if (std::abs(x - r) < 0.01) {
        num = saturating_cast<std::uint32_t>(r);
    } else {
        num = saturating_cast<std::uint32_t>(std::round(x * 1001));
        den = 1001;
    }
    // A tiny rate such as 0.005 passes the first check but rounds to zero, which would later be a
    // division by zero.
    if (num == 0) return {kDefaultRate, 1};
    return {num, den};
}

// Takes `base_fps` only when it exceeds `fps` by more than 1%, and then at most 120. With 24 and
// 60 the result is 60/1; with 29.97 and 30 the limit is about 30.27, so it stays 30000/1001. If
// either value is unusable, `fps` alone decides, with the fallback of `frame_rate_of`.
player::frame::Rate pipe_rate_of(std::optional<double> fps, std::optional<double> base_fps) {
    constexpr double kMostPictures = 120;
    const bool valid = fps && std::isfinite(*fps) && *fps > 0;
    if (!base_fps || !std::isfinite(*base_fps) || *base_fps <= 0 || !valid || *base_fps <= *fps * 1.01)
        return frame_rate_of(fps);
    return frame_rate_of(std::min(*base_fps, kMostPictures));
}

Duration picture_period(player::frame::Rate rate) {
    if (rate.num == 0) return {0, 40'000'000};
    // Widened before multiplying, since 1001 × 1,000,000,000 doesn't fit 32 bits. The division
    // rounds down: 30000/1001 gives 33,366,666 ns.
    const player::media_time::u128 ns = static_cast<player::media_time::u128>(rate.den) * 1'000'000'000u / rate.num;
    return player::media_time::from_nanos(ns);
}

void PlayerView::open(const fs::path& path, const std::optional<fs::path>& ffmpeg_folder,
                      std::optional<Receiver<OpenAnswer>> started) {
    // Must run before `close_media`, while the current path can still be read. A file still being
    // opened counts as the current one. During a preview the path to return to is left alone, so a
    // second preview doesn't replace it with the first.
    if (!previewing) {
        if (media) return_to = media->path;
        else if (opening_path) return_to = opening_path;
        else return_to.reset();
    }
    close_media();
    auto* ready = std::get_if<SoundReady>(&sound);
    // A lost output is dropped here because `take_opened` copies whatever `sound` holds into the
    // new media's controller.
    if ((ready && ready->output && ready->output->shared()->gone.load()) || sound_lost) {
        log::info(kTarget, "the sound output is lost: asking for a new one");
        sound = SoundReady{};
        sound_renewed = true;
        sound_lost = false;
        waker.repaint();
    }
    // Commands meant for the previous file must not reach the new one.
    queued.clear();
    after_open.clear();
    if (auto t = std::exchange(frame_texture, std::nullopt)) texture::release(*t);
    refusal.reset();
    waiting_for_ffmpeg.reset();
    opening_path = path;
    // Dropping the receiver cuts off an open still under way: its late answer can't be taken for
    // this file's.
    opening.reset();
    // The caller has already begun this open, so only its answer is awaited and no tools are
    // looked up here.
    if (started) {
        opening = std::move(started);
        return;
    }

    // The tools are located once: those of the last open, else those the set-up's search found;
    // while that search runs the open waits for it instead of searching the same places again.
    std::optional<ffmpeg::locate::Tools> known = tools;
    if (const auto* found = std::get_if<ffmpeg_setup::Found>(&ffmpeg_setup.tools); !known && found)
        known = found->tools;
    if (!known && ffmpeg_setup.searching()) {
        // `frame` opens this path again once the search has found the tools.
        waiting_for_ffmpeg = path;
        return;
    }
    auto [tx, rx] = make_channel<OpenAnswer>();
    OpenJob job{path, known, ffmpeg_folder, markers_store, std::move(tx), waker};
    auto launched =
        thread::start_detached("player-open", [job = std::move(job)]() mutable { run_open(std::move(job)); });
    if (launched)
        opening = std::move(rx);
    else
        refusal = unreadable(fmt::format("no opening thread: {}", launched.error().message()));
}

// Polled without blocking on the window's thread and harmless to call more than once a frame:
// after the answer is taken, `opening` is empty and the call returns at once.
void PlayerView::take_opened() {
    if (!opening) return;
    auto got = opening->try_recv();
    if (got.status == RecvStatus::Empty) return;
    // A channel that closed without a value becomes an error, or the pane would show the opening
    // state forever.
    OpenAnswer answer = got.ok() ? std::move(*got.value)
                                 : OpenAnswer(err(OpenError{OpenError::Kind::Unreadable,
                                                            unreadable("the opening thread gave no answer")}));
    opening.reset();
    // The path and the commands are taken out before any check, so a failed open leaves none of
    // them behind for the next file.
    const fs::path path = std::exchange(opening_path, std::nullopt).value_or(fs::path());
    std::vector<Transport> commands = std::exchange(after_open, {});
    std::vector<std::pair<fs::path, fs::path>> subtitles;
    // During a preview the waiting subtitles stay where they are, for a later open that is no
    // preview.
    if (!previewing) subtitles = std::exchange(waiting_subtitles, {});

    if (!answer) {
        // Missing tools are no refusal: the path goes back to waiting, so the file opens by itself
        // once ffmpeg is found.
        if (answer.error().kind == OpenError::Kind::NoFfmpeg) {
            waiting_for_ffmpeg = path;
            if (!std::holds_alternative<ffmpeg_setup::Found>(ffmpeg_setup.tools)) ffmpeg_setup.tools = ffmpeg_setup::Missing{};
        } else {
            refusal = answer.error().text;
        }
        return;
    }
    Opened& o = answer.value();
    ffmpeg_setup.tools = ffmpeg_setup::Found{o.tools};
    ffmpeg_setup.failure.reset();
    tools = o.tools;

    // Built aside and moved into `media` only after the checks, so a refused file never becomes
    // the open one.
    Media m;
    m.path = path;
    m.ffmpeg = o.tools.ffmpeg;
    m.tracks = player::tracks::Tracks::create(o.metadata, o.folder);
    m.companions = media::companions::find_companions(o.metadata.file_name(), o.folder).companions;
    m.in_marker = o.markers.start;
    m.out_marker = o.markers.end;
    std::vector<fs::path> companion_paths;
    for (const auto& name : m.companions)
        companion_paths.push_back(player::tracks::companion_path(path.parent_path(), name));
    m.suggestions = chat::suggestions::suggestions(o.metadata, companion_paths, nanos(m.in_marker), nanos(m.out_marker));

    // A resolution that is absent or can't be parsed means no pictures; such a file opens as sound
    // only, or is refused if it has no sound either.
    m.picture_size = o.metadata.resolution ? parse_resolution(*o.metadata.resolution) : std::nullopt;
    m.has_pictures = m.picture_size.has_value();
    m.has_sound = !o.metadata.audio.empty();
    if (!m.has_pictures && !m.has_sound) {
        refusal = i18n::Text::of("Player.NoVideo");
        return;
    }
    m.frame_rate = pipe_rate_of(o.metadata.fps, o.metadata.base_fps);

    std::optional<AudioClock> output;
    if (const auto* ready = std::get_if<SoundReady>(&sound)) output = ready->output;
    // The end of the video wins over the file's stated length when the probe found it: with 9.96 s
    // and 10.2 s the media ends at 9.96 s.
    const Duration end = o.video_end.value_or(o.metadata.duration);
    m.controller = PlayerController(std::move(output));
    m.controller.rate = m.frame_rate;
    m.controller.picture_period = picture_period(m.frame_rate);
    m.controller.picture_duration = o.video_end;
    m.controller.has_sound = m.has_sound;
    m.controller.has_picture = m.has_pictures;
    m.controller.load_above(end, generation_floor);
    // The panel's tick measures its time from this moment.
    m.clock_start = std::chrono::steady_clock::now();
    m.metadata = std::move(o.metadata);
    // A pipe begun at launch goes along with the media, to be used or dropped by the first video
    // start.
    m.early = std::move(o.early);

    // Subtitles that waited for this very video override the default choice; when several can be
    // added, the last one wins.
    std::optional<std::size_t> chosen = m.tracks.default_subtitle(path);
    for (const auto& [video, subtitle] : subtitles)
        if (paths::same_components(video, path))
            if (auto added = m.tracks.add_companion(subtitle)) chosen = added;
    // Queued ahead of the user's commands, so a subtitle picked while the file was opening is
    // applied later and prevails.
    if (chosen) queued.push_back({Transport::Kind::Subtitle, {}, 0, chosen});
    for (const Transport& t : commands) queued.push_back(from_start_near_the_end(t, m));

    if (auto t = std::exchange(frame_texture, std::nullopt)) texture::release(*t);
    picture.reset();
    media.reset();
    // From here on use `*media`, not `m`: pipes hold pointers to the media's slots, which would be
    // wrong if taken before this move.
    media.emplace(std::move(m));
    // `frame` compares this with the current language and makes the suggestions again when it
    // changes.
    media->suggestions_language = i18n::CURRENT.load();
    outbox.just_opened = true;
    first_picture = true;
    scrub_sheet.reset();
    if (no_sound_output) tell_no_sound();

    if (media->has_pictures) {
        // The video start is left to the pane's next frame, which knows the shown size and can
        // have the pipe decode at it.
        start_pending = true;
        return;
    }
    // Sound only: the sound starts now.
    PanelPipes pipes = pipes_for(*media, *this);
    PlayerController& c = media->controller;
    const Duration at = c.player.position();
    const auto generation = c.player.seeks;
    c.picture_ended = c.rank_by_position = false;
    if (c.has_picture) c.restart_video(at, generation, pipes);
    c.restart_audio(at, generation, pipes);
    // With no pictures to show, a sound that fails to start is reported in the pane at once.
    if (pipes.failure) refusal = unreadable(*pipes.failure);
    else if (auto e = c.audio_error()) refusal = unreadable(*e);
}

}  // namespace cw::app::ui::player_view
