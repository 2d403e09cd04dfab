#include "support/script_chat_server.h"

#include <nlohmann/json.hpp>

namespace cw::test {

namespace {

using nlohmann::json;

std::string block(const json& action) { return "\n```json\n" + action.dump() + "\n```\n"; }

json ffmpeg(std::string_view arguments, std::string_view output, std::string_view description) {
    return {{"action", "ffmpeg"}, {"arguments", arguments}, {"output", output}, {"description", description}};
}

}  // namespace

ScriptChatServer::ScriptChatServer() {
    server_.on("/v1/chat/completions", [](const HttpRequest& req) {
        using namespace model;
        return Reply::stream({sse(openai_text(answer_to(model::newest_question(req.body)))), sse(openai_finish("stop")), kDone},
                             64);
    });
}

std::string ScriptChatServer::answer_to(std::string_view q) {
    if (q.find(kFailingMark) != std::string_view::npos)
        return "The video has no subtitle stream to map; this keeps only its first second." +
               block(ffmpeg(kRepairedArguments, "retry.mp4", "Keep the first second"));
    if (q.find("Seek the video to two seconds") != std::string_view::npos)
        return "Going to 2 s, and here is the first second as its own file." +
               block({{"action", "vlc_navigate"}, {"command", "seek"}, {"position", "00:00:02"}}) +
               block(ffmpeg(kCutArguments, "cut.mp4", "Keep the first second"));
    if (q.find("Cut the first second of the video") != std::string_view::npos)
        return "This keeps the first second with its subtitles." +
               block(ffmpeg(kFailingArguments, "retry.mp4", "Keep the first second with its subtitles"));
    if (q.find("Cut the video from 1:00 to 2:00") != std::string_view::npos)
        return "The video is shorter than one minute, so there is nothing between 1:00 and 2:00 to cut.";
    return "This server answers only the scripted questions.";
}

}  // namespace cw::test
