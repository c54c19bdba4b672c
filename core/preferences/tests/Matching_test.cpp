/*
 * Tests name matching against the shared Preferences instance. It covers segmenting names with the
 * Delimiters setting, the rule that a frame piece holds a frame number, and edit distance. It also
 * covers resolving a pass name to an AOV definition, grouping channel matches into passes and
 * naming a pass's channel layout. The fixture restores factory preferences around each test,
 * because setAOVs and setDelimiters change the shared instance that later tests read.
 */
#include "core/preferences/Matching.h"
#include "core/preferences/Preferences.h"
#include "TestHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

using namespace testing_support;
using Enum::AOVType;
using Enum::MatchSegment;
using PelloraTest::LogCapture;
using ::testing::HasSubstr;

namespace
{
class MatchingTest : public ::testing::Test
{
protected:
    // Resetting at both ends means a failed test leaves no edited settings behind, and each test
    // starts from the factory state whatever ran before.
    void SetUp() override { factoryPreferences(); }
    void TearDown() override { factoryPreferences(); }

    // Replaces every AOV definition with the given name, type and match strings, using normal
    // blend and a fixed true flag. insert_or_assign keeps the last entry for a repeated name, and
    // the clear removes factory entries such as 'Rest'.
    static void setAOVs(const std::vector<std::tuple<std::string, AOVType, std::vector<std::string>>>& definitions)
    {
        auto& aovs = Preferences::getInstance().aovs;
        aovs.clear();
        for (const auto& [name, type, match] : definitions)
            aovs.insert_or_assign(name, AOVPreference{type, Enum::BlendMode::BlNormal, true, match});
    }

    // Read from the settings on each call, so it reflects the settings as they stand at that
    // moment.
    static MatchFunctions factoryFunctions()
    {
        const auto& s = Preferences::getInstance().settings;
        return MatchFunctions(s.MatchFunction, s.MatchFunctionChannel);
    }

    static MatchResult channel(const std::string& name)
    {
        // false selects the channel function rather than the file one; with the factory pattern,
        // 'diffuse.R' gives AOV 'diffuse' and channel 'R'.
        return StringSegmenter::segment(factoryFunctions(), name, false);
    }
};
} // namespace

TEST_F(MatchingTest, SegmentUsesTheDelimitersSetting)
{
    const auto file = StringSegmenter::segment(factoryFunctions(), "shot.diffuse.exr", true);
    EXPECT_EQ(file.source, "shot.diffuse.exr");
    EXPECT_EQ(file.get(MatchSegment::File), "shot");
    EXPECT_EQ(file.get(MatchSegment::AOV), "diffuse");
    EXPECT_EQ(channel("diffuse.R").get(MatchSegment::Channel), "R");
    EXPECT_FALSE(channel("R").has(MatchSegment::AOV));
    // 'a.b.c' splits into five pieces, while the factory channel pattern takes three or one, so
    // segmenting throws.
    EXPECT_THROW(channel("a.b.c"), std::runtime_error);

    // Once the delimiters are '_' and an empty entry, the underscored name splits into file, AOV
    // and extension as the dotted one did before.
    Preferences::getInstance().settings.setDelimiters({"_", ""});
    const auto underscored = StringSegmenter::segment(factoryFunctions(), "shot_diffuse_exr", true);
    EXPECT_EQ(underscored.get(MatchSegment::AOV), "diffuse");
}

