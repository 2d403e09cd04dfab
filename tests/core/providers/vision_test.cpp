/*
 * Two tests pin how a provider and a model name together decide whether pictures may be sent. The
 * first fixes the three-way verdict of supports_vision, the second how tool_images_allowed answers
 * with a plain yes or no for the same kind of names. The point where they part is Unknown, which
 * is let through for some providers and held back for others.
 */
#include "core/providers/vision.h"

#include <gtest/gtest.h>

namespace cw::providers::vision {
namespace {

using V = VisionSupport;

TEST(Vision, VerdictsByProviderAndName) {
    struct Case {
        const char* provider;
        const char* model;
        V verdict;
    };
    // Blanks around the name and its letter case do not count, so " GPT-4o-mini " is Yes, while a
    // name of blanks alone is Unknown. Under openrouter the name may carry a vendor prefix.
    const Case cases[] = {
        {"openai", " GPT-4o-mini ", V::Yes},
        {"openai", "gpt-4", V::No},
        {"openai", "gpt-4-1106-preview", V::Unknown},
        {"openai", "o3-mini", V::Yes},
        {"anthropic", "claude-3-5-haiku-latest", V::Yes},
        {"anthropic", "claude-2.1", V::No},
        {"anthropic", "claude-instant-1.2", V::No},
        {"gemini", "gemini-2.5-flash", V::Yes},
        {"gemini", "gemini-pro", V::Unknown},
        {"ollama", "llava:13b", V::Yes},
        {"ollama", "qwen2.5-vl:7b", V::Yes},
        {"ollama", "llama3.1", V::Unknown},
        {"openrouter", "openai/gpt-4o", V::Yes},
        {"openrouter", "openai/gpt-3.5-turbo", V::No},
        {"openrouter", "anthropic/claude-sonnet-4", V::Yes},
        {"groq", "llama-3.3-70b-versatile", V::Unknown},
        {"no-such-provider", "claude-3-opus", V::Yes},
        {"grok", "grok-3", V::Unknown},
        {"grok", "grok-2-vision-1212", V::Yes},
        // The name rules of one entry do not apply on another named entry.
        {"grok", "gpt-4o", V::Unknown},
        {"openai", "", V::Unknown},
        {"anthropic", "   ", V::Unknown},
        // Unicode lower case before matching.
        {"ollama", "LLAVA\xC3\x84", V::Yes},
    };
    for (const auto& c : cases)
        EXPECT_EQ(supports_vision(c.provider, c.model), c.verdict) << c.provider << " / " << c.model;
}

TEST(Vision, ToolImagesOnUnknownOnlyForTheThreeBigServices) {
    EXPECT_TRUE(tool_images_allowed("gemini", "gemini-pro"));
    EXPECT_TRUE(tool_images_allowed("groq", "llava-v1.5"));
    EXPECT_FALSE(tool_images_allowed("groq", "llama-3.3-70b-versatile"));
    // A No is final even where Unknown passes: gpt-4 is refused and gpt-4-1106-preview, Unknown in
    // the table above, is allowed.
    EXPECT_FALSE(tool_images_allowed("openai", "gpt-4"));
    EXPECT_TRUE(tool_images_allowed("openai", "gpt-4-1106-preview"));
}

}  // namespace
}  // namespace cw::providers::vision
