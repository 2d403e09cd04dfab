// Whether a model takes pictures, judged from the provider and the model's name alone.
#pragma once

#include <string_view>

namespace cw::providers::vision {

enum class VisionSupport { Yes, No, Unknown };

VisionSupport supports_vision(std::string_view provider_id, std::string_view model);
// Whether the perception tools may send pictures back to this model.
bool tool_images_allowed(std::string_view provider_id, std::string_view model);

// Name tests on a lower-cased model name.
bool is_openai_vision(std::string_view name);
bool is_ollama_vision(std::string_view name);

}  // namespace cw::providers::vision
