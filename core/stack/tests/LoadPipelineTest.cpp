#include "core/foundation/PlatformTestHook.h"
#include "core/foundation/Utility.h"
#include "core/input/ImageFile.h"
#include "core/stack/DifferenceKernels.h"
#include "core/stack/LoadPipeline.h"
#include "core/stack/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include <unistd.h>

using namespace StackTest;
using PelloraTest::LogCapture;

namespace
{
class LoadPipelineTest : public StackFixture
{
protected:
    template <typename T>
    fs::path loadAndWrite(const fs::path& folder, const std::string& outName, CallbackPayload& payload)
    {
        return loadAndWriteStack<T>(folder, dir.path() / outName, payload);
    }

    PelloraTest::TempDir dir;
};

template <typename T>
std::vector<std::string> expectedTree(const std::string& beauty, const std::string& diffuse,
                                      const std::string& specular, const std::string& reflect)
{
    const std::string light = std::is_same_v<T, float> ? "lddg" : "scrn";
    // The root and the bottom-most group in it composite over nothing: written Normal.
    std::vector<std::string> tree = {"Render [norm]",          "  AOV [pass]",   "    Beauties [pass]",
                                     "      " + beauty + " [norm]", "  Cryptomatte [pass]", "    ball [pass]",
                                     "    cube [pass]"};
    if (!std::is_same_v<T, float>)
        for (const char* line : {"  Difference [pass]", "    shot [pass]", "      shot_add_layer [lddg]",
                                 "      shot_subtract_layer [fsub]"})
            tree.push_back(line);
    for (const auto& [group, layer] : std::vector<std::pair<std::string, std::string>>{
             {"Reflect", reflect}, {"Specular", specular}, {"Diffuse", diffuse}})
    {
        tree.push_back("  " + group + (group == "Diffuse" ? " [norm]" : " [pass]"));
        tree.push_back("    " + layer + " [" + light + "]");
    }
    return tree;
}

// Layer names of the passes of the single render in `folder`, keyed by AOV definition name.
template <typename T>
std::map<std::string, std::string> passNames(const fs::path& folder)
{
    std::map<std::string, std::string> names;
    for (const auto& file : collect_image_files<T>(folder, true))
        for (const auto& aov : file->children)
            names[aov.aov_key.AOVName] = aov.layer_name;
    return names;
}

std::size_t recordIndexOfGroup(const PelloraTest::PsdDump& dump, const std::string& name)
{
    const auto& records = dump.records();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].at("name") == name && !records[i].at("section").is_null() &&
            records[i].at("section").at("type") != 3)
            return i;
    throw std::runtime_error("no group named " + name);
}

template <typename T>
void checkFactoryDocument(const fs::path& folder, const fs::path& written, const char* iccName)
{
    const auto names = passNames<T>(folder);
    const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(written);
    EXPECT_EQ(describeDump(dump), expectedTree<T>(names.at("Beauty"), names.at("DiffuseLighting"),
                                                  names.at("Specular"), names.at("Reflection")));
    EXPECT_EQ(dump.header().at("width"), 8);
    EXPECT_EQ(dump.header().at("height"), 6);
    // Written with both groups pass-through, the document composites the same, bit for bit.
    const fs::path passThrough = fs::path(written).replace_extension(".pass" + written.extension().string());
    EXPECT_EQ(PelloraTest::copyWithGroupBlendKeys(written, passThrough, "norm", "pass", {"Render", "Diffuse"}), 2u);
    EXPECT_EQ(PelloraTest::differingFields(PelloraTest::compareDocuments(written, passThrough)),
              (std::vector<std::string>{"Render: blend_mode", "Render/Diffuse: blend_mode"}));
    // Each matte is a group masked with its coverage.
    EXPECT_FALSE(dump.records()[recordIndexOfGroup(dump, "ball")].at("mask").is_null());
    EXPECT_EQ(dump.icc(), readBytes(getExecutableDirectory() / "colormanagement" / "icc" / iccName));
    if (!std::is_same_v<T, float>)
    {
        EXPECT_TRUE(findNode(dump.tree(), "shot")->at("visible").get<bool>());
        // The difference group is stored closed (collapsed).
        int closed = 0;
        for (const auto& record : dump.records())
            if (record.at("name") == "shot" && !record.at("section").is_null())
                closed += record.at("section").at("type") == 2;
        EXPECT_EQ(closed, 1);
    }
}

