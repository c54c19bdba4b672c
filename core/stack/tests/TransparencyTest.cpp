// A transparent render: the document, as written and with the group Beauties hidden, is the
// beauty (its straight colour and its alpha) at its soft edges, and a layer shown alone holds
// the straight colour of its pass. Judged on psd-tools' composites of the written document,
// flattened over white and over black, against the colour and alpha the fixture was made of.

#include "core/input/ImageFile.h"
#include "core/stack/LoadPipeline.h"
#include "core/stack/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <map>
#include <tuple>

using namespace std::string_literals;

using namespace StackTest;

namespace
{
constexpr int kWidth = 32;
constexpr int kHeight = 24;

// A CG element over an empty background: a disc, opaque inside, clear around, its alpha ramping
// over six pixels.
float discAlpha(int x, int y)
{
    const float d = std::hypot(static_cast<float>(x) + 0.5f - 16.0f, static_cast<float>(y) + 0.5f - 12.0f);
    return std::clamp((11.0f - d) / 6.0f, 0.0f, 1.0f);
}

constexpr Fixtures::DataWindow kWhole{0, 0, kWidth, kHeight};
// The disc's bounding box: a beauty cropped to what it holds.
constexpr Fixtures::DataWindow kDiscBox{5, 1, 22, 22};
// A region render: every file holds this part of the frame, a part of the disc's edge in it.
constexpr Fixtures::DataWindow kRegion{3, 6, 20, 12};

bool inside(const Fixtures::DataWindow& w, int x, int y)
{
    return x >= w.x && x < w.x + w.width && y >= w.y && y < w.y + w.height;
}

const char* const kLights[] = {"Diffuse", "Specular", "Reflect", "Refract", "GI"};

struct Shape
{
    const char* label;
    int lights;
    // Which of the lights have an alpha of their own (bit i for light i).
    unsigned lightAlphas;
    bool element = true; // the disc, or an opaque picture
    bool beautyAlpha = true;
    Fixtures::DataWindow beautyWindow = kWhole;
    Fixtures::DataWindow lightWindow = kWhole;
    Enum::AlphaHandling handling = Enum::AlphaHandling::Alpha;
};

std::ostream& operator<<(std::ostream& out, const Shape& shape)
{
    return out << shape.label;
}

const Shape kShapes[] = {
    {"TwoLightsWithAlpha", 2, 0b11},
    {"ThreeLightsWithAlpha", 3, 0b111},
    {"FiveLightsWithAlpha", 5, 0b11111},
    {"TwoLightsWithoutAlpha", 2, 0},
    {"FiveLightsWithoutAlpha", 5, 0},
    {"OneLightWithAlphaOneWithout", 2, 0b01},
    {"CroppedBeautyOverFullFrameLights", 3, 0b111, true, true, kDiscBox},
    {"CroppedBeautyOverFullFrameLightsWithoutAlpha", 3, 0, true, true, kDiscBox},
    {"RegionRenderOfTheElement", 2, 0b11, true, true, kRegion, kRegion},
    {"RegionRenderWithoutAlpha", 2, 0, false, false, kRegion, kRegion},
    {"AlphasAsMasks", 3, 0b111, true, true, kWhole, kWhole, Enum::AlphaHandling::Mask},
};

// The colour a pass of the fixture holds straight: light `i` of `lights`, or (i < 0) the
// beauty, their sum.
float straightColour(int i, int lights, int c, int x, int y)
{
    if (i >= 0)
        return 0.05f + 0.75f / static_cast<float>(lights) * Fixtures::patternValue(10 + 5 * i + c, x, y);
    float sum = 0.0f;
    for (int l = 0; l < lights; ++l)
        sum += straightColour(l, lights, c, x, y);
    return sum;
}

// A pass in a file of its own: its straight colour premultiplied by the element's alpha, with
// that alpha or without.
void writePass(const fs::path& file, const Shape& shape, int light, const Fixtures::DataWindow& window, bool alpha)
{
    Fixtures::Image image(window.width, window.height);
    image.originX = window.x;
    image.originY = window.y;
    image.displayWidth = kWidth;
    image.displayHeight = kHeight;
    const auto alphaAt = [&](int x, int y) { return shape.element ? discAlpha(x, y) : 1.0f; };
    for (int c = 0; c < 4; ++c)
    {
        if (c == 3 && !alpha)
            break;
        std::vector<float> samples;
        for (int y = window.y; y < window.y + window.height; ++y)
            for (int x = window.x; x < window.x + window.width; ++x)
                samples.push_back(c == 3 ? alphaAt(x, y) : straightColour(light, shape.lights, c, x, y) * alphaAt(x, y));
        image.addChannel(std::string(1, "RGBA"[c]), Fixtures::Sample::Float, std::move(samples));
    }
    Fixtures::writeImage(file, image);
}

// How a linear colour shows in a document of this depth: sRGB-encoded below 32 bits.
float shown(float linear, int depth)
{
    const float v = std::clamp(linear, 0.0f, 1.0f);
    if (depth == 32)
        return v;
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

class TransparencyTest : public StackFixture, public testing::WithParamInterface<std::tuple<Shape, int>>
{
protected:
    PelloraTest::TempDir dir;
};

// Every pixel of `composite` is the reference colour (straight, as the document shows it) and
// alpha: alpha within 3/255; flattened over white and over black within `tolerance`.
template <typename Reference>
void expectTheBeauty(const PelloraTest::PsdComposite& composite, Reference&& reference, float tolerance,
                     const std::string& view)
{
    SCOPED_TRACE(view);
    ASSERT_EQ(composite.width, static_cast<std::size_t>(kWidth));
    ASSERT_EQ(composite.height, static_cast<std::size_t>(kHeight));
    constexpr float kSlack = 1e-4f;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const auto [colour, alpha] = reference(x, y);
            const float a = composite.at(x, y, 3);
            ASSERT_NEAR(a, alpha, 3.0f / 255.0f + kSlack) << "alpha at (" << x << ", " << y << ")";
            for (std::size_t c = 0; c < 3; ++c)
            {
                const float onBlack = composite.at(x, y, c) * a;
                const float wanted = colour[c] * alpha;
                ASSERT_NEAR(onBlack, wanted, tolerance + kSlack)
                    << "over black, channel " << c << " at (" << x << ", " << y << "), alpha " << alpha;
                ASSERT_NEAR(onBlack + 1.0f - a, wanted + 1.0f - alpha, tolerance + kSlack)
                    << "over white, channel " << c << " at (" << x << ", " << y << "), alpha " << alpha;
            }
        }
}
} // namespace