// A <frame> item takes digits only (after a '-' for a negative frame): a pass name in its place makes the name a misfit, which
// the segmentation refuses as well, so a pass name is never read as a frame number.
TEST_F(MatchingTest, FramePieceMustBeAFrameNumber)
{
    const MatchFunctions functions(
        SettingsPreference::parseMatchFunction("<file><delim><opt:aov><opt:delim><frame><delim><extension>"),
        SettingsPreference::parseMatchFunction("<opt:frame><opt:delim><channel>"));
    struct Case
    {
        std::string name;
        bool isFile;
        std::optional<std::string> frame; // the frame read, when the name fits
        std::string reason;               // why it does not, when it does not
    };
    // The file function takes seven pieces in full or five required, and the channel function
    // takes three or one. A frame is an optional '-' followed by digits only. An empty piece, a
    // lone '-', a doubled '-', a '-' inside the digits and any letters are all refused. 'shot.exr'
    // has only three pieces, so it fails on count before any frame check. 'diffuse.R' has three
    // pieces, which forces 'diffuse' into the frame slot.
    const std::vector<Case> cases = {
        {"shot.0001.exr", true, "0001", ""},
        {"shot.Diffuse.0001.exr", true, "0001", ""},
        {"shot.1001.exr", true, "1001", ""},
        {"shot.Diffuse.exr", true, std::nullopt,
         "the piece 'Diffuse' in the place of <frame> is not a frame number (digits)"},
        {"shot.Diffuse.v01.exr", true, std::nullopt,
         "the piece 'v01' in the place of <frame> is not a frame number (digits)"},
        {"shot..exr", true, std::nullopt, "the piece '' in the place of <frame> is not a frame number (digits)"},
        // Frames before the first (pre-roll) are negative.
        {"shot.-001.exr", true, "-001", ""},
        {"shot.Diffuse.-12.exr", true, "-12", ""},
        {"shot.-.exr", true, std::nullopt, "the piece '-' in the place of <frame> is not a frame number (digits)"},
        {"shot.--01.exr", true, std::nullopt,
         "the piece '--01' in the place of <frame> is not a frame number (digits)"},
        {"shot.0-01.exr", true, std::nullopt,
         "the piece '0-01' in the place of <frame> is not a frame number (digits)"},
        {"shot.exr", true, std::nullopt, "expected 5 or 7 pieces but it has 3"},
        // Channel names too, when the channel function has a frame item.
        {"R", false, std::nullopt, ""},
        {"0001.R", false, "0001", ""},
        {"diffuse.R", false, std::nullopt,
         "the piece 'diffuse' in the place of <frame> is not a frame number (digits)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // nameMisfit explains why a name fails without throwing, and segment must throw for
        // exactly those names. Both checks run on every case, so the two stay in step.
        const auto misfit = nameMisfit(functions, c.name, c.isFile);
        if (!c.reason.empty())
        {
            ASSERT_TRUE(misfit.has_value());
            EXPECT_EQ(misfit->reason(), c.reason);
            const std::string error = PelloraTest::errorOf<std::runtime_error>(
                [&] { StringSegmenter::segment(functions, c.name, c.isFile); });
            EXPECT_THAT(error, HasSubstr("[Match]"));
            EXPECT_THAT(error, HasSubstr("Unable to match '" + c.name + "' to format"));
            continue;
        }
        EXPECT_FALSE(misfit.has_value()) << misfit->reason();
        const MatchResult result = StringSegmenter::segment(functions, c.name, c.isFile);
        EXPECT_EQ(result.has(MatchSegment::Frame), c.frame.has_value());
        if (c.frame)
        {
            EXPECT_EQ(result.get(MatchSegment::Frame), *c.frame);
        }
    }
}

TEST(EditDistance, LevensteinAndFindClosest)
{
    // Levenstein counts single-character edits. Case matters, so 'Diffuse' and 'diffuse' are one
    // apart, and an empty string is as far away as the other string is long.
    EXPECT_EQ(Levenstein("", ""), 0u);
    EXPECT_EQ(Levenstein("kitten", "sitting"), 3u);
    EXPECT_EQ(Levenstein("Diffuse", "diffuse"), 1u);
    EXPECT_EQ(Levenstein("", "abc"), 3u);
    // 'Diffuse', at index 1, is one inserted 'f' away from 'Difuse'. 'Diffusx' needs two edits and
    // 'Diff' three. The pair is {1, 1}, and an empty list gives the maximum value twice.
    EXPECT_EQ(FindClosest({"Diff", "Diffuse", "Diffusx"}, "Difuse"), (std::pair<uint64_t, uint64_t>{1, 1}));
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(FindClosest({}, "x"), (std::pair<uint64_t, uint64_t>{kMax, kMax}));
}

TEST_F(MatchingTest, MatchAOVWithFactoryDefinitions)
{
    struct Case
    {
        std::string name;
        AOVKey expected;
        LogLevel level;
        std::string line;
    };
    // Four outcomes appear, each at its own log level. An exact match string logs at Debug, and a
    // closest match by edit distance logs at Info. A prefix match also logs at Info. No match maps
    // to LrNone and the 'Rest' definition at Warning. 'diffuse' and 'Difuse' are one edit away and
    // match, while 'Dfuse', two away, does not. 'Reflect_coat' is matched through the shared
    // prefix, but 'Refl_coat' is not.
    const std::vector<Case> cases = {
        {"Diffuse", {AOVType::LrDiffuse, "DiffuseLighting"}, LogLevel::Debug,
         "Found an exact match for the aov 'Diffuse' which is 'LrDiffuse'"},
        {"diffuse", {AOVType::LrDiffuse, "DiffuseLighting"}, LogLevel::Info,
         "Unable to find an exact match for AOV 'diffuse' but found the closest match 'LrDiffuse'"},
        {"Difuse", {AOVType::LrDiffuse, "DiffuseLighting"}, LogLevel::Info, "closest match"},
        {"Reflect_coat", {AOVType::LrReflect, "Reflection"}, LogLevel::Info,
         "Unable to find an exact match for AOV 'Reflect_coat' but matched it to 'Reflection' with aov 'LrReflect' as "
         "their prefixes matched"},
        {"Refl_coat", {AOVType::LrNone, "Rest"}, LogLevel::Warning,
         "Unable to find a match for AOV 'Refl_coat', assigning 'None' to it"},
        {"Dfuse", {AOVType::LrNone, "Rest"}, LogLevel::Warning, "assigning 'None'"},
        // Names are not match strings: "GlobalIllumination" is found through its own.
        {"GlobalIllumination", {AOVType::LrGlobalIllumination, "GlobalIllumination"}, LogLevel::Debug,
         "Found an exact match"},
        {"Refraction_Only", {AOVType::LrRefract, "Refraction"}, LogLevel::Info, "prefixes matched"},
        // The factory beauty's match strings.
        {"Beauty", {AOVType::LrBeauty, "Beauty"}, LogLevel::Debug, "Found an exact match for the aov 'Beauty'"},
        {"beauty", {AOVType::LrBeauty, "Beauty"}, LogLevel::Debug, "Found an exact match for the aov 'beauty'"},
        {"Bounce", {AOVType::LrNone, "Rest"}, LogLevel::Warning, "assigning 'None'"},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        EXPECT_EQ(matchAOV(c.name), c.expected) << c.name;
        EXPECT_TRUE(log.has(c.level, c.line)) << c.name;
    }
}

TEST_F(MatchingTest, MatchAOVTiesAndMissingFallBack)
{
    // 'abcdeZ' is one substitution from both match strings, and the tie goes to First.
    setAOVs({{"First", AOVType::LrSpecular, {"abcdeX"}}, {"Second", AOVType::LrReflect, {"abcdeY"}}});
    EXPECT_EQ(matchAOV("abcdeZ"), (AOVKey{AOVType::LrSpecular, "First"}));
    try
    {
        // No match gives LrNone, and since setAOVs removed every definition of that type, matchAOV
        // throws instead of returning a key.
        matchAOV("zzzzzzzzzzzz");
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("Unable to find aov definition associated with AOVType '...'"));
    }
}