// Per pixel and channel: screen fold of the light layers in processing order + add - sub == beauty,
// and add and sub never both non-zero; judged on the pixels psd-tools reads back.
template <typename T>
void checkInvariant(const fs::path& folder, const fs::path& written)
{
    std::string beauty;
    std::vector<std::string> lights;
    for (const auto& file : collect_image_files<T>(folder, true))
        for (const auto& aov : file->children)
        {
            if (aov.aov_key.type == Enum::AOVType::LrBeauty)
                beauty = aov.layer_name;
            else
                lights.push_back(aov.layer_name);
        }
    ASSERT_EQ(lights.size(), 3u);

    const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(written);
    std::size_t checked = 0, added = 0, subtracted = 0;
    for (int c = 0; c < 3; ++c)
    {
        const auto b = dump.pixels<T>(recordIndex(dump, beauty), c);
        const auto add = dump.pixels<T>(recordIndex(dump, "shot_add_layer"), c);
        const auto sub = dump.pixels<T>(recordIndex(dump, "shot_subtract_layer"), c);
        std::vector<std::vector<T>> light;
        for (const auto& name : lights)
            light.push_back(dump.pixels<T>(recordIndex(dump, name), c));
        ASSERT_EQ(b.size(), 48u);
        for (std::size_t i = 0; i < b.size(); ++i)
        {
            T composite = light[0][i];
            for (std::size_t l = 1; l < light.size(); ++l)
                composite = Impl::screen<T>(light[l][i], composite);
            ASSERT_TRUE(add[i] == 0 || sub[i] == 0) << "channel " << c << " pixel " << i;
            ASSERT_EQ(static_cast<int64_t>(composite) + add[i] - sub[i], static_cast<int64_t>(b[i]))
                << "channel " << c << " pixel " << i;
            added += add[i] != 0;
            subtracted += sub[i] != 0;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 3u * 48u);
    // The fixture exercises both directions of the difference.
    EXPECT_GT(added, 0u);
    EXPECT_GT(subtracted, 0u);
}
} // namespace

TEST_F(LoadPipelineTest, FolderBecomesTheFactoryTreeAtEveryBitDepth)
{
    const fs::path folder = dir / "render";
    writeRender(folder, "shot", 8, 6, {"Diffuse", "Specular", "Reflect"}, 0, {"cube", "ball"});
    CallbackPayload payload;
    checkFactoryDocument<uint8_t>(folder, loadAndWrite<uint8_t>(folder, "doc8.psd", payload), "sRGB2014.icc");
    checkFactoryDocument<uint16_t>(folder, loadAndWrite<uint16_t>(folder, "doc16.psb", payload), "sRGB2014.icc");
    checkFactoryDocument<float>(folder, loadAndWrite<float>(folder, "doc32.psd", payload), "sRGB-linear.icc");
    EXPECT_FALSE(payload.busy);
}

TEST_F(LoadPipelineTest, AddAndSubtractLayersRestoreTheBeauty)
{
    const fs::path folder = dir / "render";
    writeRender(folder, "shot", 8, 6);
    CallbackPayload payload;
    checkInvariant<uint8_t>(folder, loadAndWrite<uint8_t>(folder, "doc8.psd", payload));
    checkInvariant<uint16_t>(folder, loadAndWrite<uint16_t>(folder, "doc16.psd", payload));
}

