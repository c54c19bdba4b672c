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
    // An edge limit far above any layer used here, so a preview made with it is never fitted.
    constexpr std::size_t kFull = 2147483647;

    // Wraps generatePreview with a throwaway payload for tests that do not check the preview
    // count; the call writes size itself.
    template <typename T>
    std::vector<uint8_t> previewOf(const std::shared_ptr<Tavlix::Layer<T>>& layer, PreviewSize& size, std::size_t maxEdge)
    {
        CallbackPayload payload;
        return GUI::generatePreview<T>(layer, size, maxEdge, payload);
    }

    // Every pixel's alpha is 255.
    void expectOpaque(const std::vector<uint8_t>& rgba)
    {
        // Starts at index 3, the alpha byte of pixel 0, and steps one RGBA pixel at a time; the
        // message reports the pixel number, not the byte.
        for (std::size_t i = 3; i < rgba.size(); i += 4)
            ASSERT_EQ(rgba[i], 255) << "pixel " << i / 4;
    }

    // The float cases run under this fixture, which calls useShippedColorConfig before each test
    // so the linear-to-sRGB conversion has its configuration.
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
    // Fitted edges are truncated, not rounded: 1000x3000 at 2000 scales the width to
    // 1000*2000/3000 = 666.7 and keeps 666, and 1921x1080 at 1920 gives 1080*1920/1921 = 1079.4,
    // so 1079. A 1281x1 strip at 1280 drops its height to 0.999, which becomes 0, so fitting can
    // produce an empty size.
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
    // The 65x40 case is fitted to 64 wide and 40*64/65 = 39.4 high, truncated to 39; layers at
    // exactly 64 keep their size, so the limit is inclusive.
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
        // Starts at zero to show that generatePreview writes the final size itself.
        PreviewSize size{0, 0};
        const std::vector<uint8_t> rgba = previewOf(layer, size, c.maxEdge);
        EXPECT_EQ(size, c.expected);
        // Four bytes per preview pixel, in RGBA order.
        ASSERT_EQ(rgba.size(), c.expected.first * c.expected.second * 4);
        // A flat layer stays flat through bilinear resampling.
        EXPECT_EQ(rgba[0], 77);
        // size-2 is the blue byte of the last pixel, so both ends of the buffer and two different
        // channels are checked.
        EXPECT_EQ(rgba[rgba.size() - 2], 77);
        expectOpaque(rgba);
    }
}

TEST(LayerPreview, ChannelsLandInTheirSlotsAndRowsStayInOrder)
{
    // Red varies with x, green with y, blue is constant: a transposition or swap shows.
    auto layer = imageLayer<uint8_t>("L", 4, 3, [](int c, uint32_t x, uint32_t y) {
        // At x 3, y 2 this gives red 30, green 102 and blue 200, so each slot has a distinct
        // expected value.
        return static_cast<uint8_t>(c == 0 ? 10 * x : c == 1 ? 100 + y : 200);
    });
    PreviewSize size{0, 0};
    const std::vector<uint8_t> rgba = previewOf<uint8_t>(layer, size, 1920);
    ASSERT_EQ(size, (PreviewSize{4, 3}));
    // Row-major index: row 2 times width 4 plus column 3 gives pixel 11, byte 44.
    const std::size_t i = (2 * 4 + 3) * 4; // x 3, y 2
    EXPECT_EQ(rgba[i], 30);
    EXPECT_EQ(rgba[i + 1], 102);
    EXPECT_EQ(rgba[i + 2], 200);
    EXPECT_EQ(rgba[i + 3], 255);

    // Downscaled, the left half stays dark and the right half bright.
    auto halves = imageLayer<uint16_t>("H", 200, 100, [](int, uint32_t x, uint32_t) { return uint16_t(x < 100 ? 0 : 65535); });
    size = {0, 0};
    // 200x100 fitted to 50 scales by a quarter; preview column 5 reads around source column 20 and
    // column 45 around 180, both far from the edge at 100, so interpolation across it cannot blur
    // them.
    const std::vector<uint8_t> small = previewOf<uint16_t>(halves, size, 50);
    ASSERT_EQ(size, (PreviewSize{50, 25}));
    EXPECT_EQ(small[(10 * 50 + 5) * 4], 0);
    // 65535 becomes 255 through the same division by 257 tested below.
    EXPECT_EQ(small[(10 * 50 + 45) * 4], 255);
}

