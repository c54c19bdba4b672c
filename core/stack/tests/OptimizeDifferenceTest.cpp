/*
 * Tests for the step that turns each beauty and its light passes into a difference pair of add and
 * subtract layers. Most tests write fixture renders, load them into a layer hierarchy laid out by
 * the current template, run optimizeDifference and check three things: the group it places, the
 * warnings in the captured log, and the progress counters in the payload. Several tests edit the
 * Preferences singleton's template to see where the group lands or which lights count. The last
 * test calls Impl::applyDifference directly on hand-built records to check the order of its
 * validation.
 */
#include "core/input/ImageFile.h"
#include "core/stack/ApplyDifference.h"
#include "core/stack/OptimizeDifference.h"
#include "core/stack/LoadPipeline.h"
#include "core/stack/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace StackTest;

namespace
{
class OptimizeDifferenceTest : public StackFixture
{
protected:
    // Loads `folder` into a hierarchy with the current template, then runs the optimisation alone.
    template <typename T>
    LayerHierarchy<T> optimize(const fs::path& folder, CallbackPayload& payload)
    {
        // Loading and generate must both run before the optimisation, which finds the difference
        // group through the template's placement of the LrDifference AOV.
        auto files = collect_image_files<T>(folder, true);
        LayerHierarchy<T> h;
        loadLayerStack(files, h, payload);
        h.generate(Preferences::getInstance().layers);
        // Clearing count makes it measure the optimisation alone. numElements is left alone: the
        // tests show the step sets it, to 8 for one beauty and to 0 when no pair can be made.
        payload.count = 0;
        optimizeDifference(files, h, payload);
        return h;
    }

    PelloraTest::TempDir dir;
};

// Yields null for any layer that is not a group, so the ASSERT_NE checks catch a layer of the
// wrong kind.
template <typename T>
std::shared_ptr<Tavlix::GroupLayer<T>> asGroup(const std::shared_ptr<Tavlix::Layer<T>>& layer)
{
    return std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer);
}
} // namespace

TEST_F(OptimizeDifferenceTest, OneBeautyGivesACollapsedVisibleGroupWithAddAndSubtract)
{
    writeRender(dir / "r", "shot", 8, 6, {"Diffuse", "Specular"});
    CallbackPayload payload;
    LayerHierarchy<uint16_t> h = optimize<uint16_t>(dir / "r", payload);
    // Three passes read, the composite, the difference, its split and the two layers.
    EXPECT_EQ(payload.numElements.load(), 8u);
    EXPECT_EQ(payload.count.load(), 8u);

    // One group per beauty, named after the render prefix, sits under the template's difference
    // parent: collapsed, passthrough, with the add layer at index 0 and the subtract layer at
    // index 1.
    const auto parent = h.get_aov_group(Preferences::getInstance().aovs.keyOf(Enum::AOVType::LrDifference));
    ASSERT_NE(parent, nullptr);
    ASSERT_EQ(parent->m_Layers.size(), 1u);
    const auto group = asGroup<uint16_t>(parent->m_Layers.back());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->m_LayerName, "shot");
    EXPECT_TRUE(group->m_IsCollapsed);
    EXPECT_TRUE(group->m_IsVisible);
    EXPECT_EQ(group->m_BlendMode, Tavlix::BlendMode::Passthrough);
    ASSERT_EQ(group->m_Layers.size(), 2u);
    EXPECT_EQ(group->m_Layers[0]->m_LayerName, "shot_add_layer");
    EXPECT_EQ(group->m_Layers[0]->m_BlendMode, Tavlix::BlendMode::LinearDodge);
    EXPECT_EQ(group->m_Layers[1]->m_LayerName, "shot_subtract_layer");
    EXPECT_EQ(group->m_Layers[1]->m_BlendMode, Tavlix::BlendMode::Subtract);
    EXPECT_EQ(group->m_Layers[0]->m_Width, 8u);
    EXPECT_EQ(group->m_Layers[0]->m_Height, 6u);
    // The passes keep their pixels for previews and the writer.
    const auto beauty = std::dynamic_pointer_cast<Tavlix::ImageLayer<uint16_t>>(
        h.get_aov_layer({Enum::AOVType::LrBeauty, "Beauty"}));
    // 48 is 8 x 6 samples of channel 0, so the beauty's pixels are still held after the step.
    EXPECT_EQ(beauty->getChannel(0, true).size(), 48u);
}

