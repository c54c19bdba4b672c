// Each failure is said once, in one line at its level, saying what it cost; no line carries
// another line inside it. Runs of the built PelloraCLI.

#include "CliProcess.h"
#include "StackFixture.h"

#include "core/foundation/Utility.h"
#include "fixtures/FixtureWriter.h"
#include "fixtures/RenderStack.h"
#include "tests/support/PsdDump.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

namespace fs = std::filesystem;

namespace
{
using Json = nlohmann::ordered_json;
using CliTest::holds;
using CliTest::layerNames;

// The level column of a console line ("WARNING", "ERROR", ...): after the time column of 22.
std::string levelOf(const std::string& line)
{
    if (line.size() < 23)
        return {};
    const std::string column = line.substr(22, 10);
    return column.substr(0, column.find(' '));
}

bool isFailureLine(const std::string& line)
{
    const std::string level = levelOf(line);
    return level == "WARNING" || level == "ERROR";
}

// No line holds a second time stamp or level column: a message never pastes another line.
void expectNoLineInsideALine(const CliRun& run)
{
    static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    static const std::regex level(R"((PROFILE|DEBUG|INFO|WARNING|ERROR) {2,})");
    for (const std::string& line : run.lines())
    {
        const auto count = [&](const std::regex& pattern) {
            return std::distance(std::sregex_iterator(line.begin(), line.end(), pattern), std::sregex_iterator());
        };
        EXPECT_LE(count(stamp), 1) << line;
        EXPECT_LE(count(level), 1) << line;
    }
}

// A line the run must say: its level and the texts it holds.
struct Said
{
    std::string level;
    std::vector<std::string> texts;
};

// Lines of every run of a stack whose beauty is named without a pass piece ("shot.exr"), whatever
// fails: they say how the beauty was named.
bool namesTheBeauty(const std::string& line)
{
    return line.find("Unable to find a match for AOV 'shot.exr', assigning 'LrBeauty' to it") != std::string::npos ||
           line.find("'shot.exr' Unable to find segment 'AOV' in channel or filename") != std::string::npos;
}

// The run's Warning and Error lines are exactly `said`, one line each, in any order.
void expectSaid(const CliRun& run, const std::vector<Said>& said)
{
    std::vector<std::string> failures;
    for (const std::string& line : run.lines())
        if (isFailureLine(line) && !namesTheBeauty(line))
            failures.push_back(line);
    for (const Said& expected : said)
    {
        const auto holds = [&](const std::string& line) {
            return std::all_of(expected.texts.begin(), expected.texts.end(),
                               [&](const std::string& text) { return line.find(text) != std::string::npos; });
        };
        const auto found = std::find_if(failures.begin(), failures.end(), holds);
        if (found == failures.end())
        {
            ADD_FAILURE() << "no " << expected.level << " line holds '" << expected.texts.front() << "'\n" << run.output;
            continue;
        }
        EXPECT_EQ(levelOf(*found), expected.level) << *found;
        failures.erase(found);
    }
    for (const std::string& line : failures)
        ADD_FAILURE() << "a line no failure asked for: " << line << "\n" << run.output;
    expectNoLineInsideALine(run);
}

Json factoryPreferences()
{
    Json prefs;
    std::ifstream(getExecutableDirectory() / "Preferences" / "Settings.json") >> prefs;
    return prefs;
}

fs::path writePreferences(const fs::path& path, const Json& prefs)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << prefs.dump(4);
    return path;
}

// Where the pixel data of a single-part EXR starts: the first entry of the offset table that
// follows the header's attributes (name, type, size, value; an empty name ends them).
std::uintmax_t exrPixelDataStart(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    size_t at = 8; // magic number and version
    const auto skipText = [&] {
        while (at < bytes.size() && bytes[at] != 0)
            ++at;
        ++at;
    };
    while (at < bytes.size() && bytes[at] != 0)
    {
        skipText();
        skipText();
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at, sizeof(size));
        at += sizeof(size) + size;
    }
    ++at;
    uint64_t first = 0;
    if (at + sizeof(first) <= bytes.size())
        std::memcpy(&first, bytes.data() + at, sizeof(first));
    return first;
}

// A stack of three light passes in 64 x 64 files (several chunks each), the beauty named
// `beauty`.
void writeLightStack(const fs::path& folder, const std::string& beauty, const std::vector<std::string>& lights)
{
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", lights);
    stack.width = 64;
    stack.height = 64;
    stack.beautyFile = beauty;
    stack.cryptomatteFile.clear();
    stack.beautyDarkWhereClear = true;
    Fixtures::writeStack(folder, stack);
}

