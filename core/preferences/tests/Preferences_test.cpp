#include "core/color/ColorManager.h"
#include "core/preferences/Preferences.h"
#include "TestHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace testing_support;
using PelloraTest::LogCapture;
using PelloraTest::TempDir;
using ::testing::HasSubstr;

namespace
{
// A complete preferences file with the factory content and the shipped configuration, of the
// version this program writes.
Json factoryJson()
{
    Preferences preferences;
    preferences.reset();
    preferences.loadDefaults();
    Json json = Json::object();
    json["Version"] = preferences.version.toString();
    json["Settings"] = preferences.settings.toJson();
    json["AOVs"] = preferences.aovs.toJson();
    json["Layers"] = preferences.layers.toJson(preferences.aovs);
    return json;
}

void expectFactory(const Preferences& preferences)
{
    Preferences factory;
    factory.reset();
    factory.loadDefaults();
    EXPECT_EQ(preferences.aovs, factory.aovs);
    EXPECT_EQ(preferences.layers, factory.layers);
    EXPECT_EQ(preferences.settings.toJson(), factory.settings.toJson());
    EXPECT_FALSE(preferences.settings.CombineBatchFiles);
    EXPECT_FALSE(preferences.settings.SafeCryptoDecoding);
}
} // namespace

TEST(PreferencesVersion, Parse)
{
    // Read as earlier releases read them: blanks and a sign before a piece's digits, anything
    // after them, and a final "." are let go.
    const std::vector<std::pair<std::string, PreferencesVersion>> read = {
        {"1.2.0", {1, 2, 0}},     {" 3.+1.4.", {3, 1, 4}}, {"2abc.0.1", {2, 0, 1}},  {"01.02.00", {1, 2, 0}},
        {" 1.2.0 ", {1, 2, 0}},   {"1.2.0.", {1, 2, 0}},   {"1.3.0-rc1", {1, 3, 0}},
    };
    for (const auto& [text, version] : read)
        EXPECT_EQ(PreferencesVersion::parse(text), version) << text;
    EXPECT_EQ((PreferencesVersion{1, 2, 0}).toString(), "1.2.0");
    // This program writes 1.3.0; versions order by number, not by text.
    EXPECT_EQ(Preferences().version.toString(), "1.3.0");
    EXPECT_LT(PreferencesVersion::parse("1.2.9"), PreferencesVersion::parse("1.3.0"));
    EXPECT_LT(PreferencesVersion::parse("1.3.0"), PreferencesVersion::parse("1.10.0"));
    EXPECT_LT(PreferencesVersion::parse("0.99.0"), PreferencesVersion::parse("1.0.0"));
    // A text that is not three numbers is refused with the piece that is not one.
    const std::string expected = ": expected three numbers joined by '.', such as '1.3.0'";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"1.2.x", "Unable to pass version '1.2.x', its piece 'x' is not a number" + expected},
        {"1.x.0", "Unable to pass version '1.x.0', its piece 'x' is not a number" + expected},
        {"1.2.-", "Unable to pass version '1.2.-', its piece '-' is not a number" + expected},
        {"1. .0", "Unable to pass version '1. .0', its piece ' ' is not a number" + expected},
        {"1..0", "Unable to pass version '1..0', one of its pieces is empty" + expected},
        {"1.99999999999.0",
         "Unable to pass version '1.99999999999.0', its piece '99999999999' is too large" + expected},
        {"1.2", "Unable to pass version '1.2', expected 3 segments not 2"},
        {"1.2.0.0", "Unable to pass version '1.2.0.0', expected 3 segments not 4"},
    };
    for (const auto& [text, message] : refused)
    {
        LogCapture log;
        try
        {
            PreferencesVersion::parse(text);
            ADD_FAILURE() << text;
        }
        catch (const LoggedError& e)
        {
            EXPECT_EQ(e.message(), message);
        }
        EXPECT_EQ(log.count(LogLevel::Error), 1) << text;
    }
}

