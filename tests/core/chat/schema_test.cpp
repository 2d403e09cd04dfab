/*
 * Turns tables of FieldSpec rows into the JSON schema of a tool's parameters and checks single
 * JSON values against such rows. parameters() builds the object schema, tool_definition() wraps it
 * with a name and a description, and accepts() judges one value by the kind of one row. Schemas
 * are compared as dumped text, which is stable because nlohmann::json keeps object keys sorted by
 * name. Arrays keep their insertion order, so "required" and "enum" follow the order of the rows
 * and choices.
 */
#include "core/chat/tools/schema.h"

#include <array>

#include <gtest/gtest.h>

namespace cw::chat::tools::schema {
namespace {

using nlohmann::json;

TEST(Schema, TablesWithoutRequiredRowsStillCarryRequired) {
    EXPECT_EQ(parameters({}).dump(), R"({"properties":{},"required":[],"type":"object"})");
    // The rows run b, a but the dump shows a first, because object keys are sorted. Leaving out
    // the fourth initializer makes a row optional.
    static constexpr std::array<FieldSpec, 2> kOptional{{{FieldKind::Number, "b", "B."}, {FieldKind::String, "a", "A."}}};
    EXPECT_EQ(parameters(kOptional).dump(),
              R"({"properties":{"a":{"description":"A.","type":"string"},"b":{"description":"B.","type":"number"}},)"
              R"("required":[],"type":"object"})");
}

TEST(Schema, EveryKindWritesItsSchemaAndNestedRowsRecurse) {
    // These rows describe one element of the "segments" list below: they become the schema under
    // "items", with a "required" list of their own.
    static constexpr std::array<FieldSpec, 2> kSpan{
        {{FieldKind::String, "start", "S.", true}, {FieldKind::String, "end", "E.", true}}};
    static constexpr std::array<std::string_view, 2> kModes{"keep", "remove"};
    static constexpr std::array<FieldSpec, 5> kRows{{
        {FieldKind::OneOf, "mode", "M.", true, {}, kModes},
        {FieldKind::ObjectList, "segments", "Spans.", true, kSpan},
        {FieldKind::StringList, "files", "F.", false},
        {FieldKind::Integer, "n", "N.", true},
        {FieldKind::Number, "x", "X.", false},
    }};
    const json p = parameters(kRows);
    EXPECT_EQ(p["properties"]["mode"].dump(), R"({"description":"M.","enum":["keep","remove"],"type":"string"})");
    EXPECT_EQ(p["properties"]["segments"].dump(),
              R"({"description":"Spans.","items":{"properties":{"end":{"description":"E.","type":"string"},)"
              R"("start":{"description":"S.","type":"string"}},"required":["start","end"],"type":"object"},)"
              R"("type":"array"})");
    EXPECT_EQ(p["properties"]["files"].dump(), R"({"description":"F.","items":{"type":"string"},"type":"array"})");
    EXPECT_EQ(p["properties"]["n"]["type"], "integer");
    // "files" and "x" are passed as not required and so stay out of the list.
    EXPECT_EQ(p["required"], json({"mode", "segments", "n"}));  // row order, not name order
    EXPECT_EQ(tool_definition("cut", "Cuts.", {}).dump(),
              R"({"description":"Cuts.","name":"cut","parameters":{"properties":{},"required":[],"type":"object"}})");
}

TEST(Schema, AcceptsByKind) {
    static constexpr std::array<std::string_view, 2> kModes{"keep", "remove"};
    // The empty braces fill the slot for nested rows, so that kModes lands in the slot for
    // choices.
    const FieldSpec one_of{FieldKind::OneOf, "mode", "", true, {}, kModes};
    // A OneOf row without choices refuses even "keep": an empty list does not mean that anything
    // goes.
    const FieldSpec none_allowed{FieldKind::OneOf, "mode", "", true};
    const FieldSpec s{FieldKind::String, "s", ""}, i{FieldKind::Integer, "i", ""}, n{FieldKind::Number, "n", ""};
    const FieldSpec sl{FieldKind::StringList, "l", ""}, ol{FieldKind::ObjectList, "o", ""};
    struct Case {
        const FieldSpec* row;
        const char* value;
        bool accepted;
    };
    // Choices match without regard to case, but blanks count. Integer goes by how the JSON parser
    // stored the number: 25.0 and 1e2 are floating point and refused, 18446744073709551615 still
    // fits 64 unsigned bits, and one more becomes floating point and is refused too. Lists are
    // checked element by element, and an empty list passes.
    const Case cases[] = {
        {&one_of, R"("KEEP")", true},       {&one_of, R"("keep ")", false},   {&one_of, "1", false},
        {&none_allowed, R"("keep")", false}, {&s, R"("")", true},             {&s, "null", false},
        {&s, "5", false},                    {&i, "-1", true},                {&i, "18446744073709551615", true},
        {&i, "1.5", false},                  {&i, "25.0", false},             {&i, "1e2", false},
        {&i, R"("25")", false},              {&i, "18446744073709551616", false},
        {&n, "25", true},                    {&n, "1e2", true},               {&n, "null", false},
        {&sl, "[]", true},                   {&sl, R"(["a", 1])", false},     {&sl, R"(["a", "b"])", true},
        {&ol, "[]", true},                   {&ol, R"([{}, "x"])", false},    {&ol, R"({})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(accepts(*c.row, json::parse(c.value)), c.accepted) << c.row->name << " " << c.value;
}

}  // namespace
}  // namespace cw::chat::tools::schema
