/*
 * Answers a recipe call from its raw argument text. recipe_answer extracts the id, recipe_text
 * looks it up and writes the recipe with each variant marked for this ffmpeg and hardware, and an
 * unknown id leads to closest_ids for suggestions. Failures come back as "error: " text in the
 * same string, so the model can read them and try again.
 */
#include "core/chat/tools_recipe.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/edit_distance.h"
#include "core/json_strict.h"
#include "core/utf8.h"

namespace cw::chat::tools {

namespace {

// Longer ids are compared by their first characters: past this length every recipe is
// about equally far, and the distance costs grow with the length.
constexpr std::size_t kComparedChars = 4096;
// Counted in bytes; a longer id is not repeated in the error text.
constexpr std::size_t kShownIdMax = 48;

// Only ASCII letters, digits, '-', '.' and '_' pass, so an id repeated in the error cannot bring a
// quote or a line break into the sentence. The ranges are written out so that the result does not
// depend on the locale.
bool readable_id(std::string_view id) {
    if (id.empty() || id.size() > kShownIdMax) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

std::string needs_text(const recipes::RecipeVariant& v) {
    std::string out;
    for (const auto& need : v.needs) {
        if (!out.empty()) out += " + ";
        out += need.text();
    }
    return out;
}

}  // namespace

std::string closest_ids(std::string_view id) {
    auto given = edit_distance::code_points(id);
    // The cut falls between code points, not bytes, so no character is split.
    if (given.size() > kComparedChars) given.resize(kComparedChars);
    struct Near {
        std::size_t distance;
        // Points at the table's own string, which must stay in place until the answer is built.
        const std::string* id;
    };
    std::vector<Near> all;
    for (const auto& r : recipes::recipes())
        all.push_back({edit_distance::levenshtein(given, edit_distance::code_points(r.id)), &r.id});
    // Equal distances go to the shorter id, then to byte order, so the suggestions do not depend
    // on how the sort treats ties. At distance 2, "a.cut" comes before "a.crop", and "a.crop"
    // before "a.trim".
    std::sort(all.begin(), all.end(), [](const Near& a, const Near& b) {
        if (a.distance != b.distance) return a.distance < b.distance;
        if (a.id->size() != b.id->size()) return a.id->size() < b.id->size();
        return *a.id < *b.id;
    });
    std::string out;
    // A table with fewer than three recipes gives what it has.
    for (std::size_t i = 0; i < all.size() && i < 3; ++i) {
        if (i) out += ", ";
        out += *all[i].id;
    }
    return out;
}

std::string recipe_text(std::string_view id, const ffmpeg::Catalog& catalog, const recipes::WorkingHardware& hardware) {
    const recipes::Recipe* recipe = recipes::find(id);
    if (!recipe)
        return fmt::format("error: no recipe is named \"{}\": the closest recipes are {}",
                           readable_id(id) ? id : std::string_view("(unreadable id)"), closest_ids(id));

    std::string out = fmt::format("{} \u2014 {}\n", recipe->id, recipe->title);
    out += fmt::format("Category: {}\n", recipes::category_word(recipe->category));
    out += fmt::format("Output: a file ending in .{}\n", recipe->extension);
    out += "Parameters:\n";
    for (const auto& p : recipe->params) {
        if (p.default_) out += fmt::format("  {} (optional, default \"{}\"): {}\n", p.name, *p.default_, p.description);
        else out += fmt::format("  {} (required): {}\n", p.name, p.description);
    }
    out += "Variants, as arguments without the output; the loaded video's -i only where {video} is written:\n";
    // The {video} note is written only when some variant uses the placeholder.
    const bool names_video = std::any_of(recipe->variants.begin(), recipe->variants.end(),
                                         [](const auto& v) { return v.args.find("{video}") != std::string::npos; });
    if (names_video)
        out += "  {video} is the loaded video's file name, written between double quotes (-i \"my video.mkv\").\n";

    // On success this holds a pointer to one of the recipe's own variants. The loop below compares
    // addresses, so it must go over references; a copied variant would never match.
    const auto chosen = recipes::choose(*recipe, catalog, hardware);
    for (const auto& v : recipe->variants) {
        std::string label;
        // The chosen variant is tested first, so it reads "available now" even when it has needs;
        // the others show why they may not run or that they come second.
        if (chosen && *chosen == &v) label = "available now";
        else if (v.needs.empty()) label = "available, the catalog's order preferred";
        else label = "needs " + needs_text(v);
        out += fmt::format("  {}: {}\n", label, v.args);
    }
    // The recipe is still written out when no variant can be chosen, with the reason after the
    // list.
    if (!chosen) out += fmt::format("error: {}\n", chosen.error().message());
    out += "Write these arguments in an ffmpeg action, every {name} replaced by its value and the output named after "
           "the source.\n";
    return out;
}

std::string recipe_answer(std::string_view arguments, const ffmpeg::Catalog& catalog,
                          const recipes::WorkingHardware& hardware) {
    const auto text = utf8::trim(arguments);
    if (!text.empty()) {
        json_strict::Options opt;
        opt.refuse_duplicates = false;
        auto parsed = json_strict::parse(text, opt);
        if (!parsed || !parsed->is_object()) return "error: the arguments are not a JSON object";
        const auto it = parsed->find("id");
        // An object without a string id, such as {"id": 5}, falls through to the same hint as
        // blank arguments.
        if (it != parsed->end() && it->is_string())
            return recipe_text(it->get_ref<const std::string&>(), catalog, hardware);
    }
    return "error: expected the recipe's id, for example {\"id\": \"audio.loudnorm\"}";
}

}  // namespace cw::chat::tools