TEST(PreferencesRead, FactoryDefaultsTable)
{
    Preferences preferences;
    preferences.reset();
    preferences.loadDefaults();
    const auto& s = preferences.settings;
    EXPECT_EQ(s.OCIOConfig, "colormanagement/ocio/pellora.ocio"); // as given, resolved only to be loaded
    EXPECT_EQ(s.InColorSpace, "scene-linear Rec.709-sRGB");
    EXPECT_EQ(s.OutBitDepth, 16);
    EXPECT_EQ(s.LayerName.text, "<file>.<aov>.<extension>");
    ASSERT_EQ(preferences.aovs.size(), 9u);
    std::vector<std::string> names;
    for (const auto& [name, definition] : preferences.aovs)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Beauty", "Difference", "DiffuseLighting", "GlobalIllumination",
                                               "Reflection", "Specular", "Refraction", "Cryptomatte", "Rest"}));
    ASSERT_EQ(preferences.layers.size(), 1u);
    const auto& render = preferences.layers[0];
    std::vector<std::string> groups;
    for (const auto& child : render.Children)
        groups.push_back(child.name);
    EXPECT_EQ(groups, (std::vector<std::string>{"AOV", "Cryptomatte", "Difference", "Reflect", "Specular", "Refract",
                                                "GI", "Diffuse"}));
    EXPECT_EQ(render.Children[0].Children[1].Children[0].aov(), (AOVKey{Enum::AOVType::LrNone, "Rest"}));
    EXPECT_EQ(render.Children[7].Children[0].BlendMode, Enum::BlendMode::BlAdd);
    EXPECT_EQ(render.Children[1].Children[0].BlendMode, Enum::BlendMode::BlNormal);
}

TEST(PreferencesRead, FallBacksInOrder)
{
    TempDir dir;
    auto withVersion = [](const std::string& version) {
        Json json = factoryJson();
        json["Version"] = version;
        return json.dump();
    };
    auto without = [](const char* section) {
        Json json = factoryJson();
        json.erase(section);
        return json.dump();
    };
    struct Case
    {
        std::string name;
        std::optional<std::string> content; // nullopt: no file at all
        std::string error;                  // the Error line that precedes the fall-back, if any
        std::string cause;                  // the cause the fall-back line gives when no Error line does
    };
    const std::vector<Case> cases = {
        {"missing.json", std::nullopt, "Unable to read 'Settings.json' from '", ""},
        {"upper.JSON", factoryJson().dump(), "File is not a valid json: '", ""},
        {"noext", factoryJson().dump(), "File is not a valid json: '", ""},
        {"broken.json", "{ \"Version\": ", "", "[json.exception.parse_error"},
        {"comment.json", "// comment\n" + factoryJson().dump(), "", "[json.exception.parse_error"},
        {"noversion.json", without("Version"), "Missing 'Version' section", ""},
        {"nolayers.json", without("Layers"), "Missing 'Layers' section", ""},
        {"old.json", withVersion("0.9.0"),
         "Invalid version encountered while parsing preferences, expected version '1.3.0' but instead got '0.9.0'. "
         "Please consider using a more recent config",
         ""},
        {"twopieces.json", withVersion("1.2"), "Unable to pass version '1.2', expected 3 segments not 2", ""},
        {"letter.json", withVersion("1.x.0"),
         "Unable to pass version '1.x.0', its piece 'x' is not a number: expected three numbers joined by '.', such "
         "as '1.3.0'",
         ""},
        {"fifo.json", std::nullopt, "it is a FIFO, not a regular file", ""},
        {"folder.json", std::nullopt, "it is a folder, not a regular file", ""},
    };
    std::filesystem::create_directory(dir / "folder.json");
    for (const auto& c : cases)
    {
        const auto file = dir / c.name;
        if (c.content)
            writeText(file, *c.content);
        std::optional<PelloraTest::Fifo> fifo;
        if (c.name == "fifo.json")
            fifo.emplace(file);
        Preferences preferences;
        preferences.reset();
        preferences.aovs.insert_or_assign("Leftover", AOVPreference{});
        LogCapture log;
        preferences.read(file);
        EXPECT_FALSE(fifo && fifo->waitedOn()) << c.name;
        fifo.reset();

        // The fall-back is one Warning giving its cause, the exception's text or the message of
        // the Error it raised; no Error line is said.
        const std::string cause = c.cause.empty() ? fmt::format(fmt::runtime(c.error), file.string()) : c.cause;
        EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to parse preferences file '" + file.string() +
                                                   "', reverting to defaults: " + cause))
            << c.name;
        EXPECT_EQ(log.count(LogLevel::Warning), 1) << c.name;
        EXPECT_EQ(log.count(LogLevel::Error), 0) << c.name;
        expectFactory(preferences);
    }

    // Accepted versions: only the major number is compared.
    for (const std::string version : {"1.0.7", "1.9.4", "3.1.4"})
    {
        const auto file = dir / ("v" + version + ".json");
        writeText(file, withVersion(version));
        LogCapture log;
        Preferences preferences;
        preferences.read(file);
        EXPECT_EQ(log.count(LogLevel::Warning), 0) << version;
    }
}

