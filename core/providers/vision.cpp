/*
 * Classifies a model as able, unable or undecided about taking pictures by looking for known
 * fragments in its lower-cased name. supports_vision resolves the provider through the catalogue,
 * which picks the fragment list to search; a provider without a list of its own is tried against
 * all of them. A small list of older names then separates No from Unknown. tool_images_allowed
 * turns the three answers into a yes or no, with the provider deciding the undecided case. No
 * state is kept between calls.
 */
#include "core/providers/vision.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include <unicode/uchar.h>

#include "core/providers/catalog.h"
#include "core/utf8.h"

namespace cw::providers::vision {
namespace {

using List = std::initializer_list<std::string_view>;

template <class Parts>
bool contains_any(std::string_view s, const Parts& parts) {
    return std::any_of(std::begin(parts), std::end(parts),
                       [&](std::string_view p) { return s.find(p) != std::string_view::npos; });
}
bool contains_any(std::string_view s, List parts) { return contains_any<List>(s, parts); }
bool starts_any(std::string_view s, List parts) {
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return s.starts_with(p); });
}

constexpr std::string_view kGrok[] = {"vision", "grok-4", "grok-2-vision"};
constexpr std::string_view kAnthropic[] = {"claude-3", "claude-sonnet-4", "claude-opus-4", "claude-haiku-4", "claude-4"};
constexpr std::string_view kGemini[] = {"gemini-1.5", "gemini-2", "gemini-exp"};

std::string_view last_part(std::string_view name) {
    auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Unicode lower case, code point by code point.
std::string lower(std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        // The loop counts on step moving pos forward even when it yields no code point; such bytes
        // are dropped from the result.
        auto cp = utf8::step(s, pos);
        if (!cp) continue;
        utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(*cp))));
    }
    return out;
}

}  // namespace

bool is_openai_vision(std::string_view n) {
    return contains_any(n, {"gpt-4o", "gpt-4.1", "gpt-4-turbo", "gpt-4-vision", "gpt-5", "chatgpt-4o"}) ||
           starts_any(n, {"o1", "o3", "o4"});
}

bool is_ollama_vision(std::string_view n) {
    return contains_any(n, {"llava", "llama3.2-vision", "llama-3.2-vision", "llama4", "llama-4", "bakllava",
                            "moondream", "minicpm-v", "qwen2-vl", "qwen2.5-vl", "gemma3", "gemma-3", "-vision",
                            "vision-"});
}

VisionSupport supports_vision(std::string_view provider_id, std::string_view model) {
    std::string name = lower(utf8::trim(model));
    if (name.empty()) return VisionSupport::Unknown;
    // A provider the catalogue does not know leaves id empty and so takes the last branch below.
    const ProviderSpec* spec = catalog::find(provider_id);
    std::string_view id = spec ? spec->id : std::string_view();
    bool yes;
    if (id == "grok") yes = contains_any(name, kGrok);
    else if (id == "anthropic") yes = contains_any(name, kAnthropic);
    else if (id == "openai") yes = is_openai_vision(name);
    else if (id == "gemini") yes = contains_any(name, kGemini);
    else if (id == "ollama") yes = is_ollama_vision(name);
    else {
        // Only the part after the last slash is tested here, since the "o1", "o3" and "o4" tests
        // look at the start: "openai/o3-mini" matches only once it is cut to "o3-mini".
        std::string_view last = last_part(name);
        yes = is_openai_vision(last) || contains_any(last, kGrok) || contains_any(last, kAnthropic) ||
              contains_any(last, kGemini) || is_ollama_vision(last);
    }
    if (yes) return VisionSupport::Yes;
    std::string_view last = last_part(name);
    // "gpt-4" must match whole, so that an unfamiliar "gpt-4-something" stays Unknown, while
    // "gpt-4-0613" is a No through its "gpt-4-0" prefix.
    if (last == "gpt-4" || starts_any(last, {"gpt-3.5", "gpt-4-0", "gpt-4-32k", "claude-2", "claude-instant"}))
        return VisionSupport::No;
    return VisionSupport::Unknown;
}

bool tool_images_allowed(std::string_view provider_id, std::string_view model) {
    switch (supports_vision(provider_id, model)) {
        case VisionSupport::Yes: return true;
        case VisionSupport::No: return false;
        case VisionSupport::Unknown: break;
    }
    // For an undecided model the id is compared exactly as the caller gave it, not as the
    // catalogue spells it.
    return provider_id == "openai" || provider_id == "anthropic" || provider_id == "gemini";
}

}  // namespace cw::providers::vision
