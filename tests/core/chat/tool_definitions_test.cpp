// The action tools as the model receives them: the definitions against a reviewed golden
// copy, and the same definitions inside the request bodies of the three wire formats that
// take tools, as the scripted model server receives them.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/chat/actions.h"
#include "core/providers/anthropic.h"
#include "core/providers/gemini.h"
#include "core/providers/openai_compat.h"
#include "core/providers/session.h"
#include "support/model_server.h"

namespace cw::chat::actions {
namespace {

using namespace std::chrono_literals;
using namespace cw::test::model;
using nlohmann::json;

// The macro and the path are joined into one literal at compile time. If the file cannot be
// opened, the text stays empty and json::parse throws, so a missing copy fails the test.
json golden() {
    std::ifstream in(CLIPWRIGHT_TEST_DIR "/core/chat/tool_definitions.golden.json");
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

TEST(ToolDefinitions, MatchTheReviewedGoldenCopy) {
    const json expected = golden();
    const json actual = tool_definitions();
    // Comparing parsed values ignores the layout and member order of the golden file, which is why
    // the order is tested separately below, on the dumped text.
    EXPECT_EQ(actual, expected) << actual.dump(2);
    // Members in byte order of their names, as the text the model reads.
    EXPECT_TRUE(actual[0].dump().starts_with(R"({"description":"Run ffmpeg on the loaded video)"));
    EXPECT_NE(actual[0].dump().find(R"(…).","name":"ffmpeg","parameters":{"properties":{"arguments":)"), std::string::npos);
}

TEST(ToolDefinitions, EveryToolTakingWireCarriesThemWhole) {
    auto client = net::HttpClient::with_redirect_policy({16 << 20, 2s, 10s}, std::nullopt).value();
    const providers::ChatRequest request{"m", {{providers::Role::User, "Cut it.", {}}}};
    const chat::tools::ToolInput input{tool_definitions(), {}};
    const json defs = golden();

    struct Wire {
        const char* id;
        const char* base;
        const char* path;
        Reply reply;
    };
    const Wire wires[] = {
        {"openai", "/v1", "/v1/chat/completions", Reply::stream({sse(openai_text("ok")), sse(openai_finish("stop")), kDone})},
        {"anthropic", "/v1", "/v1/messages", Reply::stream({anthropic_start(), anthropic_text("ok"), anthropic_stop()})},
        {"gemini", "/v1beta", "/v1beta/models/m:streamGenerateContent", Reply::stream({sse(gemini_text("ok", "STOP"))})},
    };
    for (const auto& w : wires) {
        // A new server for each wire keeps its request list down to that wire's single request,
        // which the index 0 below relies on.
        ModelServer server;
        server.on(w.path, w.reply);
        providers::Endpoint e{server.url(w.base), secret_text::ApiKey("key-test-0123456789"), *providers::catalog::find(w.id)};
        // As a string_view the id is compared by its characters; w.id itself is a plain pointer.
        const std::string_view id = w.id;
        auto r = providers::session::stream_chat_tools(client, e, request, {}, {}, input);
        ASSERT_TRUE(r) << id << ": " << r.error().message();
        ASSERT_EQ(server.requests().size(), 1u) << id;

        json expected = json::array();
        // The expected shape is built from the golden copy: OpenAI wraps each definition in a
        // function object, Anthropic takes the parameters under the name input_schema, and Gemini
        // takes bare declarations.
        for (const json& d : defs) {
            if (id == "openai") expected.push_back({{"type", "function"}, {"function", d}});
            if (id == "anthropic")
                expected.push_back({{"name", d["name"]}, {"description", d["description"]}, {"input_schema", d["parameters"]}});
            if (id == "gemini") {
                json decl = {{"name", d["name"]}, {"description", d["description"]}};
                // On this wire a tool without properties is expected to have no parameters member
                // at all, not an empty schema.
                if (!d["parameters"]["properties"].empty()) decl["parameters"] = d["parameters"];
                expected.push_back(std::move(decl));
            }
        }
        const json body = json::parse(server.requests()[0].body);
        // Gemini receives the declarations inside a single entry of tools, while on the other two
        // wires the tools array is itself the list.
        EXPECT_EQ(id == "gemini" ? body["tools"][0]["functionDeclarations"] : body["tools"], expected) << id;
    }
}

}  // namespace
}  // namespace cw::chat::actions