// A file kept from a release before 1.3.0 is read as it was written: no Match list changes. Where
// none of its entries takes a name the factory Beauty definition matches since ("Beauty",
// "beauty"), such a pass goes to the factory Beauty definition (else the first beauty
// definition), and the preferences are held at the file's version, which a write keeps; where
// its entries take both, the file means what it would at 1.3.0 and is held as that. Both reads
// say which in one Info line.
TEST(PreferencesRead, OlderFilesTakeTheFactoryBeautyNamesOnlyWhereNoEntryDoes)
{
    using Strings = std::vector<std::string>;
    const Json userBeauty =
        Json{{"Type", "LrBeauty"}, {"Blend", "BlNormal"}, {"ColorManage", true}, {"Match", {"Main"}}};
    const Json plate = Json{{"Type", "LrRGBUtil"}, {"Blend", "BlNormal"}, {"ColorManage", true}, {"Match", {"beauty"}}};
    struct Case
    {
        std::string name;
        std::string version;
        Strings beautyMatch;                // the Beauty definition's Match in the file
        std::vector<std::pair<std::string, Json>> before, after; // definitions around "Beauty"
        std::string heldVersion;
        std::string takenBy;                // the definition "Beauty" and "beauty" go to; empty: none
        std::string info;                   // the Info line after the file's name; empty: no line
        bool renameBeauty = false;          // the factory definition is called "Comp"
    };
    const std::string byName = " of version {}: a pass named 'Beauty' or 'beauty' that none of its Match entries "
                               "takes is the beauty (AOV definition '{}') where no other pass of its stack is";
    // The definition that takes each name is named.
    const auto already = [](const std::string& definition) {
        return fmt::format(" of version {{}} read as version 1.3.0: its Match entries take 'Beauty' (AOV definition "
                           "'{0}') and 'beauty' (AOV definition '{0}') already",
                           definition);
    };
    const std::vector<Case> cases = {
        {"neither", "1.2.0", {}, {}, {}, "1.2.0", "Beauty", byName},
        {"its own entry", "1.2.0", {"RGBA"}, {}, {}, "1.2.0", "Beauty", byName},
        {"one of the two", "1.2.0", {"Beaut"}, {}, {}, "1.2.0", "Beauty",
         " of version {}: a pass named 'beauty' that none of its Match entries takes is the beauty (AOV definition "
         "'{}') where no other pass of its stack is; its entries take 'Beauty' (AOV definition 'Beauty')"},
        {"earlier still", "1.0.7", {"RGBA", "Main"}, {}, {}, "1.0.7", "Beauty", byName},
        {"both", "1.2.0", {"Beauty", "beauty"}, {}, {}, "1.3.0", "", already("Beauty")},
        {"one of the two, the other closest", "1.2.0", {"beauty"}, {}, {}, "1.3.0", "", already("Beauty")},
        {"a plate takes them", "1.2.0", {"RGBA"}, {}, {{"Plate", plate}}, "1.3.0", "", already("Plate")},
        {"a beauty listed first", "1.2.0", {}, {{"Beauty2", userBeauty}}, {}, "1.2.0", "Beauty", byName},
        {"both, a beauty listed first", "1.2.0", {"Beauty", "beauty"}, {{"Beauty2", userBeauty}}, {}, "1.3.0", "",
         already("Beauty")},
        {"factory definition renamed", "1.2.0", {}, {{"Beauty2", userBeauty}}, {}, "1.2.0", "Beauty2", byName, true},
        {"current", "1.3.0", {}, {}, {}, "1.3.0", "", ""},
        {"later minor", "1.10.0", {}, {}, {}, "1.3.0", "", ""},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Json json = factoryJson();
        json["Version"] = c.version;
        json["AOVs"]["Beauty"]["Match"] = c.beautyMatch;
        Json aovs = Json::object();
        for (auto& [name, definition] : json["AOVs"].items())
        {
            if (name == "Beauty")
                for (const auto& [other, otherDefinition] : c.before)
                    aovs[other] = otherDefinition;
            aovs[name == "Beauty" && c.renameBeauty ? "Comp" : name] = definition;
            if (name == "Beauty")
                for (const auto& [other, otherDefinition] : c.after)
                    aovs[other] = otherDefinition;
        }
        json["AOVs"] = aovs;
        if (c.renameBeauty)
        {
            Json& leaf = json["Layers"]["Render"]["Children"]["AOV"]["Children"]["Beauties"]["Children"]["Beauty"];
            leaf["AOVName"] = "Comp";
        }
        const auto file = dir / (std::to_string(&c - cases.data()) + ".json");
        writeText(file, json.dump(4));
        AOVsPreference written;
        written.fromJson(aovs);

        for (const bool required : {false, true})
        {
            SCOPED_TRACE(required ? "readRequired" : "read");
            LogCapture log;
            Preferences preferences;
            if (required)
                ASSERT_NO_THROW(preferences.readRequired(file));
            else
                preferences.read(file);
            EXPECT_EQ(preferences.aovs, written); // no Match list is touched
            EXPECT_EQ(preferences.version.toString(), c.heldVersion);
            for (const std::string name : {"Beauty", "beauty"})
                if (c.takenBy.empty())
                    EXPECT_EQ(preferences.beautyByName(name), std::nullopt) << name;
                else
                    EXPECT_EQ(preferences.beautyByName(name), (AOVKey{Enum::AOVType::LrBeauty, c.takenBy})) << name;
            // Only those two names, exactly.
            for (const std::string name : {"BEAUTY", "Beautx", "beauty_variance", "Beauty2", "Main"})
                EXPECT_EQ(preferences.beautyByName(name), std::nullopt) << name;

            const std::string line = "Preferences file '" + file.string() + "'";
            if (c.info.empty())
                EXPECT_EQ(log.count(LogLevel::Info, line), 0);
            else
            {
                EXPECT_EQ(log.count(LogLevel::Info, line), 1);
                EXPECT_TRUE(log.has(LogLevel::Info, line + fmt::format(fmt::runtime(c.info),
                                                                     PreferencesVersion::parse(c.version).toString(),
                                                                     c.takenBy)))
                    << c.info;
            }
            EXPECT_EQ(log.count(LogLevel::Warning) + log.count(LogLevel::Error), 0);
        }
    }

    // A write keeps the version the preferences are held at, so the file means the same next
    // time; preferences whose entries take both names are written at 1.3.0.
    for (const auto& [match, written] : {std::pair{Strings{"RGBA"}, "1.2.0"}, std::pair{Strings{"beauty"}, "1.3.0"}})
    {
        Json old = factoryJson();
        old["Version"] = "1.2.0";
        old["AOVs"]["Beauty"]["Match"] = match;
        writeText(dir / "old.json", old.dump(4));
        Preferences preferences;
        preferences.read(dir / "old.json");
        ASSERT_TRUE(preferences.write(dir / "saved.json"));
        const Json saved = Json::parse(readText(dir / "saved.json"));
        EXPECT_EQ(saved["Version"], written);
        EXPECT_EQ(saved["AOVs"]["Beauty"]["Match"], match);
        Preferences again;
        again.read(dir / "saved.json");
        EXPECT_EQ(again.version, preferences.version);
        EXPECT_EQ(again.beautyByName("Beauty"), preferences.beautyByName("Beauty"));

        // A file that falls back holds the factory preferences, of this version.
        writeText(dir / "broken.json", "{");
        preferences.reset();
        preferences.read(dir / "broken.json");
        EXPECT_EQ(preferences.version.toString(), "1.3.0");
        EXPECT_EQ(preferences.beautyByName("Beauty"), std::nullopt);
    }

    // Entries given to both names since the read: written, and then held, at 1.3.0.
    Preferences preferences;
    preferences.read(dir / "old.json");
    preferences.aovs.at("Beauty").Match = {"Beauty", "beauty"};
    ASSERT_TRUE(preferences.write(dir / "saved.json"));
    EXPECT_EQ(Json::parse(readText(dir / "saved.json"))["Version"], "1.3.0");
    EXPECT_EQ(preferences.version.toString(), "1.3.0");
}

