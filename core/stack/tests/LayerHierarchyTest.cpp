#include "core/stack/LayerHierarchy.h"
#include "core/stack/tests/StackTestSupport.h"

#include <gtest/gtest.h>

using namespace StackTest;
using PelloraTest::LogCapture;

namespace
{
// Each key pairs an AOV type with a definition name. Lookups match on both, so two keys with the
// same type but different names are distinct.
const AOVKey kBeauty{Enum::AOVType::LrBeauty, "Beauty"};
const AOVKey kDiffuse{Enum::AOVType::LrDiffuse, "DiffuseLighting"};
const AOVKey kSpecular{Enum::AOVType::LrSpecular, "Specular"};
const AOVKey kCrypto{Enum::AOVType::LrCryptomatte, "Cryptomatte"};
const AOVKey kRest{Enum::AOVType::LrNone, "Rest"};
const AOVKey kMask{Enum::AOVType::LrRGBMask, "Mask"}; // no template entry names it

// A template entry bound to one AOV. With no children, generate places the key's layers where this
// entry stands.
LayerPreference leaf(const std::string& name, const AOVKey& key, Enum::BlendMode blend = Enum::BlendMode::BlNormal)
{
    LayerPreference entry(name);
    entry.AOVName = key.AOVName;
    entry.AOVType = key.type;
    entry.BlendMode = blend;
    return entry;
}

// Adds nothing to StackFixture; the tests use its log capture.
class LayerHierarchyTest : public StackFixture
{
};
} // namespace

// Six layers registered under one key are placed in one group in plain byte order, not in
// registration or numeric order. Capitals sort before lower case, so B comes before a, and
// "layer10" comes before "layer2".
TEST_F(LayerHierarchyTest, FactoryTemplateGivesTheTreeWithLayersInNameOrder)
{
    LayerHierarchy<uint16_t> h;
    for (const char* name : {"layer2", "a", "Beauty_2", "layer10", "B", "Beauty"})
        h.add_aov_layer(flatLayer<uint16_t>(name, 4, 4), kBeauty);
    h.add_aov_layer(flatLayer<uint16_t>("diffuse", 4, 4), kDiffuse);
    h.add_aov_layer(flatLayer<uint16_t>("mask", 4, 4), kMask);
    h.generate(Preferences::getInstance().layers);

    // Each line is a layer name indented two spaces per level of nesting.
    const std::vector<std::string> expected = {
        "Render",  "  AOV",       "    Beauties", "      B",      "      Beauty", "      Beauty_2",
        "      a", "      layer10", "      layer2", "    Extra",    "  Cryptomatte", "  Difference",
        "  Reflect", "  Specular", "  Refract",   "  GI",         "  Diffuse",    "    diffuse"};
    EXPECT_EQ(describe(h.file), expected);

    // The unplaced AOV stays registered and reachable, but not in the document.
    ASSERT_NE(h.get_aov_layer(kMask), nullptr);
    // get_aov_layer returns the first layer registered for a key. Here that is "layer2", even
    // though the tree shows it last.
    EXPECT_EQ(h.get_aov_layer(kMask)->m_LayerName, "mask");
    EXPECT_FALSE(h.file.isLayerInDocument(h.get_aov_layer(kMask)));
    // Registration order is kept in the bucket.
    EXPECT_EQ(h.get_aov_layer(kBeauty)->m_LayerName, "layer2");
    // Specular has a template group but no registered layer, so there is nothing to return.
    EXPECT_EQ(h.get_aov_layer(kSpecular), nullptr);

    // Fitting comes before removal, as in the load. Removal then drops every registered group left
    // empty, such as Extra, Cryptomatte and Reflect. Render, AOV and Beauties stay because they
    // hold layers.
    h.expand_to_fit_elements();
    h.remove_empty_layers();
    const std::vector<std::string> trimmed = {"Render", "  AOV",      "    Beauties", "      B",      "      Beauty",
                                              "      Beauty_2", "      a", "      layer10", "      layer2", "  Diffuse",
                                              "    diffuse"};
    EXPECT_EQ(describe(h.file), trimmed);
    EXPECT_EQ(h.file.m_Width, 4u);
    EXPECT_EQ(h.file.m_Height, 4u);
    EXPECT_EQ(log->count(LogLevel::Debug, "Removing empty layer 'Reflect'"), 1);
}

