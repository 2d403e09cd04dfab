// Transport commands: queued for the panel's next frame, or applied at once to an open
// comparison; and the fresh panel controller.
#include "app/ui/player_view/player_view.h"
#include "core/log.h"

namespace cw::app::ui::player_view {

namespace {

constexpr std::string_view kTarget = "Clipwright::ui::player_view";
using player::media_time::nanos_of;
using player::media_time::u128;
namespace pp = player::player;
using K = Transport::Kind;

constexpr u128 kStep = 40'000'000;  // a comparison steps 25 pictures a second

// n × 40 ms; a time beyond 64-bit nanoseconds is the largest time.
Duration step_time(u128 n) {
    // The product is taken in 128 bits so that the overflow test below sees the true value before
    // it is narrowed.
    const u128 ns = n * kStep;
    if (ns > UINT64_MAX) return player::media_time::kMax;
    return player::media_time::from_nanos(ns);
}

// The picture number of a position at 25 a second, halves up.
u128 step_number(Duration position) { return (nanos_of(position) * 25 + 500'000'000u) / 1'000'000'000u; }

template <class R>
void log_refusal(const R& refused, const Transport& command) {
    // Takes an optional or a pointer alike: a filled one means the command was refused, an empty
    // one logs nothing.
    if (refused) log::info(kTarget, "the comparison refused {}", debug_text(command));
}

}  // namespace

PlayerController controller(std::optional<AudioClock> output, Duration video_end, std::uint64_t generation_floor) {
    PlayerController c(std::move(output));
    c.rate = {25, 1};
    c.picture_period = {0, 40'000'000};
    c.has_sound = true;
    c.has_picture = true;
    c.load_above(video_end, generation_floor);
    return c;
}

void apply_to_comparison(compare_view::CompareView& view, const Transport& t) {
    player::compare::Compare& cmp = view.compare;
    const pp::Player& p = cmp.controller.player;
    // Read before any pause, so steps and jumps count from where the comparison stood when the
    // command came.
    const Duration at = p.position();
    auto seek = [&](Duration target) {
        auto sought = compare_view::seek(view, target);
        log_refusal(std::get_if<pp::state::Refused>(&sought), t);
    };
    // Pauses first and tells whether that worked; the steps and Stop seek only if it did.
    auto paused = [&] {
        const auto refused = cmp.pause();
        log_refusal(refused, t);
        return !refused;
    };
    switch (t.kind) {
        case K::Toggle: {
            const auto* s = std::get_if<pp::Seeking>(&p.state);
            // A seek that will resume playing counts as playing, so Toggle during it pauses
            // instead of asking to play again.
            if (pp::is<pp::Playing>(p.state) || (s && s->resume)) log_refusal(cmp.pause(), t);
            else log_refusal(cmp.play(), t);
            return;
        }
        case K::Play: return log_refusal(cmp.play(), t);
        case K::Pause: return log_refusal(cmp.pause(), t);
        case K::Forward: return seek(player::media_time::add(at, kJump));
        case K::Rewind: return seek(player::media_time::sub(at, kJump));
        case K::SeekForward: return seek(player::media_time::add(at, t.at));
        case K::SeekBack: return seek(player::media_time::sub(at, t.at));
        case K::Start: return seek({});
        case K::End: return seek(p.end_at);
        case K::StepForward:
            // The position is rounded to a picture before stepping: 90 ms is picture 2 (2.25
            // rounded), so the step goes to picture 3 at 120 ms.
            if (paused()) seek(step_time(step_number(at) + 1));
            return;
        case K::StepBack:
            if (paused()) {
                const u128 n = step_number(at);
                // The number is unsigned, so picture 0 stays at 0 instead of wrapping round to a
                // huge time.
                seek(step_time(n == 0 ? 0 : n - 1));
            }
            return;
        case K::Stop:
            if (paused()) seek({});
            return;
        case K::Seek: return seek(t.at);
        // A comparison has no markers to clear, so this command asks for it to be closed; only the
        // flag is set here.
        case K::ClearMarkers: view.close = true; return;
        // These have no meaning for a comparison and are dropped, not kept for the panel.
        case K::AudioTrack:
        case K::Subtitle:
        case K::LoadSubtitle:
        case K::MarkIn:
        case K::MarkOut: return;
    }
}

void PlayerView::input_command(Transport command) {
    // While a comparison is open the panel's queue gets nothing, so no command is carried out late
    // on the media behind it.
    if (comparison) apply_to_comparison(*comparison, command);
    else queued.push_back(command);
}

}  // namespace cw::app::ui::player_view
