// Tested, parameterised ffmpeg argument lists for common jobs: the table, the choice of
// the variant the installed ffmpeg can run, and the filling of a variant's placeholders.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ffmpeg/catalog.h"
#include "core/result.h"

namespace cw::recipes {

enum class ParamKind { TimeCode, Duration, Whole, OneOf, Text };

struct RecipeParam {
    ParamKind kind = ParamKind::Text;
    std::string name;
    std::string description;
    std::optional<std::string> default_;  // none: the parameter is required
    std::int64_t min = 0, max = 0;         // Whole, inclusive
    std::vector<std::string> values;       // OneOf, written as listed
};

struct Requirement {
    enum class Kind { Encoder, Filter, Muxer };
    Kind kind = Kind::Encoder;
    std::string name;

    // "encoder {}", "filter {}" or "muxer {}".
    std::string text() const;
    bool operator==(const Requirement&) const = default;
};

struct RecipeVariant {
    std::vector<Requirement> needs;
    std::string args;  // without the output; {name} placeholders
};

enum class RecipeCategory { Cut, Convert, Compress, Extract, Video, Audio, Subtitles };

// "cut", "convert", "compress", "extract", "video", "audio", "subs".
std::string_view category_word(RecipeCategory category);

struct RecipeError {
    enum class Kind { UnknownRecipe, UnknownParam, DuplicateParam, MissingParam, Refused, OutOfRange, Unsupported,
                      UndefinedValue };
    Kind kind = Kind::UnknownRecipe;
    std::string name;      // the id (UnknownRecipe, Unsupported, UndefinedValue) or the parameter
    std::string expected;  // Refused: the expected value in words; UndefinedValue: the placeholder
    std::int64_t min = 0, max = 0;      // OutOfRange
    std::vector<std::string> lacks;     // Unsupported: per variant, its unmet needs joined by " + "

    static RecipeError refused(std::string name, std::string expected) {
        return {Kind::Refused, std::move(name), std::move(expected), 0, 0, {}};
    }
    std::string message() const;
    bool operator==(const RecipeError&) const = default;
};

// A parameter's value as a derivation reads it: times as milliseconds, whole numbers,
// everything else as text.
using Value = std::variant<std::chrono::milliseconds, std::int64_t, std::string>;
using Values = std::vector<std::pair<std::string, Value>>;
using Derived = std::vector<std::pair<std::string, std::string>>;
using Derive = Result<Derived, RecipeError> (*)(const Values&);

struct Recipe {
    std::string id;
    std::string title;
    std::vector<RecipeParam> params;
    std::string extension;
    std::vector<RecipeVariant> variants;
    Derive derive = nullptr;
    RecipeCategory category = RecipeCategory::Cut;
};

// The 66 recipes in table order (basics, video, audio and subtitles), built once.
const std::vector<Recipe>& recipes();
// Exact, case-sensitive match of the id.
const Recipe* find(std::string_view id);

// The hardware encoders the hardware test found working with this ffmpeg; none when it has
// not run yet. Such an encoder counts only when it is listed here as well as in the catalogue.
using WorkingHardware = std::optional<std::vector<std::string>>;

bool is_met(const Requirement& need, const ffmpeg::Catalog& catalog, const WorkingHardware& hardware);

// The first variant whose needs are all met, or Unsupported with what each variant lacks.
Result<const RecipeVariant*, RecipeError> choose(const Recipe& recipe, const ffmpeg::Catalog& catalog,
                                                 const WorkingHardware& hardware);

// The variant's arguments with every placeholder replaced: the given values are checked
// against their parameters (times read as time codes and written as seconds with three
// decimals, whole numbers within their range, listed values as listed, texts as given),
// defaults fill the rest, the derivation adds its values, and {video} becomes the video's
// name between double quotes. The caller quotes file names it passes as texts.
Result<std::string, RecipeError> fill(const Recipe& recipe, const RecipeVariant& variant,
                                      const std::vector<std::pair<std::string, std::string>>& given,
                                      std::string_view video_name);

// Whole seconds, a point and three digits of milliseconds ("60.750").
std::string seconds_text(std::chrono::milliseconds ms);

namespace basics {
Result<Derived, RecipeError> range_length(const Values& values);
Result<Derived, RecipeError> volume_factor(const Values& values);
Result<Derived, RecipeError> target_bitrate(const Values& values);
}  // namespace basics

namespace video {
Result<Derived, RecipeError> tile_frames(const Values& values);
}  // namespace video

}  // namespace cw::recipes