// Groups and image layers map differently. A normal group becomes pass-through and a normal image
// layer stays Normal. Add maps to Screen at 8 and 16 bits but to Linear Dodge for float. The cast
// value matches no mode: it falls back to Normal and warns once per depth, which gives three
// warnings.
TEST_F(LayerHierarchyTest, BlendModesOfGroupsAndImageLayersPerBitDepth)
{
    using Enum::BlendMode;
    using TB = Tavlix::BlendMode;
    struct Case
    {
        BlendMode mode;
        bool group;
        TB at8, at16, at32;
    };
    const std::vector<Case> cases = {
        {BlendMode::BlNormal, true, TB::Passthrough, TB::Passthrough, TB::Passthrough},
        {BlendMode::BlNormal, false, TB::Normal, TB::Normal, TB::Normal},
        {BlendMode::BlAdd, true, TB::Screen, TB::Screen, TB::LinearDodge},
        {BlendMode::BlAdd, false, TB::Screen, TB::Screen, TB::LinearDodge},
        {BlendMode::BlMultiply, true, TB::Multiply, TB::Multiply, TB::Multiply},
        {BlendMode::BlMultiply, false, TB::Multiply, TB::Multiply, TB::Multiply},
        {static_cast<BlendMode>(7), false, TB::Normal, TB::Normal, TB::Normal},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(toDocumentBlendMode<uint8_t>(c.mode, c.group), c.at8);
        EXPECT_EQ(toDocumentBlendMode<uint16_t>(c.mode, c.group), c.at16);
        EXPECT_EQ(toDocumentBlendMode<float>(c.mode, c.group), c.at32);
    }
    EXPECT_EQ(log->count(LogLevel::Warning, "Unable to match blend mode to Photoshop blend mode"), 3);

    // Through generate: a template group with BlAdd.
    LayersPreference layers;
    LayerPreference lights("Lights");
    lights.BlendMode = BlendMode::BlAdd;
    lights.Children.push_back(leaf("Diffuse", kDiffuse, BlendMode::BlAdd));
    layers.push_back(lights);
    LayerHierarchy<float> h32;
    h32.generate(layers);
    LayerHierarchy<uint8_t> h8;
    h8.generate(layers);
    ASSERT_EQ(h32.file.m_Layers.size(), 1u);
    EXPECT_EQ(h32.file.m_Layers[0]->m_BlendMode, TB::LinearDodge);
    EXPECT_EQ(h8.file.m_Layers[0]->m_BlendMode, TB::Screen);
}

// A top-level entry bound to an AOV puts its layers straight into the root and records a null
// group for the key. An AOV entry's children are not visited, so Specular gets no registration
// despite its layer.
TEST_F(LayerHierarchyTest, TopLevelAOVEntryPlacesItsLayersAtTheRootAndIsFittedThere)
{
    LayersPreference layers;
    layers.push_back(LayerPreference("First"));
    layers.back().Children.push_back(leaf("Diffuse", kDiffuse));
    LayerPreference beauty = leaf("Beauty", kBeauty);
    beauty.Children.push_back(leaf("Ignored", kSpecular)); // children of an AOV entry are never visited
    layers.push_back(beauty);
    layers.push_back(LayerPreference("Last"));

    LayerHierarchy<uint8_t> h;
    h.add_aov_layer(flatLayer<uint8_t>("beauty", 30, 20), kBeauty);
    h.add_aov_layer(flatLayer<uint8_t>("specular", 30, 20), kSpecular);
    h.generate(layers);

    EXPECT_EQ(describe(h.file), (std::vector<std::string>{"First", "beauty", "Last"}));
    ASSERT_TRUE(h.aovGroups.contains(kBeauty));
    EXPECT_EQ(h.aovGroups.at(kBeauty), nullptr);
    EXPECT_FALSE(h.aovGroups.contains(kSpecular));

    // The null registration is skipped by removal and its root layers set the canvas.
    h.expand_to_fit_elements();
    h.remove_empty_layers();
    EXPECT_EQ(h.file.m_Width, 30u);
    EXPECT_EQ(h.file.m_Height, 20u);
    EXPECT_EQ(describe(h.file), (std::vector<std::string>{"beauty", "Last"}));
    EXPECT_TRUE(h.aovGroups.contains(kBeauty));
    EXPECT_EQ(h.get_aov_group(kBeauty), nullptr);
}

