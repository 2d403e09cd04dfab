/*
 * Decodes pictures on a detached thread and passes them to the window through a one-place channel,
 * so a slow window holds the pipe back instead of letting pictures pile up. `begin_feed` makes the
 * channel and the shared state, and `PanelPipes` moves the receiving end into the media's feed
 * slot. Signals go the other way through `FeedShared`: a dropped handle sets `stop`, and the panel
 * sets `wake` when it wants the next picture announced. A handle that was moved from holds no
 * shared state, so moving a running pipe between owners does not stop it.
 */
#include "app/ui/player_view/feed.h"

#include "app/ui/player_view/player_view.h"
#include "core/log.h"
#include "core/player/video_pipe.h"
#include "core/thread.h"

namespace cw::app::ui::player_view {

namespace {

constexpr std::string_view kTarget = "Clipwright::ui::player_view";
using player::video_pipe::VideoPipe;

// The "player-feed" thread: starts the pipe (planes first when asked, else or on failure
// RGBA) and hands its pictures on until stopped, the pipe's end, or the channel's close.
void run_feed(player::video_request::VideoRequest request, bool planar, Sender<player::frame::Frame> out,
              std::shared_ptr<FeedShared> shared, const std::function<void()>& wake, std::optional<VideoPipe> begun) {
    // A pipe handed in is used as it is; only a planar start made here is tried a second time as
    // RGBA.
    auto pipe = begun ? Result<VideoPipe, IoError>(std::move(*begun)) : VideoPipe::start_in(request, planar);
    if (!pipe && planar) pipe = VideoPipe::start_in(request, false);
    if (!pipe) {
        const std::string text = pipe.error().message();
        log::warn(kTarget, "the video pipe could not start ({})", text);
        shared->finish({FeedEnd::Kind::Failed, text});
        wake();
        return;
    }
    bool first = true;
    while (!shared->stop.load()) {
        auto got = pipe->recv_timeout(kFeedLook);
        if (got.status == RecvStatus::TimedOut) continue;
        if (!got.ok()) {
            auto error = pipe->error();
            // An error text on the pipe tells a failure from a normal end of the pictures.
            shared->finish(error ? FeedEnd{FeedEnd::Kind::Failed, std::move(*error)} : FeedEnd{FeedEnd::Kind::Clean, {}});
            // The channel closes before the wake, so that the frame it brings finds the end:
            // a window at the end waits for this wake alone.
            out.reset();
            wake();
            break;
        }
        // Waits while the panel has not taken the previous picture; a dropped feed closes it.
        if (!out.send(std::move(*got.value))) break;
        // The exchange clears the request, so one request gives one wake. The wake follows the
        // send, so the frame it brings finds the picture in the channel.
        if (std::exchange(first, false) || shared->wake.exchange(false)) wake();
    }
}

}  // namespace

void FeedShared::finish(FeedEnd e) {
    std::lock_guard lk(mu);
    end = std::move(e);
}

FeedEnd FeedShared::ended() {
    std::lock_guard lk(mu);
    return end;
}

Feed::Feed(Receiver<player::frame::Frame> f, Duration start, std::shared_ptr<FeedShared> s, std::uint32_t w,
           std::uint32_t h)
    : frames(std::move(f)), from(start), shared(std::move(s)), width(w), height(h) {}

Feed::~Feed() {
    if (shared) shared->stop.store(true);
}

FeedEnd Feed::ended() const { return shared ? shared->ended() : FeedEnd{}; }

// yuv420p halves the colour planes in both directions, so an odd side has no exact half: with a
// surface 1280x720 gives planes, 1281x720 gives RGBA.
bool planar_for(bool surface, std::uint32_t width, std::uint32_t height) {
    return surface && width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0;
}

EarlyFeed::EarlyFeed(player::video_request::VideoRequest rq, bool p, Receiver<player::frame::Frame> f,
                     std::shared_ptr<FeedShared> s)
    : request(std::move(rq)), planar(p), frames(std::move(f)), shared(std::move(s)) {}

// Written out because a defaulted move would replace `shared` without setting the old pipe's stop
// flag. The self check comes first, or the pipe would stop itself.
EarlyFeed& EarlyFeed::operator=(EarlyFeed&& other) noexcept {
    if (this == &other) return *this;
    if (shared) shared->stop.store(true);
    request = std::move(other.request);
    planar = other.planar;
    frames = std::move(other.frames);
    shared = std::move(other.shared);
    return *this;
}

EarlyFeed::~EarlyFeed() {
    if (shared) shared->stop.store(true);
}

Result<EarlyFeed, std::string> begin_feed(player::video_request::VideoRequest request, bool planar,
                                          std::function<void()> wake, std::optional<VideoPipe> begun) {
    auto [tx, rx] = make_channel<player::frame::Frame>(1);
    auto shared = std::make_shared<FeedShared>();
    // The thread gets a copy of the request; the returned `EarlyFeed` keeps the other, which
    // `restart_video` later compares with what it needs.
    auto started = thread::start_detached("player-feed", [request, planar, tx = std::move(tx), shared,
                                                          wake = std::move(wake), begun = std::move(begun)]() mutable {
        run_feed(std::move(request), planar, std::move(tx), std::move(shared), wake, std::move(begun));
    });
    if (!started) return err(started.error().message());
    return EarlyFeed(std::move(request), planar, std::move(rx), std::move(shared));
}

void PanelPipes::restart_video(Duration at, std::uint64_t generation) {
    stop_video();
    // The launch's pipe serves only the first start, and only when it decodes what this one asks.
    std::optional<EarlyFeed> launched;
    // Emptied before the early return below, so a later start can't be offered this pipe. On a
    // path that doesn't use it, its destructor stops the thread.
    if (early) launched = std::exchange(*early, std::nullopt);
    if (!ffmpeg || !picture_size || !feed) return;
    const auto [w, h] = *picture_size;
    player::video_request::VideoRequest request{*ffmpeg, media, burn_in, at, rate, generation, w, h};
    const bool planar = planar_for(surface && surface->surface() != nullptr, w, h);
    // The generation isn't known at launch, so it is filled in first and the comparison rests on
    // the other fields.
    if (launched) launched->request.generation = generation;
    if (launched && launched->request == request && launched->planar == planar) {
        log::debug(kTarget, "the first pictures come from the pipe begun at launch ({}x{})", w, h);
        // Moving `shared` out leaves `launched` with a null pointer, so its destructor doesn't
        // stop the thread the feed now owns.
        feed->emplace(std::move(launched->frames), at, std::move(launched->shared), w, h);
        (*feed)->burn_in = burn_in;
        (*feed)->generation = generation;
        return;
    }
    if (launched)
        log::debug(kTarget, "the pipe begun at launch is dropped: it decodes {}x{}, the first start asks {}x{}",
                   launched->request.width, launched->request.height, w, h);
    launched.reset();
    // The waker is captured by copy because the thread can outlive this object.
    auto started = begin_feed(std::move(request), planar, [waker = waker] { waker.repaint(); });
    if (!started) {
        log::warn(kTarget, "the video feed could not start ({})", started.error());
        failure = started.error();
        return;
    }
    feed->emplace(std::move(started.value().frames), at, std::move(started.value().shared), w, h);
    (*feed)->burn_in = burn_in;
}

void PanelPipes::stop_video() {
    // Destroying the feed sets its stop flag and returns without waiting for the thread.
    if (feed) feed->reset();
}

Result<std::pair<player::audio_pipe::AudioPipe, player::audio_pipe::AudioFeed>, std::string> PanelPipes::start_sound(
    Duration at, std::uint64_t generation) {
    return player::controller::panel_sound(ffmpeg, media, audio_track, at, generation);
}

// The result points into the slots of `m`, so it must not be used after `m` is moved or destroyed.
PanelPipes pipes_for(Media& m, const PlayerView& view) {
    PanelPipes p;
    p.media = m.path;
    p.ffmpeg = m.ffmpeg;
    p.burn_in = m.burn_in();
    p.feed = &m.feed;
    p.early = &m.early;
    p.picture_size = m.decode_size ? m.decode_size : m.picture_size;
    p.rate = m.frame_rate;
    p.audio_track = m.audio_stream();
    p.waker = view.waker;
    p.surface = view.surface_cell;
    return p;
}

}  // namespace cw::app::ui::player_view
