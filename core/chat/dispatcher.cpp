/*
 * Takes one answer through fixed stages: parse it, filter out actions meant for another video, let
 * Walk turn each remaining action into a Step, then post or make cards from the steps. Immediate
 * actions take effect while the steps are gathered; the others only become requests, made into
 * cards in the second loop. Program commands are gathered by PanelPort and handed over through
 * app_queue. Actions and their path lists are parallel vectors, and the stages keep their order,
 * since later ones pair entries by position.
 */
#include "core/chat/dispatcher.h"

#include <utility>

#include "core/chat/ffmpeg_request.h"
#include "core/i18n.h"
#include "core/log.h"
#include "core/safety.h"
#include "core/settings.h"
#include "core/utf8.h"

namespace cw::chat::dispatcher {

namespace {

constexpr std::string_view kLog = "clipwright_core::chat::dispatcher";
using AppKind = app_actions::AppAction::Kind;
using Outcome = Step::Outcome;
using i18n::Text;

Text failed_text(std::string_view name, Text reason) {
    return Text::of("Chat.ActionFailed", {std::string(name), std::move(reason)});
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : std::string(sep)) + p;
    return out;
}

// Collects the program commands of one answer; the application carries them out after run.
struct PanelPort final : app_actions::AppPort {
    // In the order of execution; run pairs these with the successful app_command outcomes by
    // position.
    std::vector<app_actions::AppAction> collected;
    Result<std::string, std::string> run_app(const app_actions::AppAction& action) override {
        // Succeeds at once with the summary, although the command is only noted here and not yet
        // carried out.
        collected.push_back(action);
        return action.summary();
    }
};

// What the steps of one answer share. tracked starts at the snapshot's position, is handed to each
// player command, and its value after the last step is the position of a captured frame. The
// references point at objects of the running call, so a Walk must not outlive run.
struct Walk {
    ChatActions& self;
    const player_commands::PlayerFacts& facts;
    player_commands::PlayerPort& player;
    Duration tracked{};
    std::optional<ffmpeg::segments::Streams> streams;
    PanelPort panel;

    // Both the value and the error of the Result must convert to Text: the one becomes the
    // summary, the other the reason.
    template <typename Done, typename Why>
    Step outcome(std::string_view kind, Result<Done, Why> r) {
        if (!r) return failure(kind, Text(std::move(r).error()));
        return {Outcome{kind, true, Text(std::move(r).value())}};
    }
    Step failure(std::string_view kind, Text t) { return {Outcome{kind, false, std::move(t)}}; }
    // A request that could not be made: its reason, in the words of the check that refused it.
    Step not_run(std::string_view kind, Text why) {
        return failure(kind, Text::of("Action.NothingWasRun", {std::move(why)}));
    }
    Step paths_failure(std::string_view kind) { return not_run(kind, Text::of("Action.PathsNotResolved")); }

    // Partial success counts as success: with two names taken and one refused the outcome is ok
    // and reports both sides. The action fails only when no name was included. It changes the
    // companion lists directly, so run settles them with companions_now before the walk.
    Step include(std::string_view kind, const std::vector<fs::path>& paths) {
        if (!facts.media) return failure(kind, Text::of("Action.NoVideoForCompanions"));
        if (paths.empty()) return failure(kind, Text::of("Action.NoFileNamed"));
        std::vector<std::string> names, refused;
        for (const auto& p : paths) {
            auto r = self.folder.companions.include(*facts.media, p);
            if (r) names.push_back(std::move(r).value());
            else refused.push_back(r.error().message());
        }
        const std::string count = std::to_string(names.size());
        if (names.empty()) return failure(kind, Text::of("Action.NothingIncluded", {joined(refused, "; ")}));
        if (refused.empty()) return {Outcome{kind, true, Text::of("Action.FilesIncluded", {count, joined(names, ", ")})}};
        return {Outcome{kind, true,
                        Text::of("Action.FilesIncludedSomeRefused", {count, joined(names, ", "), joined(refused, "; ")})}};
    }

