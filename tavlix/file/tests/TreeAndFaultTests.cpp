/*
 * Writes layered documents to .psd and .psb files and checks them from outside:
 * PelloraTest::dumpPsd reads a written file back as JSON records, a rebuilt tree and channel
 * pixels, and the tests compare those with what was built. makeTree supplies a nested group tree
 * whose record order, blend keys and mask rectangles are asserted. Other tests drive unopenable
 * targets, a file-size limit, format limits and overlong RLE rows, and check that the target and
 * its folder stay untouched. Tests that change process-wide state (logger threshold, umask,
 * file-size limit, SIGXFSZ handler) save it first and restore it afterwards.
 */
#include "tavlix/file/DocumentFile.h"
#include "tavlix/file/File.h"
#include "tavlix/file/LayerToRecords.h"
#include "tavlix/file/tests/TestHelpers.h"
#include "tavlix/model/LayeredFile.h"

#include "tests/support/PsdDump.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Tavlix;
using Bytes = std::vector<uint8_t>;
using testing::HasSubstr;
using testing::ThrowsMessage;
namespace fs = std::filesystem;

namespace
{
// Every write in this file goes through here with a fresh ProgressCallback and the same final
// flag, so tests differ only in document and path.
template <typename T>
void writeDocument(LayeredFile<T>& document, const fs::path& path)
{
    ProgressCallback progress;
    document.write(path, progress, true);
}

// Without a mask, width, height and centre default to zero, giving a group with no extent; with a
// mask they place the mask's rectangle.
template <typename T>
std::shared_ptr<GroupLayer<T>> makeGroup(const std::string& name, BlendMode blend, bool collapsed,
                                         std::optional<std::vector<T>> mask = std::nullopt, uint32_t width = 0,
                                         uint32_t height = 0, int32_t centerX = 0, int32_t centerY = 0)
{
    LayerParams<T> params;
    params.name = name;
    params.blendMode = blend;
    params.mask = std::move(mask);
    params.width = width;
    params.height = height;
    params.centerX = centerX;
    params.centerY = centerY;
    return std::make_shared<GroupLayer<T>>(params, collapsed);
}

// Counts direct children only, not recursively; tests use it to show that no temporary or stray
// file was left beside the target.
size_t countEntries(const fs::path& folder)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Collects each node's name in order; every node must carry a string name.
std::vector<std::string> childNames(const nlohmann::json& nodes)
{
    std::vector<std::string> names;
    for (const auto& node : nodes)
        names.push_back(node["name"]);
    return names;
}

const std::string kPassName = "Pass \xE2\x9C\x93 \xF0\x9F\x98\x80";  // "Pass ✓ 😀", one character outside the BMP
const std::string kGroupName = "Masked group \xE2\x98\x83";          // "Masked group ☃"

// Top-most first:
//   "Pass ✓ 😀"  (pass-through group)
//     "Masked dodge" (Linear Dodge, 12 x 10 with a mask)
//     "Masked group ☃" (collapsed, 8 x 6 mask centred at (2, -1))
//       "Inner"
//   "Hidden screen" (Screen, hidden, locked)
template <typename T>
LayeredFile<T> makeTree(std::vector<T>& dodgeMask, std::vector<T>& groupMask)
{
    // On this 32 x 20 canvas a centred rectangle starts at (16, 10) plus its centre offset minus
    // half its size, so the 12 x 10 dodge starts at (10, 5) and the 6 x 4 Inner at (13, 8).
    LayeredFile<T> document(ColorMode::RGB, 32, 20);
    // The masks are handed back through the out parameters so the test can compare them with the
    // written mask channels.
    dodgeMask = WriterTest::makeSamples<T>(12, 10, 5);
    groupMask = WriterTest::makeSamples<T>(8, 6, 6);

    auto pass = makeGroup<T>(kPassName, BlendMode::Passthrough, false);
    std::unordered_map<int16_t, std::vector<T>> data;
    for (int16_t ch = -1; ch < 3; ++ch)
        data[ch] = WriterTest::makeSamples<T>(12, 10, 40 + static_cast<uint32_t>(ch));
    LayerParams<T> dodgeParams;
    dodgeParams.name = "Masked dodge";
    dodgeParams.blendMode = BlendMode::LinearDodge;
    dodgeParams.width = 12;
    dodgeParams.height = 10;
    dodgeParams.mask = dodgeMask;
    auto dodge = std::make_shared<ImageLayer<T>>(std::move(data), dodgeParams);
    // Collapsed; its mask's placement comes from the group's own size and centre, although the
    // group holds no pixels.
    auto masked = makeGroup<T>(kGroupName, BlendMode::Normal, true, groupMask, 8, 6, 2, -1);
    auto inner = WriterTest::makeImageLayer<T>("Inner", 6, 4, 0, 0, Compression::ZipPrediction, 7);
    masked->addLayer(document, inner);
    // Within one parent the first layer added is the top-most, so dodge sits above the masked
    // group.
    pass->addLayer(document, dodge);
    pass->addLayer(document, masked);

    auto screen = WriterTest::makeImageLayer<T>("Hidden screen", 32, 20, 0, 0, Compression::Rle, 8);
    screen->m_BlendMode = BlendMode::Screen;
    screen->m_IsVisible = false;
    screen->m_IsLocked = true;

    // pass is added first and so ends up top-most, leaving screen as the bottom-most record.
    document.addLayer(pass);
    document.addLayer(screen);
    return document;
}
} // namespace

