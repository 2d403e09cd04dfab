/*
 * Checks how a player command becomes a transport request, a new tracked position and a sentence
 * for the chat. The tests fill a fake player with facts, pass it to carry_out with a position held
 * by the caller, then compare what was queued, the position afterwards and the text. Success and
 * refusal both carry a sentence, and a refusal must leave the queue and the position alone. Volume
 * goes another way: it is set on the player at once and not queued. The sentences are compared in
 * English, so the table test sets the shared language first.
 */
#include "core/chat/player_commands.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "support/chat_ports.h"

namespace cw::chat::player_commands {
namespace {

using Cmd = actions::PlayerCommand;
using T = Transport::Kind;

using TestPlayer = test::TestPlayerView;

// The second part of a Duration is in nanoseconds, hence the factor of a million: secs(65, 500) is
// 65 s and 500,000,000 ns. Keep ms below 1000; from 4295 on the 32-bit product would wrap.
Duration secs(std::uint64_t s, std::uint32_t ms = 0) { return {s, ms * 1'000'000}; }

Transport tr(T k, Duration at = {}, std::optional<std::int64_t> index = std::nullopt) { return {k, at, index}; }

// The baseline for the tests: a playable video at position 0, with two audio tracks (indexes 0 and
// 1) and no subtitle tracks. The cases on track ranges rely on these counts.
PlayerFacts minute_video() {
    PlayerFacts f;
    f.media = "/videos/clip.mp4";
    f.position = secs(0);
    f.duration = secs(60);
    f.audio_tracks = 2;
    return f;
}

// Which argument counts depends on the kind: at is the target of a seek, s the offset of forward
// and rewind, and n a track index or a volume. An empty s means that no offset was given, which is
// not the same as 0.
Cmd command(Cmd::Kind k, Duration at = {}, std::optional<double> s = std::nullopt, std::int64_t n = 0) {
    return {k, at, s, n};
}

TEST(PlayerCommands, EachCommandQueuesItsTransportAndTracksThePosition) {
    // The language is a global setting, and the expected sentences below are the English ones.
    i18n::CURRENT = i18n::ENGLISH;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Duration start;           // the tracked position before
        Duration duration;        // of the side in use
        Cmd cmd;
        // Empty when the command must queue nothing, which is so in each refused case.
        std::optional<Transport> queued;
        Duration tracked;         // after
        bool ok;
        const char* text;
    };
    // Relative moves are queued as absolute seeks and kept inside the video: 55 s + 10 s in a 60 s
    // video gives 60 s, and 4 s - 10 s gives 0. A direct seek is not clamped: 1 ms past the end is
    // refused. A duration of 0 means unknown and lifts the upper limit, so 55 s + 10.5 s gives
    // 65.5 s. With no offset given, forward moves 10 s. Subtitle index -1 hides subtitles and is
    // valid even without tracks.
    const Case cases[] = {
        {"play", secs(5), secs(60), command(Cmd::Kind::Play), tr(T::Play), secs(5), true, "playing"},
        {"pause", secs(5), secs(60), command(Cmd::Kind::Pause), tr(T::Pause), secs(5), true, "paused"},
        {"stop", secs(5), secs(60), command(Cmd::Kind::Stop), tr(T::Stop), secs(0), true,
         "stopped, back to the start"},
        {"seek to the end", secs(5), secs(60), command(Cmd::Kind::Seek, secs(60)), tr(T::Seek, secs(60)),
         secs(60), true, "position set to 00:01:00.000"},
        {"seek past the end", secs(5), secs(60), command(Cmd::Kind::Seek, secs(60, 1)), std::nullopt, secs(5), false,
         "00:01:00.001 is beyond the video's duration (00:01:00.000): the position was not changed"},
        {"seek, unknown duration", secs(5), secs(0), command(Cmd::Kind::Seek, secs(5000)), tr(T::Seek, secs(5000)),
         secs(5000), true, "position set to 01:23:20.000"},
        {"forward clamped", secs(55), secs(60), command(Cmd::Kind::Forward, {}, 10.0), tr(T::Seek, secs(60)),
         secs(60), true, "position set to 00:01:00.000"},
        {"forward by default", secs(5), secs(60), command(Cmd::Kind::Forward), tr(T::Seek, secs(15)), secs(15),
         true, "position set to 00:00:15.000"},
        {"forward, unknown duration", secs(55), secs(0), command(Cmd::Kind::Forward, {}, 10.5),
         tr(T::Seek, secs(65, 500)), secs(65, 500), true, "position set to 00:01:05.500"},
        {"forward zero", secs(5), secs(60), command(Cmd::Kind::Forward, {}, 0.0), std::nullopt, secs(5), false,
         "offset_seconds must be a positive number of seconds"},
        {"forward negative", secs(5), secs(60), command(Cmd::Kind::Forward, {}, -5.0), std::nullopt, secs(5), false,
         "offset_seconds must be a positive number of seconds"},
        {"rewind nan", secs(5), secs(60), command(Cmd::Kind::Rewind, {}, nan), std::nullopt, secs(5), false,
         "offset_seconds must be a positive number of seconds"},
        {"rewind past the start", secs(4), secs(60), command(Cmd::Kind::Rewind, {}, 10.0), tr(T::Seek, secs(0)),
         secs(0), true, "position set to 00:00:00.000"},
        {"rewind", secs(30, 250), secs(60), command(Cmd::Kind::Rewind, {}, 0.5), tr(T::Seek, secs(29, 750)),
         secs(29, 750), true, "position set to 00:00:29.750"},
        {"audio track", secs(5), secs(60), command(Cmd::Kind::SelectAudioTrack, {}, {}, 1),
         tr(T::AudioTrack, {}, 1), secs(5), true, "audio track 1 selected"},
        {"audio track out of range", secs(5), secs(60), command(Cmd::Kind::SelectAudioTrack, {}, {}, 2), std::nullopt,
         secs(5), false, "track_index 2 is out of range: the audio tracks go from 0 to 1; nothing was changed"},
        {"no subtitle track", secs(5), secs(60), command(Cmd::Kind::SelectSubtitleTrack, {}, {}, 0), std::nullopt,
         secs(5), false, "track_index 0: the video has no subtitle track; nothing was changed"},
        {"subtitles hidden without tracks", secs(5), secs(60), command(Cmd::Kind::SelectSubtitleTrack, {}, {}, -1),
         tr(T::Subtitle), secs(5), true, "subtitles hidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlayer p;
        p.f = minute_video();
        p.f.duration = c.duration;
        // carry_out changes this variable in place. Later commands of one answer can then build on
        // the position the earlier ones lead to, before the player has moved.
        Duration tracked = c.start;
        const auto r = carry_out(c.cmd, p, tracked);
        EXPECT_EQ(bool(r), c.ok);
        EXPECT_EQ((r ? r.value() : r.error()).str(), c.text);
        // The whole queue is compared, so a second or unwanted transport fails the case as well as
        // a missing one.
        EXPECT_EQ(p.queued, c.queued ? std::vector<Transport>{*c.queued} : std::vector<Transport>{});
        EXPECT_EQ(tracked, c.tracked);
    }
}

TEST(PlayerCommands, VolumeIsClampedAndSetAtOnce) {
    // Values outside 0 to 100 are clamped and not refused: 150 sets 100 and -3 sets 0. The
    // sentence names the value that was set, not the one asked for.
    for (const auto& [asked, set] : std::vector<std::pair<std::int64_t, std::uint8_t>>{{150, 100}, {-3, 0}, {40, 40}}) {
        TestPlayer p;
        p.f = minute_video();
        Duration tracked{};
        const auto r = carry_out(command(Cmd::Kind::Volume, {}, {}, asked), p, tracked);
        ASSERT_TRUE(r);
        EXPECT_EQ(r.value().str(), "volume set to " + std::to_string(set) + " %");
        EXPECT_EQ(p.volume, set);
        EXPECT_TRUE(p.queued.empty());
    }
    // The gain is the cube of the volume's share: 50 % gives 0.5 * 0.5 * 0.5 = 0.125, while 0 and
    // 100 % stay at 0 and 1.
    EXPECT_FLOAT_EQ(gain(50), 0.125f);
    EXPECT_FLOAT_EQ(gain(100), 1.0f);
    EXPECT_FLOAT_EQ(gain(0), 0.0f);
}

TEST(PlayerCommands, NothingHappensWithoutAPlayableVideo) {
    PlayerFacts none;
    PlayerFacts refused = minute_video();
    refused.refusal = "this file cannot be played";
    PlayerFacts no_position = minute_video();
    // A video that is open but reports no position counts as not playable, just like one with a
    // refusal.
    no_position.position.reset();
    for (const auto& f : {none, refused, no_position}) {
        for (const auto& cmd : {command(Cmd::Kind::Volume, {}, {}, 50), command(Cmd::Kind::Play),
                                command(Cmd::Kind::Seek, secs(1))}) {
            TestPlayer p;
            p.f = f;
            Duration tracked = secs(3);
            const auto r = carry_out(cmd, p, tracked);
            ASSERT_FALSE(r);
            // The same sentence serves all three states; the refusal's own text is not passed on.
            EXPECT_EQ(r.error().str(), "no video is open in the player");
            EXPECT_TRUE(p.queued.empty());
            // Volume is set directly and would leave no trace in the queue, so it needs its own
            // check.
            EXPECT_FALSE(p.volume);
            EXPECT_EQ(tracked, secs(3));
        }
    }
}

TEST(PlayerCommands, SnapshotStartsAtThePlayersPosition) {
    PlayerFacts f = minute_video();
    f.position = secs(12);
    EXPECT_EQ(snapshot(f).tracked, secs(12));
    EXPECT_EQ(snapshot(f).known_duration, secs(60));
    f.refusal = "refused";
    // A refusal hides the position and duration that are still present in the facts. The tracked
    // position falls back to 0, the same as for a player with nothing open.
    EXPECT_EQ(snapshot(f).tracked, secs(0));
    EXPECT_FALSE(snapshot(f).known_duration);
    EXPECT_EQ(snapshot(PlayerFacts{}).tracked, secs(0));
    EXPECT_FALSE(snapshot(PlayerFacts{}).streams);
}

}  // namespace
}  // namespace cw::chat::player_commands