// A version written otherwise than this program writes it is read as earlier releases read it,
// and said so in one Warning once the file is in use.
TEST(PreferencesRead, AVersionWrittenOtherwiseIsSaidAsItIsRead)
{
    TempDir dir;
    for (const auto& [text, read] : std::vector<std::pair<std::string, std::string>>{
             {"01.02.00", "1.2.0"}, {" 1.2.0 ", "1.2.0"}, {"1.2.0.", "1.2.0"}, {"1.3.0-rc1", "1.3.0"}})
    {
        SCOPED_TRACE(text);
        Json json = factoryJson();
        json["Version"] = text;
        writeText(dir / "odd.json", json.dump(4));
        for (const bool required : {false, true})
        {
            LogCapture log;
            Preferences preferences;
            if (required)
                ASSERT_NO_THROW(preferences.readRequired(dir / "odd.json"));
            else
                preferences.read(dir / "odd.json");
            EXPECT_EQ(log.count(LogLevel::Warning), 1);
            EXPECT_TRUE(log.has(LogLevel::Warning, "Preferences file '" + (dir / "odd.json").string() +
                                                       "': version '" + text + "' is read as " + read));
            EXPECT_EQ(log.count(LogLevel::Error), 0);
        }
    }
    // As written, nothing is said.
    writeText(dir / "plain.json", factoryJson().dump(4));
    LogCapture log;
    Preferences preferences;
    preferences.read(dir / "plain.json");
    EXPECT_EQ(log.count(LogLevel::Warning), 0);
}