// How a test run is made: its arguments and an optional file-size limit.
struct RunSetup
{
    std::vector<std::string> args;
    std::optional<uint64_t> fileSizeLimit = std::nullopt;
};

class FailureLines : public testing::Test
{
protected:
    PelloraTest::TempDir m_Dir;
};
} // namespace

// A light pass cut short costs that pass, said in one Warning, whatever the length it was cut
// to and whichever name the beauty has; the difference pair is made without it. A preferences
// file that cannot be used is one Error with its reason; a batch item whose document cannot be
// written is one Error, and the batch's last line names it.
TEST_F(FailureLines, EachFailureIsSaidInOneLineAtItsLevel)
{
    struct Case
    {
        std::string name;
        std::function<RunSetup(const fs::path& folder)> setUp;
        int status;
        std::vector<Said> said;
        std::vector<std::string> layers = {}; // for a run that writes `folder`/doc.psd
        std::vector<std::string> absent = {};
    };
    const auto cutPass = [](std::string beauty, std::function<std::uintmax_t(const fs::path&)> keep,
                            std::vector<std::string> lights) {
        return [=](const fs::path& folder) {
            writeLightStack(folder / "shot", beauty, lights);
            const fs::path pass = folder / "shot" / "shot.Reflect.exr";
            Fixtures::truncateFile(pass, keep(pass));
            return RunSetup{{(folder / "shot").string(), (folder / "doc.psd").string()}};
        };
    };
    const auto pixelDataCutTo = [](int percent) {
        return [percent](const fs::path& pass) {
            const std::uintmax_t start = exrPixelDataStart(pass);
            const std::uintmax_t size = fs::file_size(pass);
            EXPECT_LT(start, size);
            return start + (size - start) * static_cast<std::uintmax_t>(percent) / 100;
        };
    };
    const auto fileCutTo = [](int percent) {
        return [percent](const fs::path& pass) { return fs::file_size(pass) * static_cast<std::uintmax_t>(percent) / 100; };
    };
    const std::vector<std::string> threeLights = {"Diffuse", "Reflect", "Specular"};

    std::vector<Case> cases;
    for (const std::string beauty : {"shot.exr", "shot.Beauty.exr"})
    {
        const std::string beautyLayer = beauty == "shot.exr" ? "shot..exr" : beauty;
        const std::vector<std::pair<std::string, std::function<std::uintmax_t(const fs::path&)>>> cuts = {
            {"pixel data cut to 50%", pixelDataCutTo(50)},
            {"pixel data cut to 2%", pixelDataCutTo(2)},
            {"header whole, no pixel data", pixelDataCutTo(0)},
            {"file cut to 2%", fileCutTo(2)},
        };
        for (const auto& [cut, keep] : cuts)
        {
            cases.push_back({fmt::format("a light pass beside {}, {}", beauty, cut), cutPass(beauty, keep, threeLights), 0,
                             {{"WARNING", {"{folder}/shot/shot.Reflect.exr'", "Skipping"}}},
                             {beautyLayer, "shot.Diffuse.exr", "shot.Specular.exr", "shot_add_layer",
                              "shot_subtract_layer"},
                             {"shot.Reflect.exr"}});
        }
        // With one light pass left there is no pair: that is said once, apart from the pass.
        cases.push_back({fmt::format("a light pass beside {} and one other", beauty),
                         cutPass(beauty, pixelDataCutTo(50), {"Diffuse", "Reflect"}), 0,
                         {{"WARNING", {"{folder}/shot/shot.Reflect.exr'", "Skipping"}},
                          {"WARNING",
                           {fmt::format("Fewer than two light passes of beauty '{}' are placed in the document, no "
                                        "difference layers are made for it",
                                        beautyLayer)}}},
                         {beautyLayer, "shot.Diffuse.exr"},
                         {"shot.Reflect.exr", "shot_add_layer"}});
    }

    // Preferences named with -c that cannot be used: one Error naming the file and the reason.
    const auto refusedPreferences = [](std::function<void(Json&)> spoil) {
        return [spoil](const fs::path& folder) {
            CliTest::writeStack(folder / "shot", "shot");
            Json prefs = factoryPreferences();
            spoil(prefs);
            const fs::path settings = writePreferences(folder / "Settings.json", prefs);
            return RunSetup{{(folder / "shot").string(), (folder / "doc.psd").string(), "-c", settings.string()}};
        };
    };
    cases.push_back({"a -c file without its AOVs section", refusedPreferences([](Json& prefs) { prefs.erase("AOVs"); }),
                     1,
                     {{"ERROR", {"Unable to use preferences file '{folder}/Settings.json': Missing 'AOVs' section"}}}});
    cases.push_back({"a -c file of an old version",
                     refusedPreferences([](Json& prefs) { prefs["Version"] = "0.9.0"; }), 1,
                     {{"ERROR",
                       {"Unable to use preferences file '{folder}/Settings.json': Invalid version encountered while "
                        "parsing preferences, expected version '1.3.0' but instead got '0.9.0'"}}}});
    cases.push_back({"a -c file without a beauty definition",
                     refusedPreferences([](Json& prefs) { prefs["AOVs"].erase("Beauty"); }), 1,
                     {{"ERROR",
                       {"Unable to use preferences file '{folder}/Settings.json': it has no AOV definition of type "
                        "'LrBeauty' (the factory preferences call it 'Beauty'): the beauty could not be read"}}}});
    cases.push_back({"a -c file that is not there",
                     [](const fs::path& folder) {
                         CliTest::writeStack(folder / "shot", "shot");
                         return RunSetup{{(folder / "shot").string(), (folder / "doc.psd").string(), "-c",
                                     (folder / "none.json").string()}};
                     },
                     1,
                     {{"ERROR",
                       {"Unable to use preferences file '{folder}/none.json': Unable to read 'Settings.json' from "
                        "'{folder}/none.json'. Was the file moved?"}}}});

    // A batch item whose document does not fit under a file-size limit: the document library's
    // line, and the batch's last line naming the item.
    cases.push_back({"a batch item whose document cannot be written",
                     [](const fs::path& folder) {
                         const fs::path root = folder / "shots";
                         Fixtures::RenderStack big = Fixtures::shotStack("shot", {"Diffuse", "Reflect"});
                         big.width = 512;
                         big.height = 512;
                         big.beautyDarkWhereClear = true;
                         Fixtures::writeStack(root / "big", big);
                         CliTest::writeStack(root / "small", "shot");
                         CliTest::writeStack(root / "tiny", "shot");
                         // The limit lies between the sizes of the documents.
                         EXPECT_EQ(runCli({root.string(), "-b"}, folder).status, 0);
                         const uint64_t bigSize = fs::file_size(root / "big" / "big.psb");
                         const uint64_t smallSize = fs::file_size(root / "small" / "small.psb");
                         EXPECT_GT(bigSize, 2 * smallSize);
                         for (const char* item : {"big", "small", "tiny"})
                             fs::remove(root / item / (std::string(item) + ".psb"));
                         return RunSetup{{root.string(), "-b"}, (bigSize + smallSize) / 2};
                     },
                     1,
                     {{"ERROR", {"[File]", "File too large"}},
                      {"ERROR", {"Batch processing of '{folder}/shots' finished, 1 of 3 items failed: "
                                 "'{folder}/shots/big'"}}}});

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path folder = m_Dir / fmt::format("case{}", i);
        const RunSetup run = c.setUp(folder);
        const CliRun result = runCli(run.args, folder, run.fileSizeLimit);
        EXPECT_EQ(result.status, c.status) << result.output;
        std::vector<Said> said = c.said;
        for (Said& line : said)
            for (std::string& text : line.texts)
                for (size_t at = text.find("{folder}"); at != std::string::npos; at = text.find("{folder}", at))
                    text.replace(at, 8, folder.string());
        expectSaid(result, said);
        if (c.layers.empty() || result.status != 0)
            continue;
        const std::vector<std::string> names = layerNames(folder / "doc.psd");
        for (const std::string& layer : c.layers)
            EXPECT_TRUE(holds(names, layer)) << layer;
        for (const std::string& layer : c.absent)
            EXPECT_FALSE(holds(names, layer)) << layer;
    }
}

