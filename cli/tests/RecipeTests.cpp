// The preferences recipes of examples/preferences, each run through the built PelloraCLI
// on a folder named the way its renderer names passes. The folder's README quotes these
// files and promises these documents; the factory preferences' result on the same folder
// is checked too, because the README tells what goes wrong without the recipe.

#include "CliProcess.h"
#include "StackFixture.h"

#include "fixtures/RenderStack.h"
#include "tests/support/PsdDump.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <Imath/half.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>

namespace fs = std::filesystem;

namespace
{
constexpr int kWidth = 16;
constexpr int kHeight = 8;

const fs::path kExamples = fs::path(PELLORA_SOURCE_DIR) / "examples" / "preferences";

// One file per pass: an RGBA beauty, then one RGB file per light pass.
void splitPasses(const fs::path& folder, const std::string& beauty, const std::vector<std::string>& passes)
{
    Fixtures::RenderStack stack;
    stack.width = kWidth;
    stack.height = kHeight;
    stack.beautyFile = beauty;
    stack.lights = passes;
    stack.lightSeedStep = 3;
    Fixtures::writeStack(folder, stack);
}

// One multi-layer file: a bare RGBA beauty unless `beautyPrefix` names its layer, then
// one RGB layer per entry of `layers`.
void multiLayer(const fs::path& folder, const std::string& name, const std::string& beautyPrefix,
                const std::vector<std::string>& layers)
{
    Fixtures::RenderStack stack;
    stack.width = kWidth;
    stack.height = kHeight;
    stack.beautyFile = name;
    stack.beautyPrefix = beautyPrefix;
    stack.lights = layers;
    stack.lightsInBeautyFile = true;
    stack.lightSeed = 10;
    stack.lightSeedStep = 3;
    Fixtures::writeStack(folder, stack);
}

// Files the factory patterns cannot read are left out with these Warnings.
constexpr const char* kSevenPieces = "', its name does not fit the match function "
                                     "'<file><opt:delim><opt:aov><delim><extension>': expected 3 or 5 pieces but it "
                                     "has 7";

constexpr const char* kFivePieceChannels = "does not fit the channel match function '<opt:aov><opt:delim><channel>': "
                                           "expected 1 or 3 pieces but it has 5";

// Arnold's light passes: totals, their direct and indirect parts, and albedos.
std::vector<std::string> arnoldPasses()
{
    return {"diffuse",         "diffuse_direct",        "diffuse_indirect",   "diffuse_albedo",
            "specular",        "specular_direct",       "specular_indirect",  "specular_albedo",
            "transmission",    "transmission_direct",   "transmission_indirect", "transmission_albedo",
            "sss",             "sss_direct",            "sss_indirect",       "emission"};
}

std::vector<std::string> arnoldFiles(const std::string& suffix)
{
    std::vector<std::string> files;
    for (const std::string& pass : arnoldPasses())
        files.push_back("shot." + pass + suffix);
    return files;
}

// The Arnold recipes' document of arnoldPasses() and a beauty layer of that name.
std::vector<std::string> arnoldLayers(const std::string& beauty)
{
    const std::vector<std::pair<std::string, std::string>> placed = {
        {"Totals", "diffuse"},         {"Totals", "specular"},           {"Totals", "transmission"},
        {"Totals", "sss"},             {"Data", "diffuse_albedo"},       {"Data", "specular_albedo"},
        {"Data", "transmission_albedo"}, {"Diffuse", "diffuse_direct"},  {"GI", "diffuse_indirect"},
        {"Specular", "specular_direct"}, {"Specular", "specular_indirect"}, {"Refract", "transmission_direct"},
        {"Refract", "transmission_indirect"}, {"SSS", "sss_direct"},     {"SSS", "sss_indirect"},
        {"Emission", "emission"},
    };
    std::vector<std::string> layers = {"Render/AOV/Beauties/" + beauty, "Render/Difference/shot/shot_add_layer",
                                       "Render/Difference/shot/shot_subtract_layer"};
    for (const auto& [group, pass] : placed)
        layers.push_back("Render/" + group + "/shot." + pass + ".exr");
    return layers;
}

// The factory preferences on the multi-layer Arnold file: the frame number names every
// layer, only the totals "diffuse" and "specular" are taken for light, the rest is Extra.
std::vector<std::string> arnoldFactoryLayers()
{
    std::vector<std::string> layers = {"Render/AOV/Beauties/shot.0001.exr", "Render/Diffuse/shot.0001.exr",
                                       "Render/Specular/shot.0001.exr", "Render/Difference/shot/shot_add_layer",
                                       "Render/Difference/shot/shot_subtract_layer"};
    layers.insert(layers.end(), arnoldPasses().size() - 2, "Render/AOV/Extra/shot.0001.exr");
    return layers;
}

// One multi-layer file as a renderer writes it, its channels in this order: an alpha ("a", "A",
// "<layer>.a", "<layer>.A") opaque, every other channel the test pattern of a seed of its own.
void oneFile(const fs::path& folder, const std::string& file, const std::vector<std::string>& channels)
{
    Fixtures::Image image(kWidth, kHeight);
    for (size_t i = 0; i < channels.size(); ++i)
    {
        const std::string& name = channels[i];
        const std::string piece = name.substr(name.rfind('.') + 1);
        if (piece == "a" || piece == "A")
            image.addConstant(name, Fixtures::Sample::Half, 1.0f);
        else
            image.addChannel(name, Fixtures::Sample::Half, {}, 20 + static_cast<int>(i) * 3);
    }
    fs::create_directories(folder);
    Fixtures::writeImage(folder / file, image);
}

// The channels of `layers`, each with `suffixes`.
std::vector<std::string> channelsOf(const std::vector<std::string>& layers, const std::vector<std::string>& suffixes)
{
    std::vector<std::string> channels;
    for (const std::string& layer : layers)
        for (const std::string& suffix : suffixes)
            channels.push_back(layer + "." + suffix);
    return channels;
}

// RenderMan's one file: the beauty "Ci" without an alpha of its own, a bare "a", light passes.
void renderManFile(const fs::path& folder)
{
    std::vector<std::string> channels = channelsOf({"Ci"}, {"r", "g", "b"});
    channels.push_back("a");
    for (const std::string& channel : channelsOf({"diffuse", "specular"}, {"r", "g", "b"}))
        channels.push_back(channel);
    oneFile(folder, "shot.0001.exr", channels);
}

// Karma's one file: the beauty "C" with its alpha, an "AO" pass that sorts before it, light passes.
void karmaFile(const fs::path& folder)
{
    std::vector<std::string> channels = channelsOf({"C"}, {"r", "g", "b", "a"});
    for (const std::string& channel : channelsOf({"AO", "diffuse", "specular"}, {"r", "g", "b"}))
        channels.push_back(channel);
    oneFile(folder, "shot.0001.exr", channels);
}

// Octane's one file: the beauty "Beauty" with its alpha, light passes and a bare depth "Z".
void octaneFile(const fs::path& folder)
{
    std::vector<std::string> channels = channelsOf({"Beauty"}, {"R", "G", "B", "A"});
    for (const std::string& channel : channelsOf({"Diffuse", "Specular"}, {"R", "G", "B"}))
        channels.push_back(channel);
    channels.push_back("Z");
    oneFile(folder, "shot_0001.exr", channels);
}

// A stack whose beauty no definition names: the factory preferences on the one-file renderers.
constexpr const char* kNoBeauty = "The stack has no beauty";

struct Recipe
{
    std::string file; // in examples/preferences
    std::string folder; // the folder's naming, for the test's name
    std::function<void(const fs::path&)> writeFolder;
    // Every image layer of the document as "group/.../layer name", in any order.
    std::vector<std::string> layers;
    // The factory preferences on the same folder print this line (when given) and write
    // `factoryLayers`, or fail when nothing is left to write.
    std::string factoryLine;
    std::vector<std::string> factoryLayers;
};

// Test names and failure messages show the recipe by its file.
void PrintTo(const Recipe& recipe, std::ostream* os)
{
    *os << recipe.file << " on " << recipe.folder;
}

// Blender's multi-layer file of view-layer channels, named `file`, whose layers take `token`
// for the shot name; the factory preferences end the run on its channel names.
Recipe viewLayerRecipe(const std::string& folder, const std::string& file, const std::string& token)
{
    return {"view-layer-channels.json",
            folder,
            [file](const fs::path& f) {
                multiLayer(f, file, "ViewLayer.Combined", {"ViewLayer.DiffDir", "ViewLayer.GlossDir"});
            },
            {"Render/AOV/Beauties/" + token + ".Combined.exr", "Render/Diffuse/" + token + ".DiffDir.exr",
             "Render/Specular/" + token + ".GlossDir.exr", "Render/Difference/" + token + "/" + token + "_add_layer",
             "Render/Difference/" + token + "/" + token + "_subtract_layer"},
            kFivePieceChannels,
            {}};
}

const std::vector<Recipe>& recipes()
{
    static const std::vector<Recipe> table = {
        {"frame-numbered-passes.json", "split",
         [](const fs::path& f) {
             splitPasses(f, "shot.0001.exr", {"shot.Diffuse.0001.exr", "shot.Specular.0001.exr"});
         },
         {"Render/AOV/Beauties/shot..exr", "Render/Diffuse/shot.Diffuse.exr", "Render/Specular/shot.Specular.exr",
          "Render/Difference/shot/shot_add_layer", "Render/Difference/shot/shot_subtract_layer"},
         kSevenPieces,
         // The beauty's name fits, its frame number taken for a pass name; the light passes are left out.
         {"Render/AOV/Extra/shot.0001.exr"}},
        {"frame-numbered-beauty.json", "split",
         [](const fs::path& f) {
             splitPasses(f, "shot.beauty.0001.exr", {"shot.Diffuse.0001.exr", "shot.Specular.0001.exr"});
         },
         {"Render/AOV/Beauties/shot.beauty.exr", "Render/Diffuse/shot.Diffuse.exr",
          "Render/Specular/shot.Specular.exr", "Render/Difference/shot/shot_add_layer",
          "Render/Difference/shot/shot_subtract_layer"},
         kSevenPieces,
         {}},
        // The factory patterns read this file, but take the frame number for the pass name,
        // and the file name's pass name wins in every layer name.
        {"multilayer-frame-numbered.json", "dot_frame",
         [](const fs::path& f) { multiLayer(f, "shot.0001.exr", "", {"Diffuse", "Specular"}); },
         {"Render/AOV/Beauties/shot..exr", "Render/Diffuse/shot.Diffuse.exr", "Render/Specular/shot.Specular.exr",
          "Render/Difference/shot/shot_add_layer", "Render/Difference/shot/shot_subtract_layer"},
         "",
         {"Render/AOV/Beauties/shot.0001.exr", "Render/Diffuse/shot.0001.exr", "Render/Specular/shot.0001.exr",
          "Render/Difference/shot/shot_add_layer", "Render/Difference/shot/shot_subtract_layer"}},
        // Totals beside their direct and indirect parts, and albedos: the parts are the light,
        // the totals wait in a hidden group, the albedos in a hidden data group.
        {"arnold-light-passes.json", "split",
         [](const fs::path& f) { splitPasses(f, "shot.beauty.0001.exr", arnoldFiles(".0001.exr")); },
         arnoldLayers("shot.beauty.exr"),
         kSevenPieces,
         {}},
        // Octane's default name for a multi-layer file.
        {"multilayer-frame-numbered.json", "underscore_frame",
         [](const fs::path& f) { multiLayer(f, "shot_0001.exr", "", {"Diffuse", "Specular"}); },
         {"Render/AOV/Beauties/shot_0001..exr", "Render/Diffuse/shot_0001.Diffuse.exr",
          "Render/Specular/shot_0001.Specular.exr", "Render/Difference/shot_0001/shot_0001_add_layer",
          "Render/Difference/shot_0001/shot_0001_subtract_layer"},
         "",
         {"Render/AOV/Beauties/shot_0001..exr", "Render/Diffuse/shot_0001.Diffuse.exr",
          "Render/Specular/shot_0001.Specular.exr", "Render/Difference/shot_0001/shot_0001_add_layer",
          "Render/Difference/shot_0001/shot_0001_subtract_layer"}},
        // Two recipes in one: Arnold's definitions and layers, the multi-layer file pattern.
        {"arnold-multilayer.json", "dot_frame",
         [](const fs::path& f) { multiLayer(f, "shot.0001.exr", "", arnoldPasses()); },
         arnoldLayers("shot..exr"),
         "",
         arnoldFactoryLayers()},
        {"aov-then-frame.json", "aov_first",
         [](const fs::path& f) { splitPasses(f, "beauty.0001.exr", {"diffuse.0001.exr", "specular.0001.exr"}); },
         {"Render/AOV/Beauties/beauty.0001", "Render/Diffuse/diffuse.0001", "Render/Specular/specular.0001",
          "Render/Difference/0001/0001_add_layer", "Render/Difference/0001/0001_subtract_layer"},
         "",
         {"Render/AOV/Extra/beauty.0001.exr", "Render/AOV/Extra/diffuse.0001.exr",
          "Render/AOV/Extra/specular.0001.exr"}},
        viewLayerRecipe("dot_frame", "shot.0001.exr", "shot"),
        // Blender's default names: the frame alone, or after the prefix of the output path.
        viewLayerRecipe("frame_only", "0001.exr", "0001"),
        // Blender's default single-layer file: bare channels read as well.
        {"view-layer-channels.json", "frame_only_single_layer",
         [](const fs::path& f) { splitPasses(f, "0001.exr", {}); },
         {"Render/AOV/Beauties/0001..exr"},
         "",
         {"Render/AOV/Beauties/0001..exr"}},
        viewLayerRecipe("underscore_frame", "shot_0001.exr", "shot_0001"),
        // One-file renders whose beauty carries a pass name: the recipe names it; the factory
        // preferences leave every pass that is no light in Extra, with no beauty.
        {"renderman-multilayer.json", "one_file", renderManFile,
         {"Render/AOV/Beauties/shot.Ci.exr", "Render/Diffuse/shot.diffuse.exr", "Render/Specular/shot.specular.exr",
          "Render/Difference/shot/shot_add_layer", "Render/Difference/shot/shot_subtract_layer"},
         kNoBeauty,
         {"Render/AOV/Extra/shot.0001.exr", "Render/AOV/Extra/shot.0001.exr", "Render/Diffuse/shot.0001.exr",
          "Render/Specular/shot.0001.exr"}},
        {"karma-multilayer.json", "one_file", karmaFile,
         {"Render/AOV/Beauties/shot.C.exr", "Render/AOV/Extra/shot.AO.exr", "Render/Diffuse/shot.diffuse.exr",
          "Render/Specular/shot.specular.exr", "Render/Difference/shot/shot_add_layer",
          "Render/Difference/shot/shot_subtract_layer"},
         kNoBeauty,
         {"Render/AOV/Extra/shot.0001.exr", "Render/AOV/Extra/shot.0001.exr", "Render/Diffuse/shot.0001.exr",
          "Render/Specular/shot.0001.exr"}},
        {"octane-multilayer.json", "one_file", octaneFile,
         {"Render/AOV/Beauties/shot_0001.Beauty.exr", "Render/Depth/shot_0001..exr",
          "Render/Diffuse/shot_0001.Diffuse.exr", "Render/Specular/shot_0001.Specular.exr",
          "Render/Difference/shot_0001/shot_0001_add_layer", "Render/Difference/shot_0001/shot_0001_subtract_layer"},
         // The factory beauty is named "Beauty" too; its depth lands in Extra.
         "Unable to find a match for AOV 'Z', assigning 'None' to it",
         {"Render/AOV/Beauties/shot_0001.Beauty.exr", "Render/AOV/Extra/shot_0001..exr",
          "Render/Diffuse/shot_0001.Diffuse.exr", "Render/Specular/shot_0001.Specular.exr",
          "Render/Difference/shot_0001/shot_0001_add_layer", "Render/Difference/shot_0001/shot_0001_subtract_layer"}},
    };
    return table;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> layersOf(const fs::path& document)
{
    return sorted(CliTest::layerPaths(document));
}

// Every member of `fragment` is in `whole` with the same value; objects may hold more.
bool contains(const nlohmann::json& whole, const nlohmann::json& fragment, std::string& where)
{
    if (!fragment.is_object())
        return whole == fragment;
    if (!whole.is_object())
        return false;
    for (const auto& [key, value] : fragment.items())
    {
        if (!whole.contains(key) || !contains(whole.at(key), value, where))
        {
            where = key + (where.empty() ? "" : "/" + where);
            return false;
        }
    }
    return true;
}

} // namespace

// One test per recipe: each runs the program twice and reads two documents back.
class RecipeRun : public testing::TestWithParam<Recipe>
{
protected:
    PelloraTest::TempDir m_Dir;
};

TEST_P(RecipeRun, TurnsItsFolderIntoTheExpectedGroups)
{
    const Recipe& recipe = GetParam();
    const fs::path folder = m_Dir / "render";
    recipe.writeFolder(folder);

    const fs::path out = m_Dir / "doc.psd";
    const auto run =
        runCli({"-i", folder.string(), "-o", out.string(), "-c", (kExamples / recipe.file).string()}, m_Dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    // A recipe that fails to read would fall back to the factory preferences; one of an earlier
    // version would be read as such.
    EXPECT_FALSE(run.hasLine("reverting to defaults")) << run.output;
    EXPECT_FALSE(run.hasLine("' of version ")) << run.output;
    EXPECT_FALSE(run.hasLine("ERROR")) << run.output;
    EXPECT_EQ(layersOf(out), sorted(recipe.layers));

    const fs::path factoryOut = m_Dir / "factory.psd";
    const auto factory = runCli({"-i", folder.string(), "-o", factoryOut.string()}, m_Dir.path());
    if (!recipe.factoryLine.empty())
        EXPECT_TRUE(factory.hasLine(recipe.factoryLine)) << factory.output;
    if (recipe.factoryLayers.empty())
    {
        EXPECT_EQ(factory.status, 1) << factory.output;
        EXPECT_TRUE(factory.hasLine("No layer could be read from")) << factory.output;
        EXPECT_FALSE(fs::exists(factoryOut));
    }
    else
    {
        ASSERT_EQ(factory.status, 0) << factory.output;
        EXPECT_EQ(layersOf(factoryOut), sorted(recipe.factoryLayers));
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, RecipeRun, testing::ValuesIn(recipes()),
                         [](const testing::TestParamInfo<Recipe>& info) {
                             std::string name = fs::path(info.param.file).stem().string() + "_on_" + info.param.folder;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(Recipes, EveryRecipeIsTestedAndQuotedFaithfullyInTheReadme)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(kExamples))
        if (entry.path().extension() == ".json")
            files.push_back(entry.path().filename().string());
    std::vector<std::string> tested;
    for (const Recipe& recipe : recipes())
        if (std::find(tested.begin(), tested.end(), recipe.file) == tested.end())
            tested.push_back(recipe.file);
    EXPECT_EQ(sorted(files), sorted(tested));

    // Each JSON block of the README names its recipe file on the line before it.
    std::ifstream readme(kExamples / "README.md");
    ASSERT_TRUE(readme);
    std::vector<std::string> quoted;
    std::string line;
    std::string previous;
    while (std::getline(readme, line))
    {
        if (line != "```json")
        {
            previous = line;
            continue;
        }
        std::string block;
        while (std::getline(readme, line) && line != "```")
            block += line + "\n";
        const auto it = std::find_if(tested.begin(), tested.end(),
                                     [&](const std::string& file) { return previous.find(file) != std::string::npos; });
        ASSERT_NE(it, tested.end()) << "a JSON block without its recipe file: " << previous;
        SCOPED_TRACE(*it);
        quoted.push_back(*it);

        nlohmann::json whole;
        std::ifstream(kExamples / *it) >> whole;
        const nlohmann::json fragment = nlohmann::json::parse(block);
        std::string where;
        EXPECT_TRUE(contains(whole, fragment, where)) << "differs at " << where;
    }
    EXPECT_EQ(sorted(quoted), sorted(tested));
}

TEST(Recipes, ArnoldTotalsAndAlbedosStayOutOfTheLight)
{
    // The difference layers are the beauty less the light passes: with the totals and
    // albedos beside the parts they must come out as with the parts alone.
    PelloraTest::TempDir dir;
    splitPasses(dir / "all", "shot.beauty.0001.exr", arnoldFiles(".0001.exr"));
    fs::create_directories(dir / "parts");
    size_t parts = 0;
    for (const auto& entry : fs::directory_iterator(dir / "all"))
    {
        const std::string name = entry.path().filename().string();
        if (name.find("_direct") != std::string::npos || name.find("_indirect") != std::string::npos ||
            name.find("emission") != std::string::npos || name.find("beauty") != std::string::npos)
        {
            fs::copy_file(entry.path(), dir / "parts" / name);
            ++parts;
        }
    }
    ASSERT_EQ(parts, 10u);

    std::map<std::string, std::vector<std::vector<uint16_t>>> difference;
    for (const char* folder : {"all", "parts"})
    {
        const fs::path out = dir / (std::string(folder) + ".psd");
        const auto run = runCli({(dir / folder).string(), out.string(), "-c",
                                 (kExamples / "arnold-light-passes.json").string()},
                                dir.path());
        ASSERT_EQ(run.status, 0) << run.output;
        const auto dump = PelloraTest::dumpPsd(out);
        const auto& records = dump.records();
        for (size_t i = 0; i < records.size(); ++i)
        {
            const std::string name = records[i].at("name");
            if (name == "shot_add_layer" || name == "shot_subtract_layer")
                for (int channel = 0; channel < 3; ++channel)
                    difference[folder].push_back(dump.pixels<uint16_t>(i, channel));
            // Totals and data are there to be shown by hand.
            if ((name == "Totals" || name == "Data") && records[i].at("section").at("type") != 3)
                EXPECT_FALSE(records[i].at("visible")) << name;
        }
    }
    ASSERT_EQ(difference["all"].size(), 6u);
    EXPECT_EQ(difference["all"], difference["parts"]);
}

TEST(Recipes, CombinedRecipeIsTheArnoldRecipeWithTheMultiLayerPattern)
{
    // What the README says of combining recipes, held by the combined file.
    auto read = [](const char* file) {
        nlohmann::json json;
        std::ifstream(kExamples / file) >> json;
        return json;
    };
    const nlohmann::json arnold = read("arnold-light-passes.json");
    const nlohmann::json multiLayer = read("multilayer-frame-numbered.json");
    nlohmann::json expected = arnold;
    expected["Settings"]["MatchFunction"] = multiLayer["Settings"]["MatchFunction"];
    EXPECT_EQ(read("arnold-multilayer.json"), expected);
}

// Blender writes every view layer into one file; passes of one name in two view layers are
// two passes, each shown with its view layer, each view layer's pair made of its own light.
TEST(Recipes, ViewLayersOfOneFileStayApart)
{
    PelloraTest::TempDir dir;
    const std::vector<std::pair<std::string, int>> viewLayers = {{"ViewLayer", 0}, {"Foreground", 100}};
    auto write = [&](const fs::path& folder, const std::vector<std::pair<std::string, int>>& layers) {
        Fixtures::Image image(kWidth, kHeight);
        for (const auto& [layer, seed] : layers)
            image.addPass(layer + ".Combined", Fixtures::Layout::RGBA, Fixtures::Sample::Half, seed + 1)
                .addPass(layer + ".DiffDir", Fixtures::Layout::RGB, Fixtures::Sample::Half, seed + 10)
                .addPass(layer + ".GlossDir", Fixtures::Layout::RGB, Fixtures::Sample::Half, seed + 20);
        fs::create_directories(folder);
        Fixtures::writeImage(folder / "shot.0001.exr", image);
        return image;
    };
    const Fixtures::Image both = write(dir / "both", viewLayers);

    nlohmann::json recipe;
    std::ifstream(kExamples / "view-layer-channels.json") >> recipe;
    auto run = [&](const std::string& folder, const nlohmann::json& preferences) {
        const fs::path settings = dir / (folder + ".json");
        std::ofstream(settings) << preferences.dump(4);
        const fs::path out = dir / (folder + ".psd");
        const auto result = runCli({(dir / folder).string(), out.string(), "-c", settings.string()}, dir.path());
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_FALSE(result.hasLine("ERROR")) << result.output;
        return out;
    };

    // Every pass of both view layers has a layer that names its view layer.
    const fs::path document = run("both", recipe);
    std::vector<std::string> expected;
    for (const auto& [layer, seed] : viewLayers)
    {
        const std::string token = "shot." + layer;
        expected.insert(expected.end(),
                        {"Render/AOV/Beauties/" + token + ".Combined.exr", "Render/Diffuse/" + token + ".DiffDir.exr",
                         "Render/Specular/" + token + ".GlossDir.exr",
                         "Render/Difference/" + token + "/" + token + "_add_layer",
                         "Render/Difference/" + token + "/" + token + "_subtract_layer"});
    }
    EXPECT_EQ(layersOf(document), sorted(expected));

    auto channelsOf = [](const PelloraTest::PsdDump& dump, const std::string& name) {
        std::vector<std::vector<uint16_t>> channels;
        const auto& records = dump.records();
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].at("name") == name)
                for (int channel = 0; channel < 3; ++channel)
                    channels.push_back(dump.pixels<uint16_t>(i, channel));
        return channels;
    };
    // Each view layer's pair is the one its view layer alone gives.
    const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(document);
    for (const auto& viewLayer : viewLayers)
    {
        SCOPED_TRACE(viewLayer.first);
        write(dir / viewLayer.first, {viewLayer});
        const PelloraTest::PsdDump alone = PelloraTest::dumpPsd(run(viewLayer.first, recipe));
        const std::string token = "shot." + viewLayer.first;
        for (const std::string suffix : {"_add_layer", "_subtract_layer"})
        {
            const auto pair = channelsOf(dump, token + suffix);
            ASSERT_EQ(pair.size(), 3u) << suffix;
            EXPECT_EQ(pair, channelsOf(alone, "shot" + suffix)) << suffix;
        }
    }

    // No pixel is lost: at 32 bits without colour management each layer holds its channels.
    nlohmann::json plain = recipe;
    plain["Settings"]["OutBitDepth"] = 32;
    for (auto& [name, aov] : plain["AOVs"].items())
        aov["ColorManage"] = false;
    const PelloraTest::PsdDump floats = PelloraTest::dumpPsd(run("both", plain));
    for (const auto& [layer, seed] : viewLayers)
        for (const std::string pass : {"DiffDir", "GlossDir"})
        {
            SCOPED_TRACE(layer + "." + pass);
            const auto& records = floats.records();
            size_t found = 0;
            for (size_t i = 0; i < records.size(); ++i)
            {
                if (records[i].at("name") != "shot." + layer + "." + pass + ".exr")
                    continue;
                ++found;
                for (int channel = 0; channel < 3; ++channel)
                {
                    const std::string source = layer + "." + pass + "." + std::string(1, "RGB"[channel]);
                    std::vector<float> samples; // as the file stores them
                    for (const float sample : both.samples(source))
                        samples.push_back(static_cast<float>(half(sample)));
                    EXPECT_EQ(floats.pixels<float>(i, channel), samples) << source;
                }
            }
            EXPECT_EQ(found, 1u);
        }
}

// A recipe with a frame number on names that hold none (a still, an unframed render) fits no
// name: nothing is written and the run fails, each file skipped with the reason. Without the
// check a pass name was taken for the frame and every pass for a beauty.
TEST(Recipes, FrameRecipesOnUnframedNamesWriteNothing)
{
    constexpr const char* kNoFrame = "in the place of <frame> is not a frame number (digits)";
    struct Case
    {
        std::string label;
        std::string recipe;
        std::string beauty;
        std::vector<std::string> passes;
        std::string skipped; // a file named in a frame Warning
    };
    const std::vector<Case> cases = {
        {"split passes", "frame-numbered-passes.json", "shot.exr", {"shot.Diffuse.exr", "shot.Spec.exr", "shot.Z.exr"},
         "shot.Diffuse.exr"},
        {"a still", "frame-numbered-passes.json", "shot.Diffuse.exr", {}, "shot.Diffuse.exr"},
        {"unframed Redshift", "frame-numbered-passes.json", "shot.exr",
         {"shot.DiffuseLighting.exr", "shot.SpecularLighting.exr", "shot.Reflections.exr"},
         "shot.SpecularLighting.exr"},
        {"Arnold's beauty.<aov>", "arnold-light-passes.json", "beauty.exr",
         {"beauty.diffuse_direct.exr", "beauty.specular_direct.exr", "beauty.emission.exr"},
         "beauty.emission.exr"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        PelloraTest::TempDir dir;
        splitPasses(dir / "render", c.beauty, c.passes);
        const fs::path out = dir / "doc.psd";
        const auto run = runCli({(dir / "render").string(), out.string(), "-c", (kExamples / c.recipe).string()},
                                dir.path());
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(run.hasLine("No layer could be read from")) << run.output;
        EXPECT_TRUE(run.hasLine("Skipping file '" + (dir / "render" / c.skipped).string() +
                                "', its name does not fit the match function"))
            << run.output;
        EXPECT_TRUE(run.hasLine(kNoFrame)) << run.output;
        EXPECT_FALSE(run.hasLine("assigning 'LrBeauty'")) << run.output;
        EXPECT_FALSE(fs::exists(out));
    }
}

// Arnold's totals alone go to the hidden totals; the one light pass left, emission, makes no
// pair, and the document is written.
TEST(Recipes, ArnoldTotalsWithEmissionAreWrittenWithoutAPair)
{
    PelloraTest::TempDir dir;
    splitPasses(dir / "render", "shot.beauty.0001.exr",
                {"shot.diffuse.0001.exr", "shot.specular.0001.exr", "shot.emission.0001.exr"});
    const fs::path out = dir / "doc.psd";
    const auto run = runCli(
        {(dir / "render").string(), out.string(), "-c", (kExamples / "arnold-light-passes.json").string()}, dir.path());
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.hasLine("ERROR")) << run.output;
    EXPECT_TRUE(run.hasLine("Fewer than two light passes of beauty 'shot.beauty.exr' are placed in the document, no "
                            "difference layers are made for it"))
        << run.output;
    EXPECT_EQ(PelloraTest::dumpPsd(out, false).header().at("depth"), 16);
    EXPECT_EQ(layersOf(out), sorted({"Render/AOV/Beauties/shot.beauty.exr", "Render/Totals/shot.diffuse.exr",
                                     "Render/Totals/shot.specular.exr", "Render/Emission/shot.emission.exr"}));
}

namespace
{
// The top-most image layer of a psd-tools tree (bottom-most first at every level), with its
// path; empty when a group above it is hidden, as then it is not what the document shows.
const nlohmann::json* topImageLayer(const nlohmann::json& nodes, std::string& path)
{
    for (auto node = nodes.rbegin(); node != nodes.rend(); ++node)
    {
        if (!node->at("visible").get<bool>())
            continue;
        const std::string name = path + node->at("name").get<std::string>();
        if (node->at("kind") != "group")
        {
            path = name;
            return &*node;
        }
        std::string inner = name + "/";
        if (const nlohmann::json* found = topImageLayer(node->at("children"), inner))
        {
            path = inner;
            return found;
        }
    }
    return nullptr;
}

// The record index of the image layer called `name`; the test fails when there is none.
size_t recordOf(const PelloraTest::PsdDump& dump, const std::string& name)
{
    const auto& records = dump.records();
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].at("name") == name && records[i].at("section").is_null())
            return i;
    ADD_FAILURE() << "no layer " << name;
    return 0;
}

