// The chat server of scripted runs: a real HTTP server on 127.0.0.1 that speaks the OpenAI
// chat-completions stream and answers the built-in scenarios' questions from a fixed table,
// keyed on the newest user message; a request that offers tools gets the actions as tool calls,
// any other the actions as fenced json blocks. Its base address is what CLIPWRIGHT_SCRIPT_LLM_URL names.
//
//   "Seek the video to two seconds"     a seek to 2 s and a cut writing "cut.mp4"
//   "Cut the first second of the video" a command that fails (it maps a subtitle stream the
//                                       video does not have) writing "retry.mp4"
//   a repair request quoting that command  the repaired command, writing "retry.mp4"
//   "Cut the video from 1:00 to 2:00"   a plain answer
//   anything else                        a plain answer that says so
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/model_server.h"

namespace cw::test {

class ScriptChatServer {
public:
    // The ffmpeg arguments of the three commands (between the input and the output).
    static constexpr std::string_view kCutArguments = "-t 1 -c copy";
    static constexpr std::string_view kFailingArguments = "-t 1 -map 0:s:7 -c copy";
    static constexpr std::string_view kRepairedArguments = "-t 1 -c copy";
    // What a repair request quotes of the failed command (its error output and the command).
    static constexpr std::string_view kFailingMark = "0:s:7";

    ScriptChatServer();

    // "http://127.0.0.1:PORT/v1"
    std::string base_url() const { return server_.url("/v1"); }
    // The newest user message of each request, in arrival order.
    std::vector<std::string> questions() const { return server_.questions(); }

    // The answer to a conversation whose newest user message is `question`: its prose and its
    // actions (JSON objects with their "action" member).
    struct Answer {
        std::string prose;
        std::vector<nlohmann::json> actions;
    };
    static Answer answer_to(std::string_view question);

private:
    model::ModelServer server_;
};

}  // namespace cw::test