TEST_F(OptimizeDifferenceTest, OnlyTheFirstOfSeveralBeautiesStaysVisible)
{
    writeRender(dir / "r", "alpha", 8, 6, {"Diffuse", "Specular"}, 1);
    writeRender(dir / "r", "beta", 8, 6, {"Diffuse", "Reflect"}, 2);
    CallbackPayload payload;
    LayerHierarchy<uint8_t> h = optimize<uint8_t>(dir / "r", payload);
    const auto parent = h.get_aov_group(Preferences::getInstance().aovs.keyOf(Enum::AOVType::LrDifference));
    ASSERT_EQ(parent->m_Layers.size(), 2u);
    EXPECT_EQ(parent->m_Layers[0]->m_LayerName, "alpha");
    EXPECT_TRUE(parent->m_Layers[0]->m_IsVisible);
    EXPECT_EQ(parent->m_Layers[1]->m_LayerName, "beta");
    EXPECT_FALSE(parent->m_Layers[1]->m_IsVisible);
    // Two beauties with 8 steps each give 16. Only the first group is visible, so the document
    // shows a single pair.
    EXPECT_EQ(payload.count.load(), 16u);
}

// A pair needs two light passes: with fewer the beauty gets none, said once, and nothing fails,
// whether the others were never rendered or could not be read when listed.
TEST_F(OptimizeDifferenceTest, BeautyWithoutEnoughLightsGetsNoPair)
{
    writeRender(dir / "none", "shot", 4, 4, {});
    writeRender(dir / "one", "shot", 4, 4, {"Diffuse"});
    // Three lights are written, then two are truncated to zero bytes. Only Diffuse can be read, so
    // the beauty is left with one light even though three were listed.
    Fixtures::RenderStack split = Fixtures::shotStack("shot", {"Diffuse", "Specular", "Reflect"});
    split.width = 4;
    split.height = 4;
    Fixtures::writeStack(dir / "zero-byte", split);
    fs::resize_file(dir / "zero-byte" / "shot.Specular.exr", 0);
    fs::resize_file(dir / "zero-byte" / "shot.Reflect.exr", 0);
    struct Case
    {
        const char* folder;
        const char* warning;
    };
    const Case cases[] = {
        {"none", "Unable to find aov matches for beauty 'shot', skipping aov optimization on this layer"},
        {"one", "Fewer than two light passes of beauty 'shot..exr' are placed in the document, no difference layers "
                "are made for it"},
        {"zero-byte", "Fewer than two light passes of beauty 'shot..exr' are placed in the document, no difference "
                      "layers are made for it"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        // A fresh log per case keeps the warning counts from adding up across cases.
        log.emplace();
        CallbackPayload payload;
        const LayerHierarchy<uint8_t> h = optimize<uint8_t>(dir / c.folder, payload);
        // Each case also logs exactly one warning containing "Optimize", and no errors.
        EXPECT_EQ(log->count(LogLevel::Warning, c.warning), 1);
        EXPECT_EQ(log->count(LogLevel::Warning, "Optimize"), 1);
        EXPECT_EQ(log->count(LogLevel::Error), 0);
        EXPECT_EQ(findLayer<uint8_t>(h.file.m_Layers, "shot"), nullptr);
        EXPECT_EQ(findLayer<uint8_t>(h.file.m_Layers, "shot_add_layer"), nullptr);
        // The beauty layer itself stays in the document; only the group and its layers are
        // missing.
        EXPECT_NE(findLayer<uint8_t>(h.file.m_Layers, "shot..exr"), nullptr);
        // Nothing to do: the step is complete as it starts.
        EXPECT_EQ(payload.numElements.load(), 0u);
        EXPECT_EQ(payload.count.load(), 0u);
    }
}

TEST_F(OptimizeDifferenceTest, LightOfAnotherResolutionIsLeftOutAndThePairMadeOfTheOthers)
{
    // The light's file is listed before the beauty's: the beauty's frame is the document's still.
    writeRender(dir / "r", "shot", 8, 6, {"Diffuse", "Reflect"});
    // A 7 x 6 image overwrites the Specular pass, one column narrower than the 8 x 6 beauty.
    Fixtures::Image small(7, 6);
    small.addPass("", Fixtures::Layout::RGB, Fixtures::Sample::Half, 40);
    Fixtures::writeImage(dir / "r" / "shot.Specular.exr", small);
    CallbackPayload payload;
    LayerHierarchy<uint16_t> h = optimize<uint16_t>(dir / "r", payload);
    EXPECT_EQ(log->count(LogLevel::Error), 0);
    EXPECT_EQ(log->count(LogLevel::Warning, "display window"), 1);
    EXPECT_EQ(log->count(LogLevel::Warning, "Skipping file '" + (dir / "r" / "shot.Specular.exr").string() +
                                                "', its display window of 7 x 6 at (0, 0) differs from the document's 8 x 6 at (0, 0) "
                                                "(the display window of '" +
                                                (dir / "r" / "shot.exr").string() + "')"),
              1);
    EXPECT_EQ(findLayer<uint16_t>(h.file.m_Layers, "shot.Specular.exr"), nullptr);
    const auto add = findLayer<uint16_t>(h.file.m_Layers, "shot_add_layer");
    ASSERT_NE(add, nullptr);
    // The pair is still made from Diffuse and Reflect at the beauty's width of 8.
    EXPECT_EQ(add->m_Width, 8u);
}

TEST_F(OptimizeDifferenceTest, FloatDocumentsAreLeftAlone)
{
    writeRender(dir / "r", "shot", 4, 4, {"Diffuse", "Specular"});
    auto files = collect_image_files<float>(dir / "r", true);
    LayerHierarchy<float> h;
    CallbackPayload payload;
    loadLayerStack(files, h, payload);
    h.generate(Preferences::getInstance().layers);
    const std::vector<std::string> before = describe(h.file);
    // Counters and a description of the document are taken before the step so the checks below can
    // show it changed none of them.
    const uint64_t count = payload.count, total = payload.numElements;
    optimizeDifference(files, h, payload);
    EXPECT_EQ(log->count(LogLevel::Info, "Skipped processing of AOVs as 32-bit files dont require optimizing"), 1);
    EXPECT_EQ(describe(h.file), before);
    EXPECT_EQ(payload.count.load(), count);
    EXPECT_EQ(payload.numElements.load(), total);
}

TEST_F(OptimizeDifferenceTest, DifferenceGroupGoesWhereTheTemplatePutsTheDifferenceAOV)
{
    writeRender(dir / "r", "shot", 4, 4, {"Diffuse", "Specular"});
    // Builds a template entry whose layer name and AOV name may differ, tied to one AOV type.
    auto entry = [](const std::string& name, const std::string& aov, Enum::AOVType type) {
        LayerPreference layer(name);
        layer.AOVName = aov;
        layer.AOVType = type;
        return layer;
    };
    const LayerPreference beauty = entry("Beauty", "Beauty", Enum::AOVType::LrBeauty);
    const LayerPreference difference = entry("Difference", "Difference", Enum::AOVType::LrDifference);
    const LayerPreference diffuse = entry("Diffuse", "DiffuseLighting", Enum::AOVType::LrDiffuse);
    const LayerPreference specular = entry("Specular", "Specular", Enum::AOVType::LrSpecular);

    // No entry for the difference AOV (and no Rest group to fall back on): the group is dropped.
    Preferences::getInstance().layers = LayersPreference{};
    // The template now has no difference entry and no Rest group.
    for (const LayerPreference& entry : {beauty, diffuse, specular})
        Preferences::getInstance().layers.push_back(entry);
    CallbackPayload payload;
    LayerHierarchy<uint8_t> dropped = optimize<uint8_t>(dir / "r", payload);
    EXPECT_EQ(log->count(LogLevel::Warning, "Unable to find 'LrDifference' AOV in Preferences"), 1);
    EXPECT_EQ(findLayer<uint8_t>(dropped.file.m_Layers, "shot"), nullptr);
    // Count is still 8 although the group is dropped, so all the work is done before placement
    // fails.
    EXPECT_EQ(payload.count.load(), 8u);

    // A top-level entry for it: the group lands at the document root instead of being lost.
    Preferences::getInstance().layers.push_back(difference);
    CallbackPayload payload2;
    // The log is not reset, so the count of 1 below means this second run logged no new "Unable to
    // find" warning.
    LayerHierarchy<uint8_t> rooted = optimize<uint8_t>(dir / "r", payload2);
    ASSERT_FALSE(rooted.file.m_Layers.empty());
    // With a top-level entry the group is added last at the document root.
    EXPECT_EQ(rooted.file.m_Layers.back()->m_LayerName, "shot");
    EXPECT_EQ(log->count(LogLevel::Warning, "Unable to find 'LrDifference' AOV in Preferences"), 1);
}

// The pair is the beauty less the light placed in the document: a light pass the template
// leaves out must not be taken off the beauty.
TEST_F(OptimizeDifferenceTest, LightsTheTemplateLeavesOutDoNotShapeThePair)
{
    writeRender(dir / "all", "shot", 8, 6, {"Diffuse", "Specular", "Reflect"});
    writeRender(dir / "placed", "shot", 8, 6, {"Diffuse", "Specular"});
    const LayersPreference factory = Preferences::getInstance().layers;
    // Each call starts again from the factory template, so the second call replaces the first
    // instead of adding to it. Entries are pruned by AOV type at every depth through Children;
    // entries without a type are kept.
    auto withoutEntriesOf = [&](std::initializer_list<Enum::AOVType> types) {
        std::function<void(std::vector<LayerPreference>&)> prune = [&](std::vector<LayerPreference>& entries) {
            std::erase_if(entries, [&](const LayerPreference& entry) {
                return entry.AOVType && std::find(types.begin(), types.end(), *entry.AOVType) != types.end();
            });
            for (LayerPreference& entry : entries)
                prune(entry.Children);
        };
        LayersPreference layers = factory;
        prune(layers);
        Preferences::getInstance().layers = layers;
    };
    // Returns the three channels of the add layer and then of the subtract layer (six in all), or
    // nullopt if either layer is missing.
    auto pairOf = [&](const fs::path& folder) {
        CallbackPayload payload;
        const LayerHierarchy<uint16_t> h = optimize<uint16_t>(folder, payload);
        std::vector<std::vector<uint16_t>> channels;
        for (const char* name : {"shot_add_layer", "shot_subtract_layer"})
        {
            const auto layer =
                std::dynamic_pointer_cast<Tavlix::ImageLayer<uint16_t>>(findLayer<uint16_t>(h.file.m_Layers, name));
            if (!layer)
                return std::optional<std::vector<std::vector<uint16_t>>>();
            for (int16_t c = 0; c < 3; ++c)
                channels.push_back(layer->getChannel(c, true));
        }
        return std::optional(channels);
    };

    withoutEntriesOf({Enum::AOVType::LrReflect});
    const auto placed = pairOf(dir / "placed");
    ASSERT_TRUE(placed.has_value());
    // Identical pairs show the unplaced Reflect pass is not subtracted from the beauty in "all".
    EXPECT_EQ(pairOf(dir / "all"), placed);
    EXPECT_EQ(log->count(LogLevel::Warning, "Pass 'shot.Reflect.exr' is left out of the document"), 1);

    // One light placed: no pair, said once for the beauty, and no failure.
    withoutEntriesOf({Enum::AOVType::LrReflect, Enum::AOVType::LrSpecular});
    // With Reflect and Specular both pruned only Diffuse is placed, which is below the two lights
    // a pair needs.
    EXPECT_EQ(pairOf(dir / "all"), std::nullopt);
    EXPECT_EQ(log->count(LogLevel::Warning,
                         "Fewer than two light passes of beauty 'shot..exr' are placed in the document, no difference "
                         "layers are made for it"),
              1);
}

TEST_F(OptimizeDifferenceTest, RecordsAreCheckedInOrderBeforeAnyChannelIsRead)
{
    // Builds a record 4 pixels high whose width is given, holding `entries` flat layers. A width
    // other than 4 makes a size mismatch, and an entry count other than 1 breaks the one-sub-layer
    // rule.
    auto pass = [](const std::string& name, Enum::AOVType type, int width, std::size_t entries) {
        ImageAOV<uint8_t> aov({type, name}, name, "shot", ChannelStructure::RGB, {"R", "G", "B"}, std::nullopt,
                              OIIO::ImageSpec(width, 4, 3, OIIO::TypeDesc::HALF));
        for (std::size_t i = 0; i < entries; ++i)
            aov.layers.emplace_back(aov.aov_key, flatLayer<uint8_t>(name, static_cast<uint32_t>(width), 4));
        return aov;
    };
    const auto light = Enum::AOVType::LrDiffuse;
    struct Case
    {
        std::size_t beautyEntries;
        std::vector<ImageAOV<uint8_t>> lights;
        const char* error;
    };
    // The cases are ordered from the beauty's check to the lights' checks. In the fourth case "d"
    // has no entry, yet the size mismatch of "s" is the error reported, so sizes are checked
    // across all lights before entry counts. The fifth case reaches the entry check for "s" once
    // both sizes agree.
    const std::vector<Case> cases = {
        {0, {pass("d", light, 4, 1)}, "Beauty 'b' does not have exactly one sub-layer"},
        {2, {pass("d", light, 4, 1), pass("s", light, 4, 1)}, "Beauty 'b' does not have exactly one sub-layer"},
        {1, {pass("d", light, 4, 0)}, "Expected mode than 1 AOV for beauty 'b'"},
        {1,
         {pass("d", light, 4, 0), pass("s", light, 3, 1)},
         "AOV 's' for beauty 'b' is not the same size. Aborting parsing"},
        {1,
         {pass("d", light, 4, 1), pass("s", light, 4, 0)},
         "Expected only a single output layer for AOV 's', aborting parsing"},
    };
    for (const Case& c : cases)
    {
        log.emplace();
        const ImageAOV<uint8_t> beauty = pass("b", Enum::AOVType::LrBeauty, 4, c.beautyEntries);
        // The call must throw, and the checks below require exactly one logged error, the one
        // expected for the case.
        EXPECT_THROW(Impl::applyDifference(c.lights, beauty), std::runtime_error) << c.error;
        EXPECT_EQ(log->count(LogLevel::Error, ""), 1) << c.error;
        EXPECT_EQ(log->count(LogLevel::Error, c.error), 1) << c.error;
    }
}