// Parameterised by extension: .psd runs with 8-bit samples and .psb with 16-bit ones, both over
// the same tree.
class NestedTree : public testing::TestWithParam<const char*>
{
protected:
    template <typename T>
    void run()
    {
        WriterTest::QuietLogger quiet;
        PelloraTest::TempDir dir;
        const fs::path path = dir.path() / (std::string("tree") + GetParam());
        std::vector<T> dodgeMask, groupMask;
        auto document = makeTree<T>(dodgeMask, groupMask);
        writeDocument(document, path);

        const auto dump = PelloraTest::dumpPsd(path);
        const auto& records = dump.records();
        // Five layers plus one divider record for each of the two groups make seven records.
        ASSERT_EQ(records.size(), 7u);

        // Bottom-most first: screen, two dividers, inner, masked group, dodge, pass-through group.
        std::vector<std::string> names;
        for (const auto& r : records)
            names.push_back(r["name"]);
        EXPECT_EQ(names, (std::vector<std::string>{"Hidden screen", "", "", "Inner", kGroupName, "Masked dodge", kPassName}));

        // Only m_IsLocked was set on the screen layer, yet the record must show both locked and
        // transparency-protected.
        const auto& screen = records[0];
        EXPECT_EQ(screen["blend_mode"], "scrn");
        EXPECT_EQ(screen["visible"], false);
        EXPECT_EQ(screen["transparency_protected"], true);
        EXPECT_EQ(screen["locked"], true);

        // Records 1 and 2 are the dividers closing the pass-through and masked groups; each has
        // empty bounds and a normal key but still four channel entries.
        for (const int i : {1, 2})
        {
            EXPECT_EQ(records[i]["section"]["type"], 3);
            EXPECT_EQ(records[i]["blend_mode"], "norm");
            EXPECT_EQ(std::vector<int>({records[i]["left"], records[i]["top"], records[i]["right"], records[i]["bottom"]}),
                      std::vector<int>({0, 0, 0, 0}));
            EXPECT_EQ(records[i]["channels"].size(), 4u);
        }

        const auto& group = records[4];
        EXPECT_EQ(group["section"]["type"], 2); // collapsed
        EXPECT_EQ(group["section"]["blend_mode"], "norm");
        // The group's record spans nothing; its mask keeps the mask's own rectangle.
        EXPECT_EQ(group["left"], group["right"]);
        EXPECT_EQ(group["top"], group["bottom"]);
        ASSERT_FALSE(group["mask"].is_null());
        // From makeTree: left 16 + 2 - 8/2 = 14, top 10 - 1 - 6/2 = 6, and right and bottom add 8
        // and 6.
        EXPECT_EQ(std::vector<int>({group["mask"]["left"], group["mask"]["top"], group["mask"]["right"], group["mask"]["bottom"]}),
                  std::vector<int>({14, 6, 22, 12}));
        // The mask channel comes first in the group's list and carries the group mask's samples
        // unchanged.
        EXPECT_EQ(group["channels"][0]["id"], -2);
        EXPECT_EQ(dump.pixels<T>(4, -2), groupMask);
        // Each remaining channel of this pixel-less group holds just 2 bytes.
        for (size_t c = 1; c < group["channels"].size(); ++c)
            EXPECT_EQ(group["channels"][c]["length"], 2);

        const auto& dodge = records[5];
        EXPECT_EQ(dodge["blend_mode"], "lddg");
        EXPECT_EQ(dump.pixels<T>(5, -2), dodgeMask);
        EXPECT_EQ(dodge["mask"]["default_color"], 255);

        const auto& pass = records[6];
        // The pass-through group's own record shows norm; the pass key appears only in its section
        // block.
        EXPECT_EQ(pass["blend_mode"], "norm");
        EXPECT_EQ(pass["section"]["type"], 1);
        EXPECT_EQ(pass["section"]["blend_mode"], "pass");
        EXPECT_TRUE(pass["mask"].is_null());

        // The tree as psd-tools rebuilds it (bottom-most first at every level).
        const auto& tree = dump.tree();
        EXPECT_EQ(childNames(tree), (std::vector<std::string>{"Hidden screen", kPassName}));
        EXPECT_EQ(tree[1]["kind"], "group");
        EXPECT_EQ(tree[1]["blend_mode"], "pass");
        EXPECT_EQ(childNames(tree[1]["children"]), (std::vector<std::string>{kGroupName, "Masked dodge"}));
        EXPECT_EQ(childNames(tree[1]["children"][0]["children"]), (std::vector<std::string>{"Inner"}));
        EXPECT_EQ(tree[0]["visible"], false);

        // Writing consumed the pixels: the tree is still there, the channels are not.
        EXPECT_EQ(document.flattenLayers().size(), 7u);
        for (const auto& layer : document.flattenLayers())
        {
            // Groups are checked only for their mask; image layers are also checked for emptied
            // channel data.
            EXPECT_FALSE(layer->m_LayerMask.has_value());
            if (auto image = std::dynamic_pointer_cast<ImageLayer<T>>(layer))
            {
                EXPECT_TRUE(image->m_ImageData.empty());
            }
        }
    }
};

