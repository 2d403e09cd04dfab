/*
 * Turns a recipe and a user's parameter values into a finished ffmpeg argument string. The usual
 * path is find for the recipe, choose for the first variant the installed ffmpeg can run, then
 * fill, which checks the values, runs the recipe's derivation and replaces the placeholders.
 * check_value yields each value twice, typed for the derivation and as text for the arguments. The
 * table is assembled once on first use and does not change afterwards, so pointers into it stay
 * valid. Failures travel as RecipeError, whose message puts them into words.
 */
#include "core/recipes.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/decimal.h"
#include "core/ffmpeg/allow/codecs.h"
#include "core/media/timecode.h"
#include "core/recipes_table.h"

namespace cw::recipes {

namespace {

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

bool lists(const std::vector<ffmpeg::catalog::Entry>& entries, std::string_view name) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
}

// An encoder without a row in the codec table counts as software, so being listed in the catalogue
// is enough for it.
bool is_hardware(std::string_view encoder) {
    const auto* row = ffmpeg::allow::codecs::find(encoder);
    return row && row->hardware;
}

// Separates a number too large to parse from text that is no number: "99999999999999999999" does
// not fit 64 bits but is all digits, so it is reported as out of range, while "12x" is refused as
// not whole.
bool all_digits(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Checked {
    Value value;
    std::string text;  // what the placeholder becomes
};

Result<Checked, RecipeError> check_value(const RecipeParam& p, const std::string& text) {
    switch (p.kind) {
    case ParamKind::TimeCode:
    case ParamKind::Duration: {
        const auto d = media::timecode::parse(text);
        if (!d) return err(RecipeError::refused(p.name, p.kind == ParamKind::TimeCode ? "a time code" : "a duration"));
        // The seconds are widened before the multiplication, and anything finer than a millisecond
        // is cut off, not rounded: 1 s and 999,999,999 ns give 1999 ms.
        const std::chrono::milliseconds ms(static_cast<std::int64_t>(d->secs) * 1000 + d->nanos / 1'000'000);
        return Checked{ms, seconds_text(ms)};
    }
    case ParamKind::Whole: {
        const auto v = decimal::parse<std::int64_t>(text);
        if (!v && !all_digits(text)) return err(RecipeError::refused(p.name, "a whole number"));
        if (!v || *v < p.min || *v > p.max)
            return err(RecipeError{RecipeError::Kind::OutOfRange, p.name, {}, p.min, p.max, {}});
        // The placeholder text is written anew from the parsed number, so the user's own spelling
        // does not reach the arguments.
        return Checked{*v, std::to_string(*v)};
    }
    case ParamKind::OneOf:
        if (std::find(p.values.begin(), p.values.end(), text) == p.values.end())
            return err(RecipeError::refused(p.name, "one of " + join(p.values, ", ")));
        return Checked{text, text};
    case ParamKind::Text:
        if (text.empty()) return err(RecipeError::refused(p.name, "a text that is not empty"));
        return Checked{text, text};
    }
    // Reached only when kind holds something outside the enumeration.
    return err(RecipeError::refused(p.name, "a value"));
}

}  // namespace

std::string Requirement::text() const {
    switch (kind) {
    case Kind::Encoder: return "encoder " + name;
    case Kind::Filter: return "filter " + name;
    case Kind::Muxer: return "muxer " + name;
    }
    return name;
}

std::string_view category_word(RecipeCategory category) {
    switch (category) {
    case RecipeCategory::Cut: return "cut";
    case RecipeCategory::Convert: return "convert";
    case RecipeCategory::Compress: return "compress";
    case RecipeCategory::Extract: return "extract";
    case RecipeCategory::Video: return "video";
    case RecipeCategory::Audio: return "audio";
    case RecipeCategory::Subtitles: return "subs";
    }
    return "";
}

std::string RecipeError::message() const {
    switch (kind) {
    case Kind::UnknownRecipe: return fmt::format("no recipe is named '{}'", name);
    case Kind::UnknownParam: return fmt::format("the recipe has no parameter '{}'", name);
    case Kind::DuplicateParam: return fmt::format("the parameter '{}' is given twice", name);
    case Kind::MissingParam: return fmt::format("the parameter '{}' is required", name);
    case Kind::Refused: return fmt::format("the value of '{}' is refused: expected {}", name, expected);
    case Kind::OutOfRange: return fmt::format("the value of '{}' must be between {} and {}", name, min, max);
    case Kind::Unsupported:
        return fmt::format("the installed ffmpeg cannot run the recipe '{}': it lacks {}", name, join(lacks, " / "));
    case Kind::UndefinedValue: return fmt::format("the recipe '{}' names an undefined value {{{}}}", name, expected);
    }
    return {};
}

// The initialisation of a local static runs once even when several threads call at the same time.
// The pointers find returns point into this vector, so it must never be changed after it is built.
const std::vector<Recipe>& recipes() {
    static const std::vector<Recipe> all = [] {
        std::vector<Recipe> out = table::basics();
        for (auto* part : {table::video, table::audio_and_subtitles}) {
            auto more = part();
            out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
        return out;
    }();
    return all;
}

const Recipe* find(std::string_view id) {
    for (const auto& r : recipes())
        if (r.id == id) return &r;
    return nullptr;
}

bool is_met(const Requirement& need, const ffmpeg::Catalog& catalog, const WorkingHardware& hardware) {
    switch (need.kind) {
    case Requirement::Kind::Encoder:
        if (!lists(catalog.encoders, need.name)) return false;
        if (!is_hardware(need.name)) return true;
        // Before the hardware test has run, `hardware` is empty and each hardware encoder counts
        // as unmet, which lets choose move on to a later variant.
        return hardware && std::find(hardware->begin(), hardware->end(), need.name) != hardware->end();
    case Requirement::Kind::Filter: return lists(catalog.filters, need.name);
    case Requirement::Kind::Muxer: return lists(catalog.muxers, need.name);
    }
    return false;
}

// Variants are tried in table order, so that order is the order of preference, and one without
// needs is taken as soon as it is reached. The pointer returned points into `recipe`, which must
// outlive it.
Result<const RecipeVariant*, RecipeError> choose(const Recipe& recipe, const ffmpeg::Catalog& catalog,
                                                 const WorkingHardware& hardware) {
    RecipeError unsupported{RecipeError::Kind::Unsupported, recipe.id, {}, 0, 0, {}};
    for (const auto& v : recipe.variants) {
        std::vector<std::string> unmet;
        for (const auto& need : v.needs)
            if (!is_met(need, catalog, hardware)) unmet.push_back(need.text());
        if (unmet.empty()) return &v;
        // One entry per rejected variant. Two of them read in the message as "encoder h264_nvenc +
        // encoder aac / encoder libx264 + encoder aac".
        unsupported.lacks.push_back(join(unmet, " + "));
    }
    return err(std::move(unsupported));
}

std::string seconds_text(std::chrono::milliseconds ms) {
    const auto count = ms.count();
    // The magnitude is taken in unsigned arithmetic because the lowest 64-bit value has no
    // positive counterpart. The sign is written separately, since the whole part of -500 ms is 0
    // and would lose it: the result is "-0.500".
    const auto magnitude = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    return fmt::format("{}{}.{:03}", count < 0 ? "-" : "", magnitude / 1000, magnitude % 1000);
}

Result<std::string, RecipeError> fill(const Recipe& recipe, const RecipeVariant& variant,
                                      const std::vector<std::pair<std::string, std::string>>& given,
                                      std::string_view video_name) {
    // The given names are checked before any value, so a misspelt or repeated name is reported
    // ahead of a missing parameter or a bad value.
    for (std::size_t i = 0; i < given.size(); ++i) {
        const auto& name = given[i].first;
        const bool known = std::any_of(recipe.params.begin(), recipe.params.end(),
                                       [&](const RecipeParam& p) { return p.name == name; });
        if (!known) return err(RecipeError{RecipeError::Kind::UnknownParam, name, {}, 0, 0, {}});
        for (std::size_t j = 0; j < i; ++j)
            if (given[j].first == name) return err(RecipeError{RecipeError::Kind::DuplicateParam, name, {}, 0, 0, {}});
    }

    Values values;
    Derived texts;
    // Walking the recipe's parameters, not the given list, puts the values in table order whatever
    // order the caller used. Defaults pass the same check as given values, so a default outside
    // its own range or list makes the recipe fail.
    for (const auto& p : recipe.params) {
        auto it = std::find_if(given.begin(), given.end(), [&](const auto& g) { return g.first == p.name; });
        const std::string* text = it != given.end() ? &it->second : (p.default_ ? &*p.default_ : nullptr);
        if (!text) return err(RecipeError{RecipeError::Kind::MissingParam, p.name, {}, 0, 0, {}});
        auto checked = check_value(p, *text);
        if (!checked) return err(std::move(checked).error());
        values.emplace_back(p.name, std::move(checked->value));
        texts.emplace_back(p.name, std::move(checked->text));
    }
    if (recipe.derive) {
        auto derived = recipe.derive(values);
        if (!derived) return err(std::move(derived).error());
        // Derived texts go behind the parameters and the search below takes the first match, so a
        // derived value cannot override a parameter of the same name.
        texts.insert(texts.end(), derived->begin(), derived->end());
    }

    std::string out;
    std::string_view args = variant.args;
    while (!args.empty()) {
        const auto open = args.find('{');
        const auto close = open == std::string_view::npos ? open : args.find('}', open);
        // With no further complete placeholder, the remaining text is copied as it stands, a lone
        // opening brace included.
        if (close == std::string_view::npos) {
            out += args;
            break;
        }
        // Replaced text goes to `out` and is not scanned again, so a value that itself contains
        // "{start}" stays literal.
        out += args.substr(0, open);
        const auto name = args.substr(open + 1, close - open - 1);
        // The name "video" is reserved: it is tested before the collected texts, so a parameter
        // called that would never be used here.
        if (name == "video") {
            out += fmt::format("\"{}\"", video_name);
        } else {
            auto it = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == name; });
            // This points at the table, not the user: for instance a variant that uses {length} in
            // a recipe whose derivation does not supply it.
            if (it == texts.end())
                return err(RecipeError{RecipeError::Kind::UndefinedValue, recipe.id, std::string(name), 0, 0, {}});
            out += it->second;
        }
        args.remove_prefix(close + 1);
    }
    return out;
}

