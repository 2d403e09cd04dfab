/*
 * Works out where an edit's result starts in its source, then shows both as pictures from two
 * pipes driven by one controller's clock. Opening loads the controller first, because the pipes
 * start at its position and with its generation. After that, each pull for a side compares the
 * controller's position with the times of the arriving pictures, putting due ones on show and
 * holding back the first that is early. The generation ties pictures to a seek, which completes
 * once neither side is still owed one.
 */
#include "core/player/compare.h"

#include <charconv>
#include <cmath>

#include "core/log.h"

namespace cw::player::compare {

namespace {
constexpr std::string_view kTarget = "clipwright_core::player::compare";

std::size_t index(Side s) { return static_cast<std::size_t>(s); }

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// "90", "1:30", "0:01:30.0": seconds; nothing for anything else or beyond the largest duration.
std::optional<Duration> start_time(std::string_view text) {
    double value = 0;
    std::size_t from = 0;
    text = trim(text);
    while (true) {
        const auto colon = text.find(':', from);
        const auto piece = text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
        double v = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        // The end check refuses trailing text such as "90s"; from_chars also accepts "inf" and
        // "nan", so finiteness is tested separately.
        if (ec != std::errc{} || end != piece.data() + piece.size() || !std::isfinite(v) || v < 0) return std::nullopt;
        value = value * 60 + v;
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    // As a double this limit is 2^64, so anything below it fits the cast to 64 bits.
    if (!std::isfinite(value) || value >= 18446744073709551615.0) return std::nullopt;
    const double secs = std::floor(value);
    auto nanos = static_cast<std::uint32_t>(std::llround((value - secs) * 1e9));
    auto whole = static_cast<std::uint64_t>(secs);
    // A fraction just under one can round up to a full 1e9 nanoseconds, which is carried into the
    // seconds to keep nanos below one second.
    if (nanos >= 1'000'000'000u) {
        nanos -= 1'000'000'000u;
        ++whole;
    }
    return Duration{whole, nanos};
}

// Matches anywhere in the lowercased text, so "trim" also finds "atrim" and "setpts" finds
// "asetpts".
bool moves_time(std::string filter) {
    for (auto& c : filter)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const char* f : {"setpts", "atempo", "fps", "trim", "loop", "reverse", "tpad", "select", "speed"})
        if (filter.find(f) != std::string::npos) return true;
    return false;
}
}  // namespace

const char* name(Side s) { return s == Side::Source ? "Source" : "Result"; }

std::optional<Duration> Offset::of(const std::vector<std::string>& words) {
    // Without -ss the result is zero, a known start, unlike nullopt. When -ss is repeated, the
    // last one wins.
    Duration found{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& w = words[i];
        if (w == "-ss") {
            if (i + 1 >= words.size()) return std::nullopt;
            auto t = start_time(words[i + 1]);
            if (!t) return std::nullopt;
            found = *t;
        } else if (w == "-sseof" || w == "-itsoffset") {
            return std::nullopt;
        } else if (w == "-vf" || w == "-af" || w == "-filter_complex") {
            if (moves_time(i + 1 < words.size() ? words[i + 1] : std::string())) return std::nullopt;
        }
    }
    return found;
}

// Only the source is shifted: with an offset of 90 s, a restart at 5 s starts the source at 95 s
// and the result at 5 s. A side that fails to start doesn't stop the other.
void ComparePipes::restart_video(Duration at, std::uint64_t generation) {
    stop_video();
    for (Side side : {Side::Source, Side::Result}) {
        const Duration start = side == Side::Source && offset ? media_time::add(at, *offset) : at;
        auto started = feeds->start(side, start, generation);
        if (started) {
            pipes[index(side)].emplace(std::move(started).value());
        } else {
            // Marks the side as having nothing to deliver, so that a seek doesn't wait for it.
            no_picture[index(side)] = true;
            const auto& e = started.error();
            log::warn(kTarget, "the comparison's {} pipe could not start ({})", name(side),
                      e.text.empty() ? e.code.message() : e.text);
        }
    }
}

void ComparePipes::stop_video() {
    for (auto& p : pipes) p.reset();
    no_picture = {false, false};
}

cw::Result<std::pair<audio_pipe::AudioPipe, audio_pipe::AudioFeed>, std::string> ComparePipes::start_sound(Duration,
                                                                                                        std::uint64_t) {
    return err(std::string("a comparison plays no sound"));
}

Compare Compare::open(std::unique_ptr<Feeds> feeds, std::optional<Duration> offset, Duration end) {
    Compare c;
    c.pipes.offset = offset;
    c.pipes.feeds = std::move(feeds);
    // Must be set before load_above, which reads it to choose the monotonic clock.
    c.controller.has_sound = false;
    c.controller.has_picture = true;
    const auto generation = c.controller.load_above(end, 0);
    c.controller.picture_ended = c.controller.rank_by_position = false;
    c.pipes.restart_video(c.controller.player.position(), generation);
    c.controller.restart_audio(c.controller.player.position(), generation, c.pipes);
    return c;
}

controller::Refusable<std::uint64_t> Compare::seek(Duration target) {
    auto r = controller.seek(target, pipes);
    // A refused seek keeps the held-back pictures and the ended flags. The pictures on show stay
    // in both cases, until newer ones are due.
    if (std::holds_alternative<std::uint64_t>(r)) {
        held_back = {std::nullopt, std::nullopt};
        ended = {false, false};
    }
    return r;
}

std::optional<controller::Refused> Compare::play() {
    const auto before = controller.player.seeks;
    auto r = controller.play(pipes);
    // A changed seek count is how a rewind inside play is noticed; a plain resume keeps the
    // held-back pictures.
    if (controller.player.seeks != before) {
        held_back = {std::nullopt, std::nullopt};
        ended = {false, false};
    }
    return r;
}

// Shows the latest due picture of one side. With the position at 2 s and an offset of 90 s, the
// source's target is 92 s: pictures at 91.96 and 92.00 go on show in turn, and 92.04 is held back
// for a later call.
void Compare::pull_side(Side side) {
    const auto i = index(side);
    Duration target = controller.player.position();
    if (side == Side::Source && pipes.offset) target = media_time::add(target, *pipes.offset);
    while (true) {
        // The held-back picture goes before the pipe's next one, and can still be shown after the
        // pipe has closed. The exchange empties the slot, which a plain move would leave engaged.
        std::optional<frame::Frame> f = std::exchange(held_back[i], std::nullopt);
        if (!f) {
            if (!pipes.pipes[i]) break;
            auto got = pipes.pipes[i]->try_recv();
            if (got.status == RecvStatus::Disconnected) {
                ended[i] = true;
                if (!on_show[i]) pipes.no_picture[i] = true;
                break;
            }
            if (!got.ok()) break;
            f = std::move(got.value);
        }
        if (media_time::nanos_of(target) < media_time::nanos_of(f->pts)) {
            held_back[i] = std::move(f);
            break;
        }
        on_show[i] = std::move(f);
    }
    complete_seek_when_both_sides_have_pictures();
}

// A seek waits for the restarted pipes: each side has a picture of the new generation on
// show or held back, or its pipe has nothing more to give. Counting the held-back picture
// matters: the first picture after the target would otherwise wait for a clock that stands.
void Compare::complete_seek_when_both_sides_have_pictures() {
    if (!player::is<player::Seeking>(controller.player.state)) return;
    const auto generation = controller.player.seeks;
    for (std::size_t i = 0; i < 2; ++i) {
        // A picture left on show from before the seek carries an older generation and doesn't
        // count.
        const bool has = (on_show[i] && on_show[i]->generation == generation) ||
                         (held_back[i] && held_back[i]->generation == generation);
        const bool none_coming = !pipes.pipes[i] || ended[i] || pipes.no_picture[i];
        if (!has && !none_coming) return;
    }
    controller.player.complete_seek();
}

}  // namespace cw::player::compare