TEST(LayerPreview, SixteenBitSamplesDivideBy257)
{
    // 257*128 = 32896 gives exactly 128, while 256 falls just short of 257 and becomes 0, so the
    // division truncates.
    const std::pair<uint16_t, uint8_t> cases[] = {{65535, 255}, {257, 1}, {256, 0}, {0, 0}, {32896, 128}};
    for (const auto& [sample, expected] : cases)
    {
        std::shared_ptr<Tavlix::Layer<uint16_t>> layer = flatLayer<uint16_t>("L", 3, 2, sample);
        PreviewSize size{0, 0};
        const std::vector<uint8_t> rgba = previewOf(layer, size, 1920);
        ASSERT_EQ(rgba.size(), 3u * 2 * 4);
        EXPECT_EQ(rgba[0], expected) << sample;
        // Red and blue, bytes 0 and 2, are both checked.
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
        // Byte 1 is green; a flat layer has the same value in every channel.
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
    // The mask value 257*40 in a 300x100 group: fitted to 150 it halves to 150x50, and the
    // division by 257 gives grey level 40 in R, G and B.
    std::shared_ptr<Tavlix::Layer<uint16_t>> group = groupLayer<uint16_t>("G", uint16_t(257 * 40), 300, 100);
    PreviewSize size{0, 0};
    CallbackPayload payload;
    // Called directly, not through previewOf, so that the payload count can be checked: one
    // preview made.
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
    // A group without a mask and a section divider both yield an empty buffer, leave the size
    // untouched and are not counted in the payload.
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
    // The strip fits to 1280x0: the buffer is empty but the layer is still counted, unlike the
    // layers without a preview.
    std::shared_ptr<Tavlix::Layer<uint8_t>> layer = flatLayer<uint8_t>("Thin", 1281, 1, 50);
    PreviewSize size{0, 0};
    EXPECT_TRUE(GUI::generatePreview(layer, size, 1280, payload).empty());
    EXPECT_EQ(size, (PreviewSize{1280, 0}));
    EXPECT_EQ(payload.count, 1u);

    // A 1x3000 mask at 1920 gives a width of 1*1920/3000 = 0.64, truncated to 0, with the height
    // fitted to 1920; the count rises to 2.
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
    // Channel 0 holds the full 3x2 = 6 bytes, so the failure can only come from the absent planes,
    // which the error reports as size 0.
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
                    // Red and green have 3 samples but blue has 4.
                    GUI::interleavePixelsRGBA<uint8_t>(three, three, four, std::nullopt, 3, 1);
                }),
                HasSubstr("Unable to interleave channels that do not all have the same size"));
    EXPECT_THAT(PelloraTest::errorOf([&] {
                    // The colour planes agree but the 4-sample alpha does not; the optional alpha
                    // is held to the same size rule.
                    GUI::interleavePixelsRGBA<uint8_t>(three, three, three, std::span<const uint8_t>(four), 3, 1);
                }),
                HasSubstr("Unable to interleave channels that do not all have the same size"));
}

TEST(LayerPreview, InterleaveTakesAlphaOnlyWhenGiven)
{
    const std::vector<float> r{0.1f, 0.2f}, g{0.3f, 0.4f}, b{0.5f, 0.6f}, a{0.7f, 0.8f};
    // Without alpha each pixel gets 1.0 for float samples; 2x1 and 1x2 give the same interleaved
    // order for these two samples.
    EXPECT_EQ(GUI::interleavePixelsRGBA<float>(r, g, b, std::nullopt, 2, 1),
              (std::vector<float>{0.1f, 0.3f, 0.5f, 1.0f, 0.2f, 0.4f, 0.6f, 1.0f}));
    EXPECT_EQ(GUI::interleavePixelsRGBA<float>(r, g, b, std::span<const float>(a), 1, 2),
              (std::vector<float>{0.1f, 0.3f, 0.5f, 0.7f, 0.2f, 0.4f, 0.6f, 0.8f}));
    const std::vector<uint16_t> one{7};
    // For uint16 the filled-in alpha is 65535, the type's maximum.
    EXPECT_EQ(GUI::interleavePixelsRGBA<uint16_t>(one, one, one, std::nullopt, 1, 1), (std::vector<uint16_t>{7, 7, 7, 65535}));
}

