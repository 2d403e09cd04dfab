// The player's states, position, seeks and picture intake.
#include <gtest/gtest.h>

#include "core/player/player.h"

using namespace cw::player::player;
using cw::player::media_time::Duration;

namespace {
Duration s(std::uint64_t secs, std::uint32_t ns = 0) { return {secs, ns}; }

// Each picture gets a Frame of its own, so tests can tell pictures apart by the pointer.
VideoFrame pic(std::uint64_t generation, Duration pts) {
    return {generation, std::make_shared<cw::player::frame::Frame>(), pts};
}

// A player loaded with the given end and put into `target` by its own commands.
Player in_state(const PlayerState& target, Duration end = s(10)) {
    Player p;
    // Empty is the state before load and Ready the one load leaves, so neither needs a further
    // command.
    if (is<Empty>(target)) return p;
    p.load(end, 0);
    if (is<Playing>(target)) p.play();
    if (is<Paused>(target)) {
        p.play();
        p.pause();
    }
    // Whether a seek resumes follows from the state it starts in, so play comes first when the
    // flag is wanted. The target of 1 s lies before the default end; a seek to the end would give
    // Ended instead.
    if (const auto* sk = std::get_if<Seeking>(&target)) {
        if (sk->resume) p.play();
        p.seek(1000);
    }
    if (is<Ended>(target)) p.end();
    // Error is written straight into the state; the rest stays as load left it.
    if (const auto* e = std::get_if<Error>(&target)) p.state = *e;
    return p;
}
}  // namespace

// The position is base plus the clock's time since the anchor, capped at the end: 9 + (8 - 5) =
// 12, shown as 10. An end of zero means unknown and caps nothing. The player is never loaded here,
// so the result rests on these fields and not on the state.
TEST(Player, PositionPlaysWithTheClockAndStopsAtTheEnd) {
    struct Case {
        Duration end, base, anchor, clock, want;
    } cases[] = {
        {s(10), s(9), s(5), s(8), s(10)},            // capped at the end
        {s(0), s(9), s(5), s(8), s(12)},             // end unknown: uncapped
        {s(10), s(2), s(5), s(4), s(2)},             // clock before the anchor: no time elapsed
        {s(0), Duration{UINT64_MAX, 0}, s(0), s(5), cw::player::media_time::kMax},  // saturates
    };
    for (const auto& c : cases) {
        Player p;
        p.end_at = c.end;
        p.base = c.base;
        p.anchor = c.anchor;
        p.clock.now = c.clock;
        EXPECT_EQ(p.position(), c.want) << c.base.secs << " " << c.clock.secs;
    }
}

// During a seek, play and pause only set or clear the resume flag; the seek goes on. Play is
// refused in Ended because starting over takes a seek, which the controller's play does. Pause in
// Ready or Ended is accepted and changes nothing.
TEST(Player, PlayAndPauseByState) {
    struct Case {
        PlayerState from;
        bool play_refused;
        PlayerState after_play;
        bool pause_refused;
        PlayerState after_pause;
    } cases[] = {
        {Empty{}, true, Empty{}, true, Empty{}},
        {Ready{}, false, Playing{}, false, Ready{}},
        {Playing{}, false, Playing{}, false, Paused{}},
        {Paused{}, false, Playing{}, false, Paused{}},
        {Seeking{false}, false, Seeking{true}, false, Seeking{false}},
        {Seeking{true}, false, Seeking{true}, false, Seeking{false}},
        {Ended{}, true, Ended{}, false, Ended{}},
        {Error{"bad"}, true, Error{"bad"}, true, Error{"bad"}},
    };
    for (const auto& c : cases) {
        Player p = in_state(c.from);
        const auto name = debug_text(c.from);
        auto r = p.play();
        // Play and pause return the refusal, so a value means the command failed and an empty
        // result means it was accepted.
        EXPECT_EQ(r.has_value(), c.play_refused) << name;
        EXPECT_EQ(debug_text(p.state), debug_text(c.after_play)) << name;
        if (r) {
            EXPECT_EQ(r->command, state::Command::Play);
        }

        // Pause gets a new player, as play may have changed the first one.
        Player q = in_state(c.from);
        auto r2 = q.pause();
        EXPECT_EQ(r2.has_value(), c.pause_refused) << name;
        EXPECT_EQ(debug_text(q.state), debug_text(c.after_pause)) << name;
        // The anchor is there exactly while playing; left behind in another state, it would let
        // the position run on with the clock.
        EXPECT_EQ(q.anchor.has_value(), is<Playing>(q.state)) << name;
    }
}

