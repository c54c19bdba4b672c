#include "core/input/BitDepth.h"
#include "core/input/ImageFile.h"

#include "core/input/tests/InputTestSupport.h"
#include "tavlix/model/GroupLayer.h"
#include "tavlix/model/ImageLayer.h"
#include "fixtures/FixtureWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>

using PelloraTest::LogCapture;

namespace fs = std::filesystem;
using Fixtures::Layout;
using Fixtures::Sample;
using namespace std::string_literals;

namespace
{
class LoadChildren : public FactoryPreferences
{
protected:
    void SetUp() override
    {
        FactoryPreferences::SetUp();
        // Exact pixel checks: no colour management unless a test asks for it.
        for (auto& [name, aov] : prefs().aovs)
            aov.ColorManage = false;
    }

    template <typename T>
    std::vector<LayerEntry<T>> load(const fs::path& file)
    {
        const auto files = collect_image_files<T>(file, false);
        EXPECT_EQ(files.size(), 1u);
        return files.at(0)->load_children();
    }

    PelloraTest::TempDir folder;
};

template <typename T>
std::shared_ptr<Tavlix::ImageLayer<T>> imageOf(const LayerEntry<T>& entry)
{
    return std::get<std::shared_ptr<Tavlix::ImageLayer<T>>>(entry.layer);
}

template <typename T>
std::vector<int16_t> channelIndices(const Tavlix::ImageLayer<T>& layer)
{
    std::vector<int16_t> indices;
    for (const auto& [key, channel] : layer.m_ImageData)
        indices.push_back(key.index);
    return indices;
}

// The fixture samples of a channel as the document holds them after reading as S.
template <typename T, typename S>
std::vector<T> expectedPlane(const Fixtures::Image& image, const std::string& channel)
{
    const auto& samples = image.samples(channel);
    std::vector<S> read(samples.begin(), samples.end());
    return convertDepth<T, S>(read, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height));
}

// The premultiplied samples of a colour channel made straight as the reader makes them (divided
// by the alpha in S, 0 where the alpha is 0), as the document holds them.
template <typename T, typename S>
std::vector<T> expectedStraight(const Fixtures::Image& image, const std::string& channel, const std::string& alpha)
{
    const auto& colour = image.samples(channel);
    const auto& alphas = image.samples(alpha);
    std::vector<S> read(colour.size());
    for (std::size_t i = 0; i < colour.size(); ++i)
    {
        const float a = static_cast<float>(static_cast<S>(alphas[i]));
        read[i] = a > 0.0f ? static_cast<S>(static_cast<float>(static_cast<S>(colour[i])) / a) : static_cast<S>(0.0f);
    }
    return convertDepth<T, S>(read, static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height));
}
} // namespace

