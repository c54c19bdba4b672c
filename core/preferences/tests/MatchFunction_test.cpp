/*
 * Tests the enum name tables and the match-function language. parseMatchFunction turns a pattern
 * of <segment> items, with optional ones prefixed opt:, into a MatchFunction. MatchFunctions
 * derives the required-only subsets. splitByDelimiters cuts a name into pieces, and
 * StringSegmenter::assignTokens pairs those pieces with the full or the required function by
 * count. Parse errors carry a [Preferences] tag, and match errors carry [Match] or [MatchAOV].
 */
#include "core/preferences/Enums.h"
#include "core/preferences/MatchFunction.h"
#include "core/preferences/SettingsPreference.h"
#include "TestHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace testing_support;
using Enum::MatchSegment;
using ::testing::HasSubstr;

namespace
{
// Runs fn and returns the runtime_error message it throws. When fn throws nothing, it returns '<no
// error>', so the substring checks fail with a readable value.
std::string errorOf(const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "<no error>";
}
} // namespace

TEST(EnumTables, NamesAndValues)
{
    EXPECT_EQ(kAOVTypeByName.at("LrBeauty"), Enum::AOVType::LrBeauty);
    // Name lookups are exact: case variants are absent, not folded.
    EXPECT_FALSE(kAOVTypeByName.contains("lrbeauty"));
    EXPECT_FALSE(kAOVTypeByName.contains("LRBEAUTY"));
    // The first of the 17 names is '...', which maps back to LrNone.
    ASSERT_EQ(kAOVTypeNames.size(), 17u);
    EXPECT_EQ(kAOVTypeNames.front(), "...");
    EXPECT_EQ(kAOVTypeByName.at("..."), Enum::AOVType::LrNone);
    EXPECT_EQ(kAOVTypeToName.at(Enum::AOVType::LrDifference), "LrDifference");
    EXPECT_EQ(kAlphaHandlingByName.at("mask-disabled"), Enum::AlphaHandling::MaskDisabled);
    EXPECT_EQ(kAlphaHandlingByName.at("mask"), Enum::AlphaHandling::Mask);
    // Tokens are lower case and separate from display names, so 'AOV' is not a token.
    EXPECT_EQ(kMatchSegmentByToken.at("aov"), MatchSegment::AOV);
    EXPECT_EQ(kMatchSegmentDisplayNames.at(MatchSegment::AOV), "AOV");
    EXPECT_FALSE(kMatchSegmentByToken.contains("AOV"));
    // 'Normal' is not a key of the blend-mode table, so at throws out_of_range.
    EXPECT_THROW((void)kBlendModeByName.at("Normal"), std::out_of_range);
}

TEST(MatchFunctionParse, FactoryPatterns)
{
    const auto file = SettingsPreference::parseMatchFunction("<file><opt:delim><opt:aov><delim><extension>");
    const MatchFunction expected = {{MatchSegment::File, false},
                                    {MatchSegment::Delim, true},
                                    {MatchSegment::AOV, true},
                                    {MatchSegment::Delim, false},
                                    {MatchSegment::Extension, false}};
    EXPECT_EQ(file, expected);
    const MatchFunctions functions(file, SettingsPreference::parseMatchFunction("<opt:aov><opt:delim><channel>"));
    // Dropping every optional item from the file function leaves file, delim and extension, in
    // that order.
    const MatchFunction required = {
        {MatchSegment::File, false}, {MatchSegment::Delim, false}, {MatchSegment::Extension, false}};
    EXPECT_EQ(functions.fileRequired, required);
    EXPECT_EQ(functions.channelRequired, (MatchFunction{{MatchSegment::Channel, false}}));
}

TEST(MatchFunctionParse, TextRoundTrip)
{
    for (const std::string text : {"<file><opt:delim><opt:aov><delim><extension>", "<opt:aov><opt:delim><channel>",
                                   "<file><delim><frame><delim><aov><opt:delim><extension>", "<channel>"})
        EXPECT_EQ(matchFunctionToString(SettingsPreference::parseMatchFunction(text)), text);
    // A final stray "<" is stepped over.
    EXPECT_EQ(matchFunctionToString(SettingsPreference::parseMatchFunction("<file><")), "<file>");
}

TEST(MatchFunctionParse, Faults)
{
    struct Case
    {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"<file><aov>", "Error parsing segment, each item must be separated by a delimiter. Input: <file><aov>"},
        {"<opt:file>", "At least one non-optional item must be specified. Input: <opt:file>"},
        {"", "At least one non-optional item must be specified. Input: "},
        {"<file> <delim><aov>", "Unexpected character ' ' at position 6. Input: <file> <delim><aov>"},
        {"<File>", "Unrecognized segment 'File' at position 0"},
        {"<file><delim><opt:>", "Unrecognized segment '' at position 13"},
        {"<opt>", "Unrecognized segment 'opt' at position 0"},
        {"<file<delim>", "Unrecognized segment 'file<delim' at position 0"},
        {"<file><delim<aov", "Unexpected character 'd' at position 7"},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        const std::string error = errorOf([&] { SettingsPreference::parseMatchFunction(c.text); });
        EXPECT_THAT(error, HasSubstr("[Preferences]")) << c.text;
        EXPECT_THAT(error, HasSubstr(c.message)) << c.text;
    }
}

