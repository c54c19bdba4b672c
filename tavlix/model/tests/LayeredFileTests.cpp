/*
 * Tests LayeredFile's tree of shared layers: creating an empty document, flattening nested groups
 * into a list with section dividers, refusing to insert the same layer twice, removing layers at
 * any depth, and counting the merged image's channels. The helpers build named groups and
 * one-pixel RGB image layers of 16-bit samples, and Tree assembles the fixture G1 (A, G2 (B)), X.
 * Flattened lists are compared as names, with "/" for each divider, so a layer's place against its
 * group's closing divider is visible.
 */
#include "tavlix/model/LayeredFile.h"
#include "tavlix/model/tests/TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Tavlix;
using namespace TavlixTest;

namespace
{
using LayerPtr = std::shared_ptr<Layer<uint16_t>>;
using Group = GroupLayer<uint16_t>;

// Groups get zero size and no mask, which the group constructor accepts.
std::shared_ptr<Group> group(const std::string& name)
{
    LayerParams<uint16_t> p;
    p.name = name;
    return std::make_shared<Group>(p, false);
}

// One sample in each of indices 0 to 2, enough for an RGB layer.
LayerPtr image(const std::string& name)
{
    LayerParams<uint16_t> p;
    p.name = name;
    p.width = 1;
    p.height = 1;
    std::unordered_map<int16_t, std::vector<uint16_t>> data{{0, {1}}, {1, {2}}, {2, {3}}};
    return std::make_shared<ImageLayer<uint16_t>>(std::move(data), p);
}

// Dividers are told apart by dynamic type, since their name is empty.
bool isDivider(const LayerPtr& layer)
{
    return dynamic_cast<SectionDividerLayer<uint16_t>*>(layer.get()) != nullptr;
}

// Names, with "/" for a section divider.
std::vector<std::string> names(const std::vector<LayerPtr>& layers)
{
    std::vector<std::string> out;
    for (const auto& layer : layers)
        out.push_back(isDivider(layer) ? "/" : layer->m_LayerName);
    return out;
}

// G1 (A, G2 (B)), X
struct Tree
{
    LayeredFile<uint16_t> file{ColorMode::RGB, 1, 1};
    std::shared_ptr<Group> g1 = group("G1");
    std::shared_ptr<Group> g2 = group("G2");
    LayerPtr a = image("A");
    LayerPtr b = image("B");
    LayerPtr x = image("X");

    // Children are added through their group, which is given the file so it can refuse layers
    // already in it; the root then receives G1 and X in that order.
    Tree()
    {
        g2->addLayer(file, b);
        g1->addLayer(file, a);
        g1->addLayer(file, g2);
        file.addLayer(g1);
        file.addLayer(x);
    }
};
} // namespace

// The sample type sets the bit depth, 8, 16 or 32 for uint8_t, uint16_t and float; a new document
// has 72 DPI, no ICC profile and no layers.
TEST(LayeredFile, NewDocument)
{
    LayeredFile<uint8_t> bytes(ColorMode::RGB, 1, 1);
    LayeredFile<uint16_t> shorts(ColorMode::CMYK, 10, 20);
    LayeredFile<float> floats(ColorMode::Grayscale, 3, 4);
    EXPECT_EQ(bytes.m_BitDepth, BitDepth::BitDepth8);
    EXPECT_EQ(shorts.m_BitDepth, BitDepth::BitDepth16);
    EXPECT_EQ(floats.m_BitDepth, BitDepth::BitDepth32);
    EXPECT_EQ(shorts.m_Width, 10u);
    EXPECT_EQ(shorts.m_Height, 20u);
    EXPECT_EQ(bytes.m_DotsPerInch, 72.0f);
    EXPECT_TRUE(bytes.m_ICCProfile.empty());
    EXPECT_TRUE(bytes.m_Layers.empty());
}

