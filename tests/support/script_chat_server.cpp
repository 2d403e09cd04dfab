/*
 * Answers chat requests by looking up the newest user message in a fixed table and wrapping the
 * result as an event stream. The constructor routes the completions path to reply_to, which calls
 * answer_to for prose and actions and then picks one of two wire forms. No conversation state is
 * kept here: whether the tool calls were already answered is read from the request itself.
 */
#include "support/script_chat_server.h"

#include <nlohmann/json.hpp>

namespace cw::test {

namespace {

using nlohmann::json;

std::string block(const json& action) { return "\n```json\n" + action.dump() + "\n```\n"; }

json ffmpeg(std::string_view arguments, std::string_view output, std::string_view description) {
    return {{"action", "ffmpeg"}, {"arguments", arguments}, {"output", output}, {"description", description}};
}

// Whether the request offers tools, and whether its newest message answers the tool calls
// of the round before.
bool offers_tools(const json& request) { return request.contains("tools") && request["tools"].is_array(); }
bool after_calls(const json& request) {
    // value returns a copy, which the const reference keeps alive to the end of the function; a
    // missing member gives an empty array and so false.
    const json& messages = request.value("messages", json::array());
    return messages.is_array() && !messages.empty() && messages.back().is_object() &&
           messages.back().value("role", "") == "tool";
}

// The answer as the model would send it: in a turn that offers tools, each action as a call of
// the tool of its name and then, once the calls are answered, a short close; otherwise each
// action as a fenced json block after the prose.
model::Reply reply_to(const HttpRequest& req) {
    using namespace model;
    // Parsing does not throw: a body that is no JSON gives a discarded value, which is not an
    // object and so takes the fenced branch below.
    const json request = json::parse(req.body, nullptr, false);
    const ScriptChatServer::Answer a = ScriptChatServer::answer_to(newest_question(req.body));
    std::vector<std::string> events;
    if (request.is_object() && offers_tools(request) && !a.actions.empty()) {
        // The round that brings tool results still has the same newest question, so without this
        // check the same calls would be sent again.
        if (after_calls(request)) {
            events = {sse(openai_text("Done.")), sse(openai_finish("stop")), kDone};
        } else {
            events.push_back(sse(openai_text(a.prose)));
            for (std::size_t i = 0; i < a.actions.size(); ++i) {
                // For the seek, name becomes vlc_navigate and arguments keep command and position,
                // sent as JSON text inside a string, as the protocol wants.
                json arguments = a.actions[i];
                const std::string name = arguments.value("action", "");
                arguments.erase("action");
                events.push_back(sse(openai_tool_calls(json::array(
                    {{{"index", i}, {"id", "call" + std::to_string(i)}, {"type", "function"},
                      {"function", {{"name", name}, {"arguments", arguments.dump()}}}}}))));
            }
            events.push_back(sse(openai_finish("tool_calls")));
            events.push_back(kDone);
        }
    } else {
        std::string text = a.prose;
        for (const json& action : a.actions) text += block(action);
        events = {sse(openai_text(text)), sse(openai_finish("stop")), kDone};
    }
    return Reply::stream(events, 64);
}

}  // namespace

ScriptChatServer::ScriptChatServer() { server_.on("/v1/chat/completions", reply_to); }

ScriptChatServer::Answer ScriptChatServer::answer_to(std::string_view q) {
    // Tested first, so a repair request that also repeats a scripted question gets the repaired
    // command and not the failing one again.
    if (q.find(kFailingMark) != std::string_view::npos)
        return {"The video has no subtitle stream to map; this keeps only its first second.",
                {ffmpeg(kRepairedArguments, "retry.mp4", "Keep the first second")}};
    if (q.find("Seek the video to two seconds") != std::string_view::npos)
        return {"Going to 2 s, and here is the first second as its own file.",
                {{{"action", "vlc_navigate"}, {"command", "seek"}, {"position", "00:00:02"}},
                 ffmpeg(kCutArguments, "cut.mp4", "Keep the first second")}};
    if (q.find("Cut the first second of the video") != std::string_view::npos)
        return {"This keeps the first second with its subtitles.",
                {ffmpeg(kFailingArguments, "retry.mp4", "Keep the first second with its subtitles")}};
    if (q.find("Cut the video from 1:00 to 2:00") != std::string_view::npos)
        return {"The video is shorter than one minute, so there is nothing between 1:00 and 2:00 to cut.", {}};
    return {"This server answers only the scripted questions.", {}};
}

}  // namespace cw::test
