// The pieces of a tool-calling turn that the wire formats read and write: the calls a model
// streams, the earlier rounds of the turn, and the recognition of a server that refuses tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ffmpeg/catalog.h"
#include "core/providers/error.h"
#include "core/providers/message.h"
#include "core/result.h"

namespace cw::chat::tools {

inline constexpr std::size_t kMaxToolCalls = 64;

struct ToolCall {
    std::string id;
    std::string name;
    std::string arguments;  // the JSON text of the arguments as streamed, possibly empty

    // The arguments as a JSON object: blank text is an empty object; anything but an object
    // (invalid JSON, an array, a number, nesting deeper than the strict reader's limit) is none.
    std::optional<nlohmann::json> arguments_object() const;
    bool operator==(const ToolCall&) const = default;
};

struct ToolImage {
    std::string label;  // what the picture shows
    providers::ImageData image;
};

// One earlier round of the turn: what the assistant said and called, and the replies.
struct ToolRound {
    std::string text;
    std::vector<ToolCall> calls;
    std::vector<std::string> replies;             // one per call, in call order
    std::vector<std::vector<ToolImage>> images;   // per reply; may be shorter than the replies

    // "Images returned by {names}, in order: {labels}", or nothing when no call returned one.
    std::optional<std::string> images_caption() const;
};

// What a tool-enabled request adds to its body: the definitions ("name", "description",
// "parameters") and the rounds so far.
struct ToolInput {
    std::vector<nlohmann::json> definitions;
    std::vector<ToolRound> rounds;
};

// Collects the streamed fragments of one answer's tool calls, keyed by call index.
class ToolCallAssembler {
public:
    Result<void, providers::ProviderError> push(std::uint64_t index, std::optional<std::string_view> id,
                                                std::optional<std::string_view> name,
                                                std::optional<std::string_view> arguments);
    // The calls in the order their indexes first arrived; an empty id becomes "call_{position}".
    std::vector<ToolCall> finish() &&;

private:
    std::vector<std::pair<std::uint64_t, ToolCall>> entries_;
};

// The answerer of the two reading tools, "ffmpeg_help" and "recipe": the located ffmpeg and its
// capability catalogue.
struct FfmpegHelp {
    std::filesystem::path ffmpeg;
    std::shared_ptr<const ffmpeg::catalog::Catalog> catalog;

    // None when the catalogue lists no encoder and no filter: the reading tools are then
    // neither offered nor answered.
    static std::optional<FfmpegHelp> make(std::filesystem::path ffmpeg,
                                          std::shared_ptr<const ffmpeg::catalog::Catalog> catalog);
    // The reply to one "ffmpeg_help" call; blocks on ffmpeg, which stops when `stop` fires.
    std::string answer(const ToolCall& call, std::stop_token stop) const;
};

// Whether an error body says the model or server does not take tools.
bool body_refuses_tools(std::string_view body);

}  // namespace cw::chat::tools
