// The field rows every tool's parameters are described by, the JSON Schema made from a table
// of them, the tool definition the wire formats carry, and the type test of one field.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cw::chat::tools::schema {

enum class FieldKind : std::uint8_t { String = 0, Integer = 1, Number = 2, StringList = 3, ObjectList = 4, OneOf = 5 };

struct FieldSpec {
    FieldKind kind = FieldKind::String;
    std::string_view name;
    std::string_view description;
    bool required = false;
    std::span<const FieldSpec> nested{};        // ObjectList: the rows of each element
    std::span<const std::string_view> choices{};  // OneOf: the allowed texts, in order
};

// Whether the value fits the row's kind; JSON null never does.
bool accepts(const FieldSpec& row, const nlohmann::json& value);

// {"type": "object", "properties": {...}, "required": [...]}; objects write their members in
// byte order of the names.
nlohmann::json parameters(std::span<const FieldSpec> rows);

// {"name", "description", "parameters"}.
nlohmann::json tool_definition(std::string_view name, std::string_view description, std::span<const FieldSpec> rows);

}  // namespace cw::chat::tools::schema