TEST_P(TransparencyTest, DocumentIsTheBeautyAsWrittenAndWithBeautiesHidden)
{
    const auto& [shape, depth] = GetParam();
    Preferences::getInstance().settings.AlphaHandling = shape.handling;
    const fs::path folder = dir / "render";
    fs::create_directories(folder);
    writePass(folder / "shot.exr", shape, -1, shape.beautyWindow, shape.beautyAlpha);
    for (int i = 0; i < shape.lights; ++i)
        writePass(folder / ("shot."s + kLights[i] + ".exr"), shape, i, shape.lightWindow,
                  (shape.lightAlphas >> i) & 1u);
    std::map<std::string, std::string> names;
    for (const auto& file : collect_image_files<uint8_t>(folder, true))
        for (const auto& aov : file->children)
            names[file->path.filename().string()] = aov.layer_name;

    const fs::path doc = dir / "doc.psd";
    if (depth == 8)
        loadAndWriteStack<uint8_t>(folder, doc);
    else if (depth == 16)
        loadAndWriteStack<uint16_t>(folder, doc);
    else
        loadAndWriteStack<float>(folder, doc);
    EXPECT_EQ(log->count(LogLevel::Error), 0);

    // As written, the beauty alone, Beauties hidden, then each light alone.
    std::vector<std::vector<std::string>> views = {{}, {names.at("shot.exr")}, {"!", "Beauties"}};
    for (int i = 0; i < shape.lights; ++i)
        views.push_back({names.at("shot."s + kLights[i] + ".exr")});
    const auto composites = PelloraTest::compositesOf(doc, views);

    const float tolerance = (depth == 8 ? 4.0f : 3.0f) / 255.0f;
    const auto alphaAt = [&](int x, int y) {
        if (!inside(shape.beautyWindow, x, y))
            return 0.0f;
        return shape.element ? discAlpha(x, y) : 1.0f;
    };
    const auto beauty = [&](int x, int y) {
        std::array<float, 3> colour{};
        for (int c = 0; c < 3; ++c)
            colour[static_cast<std::size_t>(c)] = shown(straightColour(-1, shape.lights, c, x, y), depth);
        return std::pair{colour, alphaAt(x, y)};
    };
    expectTheBeauty(composites[0], beauty, tolerance, "as written");
    expectTheBeauty(composites[1], beauty, tolerance, "the beauty alone");
    // 32-bit documents have no difference pair: the lights alone do not make the beauty.
    if (depth != 32)
        expectTheBeauty(composites[2], beauty, tolerance, "Beauties hidden");

    // A light with an alpha of its own shows its straight colour where it is seen.
    for (int i = 0; i < shape.lights; ++i)
    {
        if (!((shape.lightAlphas >> i) & 1u))
            continue;
        SCOPED_TRACE(kLights[i]);
        const PelloraTest::PsdComposite& light = composites[3 + static_cast<std::size_t>(i)];
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                if (alphaAt(x, y) < 0.05f || !inside(shape.lightWindow, x, y))
                    continue;
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(light.at(x, y, static_cast<std::size_t>(c)),
                                shown(straightColour(i, shape.lights, c, x, y), depth), 3.0f / 255.0f)
                        << "channel " << c << " at (" << x << ", " << y << ")";
            }
    }

    // The shape holds what it is meant to: clear, opaque and (for the element) soft pixels.
    std::size_t clear = 0, opaque = 0, soft = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            const float a = alphaAt(x, y);
            clear += a == 0.0f;
            opaque += a == 1.0f;
            soft += a > 0.0f && a < 1.0f;
        }
    EXPECT_GT(clear, 0u);
    EXPECT_GT(opaque, 0u);
    EXPECT_EQ(soft > 0, shape.element);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TransparencyTest, testing::Combine(testing::ValuesIn(kShapes), testing::Values(8, 16, 32)),
                         [](const testing::TestParamInfo<std::tuple<Shape, int>>& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "bit";
                         });

