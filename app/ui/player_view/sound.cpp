// The sound hand-over: the sound output thread's answer taken without waiting and attached to
// the playback under way, or the video left muted when no output comes in time.
#include "app/ui/player_view/player_view.h"
#include "core/debug_fmt.h"
#include "core/i18n.h"
#include "core/log.h"

namespace cw::app::ui::player_view {

namespace {

constexpr std::string_view kTarget = "Clipwright::ui::player_view";
namespace pp = player::player;

}  // namespace

void PlayerView::tell_no_sound() {
    // The exchange raises the flag and reads its old value in one step, so only the first call
    // leaves a notice.
    if (std::exchange(no_sound_told, true)) return;
    outbox.sound_notice = std::string(i18n::text_at(i18n::CURRENT.load(), "Player.NoSoundOutput"));
}

// False while an answer is awaited, so a second output is not asked for meanwhile; `take_sound`
// lowers `sound_renewed` once the wait is over.
bool PlayerView::wants_sound() const {
    const auto* ready = std::get_if<SoundReady>(&sound);
    return ready && !ready->output && sound_renewed;
}

void PlayerView::take_sound() {
    auto* waiting = std::get_if<SoundWaiting>(&sound);
    if (!waiting) return;
    std::optional<AudioClock> output;
    // Three outcomes: nothing yet, an answer, or a channel that will give none. The last leaves
    // `output` unset and ends muted, like the timeout, but without waiting for it.
    auto got = waiting->answer.try_recv();
    if (got.status == RecvStatus::Empty) {
        const auto waited = std::chrono::steady_clock::now() - waiting->since;
        if (waited < sound_wait) {
            if (media) waker.repaint_after(kSoundPoll);
            return;
        }
        log::warn(kTarget, "the sound output did not answer within {}: the video plays muted",
                  debug_fmt::duration(std::chrono::duration_cast<std::chrono::nanoseconds>(waited)));
    } else if (got.ok()) {
        output = std::move(*got.value);
    }
    // This destroys the SoundWaiting and its receiver: `waiting` must not be used below, and an
    // answer coming after the timeout is not taken.
    sound = SoundReady{output};
    if (std::exchange(sound_renewed, false)) sound_lost = !output;
    if (!output) {
        no_sound_output = true;
        if (media) tell_no_sound();
        return;
    }
    no_sound_output = false;
    log::info(kTarget, "the sound output is open");
    // Set before the clock is attached, so playback starts at the pane's volume.
    output->shared()->volume.store(gain());

    if (!media || !media->has_sound || refusal) return;
    PlayerController& c = media->controller;
    // A controller that already has a clock, or whose player is Empty or in Error, is left as it
    // is.
    if (c.clock || pp::is<pp::Empty>(c.player.state) || pp::is<pp::Error>(c.player.state)) return;
    if (pp::is<pp::Ready>(c.player.state) && !media->feed && media->has_pictures) {
        // Playback has not started: a new controller with the output, started by the panel.
        const auto duration = c.picture_duration;
        // The floor takes in the seeks made so far, so the new controller's generations stay above
        // the old one's. It starts at 25/1 with 40 ms pictures, hence the media's own timing put
        // back below: at 50/1 the period is 20 ms.
        c = controller(output, c.player.end_at, std::max(generation_floor, c.player.seeks));
        c.rate = media->frame_rate;
        c.picture_period = picture_period(media->frame_rate);
        c.picture_duration = duration;
        return;
    }
    PanelPipes pipes = pipes_for(*media, *this);
    // `sound` holds its own copy, so the local one can be moved from.
    c.attach_clock(std::move(*output), pipes);
    if (pipes.failure) refusal = unreadable(*pipes.failure);
}

}  // namespace cw::app::ui::player_view
