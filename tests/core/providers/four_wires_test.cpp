// One conversation sent in all four wire formats: the bodies as the server receives them, and
// the answers read back through the one dispatch.
#include <gtest/gtest.h>

#include "core/providers/anthropic.h"
#include "core/providers/gemini.h"
#include "core/providers/models.h"
#include "core/providers/ollama.h"
#include "core/providers/openai_compat.h"
#include "core/providers/session.h"
#include "support/log_capture.h"
#include "support/model_server.h"

namespace cw::providers {
namespace {

using namespace std::chrono_literals;
using namespace cw::test::model;
using chat::tools::ToolInput;

const std::string kKey = "key-four-wires-6a4c2e0b8d6f4a2c0e8b6d4f2a0c";

const ChatRequest kConversation{
    "vision-model",
    {{Role::System, "You edit videos.", {}},
     {Role::User, "What is in this frame?", {ImageData::make("image/png", "png!")}},
     {Role::Assistant, "A title card.", {}},
     {Role::User, "Cut it.", {}}}};

ToolInput tool_input() {
    chat::tools::ToolRound round;
    round.text = "Measuring.";
    round.calls = {{"call_1", "measure_loudness", R"({"from":0})"}};
    round.replies = {"-23.1 LUFS"};
    return {{json{{"name", "measure_loudness"},
                  {"description", "Measures loudness"},
                  {"parameters", {{"type", "object"}, {"properties", {{"from", {{"type", "number"}}}}}}}}},
            {round}};
}

struct Wire {
    const char* id;
    const char* base_path;
    const char* path;
    Reply reply;
    const char* golden;
};

std::vector<Wire> wires() {
    return {
        {"openai", "/v1", "/v1/chat/completions",
         Reply::stream({sse(openai_text("Done")), sse(openai_finish("stop")), kDone}, 4),
         R"({"model":"vision-model","stream":true,"messages":[
            {"role":"system","content":"You edit videos."},
            {"role":"user","content":[{"type":"text","text":"What is in this frame?"},
                {"type":"image_url","image_url":{"url":"data:image/png;base64,cG5nIQ=="}}]},
            {"role":"assistant","content":"A title card."},
            {"role":"user","content":"Cut it."},
            {"role":"assistant","content":"Measuring.","tool_calls":[{"id":"call_1","type":"function",
                "function":{"name":"measure_loudness","arguments":"{\"from\":0}"}}]},
            {"role":"tool","tool_call_id":"call_1","content":"-23.1 LUFS"}],
            "tools":[{"type":"function","function":{"name":"measure_loudness","description":"Measures loudness",
                "parameters":{"type":"object","properties":{"from":{"type":"number"}}}}}]})"},
        {"anthropic", "/v1", "/v1/messages", Reply::stream({anthropic_start(), anthropic_text("Done"), anthropic_stop()}, 4),
         R"({"model":"vision-model","max_tokens":4096,"stream":true,"system":"You edit videos.","messages":[
            {"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"cG5nIQ=="}},
                {"type":"text","text":"What is in this frame?"}]},
            {"role":"assistant","content":"A title card."},
            {"role":"user","content":"Cut it."},
            {"role":"assistant","content":[{"type":"text","text":"Measuring."},
                {"type":"tool_use","id":"call_1","name":"measure_loudness","input":{"from":0}}]},
            {"role":"user","content":[{"type":"tool_result","tool_use_id":"call_1","content":"-23.1 LUFS"}]}],
            "tools":[{"name":"measure_loudness","description":"Measures loudness",
                "input_schema":{"type":"object","properties":{"from":{"type":"number"}}}}]})"},
        {"gemini", "/v1beta", "/v1beta/models/vision-model:streamGenerateContent",
         Reply::stream({sse(gemini_text("Done", "STOP"))}, 4),
         R"({"systemInstruction":{"parts":[{"text":"You edit videos."}]},"contents":[
            {"role":"user","parts":[{"text":"What is in this frame?"},{"inline_data":{"mime_type":"image/png","data":"cG5nIQ=="}}]},
            {"role":"model","parts":[{"text":"A title card."}]},
            {"role":"user","parts":[{"text":"Cut it."}]},
            {"role":"model","parts":[{"text":"Measuring."},{"functionCall":{"name":"measure_loudness","args":{"from":0}}}]},
            {"role":"user","parts":[{"functionResponse":{"name":"measure_loudness","response":{"result":"-23.1 LUFS"}}}]}],
            "tools":[{"functionDeclarations":[{"name":"measure_loudness","description":"Measures loudness",
                "parameters":{"type":"object","properties":{"from":{"type":"number"}}}}]}]})"},
        // The native Ollama wire takes no tools: the conversation goes without its tool round.
        {"ollama", "", "/api/chat", Reply::lines({ollama_chat("Do"), ollama_chat("ne", true)}, 4),
         R"({"model":"vision-model","stream":true,"messages":[
            {"role":"system","content":"You edit videos."},
            {"role":"user","content":"What is in this frame?","images":["cG5nIQ=="]},
            {"role":"assistant","content":"A title card."},
            {"role":"user","content":"Cut it."}]})"},
    };
}