TEST_P(NestedTree, ReadsBackWithOrderFlagsBlendModesAndMasks)
{
    const std::string extension = GetParam();
    if (extension == ".psd")
        run<uint8_t>();
    else
        run<uint16_t>();
}

INSTANTIATE_TEST_SUITE_P(Formats, NestedTree, testing::Values(".psd", ".psb"));

namespace
{
// Maps each group's name to the blend key in its record's section block, found through the node's
// record index; a missing key becomes "-" so it fails the prefix check. A repeated name would
// overwrite the earlier entry.
void sectionKeys(const nlohmann::json& nodes, std::map<std::string, std::string>& out, const PelloraTest::PsdDump& dump)
{
    for (const auto& node : nodes)
    {
        if (node["kind"] != "group")
            continue;
        const auto& section = dump.records()[node["record"].get<size_t>()]["section"];
        out[node["name"]] = section["blend_mode"].is_null() ? "-" : section["blend_mode"].get<std::string>();
        sectionKeys(node["children"], out, dump);
    }
}

// Collects the blend mode psd-tools reports for each group, descending into group nodes only.
void treeBlendModes(const nlohmann::json& nodes, std::map<std::string, std::string>& out)
{
    for (const auto& node : nodes)
        if (node["kind"] == "group")
        {
            out[node["name"]] = node["blend_mode"].get<std::string>();
            treeBlendModes(node["children"], out);
        }
}
} // namespace

// Parameterised by bit depth (8, 16 or 32) and extension; every pair builds and checks the same
// group tree.
class GroupBlendKeys : public testing::TestWithParam<std::tuple<int, std::string>>
{
protected:
    template <typename T>
    void run(const std::string& extension)
    {
        // Top-most first at every level; each group's name starts with the key its divider
        // block must carry. A pass-through group over nothing (nothing below it, nor below
        // any of its parents) reads "norm", every other pass-through group "pass"; every
        // other group its own mode's key.
        WriterTest::QuietLogger quiet;
        PelloraTest::TempDir dir;
        LayeredFile<T> document(ColorMode::RGB, 12, 8);
        uint32_t seed = 1;
        // Each image layer is a full-canvas Screen layer and takes the next seed as it is created.
        auto layer = [&](const std::string& name, bool visible = true) {
            auto image = WriterTest::makeImageLayer<T>(name, 12, 8, 0, 0, Compression::Rle, seed++);
            image->m_BlendMode = BlendMode::Screen;
            image->m_IsVisible = visible;
            return image;
        };
        // Every group gets opacity 200 and adds its children in list order, the first becoming
        // top-most.
        auto group = [&](const std::string& name, BlendMode blend, std::vector<std::shared_ptr<Layer<T>>> children,
                         bool collapsed = false) {
            auto g = makeGroup<T>(name, blend, collapsed);
            g->m_Opacity = 200;
            for (auto& child : children)
                g->addLayer(document, child);
            return g;
        };
        const auto pass = BlendMode::Passthrough;
        document.addLayer(group("pass top", pass, {group("pass alone in a group over layers", pass, {layer("a")})}));
        document.addLayer(group("norm normal", BlendMode::Normal,
                                {group("pass over a hidden layer", pass, {layer("b")}), layer("hidden", false)}));
        document.addLayer(group("mul  multiply", BlendMode::Multiply,
                                {group("scrn screen, closed", BlendMode::Screen, {layer("g")}, true)}));
        document.addLayer(group("norm isolated", BlendMode::Normal,
                                {group("pass alone in a normal group over layers", pass, {layer("c")})}));
        // Three pass-through groups here have nothing below them or their parents: norm bottom
        // (the lowest top-level group), its lower child norm lower, and norm inside it, the only
        // child of the lowest group in norm lower. These must be written norm, while pass over a
        // hidden layer counts the hidden layer below it and keeps pass.
        document.addLayer(group(
            "norm bottom", pass,
            {group("pass upper", pass, {group("pass inside it", pass, {layer("d")})}),
             group("norm lower", pass,
                   {layer("f"),
                    group("norm normal bottom", BlendMode::Normal, {group("norm inside it", pass, {layer("e")})})})}));

        const fs::path path = dir.path() / ("groups" + extension);
        writeDocument(document, path);
        const auto dump = PelloraTest::dumpPsd(path, false);
        std::map<std::string, std::string> keys;
        sectionKeys(dump.tree(), keys, dump);
        // Fourteen groups in all; each key must equal the first four characters of its name, so
        // mul  multiply expects "mul " with its trailing space.
        ASSERT_EQ(keys.size(), 14u);
        for (const auto& [name, key] : keys)
            EXPECT_EQ(key, name.substr(0, 4)) << name;
        // psd-tools reads a blend mode for every group, as a script asks it.
        std::map<std::string, std::string> read;
        treeBlendModes(dump.tree(), read);
        for (const auto& [name, key] : keys)
            EXPECT_EQ(read[name], key) << name;

        // Written the old way, the groups over nothing pass-through: psd-tools composites the
        // same picture, bit for bit; only those groups' blend modes read differently.
        const fs::path passThrough = dir.path() / ("pass" + extension);
        // Exactly three keys must be rewritten in the copy, one per group named.
        EXPECT_EQ(PelloraTest::copyWithGroupBlendKeys(path, passThrough, "norm", "pass",
                                                      {"norm bottom", "norm lower", "norm inside it"}),
                  3u);
        EXPECT_THAT(PelloraTest::differingFields(PelloraTest::compareDocuments(path, passThrough)),
                    testing::UnorderedElementsAre("norm bottom: blend_mode", "norm bottom/norm lower: blend_mode",
                                                  "norm bottom/norm lower/norm normal bottom/norm inside it: blend_mode"));
    }
};