TEST_F(LoadChildren, AlphaHandlingModes)
{
    // Premultiplied colour over an alpha that is clear, partial and opaque.
    Fixtures::Image image(5, 3);
    const std::vector<float> alphas = {0.0f, 0.25f, 1.0f, 0.5f, 0.0f, 0.8f, 1.0f, 0.1f, 0.6f, 1.0f, 0.3f, 0.0f, 0.9f, 0.05f, 0.7f};
    for (const char* channel : {"R", "G", "B"})
    {
        std::vector<float> premultiplied;
        for (std::size_t i = 0; i < alphas.size(); ++i)
            premultiplied.push_back(alphas[i] * (0.1f + 0.05f * static_cast<float>(i) + 0.2f * (channel[0] == 'G')));
        image.addChannel(channel, Sample::Half, premultiplied);
    }
    image.addChannel("A", Sample::Half, alphas);
    Fixtures::writeImage(folder / "beauty.exr", image);
    const auto alpha = expectedPlane<uint16_t, half>(image, "A");

    struct Case
    {
        Enum::AlphaHandling handling;
        std::vector<int16_t> channels;
        bool mask;
        bool disabled;
    };
    const Case cases[] = {
        {Enum::AlphaHandling::Ignore, {0, 1, 2}, false, false},
        {Enum::AlphaHandling::Alpha, {-1, 0, 1, 2}, false, false},
        {Enum::AlphaHandling::Mask, {0, 1, 2}, true, false},
        {Enum::AlphaHandling::MaskDisabled, {0, 1, 2}, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(kAlphaHandlingToName.at(c.handling));
        prefs().settings.AlphaHandling = c.handling;
        const auto entries = load<uint16_t>(folder / "beauty.exr");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].aovKey, (AOVKey{Enum::AOVType::LrBeauty, "Beauty"}));
        const auto layer = imageOf(entries[0]);
        EXPECT_EQ(layer->m_LayerName, "beauty..exr");
        EXPECT_EQ(channelIndices(*layer), c.channels);
        // Where the alpha becomes the transparency or the mask, the colour beside it is straight;
        // dropped, it leaves the colour as rendered.
        for (const char* channel : {"R", "G", "B"})
        {
            const int16_t index = static_cast<int16_t>(std::string("RGB").find(channel[0]));
            EXPECT_EQ(layer->getChannel(index, true),
                      c.handling == Enum::AlphaHandling::Ignore ? (expectedPlane<uint16_t, half>(image, channel))
                                                                : (expectedStraight<uint16_t, half>(image, channel, "A")))
                << channel;
        }
        EXPECT_EQ(layer->m_LayerMask.has_value(), c.mask);
        if (c.mask)
        {
            EXPECT_EQ(layer->m_LayerMask->disabled, c.disabled);
            EXPECT_EQ(layer->getMaskData(true), alpha);
        }
        if (c.handling == Enum::AlphaHandling::Alpha)
        {
            EXPECT_EQ(layer->getChannel(-1, true), alpha);
        }
    }

    // An alpha named after its layer ("diffuse.A", "C.a", "Beauty.alpha") is its pass's
    // alpha, handled as the setting says. A pass without alpha gets no mask, disabled or not.
    Fixtures::writePass(folder.path(), "plain.exr", 5, 3, Layout::RGB, Sample::Half);
    for (const std::string layerName : {"diffuse", "C", "Beauty"})
        for (const std::string alphaName : {"A", "a", "alpha"})
        {
            SCOPED_TRACE(layerName + "." + alphaName);
            Fixtures::Image prefixed(5, 3);
            for (const char* colour : {"R", "G", "B"})
                prefixed.addChannel(layerName + "." + colour, Sample::Half, {}, colour[0]);
            prefixed.addChannel(layerName + "." + alphaName, Sample::Half, image.samples("A"));
            Fixtures::writeImage(folder / "shot.exr", prefixed);
            for (const auto handling : {Enum::AlphaHandling::Alpha, Enum::AlphaHandling::MaskDisabled})
            {
                prefs().settings.AlphaHandling = handling;
                const auto layer = imageOf(load<uint16_t>(folder / "shot.exr").at(0));
                if (handling == Enum::AlphaHandling::Alpha)
                {
                    EXPECT_EQ(channelIndices(*layer), (std::vector<int16_t>{-1, 0, 1, 2}));
                    EXPECT_EQ(layer->getChannel(-1, true), alpha);
                    EXPECT_FALSE(layer->m_LayerMask.has_value());
                }
                else
                {
                    EXPECT_EQ(channelIndices(*layer), (std::vector<int16_t>{0, 1, 2}));
                    ASSERT_TRUE(layer->m_LayerMask.has_value());
                    EXPECT_TRUE(layer->m_LayerMask->disabled);
                    EXPECT_EQ(layer->getMaskData(true), alpha);
                }
                EXPECT_FALSE(imageOf(load<uint16_t>(folder / "plain.exr").at(0))->m_LayerMask.has_value());
            }
        }
}

TEST_F(LoadChildren, HalfAndFloatFilesGiveTheSamePixels)
{
    Fixtures::Image halfImage(7, 5), floatImage(7, 5);
    halfImage.addPass("", Layout::RGB, Sample::Half);
    floatImage.addPass("", Layout::RGB, Sample::Float);
    Fixtures::writeImage(folder / "half.exr", halfImage);
    Fixtures::writeImage(folder / "float.exr", floatImage);

    const auto fromHalf = load<uint8_t>(folder / "half.exr");
    const auto fromFloat = load<uint8_t>(folder / "float.exr");
    ASSERT_EQ(fromHalf.size(), 1u);
    ASSERT_EQ(fromFloat.size(), 1u);
    for (int16_t c = 0; c < 3; ++c)
    {
        EXPECT_EQ(imageOf(fromHalf[0])->getChannel(c, true), (expectedPlane<uint8_t, half>(halfImage, "RGB"s.substr(c, 1))));
        EXPECT_EQ(imageOf(fromFloat[0])->getChannel(c, true), (expectedPlane<uint8_t, float>(floatImage, "RGB"s.substr(c, 1))));
    }

    // 32-bit documents keep the float samples themselves.
    const auto wide = load<float>(folder / "float.exr");
    EXPECT_EQ(imageOf(wide[0])->getChannel(2, true), floatImage.samples("B"));
}

