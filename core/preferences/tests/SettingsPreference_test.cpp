/*
 * Tests how Preferences reads its "Settings" section and how the SettingsPreference setters refuse
 * values. Each read case builds a whole preferences file from factory values, changes only
 * "Settings", writes it to a temporary folder and reads it back. Captured Warning and Error lines
 * are then checked, along with the values kept. A fall-back is recognised by the "Unable to parse
 * preferences file" Warning, and a repaired value by its own Warning with no fall-back. The setter
 * tests check that a refused value throws, or only warns, and leaves the previous value in place.
 */
#include "core/color/ColorManager.h"
#include "core/preferences/Preferences.h"
#include "TestHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace testing_support;
using PelloraTest::LogCapture;
using PelloraTest::TempDir;
using ::testing::HasSubstr;

namespace
{
// Gives a fresh Preferences' settings after reset and loadDefaults, so a case can change a single
// key and leave every other key valid.
Json factorySettings()
{
    Preferences preferences;
    preferences.reset();
    preferences.loadDefaults();
    return preferences.settings.toJson();
}

// Reads a preferences file whose "Settings" is `settings` and the rest factory.
struct ReadResult
{
    // The object that read the written file, holding whatever values it kept.
    Preferences preferences;
    // True when the captured log holds the fall-back Warning for the whole file.
    bool fellBack = false;
};

// The caller's LogCapture must already be alive, since the read logs into it before fellBack is
// taken from it.
std::unique_ptr<ReadResult> readWithSettings(const Json& settings, LogCapture& log)
{
    Preferences factory;
    factory.reset();
    factory.loadDefaults();
    Json json = Json::object();
    // Version, AOVs and Layers come from the factory, so a failed read can only be caused by the
    // "Settings" value.
    json["Version"] = factory.version.toString();
    json["Settings"] = settings;
    json["AOVs"] = factory.aovs.toJson();
    json["Layers"] = factory.layers.toJson(factory.aovs);

    TempDir dir;
    writeText(dir / "Settings.json", json.dump());
    auto result = std::make_unique<ReadResult>();
    // The read runs while `dir` is still in scope, so the written file exists for it.
    result->preferences.read(dir / "Settings.json");
    result->fellBack = log.has(LogLevel::Warning, "Unable to parse preferences file");
    return result;
}
} // namespace