TEST_P(GroupBlendKeys, EveryGroupCarriesItsKeyAndPassThroughOverNothingComposesTheSame)
{
    // Any depth other than 8 or 16 runs with float samples.
    const auto& [depth, extension] = GetParam();
    if (depth == 8)
        run<uint8_t>(extension);
    else if (depth == 16)
        run<uint16_t>(extension);
    else
        run<float>(extension);
}

INSTANTIATE_TEST_SUITE_P(DepthsAndFormats, GroupBlendKeys,
                         testing::Combine(testing::Values(8, 16, 32), testing::Values(".psd", ".psb")));

TEST(WriterFaults, NestedTreeAlsoOpensInImageMagick)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    const fs::path path = dir.path() / "masked.psd";
    std::vector<uint8_t> dodgeMask, groupMask;
    auto document = makeTree<uint8_t>(dodgeMask, groupMask);
    writeDocument(document, path);
    // A second outside reader: it lists the merged image and every layer that holds pixels.
    const int status = PelloraTest::runProgram({"/usr/bin/identify", path.string()}, dir.path() / "out.txt", dir.path() / "err.txt");
    EXPECT_EQ(status, 0);
    // The identify output captured in out.txt is searched as plain text.
    const Bytes out = WriterTest::readBytes(dir.path() / "out.txt");
    const std::string text(out.begin(), out.end());
    // Each geometry follows from centring on the 32 x 20 canvas: 16 - 6 = 10 and 10 - 5 = 5 for
    // dodge, 16 - 3 = 13 and 10 - 2 = 8 for Inner.
    EXPECT_THAT(text, HasSubstr("12x10 12x10+10+5")) << text;
    EXPECT_THAT(text, HasSubstr("6x4 6x4+13+8")) << text;
}

TEST(WriterFaults, BoundsSpanTheDataAcrossEveryEdge)
{
    struct Case
    {
        uint32_t w, h;
        float cx, cy;
        RecordBounds expected;
    };
    // The 10 x 10 canvas has centre (5, 5); left is 5 + cx - w / 2 rounded down and right adds w.
    // First case: 5 - 5 - 2.5 = -2.5 becomes -3 and right is 2; the 3 x 3 case gives 3.5, so 3.
    // For 100 x 50, left is 5 - 50 = -45 and top 5 - 25 = -20; in the empty case cx 1 moves left
    // to 6 and cy -1 moves top to 4.
    const Case cases[] = {
        {5, 5, -5.0f, -5.0f, {-3, -3, 2, 2}}, // crosses top-left on a half pixel
        {5, 5, 5.0f, 5.0f, {7, 7, 12, 12}},   // crosses bottom-right
        {3, 3, 0.0f, 0.0f, {3, 3, 6, 6}},
        {100, 50, 0.0f, 0.0f, {-20, -45, 30, 55}},
        {0, 0, 1.0f, -1.0f, {4, 6, 4, 6}},
    };
    for (const auto& c : cases)
    {
        const auto b = computeBounds(10, 10, c.w, c.h, c.cx, c.cy);
        EXPECT_EQ(std::vector<int>({b.top, b.left, b.bottom, b.right}),
                  std::vector<int>({c.expected.top, c.expected.left, c.expected.bottom, c.expected.right}))
            << c.w << "x" << c.h << " at " << c.cx << "," << c.cy;
        // In every case the span equals the layer's width and height.
        EXPECT_EQ(b.right - b.left, static_cast<int>(c.w));
        EXPECT_EQ(b.bottom - b.top, static_cast<int>(c.h));
    }
    // A layer well inside the canvas: 100 x 50 centred on 1000 x 500.
    const auto inside = computeBounds(1000, 500, 100, 50, 0.0f, 0.0f);
    // Centred: left 500 - 50 = 450, top 250 - 25 = 225.
    EXPECT_EQ(std::vector<int>({inside.top, inside.left, inside.bottom, inside.right}), std::vector<int>({225, 450, 275, 550}));

    // And psd-tools reads the layer that crosses the top-left edge back exactly.
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    LayeredFile<uint8_t> document(ColorMode::RGB, 10, 10);
    auto layer = WriterTest::makeImageLayer<uint8_t>("edge", 5, 5, -5, -5, Compression::Rle, 3);
    // Red is fetched before the write, which leaves the layer's image data empty.
    const auto red = layer->getChannel(0, true);
    document.addLayer(layer);
    writeDocument(document, dir.path() / "edge.psd");
    const auto dump = PelloraTest::dumpPsd(dir.path() / "edge.psd");
    const auto& r = dump.records()[0];
    // Negative bounds are written as computed, and psd-tools reads the same rectangle back.
    EXPECT_EQ(std::vector<int>({r["left"], r["top"], r["right"], r["bottom"]}), std::vector<int>({-3, -3, 2, 2}));
    EXPECT_EQ(dump.pixels<uint8_t>(0, 0), red);
}