// Channels that are not neighbours in the file, read in strips over more than one strip of rows,
// each plane in the order the pass lists its channels, whatever their order in the file.
TEST_F(LoadChildren, NonContiguousChannelsReadInListOrder)
{
    // File order: R G B A Z diffuse.R diffuse.G diffuse.B
    const std::vector<std::pair<std::vector<std::string>, std::vector<uint64_t>>> lists = {
        {{"G", "Z", "diffuse.B"}, {1, 4, 7}},
        {{"diffuse.B", "G", "Z"}, {7, 1, 4}},
    };
    for (const int tileSize : {0, 32})
        for (const auto& [names, indices] : lists)
        {
            SCOPED_TRACE(tileSize);
            SCOPED_TRACE(names.front());
            Fixtures::Image image(5, 150);
            image.tileSize = tileSize;
            image.addPass("", Layout::RGBA, Sample::Half, 0)
                .addPass("", Layout::Z, Sample::Half, 9)
                .addPass("diffuse", Layout::RGB, Sample::Half, 20);
            Fixtures::writeImage(folder / "shot.exr", image);

            auto input = OIIO::ImageInput::open((folder / "shot.exr").string());
            ASSERT_TRUE(input);
            ImageAOV<float> aov({Enum::AOVType::LrDifference, "Difference"}, "picked", "shot", ChannelStructure::RGB,
                                names, std::nullopt, input->spec());
            ASSERT_EQ(aov.channel_indices, indices);

            std::vector<LayerEntry<float>> out;
            read_aov<float, half>(*input, aov_channel_format(input->spec(), aov.channel_indices), aov, out);
            ASSERT_EQ(out.size(), 1u);
            const auto layer = imageOf(out[0]);
            for (int16_t c = 0; c < 3; ++c)
                EXPECT_EQ(layer->getChannel(c, true), (expectedPlane<float, half>(image, names[c]))) << names[c];
            EXPECT_EQ(aov.layers.size(), 1u); // the pass keeps its entries
        }
}

// A bare alpha joined to the beauty's colour channels lies before them in the file; it is
// still the layer's alpha, handled as the setting says.
TEST_F(LoadChildren, BareAlphaJoinedToTheBeautyIsItsAlpha)
{
    Fixtures::Image image(5, 3);
    image.addChannel("Ci.r", Sample::Half, {}, 1)
        .addChannel("Ci.g", Sample::Half, {}, 2)
        .addChannel("Ci.b", Sample::Half, {}, 3)
        .addChannel("a", Sample::Half, {}, 4)
        .addPass("diffuse", Layout::RGB, Sample::Half, 10);
    Fixtures::writeImage(folder / "shot.exr", image);
    prefs().aovs.at("Beauty").Match = {"Ci"};

    for (const auto handling : {Enum::AlphaHandling::Alpha, Enum::AlphaHandling::Mask})
    {
        SCOPED_TRACE(kAlphaHandlingToName.at(handling));
        prefs().settings.AlphaHandling = handling;
        const auto entries = load<uint16_t>(folder / "shot.exr");
        ASSERT_EQ(entries.size(), 2u);
        const auto& beauty = *std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
            return entry.aovKey.type == Enum::AOVType::LrBeauty;
        });
        const auto layer = imageOf(beauty);
        EXPECT_EQ(layer->m_LayerName, "shot.Ci.exr");
        for (int16_t c = 0; c < 3; ++c)
            EXPECT_EQ(layer->getChannel(c, true), (expectedStraight<uint16_t, half>(image, "Ci."s + "rgb"[c], "a")));
        const auto alpha = expectedPlane<uint16_t, half>(image, "a");
        if (handling == Enum::AlphaHandling::Alpha)
        {
            EXPECT_EQ(channelIndices(*layer), (std::vector<int16_t>{-1, 0, 1, 2}));
            EXPECT_EQ(layer->getChannel(-1, true), alpha);
        }
        else
        {
            EXPECT_EQ(channelIndices(*layer), (std::vector<int16_t>{0, 1, 2}));
            EXPECT_EQ(layer->getMaskData(true), alpha);
        }
    }
}

TEST_F(LoadChildren, DataWindowInsideDisplayWindow)
{
    for (const int tileSize : {0, 16})
    {
        SCOPED_TRACE(tileSize);
        Fixtures::Image image(40, 20);
        image.originX = 3;
        image.originY = 2;
        image.displayWidth = 64;
        image.displayHeight = 64;
        image.tileSize = tileSize;
        image.addPass("", Layout::RGB, Sample::Half);
        Fixtures::writeImage(folder / "window.exr", image);

        const auto entries = load<float>(folder / "window.exr");
        ASSERT_EQ(entries.size(), 1u);
        const auto layer = imageOf(entries[0]);
        EXPECT_EQ(layer->m_Width, 40u);
        EXPECT_EQ(layer->m_Height, 20u);
        EXPECT_EQ(layer->getChannel(1, true), (expectedPlane<float, half>(image, "G")));
    }
}