// A file the user named (the console program's -c) that cannot be used is one Error naming the
// file and the cause, whatever the cause; the file beside the program falls back with a Warning
// giving the same cause, and no Error line.
TEST(PreferencesRead, RequiredFileThatCannotBeUsedIsAnErrorWithItsCause)
{
    TempDir dir;
    writeText(dir / "broken.ocio", "this is not yaml: [");
    Json brokenConfig = factoryJson();
    brokenConfig["Settings"]["OCIOConfig"] = (dir / "broken.ocio").string();
    brokenConfig["Settings"]["OutBitDepth"] = 8;
    Json fractionalDepth = factoryJson();
    fractionalDepth["Settings"]["OutBitDepth"] = 8.9;
    // Without a beauty definition the beauty, without a rest one every unmatched pass, could not be read.
    Json noBeauty = factoryJson();
    noBeauty["AOVs"].erase("Beauty");
    Json beautyRetyped = factoryJson();
    beautyRetyped["AOVs"]["Beauty"]["Type"] = "LrDiffuse";
    Json noRest = factoryJson();
    noRest["AOVs"].erase("Rest");
    Json noAOVs = factoryJson();
    noAOVs.erase("AOVs");
    Json old = factoryJson();
    old["Version"] = "0.9.0";
    Json twoPieces = factoryJson();
    twoPieces["Version"] = "1.2";
    Json letter = factoryJson();
    letter["Version"] = "1.2.x";
    const std::string lacksBeauty = "it has no AOV definition of type 'LrBeauty' (the factory preferences call it "
                                    "'Beauty'): the beauty could not be read";
    const std::string lacksRest = "it has no AOV definition of type '...' (the factory preferences call it 'Rest'): "
                                  "every pass that no other definition matches could not be read";
    struct Case
    {
        std::string name;
        std::optional<std::string> content; // nullopt: no file, or the FIFO or folder its name says
        std::string cause;                  // in the line naming the file; {} is the file
    };
    const std::vector<Case> cases = {
        {"missing.json", std::nullopt, "Unable to read 'Settings.json' from '{}'. Was the file moved?"},
        {"upper.JSON", factoryJson().dump(), "File is not a valid json: '{}'"},
        {"fifo.json", std::nullopt, "it is a FIFO, not a regular file"},
        {"folder.json", std::nullopt, "it is a folder, not a regular file"},
        {"broken.json", "{ \"Version\": ", "[json.exception.parse_error"},
        {"noaovs.json", noAOVs.dump(), "Missing 'AOVs' section"},
        {"old.json", old.dump(),
         "Invalid version encountered while parsing preferences, expected version '1.3.0' but instead got '0.9.0'"},
        {"twopieces.json", twoPieces.dump(), "Unable to pass version '1.2', expected 3 segments not 2"},
        {"letter.json", letter.dump(),
         "Unable to pass version '1.2.x', its piece 'x' is not a number: expected three numbers joined by '.', such "
         "as '1.3.0'"},
        {"ocio.json", brokenConfig.dump(), "'OCIOConfig' '" + (dir / "broken.ocio").string() + "' cannot be used: "},
        {"depth.json", fractionalDepth.dump(), "Bitdepth: '8.9' is not valid"},
        {"nobeauty.json", noBeauty.dump(), lacksBeauty},
        {"retyped.json", beautyRetyped.dump(), lacksBeauty},
        {"norest.json", noRest.dump(), lacksRest},
    };
    std::filesystem::create_directory(dir / "folder.json");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = dir / c.name;
        if (c.content)
            writeText(file, *c.content);
        const std::string cause = fmt::format(fmt::runtime(c.cause), file.string());
        std::optional<PelloraTest::Fifo> fifo;
        if (c.name == "fifo.json")
            fifo.emplace(file);
        {
            LogCapture log;
            Preferences preferences;
            EXPECT_THROW(preferences.readRequired(file), LoggedError);
            EXPECT_FALSE(fifo && fifo->waitedOn());
            // The one line: the cause is not said again on a line of its own.
            EXPECT_TRUE(log.has(LogLevel::Error, "Unable to use preferences file '" + file.string() + "': " + cause));
            EXPECT_EQ(log.count(LogLevel::Error), 1);
            EXPECT_EQ(log.count(LogLevel::Warning), 0);
            expectFactory(preferences);
        }
        {
            LogCapture log;
            Preferences preferences;
            EXPECT_NO_THROW(preferences.read(file));
            EXPECT_FALSE(fifo && fifo->waitedOn());
            EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to parse preferences file '" + file.string() +
                                                       "', reverting to defaults: " + cause));
            EXPECT_EQ(log.count(LogLevel::Error), 0);
            expectFactory(preferences);
        }
    }

    // A usable file reads alike both ways.
    Json eight = factoryJson();
    eight["Settings"]["OutBitDepth"] = 8;
    writeText(dir / "eight.json", eight.dump());
    LogCapture log;
    Preferences preferences;
    EXPECT_NO_THROW(preferences.readRequired(dir / "eight.json"));
    EXPECT_EQ(preferences.settings.OutBitDepth, 8);
    EXPECT_EQ(log.count(LogLevel::Warning) + log.count(LogLevel::Error), 0);
}