TEST_F(MatchingTest, MatchAOVFromFilename)
{
    setAOVs({{"Specular", AOVType::LrSpecular, {"Spec", "Specular"}},
             {"Reflection", AOVType::LrReflect, {"Reflection"}},
             {"ReflectionB", AOVType::LrReflect, {"Glossy"}},
             {"Beauty", AOVType::LrBeauty, {}}});
    LogCapture log;
    // With both 'Specular' and 'Reflection' in the name, the result is LrReflect, and the log
    // calls it a closest match for the whole file name.
    EXPECT_EQ(matchAOVFromFilename("shot_Specular_Reflection.exr", AOVType::LrBeauty),
              (AOVKey{AOVType::LrReflect, "Reflection"}));
    EXPECT_TRUE(log.has(LogLevel::Info,
                        "Unable to find an exact match for AOV 'shot_Specular_Reflection.exr' but found the closest "
                        "match 'LrReflect'"));
    // The first definition of the found type, not the one whose string was found.
    EXPECT_EQ(matchAOVFromFilename("shot_Glossy.exr", AOVType::LrBeauty), (AOVKey{AOVType::LrReflect, "Reflection"}));
    // No match string occurs in 'shot.exr', so the type passed in, LrBeauty, is used and the
    // warning names it.
    EXPECT_EQ(matchAOVFromFilename("shot.exr", AOVType::LrBeauty), (AOVKey{AOVType::LrBeauty, "Beauty"}));
    EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to find a match for AOV 'shot.exr', assigning 'LrBeauty' to it"));
}