TEST_F(LoadChildren, BadPassesAreSkippedOthersLoad)
{
    struct Case
    {
        const char* label;
        std::function<void(Fixtures::Image&)> addBadPass;
        std::string error;
    };
    const Case cases[] = {
        {"mixed channel formats",
         [](Fixtures::Image& image) {
             image.addChannel("mix.R", Sample::Half).addChannel("mix.G", Sample::Float).addChannel("mix.B", Sample::Half);
         },
         "Mismatch in bit-depth of sub-channels found, aborting parsing."},
        {"integer channels", [](Fixtures::Image& image) { image.addPass("mix", Layout::RGB, Sample::UInt32); },
         "Unsupported bit-depth encountered for aov 'shot.mix.exr', we only support float16 and float32 input files "
         "at the moment"},
        {"Z depth of three channels",
         [](Fixtures::Image& image) {
             prefs().aovs.insert_or_assign("Depth", makeAOVPreference("LrZDepth", "BlNormal", false, {"mix"}, "Depth"));
             image.addPass("mix", Layout::RGB, Sample::Half);
         },
         "ZDepth contained more than one channel, skipping layer 'shot.mix.exr'"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Fixtures::Image image(4, 4);
        image.addPass("", Layout::RGB, Sample::Half);
        c.addBadPass(image);
        Fixtures::writeImage(folder / "shot.exr", image);

        LogCapture log;
        const auto entries = load<uint16_t>(folder / "shot.exr");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(imageOf(entries[0])->m_LayerName, "shot..exr");
        // A pass left out is a Warning: the run goes on.
        EXPECT_TRUE(log.has(LogLevel::Warning, c.error));
        EXPECT_EQ(log.count(LogLevel::Error, ""), 0);
        EXPECT_EQ(log.count(LogLevel::Warning,
                            fmt::format("Unable to parse AOV 'shot.mix.exr' in file '{}'. Skipping the loading of it",
                                        (folder / "shot.exr").string())),
                  1);
        restore();
        for (auto& [name, aov] : prefs().aovs)
            aov.ColorManage = false;
    }
}

// A file cut short still opens, but its pixels cannot be read, whatever the format and however
// the reader reports it (a zip TIFF decodes what is left and only reports the error): no layer is
// made from it, never black rows. A file of light passes is left out with a Warning; one that
// holds the beauty ends the stack with an Error naming the file when no beauty is read.
TEST_F(LoadChildren, TruncatedFileWritesNothingBlack)
{
    struct Case
    {
        std::string file;
        bool beauty;
        Sample sample;
    };
    prefs().settings.setFileExtensions({".exr", ".tif"});
    const std::vector<Case> cases = {
        {"shot.Diffuse.exr", false, Sample::Half},
        {"shot.Diffuse.tif", false, Sample::Float},
        {"shot.exr", true, Sample::Half},
        {"shot.tif", true, Sample::Float},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const fs::path path = folder / c.file;
        Fixtures::Image image(64, 64);
        image.pattern = Fixtures::Pattern::Render;
        image.addPass("", Layout::RGBA, c.sample, 3);
        if (c.beauty && path.extension() == ".exr")
            image.addPass("diffuse", Layout::RGB, c.sample, 7);
        Fixtures::writeImage(path, image);
        const auto files = collect_image_files<uint16_t>(path, false);
        ASSERT_EQ(files.size(), 1u);
        ASSERT_FALSE(files[0]->children.empty());

        Fixtures::truncateFile(path, fs::file_size(path) / 2);
        LogCapture log;
        const auto entries = files[0]->load_children();
        EXPECT_FALSE(files[0]->beautyRead);
        EXPECT_EQ(log.count(LogLevel::Error), 0);
        if (c.beauty)
        {
            EXPECT_TRUE(files[0]->beautyFailure.starts_with("its pass '")) << files[0]->beautyFailure;
            EXPECT_THROW(endIfBeautyUnread(files), StackLoadEnded);
            EXPECT_TRUE(log.has(LogLevel::Error, "Unable to read the beauty of the stack from '" + path.string() + "'"));
        }
        else
        {
            EXPECT_TRUE(entries.empty());
            EXPECT_TRUE(files[0]->beautyFailure.empty());
            EXPECT_EQ(log.count(LogLevel::Warning, "Unable to read the channels of aov"), 1);
            EXPECT_EQ(log.count(LogLevel::Warning, "Skipping the loading of it"), 1);
            EXPECT_NO_THROW(endIfBeautyUnread(files));
        }
        for (const auto& child : files[0]->children)
            EXPECT_TRUE(child.layers.empty());
        fs::remove(path);
    }
}

// A file that cannot be opened any more (removed after it was listed) is left out like a damaged
// one; when it holds the beauty, the stack ends (no other beauty is read).
TEST_F(LoadChildren, FileGoneAfterListingIsLeftOutUnlessItIsTheBeauty)
{
    for (const std::string name : {"shot.Diffuse.exr", "shot.exr"})
    {
        SCOPED_TRACE(name);
        Fixtures::writePass(folder.path(), name, 4, 4, Layout::RGB, Sample::Half);
        const auto files = collect_image_files<uint16_t>(folder / name, false);
        ASSERT_EQ(files.size(), 1u);
        fs::remove(folder / name);
        LogCapture log;
        const std::string file = "'" + (folder / name).string() + "'";
        EXPECT_TRUE(files[0]->load_children().empty());
        EXPECT_EQ(log.count(LogLevel::Error), 0);
        const std::string warning = "Skipping file " + file + ", it cannot be opened: No such file or directory";
        if (name == "shot.exr")
        {
            // Its one line is the Error.
            EXPECT_THROW(endIfBeautyUnread(files), StackLoadEnded);
            EXPECT_TRUE(log.has(LogLevel::Error, "Unable to read the beauty of the stack from " + file +
                                                     " (it cannot be opened: No such file or directory)"));
            EXPECT_FALSE(log.has(LogLevel::Warning, warning));
        }
        else
        {
            EXPECT_TRUE(log.has(LogLevel::Warning, warning));
            EXPECT_NO_THROW(endIfBeautyUnread(files));
        }
    }
}

TEST_F(LoadChildren, DepthAndUnknownLayouts)
{
    Fixtures::Image image(6, 2);
    image.addPass("", Layout::Z, Sample::Float, 3)
        .addPass("two", Layout::Unknown, Sample::Float, 5)
        .addChannel("five.P", Sample::Float, {}, 40)
        .addChannel("five.Q", Sample::Float, {}, 41)
        .addChannel("five.S", Sample::Float, {}, 42)
        .addChannel("five.U", Sample::Float, {}, 43)
        .addChannel("five.W", Sample::Float, {}, 44)
        .addPass("pos", Layout::XYZ, Sample::Float, 50);
    Fixtures::writeImage(folder / "shot.exr", image);
    prefs().aovs.at("Rest").ColorManage = true; // a one-channel pass cannot be colour-managed

    LogCapture log;
    const auto entries = load<float>(folder / "shot.exr");
    ASSERT_EQ(entries.size(), 4u); // Z, five, pos, two (file order)

    const auto depth = imageOf(entries[0]);
    EXPECT_EQ(channelIndices(*depth), (std::vector<int16_t>{0, 1, 2}));
    for (int16_t c = 0; c < 3; ++c)
        EXPECT_EQ(depth->getChannel(c, true), image.samples("Z"));
    // A pass that is no colour is said to be so once, at Info; never an Error in a read that succeeds.
    EXPECT_EQ(log.count(LogLevel::Info, "AOV 'shot..exr' has 1 channel, it is not colour-managed"), 1);
    EXPECT_EQ(log.count(LogLevel::Info, "AOV 'shot.two.exr' has 2 channels, it is not colour-managed"), 1);
    EXPECT_EQ(log.count(LogLevel::Warning, "Unable to apply color transform"), 0);
    EXPECT_EQ(log.count(LogLevel::Error), 0);

    const auto five = imageOf(entries[1]);
    EXPECT_EQ(five->getChannel(2, true), image.samples("five.S"));
    EXPECT_EQ(log.count(LogLevel::Warning, "Discarding channel [3: 'five.U'] because it exceeds the the maximum index of 2 "
                                           "for unknown data."),
              1);
    EXPECT_EQ(log.count(LogLevel::Warning, "Discarding channel [4: 'five.W']"), 1);

    const auto pos = imageOf(entries[2]);
    EXPECT_EQ(channelIndices(*pos), (std::vector<int16_t>{0, 1, 2}));
    EXPECT_EQ(pos->getChannel(0, true), image.samples("pos.X"));
    EXPECT_EQ(pos->getChannel(2, true), image.samples("pos.Z"));

    const auto two = imageOf(entries[3]);
    EXPECT_EQ(two->getChannel(0, true), image.samples("two.U"));
    EXPECT_EQ(two->getChannel(1, true), image.samples("two.V"));
    EXPECT_EQ(two->getChannel(2, true), image.samples("two.V"));

    // An unknown pass without planes makes nothing and keeps the entries it had.
    const auto files = collect_image_files<float>(folder / "shot.exr", false);
    auto& aov = files[0]->children[1];
    aov.layers = entries;
    std::vector<std::vector<float>> none;
    EXPECT_TRUE(aov.process_data(none).empty());
    EXPECT_EQ(aov.layers.size(), entries.size());
    EXPECT_TRUE(log.has(LogLevel::Warning, "Empty image data encountered while parsing AOV 'shot.five.exr'. Skipping this aov"));
}

TEST_F(LoadChildren, ReadingTwiceMakesNewLayersWithEqualContent)
{
    Fixtures::writePass(folder.path(), "beauty.exr", 3, 3, Layout::RGB, Sample::Half);
    const auto files = collect_image_files<uint8_t>(folder / "beauty.exr", false);
    const auto first = files[0]->load_children();
    const auto second = files[0]->load_children();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(imageOf(first[0]), imageOf(second[0]));
    EXPECT_EQ(imageOf(first[0])->getChannel(1, true), imageOf(second[0])->getChannel(1, true));
}

TEST_F(LoadChildren, CryptomattePassBecomesGroups)
{
    for (const Sample type : {Sample::Float, Sample::Half})
    {
        Fixtures::Image image(6, 2);
        image.addPass("", Layout::RGB, Sample::Half);
        Fixtures::CryptomatteLayer crypto;
        crypto.objects = {"bunny", "teapot", "Ünïcode \"q\", a/b"};
        crypto.type = type;
        Fixtures::addCryptomatte(image, crypto);
        Fixtures::writeImage(folder / "shot.exr", image);

        LogCapture log;
        const auto entries = load<uint8_t>(folder / "shot.exr");
        if (type == Sample::Half)
        {
            // Half-float cryptomattes are refused with one Warning and no Error; the beauty still loads.
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_TRUE(log.has(LogLevel::Warning, "is left out: it is stored as 16-bit half floats"));
            EXPECT_EQ(log.count(LogLevel::Error), 0);
            continue;
        }
        std::vector<std::string> names;
        for (const auto& entry : entries)
            if (entry.layer.index() == 1)
            {
                EXPECT_EQ(entry.aovKey, (AOVKey{Enum::AOVType::LrCryptomatte, "Cryptomatte"}));
                names.push_back(std::get<1>(entry.layer)->m_LayerName);
            }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"bunny", "teapot", "Ünïcode \"q\", a/b"}));
    }
}

