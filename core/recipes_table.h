// Builders shared by the three recipe tables (basics, video, audio and subtitles).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "core/recipes.h"

namespace cw::recipes::table {

inline RecipeParam time_code(std::string name, std::string description,
                             std::optional<std::string> default_ = std::nullopt) {
    return {ParamKind::TimeCode, std::move(name), std::move(description), std::move(default_), 0, 0, {}};
}
inline RecipeParam duration(std::string name, std::string description,
                            std::optional<std::string> default_ = std::nullopt) {
    return {ParamKind::Duration, std::move(name), std::move(description), std::move(default_), 0, 0, {}};
}
inline RecipeParam whole(std::string name, std::string description, std::int64_t min, std::int64_t max,
                         std::optional<std::string> default_ = std::nullopt) {
    return {ParamKind::Whole, std::move(name), std::move(description), std::move(default_), min, max, {}};
}
inline RecipeParam one_of(std::string name, std::string description, std::vector<std::string> values,
                          std::string default_) {
    return {ParamKind::OneOf, std::move(name), std::move(description), std::move(default_), 0, 0, std::move(values)};
}
inline RecipeParam text(std::string name, std::string description) {
    return {ParamKind::Text, std::move(name), std::move(description), std::nullopt, 0, 0, {}};
}
// Every recipe's last parameter.
inline RecipeParam output(std::string default_) {
    return {ParamKind::Text, "output", "output file name, without folder; the extension is added",
            std::move(default_), 0, 0, {}};
}

inline Requirement encoder(std::string name) { return {Requirement::Kind::Encoder, std::move(name)}; }
inline Requirement filter(std::string name) { return {Requirement::Kind::Filter, std::move(name)}; }
inline Requirement muxer(std::string name) { return {Requirement::Kind::Muxer, std::move(name)}; }

inline RecipeVariant variant(std::vector<Requirement> needs, std::string args) {
    return {std::move(needs), std::move(args)};
}

// The three re-encoding variants (hardware H.264, libx264, mpeg4) after the same leading
// arguments and the recipe's own needs.
std::vector<RecipeVariant> reencoding(const std::string& leading, const std::vector<Requirement>& own);

// The one variant of an audio-filter recipe: the video copied, the sound filtered to AAC.
std::vector<RecipeVariant> audio_filter(const std::string& filter_text, Requirement own);

std::vector<Recipe> basics();
std::vector<Recipe> video();
std::vector<Recipe> audio_and_subtitles();

}  // namespace cw::recipes::table