// Forward order writes each group before its children and a divider after them; reverse is exactly
// that list backwards.
TEST(LayeredFile, FlattenNestedTreeWithSectionDividers)
{
    Tree tree;
    const auto forward = tree.file.flattenLayers();
    EXPECT_EQ(names(forward), (std::vector<std::string>{"G1", "A", "G2", "B", "/", "/", "X"}));
    const auto reverse = tree.file.flattenLayers(std::nullopt, LayerOrder::reverse);
    EXPECT_EQ(names(reverse), (std::vector<std::string>{"X", "/", "/", "B", "G2", "A", "G1"}));

    // The same layer objects, but new dividers each time.
    EXPECT_EQ(forward[0], tree.g1);
    EXPECT_EQ(reverse[3], tree.b);
    const auto again = tree.file.flattenLayers();
    // Dividers are made anew on each call, so the same position holds a different object with
    // default fields.
    EXPECT_NE(forward[4], again[4]);
    EXPECT_EQ(forward[1], again[1]);
    const auto& divider = *again[5];
    EXPECT_EQ(divider.m_LayerName, "");
    EXPECT_EQ(divider.m_BlendMode, BlendMode::Normal);
    EXPECT_EQ(divider.m_Opacity, 255);
    EXPECT_EQ(divider.m_Width, 0u);
    EXPECT_FALSE(divider.m_LayerMask.has_value());

    // Start layers.
    EXPECT_EQ(names(tree.file.flattenLayers(tree.x)), (std::vector<std::string>{"X"}));
    EXPECT_EQ(names(tree.file.flattenLayers(tree.g2, LayerOrder::reverse)), (std::vector<std::string>{"/", "B", "G2"}));
}

// An empty document flattens to nothing, and an empty group still gets its closing divider.
TEST(LayeredFile, FlattenEdgeCases)
{
    ThresholdGuard guard(2);
    LayeredFile<uint16_t> file(ColorMode::RGB, 1, 1);
    EXPECT_TRUE(file.flattenLayers().empty());
    EXPECT_TRUE(file.flattenLayers(std::nullopt, LayerOrder::reverse).empty());
    file.addLayer(group("Empty"));
    EXPECT_EQ(names(file.flattenLayers()), (std::vector<std::string>{"Empty", "/"}));
    EXPECT_EQ(names(file.flattenLayers(std::nullopt, LayerOrder::reverse)), (std::vector<std::string>{"/", "Empty"}));

    std::string message;
    // An order other than forward or reverse throws; thrownMessage takes its text while
    // capturedOutput swallows the printed output.
    capturedOutput([&] { message = thrownMessage([&] { file.flattenLayers(std::nullopt, static_cast<LayerOrder>(2)); }); });
    EXPECT_NE(message.find("[LayeredFile]  Invalid layer order specified, only accepts forward or reverse"),
              std::string::npos)
        << message;
}

// Insertion compares layer objects, not names: X and the nested B are refused at the root and B
// again through G1, each with a warning, leaving the tree unchanged.
TEST(LayeredFile, DuplicateInsertionIsRefused)
{
    ThresholdGuard guard(-1);
    Tree tree;
    const std::string root = capturedOutput([&] { tree.file.addLayer(tree.x); });
    const std::string nested = capturedOutput([&] { tree.file.addLayer(tree.b); });
    const std::string viaGroup = capturedOutput([&] { tree.g1->addLayer(tree.file, tree.b); });
    EXPECT_NE(root.find("[LayeredFile]  Cannot insert a layer into the document twice, please use a unique layer. "
                        "Skipping layer 'X'"),
              std::string::npos)
        << root;
    EXPECT_NE(nested.find("Skipping layer 'B'"), std::string::npos) << nested;
    EXPECT_NE(viaGroup.find("[GroupLayer]   Cannot insert a layer into the document twice"), std::string::npos)
        << viaGroup;
    EXPECT_EQ(names(tree.file.flattenLayers()), (std::vector<std::string>{"G1", "A", "G2", "B", "/", "/", "X"}));

    // Identity, not names: another layer called X is welcome.
    tree.file.addLayer(image("X"));
    // The root now holds G1, X and the new X.
    EXPECT_EQ(tree.file.m_Layers.size(), 3u);

    // A group outside the document is not searched.
    auto detached = group("Detached");
    auto inner = image("Inner");
    detached->addLayer(tree.file, inner);
    tree.file.addLayer(inner);
    // inner sits in a group that is not in the document, so inserting it at the root is allowed.
    EXPECT_TRUE(tree.file.isLayerInDocument(inner));
    EXPECT_FALSE(tree.file.isLayerInDocument(detached));
    // isLayerInGroup searches inside a group; the image X contains nothing, so it does not hold B.
    EXPECT_TRUE(isLayerInGroup<uint16_t>(tree.g1, tree.b));
    EXPECT_FALSE(isLayerInGroup<uint16_t>(tree.x, tree.b));
}

