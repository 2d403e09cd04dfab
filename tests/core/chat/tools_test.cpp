/*
 * Checks how streamed fragments become whole tool calls, how the images of a round are captioned,
 * and which error bodies count as a refusal of tools.
 */
#include "core/chat/tools.h"

#include <gtest/gtest.h>

namespace cw::chat::tools {
namespace {

TEST(ToolCallAssembler, KeepsFirstIdAndNameAppendsArgumentsInArrivalOrder) {
    ToolCallAssembler a;
    ASSERT_TRUE(a.push(5, "call_a", "cut", "{\"fr"));
    ASSERT_TRUE(a.push(2, std::nullopt, "probe", std::nullopt));
    ASSERT_TRUE(a.push(5, "other", "other", "om\":1}"));
    // Empty strings count as absent: they neither clear the name probe nor become the call's id.
    ASSERT_TRUE(a.push(2, "", "", "{}"));
    auto calls = std::move(a).finish();
    ASSERT_EQ(calls.size(), 2u);
    // Calls come out by first arrival, not by index, so 5 precedes 2; the made-up call_1 takes its
    // number from the position in this list.
    EXPECT_EQ(calls[0], (ToolCall{"call_a", "cut", "{\"from\":1}"}));
    EXPECT_EQ(calls[1], (ToolCall{"call_1", "probe", "{}"}));
}

TEST(ToolCallAssembler, RefusesTheSixtyFifthCall) {
    ToolCallAssembler a;
    // Indices rise in sevens, so the limit has to count calls, not the highest index, and 1 stays
    // unused for the refused push.
    for (std::uint64_t i = 0; i < kMaxToolCalls; ++i) ASSERT_TRUE(a.push(i * 7, std::nullopt, "t", std::nullopt));
    EXPECT_TRUE(a.push(0, std::nullopt, std::nullopt, "more"));  // a known index still takes fragments
    auto r = a.push(1, std::nullopt, "t", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unreadable answer: an answer with too many tool calls");
}

TEST(ToolRound, ImagesCaptionNamesEachCallOnce) {
    ToolRound r;
    r.calls = {{"1", "frame", ""}, {"2", "probe", ""}, {"3", "frame", ""}};
    r.replies = {"a", "b", "c"};
    EXPECT_EQ(r.images_caption(), std::nullopt);
    // One inner list per call; probe returned no image, so the caption leaves it out.
    r.images = {{{"at 1 s", {}}}, {}, {{"at 2 s", {}}, {"at 3 s", {}}}};
    EXPECT_EQ(r.images_caption(), "Images returned by frame, in order: at 1 s, at 2 s, at 3 s");
}

TEST(ToolRefusal, RecognisedInErrorBodies) {
    EXPECT_TRUE(body_refuses_tools(R"({"error":{"message":"This model does not support Tools"}})"));
    EXPECT_TRUE(body_refuses_tools("No endpoints found that support tool use"));
    EXPECT_TRUE(body_refuses_tools("Function calling is NOT ENABLED for this model"));
    EXPECT_FALSE(body_refuses_tools("tool result is too long"));
    EXPECT_FALSE(body_refuses_tools("the model is not supported"));
    // A byte that is invalid in UTF-8 must not stop the match.
    EXPECT_TRUE(body_refuses_tools("\xff tool unsupported"));
}

}  // namespace
}  // namespace cw::chat::tools