// Preferences without a definition of type LrCryptomatte (the factory "Cryptomatte" deleted):
// a cryptomatte, in the beauty's file or in one of its own, is left out with one Warning that
// names it and the definition; the beauty, the light passes and the difference pair are written.
TEST_F(FailureLines, ACryptomatteWithoutItsDefinitionCostsOnlyTheCryptomatte)
{
    Json prefs = factoryPreferences();
    ASSERT_EQ(prefs["AOVs"].erase("Cryptomatte"), 1u);
    const fs::path settings = writePreferences(m_Dir / "NoCryptomatte.json", prefs);

    struct Case
    {
        std::string beautyFile;
        std::string cryptomatteFile; // empty: in the beauty's file
        std::string beautyLayer;
    };
    const std::vector<Case> cases = {
        {"shot.Beauty.exr", "", "shot.Beauty.exr"},
        {"shot.exr", "", "shot..exr"},
        {"shot.exr", "shot.Cryptomatte.exr", "shot..exr"},
        {"shot.Beauty.exr", "shot.Cryptomatte.exr", "shot.Beauty.exr"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.beautyFile + " / " + (c.cryptomatteFile.empty() ? "in the beauty's file" : c.cryptomatteFile));
        const fs::path shot = m_Dir / fmt::format("case{}", i) / "shot";
        Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect", "Specular"});
        stack.width = CliTest::kWidth;
        stack.height = CliTest::kHeight;
        stack.beautyFile = c.beautyFile;
        stack.cryptomatteFile = c.cryptomatteFile;
        stack.cryptomatte.emplace();
        stack.cryptomatte->objects = {"chair", "table"};
        stack.beautyDarkWhereClear = true;
        Fixtures::writeStack(shot, stack);

        for (const std::string depth : {"8", "32"})
        {
            SCOPED_TRACE(depth);
            const fs::path doc = shot.parent_path() / ("doc" + depth + ".psd");
            const CliRun run = runCli({shot.string(), doc.string(), "-c", settings.string(), "-bd", depth}, m_Dir.path());
            ASSERT_EQ(run.status, 0) << run.output;
            const fs::path file = shot / (c.cryptomatteFile.empty() ? c.beautyFile : c.cryptomatteFile);
            expectSaid(run, {{"WARNING",
                              {fmt::format("Cryptomatte 'CryptoObject' of file '{}' is left out: the preferences have "
                                           "no AOV definition of type 'LrCryptomatte' (the factory preferences call it "
                                           "'Cryptomatte')",
                                           file.string())}}});
            const std::vector<std::string> names = layerNames(doc);
            for (const std::string& layer : {c.beautyLayer, std::string("shot.Diffuse.exr"), std::string("shot.Reflect.exr"),
                                             std::string("shot.Specular.exr")})
                EXPECT_TRUE(holds(names, layer)) << layer;
            // 32-bit documents have no pair.
            EXPECT_EQ(holds(names, "shot_add_layer"), depth == "8");
            EXPECT_EQ(holds(names, "shot_subtract_layer"), depth == "8");
            EXPECT_FALSE(holds(names, "chair"));
            EXPECT_FALSE(holds(names, "table"));
        }
    }
}

