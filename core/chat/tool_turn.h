// One chat turn in which the model may call tools: rounds of requests until the model answers
// without calling one or a limit is reached, every call answered inside the turn. Action calls
// are never run here: each becomes the fenced json block the model could have written, checked
// by the answer parser; the accepted ones go to the dispatcher after the turn.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chat/parser.h"
#include "core/chat/perception.h"
#include "core/chat/perception_memory.h"
#include "core/chat/session.h"
#include "core/chat/tool_round.h"
#include "core/chat/tools.h"
#include "core/ffmpeg/catalog.h"
#include "core/ffmpeg/probe.h"
#include "core/net/client.h"
#include "core/providers/endpoint.h"
#include "core/result.h"

namespace cw::chat::tools {

inline constexpr std::size_t kMaxRounds = 6;

struct ToolReply {
    std::string text;
    std::vector<ToolImage> images;
};

struct ToolTurn {
    std::string text;       // shown to the user
    parser::Parsed parsed;  // the turn's accepted actions and refusals, in call order
    std::vector<ToolRound> rounds;
    bool tools_used = false;
    bool truncated = false;

    // The action calls as fenced json blocks, shown in place of a blank answer.
    std::string actions_text() const;
};

// The (provider id, model) pairs that refused tools during this program run.
class ToolMemory {
public:
    bool refused(std::string_view provider, std::string_view model) const;
    void remember_refusal(std::string_view provider, std::string_view model);

private:
    mutable std::mutex mutex_;
    std::set<std::pair<std::string, std::string>, std::less<>> pairs_;
};

// The text of a "recipe" call; filled by the caller from the recipe table.
using RecipeFn = std::function<std::string(const ToolCall& call)>;

// What a turn may answer besides the action tools, and who hears of its progress.
struct TurnTools {
    std::optional<std::filesystem::path> video;
    std::function<void(const perception::Activity&)> on_activity;
    std::function<void(const perception::Measures&)> on_measures;
    std::optional<FfmpegHelp> help;          // offers "ffmpeg_help" and "recipe"
    RecipeFn recipe;                         // answers "recipe" when `help` is given
    const perception::Perception* perception = nullptr;
    // The installed ffmpeg's catalogue: each ffmpeg call is put to the command gate inside the
    // turn, so a refused command is answered with the gate's sentence and the model can mend it
    // before the turn ends. None: the card's own check is the first to say.
    std::shared_ptr<const ffmpeg::catalog::Catalog> catalog;
    // The loaded video's probed length, which the card's check holds a cut's start against.
    std::optional<ffmpeg::probe::Duration> duration;
};

// Blocking; run it in the turn's runtime task. The session's system prompt is already set.
Result<ToolTurn, session::SessionError> send_with_tools(ChatSession& session, ToolMemory& memory,
                                                        const net::HttpClient& client,
                                                        const providers::Endpoint& endpoint, std::string_view model,
                                                        std::string user_text,
                                                        std::vector<providers::ImageData> images,
                                                        const providers::stream::TextFn& on_text,
                                                        const TurnTools& tools);

// The definitions offered in every round: actions, then the reading tools, then perception.
std::vector<nlohmann::json> turn_definitions(const TurnTools& tools);

// One action call checked as the block it stands for: the block (when there is one) and the
// reply. Accepted actions and refusals go into `parsed`. With a catalogue, an ffmpeg command
// the card's check would refuse (the gate, or with `duration` a start past the video's end) is
// answered with that sentence; it stays among the actions, so its card shows the same refusal
// to the user, but is listed in `gate_refused` and not counted as accepted.
std::pair<std::optional<std::string>, std::string> read_call(
    const ToolCall& call, const std::optional<std::filesystem::path>& video, parser::Parsed& parsed,
    const ffmpeg::catalog::Catalog* catalog = nullptr,
    const std::optional<ffmpeg::probe::Duration>& duration = std::nullopt);
// Records the refusal and returns its reply "rejected: {}".
std::string reject(parser::Parsed& parsed, std::string_view action, parser::RejectReason reason);
// Compact JSON, members in byte order, backquotes as \u0060, fenced as a json block.
std::string json_block(const nlohmann::json& value);

}  // namespace cw::chat::tools