// An error's text is printed in quotes with its inner quotes escaped.
TEST(Player, RefusalsNameCommandAndState) {
    Player p = in_state(Ended{});
    EXPECT_EQ(p.play()->text(), "Play refused in state Ended");
    Player e = in_state(Error{"no \"disk\""});
    EXPECT_EQ(e.pause()->text(), "Pause refused in state Error(\"no \\\"disk\\\"\")");
    EXPECT_EQ(debug_text(Seeking{true}), "Seeking { resume: true }");
    // A refused seek must not raise the count: pictures are matched against it, and those under
    // way would turn stale for nothing.
    const auto before = e.seeks;
    auto r = e.seek(5);
    ASSERT_TRUE(std::holds_alternative<state::Refused>(r));
    EXPECT_EQ(std::get<state::Refused>(r).text(), "Seek refused in state Error(\"no \\\"disk\\\"\")");
    EXPECT_EQ(e.seeks, before);
}

// Play sets the anchor only if there is none. Kept at 3 with the clock at 7, it counts 4 s as
// played; moved to 7, it would lose them.
TEST(Player, PlayKeepsAnAnchorAlreadyPresent) {
    for (const PlayerState& from : {PlayerState{Ready{}}, PlayerState{Paused{}}}) {
        Player p = in_state(from);
        p.clock.now = s(7);
        p.anchor = s(3);
        p.play();
        EXPECT_EQ(p.anchor, s(3));
    }
}

// Seek takes milliseconds. It resumes after Playing or a seek that was to resume, and otherwise
// stays still. A target at or past a known end lands in Ended with the position on the end, so 99
// s becomes 10 s.
TEST(Player, SeekTargetsStatesAndCounts) {
    struct Case {
        PlayerState from;
        Duration end;
        std::uint64_t millis;
        PlayerState want;
        Duration position;
    } cases[] = {
        {Playing{}, s(10), 2500, Seeking{true}, s(2, 500'000'000)},
        {Paused{}, s(10), 2500, Seeking{false}, s(2, 500'000'000)},
        {Ready{}, s(10), 0, Seeking{false}, s(0)},
        {Ended{}, s(10), 3000, Seeking{false}, s(3)},
        {Seeking{true}, s(10), 3000, Seeking{true}, s(3)},
        {Playing{}, s(10), 10000, Ended{}, s(10)},   // exactly the end
        {Paused{}, s(10), 99000, Ended{}, s(10)},    // past it
        {Playing{}, s(0), 99000, Seeking{true}, s(99)},  // end unknown: always seeking
    };
    for (const auto& c : cases) {
        Player p = in_state(c.from, c.end);
        const auto before = p.seeks;
        auto r = p.seek(c.millis);
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(r)) << debug_text(c.from);
        EXPECT_EQ(std::get<std::uint64_t>(r), before + 1);
        EXPECT_EQ(p.seeks, before + 1);
        EXPECT_EQ(debug_text(p.state), debug_text(c.want)) << debug_text(c.from) << " " << c.millis;
        EXPECT_EQ(p.position(), c.position) << debug_text(c.from) << " " << c.millis;
        // Without an anchor the position stands on the target, however long the first picture
        // takes.
        EXPECT_FALSE(p.anchor);
    }
    Player p = in_state(Paused{});
    const auto g = p.seeks;
    p.seek(1000);
    p.seek(1000);
    EXPECT_EQ(p.seeks, g + 2);  // the same place twice still counts twice
}

TEST(Player, SeekKeepsThePictureOnShowAndEmptiesTheQueue) {
    Player p = in_state(Paused{});
    p.push(pic(p.seeks, s(0)));
    // Put on show by hand, as no controller tick runs here to take it from the queue.
    p.current = p.queue.pop_front();
    p.push(pic(p.seeks, s(1)));
    p.push(pic(p.seeks, s(2)));
    // The old picture stays up until a new one can replace it, while the queued ones belong to the
    // generation the seek has ended.
    auto shown = p.current->frame;
    p.seek(4000);
    EXPECT_TRUE(p.queue.empty());
    EXPECT_EQ(p.current->frame, shown);
}