// The lines of failing runs, whoever raised the failure (the input, the preferences, the document
// library), hold one time stamp and one level column each: no message pastes an earlier line.
TEST_F(FailureLines, NoLineCarriesAnotherLine)
{
    const fs::path shot = m_Dir / "shot";
    CliTest::writeStack(shot, "shot");
    const std::string doc = (m_Dir / "doc.psd").string();
    std::vector<std::pair<CliRun, int>> runs; // each with its exit status

    // A beauty cut short, and a light pass cut short beside a beauty.
    const fs::path cut = m_Dir / "cut";
    CliTest::writeStack(cut, "shot");
    Fixtures::truncateFile(cut / "shot.exr", fs::file_size(cut / "shot.exr") / 2);
    runs.emplace_back(runCli({cut.string(), doc}, m_Dir.path()), 1);
    const fs::path cutLight = m_Dir / "cutLight";
    CliTest::writeStack(cutLight, "shot");
    Fixtures::truncateFile(cutLight / "shot.Reflect.exr", fs::file_size(cutLight / "shot.Reflect.exr") - 40);
    runs.emplace_back(runCli({cutLight.string(), doc}, m_Dir.path()), 0);

    // Preferences refused for reasons raised in several places, and preferences whose missing
    // cryptomatte definition once failed the run with the preferences' Error inside the beauty's.
    Json noSection = factoryPreferences();
    noSection.erase("Layers");
    Json badType = factoryPreferences();
    badType["AOVs"]["Beauty"]["Type"] = "LrNothing";
    Json badSetting = factoryPreferences();
    badSetting["Settings"]["OutBitDepth"] = 8.9;
    Json noCryptomatte = factoryPreferences();
    noCryptomatte["AOVs"].erase("Cryptomatte");
    const std::vector<std::tuple<std::string, Json, int>> preferences = {
        {"section", noSection, 1}, {"type", badType, 1}, {"setting", badSetting, 1}, {"cryptomatte", noCryptomatte, 0}};
    for (const auto& [name, prefs, status] : preferences)
    {
        const fs::path settings = writePreferences(m_Dir / (name + ".json"), prefs);
        runs.emplace_back(runCli({shot.string(), doc, "-c", settings.string()}, m_Dir.path()), status);
    }

    // The document library refuses a document it cannot write.
    runs.emplace_back(runCli({shot.string(), doc}, m_Dir.path(), 2048), 1);

    for (const auto& [run, status] : runs)
    {
        EXPECT_EQ(run.status, status) << run.output;
        const std::vector<std::string> lines = run.lines();
        EXPECT_EQ(std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return levelOf(line) == "ERROR"; }),
                  status != 0)
            << run.output;
        expectNoLineInsideALine(run);
    }
}