// An empty "Settings" object is not a fall-back: each of the 13 keys is filled in with one
// Warning, in the reader's order.
TEST(SettingsRead, EmptySectionGetsEveryDefaultInReadOrder)
{
    LogCapture log;
    const auto result = readWithSettings(Json::object(), log);
    ASSERT_FALSE(result->fellBack);
    const std::vector<std::string> order = {"FileExtensions",     "InColorSpace",      "OCIOConfig",
                                            "OutBitDepth",        "OptimizeDifference", "ClearEmptyCryptos",
                                            "SafeCryptoDecoding", "CombineBatchFiles", "AlphaHandling",
                                            "LayerName",          "MatchFunction",     "MatchFunctionChannel",
                                            "Delimiters"};
    // Starting at -1 means the first key only needs a position of 0 or more, and each later key
    // must come after the one before it.
    int previous = -1;
    for (const auto& key : order)
    {
        const int at = log.find(LogLevel::Warning,
                                "Missing key '" + key + "' from the 'Settings' dict, generating a default value.");
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
    // Exactly 13 Warnings: the missing-key lines and nothing else, not even the fall-back line.
    EXPECT_EQ(log.count(LogLevel::Warning), 13);
    const auto& s = result->preferences.settings;
    EXPECT_TRUE(s.CombineBatchFiles); // the missing-key default differs from the factory value
    EXPECT_EQ(s.OCIOConfig, "colormanagement/ocio/pellora.ocio");
    EXPECT_EQ(matchFunctionToString(s.MatchFunction), "<file><opt:delim><opt:aov><delim><extension>");

    // The writer's order differs from the reader's.
    std::vector<std::string> written;
    // The order checked is the order in which toJson's items() are visited; it swaps
    // CombineBatchFiles and SafeCryptoDecoding compared with the read order.
    const Json json = s.toJson();
    for (const auto& [key, value] : json.items())
        written.push_back(key);
    EXPECT_EQ(written, (std::vector<std::string>{"FileExtensions", "InColorSpace", "OCIOConfig", "OutBitDepth",
                                                 "OptimizeDifference", "ClearEmptyCryptos", "CombineBatchFiles",
                                                 "SafeCryptoDecoding", "AlphaHandling", "LayerName", "MatchFunction",
                                                 "MatchFunctionChannel", "Delimiters"}));
}

// A null "Settings" is read like an empty object (13 default Warnings, no fall-back), while an
// array makes the whole file fall back.
TEST(SettingsRead, NullIsEmptyAndArrayFallsBack)
{
    {
        LogCapture log;
        EXPECT_FALSE(readWithSettings(nullptr, log)->fellBack);
        EXPECT_EQ(log.count(LogLevel::Warning), 13);
    }
    {
        LogCapture log;
        EXPECT_TRUE(readWithSettings(Json::array(), log)->fellBack);
    }
}

// Each case puts one value into otherwise factory settings. A case that repairs its value gives
// fallsBack false together with a Warning line, such as an empty FileExtensions list becoming
// ".exr".
TEST(SettingsRead, ValuesAndChecks)
{
    struct Case
    {
        const char* key;
        Json value;
        bool fallsBack;
        std::string line; // the cause the fall-back Warning gives, or a Warning line; may be empty
    };
    const std::vector<Case> cases = {
        {"OutBitDepth", 32.0, false, ""},
        {"OutBitDepth", 8.9, true, "Bitdepth: '8.9' is not valid"},
        {"OutBitDepth", 8.0, false, ""},
        {"OutBitDepth", 24, true, "Bitdepth: '24' is not valid"},
        {"OutBitDepth", "16", true, "Incorrect type for 'OutBitDepth' key, expected 'number' but got 'string'"},
        // Would wrap to 16 or to a valid value if converted without a range check.
        {"OutBitDepth", 4294967312ULL, true, "Bitdepth: '4294967312' is not valid"},
        {"OutBitDepth", -4294967280LL, true, "Bitdepth: '-4294967280' is not valid"},
        {"OutBitDepth", 1e300, true, "is not valid"},
        {"OutBitDepth", 4294967312.0, true, "is not valid"},
        {"FileExtensions", Json::array({".exr", "tif"}), true, "Extensions must start with a '.', got 'tif'"},
        {"FileExtensions", Json::array({""}), true, "Extensions must start with a '.', got ''"},
        // An empty list would find no render file: the default is used instead, with a Warning.
        {"FileExtensions", Json::array(), false, "'FileExtensions' is empty: no render file would be found. Using '.exr'"},
        {"FileExtensions", Json::array({".exr", 3}), true, ""},
        {"AlphaHandling", "Mask", false,
         "Unknown alpha handling type 'Mask' encountered. Valid types are ['ignore', 'alpha', 'mask', 'mask-disabled']"},
        {"OptimizeDifference", "yes", true, "Incorrect type for 'OptimizeDifference' key, expected 'boolean' but got 'string'"},
        {"Delimiters", ".", true, "Incorrect type for 'Delimiters' key, expected 'array' but got 'string'"},
        {"LayerName", "<file>.<Aov>", true, "Unable to parse LayerName, encountered invalid <> segment: 'Aov'"},
        // An empty generator would name every layer '': the default is used instead, with a Warning.
        {"LayerName", "", false, "'LayerName' is empty: every layer would be nameless. Using '<file>.<aov>.<extension>'"},
        {"MatchFunction", "<file><aov>", true, "each item must be separated by a delimiter"},
        {"InColorSpace", "ACEScg", true, "Color Space 'ACEScg' is not a valid color space for the given config"},
        {"OCIOConfig", "does/not/exist.ocio", true, "Invalid config path '"},
    };
    for (const auto& c : cases)
    {
        Json settings = factorySettings();
        // Only this key differs from the factory settings, so the outcome belongs to it alone.
        settings[c.key] = c.value;
        LogCapture log;
        const auto result = readWithSettings(settings, log);
        EXPECT_EQ(result->fellBack, c.fallsBack) << c.key << " " << c.value.dump();
        // An empty line means only the fall-back flag and the absence of Errors are checked.
        if (!c.line.empty())
            EXPECT_TRUE(log.has(LogLevel::Warning, c.line)) << c.key << " " << c.value.dump();
        // A fall-back gives its cause in its Warning: never an Error line.
        EXPECT_EQ(log.count(LogLevel::Error), 0) << c.key << " " << c.value.dump();
        if (c.fallsBack)
        {
            // After any fall-back OutBitDepth is 16, the default, even in cases about another key
            // such as LayerName.
            EXPECT_EQ(result->preferences.settings.OutBitDepth, 16);
            if (!c.line.empty())
                EXPECT_GE(log.find(LogLevel::Warning, "Unable to parse preferences file"), 0);
        }
    }

    // Repairable values given together still make no fall-back. 32.0 is read as 32, "Mask" (which
    // only matches case-sensitively as "mask") becomes Alpha, and the empty extensions and empty
    // LayerName take their defaults.
    LogCapture log;
    Json settings = factorySettings();
    settings["OutBitDepth"] = 32.0;
    settings["AlphaHandling"] = "Mask";
    settings["FileExtensions"] = Json::array();
    settings["LayerName"] = "";
    const auto result = readWithSettings(settings, log);
    EXPECT_EQ(result->preferences.settings.OutBitDepth, 32);
    EXPECT_EQ(result->preferences.settings.AlphaHandling, Enum::AlphaHandling::Alpha);
    EXPECT_EQ(result->preferences.settings.FileExtensions, (std::vector<std::string>{".exr"}));
    EXPECT_EQ(result->preferences.settings.LayerName.text, "<file>.<aov>.<extension>");
}

// A refused setter value throws std::runtime_error and keeps the old value; only an empty
// extension list warns instead of throwing.
TEST(SettingsSetters, RefuseAndKeep)
{
    SettingsPreference settings;
    EXPECT_THROW(settings.setBitDepth(24), std::runtime_error);
    EXPECT_EQ(settings.OutBitDepth, 16);
    settings.setBitDepth(8);
    EXPECT_EQ(settings.OutBitDepth, 8);
    // The list is refused whole: the valid ".tif" is not taken either, so ".exr" stays.
    EXPECT_THROW(settings.setFileExtensions({".tif", "exr"}), std::runtime_error);
    EXPECT_EQ(settings.FileExtensions, (std::vector<std::string>{".exr"}));
    {
        // No extension at all is refused too, with a Warning naming the list kept.
        LogCapture log;
        settings.setFileExtensions({});
        EXPECT_EQ(settings.FileExtensions, (std::vector<std::string>{".exr"}));
        EXPECT_TRUE(log.has(LogLevel::Warning,
                            "The file extensions cannot be empty: no render file would be found. Keeping '.exr'"));
    }
    settings.setAlphaHandling("mask");
    EXPECT_EQ(settings.AlphaHandling, Enum::AlphaHandling::Mask);
}

TEST(SettingsSetters, OCIOConfigKeepsTheGivenPathResolvesBesideTheExecutableAndKeepsOldValuesOnFailure)
{
    SettingsPreference settings;
    // A path that exists from the working directory is loaded from there, else from beside the
    // executable; the settings keep it as given either way.
    const std::string relative = "colormanagement/ocio/pellora.ocio";
    EXPECT_EQ(SettingsPreference::resolveOCIOConfig(relative), factoryConfigFile());
    const std::string absolute = shippedConfig().string();
    EXPECT_EQ(SettingsPreference::resolveOCIOConfig(absolute), shippedConfig());
    // Clears the colour manager so that the config() check shows what this setOCIOConfig loaded.
    ColorManager::get_instance().reset_for_testing();
    settings.setOCIOConfig(relative, "sRGB");
    EXPECT_NE(ColorManager::get_instance().config(), nullptr);
    EXPECT_EQ(settings.OCIOConfig, relative);
    EXPECT_EQ(settings.InColorSpace, "sRGB");

    LogCapture log;
    // An unknown colour space logs an "[OCIO]" Error but does not throw, and InColorSpace stays
    // "sRGB".
    EXPECT_NO_THROW(settings.setOCIOConfig("colormanagement/ocio/pellora.ocio", "NoSuchSpace"));
    EXPECT_EQ(settings.InColorSpace, "sRGB");
    EXPECT_TRUE(log.has(LogLevel::Error, "[OCIO]"));

    TempDir dir;
    // A file that exists but does not parse, to test a config that fails when loaded rather than
    // when looked up.
    writeText(dir / "broken.ocio", "this is not yaml: [");
    EXPECT_NO_THROW(settings.setOCIOConfig((dir / "broken.ocio").string(), "sRGB"));
    EXPECT_EQ(settings.OCIOConfig, relative);
    // OpenColorIO's own reason is given, with the file.
    EXPECT_EQ(log.count(LogLevel::Warning, "'OCIOConfig' '" + (dir / "broken.ocio").string() + "' cannot be used: "), 1);
    // A path to a file that does not exist also keeps the previous OCIOConfig.
    EXPECT_NO_THROW(settings.setOCIOConfig((dir / "none.ocio").string(), "sRGB"));
    EXPECT_EQ(settings.OCIOConfig, relative);

    // Leave the colour manager as the factory preferences have it.
    settings.setOCIOConfig(shippedConfig().string(), "scene-linear Rec.709-sRGB");
}