// A key named by two template entries gets its layer only at the first one, and a warning is
// printed when the second tries to insert it. The prefix of that warning tells which container
// refused it: a group or the document root. The key's group record is overwritten each time, so it
// names the last entry visited. When that entry sits at the root, the record is null.
TEST_F(LayerHierarchyTest, AOVNamedTwicePlacesItsLayersOnlyAtTheFirstEntry)
{
    // Builds a template group entry, not bound to any AOV, that holds the given children.
    auto groupOf = [](const std::string& name, std::vector<LayerPreference> children) {
        LayerPreference entry(name);
        entry.Children = std::move(children);
        return entry;
    };
    const LayerPreference diffuse = leaf("Diffuse", kDiffuse);
    struct Case
    {
        const char* what;
        std::vector<LayerPreference> entries;
        std::vector<std::string> tree;
        const char* refusedBy; // module of the duplicate warning
        const char* registeredGroup;
    };
    const std::vector<Case> cases = {
        {"two groups",
         {groupOf("A", {diffuse}), groupOf("B", {diffuse})},
         {"A", "  diffuse", "B"},
         "[GroupLayer]",
         "B"},
        // The group is still being built when its second entry is visited.
        {"one group", {groupOf("A", {diffuse, diffuse})}, {"A", "  diffuse"}, "[GroupLayer]", "A"},
        {"sub-group first",
         {groupOf("A", {groupOf("H", {diffuse}), diffuse})},
         {"A", "  H", "    diffuse"},
         "[GroupLayer]",
         "A"},
        {"group then root", {groupOf("A", {diffuse}), diffuse}, {"A", "  diffuse"}, "[LayeredFile]", nullptr},
    };
    for (const Case& c : cases)
    {
        LayersPreference layers;
        layers.assign(c.entries.begin(), c.entries.end());
        LayerHierarchy<uint16_t> h;
        h.add_aov_layer(flatLayer<uint16_t>("diffuse", 2, 2), kDiffuse);
        // The duplicate warning goes to standard output, not through the log capture, so stdout is
        // captured around generate.
        testing::internal::CaptureStdout();
        h.generate(layers);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(describe(h.file), c.tree) << c.what;
        EXPECT_NE(printed.find(c.refusedBy), std::string::npos) << c.what << ": " << printed;
        EXPECT_NE(printed.find("Cannot insert a layer into the document twice, please use a unique layer. Skipping "
                               "layer 'diffuse'"),
                  std::string::npos)
            << c.what;
        // The last entry visited stays registered.
        const auto registered = h.aovGroups.at(kDiffuse);
        if (c.registeredGroup)
            EXPECT_EQ(registered ? registered->m_LayerName : "", c.registeredGroup) << c.what;
        else
            EXPECT_EQ(registered, nullptr) << c.what;
    }
}

// A key with no group of its own, like the mask, resolves to the group of the Rest key, which in
// the factory template is "Extra".
TEST_F(LayerHierarchyTest, GetAOVGroupFallsBackToTheTypeZeroGroup)
{
    LayerHierarchy<uint8_t> h;
    h.generate(Preferences::getInstance().layers);
    ASSERT_NE(h.get_aov_group(kRest), nullptr);
    EXPECT_EQ(h.get_aov_group(kRest)->m_LayerName, "Extra");
    EXPECT_EQ(h.get_aov_group(kMask), h.get_aov_group(kRest));
    EXPECT_EQ(h.get_aov_group(kDiffuse)->m_LayerName, "Diffuse");

    // After removal the empty groups' keys fall back too, and with no Rest group left: null.
    h.remove_empty_layers();
    // Nothing is registered, so removal empties out every registered group. Diffuse's lookup then
    // falls back to Rest, whose group has also gone, and yields null. Render and AOV survive
    // because they are not registered.
    EXPECT_EQ(h.get_aov_group(kDiffuse), nullptr);
    EXPECT_TRUE(h.file.m_Layers.size() == 1 && describe(h.file) == (std::vector<std::string>{"Render", "  AOV"}));
}

