#include "core/providers/catalog.h"

#include <array>

namespace cw::providers::catalog {
namespace {

constexpr std::array<ProviderSpec, 16> kEntries{{
    {0, "openai"},
    {1, "anthropic"},
    {2, "gemini"},
    {3, "grok"},
    {4, "ollama"},
    {std::nullopt, "ollama_cloud"},
    {std::nullopt, "openrouter"},
    {std::nullopt, "huggingface"},
    {std::nullopt, "mistral"},
    {std::nullopt, "deepseek"},
    {std::nullopt, "groq"},
    {std::nullopt, "together"},
    {std::nullopt, "fireworks"},
    {std::nullopt, "cerebras"},
    {std::nullopt, "lmstudio"},
    {std::nullopt, "openai_compatible"},
}};

}  // namespace

std::span<const ProviderSpec> entries() { return kEntries; }

}  // namespace cw::providers::catalog