namespace
{
// The ids of a record's channels (-1 transparency, -2 mask).
std::vector<int> channelIds(const nlohmann::json& record)
{
    std::vector<int> ids;
    for (const auto& channel : record.at("channels"))
        ids.push_back(channel.at("id").get<int>());
    return ids;
}

// The record that opens the group of that name.
const nlohmann::json& groupRecord(const PelloraTest::PsdDump& dump, const std::string& name)
{
    for (const auto& record : dump.records())
        if (record.at("name") == name && !record.at("section").is_null())
            return record;
    throw std::runtime_error("no group named " + name);
}

bool hasTransparency(const nlohmann::json& record)
{
    const std::vector<int> ids = channelIds(record);
    return std::find(ids.begin(), ids.end(), -1) != ids.end();
}
} // namespace

// Where the mask goes and what stays as it was: a beauty whose alpha is written as a disabled
// mask gives the group a disabled mask (the document shows the opaque layers, as the beauty with
// its own disabled mask would), and an opaque beauty with an alpha channel leaves every layer
// its own transparency and the group unmasked.
using TransparencyStructure = StackFixture;

TEST_F(TransparencyStructure, MaskGoesOnTheGroupOnlyForABeautyThatIsNotOpaque)
{
    struct Case
    {
        const char* label;
        Shape shape;
        bool groupMask;
        bool groupMaskDisabled;
    };
    const Case cases[] = {
        {"alphas as disabled masks",
         {"", 2, 0b11, true, true, kWhole, kWhole, Enum::AlphaHandling::MaskDisabled},
         true,
         true},
        {"opaque beauty with an alpha channel", {"", 2, 0b11, false, true}, false, false},
    };
    PelloraTest::TempDir dir;
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        Preferences::getInstance().settings.AlphaHandling = c.shape.handling;
        const fs::path folder = dir / ("render" + std::to_string(n++));
        fs::create_directories(folder);
        writePass(folder / "shot.exr", c.shape, -1, kWhole, true);
        for (int i = 0; i < c.shape.lights; ++i)
            writePass(folder / ("shot."s + kLights[i] + ".exr"), c.shape, i, kWhole, true);
        const PelloraTest::PsdDump dump =
            PelloraTest::dumpPsd(loadAndWriteStack<uint8_t>(folder, dir / ("doc" + std::to_string(n) + ".psd")));
        const nlohmann::json& render = groupRecord(dump, "Render");
        const nlohmann::json& beauty = dump.records()[recordIndex(dump, "shot..exr")];
        const nlohmann::json& light = dump.records()[recordIndex(dump, "shot.Diffuse.exr")];
        ASSERT_EQ(!render.at("mask").is_null(), c.groupMask);
        if (c.groupMask)
        {
            EXPECT_EQ(render.at("mask").at("disabled").get<bool>(), c.groupMaskDisabled);
            EXPECT_EQ(render.at("mask").at("default_color").get<int>(), 0);
            // Inside the masked group the beauty has no alpha of its own, the lights' masks are off.
            EXPECT_TRUE(beauty.at("mask").is_null());
            EXPECT_FALSE(hasTransparency(beauty));
            EXPECT_TRUE(light.at("mask").at("disabled").get<bool>());
        }
        else
        {
            EXPECT_TRUE(hasTransparency(beauty));
            EXPECT_TRUE(hasTransparency(light));
            EXPECT_TRUE(hasTransparency(dump.records()[recordIndex(dump, "shot_add_layer")]));
        }
    }
}