// The ids of a cryptomatte are bit patterns: one that reads as NaN or infinity as a float is
// kept as it is, so its object keeps its name and its pixels.
TEST_F(LoadChildren, CryptomatteIdsAreSparedByTheNonFiniteReplacement)
{
    Fixtures::Image image(4, 1);
    image.addPass("", Layout::RGB, Sample::Half);
    Fixtures::CryptomatteLayer crypto;
    crypto.objects = {"left", "right"}; // stripes: pixels 0-1 and 2-3, coverage 1
    crypto.rawManifest = R"({"nan bits":"7fc00001","infinity bits":"7f800000"})";
    Fixtures::addCryptomatte(image, crypto);
    for (auto& channel : image.channels)
        if (channel.name == "CryptoObject00.r")
            channel.samples = {std::bit_cast<float>(0x7fc00001u), std::bit_cast<float>(0x7fc00001u),
                               std::bit_cast<float>(0x7f800000u), std::bit_cast<float>(0x7f800000u)};
    Fixtures::writeImage(folder / "shot.exr", image);

    const auto entries = load<float>(folder / "shot.exr");
    // Each object's mask: its first column and the coverage held over its box.
    std::map<std::string, std::pair<double, std::vector<float>>> masks;
    for (const auto& entry : entries)
        if (entry.layer.index() == 1)
        {
            const auto& group = std::get<1>(entry.layer);
            ASSERT_TRUE(group->m_LayerMask.has_value()) << group->m_LayerName;
            const auto& channel = *group->m_LayerMask->channel;
            masks[group->m_LayerName] = {0.5 * double(group->m_Width) + channel.m_CenterX - 0.5 * double(channel.m_Width),
                                         channel.getData<float>()};
        }
    EXPECT_EQ(masks, (std::map<std::string, std::pair<double, std::vector<float>>>{
                         {"infinity bits", {2.0, {1, 1}}}, {"nan bits", {0.0, {1, 1}}}}));
}

