/*
 * Tests building ImageLayer and GroupLayer from LayerParams and a map from channel index to sample
 * vector, which the params and planes helpers make. An image layer turns each index into a
 * ChannelKey for its colour mode and stores each plane as an ImageChannel. It rejects missing
 * colour channels, wrong sizes and unsupported modes with errors that quietErrorOf captures, and
 * warns through capturedOutput when it skips or moves a channel. Other cases cover a mask passed
 * in the data, Passthrough on an image layer, reading a channel by copy or by extraction, the size
 * and mask rules of groups, and the profiler records the layer code writes.
 */
#include "tavlix/model/GroupLayer.h"
#include "tavlix/model/ImageLayer.h"
#include "tavlix/model/Profiler.h"
#include "tavlix/model/tests/TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <vector>

using namespace Tavlix;
using namespace TavlixTest;

namespace
{
using Data = std::unordered_map<int16_t, std::vector<float>>;

// Every test starts from these values: a layer named "Beauty", in RGB unless told otherwise, with
// every other field at its default.
LayerParams<float> params(uint32_t width, uint32_t height, ColorMode mode = ColorMode::RGB)
{
    LayerParams<float> p;
    p.name = "Beauty";
    p.width = width;
    p.height = height;
    p.colorMode = mode;
    return p;
}

// Each plane is filled with index + 0.5, so a plane read back names its index: 1 gives 1.5 and -2
// gives -1.5.
Data planes(std::initializer_list<int16_t> indices, std::size_t samples)
{
    Data data;
    for (int16_t index : indices)
        data[index] = std::vector<float>(samples, static_cast<float>(index) + 0.5f);
    return data;
}
} // namespace

// Planes given as 2, 1, -1, 0 must come out as -1, 0, 1, 2, each keyed by the ID its index has in
// RGB, and each channel defaults to ZipPrediction.
TEST(ImageLayer, ChannelsComeOutInAscendingIndexOrder)
{
    auto p = params(4, 4);
    Data data = planes({2, 1, -1, 0}, 16);
    ImageLayer<float> layer(std::move(data), p);

    std::vector<ChannelKey> keys;
    for (const auto& [key, channel] : layer.m_ImageData)
    {
        keys.push_back(key);
        EXPECT_EQ(channel->m_ChannelKey, key);
        EXPECT_EQ(channel->m_Compression, Compression::ZipPrediction);
    }
    const std::vector<ChannelKey> expected = {
        {ChannelID::TransparencyMask, -1}, {ChannelID::Red, 0}, {ChannelID::Green, 1}, {ChannelID::Blue, 2}};
    EXPECT_EQ(keys, expected);
    // The caller's vectors were moved out.
    for (const auto& [index, samples] : data)
        EXPECT_TRUE(samples.empty()) << index;
    // Passing true copies the plane, and index 1 reads back as 1.5 in every sample.
    EXPECT_EQ(layer.getChannel(1, true), std::vector<float>(16, 1.5f));
}

