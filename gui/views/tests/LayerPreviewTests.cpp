// Layer previews: fitting, resampling, the 8-bit conversions, masks, layers without one.

#include "gui/views/LayerPreview.h"
#include "gui/views/tests/ViewsTestSupport.h"

#include "tavlix/model/SectionDividerLayer.h"
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using GUI::PreviewSize;
using namespace ViewsTest;
using ::testing::HasSubstr;

namespace
{
    constexpr std::size_t kFull = 2147483647;

    template <typename T>
    std::vector<uint8_t> previewOf(const std::shared_ptr<Tavlix::Layer<T>>& layer, PreviewSize& size, std::size_t maxEdge)
    {
        CallbackPayload payload;
        return GUI::generatePreview<T>(layer, size, maxEdge, payload);
    }

    // Every pixel's alpha is 255.
    void expectOpaque(const std::vector<uint8_t>& rgba)
    {
        for (std::size_t i = 3; i < rgba.size(); i += 4)
            ASSERT_EQ(rgba[i], 255) << "pixel " << i / 4;
    }

    class FloatPreview : public ::testing::Test
    {
    protected:
        void SetUp() override { useShippedColorConfig(); }
    };
}

TEST(LayerPreview, FitPreviewSize)
{
    struct Case
    {
        PreviewSize size;
        std::size_t maxEdge;
        PreviewSize expected;
    };
    const Case cases[] = {
        {{4000, 3000}, 1920, {1920, 1440}},
        {{1000, 3000}, 2000, {666, 2000}},
        {{1921, 1080}, 1920, {1920, 1079}},
        {{2000, 2000}, 1920, {1920, 1920}},
        {{1080, 1921}, 1920, {1079, 1920}},
        {{1281, 1}, 1280, {1280, 0}},
    };
    for (const Case& c : cases)
    {
        PreviewSize size = c.size;
        GUI::fitPreviewSize(size, c.maxEdge);
        EXPECT_EQ(size, c.expected) << c.size.first << "x" << c.size.second << " at " << c.maxEdge;
    }
}