// NaN becomes 0 and an infinity the nearest finite value at every depth, from half and float
// files alike; one Warning per file gives their count.
TEST_F(LoadChildren, NonFiniteSamplesBecomeFinite)
{
    auto check = [&]<typename T, typename S>(Sample type) {
        SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits from " << (type == Sample::Half ? "half" : "float"));
        Fixtures::Image image(4, 2);
        image.addPass("", Layout::RGB, type);
        image.channels[0].samples[1] = std::numeric_limits<float>::quiet_NaN();
        image.channels[1].samples[2] = std::numeric_limits<float>::infinity();
        image.channels[2].samples[3] = -std::numeric_limits<float>::infinity();
        image.channels[2].samples[4] = std::numeric_limits<float>::quiet_NaN();
        Fixtures::writeImage(folder / "shot.exr", image);

        LogCapture log;
        const auto entries = load<T>(folder / "shot.exr");
        ASSERT_EQ(entries.size(), 1u);
        const auto layer = imageOf(entries[0]);
        const std::vector<S> largest{std::numeric_limits<S>::max()}, lowest{std::numeric_limits<S>::lowest()},
            zero{S(0.0f)};
        const T high = convertDepth<T, S>(largest, 1, 1)[0];
        const T low = convertDepth<T, S>(lowest, 1, 1)[0];
        const T none = convertDepth<T, S>(zero, 1, 1)[0];
        const std::vector<std::tuple<int16_t, size_t, T>> replaced = {
            {0, 1, none}, {1, 2, high}, {2, 3, low}, {2, 4, none}};
        for (const auto& [channel, index, expected] : replaced)
            EXPECT_EQ(layer->getChannel(channel, true).at(index), expected) << channel << " " << index;
        for (int16_t c = 0; c < 3; ++c)
            for (const T value : layer->getChannel(c, true))
                EXPECT_TRUE(std::isfinite(static_cast<double>(value)));
        EXPECT_EQ(log.count(LogLevel::Warning, "File '" + (folder / "shot.exr").string() +
                                                   "' holds 4 samples that are not finite (NaN or infinite), "
                                                   "replaced by finite values"),
                  1);
    };
    check.template operator()<uint8_t, half>(Sample::Half);
    check.template operator()<uint16_t, half>(Sample::Half);
    check.template operator()<float, half>(Sample::Half);
    check.template operator()<uint8_t, float>(Sample::Float);
    check.template operator()<uint16_t, float>(Sample::Float);
    check.template operator()<float, float>(Sample::Float);
}