// The canvas takes the largest width and the largest height separately. A 100x200 layer and a
// 200x100 layer give 200x200 with one size warning. With no layers the canvas is 1x1. A 1x1 layer
// beside a larger one draws no warning.
TEST_F(LayerHierarchyTest, CanvasTakesTheLargestWidthAndHeightOfTheCountedLayers)
{
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        uint64_t width, height;
        int warnings;
    };
    const std::vector<Case> cases = {
        {{}, 1, 1, 0},
        {{{100, 200}, {100, 200}}, 100, 200, 0},
        {{{100, 200}, {200, 100}}, 200, 200, 1},
        {{{1, 1}, {50, 60}}, 50, 60, 0},
    };
    for (const Case& c : cases)
    {
        // A fresh capture per case, so the warning counts do not carry over between cases.
        LogCapture capture;
        LayerHierarchy<uint8_t> h;
        int n = 0;
        for (const auto& [w, hgt] : c.sizes)
            h.add_aov_layer(flatLayer<uint8_t>("layer" + std::to_string(n++), w, hgt), kBeauty);
        h.generate(Preferences::getInstance().layers);
        h.expand_to_fit_elements();
        EXPECT_EQ(h.file.m_Width, c.width) << c.sizes.size() << " layers";
        EXPECT_EQ(h.file.m_Height, c.height) << c.sizes.size() << " layers";
        EXPECT_EQ(capture.count(LogLevel::Warning, "has a different size than the rest of the layers"), c.warnings);
    }
}

// A masked group registered for Cryptomatte counts towards the canvas (64 by 32). The 500 by 500
// masked group added under Specular does not. The mask alone does not make a group child count;
// being a Cryptomatte matte does.
TEST_F(LayerHierarchyTest, OnlyCryptomatteMatteGroupsCountAmongGroupChildren)
{
    LayerHierarchy<uint16_t> h;
    h.add_aov_layer(maskedGroup<uint16_t>("matte", 64, 32), kCrypto);
    h.generate(Preferences::getInstance().layers);
    // A plain sub-group in another registered group is passed over.
    auto sub = maskedGroup<uint16_t>("sub", 500, 500);
    h.aovGroups.at(kSpecular)->addLayer(h.file, sub);
    h.expand_to_fit_elements();
    EXPECT_EQ(h.file.m_Width, 64u);
    EXPECT_EQ(h.file.m_Height, 32u);
}

TEST_F(LayerHierarchyTest, FittingWithoutCryptomatteDefinitionDoesNotRaise)
{
    // With the Cryptomatte definition removed, fitting must neither throw nor log an Error. It
    // counts only the 8 by 6 beauty and ignores the 64 by 32 matte.
    Preferences::getInstance().aovs.erase("Cryptomatte");
    LayerHierarchy<uint8_t> h;
    h.add_aov_layer(flatLayer<uint8_t>("beauty", 8, 6), kBeauty);
    h.add_aov_layer(maskedGroup<uint8_t>("matte", 64, 32), kCrypto);
    h.generate(Preferences::getInstance().layers);
    EXPECT_NO_THROW(h.expand_to_fit_elements());
    // Without the definition no group child is counted.
    EXPECT_EQ(h.file.m_Width, 8u);
    EXPECT_EQ(h.file.m_Height, 6u);
    EXPECT_EQ(log->count(LogLevel::Error, "Unable to find aov definition"), 0);
}