namespace table {

// Builds the H.264 variants in order of preference: NVENC, then libx264, then the mpeg4 encoder.
// `own` holds what `leading` itself needs, such as a filter, and is repeated in each variant. The
// faststart flag belongs to the MP4 and MOV family, where it moves the index to the front of the
// file, so recipes for other containers need their own lists.
std::vector<RecipeVariant> reencoding(const std::string& leading, const std::vector<Requirement>& own) {
    const auto with = [&](std::initializer_list<Requirement> encoders) {
        auto needs = own;
        needs.insert(needs.end(), encoders);
        return needs;
    };
    return {
        variant(with({encoder("h264_nvenc"), encoder("aac")}),
                leading + " -c:v h264_nvenc -preset p5 -cq 21 -c:a aac -b:a 192k -movflags +faststart"),
        variant(with({encoder("libx264"), encoder("aac")}),
                leading + " -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart"),
        variant(with({encoder("mpeg4"), encoder("aac")}),
                leading + " -c:v mpeg4 -q:v 3 -c:a aac -b:a 192k -movflags +faststart"),
    };
}

// Filtered audio has to be encoded again, while the video can be copied. The question mark lets a
// file without video pass; the audio map has none, so ffmpeg stops when there is no audio to
// filter.
std::vector<RecipeVariant> audio_filter(const std::string& filter_text, Requirement own) {
    return {variant({std::move(own), encoder("aac")},
                    "-map 0:v? -map 0:a -c:v copy -af " + filter_text + " -c:a aac -b:a 192k")};
}

}  // namespace table

}  // namespace cw::recipes