bool hasChannel(const nlohmann::json& record, int id)
{
    const auto& channels = record.at("channels");
    return std::any_of(channels.begin(), channels.end(), [&](const auto& c) { return c.at("id") == id; });
}
} // namespace

// A one-file render as three renderers write it: with the recipe the document opens on the
// beauty, alpha and all (a bare "a", or "C.a" and "Beauty.A" of the beauty's layer), and the
// difference pair rebuilds it from the light passes; with the factory preferences a beauty
// they do not name ("Ci", "C") leaves the stack without one, which the log says once, and
// Octane's "Beauty" is the beauty.
TEST(Recipes, OneFileRendersOpenOnTheirBeauty)
{
    struct Shape
    {
        std::string label;
        std::string recipe;
        std::function<void(const fs::path&)> write;
        std::string beauty;                 // the recipe's beauty layer
        std::vector<std::string> lights;    // its light layers
        std::string token;                  // the pair's file token
        bool alpha;                         // the beauty layer holds the render's alpha
        std::string factoryTop;             // what the factory preferences open on
    };
    const std::vector<Shape> shapes = {
        // The bare alpha sorts first: once taken for the beauty, now for the beauty's alpha.
        {"RenderMan", "renderman-multilayer.json", renderManFile, "shot.Ci.exr",
         {"shot.diffuse.exr", "shot.specular.exr"}, "shot", true, "Render/AOV/Extra/shot.0001.exr"},
        // "AO" sorts before "C" in Extra, but the beauty lies above Extra.
        {"Karma", "karma-multilayer.json", karmaFile, "shot.C.exr", {"shot.diffuse.exr", "shot.specular.exr"},
         "shot", true, "Render/AOV/Extra/shot.0001.exr"},
        {"Octane", "octane-multilayer.json", octaneFile, "shot_0001.Beauty.exr",
         {"shot_0001.Diffuse.exr", "shot_0001.Specular.exr"}, "shot_0001", true,
         "Render/AOV/Beauties/shot_0001.Beauty.exr"},
    };
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.label);
        PelloraTest::TempDir dir;
        shape.write(dir / "render");

        const fs::path out = dir / "doc.psd";
        const auto run =
            runCli({(dir / "render").string(), out.string(), "-c", (kExamples / shape.recipe).string()}, dir.path());
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_FALSE(run.hasLine(kNoBeauty)) << run.output;
        const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(out);

        std::string top;
        const nlohmann::json* layer = topImageLayer(dump.tree(), top);
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(top, "Render/AOV/Beauties/" + shape.beauty);
        const size_t beauty = recordOf(dump, shape.beauty);
        const auto& record = dump.records()[beauty];
        EXPECT_EQ(record.at("blend_mode"), "norm");
        EXPECT_EQ(record.at("opacity"), 255);
        // Opaque wherever the render is: nothing below shows through.
        EXPECT_EQ(hasChannel(record, -1), shape.alpha);
        if (shape.alpha)
        {
            const std::vector<uint16_t> alpha = dump.pixels<uint16_t>(beauty, -1);
            EXPECT_TRUE(std::all_of(alpha.begin(), alpha.end(), [](uint16_t a) { return a == 65535; }));
        }

        // Light screened together, plus the add layer, less the subtract layer, is the beauty
        // (the screen steps round each; a few units of 65535 are left).
        const size_t add = recordOf(dump, shape.token + "_add_layer");
        const size_t subtract = recordOf(dump, shape.token + "_subtract_layer");
        for (int channel = 0; channel < 3; ++channel)
        {
            const std::vector<uint16_t> expected = dump.pixels<uint16_t>(beauty, channel);
            std::vector<double> light(expected.size(), 0.0);
            for (const std::string& name : shape.lights)
            {
                const std::vector<uint16_t> samples = dump.pixels<uint16_t>(recordOf(dump, name), channel);
                ASSERT_EQ(samples.size(), light.size());
                for (size_t i = 0; i < light.size(); ++i)
                    light[i] = light[i] + samples[i] - light[i] * samples[i] / 65535.0;
            }
            const std::vector<uint16_t> plus = dump.pixels<uint16_t>(add, channel);
            const std::vector<uint16_t> minus = dump.pixels<uint16_t>(subtract, channel);
            ASSERT_EQ(plus.size(), expected.size());
            ASSERT_EQ(minus.size(), expected.size());
            double worst = 0.0;
            for (size_t i = 0; i < expected.size(); ++i)
                worst = std::max(worst, std::abs(light[i] + plus[i] - minus[i] - expected[i]));
            EXPECT_LE(worst, 3.0) << "channel " << channel;
        }

        const fs::path factoryOut = dir / "factory.psd";
        const auto factory = runCli({(dir / "render").string(), factoryOut.string()}, dir.path());
        ASSERT_EQ(factory.status, 0) << factory.output;
        const auto lines = factory.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.find(kNoBeauty) != std::string::npos; }),
                  shape.factoryTop.find("/Extra/") != std::string::npos ? 1 : 0)
            << factory.output;
        std::string factoryTop;
        ASSERT_NE(topImageLayer(PelloraTest::dumpPsd(factoryOut, false).tree(), factoryTop), nullptr);
        EXPECT_EQ(factoryTop, shape.factoryTop);
    }
}