    // Reads the folder on the calling thread and replaces both lists, so a file included earlier
    // whose name does not match the video goes back to pending. When the read fails the old lists
    // stay.
    Step refresh(std::string_view kind) {
        if (!facts.media) return failure(kind, Text::of("Action.NoVideoToRefresh"));
        auto scanned = self.folder.scanner(*facts.media);
        if (!scanned) return failure(kind, Text::of("Action.FolderNotRead", {scanned.error().message()}));
        self.folder.companions = std::move(scanned).value();
        const auto& c = self.folder.companions;
        return {Outcome{kind, true,
                        Text::of("Action.FolderRefreshed", {std::to_string(c.included.size()), executor::names(c.included),
                                                            std::to_string(c.pending.size()), executor::names(c.pending)})}};
    }

    // The branch is chosen at compile time by the action's type. The last one takes whatever has
    // no branch of its own, so a new alternative of the variant ends up in app_actions::execute
    // unless it gets one here.
    Step step(const actions::Action& action, const std::vector<fs::path>& paths) {
        const std::string_view kind = action.name();
        return std::visit(
            [&](const auto& a) -> Step {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, actions::FfmpegAction>) {
                    // An empty list is reported as paths that were not resolved; the check also
                    // keeps front() off an empty vector, here and in the branches below.
                    if (paths.empty()) return paths_failure(kind);
                    return {executor::FfmpegRequest{a, paths.front(), std::nullopt}};
                } else if constexpr (std::is_same_v<A, actions::EditSegments>) {
                    if (paths.empty()) return paths_failure(kind);
                    auto r = executor::edit_request(a, paths.front(), streams);
                    if (!r) return not_run(kind, std::move(r).error());
                    return {std::move(r).value()};
                } else if constexpr (std::is_same_v<A, actions::Assemble>) {
                    auto r = executor::assemble_request(a, paths, facts.media);
                    if (!r) return not_run(kind, std::move(r).error());
                    return {std::move(r).value()};
                } else if constexpr (std::is_same_v<A, actions::Transcribe>) {
                    if (!facts.media) return failure(kind, Text::of("Action.NoVideoToTranscribe"));
                    return {cards::TranscribeRequest{*facts.media, a.language}};
                } else if constexpr (std::is_same_v<A, actions::SubtitleEdit>) {
                    if (paths.empty()) return paths_failure(kind);
                    return {subtitle_edit::SubtitleRequest::make(a, paths.front(), paths)};
                } else if constexpr (std::is_same_v<A, actions::TranslateSubtitles>) {
                    auto r = executor::translate_request(a, paths, facts.media);
                    if (!r) return not_run(kind, std::move(r).error());
                    return {std::move(r).value()};
                } else if constexpr (std::is_same_v<A, actions::PlayerCommand>) {
                    return outcome(kind, player_commands::carry_out(a, player, tracked));
                } else if constexpr (std::is_same_v<A, actions::IncludeCompanions>) {
                    return include(kind, paths);
                } else if constexpr (std::is_same_v<A, actions::RefreshDirectory>) {
                    return refresh(kind);
                } else if constexpr (std::is_same_v<A, actions::CaptureFrame>) {
                    // This outcome is not shown: run skips the kind and decides about the capture
                    // itself once all steps are done.
                    return failure(kind, Text::of("Action.NotExecutable", {"capture_frame"}));
                } else {
                    return outcome(kind, app_actions::execute(a, paths, panel));
                }
            },
            action.value);
    }
};

}  // namespace

// Asked twice in run's course: such commands are refused after a change of video, and their
// success is posted as a message, unlike that of other program commands.
bool is_player_command(AppKind kind) {
    return kind == AppKind::PlayPause || kind == AppKind::SeekForward || kind == AppKind::SeekBack ||
           kind == AppKind::StopPlayback;
}

// Of the player's own commands only Volume makes sense for any video. Program commands pass unless
// they steer playback or clear the conversation, and every other type of action is refused.
bool kept_for_changed_video(const actions::Action& action) {
    if (const auto* p = std::get_if<actions::PlayerCommand>(&action.value))
        return p->kind == actions::PlayerCommand::Kind::Volume;
    // Clearing would delete the history of the video open now, not of the one asked about.
    if (const auto* a = std::get_if<app_actions::AppAction>(&action.value))
        return !is_player_command(a->kind) && a->kind != AppKind::ClearConversation;
    return false;
}

