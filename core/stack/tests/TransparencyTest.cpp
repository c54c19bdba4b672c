// A beauty with transparency: the document stays clear where the beauty is, and with the beauty
// hidden the lights and the difference pair show the beauty where it is opaque. Judged on
// psd-tools' composite of the written document.

#include "core/input/ImageFile.h"
#include "core/stack/LoadPipeline.h"
#include "core/stack/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace StackTest;

namespace
{
constexpr int kFrame = 64;

// A soft disc, as a CG element over an empty background: opaque inside, clear around,
// five pixels of soft edge.
float discAlpha(int x, int y)
{
    const float d = std::hypot(static_cast<float>(x) + 0.5f - 32.0f, static_cast<float>(y) + 0.5f - 30.0f);
    return std::clamp((22.0f - d) / 5.0f, 0.0f, 1.0f);
}

// The disc's bounding box: the beauty cropped to what it holds.
constexpr Fixtures::DataWindow kDiscBox{5, 3, 54, 54};
// A region render: every file holds this part of the frame.
constexpr Fixtures::DataWindow kRegion{12, 20, 40, 24};
constexpr Fixtures::DataWindow kWhole{0, 0, kFrame, kFrame};

enum class Coverage
{
    Element, // the disc
    Opaque,  // the whole picture
};

struct Pass
{
    std::string file;
    Fixtures::DataWindow window = kWhole;
    bool alpha = true;
};

// One pass in a file of its own: premultiplied colour (straight colour `scale` x the pattern
// plus `lift`), with its alpha or without.
void writePass(const fs::path& folder, const Pass& pass, Coverage coverage, int seed, float scale, float lift)
{
    Fixtures::Image image(pass.window.width, pass.window.height);
    image.originX = pass.window.x;
    image.originY = pass.window.y;
    image.displayWidth = kFrame;
    image.displayHeight = kFrame;
    const auto alphaAt = [&](int x, int y) { return coverage == Coverage::Opaque ? 1.0f : discAlpha(x, y); };
    for (int c = 0; c < 3; ++c)
    {
        std::vector<float> samples;
        for (int y = pass.window.y; y < pass.window.y + pass.window.height; ++y)
            for (int x = pass.window.x; x < pass.window.x + pass.window.width; ++x)
                samples.push_back((lift + scale * Fixtures::patternValue(seed + c, x, y)) * alphaAt(x, y));
        image.addChannel(std::string(1, "RGB"[c]), Fixtures::Sample::Float, std::move(samples));
    }
    if (pass.alpha)
    {
        std::vector<float> samples;
        for (int y = pass.window.y; y < pass.window.y + pass.window.height; ++y)
            for (int x = pass.window.x; x < pass.window.x + pass.window.width; ++x)
                samples.push_back(alphaAt(x, y));
        image.addChannel("A", Fixtures::Sample::Float, std::move(samples));
    }
    fs::create_directories(folder);
    Fixtures::writeImage(folder / pass.file, image);
}

struct Shape
{
    const char* label;
    Coverage coverage;
    Pass beauty;
    std::vector<Pass> lights;
    // Whether the lights are clear wherever the beauty is: then so is the document.
    bool clearWhereTheBeautyIs;
    // Where the passes' alphas go: the layers' transparency, or their masks.
    Enum::AlphaHandling alphaHandling = Enum::AlphaHandling::Alpha;
};

class TransparencyTest : public StackFixture
{
protected:
    template <typename T>
    fs::path write(const fs::path& folder, const std::string& name)
    {
        return loadAndWriteStack<T>(folder, dir / name);
    }

    PelloraTest::TempDir dir;
};
} // namespace

