/*
 * Holds parseJson, on strings and on streams, to the JSON library's own parse by comparing dumps,
 * which checks both values and key order. Bad syntax, trailing input, comments and single quotes
 * must raise the library's parse_error. Nesting past kMaxJsonDepth must raise
 * std::invalid_argument instead.
 */
#include "core/preferences/JsonParse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
// Wraps inner in depth pairs of array brackets; nested(2, "1") is "[[1]]".
std::string nested(int depth, const std::string& inner)
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}
} // namespace

// The parse gives what the JSON library's own insertion-ordered parse gives: the same values in
// the same order, a repeated key keeping its first place and taking its last value.
TEST(JsonParse, SameDocumentAsTheLibrary)
{
    const std::vector<std::string> texts = {
        R"({"b":1,"a":[true,null,2.5,-3,"x"],"c":{"z":{},"y":[]}})",
        R"({"k":1,"j":2,"k":3})",
        R"({"k":{"x":1},"j":2,"k":[4]})",
        R"({"outer":{"a":1,"b":2,"a":{"c":1,"c":2}},"outer":{"d":3}})",
        R"([{"a":1,"a":2},{"a":3}])",
        R"("text")",
        "18446744073709551615",
        "null",
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE(text);
        const Json expected = Json::parse(text);
        EXPECT_EQ(parseJson(text).dump(), expected.dump());
        std::istringstream stream(text);
        EXPECT_EQ(parseJson(stream).dump(), expected.dump());
    }
}

TEST(JsonParse, RefusesSyntaxErrorsAndDeepNesting)
{
    for (const std::string text : {"", "{", R"({"a":1,})", "[1] 2", "// comment\n{}", "{'a':1}"})
    {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)parseJson(text), Json::parse_error);
    }
    // kMaxJsonDepth arrays around a scalar pass, and one more level is still accepted when the
    // innermost array is empty. An extra level around a value, or an object inside the deepest
    // array, throws.
    EXPECT_NO_THROW((void)parseJson(nested(kMaxJsonDepth, "1")));
    EXPECT_NO_THROW((void)parseJson(nested(kMaxJsonDepth + 1, "")));
    // The 100000-deep input must end in the same depth error as the inputs just past the limit.
    for (const std::string& text : {nested(kMaxJsonDepth + 1, "1"), nested(kMaxJsonDepth + 2, ""),
                                    nested(kMaxJsonDepth, R"({"a":1})"), nested(100000, "")})
        EXPECT_THROW((void)parseJson(text), std::invalid_argument);
}