TEST_F(LoadPipelineTest, PayloadAndBannersFollowTheSteps)
{
    const fs::path folder = dir / "render";
    writeRender(folder, "shot", 8, 6, {"Diffuse", "Specular", "Reflect"}, 0, {"cube", "ball"});
    const std::string rule(97, '=');

    CallbackPayload payload;
    LayerHierarchy<uint16_t> h = generateLayerHierarchy<uint16_t>(folder, payload, true, true);
    EXPECT_EQ(payload.task(), "Optimizing Difference");
    // Four passes read, the composite, the difference, its split and the two layers.
    EXPECT_EQ(payload.numElements.load(), 9u);
    EXPECT_EQ(payload.count.load(), 9u);
    for (const char* title : {"Generating Matches", "Loading Layer Stack", "Optimizing Difference"})
        EXPECT_EQ(log->count(LogLevel::Info, title), 1) << title;

    Preferences::getInstance().settings.OptimizeDifference = false;
    std::optional<LogCapture> quiet(std::in_place);
    CallbackPayload plain;
    LayerHierarchy<uint16_t> h2 = generateLayerHierarchy<uint16_t>(folder, plain, true, false);
    EXPECT_EQ(plain.task(), "Generating Layer Stack");
    // Every sample read and turned into layers, on top of the initial 1: 16 channels of 8 x 6
    // (the beauty and three lights RGB, one cryptomatte rank layer), twice.
    EXPECT_EQ(plain.numElements.load(), 1u + 2u * 16u * 48u);
    EXPECT_EQ(plain.count.load(), 2u * 16u * 48u);
    EXPECT_EQ(quiet->count(LogLevel::Info, rule), 0);
    EXPECT_EQ(findLayer<uint16_t>(h2.file.m_Layers, "shot_add_layer"), nullptr);
    quiet.reset();

    plain.busy = true;
    writeLayeredFile<uint16_t>(std::move(h2.file), dir / "doc.psd", plain, false, h2.inputFiles);
    EXPECT_FALSE(plain.busy);
}

TEST_F(LoadPipelineTest, FolderWithoutImagesIsAnErrorNotATemplateOfEmptyGroups)
{
    // Only the unregistered template groups would be left: no layer, so no result. When not one
    // file of a listed extension was there, the line names the extensions looked for.
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "upper");
    fs::rename(writeRender(dir / "tmp", "shot", 8, 6), dir / "upper" / "shot.EXR");
    fs::create_directories(dir / "broken");
    // A light pass: a beauty that cannot be read ends the stack with a line of its own.
    std::ofstream(dir / "broken" / "shot.Diffuse.exr") << "not an image";
    struct Case
    {
        const char* folder;
        std::vector<std::string> extensions;
        std::string note; // after the folder's name
    };
    const Case cases[] = {
        {"empty", {".exr"}, ": no file with the extension '.exr' was found"},
        {"upper", {".tif", ".psd"}, ": no file with one of the extensions '.tif', '.psd' was found"},
        // A file was found and could not be read: its own line says why, no extension is blamed.
        {"broken", {".exr"}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        Preferences::getInstance().settings.setFileExtensions(c.extensions);
        CallbackPayload payload;
        const std::string error =
            PelloraTest::errorOf([&] { generateLayerHierarchy<uint8_t>(dir / c.folder, payload, true, false); });
        const std::string line = "No layer could be read from '" + (dir / c.folder).string() + "'";
        ASSERT_NE(error.find(line), std::string::npos) << error;
        EXPECT_EQ(error.substr(error.find(line) + line.size()), c.note);
    }

    // Extensions compare in any case: the factory ".exr" finds "shot.EXR", in a folder or given alone.
    for (const char* listed : {".exr", ".EXR"})
    {
        SCOPED_TRACE(listed);
        Preferences::getInstance().settings.setFileExtensions({listed});
        CallbackPayload payload;
        const LayerHierarchy<uint8_t> upper = generateLayerHierarchy<uint8_t>(dir / "upper", payload, true, false);
        EXPECT_EQ(upper.inputFiles, std::vector<fs::path>{dir / "upper" / "shot.EXR"});
        const LayerHierarchy<uint8_t> alone =
            generateLayerHierarchy<uint8_t>(dir / "upper" / "shot.EXR", payload, false, false);
        EXPECT_EQ(alone.inputFiles, std::vector<fs::path>{dir / "upper" / "shot.EXR"});
    }
}