TEST(ImageLayer, ConstructorChecks)
{
    ThresholdGuard guard(2);
    // Each case names the error it must raise; a transparency mask at -1 does not stand in for a
    // missing green.
    struct Case
    {
        const char* name;
        ColorMode mode;
        std::initializer_list<int16_t> indices;
        std::size_t samples;
        const char* message;
    };
    const Case cases[] = {
        {"no red", ColorMode::RGB, {1, 2}, 16, "[ImageLayer]   For RGB ColorMode R, G and B channels need to be specified"},
        {"no green", ColorMode::RGB, {0, 2, -1}, 16, "For RGB ColorMode R, G and B channels need to be specified"},
        {"no blue", ColorMode::RGB, {0, 1}, 16, "For RGB ColorMode R, G and B channels need to be specified"},
        {"no black", ColorMode::CMYK, {0, 1, 2}, 16, "For CMYK ColorMode C, M, Y and K channels need to be specified"},
        {"no gray", ColorMode::Grayscale, {-1}, 16, "For Grayscale ColorMode Gray channel needs to be specified"},
        {"Lab", ColorMode::Lab, {0}, 16, "No suitable conversion found for the given index 0 and colormode Lab"},
        // The size check runs inside the parallel creation and must reach us as that error.
        {"too few samples", ColorMode::RGB, {0, 1, 2}, 15,
         "[ImageLayer]   Size of ImageChannel does not match the size of width * height, got 15 but expected 16."},
        {"too many samples", ColorMode::RGB, {0, 1, 2}, 17,
         "provided imageData does not match the expected size of 16 but is instead 17"},
    };
    for (const Case& c : cases)
    {
        auto p = params(4, 4, c.mode);
        Data data = planes(c.indices, c.samples);
        // data is moved in inside the lambda, and quietErrorOf returns the captured error text,
        // empty when construction succeeds.
        const std::string message = quietErrorOf([&] { ImageLayer<float> layer(std::move(data), p); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
}

// A width over 300,000 fails in the channel constructor, and that message must still appear in
// what the layer's caller sees.
TEST(ImageLayer, OversizedLayerErrorReachesCaller)
{
    ThresholdGuard guard(2);
    auto p = params(300001, 1);
    Data data = planes({0, 1, 2}, 300001);
    EXPECT_NE(quietErrorOf([&] { ImageLayer<float> layer(std::move(data), p); })
                  .find("Photoshop channels can be 300,000 pixels wide, got 300001 instead"),
              std::string::npos);
}

// Index 3 has no colour in RGB, so it is dropped with a warning instead of becoming a Custom
// channel, leaving three channels.
TEST(ImageLayer, ExtraColourChannelIsSkippedWithWarning)
{
    ThresholdGuard guard(-1);
    auto p = params(2, 2);
    Data data = planes({0, 1, 2, 3}, 4);
    std::unique_ptr<ImageLayer<float>> layer;
    const std::string out = capturedOutput([&] { layer = std::make_unique<ImageLayer<float>>(std::move(data), p); });
    EXPECT_NE(out.find("Unable to construct channel with index 3 as it is not valid for the 'RGB' colormode. Skipping "
                       "creation of this channel"),
              std::string::npos)
        << out;
    EXPECT_EQ(layer->m_ImageData.size(), 3u);
}

// Index -2 in the data is moved into p.mask and becomes m_LayerMask, keyed UserSuppliedLayerMask
// at -2, instead of staying in m_ImageData.
TEST(ImageLayer, MaskInDataMovesIntoParams)
{
    ThresholdGuard guard(-1);
    auto p = params(2, 2);
    Data data = planes({0, 1, 2, -2}, 4);
    std::unique_ptr<ImageLayer<float>> layer;
    const std::string out = capturedOutput([&] { layer = std::make_unique<ImageLayer<float>>(std::move(data), p); });
    EXPECT_NE(out.find("Forwarding mask channel passed as part of image data to m_LayerMask"), std::string::npos);
    // The constructor writes the mask back into the caller's params, so p is read after
    // construction.
    ASSERT_TRUE(p.mask.has_value());
    EXPECT_EQ(*p.mask, std::vector<float>(4, -1.5f));
    EXPECT_EQ(layer->m_ImageData.count({ChannelID::UserSuppliedLayerMask, -2}), 0u);
    ASSERT_TRUE(layer->m_LayerMask.has_value());
    EXPECT_EQ(layer->m_LayerMask->channel->m_ChannelKey, (ChannelKey{ChannelID::UserSuppliedLayerMask, -2}));
    EXPECT_EQ(layer->getChannel(-2, true), std::vector<float>(4, -1.5f));

    // A mask in both places is refused.
    ThresholdGuard errors(2);
    // A mask given both in params and as index -2 is an error, not one source silently winning.
    auto both = params(2, 2);
    both.mask = std::vector<float>(4, 1.0f);
    Data again = planes({0, 1, 2, -2}, 4);
    EXPECT_NE(quietErrorOf([&] { ImageLayer<float> twice(std::move(again), both); })
                  .find("Got mask from both the ImageData as index -2 and as part of the layer parameter, please only "
                        "pass it as one of these"),
              std::string::npos);
}

// An image layer given Passthrough falls back to Normal with a warning, while a group keeps
// Passthrough.
TEST(ImageLayer, PassthroughIsForGroupsOnly)
{
    ThresholdGuard guard(-1);
    auto p = params(1, 1);
    p.blendMode = BlendMode::Passthrough;
    Data data = planes({0, 1, 2}, 1);
    std::unique_ptr<ImageLayer<float>> layer;
    const std::string out = capturedOutput([&] { layer = std::make_unique<ImageLayer<float>>(std::move(data), p); });
    EXPECT_EQ(layer->m_BlendMode, BlendMode::Normal);
    EXPECT_NE(out.find("The Passthrough blend mode is reserved for groups, defaulting to 'Normal'"), std::string::npos);

    // A group with zero width and height and no mask is accepted.
    auto g = params(0, 0);
    g.blendMode = BlendMode::Passthrough;
    GroupLayer<float> group(g, false);
    EXPECT_EQ(group.m_BlendMode, BlendMode::Passthrough);
}

// Position, opacity and visibility come from params, and centerX -4 is also copied to each
// channel.
TEST(ImageLayer, GetChannelCopiesOrExtracts)
{
    ThresholdGuard guard(2);
    auto p = params(3, 1);
    p.centerX = -4;
    p.opacity = 128;
    p.visible = false;
    Data data = planes({0, 1, 2}, 3);
    ImageLayer<float> layer(std::move(data), p);
    EXPECT_EQ(layer.m_CenterX, -4.0f);
    EXPECT_EQ(layer.m_Opacity, 128);
    EXPECT_FALSE(layer.m_IsVisible);
    EXPECT_EQ(layer.m_ImageData.begin()->second->m_CenterX, -4.0f);

    // The copy leaves the data in place, so the extraction after it still works; a second
    // extraction then fails with the freed message.
    EXPECT_EQ(layer.getChannel(0, true), std::vector<float>(3, 0.5f));
    EXPECT_EQ(layer.getChannel(0, false), std::vector<float>(3, 0.5f));
    EXPECT_NE(quietErrorOf([&] { layer.getChannel(0, false); })
                  .find("Data was already freed, cannot extract it anymore"),
              std::string::npos);

    ThresholdGuard warnings(-1);
    // A missing channel or mask returns an empty vector with a warning, replacing what the vector
    // held before.
    std::vector<float> missing{1.0f};
    const std::string out = capturedOutput([&] { missing = layer.getChannel(5, true); });
    EXPECT_TRUE(missing.empty());
    EXPECT_NE(out.find("[ImageLayer]   Unable to find channel in ImageData, returning an empty vector"), std::string::npos);
    const std::string noMask = capturedOutput([&] { missing = layer.getMaskData(true); });
    EXPECT_TRUE(missing.empty());
    EXPECT_NE(noMask.find("[Layer]        Layer doesnt have a mask channel, returning an empty vector<T>"),
              std::string::npos);
}

// A group needs a mask for any non-zero size, and a mask needs a matching non-zero size: width 100
// with no mask fails, and so does an empty mask with size left at 0.
TEST(GroupLayer, SizeNeedsAMask)
{
    ThresholdGuard guard(2);
    LayerParams<uint8_t> sized;
    sized.width = 100;
    EXPECT_NE(quietErrorOf([&] { GroupLayer<uint8_t> group(sized, false); })
                  .find("[GroupLayer]   Non-zero height or width passed but no mask specified. Got {width: 100, "
                        "height: 0} but expected {0, 0}"),
              std::string::npos);

    LayerParams<uint8_t> emptyMask;
    emptyMask.mask = std::vector<uint8_t>{};
    EXPECT_NE(quietErrorOf([&] { GroupLayer<uint8_t> group(emptyMask, false); })
                  .find("Mask parameter specified but width and height are not set to the masks' dimensions"),
              std::string::npos);

    LayerParams<uint8_t> masked;
    masked.width = 64;
    masked.height = 32;
    masked.centerY = 3;
    masked.mask = std::vector<uint8_t>(64 * 32, 200);
    // The second constructor argument sets m_IsCollapsed.
    GroupLayer<uint8_t> group(masked, true);
    EXPECT_TRUE(group.m_IsCollapsed);
    ASSERT_TRUE(group.m_LayerMask.has_value());
    const ImageChannel& mask = *group.m_LayerMask->channel;
    EXPECT_EQ(mask.m_Width, 64);
    EXPECT_EQ(mask.m_Height, 32);
    EXPECT_EQ(mask.m_CenterY, 3.0f);
    // A group's mask gets a default colour of 255 and no density.
    EXPECT_EQ(group.m_LayerMask->defaultColor, 255);
    EXPECT_FALSE(group.m_LayerMask->density.has_value());
    // Copied, not moved: the caller keeps its mask.
    EXPECT_EQ(masked.mask->size(), 64u * 32u);
    EXPECT_EQ(group.getMaskData(false), std::vector<uint8_t>(64 * 32, 200));
}

// Every profiler record written while building and reading these layers must carry the literal
// name __FUNCTION__.
TEST(LayerProfiling, WholeFunctionScopesShareOneName)
{
    std::ostringstream sink;
    Tavlix::Profiler::getInstance().setSinkForTesting(&sink);
    {
        auto p = params(2, 2);
        ImageLayer<float> layer(planes({0, 1, 2}, 4), p);
        layer.getChannel(0, true);
        layer.getChannel(1, false);
        LayerParams<float> groupParams;
        GroupLayer<float> group(groupParams, false);
    }
    // The sink is reset before the stream is destroyed, so later tests do not write into it.
    Tavlix::Profiler::getInstance().setSinkForTesting(nullptr);

    // The layer, its three channels, one copied read, one extraction (with its read), the group.
    const std::string text = sink.str();
    const std::string name = R"("name":"__FUNCTION__")";
    std::size_t named = 0;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
        ++named;
    // Counting opening braces counts records, so equal counts mean no record lacks that name.
    EXPECT_EQ(named, static_cast<std::size_t>(std::count(text.begin(), text.end(), '{'))) << text;
    EXPECT_EQ(named, 8u) << text;
}
