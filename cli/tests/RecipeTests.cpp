// The preferences recipes of examples/preferences, each run through the built PelloraCLI
// on a folder named the way its renderer names passes. The README's section "Matching
// your renderer's file names" quotes these files and promises these documents; the
// factory preferences' result on the same folder is checked too, because the README
// tells what goes wrong without the recipe.

#include "CliProcess.h"

#include "tests/fixtures/FixtureWriter.h"
#include "tests/support/PsdDump.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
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
    fs::create_directories(folder);
    Fixtures::writePass(folder, beauty, kWidth, kHeight, Fixtures::Layout::RGBA, Fixtures::Sample::Half, "", 1);
    int seed = 5;
    for (const std::string& name : passes)
    {
        Fixtures::writePass(folder, name, kWidth, kHeight, Fixtures::Layout::RGB, Fixtures::Sample::Half, "", seed);
        seed += 3;
    }
}

// One multi-layer file: a bare RGBA beauty unless `beautyPrefix` names its layer, then
// one RGB layer per entry of `layers`.
void multiLayer(const fs::path& folder, const std::string& name, const std::string& beautyPrefix,
                const std::vector<std::string>& layers)
{
    fs::create_directories(folder);
    Fixtures::Image image(kWidth, kHeight);
    image.addPass(beautyPrefix, Fixtures::Layout::RGBA, Fixtures::Sample::Half, 1);
    int seed = 10;
    for (const std::string& layer : layers)
    {
        image.addPass(layer, Fixtures::Layout::RGB, Fixtures::Sample::Half, seed);
        seed += 3;
    }
    Fixtures::writeImage(folder / name, image);
}

// Which file fails first depends on the folder's listing order.
constexpr const char* kSevenPieces =
    "to format as it didnt match the optional or non-optional length. Expected 3 or 5 but instead got 7.";

struct Recipe
{
    std::string file; // in examples/preferences
    std::function<void(const fs::path&)> writeFolder;
    // Every image layer of the document as "group/.../layer name", in any order.
    std::vector<std::string> layers;
    // The factory preferences on the same folder: the run fails with this line, or,
    // when it is empty, succeeds with `factoryLayers`.
    std::string factoryError;
    std::vector<std::string> factoryLayers;
};

// Test names and failure messages show the recipe by its file.
void PrintTo(const Recipe& recipe, std::ostream* os)
{
    *os << recipe.file;
}

