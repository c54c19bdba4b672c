/*
 * Checks the tables that map the model's enums to file codes and back, the bit-depth dispatcher
 * that picks a sample type, and the mapping from a signed channel index to a ChannelKey for each
 * colour mode. Most tests loop over a small table of cases and stream the case's input after each
 * expectation, so a failure names its row. Error paths are read as text through quietErrorOf under
 * a ThresholdGuard from the test helpers. The last tests pin how ChannelKey hashes and compares,
 * both as an unordered_map key and in containsAllChannels over a std::map.
 */
#include "tavlix/model/ChannelID.h"
#include "tavlix/model/Enum.h"
#include "tavlix/model/tests/TestHelpers.h"

#include <gtest/gtest.h>

#include <map>
#include <type_traits>
#include <vector>
#include <unordered_map>

using namespace Tavlix;
using namespace TavlixTest;

// findValue and findKey read the same table in opposite directions; a code with no entry gives an
// empty optional, as 5 and 6 do for colour modes here.
TEST(TavlixEnum, FileCodesBothWays)
{
    EXPECT_EQ(kBitDepthTable.findValue(BitDepth::BitDepth32), 32);
    EXPECT_EQ(kBitDepthTable.findKey(16), BitDepth::BitDepth16);
    EXPECT_EQ(kColorModeTable.findValue(ColorMode::Multichannel), 7);
    EXPECT_EQ(kColorModeTable.findValue(ColorMode::Lab), 9);
    EXPECT_FALSE(kColorModeTable.findKey(5).has_value());
    EXPECT_FALSE(kColorModeTable.findKey(6).has_value());
    EXPECT_EQ(kCompressionTable.findKey(3), Compression::ZipPrediction);
    EXPECT_EQ(kVersionTable.findValue(Version::Psb), 2);
    EXPECT_EQ(kSectionDividerTable.findValue(SectionDividerType::BoundingSectionDivider), 3u);
    EXPECT_EQ(kResolutionUnitTable.findValue(ResolutionUnit::PixelsPerCM), 2);
    EXPECT_EQ(kDisplayUnitTable.findValue(DisplayUnit::Columns), 5);
    EXPECT_EQ(kImageResourceTable.findValue(ImageResource::ResolutionInfo), 1005);
    EXPECT_EQ(kImageResourceTable.findValue(ImageResource::IccProfile), 1039);
    // An enumerator's own value is not its file code: ResolutionInfo is 1 in the enum but 1005 in
    // the table, and IccProfile is 13 against 1039.
    EXPECT_EQ(static_cast<int>(ImageResource::ResolutionInfo), 1);
    EXPECT_EQ(static_cast<int>(ImageResource::IccProfile), 13);
    // A resource code that has no entry still yields an enumerator, the one with value 34, instead
    // of an empty optional.
    EXPECT_EQ(kImageResourceTable.findKey(10000), static_cast<ImageResource>(34));
    EXPECT_EQ(kBlendModeKeys.findKey("lddg"), BlendMode::LinearDodge);
    EXPECT_EQ(kBlendModeKeys.findValue(BlendMode::Luminosity), "lum ");
    EXPECT_EQ(static_cast<int>(BlendMode::Luminosity), 27);
}

// Every key in the blend table must be exactly four bytes; the second loop confirms that the
// three-letter keys are found with their trailing space.
TEST(TavlixEnum, BlendKeysAreFourBytes)
{
    for (const auto& [mode, key] : kBlendModeKeys.entries)
        EXPECT_EQ(key.size(), 4u) << static_cast<int>(mode);
    for (const char* key : {"mul ", "div ", "hue ", "sat ", "lum "})
        EXPECT_TRUE(kBlendModeKeys.findKey(key).has_value()) << key;
}

TEST(TavlixEnum, ColorModeNames)
{
    EXPECT_STREQ(colorModeName(ColorMode::Multichannel), "Multichannel");
    EXPECT_STREQ(colorModeName(ColorMode::Lab), "Lab");
    // Values outside the enum, whether 8 or negative, must get the fallback name "Unknown".
    EXPECT_STREQ(colorModeName(static_cast<ColorMode>(8)), "Unknown");
    EXPECT_STREQ(colorModeName(static_cast<ColorMode>(-1)), "Unknown");
}

// visitSampleType returns whether it called the lambda; only 8, 16 and 32 bits run it, with sample
// sizes of 1, 2 and 4 bytes.
TEST(TavlixEnum, SampleTypeOfEachBitDepth)
{
    struct Case
    {
        int bits;
        bool runs;
        size_t sampleSize;
    };
    // 65544 would wrap to 8 in 16 bits: it must not pass for 8.
    const std::vector<Case> cases = {{8, true, 1},   {16, true, 2},   {32, true, 4},  {1, false, 0},
                                     {24, false, 0}, {-8, false, 0}, {65544, false, 0}};
    for (const Case& c : cases)
    {
        size_t seen = 0;
        // The templated lambda receives the chosen sample type as T; seen stays 0 when no type is
        // picked, which is what every false row expects.
        const bool ran = Tavlix::visitSampleType(c.bits, [&]<typename T>() { seen = sizeof(T); });
        EXPECT_EQ(ran, c.runs) << c.bits;
        EXPECT_EQ(seen, c.sampleSize) << c.bits;
    }
    bool isFloat = false;
    // The enum overload is checked on its own, because 32-bit samples must be float and not a
    // 4-byte integer.
    Tavlix::visitSampleType(Tavlix::BitDepth::BitDepth32, [&]<typename T>() { isFloat = std::is_same_v<T, float>; });
    EXPECT_TRUE(isFloat);
}