TEST(WriterFaults, WriteErrorsRaiseAndLeaveNothingBehind)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;

    // Targets no file can be written to are refused before anything is written, with the system's reason.
    fs::create_directory(dir.path() / "taken.psd");
    WriterTest::writeBytes(dir.path() / "plain", {1});
    // taken.psd is a folder, and plain is a regular file standing where a parent folder should be.
    const std::vector<std::pair<fs::path, std::string>> refused = {
        {dir.path() / "taken.psd", "Failed to open file: " + (dir.path() / "taken.psd").string() + ": Is a directory"},
        {dir.path() / "plain" / "doc.psd",
         "Failed to open file: " + (dir.path() / "plain" / "doc.psd").string() + ": Not a directory"},
    };
    for (const auto& [path, message] : refused)
    {
        SCOPED_TRACE(path.string());
        LayeredFile<uint8_t> document(ColorMode::RGB, 8, 8);
        document.addLayer(WriterTest::makeImageLayer<uint8_t>("a", 8, 8, 0, 0, Compression::Zip, 1));
        EXPECT_THAT([&] { writeDocument(document, path); }, ThrowsMessage<std::runtime_error>(HasSubstr(message)));
        // Only taken.psd and plain remain, so no temporary file was left.
        EXPECT_EQ(countEntries(dir.path()), 2u);
    }
    // From here on, taken.psd and the target are the folder's two entries.
    fs::remove(dir.path() / "plain");

    // A full disk, played by a file-size limit: the write fails and the old document stays.
    const fs::path target = dir.path() / "doc.psd";
    WriterTest::writeBytes(target, {1, 2, 3});
    {
        LayeredFile<uint8_t> document(ColorMode::RGB, 64, 64);
        // Raw 8-bit 64 x 64 with alpha is 4 x 4096 bytes of channel data alone, well past the
        // 4096-byte limit set below.
        document.addLayer(WriterTest::makeImageLayer<uint8_t>("a", 64, 64, 0, 0, Compression::Raw, 1));
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Ignoring SIGXFSZ makes an oversized write fail with an error instead of the signal's
        // default action ending the process.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &limited);
        // The reason tells a full disk from a refused folder.
        EXPECT_THAT([&] { writeDocument(document, target); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(": File too large")));
        // The limit and the handler are put back before any later write in this process.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    // The old three bytes survive, and the folder still holds only taken.psd and doc.psd.
    EXPECT_EQ(WriterTest::readBytes(target), (Bytes{1, 2, 3}));
    EXPECT_EQ(countEntries(dir.path()), 2u);

    // A failure inside the document (8 bits without layers) leaves the old file too.
    {
        // The same layerless document at 16 or 32 bits is written, as EmptyHighDepthDocumentsOpen
        // checks.
        LayeredFile<uint8_t> empty(ColorMode::RGB, 4, 4);
        EXPECT_THAT([&] { writeDocument(empty, target); },
                    ThrowsMessage<std::runtime_error>(
                        HasSubstr("Invalid Document encountered. Photoshop files must contain at least one layer")));
    }
    EXPECT_EQ(WriterTest::readBytes(target), (Bytes{1, 2, 3}));
    EXPECT_EQ(countEntries(dir.path()), 2u);
}

// The output folder renamed during a write: the temporary file goes with it and is removed there,
// whether the write is abandoned, its commit fails or a signal ends the process.
TEST(WriterFaults, TemporaryFileIsRemovedFromAMovedFolder)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    // The failed commit is expected to throw once the target's folder has moved; every ending then
    // leaves the File to its destructor at the closing brace.
    const std::vector<std::pair<const char*, std::function<void(File&)>>> endings = {
        {"abandoned", [](File&) {}},
        {"failed commit", [](File& file) { EXPECT_THROW(file.commit(), std::runtime_error); }},
        {"signal clean-up", [](File&) { removeTemporaryFiles(); }},
    };
    for (const auto& [label, end] : endings)
    {
        SCOPED_TRACE(label);
        const fs::path folder = dir.path() / "out";
        const fs::path moved = dir.path() / "moved";
        // out is recreated each round because the previous round renamed it to moved, which is
        // removed at the end of the round.
        fs::create_directory(folder);
        {
            File file(folder / "doc.psd", {});
            file.write(Bytes(1000, 7));
            fs::rename(folder, moved);
            // That one entry is the temporary file, now inside moved.
            ASSERT_EQ(countEntries(moved), 1u);
            end(file);
        }
        // After the File is destroyed, moved is empty and the temp folder holds only moved, so no
        // document was committed anywhere.
        EXPECT_EQ(countEntries(moved), 0u);
        EXPECT_EQ(countEntries(dir.path()), 1u);
        fs::remove_all(moved);
    }
}