TEST(LayeredFile, RemoveLayer)
{
    ThresholdGuard guard(-1);
    LayeredFile<uint16_t> file(ColorMode::RGB, 1, 1);
    auto g1 = group("G1"), g2 = group("G2"), g3 = group("G3");
    auto deep = image("Deep"), sibling = image("Sibling");
    g3->addLayer(file, deep);
    g3->addLayer(file, sibling);
    g2->addLayer(file, g3);
    g1->addLayer(file, g2);
    file.addLayer(g1);

    // Removing an unknown layer prints nothing and leaves eight entries: five layers and three
    // dividers.
    const std::string quiet = capturedOutput([&] { file.removeLayer(image("Stranger")); });
    EXPECT_EQ(quiet, "");
    EXPECT_EQ(file.flattenLayers().size(), 8u);

    // removeLayer finds Deep three groups down and removes it from G3.
    file.removeLayer(deep);
    EXPECT_FALSE(file.isLayerInDocument(deep));
    EXPECT_EQ(names(file.flattenLayers()), (std::vector<std::string>{"G1", "G2", "G3", "Sibling", "/", "/", "/"}));
    EXPECT_FALSE(removeLayerRecursive<uint16_t>(sibling, g3));

    // Removing G1 takes its whole subtree with it, leaving the root empty.
    file.removeLayer(g1);
    EXPECT_TRUE(file.m_Layers.empty());

    // G3 still exists outside the document with Sibling alone; index 1 is past its single layer
    // and -1 is refused too, so its size stays 1.
    const std::string out = capturedOutput([&] {
        g3->removeLayer(1);
        g3->removeLayer(-1);
    });
    EXPECT_NE(out.find("[GroupLayer]   Cannot remove index 1 from the group as it would exceed the amount of layers in "
                       "the group"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Cannot remove index -1"), std::string::npos) << out;
    EXPECT_EQ(g3->m_Layers.size(), 1u);
}

// Merged channels per mode: 3 for RGB and Lab, 4 for CMYK, 1 for each single-channel mode and 0
// for an unknown mode value.
TEST(LayeredFile, MergedImageChannelCount)
{
    const std::pair<ColorMode, uint16_t> cases[] = {
        {ColorMode::RGB, 3},       {ColorMode::Lab, 3},          {ColorMode::CMYK, 4},
        {ColorMode::Grayscale, 1}, {ColorMode::Bitmap, 1},       {ColorMode::Indexed, 1},
        {ColorMode::Duotone, 1},   {ColorMode::Multichannel, 1}, {static_cast<ColorMode>(42), 0},
    };
    for (const auto& [mode, channels] : cases)
        EXPECT_EQ(LayeredFile<float>(mode, 1, 1).getNumChannels(), channels) << colorModeName(mode);

    // Transparency channels of the layers do not count.
    LayeredFile<uint8_t> file(ColorMode::RGB, 1, 1);
    LayerParams<uint8_t> p;
    p.width = p.height = 1;
    std::unordered_map<int16_t, std::vector<uint8_t>> data{{0, {1}}, {1, {2}}, {2, {3}}, {-1, {4}}};
    // The layer's transparency channel at -1 does not change the document's count of 3.
    file.addLayer(std::make_shared<ImageLayer<uint8_t>>(std::move(data), p));
    EXPECT_EQ(file.getNumChannels(), 3);
}
