/*
 * Joins streamed tool-call fragments into whole calls and reads the results back. While an answer
 * streams, push gathers the pieces under their call index; finish then gives the calls up, and
 * arguments_object parses a call's text, which is complete JSON only after the last fragment. The
 * image caption, the catalogue check and the refusal test use none of the assembler's state.
 */
#include "core/chat/tools.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json_strict.h"
#include "core/utf8.h"

namespace cw::chat::tools {

std::optional<nlohmann::json> ToolCall::arguments_object() const {
    const std::string_view text = utf8::trim(arguments);
    // A call that needs no arguments may stream no text, which is not valid JSON, so blank text is
    // answered before the parser.
    if (text.empty()) return nlohmann::json::object();
    json_strict::Options options;
    // A key the model repeats does not cost it the whole call.
    options.refuse_duplicates = false;
    auto value = json_strict::parse(text, options);
    if (!value || !value->is_object()) return std::nullopt;
    return std::move(*value);
}

std::optional<FfmpegHelp> FfmpegHelp::make(std::filesystem::path ffmpeg,
                                           std::shared_ptr<const ffmpeg::catalog::Catalog> catalog) {
    // The null test comes first because the others dereference the catalogue; one non-empty list
    // is enough.
    if (!catalog || (catalog->encoders.empty() && catalog->filters.empty())) return std::nullopt;
    return FfmpegHelp{std::move(ffmpeg), std::move(catalog)};
}

std::optional<std::string> ToolRound::images_caption() const {
    std::vector<std::string_view> names;
    std::vector<std::string_view> labels;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].empty()) continue;
        // Names are listed once but labels every time: two calls of "shot" with labels a and b, c
        // give "Images returned by shot, in order: a, b, c".
        if (i < calls.size() && std::find(names.begin(), names.end(), calls[i].name) == names.end())
            names.push_back(calls[i].name);
        for (const auto& img : images[i]) labels.push_back(img.label);
    }
    if (labels.empty()) return std::nullopt;
    return fmt::format("Images returned by {}, in order: {}", fmt::join(names, ", "), fmt::join(labels, ", "));
}

Result<void, providers::ProviderError> ToolCallAssembler::push(std::uint64_t index,
                                                               std::optional<std::string_view> id,
                                                               std::optional<std::string_view> name,
                                                               std::optional<std::string_view> arguments) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == index; });
    if (it == entries_.end()) {
        // The limit counts distinct indexes: with 64 entries held, more text for a known index is
        // still taken, and only a new index fails.
        if (entries_.size() >= kMaxToolCalls)
            return err(providers::ProviderError::unreadable("an answer with too many tool calls"));
        entries_.push_back({index, ToolCall{}});
        it = entries_.end() - 1;
    }
    ToolCall& call = it->second;
    // The first non-empty id and name stay, while argument pieces add up in arrival order.
    if (id && !id->empty() && call.id.empty()) call.id = *id;
    if (name && !name->empty() && call.name.empty()) call.name = *name;
    if (arguments) call.arguments.append(*arguments);
    return {};
}

std::vector<ToolCall> ToolCallAssembler::finish() && {
    std::vector<ToolCall> out;
    out.reserve(entries_.size());
    for (auto& [index, call] : entries_) {
        // The size before the push is the call's position, so a third call without an id becomes
        // "call_2".
        if (call.id.empty()) call.id = fmt::format("call_{}", out.size());
        out.push_back(std::move(call));
    }
    return out;
}

bool body_refuses_tools(std::string_view body) {
    std::string text = utf8::ascii_lower(utf8::lossy(body));
    auto has = [&](std::string_view s) { return text.find(s) != std::string::npos; };
    // Both a mention of tools and a refusal phrase are needed; "model not available" alone is
    // false.
    if (!has("tool") && !has("function calling")) return false;
    for (std::string_view s : {"not support", "unsupported", "not enabled", "not available", "not allowed",
                               "no endpoints"})
        if (has(s)) return true;
    return false;
}

}  // namespace cw::chat::tools