// A document written over another keeps what the folder's other users relied on: the prior
// file's permission bits and group. A new document follows the umask; a link at the target is
// replaced by a new document, as before.
TEST(WriterFaults, AReplacedDocumentKeepsItsModeAndGroup)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    // Root may give a file any group; anyone else only one of theirs.
    gid_t other = ::getegid();
    // other stays the effective group when root has no users group or the caller has no second
    // group; the cases then all check that group.
    if (::geteuid() == 0)
    {
        if (const group* users = ::getgrnam("users"))
            other = users->gr_gid;
    }
    else
    {
        // getgroups(0, nullptr) returns the count; a -1 result becomes 0, and the second call
        // trims the vector to the number actually filled.
        std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
        groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
        for (const gid_t g : groups)
            if (g != ::getegid())
                other = g;
    }
    // With umask 022 a newly created document gets 0644, the value the fresh and linked checks
    // expect.
    const mode_t savedMask = ::umask(022);
    auto write = [](const fs::path& target) {
        File file(target, {});
        file.write(Bytes(100, 7));
        file.commit();
    };
    auto statOf = [](const fs::path& path) {
        struct stat status{};
        // lstat examines a symlink at the path itself, not its target.
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status;
    };
    struct Case
    {
        mode_t mode;
        gid_t group;
    };
    // Modes such as 0666 and 0604 carry bits the umask would clear, so keeping them shows the
    // prior mode was copied, not recomputed.
    for (const Case& c : {Case{0664, other}, Case{0660, other}, Case{0600, other}, Case{0640, ::getegid()},
                          Case{0666, other}, Case{0604, other}})
    {
        char octal[8];
        std::snprintf(octal, sizeof(octal), "%04o", static_cast<unsigned>(c.mode));
        SCOPED_TRACE(std::string(octal) + " group " + std::to_string(c.group));
        const fs::path target = dir / ("doc" + std::string(octal) + ".psd");
        WriterTest::writeBytes(target, {1, 2, 3});
        // uid -1 leaves the owner as it is and sets only the group.
        ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), c.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        write(target);
        const struct stat written = statOf(target);
        EXPECT_EQ(written.st_size, 100);
        EXPECT_EQ(written.st_mode & 07777, c.mode);
        EXPECT_EQ(written.st_gid, c.group);
    }

    // New documents, and one where a link stood, take the umask's bits and the writer's group.
    const fs::path fresh = dir / "fresh.psd";
    write(fresh);
    const fs::path linked = dir / "linked.psd";
    WriterTest::writeBytes(dir / "elsewhere", {1});
    ASSERT_EQ(::chmod((dir / "elsewhere").c_str(), 0600), 0);
    fs::create_symlink(dir / "elsewhere", linked);
    // Writing at the link replaces the link itself; elsewhere keeps its 0600 mode, as checked
    // below.
    write(linked);
    for (const fs::path& path : {fresh, linked})
    {
        SCOPED_TRACE(path.string());
        const struct stat written = statOf(path);
        EXPECT_TRUE(S_ISREG(written.st_mode));
        EXPECT_EQ(written.st_mode & 07777, 0644u);
        EXPECT_EQ(written.st_gid, ::getegid());
    }
    EXPECT_EQ(statOf(dir / "elsewhere").st_mode & 07777, 0600u);
    ::umask(savedMask);
}

TEST(WriterFaults, ForwardSlashesAreFolderSeparators)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    LayeredFile<uint8_t> document(ColorMode::RGB, 4, 4);
    document.addLayer(WriterTest::makeImageLayer<uint8_t>("a", 4, 4, 0, 0, Compression::Zip, 1));
    // The path is built as a string with forward slashes, and the missing out folder is created by
    // the write.
    writeDocument(document, fs::path(dir.path().string() + "/out/doc.psd"));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "out" / "doc.psd"));
    // One entry in each folder: out, then doc.psd alone, with no temporary left.
    EXPECT_EQ(countEntries(dir.path()), 1u);
    EXPECT_EQ(countEntries(dir.path() / "out"), 1u);
}