// Tolerances: colours within 2.5 steps of 8 bits (the pair is quantised to the document's depth,
// and psd-tools composites the lights' quantised colours in float); alphas within 1e-4 of 0 or
// 1 (psd-tools' float arithmetic), and no more opaque than the lights by over 1e-5.
TEST_F(TransparencyTest, DocumentIsClearWhereTheBeautyIsAndShowsItWhereOpaque)
{
    const std::vector<Shape> shapes = {
        {"element, lights with alpha",
         Coverage::Element,
         {"shot.exr"},
         {{"shot.Diffuse.exr"}, {"shot.Specular.exr"}},
         true},
        {"element, lights without alpha",
         Coverage::Element,
         {"shot.exr"},
         {{"shot.Diffuse.exr", kWhole, false}, {"shot.Specular.exr", kWhole, false}},
         false},
        {"element, one light with alpha and one without",
         Coverage::Element,
         {"shot.exr"},
         {{"shot.Diffuse.exr"}, {"shot.Specular.exr", kWhole, false}},
         false},
        {"region render, lights without alpha",
         Coverage::Opaque,
         {"shot.exr", kRegion, false},
         {{"shot.Diffuse.exr", kRegion, false}, {"shot.Specular.exr", kRegion, false}},
         true},
        {"region render of an element",
         Coverage::Element,
         {"shot.exr", kRegion},
         {{"shot.Diffuse.exr", kRegion}, {"shot.Specular.exr", kRegion}},
         true},
        {"cropped beauty, lights with alpha",
         Coverage::Element,
         {"shot.exr", kDiscBox},
         {{"shot.Diffuse.exr"}, {"shot.Specular.exr"}},
         true},
        {"cropped beauty, lights without alpha",
         Coverage::Element,
         {"shot.exr", kDiscBox},
         {{"shot.Diffuse.exr", kWhole, false}, {"shot.Specular.exr", kWhole, false}},
         false},
        {"element, alphas as masks",
         Coverage::Element,
         {"shot.exr"},
         {{"shot.Diffuse.exr"}, {"shot.Specular.exr"}},
         true,
         Enum::AlphaHandling::Mask},
    };
    int n = 0;
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.label);
        Preferences::getInstance().settings.AlphaHandling = shape.alphaHandling;
        const fs::path folder = dir / ("render" + std::to_string(n++));
        // The beauty is brighter than the lights' Screen composite in some pixels and darker in
        // others, so both layers of the pair hold data.
        writePass(folder, shape.beauty, shape.coverage, 1, 0.7f, 0.2f);
        for (std::size_t i = 0; i < shape.lights.size(); ++i)
            writePass(folder, shape.lights[i], shape.coverage, 10 + 5 * static_cast<int>(i), 0.45f, 0.05f);
        std::map<std::string, std::string> names;
        for (const auto& file : collect_image_files<uint8_t>(folder, true))
            for (const auto& aov : file->children)
                names[file->path.filename().string()] = aov.layer_name;
        std::vector<std::string> lights;
        for (const Pass& light : shape.lights)
            lights.push_back(names.at(light.file));
        std::vector<std::string> lightsAndPair = lights;
        lightsAndPair.insert(lightsAndPair.end(), {"shot_add_layer", "shot_subtract_layer"});

        for (const int depth : {8, 16, 32})
        {
            SCOPED_TRACE(depth);
            const std::string name = "doc" + std::to_string(n) + "_" + std::to_string(depth) + ".psd";
            const fs::path doc = depth == 8    ? write<uint8_t>(folder, name)
                                 : depth == 16 ? write<uint16_t>(folder, name)
                                               : write<float>(folder, name);
            // The beauty alone, the whole document; below 32 bits the lights alone and with the pair.
            std::vector<std::vector<std::string>> shown = {{names.at("shot.exr")}, {}};
            if (depth != 32)
                shown.insert(shown.end(), {lights, lightsAndPair});
            const auto composites = PelloraTest::compositesOf(doc, shown);
            const PelloraTest::PsdComposite& beauty = composites[0];
            const PelloraTest::PsdComposite& whole = composites[1];
            ASSERT_EQ(beauty.width, static_cast<std::size_t>(kFrame));
            ASSERT_EQ(whole.height, static_cast<std::size_t>(kFrame));
            const PelloraTest::PsdComposite* alone = depth != 32 ? &composites[2] : nullptr;
            const PelloraTest::PsdComposite* paired = depth != 32 ? &composites[3] : nullptr;
            std::size_t clearBeauty = 0, opaqueBeauty = 0, softEdge = 0;
            for (std::size_t y = 0; y < kFrame; ++y)
                for (std::size_t x = 0; x < kFrame; ++x)
                {
                    SCOPED_TRACE(testing::Message() << "pixel (" << x << ", " << y << ")");
                    const float a = beauty.at(x, y, 3);
                    clearBeauty += a == 0.0f;
                    opaqueBeauty += a == 1.0f;
                    softEdge += a > 0.0f && a < 1.0f;
                    // The whole document, beauty shown: clear where the beauty and the lights are.
                    if (a == 0.0f && shape.clearWhereTheBeautyIs)
                        ASSERT_LE(whole.at(x, y, 3), 1e-4f);
                    if (a == 1.0f)
                        for (std::size_t c = 0; c < 3; ++c)
                            ASSERT_NEAR(whole.at(x, y, c), beauty.at(x, y, c), 1e-4f) << "channel " << c;
                    if (!paired)
                        continue;
                    // Beauty hidden: the lights and the pair show the beauty where it is opaque.
                    if (a == 1.0f)
                    {
                        ASSERT_GE(paired->at(x, y, 3), 1.0f - 1e-4f);
                        for (std::size_t c = 0; c < 3; ++c)
                            ASSERT_NEAR(paired->at(x, y, c), beauty.at(x, y, c), 2.5f / 255.0f) << "channel " << c;
                        continue;
                    }
                    // Elsewhere the pair makes them no more opaque than the lights alone.
                    ASSERT_LE(paired->at(x, y, 3), alone->at(x, y, 3) + 1e-5f);
                    if (a == 0.0f && shape.clearWhereTheBeautyIs)
                        ASSERT_LE(paired->at(x, y, 3), 1e-4f);
                    // Where opaque lights have no beauty over them, the pair turns them into the
                    // beauty's colour there: black.
                    if (a == 0.0f && alone->at(x, y, 3) == 1.0f)
                        for (std::size_t c = 0; c < 3; ++c)
                            ASSERT_LE(paired->at(x, y, c), 2.5f / 255.0f) << "channel " << c;
                }
            // The shape holds what it is meant to.
            EXPECT_GT(clearBeauty, 0u);
            EXPECT_GT(opaqueBeauty, 0u);
            EXPECT_EQ(softEdge > 0, shape.coverage == Coverage::Element);
        }
    }
}