TEST(LayerPreview, ResampledOnlyAboveTheMaximumEdge)
{
    struct Case
    {
        uint32_t width, height;
        std::size_t maxEdge;
        PreviewSize expected;
    };
    const Case cases[] = {
        {64, 40, 64, {64, 40}},      // exactly the maximum: kept
        {40, 64, 64, {40, 64}},
        {65, 40, 64, {64, 39}},      // one pixel more: fitted
        {40, 65, 64, {39, 64}},
        {300, 200, kFull, {300, 200}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::shared_ptr<Tavlix::Layer<uint8_t>> layer = flatLayer<uint8_t>("L", c.width, c.height, 77);
        PreviewSize size{0, 0};
        const std::vector<uint8_t> rgba = previewOf(layer, size, c.maxEdge);
        EXPECT_EQ(size, c.expected);
        ASSERT_EQ(rgba.size(), c.expected.first * c.expected.second * 4);
        // A flat layer stays flat through bilinear resampling.
        EXPECT_EQ(rgba[0], 77);
        EXPECT_EQ(rgba[rgba.size() - 2], 77);
        expectOpaque(rgba);
    }
}

TEST(LayerPreview, ChannelsLandInTheirSlotsAndRowsStayInOrder)
{
    // Red varies with x, green with y, blue is constant: a transposition or swap shows.
    auto layer = imageLayer<uint8_t>("L", 4, 3, [](int c, uint32_t x, uint32_t y) {
        return static_cast<uint8_t>(c == 0 ? 10 * x : c == 1 ? 100 + y : 200);
    });
    PreviewSize size{0, 0};
    const std::vector<uint8_t> rgba = previewOf<uint8_t>(layer, size, 1920);
    ASSERT_EQ(size, (PreviewSize{4, 3}));
    const std::size_t i = (2 * 4 + 3) * 4; // x 3, y 2
    EXPECT_EQ(rgba[i], 30);
    EXPECT_EQ(rgba[i + 1], 102);
    EXPECT_EQ(rgba[i + 2], 200);
    EXPECT_EQ(rgba[i + 3], 255);

    // Downscaled, the left half stays dark and the right half bright.
    auto halves = imageLayer<uint16_t>("H", 200, 100, [](int, uint32_t x, uint32_t) { return uint16_t(x < 100 ? 0 : 65535); });
    size = {0, 0};
    const std::vector<uint8_t> small = previewOf<uint16_t>(halves, size, 50);
    ASSERT_EQ(size, (PreviewSize{50, 25}));
    EXPECT_EQ(small[(10 * 50 + 5) * 4], 0);
    EXPECT_EQ(small[(10 * 50 + 45) * 4], 255);
}

TEST(LayerPreview, SixteenBitSamplesDivideBy257)
{
    const std::pair<uint16_t, uint8_t> cases[] = {{65535, 255}, {257, 1}, {256, 0}, {0, 0}, {32896, 128}};
    for (const auto& [sample, expected] : cases)
    {
        std::shared_ptr<Tavlix::Layer<uint16_t>> layer = flatLayer<uint16_t>("L", 3, 2, sample);
        PreviewSize size{0, 0};
        const std::vector<uint8_t> rgba = previewOf(layer, size, 1920);
        ASSERT_EQ(rgba.size(), 3u * 2 * 4);
        EXPECT_EQ(rgba[0], expected) << sample;
        EXPECT_EQ(rgba[2], expected) << sample;
        expectOpaque(rgba);
    }
}

TEST_F(FloatPreview, FloatSamplesGoThroughTheSRGBTransform)
{
    // Linear 0.18 is sRGB 0.4614 (117 after truncation); above 1 gives 255.
    const std::pair<float, uint8_t> cases[] = {{0.18f, 117}, {0.5f, 187}, {2.0f, 255}, {0.0f, 0}};
    for (const auto& [sample, expected] : cases)
    {
        std::shared_ptr<Tavlix::Layer<float>> layer = flatLayer<float>("L", 2, 2, sample);
        PreviewSize size{0, 0};
        const std::vector<uint8_t> rgba = previewOf(layer, size, 1920);
        ASSERT_EQ(rgba.size(), 2u * 2 * 4);
        EXPECT_EQ(rgba[1], expected) << sample;
        expectOpaque(rgba);
    }

    // A float group mask is transformed the same way.
    std::shared_ptr<Tavlix::Layer<float>> group = groupLayer<float>("G", 0.18f, 4, 4);
    PreviewSize size{0, 0};
    const std::vector<uint8_t> rgba = previewOf(group, size, 1920);
    ASSERT_EQ(rgba.size(), 4u * 4 * 4);
    EXPECT_EQ(rgba[0], 117);
    EXPECT_EQ(rgba[2], 117);
    expectOpaque(rgba);
}

TEST(LayerPreview, AlphaIsAlwaysOpaque)
{
    // The layer's own transparency channel (all 0) never reaches the preview.
    auto layer = imageLayer<uint8_t>("L", 5, 5, [](int, uint32_t, uint32_t) { return uint8_t(9); }, true);
    PreviewSize size{0, 0};
    const std::vector<uint8_t> rgba = previewOf<uint8_t>(layer, size, 1920);
    ASSERT_EQ(rgba.size(), 5u * 5 * 4);
    expectOpaque(rgba);
}

TEST(LayerPreview, MaskedGroupShowsItsMaskInGrey)
{
    std::shared_ptr<Tavlix::Layer<uint16_t>> group = groupLayer<uint16_t>("G", uint16_t(257 * 40), 300, 100);
    PreviewSize size{0, 0};
    CallbackPayload payload;
    const std::vector<uint8_t> rgba = GUI::generatePreview(group, size, 150, payload);
    EXPECT_EQ(size, (PreviewSize{150, 50}));
    ASSERT_EQ(rgba.size(), 150u * 50 * 4);
    EXPECT_EQ(rgba[0], 40);
    EXPECT_EQ(rgba[1], 40);
    EXPECT_EQ(rgba[2], 40);
    expectOpaque(rgba);
    EXPECT_EQ(payload.count, 1u);
    // The mask stays in the document for the writer.
    EXPECT_FALSE(group->m_LayerMask->channel->isFreed());
}

TEST(LayerPreview, LayersWithoutAPreview)
{
    CallbackPayload payload;
    const std::shared_ptr<Tavlix::Layer<uint8_t>> layers[] = {
        groupLayer<uint8_t>("G"),
        std::make_shared<Tavlix::SectionDividerLayer<uint8_t>>(),
    };
    for (const auto& layer : layers)
    {
        PreviewSize size{0, 0};
        EXPECT_TRUE(GUI::generatePreview(layer, size, 1920, payload).empty());
        EXPECT_EQ(size, (PreviewSize{0, 0}));
    }
    EXPECT_EQ(payload.count, 0u);
}

TEST(LayerPreview, ThinLayerFitsToAnEmptyPreview)
{
    CallbackPayload payload;
    std::shared_ptr<Tavlix::Layer<uint8_t>> layer = flatLayer<uint8_t>("Thin", 1281, 1, 50);
    PreviewSize size{0, 0};
    EXPECT_TRUE(GUI::generatePreview(layer, size, 1280, payload).empty());
    EXPECT_EQ(size, (PreviewSize{1280, 0}));
    EXPECT_EQ(payload.count, 1u);

    std::shared_ptr<Tavlix::Layer<uint8_t>> group = groupLayer<uint8_t>("G", uint8_t(1), 1, 3000);
    size = {0, 0};
    EXPECT_TRUE(GUI::generatePreview(group, size, 1920, payload).empty());
    EXPECT_EQ(size, (PreviewSize{0, 1920}));
    EXPECT_EQ(payload.count, 2u);
}

TEST(LayerPreview, SizeMismatchesRaise)
{
    // A grey layer has one channel only: the missing planes fail the size check.
    std::unordered_map<int16_t, std::vector<uint8_t>> data;
    data[0] = std::vector<uint8_t>(6, 1);
    Tavlix::LayerParams<uint8_t> params;
    params.name = "Grey";
    params.colorMode = Tavlix::ColorMode::Grayscale;
    params.width = 3;
    params.height = 2;
    std::shared_ptr<Tavlix::Layer<uint8_t>> layer = std::make_shared<Tavlix::ImageLayer<uint8_t>>(std::move(data), params);
    PreviewSize size{0, 0};
    EXPECT_THAT(PelloraTest::errorOf([&] { previewOf(layer, size, 1920); }),
                HasSubstr("Unable to generate pixel buffer from buffer with size 0, instead expected 6 bytes (width: 3, "
                          "height: 2, channels: 1)"));

    const std::vector<uint8_t> three(3), four(4);
    EXPECT_THAT(PelloraTest::errorOf([&] {
                    GUI::interleavePixelsRGBA<uint8_t>(three, three, four, std::nullopt, 3, 1);
                }),
                HasSubstr("Unable to interleave channels that do not all have the same size"));
    EXPECT_THAT(PelloraTest::errorOf([&] {
                    GUI::interleavePixelsRGBA<uint8_t>(three, three, three, std::span<const uint8_t>(four), 3, 1);
                }),
                HasSubstr("Unable to interleave channels that do not all have the same size"));
}

TEST(LayerPreview, InterleaveTakesAlphaOnlyWhenGiven)
{
    const std::vector<float> r{0.1f, 0.2f}, g{0.3f, 0.4f}, b{0.5f, 0.6f}, a{0.7f, 0.8f};
    EXPECT_EQ(GUI::interleavePixelsRGBA<float>(r, g, b, std::nullopt, 2, 1),
              (std::vector<float>{0.1f, 0.3f, 0.5f, 1.0f, 0.2f, 0.4f, 0.6f, 1.0f}));
    EXPECT_EQ(GUI::interleavePixelsRGBA<float>(r, g, b, std::span<const float>(a), 1, 2),
              (std::vector<float>{0.1f, 0.3f, 0.5f, 0.7f, 0.2f, 0.4f, 0.6f, 0.8f}));
    const std::vector<uint16_t> one{7};
    EXPECT_EQ(GUI::interleavePixelsRGBA<uint16_t>(one, one, one, std::nullopt, 1, 1), (std::vector<uint16_t>{7, 7, 7, 65535}));
}

// A cryptomatte group's mask covers only its object's box; the preview shows it in place
// within the group's rectangle, the rest in the mask's default colour.
TEST(LayerPreview, BoxMaskIsShownInPlaceWithinItsGroup)
{
    auto group = groupLayer<uint8_t>("G", uint8_t(200), 2, 2);
    group->m_Width = 6;
    group->m_Height = 4;
    Tavlix::LayerMaskChannel& mask = *group->m_LayerMask;
    mask.defaultColor = 0;
    // Box at columns 3-4, rows 1-2; centres are relative to the image's centre.
    mask.channel->m_CenterX = 3.0f + 1.0f - 3.0f;
    mask.channel->m_CenterY = 1.0f + 1.0f - 2.0f;

    PreviewSize size{0, 0};
    const std::vector<uint8_t> rgba = previewOf<uint8_t>(group, size, 1920);
    EXPECT_EQ(size, (PreviewSize{6, 4}));
    ASSERT_EQ(rgba.size(), 6u * 4 * 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x)
        {
            const bool inside = x >= 3 && x <= 4 && y >= 1 && y <= 2;
            EXPECT_EQ(rgba[(y * 6 + x) * 4], inside ? 200 : 0) << x << "," << y;
        }
    expectOpaque(rgba);
}
