#include "core/input/ImageFile.h"
#include "core/stack/ApplyDifference.h"
#include "core/stack/OptimizeDifference.h"
#include "core/stack/LoadPipeline.h"
#include "core/stack/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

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
        auto files = collect_image_files<T>(folder, true);
        LayerHierarchy<T> h;
        loadLayerStack(files, h, payload);
        h.generate(Preferences::getInstance().layers);
        payload.count = 0;
        optimizeDifference(files, h, payload);
        return h;
    }

    PelloraTest::TempDir dir;
};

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
    EXPECT_EQ(payload.count.load(), 16u);
}

TEST_F(OptimizeDifferenceTest, BeautyWithoutEnoughLightsIsSkippedOrRefused)
{
    writeRender(dir / "none", "shot", 4, 4, {});
    CallbackPayload payload;
    LayerHierarchy<uint8_t> h = optimize<uint8_t>(dir / "none", payload);
    EXPECT_EQ(log->count(LogLevel::Warning, "Unable to find aov matches for beauty 'shot'"), 1);
    EXPECT_EQ(findLayer<uint8_t>(h.file.m_Layers, "shot_add_layer"), nullptr);
    // Nothing to do: the step is complete as it starts.
    EXPECT_EQ(payload.numElements.load(), 0u);
    EXPECT_EQ(payload.count.load(), 0u);

    writeRender(dir / "one", "shot", 4, 4, {"Diffuse"});
    CallbackPayload payload2;
    EXPECT_THROW(optimize<uint8_t>(dir / "one", payload2), std::runtime_error);
    EXPECT_EQ(log->count(LogLevel::Error, "Expected mode than 1 AOV for beauty"), 1);
}

TEST_F(OptimizeDifferenceTest, LightOfAnotherSizeIsRefusedBeforeAnythingIsComputed)
{
    writeRender(dir / "r", "shot", 8, 6, {"Diffuse"});
    Fixtures::Image small(7, 6);
    small.addPass("", Fixtures::Layout::RGB, Fixtures::Sample::Half, 40);
    Fixtures::writeImage(dir / "r" / "shot.Specular.exr", small);
    CallbackPayload payload;
    EXPECT_THROW(optimize<uint16_t>(dir / "r", payload), std::runtime_error);
    EXPECT_EQ(log->count(LogLevel::Error, "is not the same size. Aborting parsing"), 1);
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
    LayerPreference beauty("Beauty");
    beauty.AOVName = "Beauty";
    beauty.AOVType = Enum::AOVType::LrBeauty;
    LayerPreference difference("Difference");
    difference.AOVName = "Difference";
    difference.AOVType = Enum::AOVType::LrDifference;

    // No entry for the difference AOV (and no Rest group to fall back on): the group is dropped.
    Preferences::getInstance().layers = LayersPreference{};
    Preferences::getInstance().layers.push_back(beauty);
    CallbackPayload payload;
    LayerHierarchy<uint8_t> dropped = optimize<uint8_t>(dir / "r", payload);
    EXPECT_EQ(log->count(LogLevel::Warning, "Unable to find 'LrDifference' AOV in Preferences"), 1);
    EXPECT_EQ(findLayer<uint8_t>(dropped.file.m_Layers, "shot"), nullptr);
    EXPECT_EQ(payload.count.load(), 8u);

    // A top-level entry for it: the group lands at the document root instead of being lost.
    Preferences::getInstance().layers.push_back(difference);
    CallbackPayload payload2;
    LayerHierarchy<uint8_t> rooted = optimize<uint8_t>(dir / "r", payload2);
    ASSERT_FALSE(rooted.file.m_Layers.empty());
    EXPECT_EQ(rooted.file.m_Layers.back()->m_LayerName, "shot");
    EXPECT_EQ(log->count(LogLevel::Warning, "Unable to find 'LrDifference' AOV in Preferences"), 1);
}

TEST_F(OptimizeDifferenceTest, RecordsAreCheckedInOrderBeforeAnyChannelIsRead)
{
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
        EXPECT_THROW(Impl::applyDifference(c.lights, beauty), std::runtime_error) << c.error;
        EXPECT_EQ(log->count(LogLevel::Error, ""), 1) << c.error;
        EXPECT_EQ(log->count(LogLevel::Error, c.error), 1) << c.error;
    }
}