TEST_F(LoadPipelineTest, PassWithoutTemplateEntryIsRegisteredButNeverPlaced)
{
    // Only the beauty and the diffuse AOV are named by this template.
    LayersPreference layers;
    layers.push_back(LayerPreference("Beauty"));
    layers.back().AOVName = "Beauty";
    layers.back().AOVType = Enum::AOVType::LrBeauty;
    layers.push_back(LayerPreference("Lights"));
    LayerPreference diffuse("Diffuse");
    diffuse.AOVName = "DiffuseLighting";
    diffuse.AOVType = Enum::AOVType::LrDiffuse;
    diffuse.Visible = false;
    diffuse.BlendMode = Enum::BlendMode::BlMultiply;
    layers.back().Children.push_back(diffuse);
    Preferences::getInstance().layers = layers;
    Preferences::getInstance().settings.OptimizeDifference = false;

    const fs::path folder = dir / "render";
    writeRender(folder, "shot", 8, 6, {"Diffuse", "Specular"});
    CallbackPayload payload;
    LayerHierarchy<uint8_t> h = generateLayerHierarchy<uint8_t>(folder, payload, true, false);
    const AOVKey specular{Enum::AOVType::LrSpecular, "Specular"};
    const AOVKey diffuseKey{Enum::AOVType::LrDiffuse, "DiffuseLighting"};
    ASSERT_NE(h.get_aov_layer(specular), nullptr);
    EXPECT_FALSE(h.file.isLayerInDocument(h.get_aov_layer(specular)));
    // The run goes on: one Warning names the pass it leaves out, and no Error is said.
    EXPECT_EQ(log->count(LogLevel::Error), 0);
    EXPECT_EQ(log->count(LogLevel::Warning, "Specular"), 1);
    EXPECT_TRUE(log->has(LogLevel::Warning, "Pass 'shot.Specular.exr' is left out of the document: the layer template "
                                            "has no place for AOV definition 'Specular' : 'LrSpecular'; bind a layer "
                                            "of the template to that definition to keep it"));
    // The named AOV takes visibility and blend mode from its entry.
    const auto placed = h.get_aov_layer(diffuseKey);
    EXPECT_TRUE(h.file.isLayerInDocument(placed));
    EXPECT_FALSE(placed->m_IsVisible);
    EXPECT_EQ(placed->m_BlendMode, Tavlix::BlendMode::Multiply);
    EXPECT_EQ(h.file.m_Width, 8u);
}

