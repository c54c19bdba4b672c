// Matte masks hold only the box of their object; a reader must see the same
// document as when every mask spanned the whole image. The reference documents
// here give each matte a full-image mask computed straight from the fixture's
// coverage, the way mattes were written before.

#include "core/input/BitDepth.h"
#include "core/stack/LoadPipeline.h"
#include "core/stack/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace StackTest;

namespace
{
// Objects with boxes of every kind: inside, on each edge, one pixel, the whole
// image (object 4, under everything at the last rank), only in the second rank
// group, and one that no pixel carries.
const std::vector<std::string> kObjects = {"inner", "topLeft", "bottomRight", "dot", "everywhere", "late", "absent"};
constexpr int kRankGroups = 2;

std::vector<std::pair<int, float>> coverage(int x, int y, int width, int height)
{
    std::pair<int, float> first{4, 0.125f};
    if (x >= 5 && x < 12 && y >= 4 && y < 9)
        first = {0, 0.625f};
    else if (x < 6 && y < 3)
        first = {1, 0.5f + 0.03125f * static_cast<float>(x)};
    else if (x >= width - 4 && y >= height - 5)
        first = {2, 0.75f};
    else if (x == 20 && y == 11)
        first = {3, 0.25f};
    std::vector<std::pair<int, float>> ranks = {first, {4, 0.0625f}};
    if (x >= 14 && x < 18 && y >= 2 && y < 7)
        ranks.push_back({5, 0.375f});
    return ranks;
}

// The image of width x height is the data window at (left, top) of a frame of frameWidth x
// frameHeight, or the whole frame when frameWidth is 0.
void writeStack(const fs::path& folder, int width, int height, int frameWidth, int frameHeight, int left, int top)
{
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "Specular"}, true);
    stack.width = frameWidth > 0 ? frameWidth : width;
    stack.height = frameWidth > 0 ? frameHeight : height;
    if (frameWidth > 0)
        stack.dataWindows["shot.exr"] = {left, top, width, height};
    stack.lightSeed = 10;
    stack.lightSeedStep = 10;
    stack.cryptomatte.emplace();
    stack.cryptomatte->objects = kObjects;
    stack.cryptomatte->rankGroups = kRankGroups;
    stack.cryptomatte->coverage = [=](int x, int y) { return coverage(x - left, y - top, width, height); };
    Fixtures::writeStack(folder, stack);
}

// The matte of `object` over the whole image, summed over the ranks the file keeps.
template <typename T>
std::vector<T> fullMask(int object, int width, int height)
{
    std::vector<float> mask(static_cast<size_t>(width * height), 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto ranks = coverage(x, y, width, height);
            for (size_t r = 0; r < ranks.size() && r < 2 * kRankGroups; ++r)
                if (ranks[r].first == object)
                    mask[static_cast<size_t>(y * width + x)] += ranks[r].second;
        }
    return convertDepth<T, float>(mask, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

// Replaces every matte's mask by its full-image mask. Where the frame is larger than the
// cryptomatte's image, the part outside the image is no object's: default colour 0.
template <typename T>
int giveFullMasks(LayerHierarchy<T>& hierarchy, int width, int height)
{
    int mattes = 0;
    for (auto& [key, layers] : hierarchy.aovLayers)
        for (auto& layer : layers)
        {
            const auto group = std::dynamic_pointer_cast<Tavlix::GroupLayer<T>>(layer);
            if (!group || !group->m_LayerMask)
                continue;
            const auto object = std::find(kObjects.begin(), kObjects.end(), group->m_LayerName);
            EXPECT_NE(object, kObjects.end()) << group->m_LayerName;
            if (object == kObjects.end())
                continue;
            const auto samples = fullMask<T>(static_cast<int>(object - kObjects.begin()), width, height);
            // The group lies where the image lies in the frame.
            group->m_LayerMask->channel = std::make_unique<Tavlix::ImageChannel>(
                Tavlix::Compression::ZipPrediction, samples,
                Tavlix::ChannelKey{Tavlix::ChannelID::UserSuppliedLayerMask, -2}, width, height, group->m_CenterX,
                group->m_CenterY);
            group->m_LayerMask->defaultColor = 0;
            ++mattes;
        }
    return mattes;
}

class MatteMaskDocument : public StackFixture
{
protected:
    template <typename T>
    void check(int width, int height, int frameWidth, int frameHeight, int left, int top)
    {
        const fs::path folder = dir.path() / fmt::format("stack_{}_{}x{}", sizeof(T), width, height);
        writeStack(folder, width, height, frameWidth, frameHeight, left, top);

        CallbackPayload payload;
        const fs::path boxes = folder.string() + ".psb";
        const fs::path full = folder.string() + "_full.psb";
        {
            LayerHierarchy<T> h = generateLayerHierarchy<T>(folder, payload, true, false);
            writeLayeredFile<T>(std::move(h.file), boxes, payload, false, h.inputFiles);
        }
        {
            LayerHierarchy<T> h = generateLayerHierarchy<T>(folder, payload, true, false);
            // "absent" is carried by no pixel and removed as empty.
            EXPECT_EQ(giveFullMasks(h, width, height), static_cast<int>(kObjects.size()) - 1);
            writeLayeredFile<T>(std::move(h.file), full, payload, false, h.inputFiles);
        }
        EXPECT_EQ(PelloraTest::compareDocuments(boxes, full), "");

        // The masks really are cut to their boxes: "dot" holds one sample at (20, 11).
        const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(boxes, false);
        const auto& records = dump.records();
        const auto dot = std::find_if(records.begin(), records.end(), [](const auto& r) { return r.at("name") == "dot"; });
        ASSERT_NE(dot, records.end());
        const auto& mask = dot->at("mask");
        EXPECT_EQ(mask.at("left"), left + 20);
        EXPECT_EQ(mask.at("top"), top + 11);
        EXPECT_EQ(mask.at("right"), left + 21);
        EXPECT_EQ(mask.at("bottom"), top + 12);
        EXPECT_EQ(mask.at("default_color"), 0);
    }

    PelloraTest::TempDir dir;
};
} // namespace

TEST_F(MatteMaskDocument, ReadsLikeFullImageMasks)
{
    struct Case
    {
        int width, height, frameWidth, frameHeight, left, top;
    };
    // An odd image alone, and one inside a larger frame (odd margins on both sides).
    for (const Case c : {Case{25, 17, 0, 0, 0, 0}, Case{25, 17, 30, 20, 2, 1}})
    {
        SCOPED_TRACE(fmt::format("{}x{} in {}x{}", c.width, c.height, c.frameWidth, c.frameHeight));
        check<uint8_t>(c.width, c.height, c.frameWidth, c.frameHeight, c.left, c.top);
        check<uint16_t>(c.width, c.height, c.frameWidth, c.frameHeight, c.left, c.top);
        check<float>(c.width, c.height, c.frameWidth, c.frameHeight, c.left, c.top);
    }
}