TEST_F(MatchingTest, GroupAOVMatches)
{
    // Flattens groups to each group's name and its channels' sources, keeping both orders so the
    // checks see them.
    auto names = [](const AOVGroups& groups) {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (const auto& [group, matches] : groups)
        {
            std::vector<std::string> sources;
            for (const auto& m : matches)
                sources.push_back(m.source);
            out.emplace_back(group, sources);
        }
        return out;
    };
    using Groups = std::vector<std::pair<std::string, std::vector<std::string>>>;

    // Channels without an AOV piece all fall into 'BaseAOV'.
    EXPECT_EQ(names(groupAOVMatches({channel("R"), channel("G"), channel("B"), channel("A")}, {})),
              (Groups{{"BaseAOV", {"R", "G", "B", "A"}}}));
    // Groups appear in the order of their first channel. 'Z' forms a group of its own while 'z'
    // joins BaseAOV, so upper and lower case are treated differently here.
    EXPECT_EQ(names(groupAOVMatches({channel("diffuse.R"), channel("Z"), channel("diffuse.G"), channel("z")}, {})),
              (Groups{{"diffuse", {"diffuse.R", "diffuse.G"}}, {"Z", {"Z"}}, {"BaseAOV", {"z"}}}));

    CryptomatteChannels crypto;
    crypto.name = "CryptoObject";
    crypto.preview_channels = {"CryptoObject.r", "CryptoObject.g", "CryptoObject.b"};
    crypto.rank_coverage_channels = {"CryptoObject00.r", "CryptoObject00.g", "CryptoObject00.b", "CryptoObject00.a"};
    const std::vector<MatchResult> matches = {channel("CryptoObject.r"), channel("CryptoObject.g"),
                                              channel("CryptoObject.b"), channel("CryptoObject00.r"),
                                              channel("CryptoObject00.g"), channel("CryptoObject00.b"),
                                              channel("CryptoObject00.a"), channel("beauty.R")};
    // The preview channels of the cryptomatte are dropped from the result, and its rank coverage
    // channels form one group under the cryptomatte's name. Other channels group as usual.
    EXPECT_EQ(names(groupAOVMatches(matches, {crypto})),
              (Groups{{"CryptoObject", {"CryptoObject00.r", "CryptoObject00.g", "CryptoObject00.b", "CryptoObject00.a"}},
                      {"beauty", {"beauty.R"}}}));

    // Channels of one pass name that differ in another piece (Blender's view layers) are
    // passes of their own; with a single view layer the pass name alone keys them.
    const MatchFunctions viewLayers(SettingsPreference::parseMatchFunction("<file><opt:delim><opt:frame><delim><extension>"),
                                    SettingsPreference::parseMatchFunction(
                                        "<opt:file><opt:delim><opt:aov><opt:delim><channel>"));
    auto layered = [&](const std::vector<std::string>& sources) {
        std::vector<MatchResult> results;
        for (const auto& source : sources)
            results.push_back(StringSegmenter::segment(viewLayers, source, false));
        return results;
    };
    // With two qualifiers present, 'ViewLayer' and 'Foreground', each group name is
    // qualifier.pass, which keeps the DiffDir passes of the two layers apart. 'R' still goes to
    // BaseAOV.
    EXPECT_EQ(names(groupAOVMatches(layered({"R", "ViewLayer.DiffDir.R", "ViewLayer.DiffDir.G", "Foreground.DiffDir.R",
                                             "Foreground.DiffDir.G", "Foreground.Emit.R"}),
                                    {})),
              (Groups{{"BaseAOV", {"R"}},
                      {"ViewLayer.DiffDir", {"ViewLayer.DiffDir.R", "ViewLayer.DiffDir.G"}},
                      {"Foreground.DiffDir", {"Foreground.DiffDir.R", "Foreground.DiffDir.G"}},
                      {"Foreground.Emit", {"Foreground.Emit.R"}}}));
    // All channels here share the single qualifier 'ViewLayer', so it is dropped and the pass name
    // alone names each group.
    EXPECT_EQ(names(groupAOVMatches(layered({"ViewLayer.DiffDir.R", "ViewLayer.Emit.R"}), {})),
              (Groups{{"DiffDir", {"ViewLayer.DiffDir.R"}}, {"Emit", {"ViewLayer.Emit.R"}}}));
    // The qualifier is the piece before the pass name, which here sits in the file slot of the
    // channel pattern.
    EXPECT_EQ(channelQualifier(StringSegmenter::segment(viewLayers, "Foreground.DiffDir.R", false)), "Foreground");
}

