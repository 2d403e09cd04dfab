/*
 * Checks the parts a tool-calling turn is built from, with no model server involved. Fragments are
 * assembled into calls, whose arguments are then read as one JSON object; pictures are captioned
 * by the calls that returned them, and an error body is judged by its wording. The tests share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "core/chat/tools.h"

namespace cw::chat::tools {
namespace {

using nlohmann::json;

TEST(ToolCallArguments, OnlyAnObjectOrBlankText) {
    struct Case {
        const char* text;
        std::optional<json> object;
    };
    // Blank text counts as an empty object, and a no-break space is blank too. Of duplicate keys
    // the last one wins. Valid JSON that is not an object, a cut-off text and a second value after
    // the first all give none.
    const Case cases[] = {
        {"", json::object()},
        {" \n\u00a0", json::object()},
        {R"( {"a": 1, "a": 2} )", json{{"a", 2}}},
        {"[1]", std::nullopt},
        {"3", std::nullopt},
        {R"("text")", std::nullopt},
        {"{\"a\":", std::nullopt},
        {"not json", std::nullopt},
        {"{} {}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ((ToolCall{"id", "t", c.text}.arguments_object()), c.object) << c.text;
}

TEST(ToolCallArguments, NestingPastTheStrictLimitIsNone) {
    // The object is itself one level, so levels - 1 arrays go inside it: nested(128) is an object
    // around 127 arrays, and one more array is refused.
    const auto nested = [](std::size_t levels) {
        return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_TRUE((ToolCall{"id", "t", nested(128)}.arguments_object()));
    EXPECT_FALSE((ToolCall{"id", "t", nested(129)}.arguments_object()));
    EXPECT_FALSE((ToolCall{"id", "t", nested(100'000)}.arguments_object()));
}

TEST(ToolCallAssembler, FragmentsByIndexUpToTheLimit) {
    ToolCallAssembler a;
    ASSERT_TRUE(a.push(5, std::nullopt, "look_at", "{\"at\":"));
    ASSERT_TRUE(a.push(2, std::nullopt, std::nullopt, "{}"));
    ASSERT_TRUE(a.push(5, "late-id", "other", "1}"));
    ASSERT_TRUE(a.push(2, std::nullopt, "analyze", ""));
    // Indexes 5 and 2 already hold two places, so kMaxToolCalls - 2 new indexes fill the assembler
    // exactly.
    for (std::uint64_t i = 100; i < 100 + kMaxToolCalls - 2; ++i) ASSERT_TRUE(a.push(i, std::nullopt, "t", std::nullopt));
    EXPECT_FALSE(a.push(99, std::nullopt, "t", std::nullopt));  // one index past the limit
    EXPECT_TRUE(a.push(2, std::nullopt, std::nullopt, " "));    // a known index still takes fragments
    const auto calls = std::move(a).finish();
    ASSERT_EQ(calls.size(), kMaxToolCalls);
    // Calls come out in the order their indexes were first seen, so 5 precedes 2. A late id is
    // still taken, but the first name stands; a call without an id is named after its position.
    EXPECT_EQ(calls[0], (ToolCall{"late-id", "look_at", "{\"at\":1}"}));
    EXPECT_EQ(calls[1], (ToolCall{"call_1", "analyze", "{} "}));
    EXPECT_EQ(calls[63].id, "call_63");
}

TEST(ToolRound, CaptionOfTheRoundsPictures) {
    ToolRound r;
    r.calls = {{"1", "look_at", ""}, {"2", "read_transcript", ""}, {"3", "look_at", ""}};
    r.replies = {"a", "b", "c"};
    // One list of pictures per call, in call order. The second call has none, and look_at is named
    // once although two calls returned pictures.
    r.images = {{{"00:00:01.000", {}}, {"00:00:02.000", {}}}, {}, {{"00:00:03.000", {}}, {"00:00:04.000", {}}}};
    EXPECT_EQ(r.images_caption(),
              "Images returned by look_at, in order: 00:00:01.000, 00:00:02.000, 00:00:03.000, 00:00:04.000");
    r.images = {{}, {}, {}};
    EXPECT_EQ(r.images_caption(), std::nullopt);
}

TEST(ToolRefusal, ErrorBodiesThatRefuseTools) {
    struct Case {
        const char* body;
        bool refuses;
    };
    // Mentioning tools is not enough, and neither is a bare "not supported": the body has to say
    // both. Letter case does not matter.
    const Case cases[] = {
        {R"({"error":{"message":"This model does not support tools"}})", true},
        {"FUNCTION CALLING IS NOT ENABLED FOR THIS MODEL", true},
        {R"({"error":"tool_choice is unsupported"})", true},
        {"No endpoints found that support tool use", true},
        {"tools are not allowed here", true},
        {"the feature is not supported", false},
        {R"({"error":"invalid tools field"})", false},
        {"rate limit reached for tool calls", false},
    };
    for (const auto& c : cases) EXPECT_EQ(body_refuses_tools(c.body), c.refuses) << c.body;
}

TEST(FfmpegHelp, OnlyWithEncodersOrFilters) {
    auto empty = std::make_shared<const ffmpeg::catalog::Catalog>();
    EXPECT_FALSE(FfmpegHelp::make("/usr/bin/ffmpeg", empty));
    EXPECT_FALSE(FfmpegHelp::make("/usr/bin/ffmpeg", nullptr));
    ffmpeg::catalog::Catalog with_filter;
    with_filter.filters.push_back({"scale", "", {}, ""});
    auto help = FfmpegHelp::make("/usr/bin/ffmpeg", std::make_shared<const ffmpeg::catalog::Catalog>(with_filter));
    ASSERT_TRUE(help);
    EXPECT_EQ(help->ffmpeg, "/usr/bin/ffmpeg");
    ffmpeg::catalog::Catalog with_encoder;
    with_encoder.encoders.push_back({"libx264", "", {}, ""});
    EXPECT_TRUE(FfmpegHelp::make("ffmpeg", std::make_shared<const ffmpeg::catalog::Catalog>(with_encoder)));
}

}  // namespace
}  // namespace cw::chat::tools