// Indices from 0 are colour channels in the mode's order and any index past the mode's channel
// count becomes Custom; -1 to -3 map to the same mask IDs in every mode, and -4 is Custom.
TEST(ChannelID, IndexToChannelPerColorMode)
{
    using enum ChannelID;
    struct Case
    {
        int16_t index;
        ChannelID rgb, cmyk, gray;
    };
    const Case cases[] = {
        {0, Red, Cyan, Gray},
        {1, Green, Magenta, Custom},
        {2, Blue, Yellow, Custom},
        {3, Custom, Black, Custom},
        {4, Custom, Custom, Custom},
        {-1, TransparencyMask, TransparencyMask, TransparencyMask},
        {-2, UserSuppliedLayerMask, UserSuppliedLayerMask, UserSuppliedLayerMask},
        {-3, RealUserSuppliedLayerMask, RealUserSuppliedLayerMask, RealUserSuppliedLayerMask},
        {-4, Custom, Custom, Custom},
    };
    for (const Case& c : cases)
    {
        // The key keeps the index beside the ID, so Custom at 3 and Custom at 4 stay distinct
        // keys.
        EXPECT_EQ(indexToChannelID(c.index, ColorMode::RGB), (ChannelKey{c.rgb, c.index})) << c.index;
        EXPECT_EQ(indexToChannelID(c.index, ColorMode::CMYK), (ChannelKey{c.cmyk, c.index})) << c.index;
        EXPECT_EQ(indexToChannelID(c.index, ColorMode::Grayscale), (ChannelKey{c.gray, c.index})) << c.index;
    }
}

// Custom is never valid for these modes and the three mask IDs always are; a colour ID is valid
// only in its own mode.
TEST(ChannelID, ValidityPerColorMode)
{
    using enum ChannelID;
    for (ColorMode mode : {ColorMode::RGB, ColorMode::CMYK, ColorMode::Grayscale})
    {
        EXPECT_FALSE(isChannelValidForColorMode(Custom, mode));
        for (ChannelID mask : {TransparencyMask, UserSuppliedLayerMask, RealUserSuppliedLayerMask})
            EXPECT_TRUE(isChannelValidForColorMode(mask, mode));
    }
    EXPECT_TRUE(isChannelValidForColorMode(Blue, ColorMode::RGB));
    EXPECT_FALSE(isChannelValidForColorMode(Gray, ColorMode::RGB));
    EXPECT_TRUE(isChannelValidForColorMode(Black, ColorMode::CMYK));
    EXPECT_FALSE(isChannelValidForColorMode(Red, ColorMode::CMYK));
    EXPECT_TRUE(isChannelValidForColorMode(Gray, ColorMode::Grayscale));
    EXPECT_FALSE(isChannelValidForColorMode(Cyan, ColorMode::Grayscale));
}

TEST(ChannelID, UnsupportedColorModesAreErrors)
{
    ThresholdGuard guard(2);
    std::string message;
    // Lab and Indexed are not handled by either function, so each call must produce an error
    // naming the index and mode.
    message = quietErrorOf([] { indexToChannelID(0, ColorMode::Lab); });
    EXPECT_NE(message.find("[ChannelID]    No suitable conversion found for the given index 0 and colormode Lab"),
              std::string::npos)
        << message;
    message = quietErrorOf([] { isChannelValidForColorMode(ChannelID::Red, ColorMode::Indexed); });
    EXPECT_NE(message.find("[ImageLayer]   Unable to check ChannelID for the provided colormode as this is not "
                           "currently implemented"),
              std::string::npos)
        << message;
}

TEST(ChannelID, KeysHashByIndexButCompareBoth)
{
    const ChannelKey red{ChannelID::Red, 0};
    const ChannelKey custom{ChannelID::Custom, 0};
    // The hash uses only the index, so Red and Custom at index 0 collide, yet equality compares
    // both fields.
    EXPECT_EQ(std::hash<ChannelKey>{}(red), std::hash<ChannelKey>{}(custom));
    EXPECT_NE(red, custom);
    // FNV-1a 64 of the bytes 00 00 00 00 and of FF FF FF FF (index -1).
    EXPECT_EQ(hashChannelKey(red), 0x4d25767f9dce13f5ull);
    EXPECT_EQ(hashChannelKey({ChannelID::TransparencyMask, -1}), 0x994f76653e2a3951ull);

    // A collision must not merge entries: a size of 2 shows equality, not the hash, decides
    // identity.
    std::unordered_map<ChannelKey, int> map{{red, 1}, {custom, 2}};
    EXPECT_EQ(map.size(), 2u);
}

TEST(ChannelID, ContainsAllChannels)
{
    // containsAllChannels needs each key present with both ID and index; Custom at 0 is missing
    // beside Red at 0, and an empty span is always contained.
    const std::map<ChannelKey, int> map{{{ChannelID::Red, 0}, 1}, {{ChannelID::Green, 1}, 1}};
    const ChannelKey both[] = {{ChannelID::Red, 0}, {ChannelID::Green, 1}};
    const ChannelKey wrongId[] = {{ChannelID::Custom, 0}};
    EXPECT_TRUE(containsAllChannels(std::span<const ChannelKey>(both), map));
    EXPECT_FALSE(containsAllChannels(std::span<const ChannelKey>(wrongId), map));
    EXPECT_TRUE(containsAllChannels(std::span<const ChannelKey>(), map));
}