// A cryptomatte group's mask covers only its object's box; the preview shows it in place
// within the group's rectangle, the rest in the mask's default colour.
TEST(LayerPreview, BoxMaskIsShownInPlaceWithinItsGroup)
{
    auto group = groupLayer<uint8_t>("G", uint8_t(200), 2, 2);
    // The group is enlarged to 6x4 after creation while its mask channel stays 2x2, so the mask
    // now covers only part of the group.
    group->m_Width = 6;
    group->m_Height = 4;
    Tavlix::LayerMaskChannel& mask = *group->m_LayerMask;
    // Pixels outside the box show this value, 0 here.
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
            // The inclusive bounds match the 2x2 box at columns 3-4 and rows 1-2.
            const bool inside = x >= 3 && x <= 4 && y >= 1 && y <= 2;
            EXPECT_EQ(rgba[(y * 6 + x) * 4], inside ? 200 : 0) << x << "," << y;
        }
    expectOpaque(rgba);
}

namespace
{
    // The group's whole plane with the box in place, resampled to `size` as an image layer's
    // planes are: what the preview of a box mask must look like.
    template <typename T>
    std::vector<uint8_t> resampledGroupPlane(const Tavlix::GroupLayer<T>& group, int64_t left, int64_t top, PreviewSize size)
    {
        // This reference builds the full group plane in memory, so it suits only the small groups
        // of these cases.
        const Tavlix::ImageChannel& channel = *group.m_LayerMask->channel;
        const std::vector<T> box = channel.getData<T>();
        // For uint8 the scale is 255/255 = 1 and for uint16 65535/255 = 257, so a defaultColor of
        // 255 becomes the type's maximum.
        const T outside = static_cast<T>(group.m_LayerMask->defaultColor * (std::numeric_limits<T>::max() / 255));
        std::vector<T> plane(std::size_t(group.m_Width) * group.m_Height, outside);
        for (int64_t y = 0; y < channel.m_Height; ++y)
            for (int64_t x = 0; x < channel.m_Width; ++x)
            {
                const int64_t gx = left + x, gy = top + y;
                // Box pixels falling outside the group are dropped.
                if (gx >= 0 && gy >= 0 && gx < int64_t(group.m_Width) && gy < int64_t(group.m_Height))
                    plane[std::size_t(gy) * group.m_Width + std::size_t(gx)] = box[std::size_t(y * channel.m_Width + x)];
            }
        std::vector<T> small(size.first * size.second);
        GUI::PixelBuffer<T> destination(std::span<T>(small), size, 1);
        // A single-channel resample of the reference plane to the preview size, through the same
        // PixelBuffer path an image layer's planes take.
        GUI::PixelBuffer<T>(std::span<T>(plane), {group.m_Width, group.m_Height}, 1).resample(destination);
        std::vector<uint8_t> grey(small.size());
        for (std::size_t i = 0; i < small.size(); ++i)
            grey[i] = static_cast<uint8_t>(small[i] / (std::numeric_limits<T>::max() / 255));
        return grey;
    }

    template <typename T>
    void expectBoxPreviewsLikeTheGroupPlane()
    {
        struct Case
        {
            const char* name;
            uint32_t groupWidth, groupHeight, boxWidth, boxHeight;
            int64_t left, top;
            uint8_t outside;
            std::size_t maxEdge;
        };
        // The cases cover a box inside the group, one flush with the bottom-right corner (150+50 =
        // 200, 80+40 = 120) with white around it, one at the origin with an uneven scale, a
        // portrait group, and one below the limit that is not resampled.
        const Case cases[] = {
            {"inside, halved", 200, 120, 40, 30, 70, 50, 0, 100},
            {"on the corner, white around", 200, 120, 50, 40, 150, 80, 255, 100},
            {"at the origin, odd scale", 301, 97, 33, 21, 0, 0, 0, 64},
            {"portrait", 90, 240, 30, 30, 11, 200, 0, 120},
            {"not downscaled", 60, 40, 10, 10, 25, 12, 0, 1920},
        };
        const T top = std::numeric_limits<T>::max();
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            // A gradient inside the box shows placement, scale and interpolation.
            auto group = boxMaskGroup<T>(c.groupWidth, c.groupHeight, c.boxWidth, c.boxHeight, c.left, c.top, c.outside,
                                         [&](uint32_t x, uint32_t y) {
                                             // Values run from top/4 at the box's first pixel
                                             // towards 3*top/4 at its far corner, so nothing
                                             // clips, and any error in placement or scale changes
                                             // the grey level.
                                             return static_cast<T>(top / 4 + (top / 2) * (x + y) / (c.boxWidth + c.boxHeight));
                                         });
            PreviewSize size{0, 0};
            const std::vector<uint8_t> rgba = previewOf<T>(group, size, c.maxEdge);
            PreviewSize expectedSize{c.groupWidth, c.groupHeight};
            // Mirrors the rule that a preview is fitted only when an edge exceeds maxEdge.
            if (c.maxEdge < c.groupWidth || c.maxEdge < c.groupHeight)
                GUI::fitPreviewSize(expectedSize, c.maxEdge);
            ASSERT_EQ(size, expectedSize);
            ASSERT_EQ(rgba.size(), size.first * size.second * 4);
            expectOpaque(rgba);
            const std::vector<uint8_t> expected = resampledGroupPlane(*group, c.left, c.top, size);
            int worst = 0;
            for (std::size_t i = 0; i < expected.size(); ++i)
            {
                // A mask preview is grey, so R, G and B must match.
                ASSERT_EQ(rgba[4 * i], rgba[4 * i + 1]);
                ASSERT_EQ(rgba[4 * i], rgba[4 * i + 2]);
                worst = std::max(worst, std::abs(int(rgba[4 * i]) - int(expected[i])));
            }
            // One grey level of slack allows for rounding differences between the two resampling
            // paths.
            EXPECT_LE(worst, 1);
        }
    }
}