const std::vector<Recipe>& recipes()
{
    static const std::vector<Recipe> table = {
        {"frame-numbered-passes.json",
         [](const fs::path& f) {
             splitPasses(f, "shot.0001.exr", {"shot.Diffuse.0001.exr", "shot.Specular.0001.exr"});
         },
         {"Render/AOV/Beauties/shot..exr", "Render/Diffuse/shot.Diffuse.exr", "Render/Specular/shot.Specular.exr",
          "Render/Difference/shot/shot_add_layer", "Render/Difference/shot/shot_subtract_layer"},
         kSevenPieces,
         {}},
        {"frame-numbered-beauty.json",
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
        {"multilayer-frame-numbered.json",
         [](const fs::path& f) { multiLayer(f, "shot.0001.exr", "", {"Diffuse", "Specular"}); },
         {"Render/AOV/Beauties/shot..exr", "Render/Diffuse/shot.Diffuse.exr", "Render/Specular/shot.Specular.exr",
          "Render/Difference/shot/shot_add_layer", "Render/Difference/shot/shot_subtract_layer"},
         "",
         {"Render/AOV/Beauties/shot.0001.exr", "Render/Diffuse/shot.0001.exr", "Render/Specular/shot.0001.exr",
          "Render/Difference/shot/shot_add_layer", "Render/Difference/shot/shot_subtract_layer"}},
        {"arnold-light-passes.json",
         [](const fs::path& f) {
             splitPasses(f, "shot.beauty.0001.exr",
                         {"shot.diffuse_direct.0001.exr", "shot.diffuse_indirect.0001.exr",
                          "shot.specular_direct.0001.exr", "shot.specular_indirect.0001.exr",
                          "shot.transmission.0001.exr", "shot.sss.0001.exr", "shot.emission.0001.exr"});
         },
         {"Render/AOV/Beauties/shot.beauty.exr", "Render/Diffuse/shot.diffuse_direct.exr",
          "Render/GI/shot.diffuse_indirect.exr", "Render/Specular/shot.specular_direct.exr",
          "Render/Specular/shot.specular_indirect.exr", "Render/Refract/shot.transmission.exr",
          "Render/SSS/shot.sss.exr", "Render/Emission/shot.emission.exr", "Render/Difference/shot/shot_add_layer",
          "Render/Difference/shot/shot_subtract_layer"},
         kSevenPieces,
         {}},
        {"aov-then-frame.json",
         [](const fs::path& f) { splitPasses(f, "beauty.0001.exr", {"diffuse.0001.exr", "specular.0001.exr"}); },
         {"Render/AOV/Beauties/beauty.0001", "Render/Diffuse/diffuse.0001", "Render/Specular/specular.0001",
          "Render/Difference/0001/0001_add_layer", "Render/Difference/0001/0001_subtract_layer"},
         "",
         {"Render/AOV/Extra/beauty.0001.exr", "Render/AOV/Extra/diffuse.0001.exr",
          "Render/AOV/Extra/specular.0001.exr"}},
        {"view-layer-channels.json",
         [](const fs::path& f) {
             multiLayer(f, "shot.0001.exr", "ViewLayer.Combined", {"ViewLayer.DiffDir", "ViewLayer.GlossDir"});
         },
         {"Render/AOV/Beauties/shot.Combined.exr", "Render/Diffuse/shot.DiffDir.exr",
          "Render/Specular/shot.GlossDir.exr", "Render/Difference/shot/shot_add_layer",
          "Render/Difference/shot/shot_subtract_layer"},
         "to format as it didnt match the optional or non-optional length. "
         "Expected 1 or 3 but instead got 5.",
         {}},
    };
    return table;
}

void collectLayers(const nlohmann::json& nodes, const std::string& path, std::vector<std::string>& out)
{
    for (const auto& node : nodes)
    {
        const std::string name = path + node.at("name").get<std::string>();
        if (node.at("kind") == "group")
            collectLayers(node.at("children"), name + "/", out);
        else
            out.push_back(name);
    }
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> layersOf(const fs::path& document)
{
    std::vector<std::string> layers;
    collectLayers(PelloraTest::dumpPsd(document, false).tree(), "", layers);
    return sorted(std::move(layers));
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
    // A recipe that fails to read would fall back to the factory preferences.
    EXPECT_FALSE(run.hasLine("reverting to defaults")) << run.output;
    EXPECT_FALSE(run.hasLine("ERROR")) << run.output;
    EXPECT_EQ(layersOf(out), sorted(recipe.layers));

    const fs::path factoryOut = m_Dir / "factory.psd";
    const auto factory = runCli({"-i", folder.string(), "-o", factoryOut.string()}, m_Dir.path());
    if (!recipe.factoryError.empty())
    {
        EXPECT_EQ(factory.status, 1) << factory.output;
        EXPECT_TRUE(factory.hasLine(recipe.factoryError)) << factory.output;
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
                             std::string name = fs::path(info.param.file).stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(Recipes, EveryRecipeIsTestedAndQuotedFaithfullyInTheReadme)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(kExamples))
        files.push_back(entry.path().filename().string());
    std::vector<std::string> tested;
    for (const Recipe& recipe : recipes())
        tested.push_back(recipe.file);
    EXPECT_EQ(sorted(files), sorted(tested));

    // Each JSON block of the README names its recipe file on the line before it.
    std::ifstream readme(fs::path(PELLORA_SOURCE_DIR) / "README.md");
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