TEST(MatchFunctionParse, ValidationOfBuiltFunction)
{
    // Validation of an already built function has its own [MatchAOV] tag. A delimiter counts as
    // separating even when it is optional.
    const MatchFunction bad = {{MatchSegment::File, false}, {MatchSegment::AOV, false}};
    const std::string error = errorOf([&] { validateMatchFunction(bad); });
    EXPECT_THAT(error, HasSubstr("[MatchAOV]"));
    EXPECT_THAT(error, HasSubstr("Encountered invalid match format, expected a delimiter between every element"));
    EXPECT_NO_THROW(validateMatchFunction({{MatchSegment::File, false}, {MatchSegment::Delim, true}, {MatchSegment::AOV, false}}));
}

TEST(SplitByDelimiters, Table)
{
    using Pieces = std::vector<std::string>;
    struct Case
    {
        std::string text;
        Pieces delimiters;
        bool keep;
        Pieces expected;
    };
    // With keep, each delimiter becomes its own piece, and empty pieces mark adjacent or edge
    // delimiters. Empty text gives no pieces. At each position the first delimiter in list order
    // that matches wins. For 'a.b', listing '.' before '.b' gives a . b, while listing '.b' first
    // takes '.b' and leaves an empty tail. Without keep, only the pieces between delimiters
    // remain.
    const std::vector<Case> cases = {
        {"beauty.exr", {"."}, true, {"beauty", ".", "exr"}},
        {"a..b", {"."}, true, {"a", ".", "", ".", "b"}},
        {".a.", {"."}, true, {"", ".", "a", ".", ""}},
        {"", {"."}, true, {}},
        {"plain", {"."}, true, {"plain"}},
        {"a_b.c", {".", "_"}, true, {"a", "_", "b", ".", "c"}},
        {"a.b", {".", ".b"}, true, {"a", ".", "b"}},
        {"a.b", {".b", "."}, true, {"a", ".b", ""}},
        {"a/b/c", {"/"}, false, {"a", "b", "c"}},
        {"a.b", {}, true, {"a.b"}},
        // An empty delimiter would never move the cut: it is skipped.
        {"a.b", {""}, true, {"a.b"}},
        {"a.b", {"", "."}, true, {"a", ".", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitByDelimiters(c.text, c.delimiters, c.keep), c.expected) << c.text;
}

TEST(AssignTokens, PairsByRequiredOrFullCount)
{
    const MatchFunctions functions(SettingsPreference::parseMatchFunction("<file><opt:delim><opt:aov><delim><extension>"),
                                   SettingsPreference::parseMatchFunction("<opt:aov><opt:delim><channel>"));
    using V = std::vector<MatchSegmentValue>;
    // Three pieces fit the 3-item required function and five fit the 5-item full one, so optional
    // items are filled all together or not at all.
    EXPECT_EQ(StringSegmenter::assignTokens("beauty.exr", {"beauty", ".", "exr"}, functions.file, functions.fileRequired),
              (V{{MatchSegment::File, "beauty"}, {MatchSegment::Delim, "."}, {MatchSegment::Extension, "exr"}}));
    EXPECT_EQ(StringSegmenter::assignTokens("shot.diffuse.exr", {"shot", ".", "diffuse", ".", "exr"}, functions.file,
                                            functions.fileRequired),
              (V{{MatchSegment::File, "shot"},
                 {MatchSegment::Delim, "."},
                 {MatchSegment::AOV, "diffuse"},
                 {MatchSegment::Delim, "."},
                 {MatchSegment::Extension, "exr"}}));
    EXPECT_EQ(StringSegmenter::assignTokens("R", {"R"}, functions.channel, functions.channelRequired),
              (V{{MatchSegment::Channel, "R"}}));

    // Seven pieces fit neither 3 nor 5, and the message names both counts.
    const std::string error = errorOf([&] {
        StringSegmenter::assignTokens("shot.diffuse.0001.exr", splitByDelimiters("shot.diffuse.0001.exr", {"."}, true),
                                      functions.file, functions.fileRequired);
    });
    EXPECT_THAT(error, HasSubstr("[Match]"));
    EXPECT_THAT(error, HasSubstr("Unable to match 'shot.diffuse.0001.exr' to format as it didnt match the optional or "
                                 "non-optional length. Expected 3 or 5 but instead got 7."));
}

TEST(MatchResultAccess, GetHasAndMissingSegment)
{
    const MatchResult result{{{MatchSegment::File, "shot"}, {MatchSegment::Delim, "."}, {MatchSegment::Extension, "exr"}},
                             "shot.exr"};
    EXPECT_TRUE(result.has(MatchSegment::File));
    EXPECT_FALSE(result.has(MatchSegment::Frame));
    EXPECT_EQ(result.get(MatchSegment::Extension), "exr");
    // get on a missing segment throws and names it by its display name 'Framenum', while has just
    // answers false.
    const std::string error = errorOf([&] { result.get(MatchSegment::Frame); });
    EXPECT_THAT(error, HasSubstr("[Match]"));
    EXPECT_THAT(error, HasSubstr("Unable to retrieve the 'Framenum' component from string 'shot.exr'"));
}