// A box mask's preview is made at the preview's own size and looks as the resampled group would.
TEST(LayerPreview, BoxMaskPreviewLooksLikeItsResampledGroup)
{
    expectBoxPreviewsLikeTheGroupPlane<uint8_t>();
    expectBoxPreviewsLikeTheGroupPlane<uint16_t>();
}

// Holding the group's plane would take hundreds of gigabytes here: the preview's buffers follow
// the preview's pixels and the mask's box only.
TEST(LayerPreview, BoxMaskPreviewCostDoesNotFollowTheGroupSize)
{
    // A plane of 1000000x500000 would be half a trillion samples; the box is 4000x2000 at (500000,
    // 250000).
    const uint32_t groupWidth = 1000000, groupHeight = 500000;
    auto group = boxMaskGroup<uint8_t>(groupWidth, groupHeight, 4000, 2000, 500000, 250000, 0,
                                       [](uint32_t, uint32_t) { return uint8_t(180); });
    PreviewSize size{0, 0};
    const std::vector<uint8_t> rgba = previewOf<uint8_t>(group, size, 1000);
    // Fitting to 1000 scales by 1/1000, giving 1000x500.
    ASSERT_EQ(size, (PreviewSize{1000, 500}));
    ASSERT_EQ(rgba.size(), 1000u * 500 * 4);
    // The box lands at (500, 250), 4 x 2 preview pixels; the rest is the default colour.
    EXPECT_EQ(rgba[(251 * 1000 + 502) * 4], 180);
    EXPECT_EQ(rgba[(100 * 1000 + 100) * 4], 0);
    EXPECT_EQ(rgba[(251 * 1000 + 510) * 4], 0);

    // What the tree keeps of it: the grey levels of the pixels the box touches, one a pixel.
    CallbackPayload payload;
    // makeLayerPreview returns the compact form the tree stores, not the expanded RGBA buffer.
    const std::optional<GUI::LayerPreviewImage> kept = GUI::makeLayerPreview<uint8_t>(group, 1000, payload);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->size, (PreviewSize{1000, 500}));
    // Bounded by the box's 4x2 preview footprint plus three on each axis: at most 7x5 = 35 grey
    // levels.
    EXPECT_LE(kept->pixels.size(), (4u + 3) * (2u + 3));
    // rgba() expands the kept grey levels back into the same buffer that generatePreview returned.
    EXPECT_EQ(kept->rgba(), rgba);
}

// A mask whose byte size disagrees with its box is refused before it is read or placed.
TEST(LayerPreview, MaskOfTheWrongByteSizeIsRefusedBeforeItIsPlaced)
{
    // A 2x2 box holds 4 bytes; widening the channel to 3 makes the size check expect 3x2 = 6
    // bytes.
    auto group = boxMaskGroup<uint8_t>(6, 4, 2, 2, 3, 1, 0, [](uint32_t, uint32_t) { return uint8_t(200); });
    group->m_LayerMask->channel->m_Width = 3;
    PreviewSize size{0, 0};
    EXPECT_THAT(PelloraTest::errorOf([&] { previewOf<uint8_t>(group, size, 1920); }),
                HasSubstr("Unable to generate pixel buffer from buffer with size 4, instead expected 6 bytes (width: 3, "
                          "height: 2, channels: 1)"));
}