TEST(FourWires, GoldenBodiesOfOneConversation) {
    auto c = net::HttpClient::with_redirect_policy({16 << 20, 2s, 10s}, std::nullopt).value();
    const ToolInput tools = tool_input();
    for (auto& w : wires()) {
        ModelServer server;
        server.on(w.path, w.reply);
        Endpoint e{server.url(w.base_path), std::nullopt, *catalog::find(w.id)};
        e.api_key.emplace(kKey);
        std::string wire = w.id;
        Result<stream::StreamedAnswer, ProviderError> r = err(ProviderError::cancelled());
        if (wire == "ollama")
            r = ollama::stream_chat_with(c, e, kConversation, {}, {}, {});
        else
            r = session::stream_chat_tools(c, e, kConversation, {}, {}, tools);
        ASSERT_TRUE(r) << wire << ": " << r.error().message();
        EXPECT_EQ(r->text, "Done") << wire;
        ASSERT_EQ(server.requests().size(), 1u) << wire;
        EXPECT_EQ(json::parse(server.requests()[0].body), json::parse(w.golden)) << wire;
        EXPECT_EQ(server.requests()[0].method, "POST");
        EXPECT_EQ(server.requests()[0].header("content-type"), "application/json");
    }
}

TEST(FourWires, OneDispatchReadsEveryFormat) {
    auto c = net::HttpClient::with_redirect_policy({16 << 20, 2s, 10s}, std::nullopt).value();
    for (auto& w : wires()) {
        ModelServer server;
        server.on(w.path, w.reply);
        Endpoint e{server.url(w.base_path), std::nullopt, *catalog::find(w.id)};
        e.api_key.emplace(kKey);
        std::string seen;
        int activity = 0;
        auto r = session::stream_chat_with_activity(c, e, kConversation, {}, [&](std::string_view f) { seen += f; },
                                                    [&] { ++activity; });
        ASSERT_TRUE(r) << w.id << ": " << r.error().message();
        EXPECT_EQ(r->text, "Done") << w.id;
        EXPECT_EQ(seen, "Done") << w.id;
        EXPECT_EQ(activity, 0) << w.id;
        EXPECT_FALSE(r->cut_by_length) << w.id;
        const std::string_view id = w.id;
        const char* header = id == "openai" ? "authorization" : id == "anthropic" ? "x-api-key" : "x-goog-api-key";
        EXPECT_TRUE(id == "ollama" ? server.key_nowhere(kKey) : server.key_only_in(header, kKey)) << id;

        std::stop_source fired;
        fired.request_stop();
        EXPECT_EQ(session::stream_chat(c, e, kConversation, fired.get_token(), {}).error(), ProviderError::cancelled());
        EXPECT_EQ(server.requests().size(), 1u) << w.id;
    }
}

// However long a server asks a chat request to wait, the wait reported is at most an hour.
TEST(FourWires, RetryAfterIsCappedAtAnHourOnEveryWire) {
    auto c = net::HttpClient::with_redirect_policy({16 << 20, 2s, 10s}, std::nullopt).value();
    for (auto& w : wires()) {
        for (const char* asked : {"99999", "Fri, 31 Dec 9999 23:59:59 GMT"}) {
            ModelServer server;
            server.on(w.path, Reply::error(429, "{}", {{"Retry-After", asked}}));
            Endpoint e{server.url(w.base_path), std::nullopt, *catalog::find(w.id)};
            e.api_key.emplace(kKey);
            auto r = session::stream_chat(c, e, kConversation, {}, {});
            ASSERT_FALSE(r) << w.id;
            EXPECT_EQ(r.error(), ProviderError::rate_limited(stream::kMaxRetryDelay)) << w.id << " " << asked;
            EXPECT_EQ(r.error().message(), "rate limited (HTTP 429), retry in 3600 s") << w.id;
        }
    }
}

// Every wire that sends a key names its provider to the client, which refuses the request when
// the key would cross the network in the clear: the environment's proxy, one of our servers,
// sees nothing, and the log names the provider but not the key. The custom server takes the key
// only when one is given: without one its request goes out.
TEST(FourWires, KeyOverPlainHttpIsRefusedBeforeAnyConnection) {
    auto& logs = cw::test::fresh_log_capture();
    ModelServer proxy;
    proxy.on("/v1/models", Reply::json_body(json{{"data", json::array({json{{"id", "m"}}})}}));
    for (const char* v : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
    ::setenv("http_proxy", proxy.url("/").c_str(), 1);
    auto c = net::HttpClient::with_redirect_policy({16 << 20, 5s, 10s}, std::nullopt).value();
    for (const char* id : {"openai", "anthropic", "gemini", "openai_compatible"}) {
        const auto& spec = *catalog::find(id);
        Endpoint e{fmt::format("http://{}.clipwright-warning.invalid/v1", id), std::nullopt, spec};
        e.api_key.emplace(kKey);
        for (int i = 0; i < 2; ++i) {
            auto chat = session::stream_chat(c, e, kConversation, {}, {});
            ASSERT_FALSE(chat) << id;
            EXPECT_EQ(chat.error().kind, ProviderError::Kind::Network) << id;
            EXPECT_EQ(chat.error().net.kind, net::NetError::Kind::KeyInClear) << id;
        }
        auto listed = models::list_models(c, e, {});
        ASSERT_FALSE(listed) << id;
        EXPECT_EQ(listed.error().net.kind, net::NetError::Kind::KeyInClear) << id;
        const auto line = fmt::format("the API key of {} was not sent to http://{}.clipwright-warning.invalid:80: ",
                                      spec.name, id);
        EXPECT_EQ(logs.count_containing(line), 1u) << id;
    }
    EXPECT_TRUE(proxy.requests().empty());
    Endpoint keyless{"http://openai_compatible.clipwright-warning.invalid/v1", std::nullopt,
                     *catalog::find("openai_compatible")};
    EXPECT_EQ(models::list_models(c, keyless, {}).value(), std::vector<std::string>{"m"});
    ::unsetenv("http_proxy");
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(proxy.key_nowhere(kKey));
    EXPECT_EQ(logs.count_containing("plain http to another machine"), 4u);
    EXPECT_TRUE(log_free_of(kKey));
}

}  // namespace
}  // namespace cw::providers