TEST(PreferencesRead, FailureAfterAOVsKeepsNothing)
{
    TempDir dir;
    Json json = factoryJson();
    json["AOVs"]["Custom"] = Json{{"Type", "LrSSS"}, {"Blend", "BlAdd"}, {"ColorManage", true}, {"Match", {"sss"}}};
    json["Layers"]["Render"]["BlendMode"] = "Overlay";
    writeText(dir / "s.json", json.dump());
    Preferences preferences;
    preferences.read(dir / "s.json");
    EXPECT_FALSE(preferences.aovs.contains("Custom"));
    expectFactory(preferences);
}

TEST(PreferencesWrite, RoundTripAndFormat)
{
    TempDir dir;
    Json json = factoryJson();
    json["Settings"]["OutBitDepth"] = 32;
    json["Settings"]["Delimiters"] = {".", "_"};
    json["Settings"]["AlphaHandling"] = "mask-disabled";
    json["AOVs"]["SSS"] = Json{{"Type", "LrSSS"}, {"Blend", "BlMultiply"}, {"ColorManage", false}, {"Match", {"sss"}}};
    json["Layers"]["Render"]["Children"]["SSS"] =
        Json{{"Visible", false}, {"BlendMode", "BlMultiply"}, {"AOVName", "SSS"}, {"AOVType", "LrSSS"}, {"Children", nullptr}};
    writeText(dir / "in.json", json.dump());

    Preferences first;
    LogCapture log;
    first.read(dir / "in.json");
    ASSERT_EQ(log.count(LogLevel::Warning), 0);
    first.write(dir / "out.json");
    EXPECT_TRUE(
        log.has(LogLevel::Info, "Successfully wrote out preferences file '" + (dir / "out.json").string() + "'"));

    Preferences second;
    second.read(dir / "out.json");
    EXPECT_EQ(second.aovs, first.aovs);
    EXPECT_EQ(second.layers, first.layers);
    EXPECT_EQ(second.settings.toJson(), first.settings.toJson());
    EXPECT_EQ(second.settings.OutBitDepth, 32);

    // 4-space indent, writer's key order, a final line break.
    const std::string text = readText(dir / "out.json");
    EXPECT_EQ(text, Json::parse(text).dump(4) + "\n");
    EXPECT_THAT(text, HasSubstr("{\n    \"Version\": \"1.3.0\",\n    \"Settings\": {\n        \"FileExtensions\": [\n"));
    EXPECT_THAT(text, HasSubstr("\"CombineBatchFiles\": false,\n        \"SafeCryptoDecoding\": false,"));
    EXPECT_THAT(text, HasSubstr("\"Match\": []"));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(PreferencesWrite, FailuresLeaveTheOldFile)
{
    TempDir dir;
    const auto file = dir / "Settings.json";
    writeText(file, "old content");

    // An entry bound to an undefined AOV name: the document is never complete.
    {
        Preferences preferences;
        preferences.reset();
        preferences.loadDefaults();
        preferences.layers[0].addChild("Ghost").AOVName = "Ghost";
        preferences.layers[0].Children.back().AOVType = Enum::AOVType::LrBeauty;
        LogCapture log;
        preferences.write(file);
        const int error = log.find(LogLevel::Error, "Undefined AOVName Ghost encountered in Layer 'Ghost'");
        const int warning =
            log.find(LogLevel::Warning, "Failed to write out preferences, please check the log for information");
        EXPECT_GE(error, 0);
        EXPECT_GT(warning, error);
        EXPECT_FALSE(log.has(LogLevel::Info, "Successfully wrote"));
        EXPECT_EQ(readText(file), "old content");
    }

    // A folder that cannot be written: a warning naming the path, no success line.
    if (::geteuid() != 0) // root writes anywhere
    {
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        Preferences preferences;
        preferences.reset();
        preferences.loadDefaults();
        LogCapture log;
        preferences.write(file);
        EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to write preferences file '" + file.string() + "'"));
        EXPECT_FALSE(log.has(LogLevel::Info, "Successfully wrote"));
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
        EXPECT_EQ(readText(file), "old content");
    }

    // No file extension: every later load would find nothing, so nothing is written.
    {
        Preferences preferences;
        preferences.reset();
        preferences.loadDefaults();
        preferences.settings.FileExtensions.clear();
        LogCapture log;
        std::string failure;
        EXPECT_FALSE(preferences.write(file, &failure));
        EXPECT_EQ(failure, "no file extension is set");
        EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to write preferences file '" + file.string() +
                                                   "': no file extension is set"));
        EXPECT_FALSE(log.has(LogLevel::Info, "Successfully wrote"));
        EXPECT_EQ(readText(file), "old content");
    }

    // Nor without the beauty's or the rest's definition: the next start would refuse the file.
    for (const char* definition : {"Beauty", "Rest"})
    {
        SCOPED_TRACE(definition);
        Preferences preferences;
        preferences.reset();
        preferences.loadDefaults();
        preferences.aovs.erase(definition);
        preferences.layers.clear(); // the template would name the definition
        preferences.layers.emplace_back("Render");
        LogCapture log;
        std::string failure;
        EXPECT_FALSE(preferences.write(file, &failure));
        EXPECT_THAT(failure, HasSubstr(fmt::format("(the factory preferences call it '{}')", definition)));
        EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to write preferences file '" + file.string() + "': it has no "
                                                   "AOV definition of type"));
        EXPECT_FALSE(log.has(LogLevel::Info, "Successfully wrote"));
        EXPECT_EQ(readText(file), "old content");
    }

    // A missing folder fails the same way, for root as well.
    {
        Preferences preferences;
        preferences.reset();
        preferences.loadDefaults();
        LogCapture log;
        const auto nowhere = dir / "missing/Settings.json";
        preferences.write(nowhere);
        EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to write preferences file '" + nowhere.string() + "'"));
        EXPECT_FALSE(log.has(LogLevel::Info, "Successfully wrote"));
    }
}

