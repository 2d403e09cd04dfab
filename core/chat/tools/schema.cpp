/*
 * Describes tool parameters from tables of field rows and tests values against the same rows.
 * tool_definition wraps the schema that parameters builds, and parameters and property call each
 * other to follow nested object lists. accepts looks at one value's type only: it checks neither
 * required fields nor the nested rows of an object list.
 */
#include "core/chat/tools/schema.h"

#include <algorithm>

#include "core/utf8.h"

namespace cw::chat::tools::schema {

using nlohmann::json;

bool accepts(const FieldSpec& row, const json& value) {
    switch (row.kind) {
        case FieldKind::String:
            return value.is_string();
        case FieldKind::Integer:
            // The stored JSON type decides, so 3 passes and 3.0 does not; the Number kind takes
            // both.
            return value.is_number_integer();
        case FieldKind::Number:
            return value.is_number();
        case FieldKind::StringList:
            // An empty array passes, since no element breaks the rule.
            return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_string(); });
        case FieldKind::ObjectList:
            return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_object(); });
        case FieldKind::OneOf: {
            // get_ref throws on a value of another type, so the string test has to come first.
            if (!value.is_string()) return false;
            const auto& text = value.get_ref<const std::string&>();
            // ASCII case is ignored here although the schema's enum lists exact spellings, so a
            // caller may receive "FAST" for the choice "fast".
            return std::any_of(row.choices.begin(), row.choices.end(),
                               [&](std::string_view c) { return utf8::iequals_ascii(c, text); });
        }
    }
    return false;
}

namespace {

json property(const FieldSpec& row) {
    json p = json::object();
    switch (row.kind) {
        case FieldKind::String: p["type"] = "string"; break;
        case FieldKind::Integer: p["type"] = "integer"; break;
        case FieldKind::Number: p["type"] = "number"; break;
        case FieldKind::StringList:
            p["type"] = "array";
            p["items"] = {{"type", "string"}};
            break;
        case FieldKind::ObjectList:
            p["type"] = "array";
            // The recursion ends at rows without an ObjectList, so a table must not nest itself.
            p["items"] = parameters(row.nested);
            break;
        case FieldKind::OneOf: {
            p["type"] = "string";
            json values = json::array();
            for (std::string_view c : row.choices) values.push_back(c);
            p["enum"] = std::move(values);
            break;
        }
    }
    p["description"] = row.description;
    return p;
}

}  // namespace

json parameters(std::span<const FieldSpec> rows) {
    json properties = json::object();
    // Starting from an array writes [] when no field is required; a default json value would write
    // null.
    json required = json::array();
    for (const FieldSpec& row : rows) {
        properties[std::string(row.name)] = property(row);
        if (row.required) required.push_back(row.name);
    }
    return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

json tool_definition(std::string_view name, std::string_view description, std::span<const FieldSpec> rows) {
    return {{"name", name}, {"description", description}, {"parameters", parameters(rows)}};
}

}  // namespace cw::chat::tools::schema