// A pass the memory cannot hold is skipped with its reason at the default verbosity.
TEST_F(LoadChildren, APassTheMemoryCannotHoldIsSkippedWithItsReason)
{
    if (PelloraTest::kSanitized)
        GTEST_SKIP() << "Under a sanitizer a failed allocation ends the process instead of throwing std::bad_alloc";
    Fixtures::writeHollowTiled(folder / "huge.exr", 100000, 100000, 1024, Layout::RGB, Sample::Half);
    // Warm up first: the worker threads and their heaps exist before the limit is set.
    Fixtures::writePass(folder.path(), "small.exr", 64, 64, Layout::RGB, Sample::Half);
    EXPECT_EQ(load<uint8_t>(folder / "small.exr").size(), 1u);
    const auto files = collect_image_files<uint8_t>(folder / "huge.exr", false);
    ASSERT_EQ(files.size(), 1u);

    LogCapture log;
    std::vector<LayerEntry<uint8_t>> entries;
    {
        PelloraTest::AddressSpaceLimit limit(uint64_t{512} << 20);
        ASSERT_TRUE(limit.active());
        EXPECT_NO_THROW(entries = files[0]->load_children());
    }
    EXPECT_TRUE(entries.empty());
    // The beauty's one line waits for the stack's end: its Error, or this Warning.
    const std::string huge = (folder / "huge.exr").string();
    EXPECT_EQ(log.count(LogLevel::Warning, "huge"), 0);
    EXPECT_TRUE(files[0]->beautyFailure.starts_with("its pass 'huge..exr': not enough memory, under the address-space "
                                                    "limit of "))
        << files[0]->beautyFailure;
    files[0]->beautyRead = true;
    EXPECT_THROW(endIfBeautyUnread(files), StackLoadEnded);
    files[0]->beautyFailureRole = BeautyRole::MayBe;
    EXPECT_NO_THROW(endIfBeautyUnread(files));
    EXPECT_EQ(log.count(LogLevel::Warning, fmt::format("Unable to parse AOV 'huge..exr' in file '{}'. Skipping the "
                                                       "loading of it: not enough memory, under the address-space "
                                                       "limit of ",
                                                       huge)),
              1);
}