TEST(WriterFaults, FormatLimitsAreRefusedBeforeAnythingIsWritten)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;

    // An image and 16384 groups with their dividers are 32769 records: more than the count field holds.
    {
        LayeredFile<uint8_t> document(ColorMode::RGB, 4, 4);
        auto image = WriterTest::makeImageLayer<uint8_t>("a", 4, 4, 0, 0, Compression::Zip, 1);
        // Layers are pushed straight into m_Layers without addLayer; each group adds a divider
        // record, so 1 + 16384 × 2 = 32769 records, two above 32767.
        document.m_Layers.push_back(image);
        for (int i = 0; i < 16384; ++i)
            document.m_Layers.push_back(makeGroup<uint8_t>("g", BlendMode::Passthrough, false));
        // The tree itself flattens without error; only the write refuses it.
        EXPECT_NO_THROW(document.flattenLayers());
        EXPECT_THAT([&] { writeDocument(document, dir.path() / "many.psd"); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("32767")));
        EXPECT_FALSE(image->m_ImageData.empty()); // nothing was moved out
    }
    // A PSD wider than 30,000 pixels: refused, pointing to .psb; as .psb it is written.
    {
        LayeredFile<uint8_t> document(ColorMode::RGB, 30001, 2);
        document.addLayer(WriterTest::makeImageLayer<uint8_t>("a", 4, 2, 0, 0, Compression::Rle, 1));
        EXPECT_THAT([&] { writeDocument(document, dir.path() / "wide.psd"); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(".psb")));
        writeDocument(document, dir.path() / "wide.psb");
        const auto dump = PelloraTest::dumpPsd(dir.path() / "wide.psb", false);
        EXPECT_EQ(dump.header()["width"], 30001);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "many.psd"));
    EXPECT_FALSE(fs::exists(dir.path() / "wide.psd"));
}

TEST(WriterFaults, EmptyHighDepthDocumentsOpen)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    for (const char* name : {"e16.psd", "e16.psb", "e32.psd", "e32.psb"})
    {
        const fs::path path = dir.path() / name;
        // name[1] is '1' for the e16 files, which use 16-bit samples; the others use float.
        if (name[1] == '1')
        {
            LayeredFile<uint16_t> document(ColorMode::RGB, 3, 2);
            writeDocument(document, path);
        }
        else
        {
            LayeredFile<float> document(ColorMode::RGB, 3, 2);
            writeDocument(document, path);
        }
        const Bytes bytes = WriterTest::readBytes(path);
        const std::string text(bytes.begin(), bytes.end());
        // Neither tag text may appear anywhere in the bytes of an empty high-depth file.
        EXPECT_EQ(text.find("Lr16"), std::string::npos) << name;
        EXPECT_EQ(text.find("Lr32"), std::string::npos) << name;
        const auto dump = PelloraTest::dumpPsd(path);
        EXPECT_TRUE(dump.records().empty()) << name;
        EXPECT_EQ(dump.json["merged"]["all_zero"], true) << name;
    }
}

// A layer without pixels keeps its channels empty whatever its compression: the outside
// reader refuses a compressed stream of nothing.
TEST(WriterFaults, ZeroSizedLayersOpenAtEveryDepthAndCompression)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    // A templated lambda, called with an explicit type, runs the same four compressions at each
    // depth.
    auto check = [&]<typename T>(int depth) {
        for (const Compression compression :
             {Compression::Raw, Compression::Rle, Compression::Zip, Compression::ZipPrediction})
        {
            SCOPED_TRACE(testing::Message() << depth << " bits, compression " << static_cast<int>(compression));
            LayeredFile<T> document(ColorMode::RGB, 3, 2);
            document.addLayer(WriterTest::makeImageLayer<T>("empty", 0, 0, 0, 0, compression, 1));
            document.addLayer(WriterTest::makeImageLayer<T>("pixels", 3, 2, 0, 0, compression, 2));
            // The name holds depth and compression number, so each combination writes its own
            // file.
            const fs::path path = dir / ("doc" + std::to_string(depth) + "-" + std::to_string(static_cast<int>(compression)) + ".psd");
            writeDocument(document, path);
            const auto dump = PelloraTest::dumpPsd(path);
            ASSERT_EQ(dump.records().size(), 2u);
            // Added second, pixels is the bottom-most entry; both records read back whether or not
            // the layer holds pixels.
            EXPECT_EQ(childNames(dump.tree()), (std::vector<std::string>{"pixels", "empty"}));
        }
    };
    check.template operator()<uint8_t>(8);
    check.template operator()<uint16_t>(16);
    check.template operator()<float>(32);
}

TEST(DocumentWriter, RefusesUnknownExtensionsWithoutTouchingTheTarget)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    // The extension check is case-sensitive: doc.PSD is refused like .tif or no extension at all.
    for (const char* name : {"doc.PSD", "doc.tif", "doc"})
    {
        const fs::path path = dir.path() / name;
        WriterTest::writeBytes(path, {9});
        LayeredFile<uint8_t> document(ColorMode::RGB, 4, 4);
        auto layer = WriterTest::makeImageLayer<uint8_t>("a", 4, 4, 0, 0, Compression::Zip, 1);
        document.addLayer(layer);
        EXPECT_THAT([&] { writeDocument(document, path); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(
                        "Unable to deduce header version from extension, expected '.psb' or '.psd' but instead got")));
        // Each target keeps its single byte, and the layer's data is not moved out.
        EXPECT_EQ(WriterTest::readBytes(path), Bytes{9});
        EXPECT_FALSE(layer->m_ImageData.empty());
    }
    // Just the three pre-written files remain, with no temporary beside them.
    EXPECT_EQ(countEntries(dir.path()), 3u);
}