TEST_F(LoadPipelineTest, SeveralFramesInOneStackAreCountedWithTheirRange)
{
    const std::string split = "<file><delim><opt:aov><opt:delim><frame><delim><extension>";
    struct Case
    {
        std::string label;
        std::string matchFunction;
        std::vector<std::string> files;
        std::string warning; // empty: none
    };
    const std::vector<Case> cases = {
        {"frames in value order, not text order",
         split,
         {"shot.99.exr", "shot.Diffuse.99.exr", "shot.100.exr", "shot.Diffuse.100.exr", "shot.98.exr"},
         "The stack holds 3 frames (98 to 100) and all of them go into one document; for one document per frame, "
         "give each frame a folder of its own and batch the parent folder"},
        {"padded frame numbers", split, {"shot.0002.exr", "shot.0010.exr"}, "The stack holds 2 frames (0002 to 0010)"},
        {"pre-roll frames come first",
         split,
         {"shot.0001.exr", "shot.-002.exr", "shot.-010.exr", "shot.0000.exr"},
         "The stack holds 4 frames (-010 to 0001)"},
        {"one frame, several passes", split, {"shot.0001.exr", "shot.Diffuse.0001.exr", "shot.Specular.0001.exr"}, ""},
        {"no frame item", "<file><opt:delim><opt:aov><delim><extension>", {"shot.exr", "shot.Diffuse.exr"}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        useFactoryPreferences();
        Preferences::getInstance().settings.MatchFunction = SettingsPreference::parseMatchFunction(c.matchFunction);
        Preferences::getInstance().settings.OptimizeDifference = false;
        PelloraTest::TempDir render;
        Fixtures::RenderStack stack;
        stack.width = 4;
        stack.height = 2;
        stack.beautyFile = c.files.front();
        stack.beautyLayout = Fixtures::Layout::RGB;
        stack.lights.assign(c.files.begin() + 1, c.files.end());
        Fixtures::writeStack(render.path(), stack);
        PelloraTest::LogCapture capture;
        CallbackPayload payload;
        const LayerHierarchy<uint8_t> h = generateLayerHierarchy<uint8_t>(render.path(), payload, true, false);
        const auto warnings = capture.lines(LogLevel::Warning, "frames");
        if (c.warning.empty())
            EXPECT_EQ(warnings, std::vector<std::string>{});
        else
        {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
        // Every frame's layers are still there.
        const auto layers = h.file.flattenLayers();
        EXPECT_EQ(std::count_if(layers.begin(), layers.end(),
                                [](const auto& layer) {
                                    return std::dynamic_pointer_cast<Tavlix::ImageLayer<uint8_t>>(layer) != nullptr;
                                }),
                  static_cast<std::ptrdiff_t>(c.files.size()));
    }
}

TEST_F(LoadPipelineTest, ProfileIsFoundBesideTheExecutableWhateverTheWorkingDirectory)
{
    EXPECT_EQ(iccProfilePath<uint8_t>(), getExecutableDirectory() / "colormanagement" / "icc" / "sRGB2014.icc");
    EXPECT_EQ(iccProfilePath<uint16_t>(), getExecutableDirectory() / "colormanagement" / "icc" / "sRGB2014.icc");
    EXPECT_EQ(iccProfilePath<float>(), getExecutableDirectory() / "colormanagement" / "icc" / "sRGB-linear.icc");

    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    Tavlix::LayeredFile<float> doc(Tavlix::ColorMode::RGB, 2, 2);
    doc.addLayer(flatLayer<float>("px", 2, 2, 0.5f));
    CallbackPayload payload;
    EXPECT_NO_THROW(writeLayeredFile<float>(std::move(doc), "relative.psd", payload, false));
    fs::current_path(before);
    EXPECT_EQ(PelloraTest::dumpPsd(dir / "relative.psd", false).json.at("resources").at("icc_length"),
              fs::file_size(iccProfilePath<float>()));
}

TEST_F(LoadPipelineTest, WriteRefusesToReplaceAFileThisRunRead)
{
    // An input with a document's extension (EXR data OpenImageIO reads by content), so that the
    // target passes the checks of the extension and the folder, which come first.
    Preferences::getInstance().settings.setFileExtensions({".psd"});
    const fs::path folder = dir / "render";
    fs::create_directories(folder);
    fs::rename(writeRender(dir / "tmp", "shot", 8, 6), folder / "shot.psd");
    const fs::path input = folder / "shot.psd";
    const auto before = readBytes(input);
    CallbackPayload payload;
    LayerHierarchy<uint8_t> h = generateLayerHierarchy<uint8_t>(folder, payload, true, false);
    ASSERT_EQ(h.inputFiles.size(), 1u);

    // The same file under another spelling.
    const fs::path sameFile = folder / "." / "shot.psd";
    try
    {
        writeLayeredFile<uint8_t>(std::move(h.file), sameFile, payload, false, h.inputFiles);
        FAIL() << "an input was replaced";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("shot.psd"), std::string::npos);
    }
    EXPECT_EQ(readBytes(input), before);
    EXPECT_EQ(log->count(LogLevel::Error, "Refusing to write"), 1);
}

// A stop asked for before the load or while a file's lines are given out ends the load
// with TaskCancelled: no error, no later file read, nothing written.
TEST_F(LoadPipelineTest, AStopEndsTheLoadBetweenFilesWithoutAnError)
{
    const fs::path folder = dir / "render";
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect", "Specular"});
    stack.width = 8;
    stack.height = 6;
    stack.beautyLayout = Fixtures::Layout::RGB;
    Fixtures::writeStack(folder, stack);
    // Files are read in name order: Diffuse, Reflect, Specular, then the beauty.
    struct Case
    {
        std::string name;
        bool stopFirst;
        std::vector<std::string> stopOn;
        std::vector<std::string> readFiles;
    };
    const std::vector<Case> cases = {
        {"before the load", true, {}, {}},
        {"while the first file is given out", false, {fmt::format("in File '{}'", (folder / "shot.Diffuse.exr").string())},
         {"shot.Diffuse.exr"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.emplace();
        CallbackPayload payload;
        if (c.stopFirst)
            payload.requestCancel();
        const PelloraTest::StopOnLines stop(payload, c.stopOn);
        EXPECT_THROW(generateLayerHierarchy<uint16_t>(folder, payload, true, false), TaskCancelled);
        for (const char* file : {"shot.Diffuse.exr", "shot.Reflect.exr", "shot.Specular.exr", "shot.exr"})
        {
            const bool read = std::find(c.readFiles.begin(), c.readFiles.end(), file) != c.readFiles.end();
            EXPECT_EQ(log->has(LogLevel::Info, fmt::format("in File '{}'", (folder / file).string())), read) << file;
        }
        // A stopped pass is no failed one.
        EXPECT_EQ(log->count(LogLevel::Error), 0);
        EXPECT_EQ(log->count(LogLevel::Warning, "Skipping the loading of it"), 0);
    }
}

// A pass whose reading may need more than an address-space limit leaves is still read, on its
// own: running into that limit only fails an allocation, and the need is an upper bound. One
// that may need more than the machine's memory is left out before anything is read.
TEST_F(LoadPipelineTest, APassPastTheRoomIsReadOnItsOwnUnlessTheMachineCannotHoldIt)
{
    const fs::path folder = dir / "render";
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect", "Specular"});
    stack.width = 8;
    stack.height = 6;
    Fixtures::writeStack(folder, stack);
    struct Room
    {
        Room(std::optional<uint64_t> addressSpace, std::optional<uint64_t> physical)
        {
            Platform::TestHook::setAddressSpaceRoom(addressSpace);
            Platform::TestHook::setAvailablePhysicalMemory(physical);
        }
        ~Room()
        {
            Platform::TestHook::setAddressSpaceRoom(std::nullopt);
            Platform::TestHook::setAvailablePhysicalMemory(std::nullopt);
        }
    };
    CallbackPayload unlimited;
    const LayerHierarchy<uint16_t> whole = generateLayerHierarchy<uint16_t>(folder, unlimited, true, false);
    ASSERT_EQ(whole.inputFiles.size(), 4u);

    struct Case
    {
        std::string name;
        std::optional<uint64_t> addressSpace;
        std::optional<uint64_t> physical;
        bool read;
    };
    const uint64_t kilobyte = 1024;
    const std::vector<Case> cases = {
        {"under an address-space limit", kilobyte, std::nullopt, true},
        {"under a data-size limit smaller than the machine's memory", kilobyte, kilobyte * kilobyte * kilobyte, true},
        {"on a machine with less memory", std::nullopt, kilobyte, false},
        {"under both", kilobyte, kilobyte, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.emplace();
        const Room room(c.addressSpace, c.physical);
        CallbackPayload payload;
        if (!c.read)
        {
            EXPECT_THROW(generateLayerHierarchy<uint16_t>(folder, payload, true, false), LoggedError);
            // The light passes' Warnings; the beauty's one line is the Error that ends the stack.
            EXPECT_EQ(log->count(LogLevel::Warning, "Refusing to read"), 3);
            EXPECT_EQ(log->count(LogLevel::Error, "Unable to read the beauty of the stack from"), 1);
            continue;
        }
        const LayerHierarchy<uint16_t> h = generateLayerHierarchy<uint16_t>(folder, payload, true, false);
        EXPECT_EQ(log->count(LogLevel::Warning, "Skipping"), 0);
        EXPECT_EQ(log->count(LogLevel::Warning, "memory"), 0);
        EXPECT_EQ(log->count(LogLevel::Info, "reading it on its own first"), 4);
        // Read in another order, the layers keep the files' order.
        EXPECT_EQ(h.inputFiles, whole.inputFiles);
        EXPECT_EQ(describe(h.file), describe(whole.file));
    }
}

// Each pass is read once and says so in a line of its own; a cryptomatte kept in the beauty's
// file, which shares the beauty's layer name, is told apart by its own name.
TEST_F(LoadPipelineTest, EachPassHasOneLineOfItsOwn)
{
    const fs::path folder = dir / "render";
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect"});
    stack.width = 8;
    stack.height = 6;
    stack.cryptomatte.emplace();
    stack.cryptomatte->objects = {"cube", "ball"};
    stack.cryptomatteFile.clear();
    // Named with its pass piece, the file names every pass of it.
    stack.beautyFile = "shot.Beauty.exr";
    Fixtures::writeStack(folder, stack);

    log.emplace();
    CallbackPayload payload;
    generateLayerHierarchy<uint16_t>(folder, payload, true, false);
    std::vector<std::string> lines = log->lines(LogLevel::Info, "Processing AOV");
    for (std::string& line : lines)
        line = line.substr(line.find("Processing AOV"));
    std::sort(lines.begin(), lines.end());
    const std::string beauty = (folder / "shot.Beauty.exr").string();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Processing AOV 'shot.Beauty.exr' (cryptomatte 'CryptoObject') in File '" + beauty + "'",
                         "Processing AOV 'shot.Beauty.exr' in File '" + beauty + "'",
                         "Processing AOV 'shot.Diffuse.exr' in File '" + (folder / "shot.Diffuse.exr").string() + "'",
                         "Processing AOV 'shot.Reflect.exr' in File '" + (folder / "shot.Reflect.exr").string() + "'",
                     }));
}

// Another render of the shot kept in a subfolder (a backup) is said once per layer, naming both
// files, and never decides the picture: the layers of the file nearer the stack's folder lie
// above, wherever the subfolder sorts.
TEST_F(LoadPipelineTest, ABackupInASubfolderNeverDecidesThePicture)
{
    for (const std::string backup : {"old", "zz_backup"})
    {
        SCOPED_TRACE(backup);
        const fs::path folder = dir / ("render_" + backup);
        Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Reflect"});
        stack.width = 8;
        stack.height = 6;
        Fixtures::writeStack(folder, stack);
        Fixtures::RenderStack older = stack;
        older.beautySeed = 40;
        older.lightSeed = 50;
        Fixtures::writeStack(folder / backup, older);

        log.emplace();
        CallbackPayload payload;
        const LayerHierarchy<uint16_t> h = generateLayerHierarchy<uint16_t>(folder, payload, true, false);
        for (const std::string name : {"shot..exr", "shot.Diffuse.exr"})
        {
            SCOPED_TRACE(name);
            const fs::path nearer = folder / (name == "shot..exr" ? "shot.exr" : name);
            const auto expected = collect_image_files<uint16_t>(nearer, false).at(0)->load_children();
            const auto top = std::dynamic_pointer_cast<Tavlix::ImageLayer<uint16_t>>(findLayer<uint16_t>(h.file.m_Layers, name));
            ASSERT_TRUE(top);
            EXPECT_EQ(top->getChannel(0, true), std::get<0>(expected.at(0).layer)->getChannel(0, true));

            const std::string said = "make layers of the same name '" + name + "'";
            EXPECT_EQ(log->count(LogLevel::Warning, said), 1);
            for (const fs::path& file : {nearer, folder / backup / nearer.filename()})
                EXPECT_EQ(log->count(LogLevel::Warning, "'" + file.string() + "'"), 1) << file;
            EXPECT_EQ(log->count(LogLevel::Warning, "'" + nearer.string() + "' goes above"), 1);
        }
    }
}

// Among files equally near the stack's folder (a folder per pass, copies side by side) the one
// whose path sorts first goes above, and the line says that this decided, not nearness.
TEST_F(LoadPipelineTest, EquallyNearFilesOfOneNameAreOrderedByPathAndSaidSo)
{
    struct Case
    {
        std::string label;
        std::vector<std::string> files; // below the stack's folder; the first sorts first
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"sibling folders", {"Diffuse/shot.exr", "beauty/shot.exr"},
         "as its path sorts first; all of them lie equally near the stack's folder"},
        {"a deeper copy too", {"a/shot.exr", "b/shot.exr", "b/old/shot.exr"},
         "as its path sorts first of the files nearest the stack's folder"},
        {"one nearest", {"shot.exr", "a/shot.exr"}, "as the file nearest the stack's folder"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const fs::path folder = dir / "near" / c.label;
        for (size_t i = 0; i < c.files.size(); ++i)
        {
            const fs::path file = folder / c.files[i];
            fs::create_directories(file.parent_path());
            Fixtures::writePass(file.parent_path(), file.filename().string(), 4, 2, Fixtures::Layout::RGBA,
                                Fixtures::Sample::Half, "", static_cast<int>(10 * i));
        }
        log.emplace();
        CallbackPayload payload;
        const LayerHierarchy<uint16_t> h = generateLayerHierarchy<uint16_t>(folder, payload, true, false);
        const fs::path first = folder / c.files.front();
        const auto lines = log->lines(LogLevel::Warning, "make layers of the same name 'shot..exr'");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines.front().find("'" + first.string() + "' goes above " + c.reason), std::string::npos)
            << lines.front();
        const auto expected = collect_image_files<uint16_t>(first, false).at(0)->load_children();
        const auto top = std::dynamic_pointer_cast<Tavlix::ImageLayer<uint16_t>>(
            findLayer<uint16_t>(h.file.m_Layers, "shot..exr"));
        ASSERT_TRUE(top);
        EXPECT_EQ(top->getChannel(0, true), std::get<0>(expected.at(0).layer)->getChannel(0, true));
    }
}