// A luminance pass is a grey layer: Y in red, green and blue, colour-managed as an RGB pass of
// that grey is, its alpha handled as any pass's; bare or in a layer of its own, as the beauty or
// as a light, at every depth.
TEST_F(LoadChildren, LuminancePassIsAColourManagedGrey)
{
    for (auto& [name, aov] : prefs().aovs)
        aov.ColorManage = true;
    const int width = 5, height = 3;
    struct Case
    {
        const char* label;
        std::string prefix; // the pass's layer in a multi-layer file, empty for bare channels
        std::string file;
        bool alpha;
    };
    const Case cases[] = {
        {"bare Y and A as the beauty", "", "shot.exr", true},
        {"bare Y as the beauty", "", "shot.exr", false},
        {"bare Y and A as a light", "", "shot.Diffuse.exr", true},
        {"occlusion.Y and occlusion.A", "occlusion", "occlusion.exr", true},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::string dot = c.prefix.empty() ? "" : c.prefix + ".";
        // The grey pass, and the same grey as R, G and B for comparison: straight, as the grey
        // layer holds it beside its alpha (Y divided by A in half floats).
        Fixtures::Image grey(width, height), rgb(width, height);
        grey.addChannel(dot + "Y", Sample::Half, {}, 7);
        std::vector<float> shown = grey.samples(dot + "Y");
        if (c.alpha)
        {
            grey.addChannel(dot + "A", Sample::Half, {}, 9);
            const auto& alphas = grey.samples(dot + "A");
            for (std::size_t i = 0; i < shown.size(); ++i)
            {
                const float a = static_cast<float>(static_cast<half>(alphas[i]));
                shown[i] = a > 0.0f ? static_cast<float>(static_cast<half>(static_cast<float>(static_cast<half>(shown[i])) / a))
                                    : 0.0f;
            }
        }
        for (const char* channel : {"R", "G", "B"})
            rgb.addChannel(dot + channel, Sample::Half, shown);
        const fs::path greyFolder = folder / ("grey" + std::to_string(n));
        const fs::path rgbFolder = folder / ("rgb" + std::to_string(n));
        ++n;
        fs::create_directories(greyFolder);
        fs::create_directories(rgbFolder);
        Fixtures::writeImage(greyFolder / c.file, grey);
        Fixtures::writeImage(rgbFolder / c.file, rgb);

        const auto check = [&]<typename T>(T) {
            SCOPED_TRACE(sizeof(T) * 8);
            std::optional<LogCapture> log(std::in_place);
            const auto greyEntries = load<T>(greyFolder / c.file);
            for (const char* warning : {"channel structure", "Discarding", "color transform"})
                EXPECT_EQ(log->count(LogLevel::Warning, warning), 0) << warning;
            EXPECT_EQ(log->count(LogLevel::Info, "not colour-managed"), 0);
            EXPECT_EQ(log->count(LogLevel::Error), 0);
            log.reset();
            const auto rgbEntries = load<T>(rgbFolder / c.file);
            ASSERT_EQ(greyEntries.size(), 1u);
            ASSERT_EQ(rgbEntries.size(), 1u);
            EXPECT_EQ(greyEntries[0].aovKey, rgbEntries[0].aovKey);
            const auto layer = imageOf(greyEntries[0]);
            const auto reference = imageOf(rgbEntries[0]);
            for (int16_t channel = 0; channel < 3; ++channel)
                EXPECT_EQ(layer->getChannel(channel, true), reference->getChannel(channel, true)) << channel;
            // Managed, not left linear (a 32-bit document is linear itself).
            if constexpr (!std::is_same_v<T, float>)
                EXPECT_NE(layer->getChannel(1, true), (expectedPlane<T, half>(grey, dot + "Y")));
            // Its own alpha, a layer's one included, is its transparency.
            EXPECT_EQ(channelIndices(*layer),
                      c.alpha ? (std::vector<int16_t>{-1, 0, 1, 2}) : (std::vector<int16_t>{0, 1, 2}));
            if (c.alpha)
                EXPECT_EQ(layer->getChannel(-1, true), (expectedPlane<T, half>(grey, dot + "A")));
        };
        check(uint8_t{});
        check(uint16_t{});
        check(float{});
    }
}