// Above the error level the logger neither prints nor throws: the writer stops by itself.
TEST(WriterFaults, ErrorsStopTheWriteWhateverTheThreshold)
{
    struct Case
    {
        const char* name;
        uint64_t width;
        bool withLayer;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"out.tif", 4, true, "Unable to deduce header version from extension"},
        {"wide.psd", 30001, true, "A PSD document can be at most 30,000 pixels wide and high"},
        {"empty.psd", 4, false, "Invalid Document encountered. Photoshop files must contain at least one layer"},
    };
    const int saved = Logger::getInstance().threshold;
    // Nothing may reach stdout at this threshold; each message must come from the writer's own
    // exception.
    Logger::getInstance().threshold = 3;
    PelloraTest::TempDir dir;
    for (const Case& c : cases)
    {
        // Only the width varies the canvas: 30001 crosses the .psd limit.
        LayeredFile<uint8_t> document(ColorMode::RGB, c.width, 4);
        if (c.withLayer)
            document.addLayer(WriterTest::makeImageLayer<uint8_t>("a", 4, 4, 0, 0, Compression::Zip, 1));
        std::string message;
        testing::internal::CaptureStdout();
        message = PelloraTest::errorOf<std::runtime_error>([&] { writeDocument(document, dir.path() / c.name); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_THAT(message, HasSubstr(c.message)) << c.name;
    }
    Logger::getInstance().threshold = saved;
    // No case creates a file, not even a temporary one.
    EXPECT_EQ(countEntries(dir.path()), 0u);
}

TEST(DocumentWriter, EmbedsAnIccProfileLoadedFromAFile)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    // 131 bytes is an odd length, so the resource block must pad it.
    Bytes profile(131);
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = static_cast<uint8_t>(i * 7);
    WriterTest::writeBytes(dir.path() / "odd.icc", profile);
    WriterTest::writeBytes(dir.path() / "odd.txt", profile);
    // ICCProfile refuses a path without the .icc extension even when the bytes are the same.
    EXPECT_THAT([&] { ICCProfile p(dir.path() / "odd.txt"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Must pass a valid .icc file into the ctor. Got a .txt")));

    LayeredFile<float> document(ColorMode::RGB, 6, 4);
    document.m_ICCProfile = ICCProfile(dir.path() / "odd.icc").getData();
    document.m_DotsPerInch = 300.5f;
    document.addLayer(WriterTest::makeImageLayer<float>("a", 6, 4, 0, 0, Compression::ZipPrediction, 1));
    ProgressCallback progress;
    document.write(dir.path() / "icc.psb", progress, true);
    EXPECT_EQ(progress.getCount(), 3u); // 2 x 1 layer + 1
    EXPECT_EQ(progress.getMax(), 3u);
    EXPECT_EQ(progress.getTask(), "Writing ImageData section");

    const auto dump = PelloraTest::dumpPsd(dir.path() / "icc.psb");
    // The block pads the odd profile with one zero byte.
    auto padded = profile;
    padded.push_back(0);
    EXPECT_EQ(dump.icc(), padded);
    // The resource ids are checked in this exact order.
    EXPECT_EQ(dump.json["resources"]["ids"], nlohmann::json::array({1039, 1005, 1057}));
    EXPECT_EQ(dump.json["resources"]["resolution"]["width_unit"], 2);
}

TEST(WriterFaults, AnUncountableRleRowEndsTheWriteFromInsideTheParallelCompression)
{
    WriterTest::QuietLogger quiet;
    PelloraTest::TempDir dir;
    const fs::path target = dir.path() / "rows.psd";
    WriterTest::writeBytes(target, {7});

    // "x y y" triples encode to 4/3 of their length: a 50,001-pixel row needs 66,668 bytes.
    const uint32_t width = 50001;
    std::vector<uint8_t> row(width);
    // Pixel i is 9 when i % 3 is 0, and otherwise 0 or 1 alternating per triple, so no long run
    // forms.
    for (uint32_t i = 0; i < width; ++i)
        row[i] = static_cast<uint8_t>(i % 3 == 0 ? 9 : (i / 3) % 2);
    LayeredFile<uint8_t> document(ColorMode::RGB, 64, 8);
    // Three ordinary RLE layers share the document, so the failing row is compressed alongside
    // others.
    for (int i = 0; i < 3; ++i)
        document.addLayer(WriterTest::makeImageLayer<uint8_t>("plain", 64, 8, 0, 0, Compression::Rle, 1));
    // Channels 0 to 2 only, with no alpha; the layer is far wider than the 64-pixel canvas.
    std::unordered_map<int16_t, std::vector<uint8_t>> data{{0, row}, {1, row}, {2, row}};
    LayerParams<uint8_t> params;
    params.name = "wide";
    params.width = width;
    params.height = 1;
    params.compression = Compression::Rle;
    document.addLayer(std::make_shared<ImageLayer<uint8_t>>(std::move(data), params));

    EXPECT_THAT([&] { writeDocument(document, target); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Scanline size would exceed the size of a uint16_t, this is not valid")));
    // The exception raised during compression reaches the caller, and the prior byte stays in
    // place with no temporary beside it.
    EXPECT_EQ(WriterTest::readBytes(target), Bytes{7});
    EXPECT_EQ(countEntries(dir.path()), 1u);
}