// A template that keeps the beauty, the lights and the pair apart at its top level: one group
// takes the document's layers and the mask.
TEST_F(TransparencyStructure, TopLevelTemplateGetsOneGroupForTheMask)
{
    Preferences& prefs = Preferences::getInstance();
    prefs.layers.clear();
    for (const auto& [group, aov] : std::vector<std::pair<std::string, std::string>>{
             {"Beauties", "Beauty"}, {"Difference", "Difference"}, {"Specular", "Specular"}, {"Diffuse", "DiffuseLighting"}})
    {
        prefs.layers.emplace_back(group);
        LayerPreference& leaf = prefs.layers.back().addChild(aov);
        const AOVPreference& definition = prefs.aovs.at(aov);
        leaf.AOVName = aov;
        leaf.AOVType = definition.Type;
        leaf.BlendMode = definition.Blend;
    }
    const Shape shape{"", 2, 0b11};
    PelloraTest::TempDir dir;
    const fs::path folder = dir / "render";
    fs::create_directories(folder);
    writePass(folder / "shot.exr", shape, -1, kWhole, true);
    for (int i = 0; i < shape.lights; ++i)
        writePass(folder / ("shot."s + kLights[i] + ".exr"), shape, i, kWhole, true);
    const fs::path doc = loadAndWriteStack<uint8_t>(folder, dir / "doc.psd");
    const PelloraTest::PsdDump dump = PelloraTest::dumpPsd(doc);
    ASSERT_EQ(dump.tree().size(), 1u);
    EXPECT_EQ(dump.tree()[0].at("name"), "shot_alpha");
    EXPECT_FALSE(groupRecord(dump, "shot_alpha").at("mask").is_null());

    const auto composites = PelloraTest::compositesOf(doc, {{}, {"!", "Beauties"}});
    const auto beauty = [&](int x, int y) {
        std::array<float, 3> colour{};
        for (int c = 0; c < 3; ++c)
            colour[static_cast<std::size_t>(c)] = shown(straightColour(-1, shape.lights, c, x, y), 8);
        return std::pair{colour, discAlpha(x, y)};
    };
    expectTheBeauty(composites[0], beauty, 4.0f / 255.0f, "as written");
    expectTheBeauty(composites[1], beauty, 4.0f / 255.0f, "Beauties hidden");
}