EngineKey engine_key_of(const settings::Settings& settings, const secrets::SecretStore* store) {
    EngineKey key{std::nullopt, store};
    // Trimming keeps a change of outer blanks from counting as a new provider.
    if (settings.cloud_transcribe_provider) key.provider = std::string(utf8::trim(*settings.cloud_transcribe_provider));
    return key;
}

bool ChatActions::run(ChatViewPort& chat, player_commands::PlayerPort& player, const settings::Settings& settings,
                      const std::shared_ptr<secrets::SecretStore>& store) {
    const EngineKey key = engine_key_of(settings, store.get());
    // Comes before the answer is looked at, so waiting cards get a changed engine even when no
    // answer is pending. Comparing the key first avoids building an engine on every call.
    if (!engine_key || *engine_key != key) {
        const auto engine = cards::cloud_engine(settings, store, std::nullopt);
        chat.each_card([&](cards::Card& card) { cards::take_engine(card, engine); });
        engine_key = key;
    }

    auto answer = chat.take_answer();
    // Without an answer refused_for_video keeps the count of the previous one.
    if (!answer) return false;
    refused_for_video = 0;

    const player_commands::PlayerFacts facts = player.facts();
    // The chat's own video stands in only for this comparison; the steps and cards below work with
    // facts.media.
    const std::optional<fs::path> current = facts.media ? facts.media : chat.loaded_video();
    const std::optional<fs::path> turn_video = chat.take_turn_video();
    // Two absent videos match, but one absent does not: an answer asked for without a video no
    // longer belongs once one is open.
    const bool belongs = (!current && !turn_video) || (current && turn_video && safety::same_path(*current, *turn_video));

    parser::Parsed parsed;
    // After a change of video the text is parsed against the video it was asked about, not the one
    // open now.
    if (auto pre = chat.take_parsed()) parsed = std::move(*pre);
    else parsed = parser::parse_response(*answer, belongs ? facts.media : turn_video);
    // A block meant as an action that could not be read stays prose; one line says why.
    for (const auto& u : parsed.unreadable) {
        log::info(kLog, "chat: an action block could not be read: {}", log::outside(u.reason));
        chat.post({Message::Kind::ActionFailed, Text::of("Chat.ActionUnreadable", {u.reason})});
    }
    // Plain prose ends here with false; unreadable blocks alone give true, as they have just been
    // reported.
    if (parsed.actions.empty() && parsed.rejections.empty()) return !parsed.unreadable.empty();

    if (!belongs) {
        // Actions and paths are rebuilt together so that index i still pairs them; a missing path
        // list becomes an empty one. The parser's rejections stay in parsed and are reported at
        // the end.
        parser::Parsed kept;
        std::vector<std::string_view> refused;
        for (std::size_t i = 0; i < parsed.actions.size(); ++i) {
            if (kept_for_changed_video(parsed.actions[i])) {
                kept.actions.push_back(std::move(parsed.actions[i]));
                kept.paths.push_back(i < parsed.paths.size() ? std::move(parsed.paths[i]) : std::vector<fs::path>{});
            } else {
                refused.push_back(parsed.actions[i].name());
            }
        }
        refused_for_video = static_cast<std::uint32_t>(refused.size());
        for (const auto name : refused) {
            log::info(kLog, "chat: action {} refused: the video changed since the turn was sent", name);
            chat.post({Message::Kind::ActionFailed, failed_text(name, Text::of("Card.VideoChanged"))});
        }
        parsed.actions = std::move(kept.actions);
        parsed.paths = std::move(kept.paths);
    }

    // Must precede the walk, because the include step searches the lists as they are. It may wait
    // for a running scan.
    folder.companions_now(facts.media);
    const auto snap = player_commands::snapshot(facts);
    Walk walk{*this, facts, player, snap.tracked, snap.streams, {}};

    std::vector<Step> steps;
    bool capture = false;
    for (std::size_t i = 0; i < parsed.actions.size(); ++i) {
        // Gives the reference below something lasting to bind to when there are fewer path lists
        // than actions.
        static const std::vector<fs::path> kNone;
        const auto& paths = i < parsed.paths.size() ? parsed.paths[i] : kNone;
        // Several capture_frame actions collapse into this one flag.
        capture |= std::holds_alternative<actions::CaptureFrame>(parsed.actions[i].value);
        steps.push_back(walk.step(parsed.actions[i], paths));
    }
    const std::vector<app_actions::AppAction> collected = walk.panel.collected;
    // Appended, so commands of an earlier answer that are not drained yet keep their place in
    // front.
    app_queue.insert(app_queue.end(), collected.begin(), collected.end());

    cards::Inputs inputs{facts.media, facts.ffmpeg, facts.ffprobe, snap.known_duration, catalogs, &settings,
                         data_dir, chat.target(), store, false};
    // Index into collected, advanced only by successful app_command outcomes. With collected
    // holding ClearConversation and PlayPause, the first such outcome looks at index 0 and stays
    // silent, the second at index 1 and gets a message. The pairing holds only while each
    // successful program command collects exactly one action.
    std::size_t next_command = 0;
    for (auto& s : steps) {
        if (auto* o = std::get_if<Outcome>(&s.value)) {
            if (o->kind == "capture_frame") continue;
            if (o->kind == "app_command" && o->ok) {
                const bool player_kind =
                    next_command < collected.size() && is_player_command(collected[next_command].kind);
                ++next_command;
                if (!player_kind) continue;
            }
            log::info(kLog, "chat: action {} {}", o->kind, o->ok ? "done" : "failed");
            chat.post(o->ok ? Message{Message::Kind::ActionDone,
                                      Text::of("Chat.ActionDone", {std::string(o->kind), std::move(o->text)})}
                            : Message{Message::Kind::ActionFailed, failed_text(o->kind, std::move(o->text))});
            continue;
        }
        // Asked again for each card, so that a job begun since the previous card counts.
        inputs.jobs_idle = chat.jobs_idle();
        cards::Work work = std::visit(
            [](auto&& w) -> cards::Work {
                // Outcomes were handled above; this branch is there because the visit must cover
                // every alternative.
                if constexpr (std::is_same_v<std::decay_t<decltype(w)>, Outcome>) return cards::Work{};
                else return cards::Work{std::move(w)};
            },
            std::move(s.value));
        // Taken before the card is added: messages posted earlier in this loop lie before the card
        // and later ones after it, which keeps the answer's order.
        const std::size_t anchor = chat.message_count();
        chat.add_card({cards::make(std::move(work), inputs, checks), anchor});
    }

    if (capture) {
        // Without this refusal a captured frame's turn could ask for the next capture, and so on
        // without end.
        if (chat.capture_turn()) {
            log::info(kLog, "chat: action capture_frame ignored inside a capture's turn");
            chat.post({Message::Kind::ActionFailed, failed_text("capture_frame", Text::of("Action.CaptureIgnored"))});
        } else {
            log::info(kLog, "chat: action capture_frame: frame captured for the model");
            chat.start_capture(facts.ffmpeg, facts.media, walk.tracked);
        }
    }

    // Actions past the limit are one notice for the whole overflow, not a line each.
    std::size_t overflow = 0;
    for (const auto& r : parsed.rejections) {
        // A rejection that carries no action name is shown as "?".
        const std::string name = r.action ? *r.action : "?";
        log::info(kLog, "chat: action {} refused", log::outside(name));
        if (r.reason.kind == parser::RejectReason::Kind::TooMany) {
            ++overflow;
            continue;
        }
        chat.post({Message::Kind::ActionFailed, Text::of("Chat.ActionRefused", {name, r.text()})});
    }
    if (overflow != 0)
        chat.post({Message::Kind::ActionFailed,
                   Text::of("Chat.ActionsOverflow", {std::to_string(overflow), std::to_string(parser::kMaxActions)})});
    // Also reached when every action was refused because of the changed video.
    return true;
}

}  // namespace cw::chat::dispatcher