// "Shared" is registered for both Diffuse and Specular. It is removed once, but the removal is
// logged once per key, twice in all. The unregistered "Parent" stays though empty. "Crypto" is
// kept by its masked matte. "Beauty" holds only an empty sub-group, which does not save it. The
// removed groups' keys leave aovGroups.
TEST_F(LayerHierarchyTest, RemovalTakesOutOnlyRegisteredGroupsThatHoldNothing)
{
    LayersPreference layers;
    layers.push_back(LayerPreference("Parent"));
    LayerPreference& parent = layers.back();
    parent.Children.push_back(LayerPreference("Shared"));
    parent.Children.back().Children.push_back(leaf("Diffuse", kDiffuse));
    parent.Children.back().Children.push_back(leaf("Specular", kSpecular));
    layers.push_back(LayerPreference("Crypto"));
    layers.back().Children.push_back(leaf("Cryptomatte", kCrypto));
    layers.push_back(LayerPreference("Beauty"));
    layers.back().Children.push_back(leaf("Beauty", kBeauty));

    LayerHierarchy<uint8_t> h;
    h.add_aov_layer(maskedGroup<uint8_t>("matte", 4, 4), kCrypto);
    h.generate(layers);
    h.aovGroups.at(kBeauty)->addLayer(h.file, group<uint8_t>("emptySub"));

    h.remove_empty_layers();
    // "Shared" (registered for two AOVs) goes once, its parent stays; the masked matte keeps "Crypto";
    // "Beauty" held only an empty sub-group and goes with it.
    EXPECT_EQ(describe(h.file), (std::vector<std::string>{"Parent", "Crypto", "  matte"}));
    EXPECT_EQ(log->count(LogLevel::Debug, "Removing empty layer 'Shared'"), 2);
    EXPECT_FALSE(h.aovGroups.contains(kDiffuse));
    EXPECT_FALSE(h.aovGroups.contains(kSpecular));
    EXPECT_FALSE(h.aovGroups.contains(kBeauty));
    EXPECT_TRUE(h.aovGroups.contains(kCrypto));
}

// Emptiness is checked recursively. A group is empty while nothing beneath it has pixels or a
// mask, and it stops being empty once a pixel layer appears two levels down. A section divider
// always counts as empty.
TEST(IsEmptyLayer, MaskOrImageMakesALayerNonEmpty)
{
    auto outer = group<float>("outer");
    auto inner = group<float>("inner");
    outer->m_Layers.push_back(inner);
    EXPECT_TRUE(isEmptyLayer<float>(outer));
    EXPECT_FALSE(isEmptyLayer<float>(maskedGroup<float>("m", 2, 2)));
    inner->m_Layers.push_back(flatLayer<float>("px", 1, 1));
    EXPECT_FALSE(isEmptyLayer<float>(outer));
    EXPECT_TRUE(isEmptyLayer<float>(std::make_shared<Tavlix::SectionDividerLayer<float>>()));
}

// Fixed expected values pin the hash of three keys, so any change to how the type or name feeds
// the hash shows here.
TEST(HashAOVKey, FowlerNollVoOfTypeBytesXorShiftedNameHash)
{
    EXPECT_EQ(hashAOVKey({Enum::AOVType::LrBeauty, "Beauty"}), 0xfd5528f96080cd06ull);
    EXPECT_EQ(hashAOVKey({Enum::AOVType::LrNone, ""}), 0xdac04fb6958a55bfull);
    EXPECT_EQ(hashAOVKey({Enum::AOVType::LrDifference, "Difference"}), 0x202c2bfd11fa2e01ull);
}

// A stack without a beauty shows whatever layer lies on top: said once, naming the definition
// to give the beauty's name. Nothing read at all has its own Error later, not this line.
TEST_F(LayerHierarchyTest, AStackWithoutABeautySaysSoOnce)
{
    // The warning must name both the definition's name and its type.
    constexpr const char* kNoBeauty = "The stack has no beauty: no pass was taken for AOV definition 'Beauty' : "
                                      "'LrBeauty'";
    struct Case
    {
        std::string label;
        std::vector<std::pair<std::string, AOVKey>> layers;
        bool withTemplate;
        int warnings;
    };
    const std::vector<Case> cases = {
        {"light and extra passes", {{"diffuse", kDiffuse}, {"Ci", kRest}, {"a", kRest}}, true, 1},
        {"a beauty among them", {{"diffuse", kDiffuse}, {"Ci", kBeauty}}, true, 0},
        {"a beauty the template has no place for (its own Warning)", {{"Ci", kBeauty}}, false, 0},
        {"nothing read", {}, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The log is reset per case, so each count covers only that case's generate.
        log.emplace();
        LayerHierarchy<uint8_t> h;
        for (const auto& [name, key] : c.layers)
            h.add_aov_layer(flatLayer<uint8_t>(name, 4, 4), key);
        // Without a template, the beauty is registered but has no place. That raises its own
        // warning, not this one. Nothing read at all also stays silent here.
        h.generate(c.withTemplate ? Preferences::getInstance().layers : LayersPreference{});
        EXPECT_EQ(log->count(LogLevel::Warning, kNoBeauty), c.warnings);
    }
}