TEST_F(MatchingTest, DetectChannelStructure)
{
    const AOVKey beauty{AOVType::LrBeauty, "Beauty"};
    // Segments each channel name with the factory channel function and asks for the layout of that
    // set under the given key and the file 'shot.exr'.
    auto detect = [&](const std::vector<std::string>& channels, const AOVKey& key) {
        std::vector<MatchResult> matches;
        for (const auto& c : channels)
            matches.push_back(channel(c));
        return detectChannelStructure(matches, key, "shot.exr");
    };
    struct Case
    {
        std::vector<std::string> channels;
        ChannelStructure expected;
    };
    // Extra channels such as Z beside RGB still give RGB, and full names such as red, green, blue
    // and alpha count as letters. An incomplete set such as R, G or X, Z is Unknown. Y alone or
    // with an alpha is Y, but Y with R or X is Unknown.
    const std::vector<Case> cases = {
        {{"R", "G", "B"}, ChannelStructure::RGB},
        {{"red", "green", "blue", "alpha"}, ChannelStructure::RGBA},
        {{"R", "G", "B", "Z"}, ChannelStructure::RGB},
        {{"Z"}, ChannelStructure::Z},
        {{"X", "Y", "Z"}, ChannelStructure::XYZ},
        {{"X", "Z"}, ChannelStructure::Unknown},
        {{"R", "G"}, ChannelStructure::Unknown},
        {{"Y"}, ChannelStructure::Y},
        {{"A", "Y"}, ChannelStructure::Y},
        {{"y", "alpha"}, ChannelStructure::Y},
        {{"R", "Y"}, ChannelStructure::Unknown},
        {{"X", "Y"}, ChannelStructure::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect(c.channels, beauty), c.expected) << ::testing::PrintToString(c.channels);

    LogCapture log;
    // An unknown layout also logs a warning that names the AOV type and the file.
    detect({"X", "Z"}, beauty);
    EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to detect channel structure of aov 'LrBeauty' in file 'shot.exr'"));
    // A cryptomatte key gives Cryptomatte even for a channel name that fits no other layout.
    EXPECT_EQ(detect({"anything"}, AOVKey{AOVType::LrCryptomatte, "Cryptomatte"}), ChannelStructure::Cryptomatte);
}
