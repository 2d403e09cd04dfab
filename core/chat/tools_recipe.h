// The recipe tool's answers: one recipe written out for the model with the variant the
// installed ffmpeg can run, or the nearest ids when the model names none of the table.
#pragma once

#include <string>
#include <string_view>

#include "core/ffmpeg/catalog.h"
#include "core/recipes.h"

namespace cw::chat::tools {

// The answer for a recipe id (never fails: an unknown id gives an "error: " text).
std::string recipe_text(std::string_view id, const ffmpeg::Catalog& catalog,
                        const recipes::WorkingHardware& hardware);

// The ids of the three recipes nearest to `id`, joined by ", ".
std::string closest_ids(std::string_view id);

// The reply to a "recipe" call from its argument text.
std::string recipe_answer(std::string_view arguments, const ffmpeg::Catalog& catalog,
                          const recipes::WorkingHardware& hardware);

}  // namespace cw::chat::tools