// The progress a front end shows moves with the work. Every point where the work may stop
// (a pass, a strip, a cryptomatte object, a unit of the difference) sees the payload count what
// is done so far: within each step the count rises from 0 through values short of its total and
// ends at the total. One thread runs the load, so the order of the work is fixed.
TEST_F(LoadPipelineTest, ProgressRisesWithTheWorkDone)
{
    const fs::path folder = dir / "render";
    writeRender(folder, "shot", 64, 48, {"Diffuse", "Specular", "Reflect"}, 0, {"cube", "ball"});
    struct Seen
    {
        std::string task;
        uint64_t count;
        uint64_t total;
    };
    CallbackPayload payload;
    std::mutex mutex;
    std::vector<Seen> seen;
    const StopScope probe([&] {
        std::lock_guard lock(mutex);
        seen.push_back({payload.task(), payload.count.load(), payload.numElements.load()});
        return false;
    });
    tbb::task_arena oneThread(1);
    oneThread.execute([&] { generateLayerHierarchy<uint16_t>(folder, payload, true, false); });

    for (const std::string task : {"Generating Layer Stack", "Optimizing Difference"})
    {
        SCOPED_TRACE(task);
        std::vector<Seen> step;
        std::copy_if(seen.begin(), seen.end(), std::back_inserter(step), [&](const Seen& s) { return s.task == task; });
        ASSERT_GE(step.size(), 3u);
        EXPECT_TRUE(std::is_sorted(step.begin(), step.end(), [](const Seen& a, const Seen& b) { return a.count < b.count; }));
        EXPECT_TRUE(std::any_of(step.begin(), step.end(), [](const Seen& s) { return s.count > 0 && s.count < s.total; }))
            << "nothing between the start and the end of the step";
    }
    EXPECT_EQ(payload.task(), "Optimizing Difference");
    EXPECT_EQ(payload.count.load(), payload.numElements.load());
}
