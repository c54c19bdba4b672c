/*
 * Tests the layer-name template. tokenizeBrackets picks out the <...> pieces of a text.
 * LayerNameFormat::parse turns a template into literal strings and segment items, and toString
 * rebuilds the exact text. Unknown or malformed tokens raise runtime_error. generate fills the
 * segments from a file's match and its channel matches, and leaves a missing segment blank with a
 * warning.
 */
#include "core/preferences/LayerNameFormat.h"
#include "TestHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace testing_support;
using Enum::MatchSegment;
using ::testing::HasSubstr;

namespace
{
// Builds a MatchResult from its segments and source text, in the struct's field order.
MatchResult fileMatch(std::string source, std::vector<MatchSegmentValue> segments)
{
    return MatchResult{std::move(segments), std::move(source)};
}
} // namespace

TEST(TokenizeBrackets, WithAndWithoutBrackets)
{
    EXPECT_EQ(tokenizeBrackets("<file>.<aov>", true), (std::vector<std::string>{"<file>", "<aov>"}));
    EXPECT_EQ(tokenizeBrackets("<.>, <;>, <,>", false), (std::vector<std::string>{".", ";", ","}));
    // A piece runs from a '<' to the next '>', even across another '<', while an unclosed '<'
    // gives no piece at all.
    EXPECT_EQ(tokenizeBrackets("a<b<c>", true), (std::vector<std::string>{"<b<c>"}));
    EXPECT_TRUE(tokenizeBrackets("x<y", true).empty());
}

TEST(LayerNameFormat, ParseAndTextForm)
{
    const auto format = LayerNameFormat::parse("<file>.<aov>.<extension>");
    using Item = LayerNameFormat::Item;
    EXPECT_EQ(format.items, (std::vector<Item>{MatchSegment::File, std::string("."), MatchSegment::AOV,
                                               std::string("."), MatchSegment::Extension}));
    EXPECT_EQ(format.text, "<file>.<aov>.<extension>");

    // toString gives back the parsed text unchanged, including plain text, empty text and an
    // unclosed '<', which is kept as a literal item.
    for (const std::string text : {"<file>.<aov>.<extension>", "plain", "", "x<y", "pre_<aov>_<channel>post"})
        EXPECT_EQ(LayerNameFormat::parse(text).toString(), text);
    EXPECT_EQ(LayerNameFormat::parse("x<y").items, (std::vector<Item>{std::string("x<y")}));
    EXPECT_TRUE(LayerNameFormat::parse("").items.empty());
}

TEST(LayerNameFormat, UnknownTokens)
{
    // Tokens are case-sensitive, the opt: prefix of match functions is refused here, and an empty
    // <> is refused too. Each message quotes the inner text.
    for (const auto& [text, inner] : std::vector<std::pair<std::string, std::string>>{
             {"<file>.<opt:aov>", "opt:aov"}, {"<AOV>", "AOV"}, {"a<>b", ""}})
    {
        try
        {
            LayerNameFormat::parse(text);
            ADD_FAILURE() << text;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_THAT(e.what(), HasSubstr("Unable to parse LayerName, encountered invalid <> segment: '" + inner + "'"));
        }
    }
}

TEST(LayerNameFormat, GenerateTakesFileThenChannels)
{
    const auto format = LayerNameFormat::parse("<file>.<aov>.<extension>");
    const auto shot = fileMatch("shot.exr", {{MatchSegment::File, "shot"}, {MatchSegment::Delim, "."},
                                             {MatchSegment::Extension, "exr"}});
    const std::vector<MatchResult> channels = {
        fileMatch("diffuse.R", {{MatchSegment::AOV, "diffuse"}, {MatchSegment::Delim, "."}, {MatchSegment::Channel, "R"}}),
        fileMatch("other.G", {{MatchSegment::AOV, "other"}, {MatchSegment::Delim, "."}, {MatchSegment::Channel, "G"}}),
    };
    // The file match supplies file and extension, while aov comes from the first channel,
    // 'diffuse', and not the second.
    EXPECT_EQ(format.generate(shot, channels), "shot.diffuse.exr");

    const auto specular = fileMatch("shot.specular.exr", {{MatchSegment::File, "shot"},
                                                          {MatchSegment::AOV, "specular"},
                                                          {MatchSegment::Extension, "exr"}});
    // When the file match carries its own AOV, that value is used instead of the channels'.
    EXPECT_EQ(format.generate(specular, channels), "shot.specular.exr");

    LogCapture log;
    // Frame is in neither match, so its piece is left blank and the literal brackets around it
    // stay.
    EXPECT_EQ(LayerNameFormat::parse("[<frame>]-<file>").generate(shot, channels), "[]-shot");
    EXPECT_TRUE(log.has("[LayerName]", LogLevel::Warning));
    // The warning names <frame> by its display name 'Framenum' and starts with the source text.
    EXPECT_TRUE(log.has("'shot.exr' Unable to find segment 'Framenum' in channel or filename, leaving this section blank",
                        LogLevel::Warning));
    EXPECT_EQ(LayerNameFormat::parse("").generate(shot, channels), "");
}
