/*
 * Advances a scenario by being called again on each frame: a step walks through its checks and
 * hands back the first result that is not done. `run_step` chooses the step from the scenario and
 * the step index, and the checks read the player, the chat, the file list and the painted texts
 * out of `World`. Playing, asking, opening the file and running a card are each guarded by a field
 * of `Script`, so that repeated calls do not repeat them. `asked_at` outlives a step, so the
 * limits on the answer, the seek, the cards and the read-back count from the question even in
 * later steps.
 */
#include "app/script/steps.h"

#include <fmt/format.h>

#include "core/debug_fmt.h"
#include "core/i18n.h"
#include "core/player/media_time.h"
#include "core/utf8.h"

namespace cw::app::script {

namespace {

using ui::CardStatus;
using ui::message::Role;
using K = CardStatus::Kind;
using player::media_time::nanos_of;
using Duration = player::media_time::Duration;

constexpr std::string_view kCut = "cut.mp4";
constexpr std::string_view kRetried = "retry.mp4";
constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kSeekTarget = 2 * kSecond;   // the scripted answer seeks to 2 s
constexpr std::uint64_t kSeekMargin = kSecond / 10;  // either side

bool done(const StepResult& r) { return r.kind == StepResult::Kind::Done; }

// Where the limits measured from the question start; the question is always asked first.
Instant asked(const Script& s, Instant now) { return s.asked_at.value_or(now); }

// Text for a failure message. The count is compared in 128 bits and capped at the largest signed
// 64-bit value, about 292 years, before the cast, so a huge duration prints as that maximum
// instead of turning negative.
std::string debug_duration(const std::optional<Duration>& d) {
    return debug_fmt::option(d, [](const Duration& v) {
        const auto n = nanos_of(v);
        const auto most = static_cast<player::media_time::u128>(std::chrono::nanoseconds::max().count());
        return debug_fmt::duration(std::chrono::nanoseconds(static_cast<std::int64_t>(n < most ? n : most)));
    });
}

// Empty while no media is open; callers treat that as not there yet and keep waiting.
std::optional<Duration> position(const ui::PlayerView& p) {
    if (!p.media) return std::nullopt;
    return p.media->controller.player.position();
}

// Picture and Playing, then for "subtitles" the line on the picture.
StepResult video_steps(Script& s, World& w, Instant now, bool subtitles) {
    if (auto r = picture(s, w, now); !done(r)) return r;
    if (auto r = playing(s, w, now); !done(r)) return r;
    if (!subtitles) return StepResult::done();
    std::optional<std::string> cue;
    // The line is looked up at this frame's position, so a gap between two lines waits for the
    // next one.
    if (auto at = position(w.player); at && w.player.media) cue = w.player.media->tracks.cue_at(*at);
    if (cue) return StepResult::done();
    // `playing` has set `playing_since` before this point, so the limit includes the first second
    // of playback that it waited for.
    if (limit_reached(s.playing_since.value_or(now), now, kPlaybackLimit))
        return StepResult::failed(
            fmt::format("no subtitle line on the picture within {} s of playback", kPlaybackLimit.count()));
    return StepResult::wait();
}

// Until the history has been read back, the earlier checks run again on each frame and must still
// hold: while the cut is being made, the player has to stay on the picture near 2 s.
StepResult chat_seek(Script& s, World& w, Instant now) {
    if (auto r = picture(s, w, now); !done(r)) return r;
    if (auto r = asking(s, w, kSeekQuestion, now); !done(r)) return r;
    // From here on the chat may hold the conversation read from the history. The checks below are
    // meant for the live one, so they are not run again.
    if (s.history_checked) return StepResult::done();
    if (auto r = answer(s, w, now); !done(r)) return r;
    if (auto r = seek_shown(s, w, now); !done(r)) return r;
    if (auto r = cut(s, w, now); !done(r)) return r;
    return read_back(s, w, now);
}

// Goes through three stages marked by two instants: answer, seek and cut until `compare_since` is
// set, the click until `compare_clicked_at` is set, then the two pictures. A stage that has passed
// is not checked again, so the comparison may change the player without undoing the seek check.
StepResult compare(Script& s, World& w, Instant now) {
    if (auto r = picture(s, w, now); !done(r)) return r;
    if (auto r = asking(s, w, kSeekQuestion, now); !done(r)) return r;
    if (!s.compare_since) {
        if (auto r = answer(s, w, now); !done(r)) return r;
        if (auto r = seek_shown(s, w, now); !done(r)) return r;
        if (auto r = cut(s, w, now); !done(r)) return r;
        s.compare_since = now;
    }
    if (!s.compare_clicked_at) {
        switch (click_label(s, w.painted, w.mouse, i18n::t("Card.Compare"))) {
        case Click::NothingToClick:
            // Counts from the frame on which the cut was complete, not from the question, so a
            // slow answer does not eat into the time for the button.
            if (limit_reached(*s.compare_since, now, kCompareButtonLimit))
                return StepResult::failed(fmt::format("the cut's card offered no « Compare » to click within {} s",
                                                      kCompareButtonLimit.count()));
            return StepResult::wait();
        case Click::Clicked:
            // Both instants start together, but a repeated click moves only `compare_last_click`.
            // The limit on the pictures therefore still counts from the first click.
            s.compare_clicked_at = now;
            s.compare_last_click = now;
            return StepResult::wait();
        case Click::Wait: return StepResult::wait();
        }
    }
    // Tested ahead of success and of the limit, so a half that cannot be opened ends the run at
    // once.
    if (!drawn_texts(w.painted, i18n::t("Compare.HalfFailed")).empty())
        return StepResult::failed("a half of the comparison could not be opened");
    const bool both = !drawn_texts(w.painted, i18n::t("Compare.Before")).empty() &&
                      !drawn_texts(w.painted, i18n::t("Compare.After")).empty();
    // The two labels do not prove that the pictures are there, so the textures are counted too.
    // With only "compare-0" painted the count is 1 and the step waits.
    std::size_t pictures = 0;
    for (const auto& t : w.painted.textures)
        if (t.name == "compare-0" || t.name == "compare-1") ++pictures;
    if (both && pictures == 2) return StepResult::done();
    const bool under_way = w.player.comparison || w.player.comparing || w.chat.compare_asked();
    // The order of the conditions matters, because `click_label` sends the click itself. It must
    // be reached only when no comparison is under way and the pause since the last click is over.
    if (!under_way && limit_reached(*s.compare_last_click, now, kCompareClickAgain) &&
        click_label(s, w.painted, w.mouse, i18n::t("Card.Compare")) == Click::Clicked)
        s.compare_last_click = now;
    if (limit_reached(*s.compare_clicked_at, now, kComparePicturesLimit))
        return StepResult::failed(fmt::format("« Compare » did not show both pictures within {} s (view open: {}, pictures: {})",
                                              kComparePicturesLimit.count(), both, pictures));
    return StepResult::wait();
}

// First step of the retry: it succeeds when the card fails and gives a reason. Cards with an
// attempt label are left out, so the retry's own card is not mistaken for the failing one.
StepResult retry_failed(Script& s, World& w, Instant now) {
    if (auto r = picture(s, w, now); !done(r)) return r;
    if (auto r = asking(s, w, kRetryQuestion, now); !done(r)) return r;
    // The answer is checked only until the card is run. Messages that arrive after its failure
    // would otherwise be judged as the answer to the question.
    if (!s.clicked)
        if (auto r = answer(s, w, now); !done(r)) return r;
    const bool at_limit = limit_reached(asked(s, now), now, kCardLimit);
    ui::ActionCard* card = w.chat.find_card([](const ui::ActionCard& c) { return !c.attempt_label(); });
    if (!card) return at_limit ? StepResult::failed("no action card under the answer") : StepResult::wait();
    const CardStatus status = card->status();
    switch (status.kind) {
    case K::Ready:
        // A card that still reads Ready after it was run must not be run twice; the break leaves
        // only the time limit to decide.
        if (s.clicked) break;
        card->run(w.chat.loaded());
        s.clicked = true;
        return StepResult::wait();
    case K::Refused: return StepResult::failed(fmt::format("the failing command was refused: {}", status.text));
    case K::Done:
        return StepResult::failed(fmt::format("the failing command created {} instead of failing", status.text));
    case K::Failed:
        // A reason made of blanks counts as no reason.
        if (!utf8::trim(status.text).empty()) return StepResult::done();
        return StepResult::failed("the card failed without a reason");
    case K::Dismissed: return StepResult::failed("the failing command's card was dismissed");
    default: break;
    }
    if (at_limit)
        return StepResult::failed(fmt::format("the card did not fail within {} s (card: {})", kCardLimit.count(),
                                              status.debug()));
    return StepResult::wait();
}

// Second step of the retry. `next_step` has cleared `clicked`, so this card can be run once, and
// `step_started`, so the picture gets a new limit. The card limit still counts from the question
// asked in the first step.
StepResult retry_created(Script& s, World& w, Instant now) {
    if (auto r = picture(s, w, now); !done(r)) return r;
    const bool at_limit = limit_reached(asked(s, now), now, kCardLimit);
    ui::ActionCard* card = w.chat.find_card([](const ui::ActionCard& c) { return c.attempt_label().has_value(); }, true);
    if (!card)
        return at_limit ? StepResult::failed("the retry's card never appeared under the answer") : StepResult::wait();
    const CardStatus status = card->status();
    const auto& listed = w.files.rows;
    switch (status.kind) {
    case K::Ready:
        if (s.clicked) break;
        card->run(w.chat.loaded());
        s.clicked = true;
        return StepResult::wait();
    case K::Refused: return StepResult::failed(fmt::format("the retry was refused: {}", status.text));
    case K::Confirm: return StepResult::failed(fmt::format("{} already exists beside the video", kRetried));
    case K::Done:
        // On Done the status text is the name of the created file. Another name fails at once, and
        // the browser's rows are gathered just to explain it in the message.
        if (status.text != kRetried) {
            std::vector<std::string> names;
            for (const auto& row : listed) names.push_back(row.name);
            return StepResult::failed(fmt::format("the retry created {} instead of {} (browser lists: {})",
                                                  status.text, kRetried, debug_fmt::string_list(names)));
        }
        // The card can be done before the browser lists the file, so a missing row waits for the
        // limit instead of failing.
        for (const auto& row : listed)
            if (row.name == kRetried) return StepResult::done();
        break;
    case K::Failed: return StepResult::failed(fmt::format("the retry failed: {}", status.text));
    case K::Dismissed: return StepResult::failed("the retry's card was dismissed");
    default: break;
    }
    if (at_limit)
        return StepResult::failed(fmt::format("the retry did not end with {} in the browser within {} s (card: {})",
                                              kRetried, kCardLimit.count(), status.debug()));
    return StepResult::wait();
}

// `step_started` marks both that the file was opened and when the picture's limit began. `picture`
// sets the same field, so calling it earlier in this step would skip the opening.
StepResult open_video(Script& s, World& w, Instant now) {
    if (!s.step_started) {
        auto video = script_video();
        if (!video) return StepResult::failed(fmt::format("{} names no video", kVideoVariable));
        // A bare file name has an empty parent path; the browser is then left on its folder.
        if (auto folder = video->parent_path(); !folder.empty()) w.files.follow(folder, w.waker);
        w.player.open(*video, w.ffmpeg_folder);
        s.step_started = now;
    }
    return wait_for_picture(w.player.status(), *s.step_started, now);
}

// Inspects the last card without running it, so this step's screenshot is taken while the card is
// still ready. In the full scenario `cut` runs it in the step after.
StepResult card_ready(Script& s, World& w, Instant now) {
    const bool at_limit = limit_reached(asked(s, now), now, kCardLimit);
    const ui::ActionCard* last = last_card(w.chat);
    if (!last) return at_limit ? StepResult::failed("no action card under the answer") : StepResult::wait();
    const CardStatus status = last->status();
    switch (status.kind) {
    case K::Ready: return StepResult::done();
    case K::Refused: return StepResult::failed(fmt::format("the card was refused: {}", status.text));
    case K::Confirm: return StepResult::failed(fmt::format("{} already exists beside the video", kCut));
    case K::Failed: return StepResult::failed(fmt::format("the card failed: {}", status.text));
    case K::Dismissed: return StepResult::failed("the answer's card was dismissed");
    default: break;
    }
    if (at_limit)
        return StepResult::failed(fmt::format("the card was not ready within {} s (card: {})", kCardLimit.count(),
                                              status.debug()));
    return StepResult::wait();
}

// Done on its first frame, yet called again until the third done frame. `settings_asked` makes the
// request go out on the first of these only, and `next_step` clears it so that the next page can
// be asked for.
StepResult settings_page(Script& s, SettingsRequest page) {
    if (!s.settings_asked) {
        s.settings_asked = true;
        s.settings_request = page;
    }
    return StepResult::done();
}

StepResult full(Script& s, World& w, Instant now) {
    // The table turns the step index into a case, so steps can be reordered there without touching
    // the switch. An index past its eight entries falls back to the first entry.
    switch (s.full_steps[s.step < s.full_steps.size() ? s.step : 0]) {
    case 0: return StepResult::done();
    case 1: return open_video(s, w, now);
    case 2: return playing(s, w, now);
    case 3:
        if (auto r = asking(s, w, kSeekQuestion, now); !done(r)) return r;
        return answer(s, w, now);
    case 4: return card_ready(s, w, now);
    case 5: return cut(s, w, now);
    case 6: return settings_page(s, SettingsRequest::General);
    case 7: return settings_page(s, SettingsRequest::About);
    default: return StepResult::done();
    }
}

}  // namespace

// The first call of a step starts the clock. `next_step` clears it, so the limit is counted anew
// in each step.
StepResult picture(Script& s, const World& w, Instant now) {
    if (!s.step_started) s.step_started = now;
    return wait_for_picture(w.player.status(), *s.step_started, now);
}

// The toggle is queued once per step, guarded by `playing_since`; a second one would pause the
// video again. This relies on the video being paused when the step begins.
StepResult playing(Script& s, World& w, Instant now) {
    if (!s.playing_since) {
        w.player.queued.push_back({ui::player_view::Transport::Kind::Toggle, {}});
        s.playing_since = now;
    }
    const auto status = w.player.status();
    if (status.kind == ui::player_view::PlayerStatus::Kind::Failed)
        return StepResult::failed(fmt::format("the video stopped playing: {}", status.text.str()));
    // Strictly more than one second: at exactly 1 s the step still waits.
    if (auto at = position(w.player); at && nanos_of(*at) > kSecond) return StepResult::done();
    if (limit_reached(*s.playing_since, now, kPlaybackLimit))
        return StepResult::failed(
            fmt::format("the position did not pass {} s within {} s of playback", 1, kPlaybackLimit.count()));
    return StepResult::wait();
}

// Sends the question once per run. A wait from `ask_to` leaves `asked_at` empty, so the next frame
// tries again, and the limits start only when the question has been accepted.
StepResult asking(Script& s, World& w, std::string_view question, Instant now) {
    if (s.asked_at) return StepResult::done();
    StepResult r = ask_to(w.waker, w.chat, server_address(), question);
    if (done(r)) s.asked_at = now;
    return r;
}

StepResult answer(const Script& s, const World& w, Instant now) {
    return wait_for_answer(turn_under_way(w.chat), w.chat.conversation(), asked(s, now), now);
}

// Needs three things on the same frame: the player's status, a picture close to the target, and a
// newest message that reports the action as done. A failed action anywhere in the conversation, or
// a failed player, ends the wait before the limit.
StepResult seek_shown(const Script& s, const World& w, Instant now) {
    const auto& messages = w.chat.conversation();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->role == Role::Failed)
            return StepResult::failed(fmt::format("the answer's action failed: {}", it->text));
    const auto status = w.player.status();
    if (status.kind == ui::player_view::PlayerStatus::Kind::Failed)
        return StepResult::failed(fmt::format("the player failed: {}", status.text.str()));
    const std::optional<Duration> shown = w.player.shown_picture_time();
    // In whole nanoseconds, so that the edge at 100 ms is exact.
    bool close = false;
    if (shown) {
        const auto t = nanos_of(*shown);
        // Subtracts the smaller from the larger, because an unsigned difference would wrap below
        // zero. 1.95 s is 0.05 s away and passes, 2.1 s is just inside, 1.89 s is not.
        close = (t >= kSeekTarget ? t - kSeekTarget : kSeekTarget - t) <= kSeekMargin;
    }
    const bool outcome = !messages.empty() && messages.back().role == Role::Done;
    if (status.kind == ui::player_view::PlayerStatus::Kind::Shown && close && outcome) return StepResult::done();
    if (limit_reached(asked(s, now), now, kSeekLimit))
        return StepResult::failed(fmt::format("the player did not show {} s within {} s (picture at {}, outcome shown: {})",
                                              kSeekTarget / kSecond, kSeekLimit.count(), debug_duration(shown), outcome));
    return StepResult::wait();
}