// Layers are keyed by name: two siblings of one name would write as one, so the write is refused.
TEST(PreferencesWrite, SiblingsOfOneNameAreRefused)
{
    TempDir dir;
    const auto file = dir / "Settings.json";
    struct Case
    {
        std::function<void(LayersPreference&)> spoil;
        std::string error;
    };
    const std::vector<Case> cases = {
        {[](LayersPreference& layers) { layers.emplace_back("Render"); },
         "Layer 'Render' appears twice at the top level, sibling layers need distinct names"},
        {[](LayersPreference& layers) { layers[0].addChild("AOV"); },
         "Layer 'AOV' appears twice in 'Render', sibling layers need distinct names"},
    };
    for (const Case& c : cases)
    {
        writeText(file, "old content");
        Preferences preferences;
        preferences.reset();
        preferences.loadDefaults();
        c.spoil(preferences.layers);
        LogCapture log;
        EXPECT_FALSE(preferences.write(file));
        EXPECT_TRUE(log.has(LogLevel::Error, c.error)) << c.error;
        EXPECT_EQ(readText(file), "old content");
    }
    Preferences preferences;
    preferences.reset();
    preferences.loadDefaults();
    EXPECT_TRUE(preferences.write(file));
}

TEST(PreferencesWrite, LinkIsWrittenThroughAndPermissionsKept)
{
    namespace fs = std::filesystem;
    TempDir dir;
    const auto real = dir / "shared" / "Settings.json";
    writeText(real, "old content");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto link = dir / "Settings.json";
    fs::create_symlink(real, link);

    Preferences preferences;
    preferences.reset();
    preferences.loadDefaults();
    LogCapture log;
    preferences.write(link);

    EXPECT_TRUE(log.has(LogLevel::Info, "Successfully wrote out preferences file '" + link.string() + "'"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_THAT(readText(real), HasSubstr("\"Version\": \"1.3.0\""));
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

TEST(ShippedPreferences, MatchAFreshWriteOfTheFactoryPreferences)
{
    const auto shipped = getExecutableDirectory() / "Preferences/Settings.json";
    ASSERT_TRUE(std::filesystem::exists(shipped));

    TempDir dir;
    Preferences preferences;
    preferences.reset();
    preferences.loadDefaults();
    // Installed programs find the configuration by its relative path.
    preferences.settings.OCIOConfig = "colormanagement/ocio/pellora.ocio";
    preferences.write(dir / "Settings.json");
    EXPECT_EQ(readText(shipped), readText(dir / "Settings.json"));

    LogCapture log;
    Preferences read;
    read.read(shipped);
    EXPECT_EQ(log.count(LogLevel::Warning), 0);
    expectFactory(read);
}
