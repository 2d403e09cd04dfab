// The "ffmpeg_help" answerer: the help reader runs as a blocking step and stops through its
// cancel flag, set when the turn's token fires or when the answer is abandoned.
#include <exception>

#include "core/cancel.h"
#include "core/chat/tools.h"
#include "core/ffmpeg/help.h"
#include "core/log.h"
#include "core/runtime.h"

namespace cw::chat::tools {

namespace {
constexpr std::string_view kTarget = "cw::chat::tool_turn";

// Sets the flag when the token fires, and when the guard goes.
struct HelpCancel {
    CancelFlag flag = make_cancel_flag();
    std::stop_callback<std::function<void()>> watcher;
    explicit HelpCancel(std::stop_token stop)
        : watcher(std::move(stop), [f = flag] { f->store(true, std::memory_order_release); }) {}
    ~HelpCancel() { flag->store(true, std::memory_order_release); }
};
}  // namespace

std::string FfmpegHelp::answer(const ToolCall& call, std::stop_token stop) const {
    const auto args = call.arguments_object();
    if (!args) return "error: the arguments are not a JSON object";
    const auto topic_member = args->find("topic");
    const std::string topic =
        topic_member != args->end() && topic_member->is_string() ? topic_member->get<std::string>() : std::string();
    std::optional<std::string> name;
    if (const auto n = args->find("name"); n != args->end() && n->is_string()) name = n->get<std::string>();

    HelpCancel guard(std::move(stop));
    try {
        auto text = runtime::blocking([&] { return ffmpeg::help::help(ffmpeg, *catalog, topic, name, guard.flag); });
        if (!text) return "error: " + text.error().message();
        return std::move(*text);
    } catch (const std::exception& e) {
        log::warn(kTarget, "chat: the ffmpeg help thread failed: {}", e.what());
        return "error: the help could not be read";
    }
}

}  // namespace cw::chat::tools
