/*
 * Drives a whole chat turn with tools. It begins a turn in the session, sends rounds until one
 * brings no calls or a limit is reached, and answers each call by help, recipe, perception or the
 * action parser. Two texts grow side by side: the one the user sees, and the one the session
 * stores, which also holds the action blocks. A provider that refuses tools is remembered, and the
 * same turn goes on as a plain request. Once begun, a turn is closed by moving it into its finish
 * step, on success and on error alike.
 */
#include "core/chat/tool_turn.h"

#include <algorithm>
#include <array>

#include "core/chat/actions.h"
#include "core/chat/card_check.h"
#include "core/chat/ffmpeg_request.h"
#include "core/chat/tools/schema.h"
#include "core/providers/session.h"
#include "core/runtime.h"
#include "core/utf8.h"

namespace cw::chat::tools {

namespace {

using nlohmann::json;
using parser::Parsed;
using parser::RejectReason;
using providers::ProviderError;
using session::SessionError;
using session::Turn;
using FieldKind = schema::FieldKind;
using FieldSpec = schema::FieldSpec;

constexpr std::array<std::string_view, 6> kTopics{"filter", "encoder", "decoder", "muxer", "demuxer", "search"};
constexpr std::array kHelpFields{
    FieldSpec{FieldKind::OneOf, "topic",
              "What to read: a filter, encoder, decoder, muxer or demuxer by name, or a search of the filters and "
              "encoders by keyword.",
              true, {}, kTopics},
    FieldSpec{FieldKind::String, "name", "The exact name (e.g. loudnorm, libx264), or the keyword for topic search.",
              true},
};
constexpr std::array kRecipeFields{
    FieldSpec{FieldKind::String, "id",
              "The recipe's id, exactly as the prompt's list gives it (audio.loudnorm, subs.burn\u2026).", true},
};

// Calls by these names are left out of the action blocks in actions_text. A new reading tool has
// to be added here, or its calls would be shown as actions.
constexpr std::array<std::string_view, 5> kNotActions{"recipe", "analyze", "look_at", "ffmpeg_help",
                                                      "read_transcript"};

std::string accepted_reply(actions::ActionKind kind) {
    if (kind == actions::ActionKind::Card) return "accepted: shown to the user as a card; it runs only when the user clicks Run";
    return "accepted: it runs once this answer is over";
}

// The sentence of the card's own check for an ffmpeg command it would refuse: the gate's, or,
// with the video's probed length, the cut that starts past its end. None for any other action,
// and for a command the card would offer to run.
std::optional<std::string> gate_refusal(const actions::Action& action, const std::vector<std::filesystem::path>& paths,
                                        const std::optional<std::filesystem::path>& video,
                                        const ffmpeg::catalog::Catalog& catalog,
                                        const std::optional<ffmpeg::probe::Duration>& duration) {
    using Kind = policy::Decision::Kind;
    const auto* a = std::get_if<actions::FfmpegAction>(&action.value);
    // The empty check guards paths.front() below, since an accepted action can arrive with an
    // empty path list.
    if (!a || paths.empty()) return std::nullopt;
    auto decision = executor::FfmpegRequest{*a, paths.front(), std::nullopt}.decide(video, catalog);
    if (decision.kind == Kind::Refused) return std::move(decision.refusal);
    // The length check needs the validated command, so it comes after the gate; other decisions
    // pass without a sentence.
    if ((decision.kind == Kind::Run || decision.kind == Kind::Exists) && decision.validated)
        return card_check::past_the_end(*decision.validated, duration);
    return std::nullopt;
}

// The state of one running turn.
struct Running {
    Turn turn;
    std::stop_token token;
    providers::ChatRequest request;
    ToolInput input;
    Parsed parsed;
    // What the user has been shown so far, also handed to each round to decide on the separator.
    std::string shown;
    // What the session will keep: the same round texts plus the json block of each action call
    // that produced one.
    std::string stored;
    // The text of the current round only.
    std::string buffer;
    // Shared by the perception calls of every round, so it is spent per turn and not per round.
    perception::PerceptionBudget budget;
    bool truncated = false;
};

// With `shown_rule` the separator follows the same test as stream_chat_tools, so the joined text
// matches what was streamed. "Hi\n" and "Done" give "Hi\nDone" under that rule, but "Hi\n\n\nDone"
// without it. An empty text adds nothing either way.
void join(std::string& into, std::string_view text, bool shown_rule) {
    const bool sep = shown_rule ? !into.empty() && !text.empty() && into.back() != '\n' : !into.empty() && !text.empty();
    if (sep) into += kRoundSeparator;
    into += text;
}

// Picks who answers by name: help and recipe first, then perception, and whatever is left is read
// as an action. Only that last branch touches `parsed` and `stored`, and only perception returns
// images. Without `help`, the names "ffmpeg_help" and "recipe" fall through to the later branches.
ToolReply answer_call(Running& t, const ToolCall& call, const TurnTools& tools) {
    if (tools.help && call.name == "ffmpeg_help") return {tools.help->answer(call, t.token), {}};
    if (tools.help && call.name == "recipe") {
        if (!tools.recipe) return {"error: the recipe could not be read", {}};
        return {tools.recipe(call), {}};
    }
    if (tools.perception && tools.perception->offers(call.name)) {
        if (tools.on_activity) tools.on_activity(tools.perception->activity(call));
        auto a = runtime::blocking([&] { return tools.perception->answer(call, t.budget, t.token); });
        if (a.measures && tools.on_measures) tools.on_measures(*a.measures);
        return {std::move(a.text), std::move(a.images)};
    }
    auto [block, reply] = read_call(call, tools.video, t.parsed, tools.catalog.get(), tools.duration);
    if (block) {
        // Added even when `stored` is still empty; finish_tools trims the text, so a leading
        // separator does not reach the session.
        t.stored += kRoundSeparator;
        t.stored += *block;
    }
    return {std::move(reply), {}};
}

// The plain path: one request, with actions read out of the finished text instead of from calls.
// It takes over a turn already begun, so the user's message is not entered again.
Result<ToolTurn, SessionError> without_tools(Turn turn, const providers::ChatRequest& request, std::stop_token token,
                                             const net::HttpClient& client, const providers::Endpoint& endpoint,
                                             const providers::stream::TextFn& on_text,
                                             const std::optional<std::filesystem::path>& video) {
    auto answer = providers::session::stream_chat(client, endpoint, request, std::move(token), on_text);
    // The error goes through finish so that the session closes the turn, and comes back as the
    // session's own error type.
    if (!answer) return err(std::move(turn).finish(err(std::move(answer.error()))).error());
    const bool cut = answer->cut_by_length;
    auto text = std::move(turn).finish(std::move(answer->text));
    if (!text) return err(std::move(text.error()));
    ToolTurn out;
    // Parsing has to come before the next line, which moves the text away.
    out.parsed = parser::parse_response(*text, video);
    out.text = std::move(*text);
    out.truncated = cut;
    return out;
}

// Closes the turn with `stored` but returns `shown`, so the history holds the action blocks while
// the user's text does not gain them. If the session reports an error, that is returned and the
// collected actions are dropped.
Result<ToolTurn, SessionError> finish_tools(Running& t) {
    auto stored = std::move(t.turn).finish(std::string(utf8::trim(t.stored)));
    if (!stored) return err(std::move(stored.error()));
    ToolTurn out;
    out.text = t.shown;
    out.parsed = std::move(t.parsed);
    out.parsed.text = t.shown;
    out.rounds = std::move(t.input.rounds);
    out.tools_used = true;
    out.truncated = t.truncated;
    return out;
}

}  // namespace

bool ToolMemory::refused(std::string_view provider, std::string_view model) const {
    std::lock_guard lock(mutex_);
    return pairs_.find(std::pair<std::string, std::string>(provider, model)) != pairs_.end();
}

void ToolMemory::remember_refusal(std::string_view provider, std::string_view model) {
    std::lock_guard lock(mutex_);
    pairs_.emplace(provider, model);
}

std::string json_block(const json& value) {
    const std::string compact = value.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string text;
    text.reserve(compact.size() + 16);
    for (char c : compact) {
        if (c == '`') text += "\\u0060";
        else text += c;
    }
    return "```json\n" + text + "\n```";
}

std::string reject(Parsed& parsed, std::string_view action, RejectReason reason) {
    // `reason` is moved into the list first, so the message is taken from the stored entry.
    parsed.rejections.push_back({std::move(reason), std::string(action)});
    return "rejected: " + parsed.rejections.back().message();
}

// Turns the call's arguments into a block, parses that block alone, and merges the result into the
// turn's `parsed`. The block comes back with refusals too, so the stored history shows what was
// tried; it is missing only when the arguments are no object or the parser finds nothing in it.
std::pair<std::optional<std::string>, std::string> read_call(const ToolCall& call,
                                                             const std::optional<std::filesystem::path>& video,
                                                             Parsed& parsed, const ffmpeg::catalog::Catalog* catalog,
                                                             const std::optional<ffmpeg::probe::Duration>& duration) {
    auto object = call.arguments_object();
    if (!object) {
        RejectReason r;
        r.error = actions::ActionError::not_an_action();
        return {std::nullopt, reject(parsed, call.name, std::move(r))};
    }
    (*object)["action"] = call.name;
    std::string block = json_block(*object);
    // Tested before parsing, so a call over the limit adds a refusal but no action.
    if (parsed.accepted() >= parser::kMaxActions) {
        RejectReason r;
        r.kind = RejectReason::Kind::TooMany;
        r.max = parser::kMaxActions;
        return {std::move(block), reject(parsed, call.name, std::move(r))};
    }
    Parsed one = parser::parse_response(block, video);
    if (!one.actions.empty()) {
        // Read before the action is moved out on the next line.
        const auto kind = one.actions.front().spec().kind;
        parsed.actions.push_back(std::move(one.actions.front()));
        // One entry is pushed for each action, even an empty one, because `actions` and `paths`
        // are matched by index.
        parsed.paths.push_back(one.paths.empty() ? std::vector<std::filesystem::path>{} : std::move(one.paths.front()));
        if (catalog)
            if (auto refusal = gate_refusal(parsed.actions.back(), parsed.paths.back(), video, *catalog, duration)) {
                // The index of the action just pushed, which stays in the list.
                parsed.gate_refused.push_back(parsed.actions.size() - 1);
                return {std::move(block), "rejected: " + *refusal};
            }
        return {std::move(block), accepted_reply(kind)};
    }
    if (!one.rejections.empty()) {
        parsed.rejections.push_back(std::move(one.rejections.front()));
        return {std::move(block), "rejected: " + parsed.rejections.back().message()};
    }
    // The parser gave neither an action nor a refusal, so the name is reported as unknown.
    RejectReason r;
    r.error = actions::ActionError::unknown(call.name);
    return {std::nullopt, reject(parsed, call.name, std::move(r))};
}

std::vector<json> turn_definitions(const TurnTools& tools) {
    auto defs = actions::tool_definitions();
    if (tools.help) {
        defs.push_back(schema::tool_definition(
            "ffmpeg_help", "Read the help of the installed ffmpeg before writing a command.", kHelpFields));
        // Offered whenever help is, even with no `recipe` function set; answer_call then replies
        // with an error text.
        defs.push_back(schema::tool_definition("recipe",
                                               "Read a tested recipe before writing an ffmpeg command: its parameters, "
                                               "their defaults, and the command the installed ffmpeg runs.",
                                               kRecipeFields));
    }
    if (tools.perception)
        for (auto& d : tools.perception->tool_definitions()) defs.push_back(std::move(d));
    return defs;
}

// Rebuilds the blocks from the calls kept in the rounds, so refused calls appear as well as
// accepted ones. Calls whose arguments are no object are skipped. A turn without tools returns its
// plain text.
std::string ToolTurn::actions_text() const {
    if (!tools_used) return text;
    std::string out;
    for (const auto& round : rounds)
        for (const auto& call : round.calls) {
            if (std::find(kNotActions.begin(), kNotActions.end(), call.name) != kNotActions.end()) continue;
            auto object = call.arguments_object();
            if (!object) continue;
            (*object)["action"] = call.name;
            if (!out.empty()) out += kRoundSeparator;
            out += json_block(*object);
        }
    return out;
}

Result<ToolTurn, SessionError> send_with_tools(ChatSession& session, ToolMemory& memory, const net::HttpClient& client,
                                               const providers::Endpoint& endpoint, std::string_view model,
                                               std::string user_text, std::vector<providers::ImageData> images,
                                               const providers::stream::TextFn& on_text, const TurnTools& tools) {
    auto begun = session.begin(model, std::move(user_text), std::move(images));
    if (!begun) return err(std::move(begun.error()));
    // A dropped task stops the rounds as the turn's own cancel does.
    std::stop_callback follow(runtime::current_stop_token(), [source = begun->token]() mutable { source.request_stop(); });
    // Filled by position in the order of the fields, so a field added to Running needs its place
    // here. The stop callback above took its copy of the stop source before this move.
    Running t{std::move(*begun), {}, {}, {}, {}, {}, {}, {}, {}, false};
    t.token = t.turn.token.get_token();
    // A copy, because the turn itself may be moved into without_tools while the request is still
    // being read.
    t.request = t.turn.request;

    const std::string_view provider = endpoint.spec.id;
    if (endpoint.spec.wire == providers::catalog::Wire::OllamaNative || memory.refused(provider, model))
        return without_tools(std::move(t.turn), t.request, t.token, client, endpoint, on_text, tools.video);

    t.input.definitions = turn_definitions(tools);
    for (;;) {
        // stream_chat_tools takes an empty buffer as the start of a round.
        t.buffer.clear();
        auto round = stream_chat_tools(t.input, t.buffer, t.shown, on_text, client, endpoint, t.request, t.token);
        if (!round) {
            if (is_tools_refusal(round.error())) {
                // Later turns with this provider and model then go straight to the plain path,
                // saving the refused request.
                memory.remember_refusal(provider, model);
                return without_tools(std::move(t.turn), t.request, t.token, client, endpoint, on_text, tools.video);
            }
            auto finished = std::move(t.turn).finish(err(std::move(round.error())));
            return err(std::move(finished.error()));
        }
        // Both joins must run before the text is moved into `kept` below.
        join(t.shown, round->text, true);
        join(t.stored, round->text, false);
        // Overwritten each round, so the turn reports only whether its last round was cut.
        t.truncated = round->truncated;
        if (round->calls.empty()) break;

        ToolRound kept{std::move(round->text), std::move(round->calls), {}, {}};
        for (const auto& call : kept.calls) {
            auto reply = answer_call(t, call, tools);
            // Replies and images are pushed once per call, keeping both lists in step with
            // `calls`; a call without images gets an empty entry.
            kept.replies.push_back(std::move(reply.text));
            kept.images.push_back(std::move(reply.images));
        }
        // The next request carries this round, which is how the model gets to see the replies.
        t.input.rounds.push_back(std::move(kept));
        // After a sixth round with calls no seventh request is sent, so the replies of that round
        // are kept but not sent to the model.
        if (t.input.rounds.size() >= kMaxRounds || t.parsed.accepted() >= parser::kMaxActions) break;
    }
    // A model may write its actions as fenced json blocks, as the prompt's examples do, even
    // though tools were offered: with no action call in the turn, they are read as the
    // tool-less path reads them, so they become cards rather than dead text.
    if (t.parsed.actions.empty() && t.parsed.rejections.empty()) {
        // Only the lists are taken over; finish_tools sets the text itself.
        Parsed blocks = parser::parse_response(t.shown, tools.video);
        t.parsed.actions = std::move(blocks.actions);
        t.parsed.paths = std::move(blocks.paths);
        t.parsed.rejections = std::move(blocks.rejections);
        t.parsed.unreadable = std::move(blocks.unreadable);
    }
    return finish_tools(t);
}

}  // namespace cw::chat::tools