// `clicked` goes in by reference: `wait_for_cut` sets it when it runs the card, which stops the
// following frames from running it again.
StepResult cut(Script& s, World& w, Instant now) {
    return wait_for_cut(w.chat, w.files.rows, s.clicked, asked(s, now), now);
}

StepResult read_back(Script& s, World& w, Instant now) {
    ui::ChatView& c = w.chat;
    // Shared by both ways of not being done yet: history not read back, or read back without the
    // expected exchange.
    auto limit_alone = [&] {
        if (limit_reached(asked(s, now), now, kReadBackLimit))
            return StepResult::failed(
                fmt::format("the video's conversation was not read back (messages: {})", c.conversation().size()));
        return StepResult::wait();
    };
    // READ BACK: the chat idle, then the video's conversation read back (or already).
    if (!c.read_back_history()) return limit_alone();
    // ANSWER: the question, and later an answer.
    bool asked_seen = false;
    // Order counts: an answer is accepted only after the question. An assistant message followed
    // by the question still waits, while the question followed by a non-blank answer is done.
    for (const auto& m : c.conversation()) {
        if (!asked_seen) asked_seen = m.role == Role::User && m.text == kSeekQuestion;
        else if (m.role == Role::Assistant && !utf8::trim(m.text).empty()) {
            s.history_checked = true;
            return StepResult::done();
        }
    }
    return limit_alone();
}

// Called by `Script::tick` on frames with no screenshot pending and no verdict. "playing" and
// "playing-10s" share their steps and differ only in how `tick` ends the run.
StepResult run_step(Script& s, World& w, Instant now) {
    switch (s.scenario) {
    case Scenario::Smoke: return StepResult::done();
    case Scenario::VideoOpen: return picture(s, w, now);
    case Scenario::Playing:
    case Scenario::Playing10s: return video_steps(s, w, now, false);
    case Scenario::Subtitles: return video_steps(s, w, now, true);
    case Scenario::Chat:
        if (auto r = asking(s, w, kCutQuestion, now); !done(r)) return r;
        return answer(s, w, now);
    case Scenario::ChatSeek: return chat_seek(s, w, now);
    case Scenario::Compare: return compare(s, w, now);
    // Step 0 makes the first card fail; the step after it follows the new attempt.
    case Scenario::Retry: return s.step == 0 ? retry_failed(s, w, now) : retry_created(s, w, now);
    case Scenario::Settings: return StepResult::done();
    case Scenario::Full: return full(s, w, now);
    }
    return StepResult::done();
}

}  // namespace cw::app::script