// The queue holds four pictures. A fifth is handed back whole, with the same frame and time, so
// the caller can offer it again later.
TEST(Player, PushOutcomes) {
    Player p = in_state(Paused{});
    const auto g = p.seeks;
    EXPECT_EQ(p.push(pic(g - 1, s(0))).kind, PushedKind::Stale);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.push(pic(g, s(i))).kind, PushedKind::Queued);
    auto fifth = pic(g, s(4));
    // Taken before the move, which may leave fifth without its frame.
    auto* raw = fifth.frame.get();
    auto r = p.push(std::move(fifth));
    ASSERT_EQ(r.kind, PushedKind::Full);
    ASSERT_TRUE(r.back);
    EXPECT_EQ(r.back->frame.get(), raw);
    EXPECT_EQ(r.back->pts, s(4));
    EXPECT_EQ(p.queue.size(), 4u);
    EXPECT_EQ(p.queue.pop_front().pts, s(0));  // first in, first out

    // The generation is right in these cases; it is the state that turns the picture away.
    for (const PlayerState& st : {PlayerState{Empty{}}, PlayerState{Ended{}}, PlayerState{Error{"x"}}}) {
        Player q = in_state(st);
        EXPECT_EQ(q.push(pic(q.seeks, s(0))).kind, PushedKind::Unwanted) << debug_text(st);
        EXPECT_TRUE(q.queue.empty());
    }
}

// The anchor is set when the picture arrives, not when the seek is asked for. With the clock at 6
// on arrival and then at 7, the position is 3 + 1 = 4 s; anchored at 5, it would count the wait as
// played and give 5 s.
TEST(Player, FirstPictureCompletesTheSeek) {
    // A seek from Playing resumes; pausing during it leaves the player Paused instead.
    for (bool pause_meanwhile : {false, true}) {
        Player p = in_state(Playing{});
        p.clock.now = s(5);
        p.seek(3000);
        if (pause_meanwhile) p.pause();
        p.clock.now = s(6);  // the clock runs while the seek waits: the position stays
        EXPECT_EQ(p.position(), s(3));
        EXPECT_EQ(p.push(pic(p.seeks, s(3))).kind, PushedKind::Queued);
        if (pause_meanwhile) {
            EXPECT_TRUE(is<Paused>(p.state));
        } else {
            EXPECT_TRUE(is<Playing>(p.state));
            EXPECT_EQ(p.anchor, s(6));
            p.clock.now = s(7);
            EXPECT_EQ(p.position(), s(4));
        }
    }
}

TEST(Player, LoadAndEnd) {
    Player p = in_state(Playing{});
    p.push(pic(p.seeks, s(0)));
    p.current = p.queue.pop_front();
    p.clock.now = s(4);
    // The new generation is one above the larger of the player's own count and the floor: 41 gives
    // 42, and a floor of 3 then gives 43. It doesn't fall back, so pictures from before the load
    // stay stale.
    EXPECT_EQ(p.load(s(20), 41), 42u);
    EXPECT_TRUE(is<Ready>(p.state));
    EXPECT_FALSE(p.current);
    EXPECT_FALSE(p.anchor);
    EXPECT_EQ(p.position(), s(0));
    EXPECT_EQ(p.load(s(20), 3), 43u);  // a lower floor still raises it

    // End works from Error too and moves the position to the known end, though nothing was played.
    Player e = in_state(Error{"x"});
    e.end();
    EXPECT_TRUE(is<Ended>(e.state));
    EXPECT_EQ(e.position(), s(10));
    Player u = in_state(Playing{}, s(0));
    // With no known end, the position reached has to be kept before the anchor is dropped, or it
    // would fall back to 0.
    u.clock.now = s(3);
    u.end();
    EXPECT_EQ(u.position(), s(3));  // end unknown: stands where it was
    EXPECT_FALSE(u.anchor);
}
