// What straight colour beside an alpha cannot hold: light where the beauty's alpha is 0 is left
// out and said once, and every alpha that becomes a transparency or a mask (a pass's own, a
// grey pass's, the transparent beauty's group mask, a cryptomatte matte) lies within 0 and 1
// at every depth, whatever the render's alpha holds (infinities, NaN, a filter's ringing).

#include "core/input/ImageFile.h"
#include "core/stack/LoadPipeline.h"
#include "core/stack/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

using namespace StackTest;

namespace
{
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Light where the alpha is 0 ---------------------------------------------------------

constexpr int kGlowWidth = 16;
constexpr int kGlowHeight = 8;
constexpr float kLargestGlow = 0.59375f; // exact in half and float

// Clear on the left (0, then -0.03 as a filter leaves it), soft and opaque on the right.
float glowAlpha(int x, int /*y*/)
{
    return x < 4 ? 0.0f : x < 6 ? -0.03f : x < 10 ? 0.5f : 1.0f;
}

// The premultiplied colour: a glow over the clear part (with one negative sample, which is no
// light), or nothing there.
float glowColour(int c, int x, int y, bool glow)
{
    const float a = glowAlpha(x, y);
    if (a > 0.0f)
        return (0.4f + 0.05f * static_cast<float>(c)) * a;
    if (!glow)
        return 0.0f;
    if (x == 1 && y == 2 && c == 1)
        return kLargestGlow;
    if (x == 3 && y == 7 && c == 2)
        return -0.5f;
    if (x < 4)
        return (x + y) % 3 == 0 && c == 0 ? 0.25f : 0.0f;
    return c == 1 && y % 2 == 0 ? 0.125f : 0.0f;
}

// The pixels of the fixture that carry light where the alpha is not above 0.
uint64_t glowPixels()
{
    uint64_t pixels = 0;
    for (int y = 0; y < kGlowHeight; ++y)
        for (int x = 0; x < kGlowWidth; ++x)
        {
            const auto lit = [&](int c) { return glowColour(c, x, y, true) > 0.0f; };
            if (glowAlpha(x, y) <= 0.0f && (lit(0) || lit(1) || lit(2)))
                ++pixels;
        }
    return pixels;
}

// Appends an RGBA pass with the glow shape, channels named "<prefix>R" ... "<prefix>A".
void addGlowPass(Fixtures::Image& image, const std::string& prefix, Fixtures::Sample sample, bool glow)
{
    for (int c = 0; c < 4; ++c)
    {
        std::vector<float> samples;
        for (int y = 0; y < kGlowHeight; ++y)
            for (int x = 0; x < kGlowWidth; ++x)
                samples.push_back(c == 3 ? glowAlpha(x, y) : glowColour(c, x, y, glow));
        image.addChannel(prefix + "RGBA"[c], sample, std::move(samples));
    }
}

struct GlowShape
{
    const char* label;
    // Writes the render into the folder; light passes carry the glow as the beauty does.
    void (*write)(const fs::path& folder, bool glow);
};

const GlowShape kGlowShapes[] = {
    {"one-pass shot.exr, float",
     [](const fs::path& folder, bool glow) {
         Fixtures::Image beauty(kGlowWidth, kGlowHeight);
         addGlowPass(beauty, "", Fixtures::Sample::Float, glow);
         Fixtures::writeImage(folder / "shot.exr", beauty);
         for (const char* light : {"Diffuse", "Specular"})
         {
             Fixtures::Image pass(kGlowWidth, kGlowHeight);
             addGlowPass(pass, "", Fixtures::Sample::Float, true);
             Fixtures::writeImage(folder / ("shot." + std::string(light) + ".exr"), pass);
         }
     }},
    {"bare channels of a multi-pass shot.Beauty.exr, half",
     [](const fs::path& folder, bool glow) {
         Fixtures::Image file(kGlowWidth, kGlowHeight);
         addGlowPass(file, "", Fixtures::Sample::Half, glow);
         addGlowPass(file, "Diffuse.", Fixtures::Sample::Half, true);
         addGlowPass(file, "Specular.", Fixtures::Sample::Half, true);
         Fixtures::writeImage(folder / "shot.Beauty.exr", file);
     }},
    {"layer-named Beauty.R/G/B/A in shot.exr, half",
     [](const fs::path& folder, bool glow) {
         Fixtures::Image file(kGlowWidth, kGlowHeight);
         addGlowPass(file, "Beauty.", Fixtures::Sample::Half, glow);
         addGlowPass(file, "Diffuse.", Fixtures::Sample::Half, true);
         addGlowPass(file, "Specular.", Fixtures::Sample::Half, true);
         Fixtures::writeImage(folder / "shot.exr", file);
     }},
};

} // namespace

using LightWhereAlphaIsZero = StackFixture;

// One Warning per beauty with its light where its alpha is 0, naming the beauty, its file, the
// pixels and the largest value; none without such light, none with "ignore", none for the light
// passes that carry such light too.
TEST_F(LightWhereAlphaIsZero, IsSaidOnceForTheBeautyWhereItsAlphaIsApplied)
{
    struct Case
    {
        Enum::AlphaHandling handling;
        bool glow;
        bool said;
    };
    const Case cases[] = {
        {Enum::AlphaHandling::Alpha, true, true},          {Enum::AlphaHandling::Mask, true, true},
        {Enum::AlphaHandling::MaskDisabled, true, true},   {Enum::AlphaHandling::Ignore, true, false},
        {Enum::AlphaHandling::Alpha, false, false},
    };
    const uint64_t pixels = glowPixels();
    ASSERT_EQ(pixels, 19u); // the fixture: 11 on the clear part, 8 where the alpha rang below 0
    PelloraTest::TempDir dir;
    int n = 0;
    for (const GlowShape& shape : kGlowShapes)
        for (const Case& c : cases)
            for (const int depth : {8, 16, 32})
            {
                SCOPED_TRACE(fmt::format("{}, {}, {}glow, {} bits", shape.label,
                                         kAlphaHandlingToName.at(c.handling), c.glow ? "" : "no ", depth));
                Preferences::getInstance().settings.AlphaHandling = c.handling;
                const fs::path folder = dir / ("render" + std::to_string(n++));
                fs::create_directories(folder);
                shape.write(folder, c.glow);
                std::string beautyName, beautyFile;
                for (const auto& file : collect_image_files<uint8_t>(folder, true))
                    for (const auto& aov : file->children)
                        if (aov.beautyRole() == BeautyRole::Is)
                        {
                            beautyName = aov.layer_name;
                            beautyFile = file->path.string();
                        }
                ASSERT_FALSE(beautyName.empty());

                log.emplace();
                CallbackPayload payload;
                if (depth == 8)
                    generateLayerHierarchy<uint8_t>(folder, payload, true, false);
                else if (depth == 16)
                    generateLayerHierarchy<uint16_t>(folder, payload, true, false);
                else
                    generateLayerHierarchy<float>(folder, payload, true, false);
                EXPECT_EQ(log->count(LogLevel::Error), 0);
                const std::vector<std::string> lines = log->lines(LogLevel::Warning, "light where its alpha is 0");
                if (!c.said)
                {
                    EXPECT_TRUE(lines.empty()) << lines.front();
                    continue;
                }
                ASSERT_EQ(lines.size(), 1u) << fmt::format("{}", fmt::join(lines, "\n"));
                EXPECT_NE(lines[0].find(fmt::format("The beauty '{}' of file '{}' has light where its alpha is 0 on {} "
                                                    "pixels (largest value {} in the file's linear light)",
                                                    beautyName, beautyFile, pixels, kLargestGlow)),
                          std::string::npos)
                    << lines[0];
            }
}

// ---- Alphas within 0 and 1 ------------------------------------------------------------------

namespace
{
// One column per alpha: out of range, not finite, and a normal soft edge.
const std::vector<float> kAlphas = {kInf, -kInf, kNaN, -0.03f, 1.0088f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
constexpr int kRows = 2;

int columns()
{
    return static_cast<int>(kAlphas.size());
}

// The alpha as a layer holds it.
float unit(float alpha)
{
    return alpha > 0.0f ? std::min(alpha, 1.0f) : 0.0f;
}

// The render's premultiplied colour: straight 0.4 times its alpha, 0.4 where it is infinite,
// nothing where it is not above 0.
float renderColour(float alpha)
{
    if (std::isinf(alpha))
        return alpha > 0.0f ? 0.4f : 0.0f;
    return alpha > 0.0f ? 0.4f * alpha : 0.0f;
}

// An RGBA pass of the alpha columns, or RGB opaque, or a grey Y A pass.
enum class Pass
{
    RGBA,
    RGB,
    YA,
};

Fixtures::Image alphaImage(Pass pass, Fixtures::Sample sample)
{
    Fixtures::Image image(columns(), kRows);
    const std::vector<std::string> names = pass == Pass::YA    ? std::vector<std::string>{"Y", "A"}
                                           : pass == Pass::RGB ? std::vector<std::string>{"R", "G", "B"}
                                                               : std::vector<std::string>{"R", "G", "B", "A"};
    for (const std::string& name : names)
    {
        std::vector<float> samples;
        for (int y = 0; y < kRows; ++y)
            for (const float a : kAlphas)
                samples.push_back(name == "A" ? a : pass == Pass::RGB ? 0.4f : renderColour(a));
        image.addChannel(name, sample, std::move(samples));
    }
    return image;
}

template <typename T>
double maxSample()
{
    return std::is_same_v<T, float> ? 1.0 : static_cast<double>(std::numeric_limits<T>::max());
}

// Every sample of a transparency or mask in 0 .. 1 (0 .. 255, 0 .. 65535, NaN as 0): column by
// column the alpha it was made of taken within 0 and 1, an in-range alpha as it always was.
template <typename T>
void expectWithinUnit(const PelloraTest::PsdDump& dump, std::size_t record, int channel, const std::string& what)
{
    SCOPED_TRACE(what);
    const std::vector<T> samples = dump.pixels<T>(record, channel);
    ASSERT_EQ(samples.size(), kAlphas.size() * kRows);
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        const float alpha = kAlphas[i % kAlphas.size()];
        const double value = static_cast<double>(samples[i]);
        ASSERT_FALSE(std::isnan(value)) << "column " << i % kAlphas.size();
        EXPECT_GE(value, 0.0) << "alpha " << alpha;
        EXPECT_LE(value, maxSample<T>()) << "alpha " << alpha;
        const T wanted = std::is_same_v<T, float> ? static_cast<T>(unit(alpha))
                                                  : static_cast<T>(unit(alpha) * maxSample<T>());
        EXPECT_EQ(samples[i], wanted) << "alpha " << alpha;
    }
}

const nlohmann::json& groupNamed(const PelloraTest::PsdDump& dump, const std::string& name, std::size_t* index)
{
    const auto& records = dump.records();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].at("name") == name && !records[i].at("section").is_null())
        {
            *index = i;
            return records[i];
        }
    throw std::runtime_error("no group named " + name);
}

class AlphaWithinUnit : public StackFixture
{
protected:
    template <typename T>
    PelloraTest::PsdDump write(const fs::path& folder, const std::string& name)
    {
        const fs::path doc = loadAndWriteStack<T>(folder, dir / (name + ".psd"));
        EXPECT_EQ(log->count(LogLevel::Error), 0);
        return PelloraTest::dumpPsd(doc);
    }

    // A transparent beauty (float) and two light passes (half) of the alpha columns: the group's
    // mask, the lights' masks (disabled under it) and the beauty's colour.
    template <typename T>
    void transparentBeauty(Enum::AlphaHandling handling)
    {
        Preferences::getInstance().settings.AlphaHandling = handling;
        const std::string name = fmt::format("transparent_{}_{}", sizeof(T), kAlphaHandlingToName.at(handling));
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        Fixtures::writeImage(folder / "shot.exr", alphaImage(Pass::RGBA, Fixtures::Sample::Float));
        for (const char* light : {"Diffuse", "Specular"})
            Fixtures::writeImage(folder / ("shot." + std::string(light) + ".exr"),
                                 alphaImage(Pass::RGBA, Fixtures::Sample::Half));
        const PelloraTest::PsdDump dump = write<T>(folder, name);

        std::size_t render = 0;
        ASSERT_FALSE(groupNamed(dump, "Render", &render).at("mask").is_null());
        expectWithinUnit<T>(dump, render, -2, "the group's mask");
        if (handling == Enum::AlphaHandling::Mask)
            expectWithinUnit<T>(dump, recordIndex(dump, "shot.Diffuse.exr"), -2, "the light's own mask");

        // Colour times the alpha the layer got is the render, wherever the alpha is above 0.
        if constexpr (std::is_same_v<T, float>)
        {
            const std::vector<float> red = dump.pixels<float>(recordIndex(dump, "shot..exr"), 0);
            for (std::size_t i = 0; i < kAlphas.size(); ++i)
                if (unit(kAlphas[i]) > 0.0f)
                {
                    EXPECT_NEAR(red[i] * unit(kAlphas[i]), renderColour(kAlphas[i]), 1e-4f) << "alpha " << kAlphas[i];
                }
        }
    }

    // An opaque beauty holding a cryptomatte whose coverage is the alpha columns, two light
    // passes (half) and a grey Y A pass of the alpha columns: their own transparency or mask, and
    // the matte's mask.
    template <typename T>
    void opaqueBeauty(Enum::AlphaHandling handling)
    {
        Preferences::getInstance().settings.AlphaHandling = handling;
        const std::string name = fmt::format("opaque_{}_{}", sizeof(T), kAlphaHandlingToName.at(handling));
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        Fixtures::Image beauty = alphaImage(Pass::RGB, Fixtures::Sample::Float);
        Fixtures::CryptomatteLayer matte;
        matte.objects = {"ball"};
        matte.coverage = [](int x, int) {
            return std::vector<std::pair<int, float>>{{0, kAlphas[static_cast<std::size_t>(x)]}};
        };
        Fixtures::addCryptomatte(beauty, matte);
        Fixtures::writeImage(folder / "shot.exr", beauty);
        for (const char* light : {"Diffuse", "Specular"})
            Fixtures::writeImage(folder / ("shot." + std::string(light) + ".exr"),
                                 alphaImage(Pass::RGBA, Fixtures::Sample::Half));
        Fixtures::writeImage(folder / "shot.AO.exr", alphaImage(Pass::YA, Fixtures::Sample::Half));
        const PelloraTest::PsdDump dump = write<T>(folder, name);

        std::size_t render = 0;
        EXPECT_TRUE(groupNamed(dump, "Render", &render).at("mask").is_null());
        const int channel = handling == Enum::AlphaHandling::Alpha ? -1 : -2;
        expectWithinUnit<T>(dump, recordIndex(dump, "shot.Diffuse.exr"), channel, "the light's own alpha");
        expectWithinUnit<T>(dump, recordIndex(dump, "shot.AO.exr"), channel, "the grey pass's own alpha");
        std::size_t ball = 0;
        groupNamed(dump, "ball", &ball);
        expectWithinUnit<T>(dump, ball, -2, "the matte's mask");
    }

    PelloraTest::TempDir dir;
};
} // namespace

// Runs `run` with a sample of each depth, for each alpha handling that keeps the alpha.
template <typename Run>
void atEveryDepthAndHandling(Run run)
{
    for (const Enum::AlphaHandling handling : {Enum::AlphaHandling::Alpha, Enum::AlphaHandling::Mask})
    {
        SCOPED_TRACE(kAlphaHandlingToName.at(handling));
        {
            SCOPED_TRACE("8 bits");
            run(uint8_t{}, handling);
        }
        {
            SCOPED_TRACE("16 bits");
            run(uint16_t{}, handling);
        }
        {
            SCOPED_TRACE("32 bits");
            run(float{}, handling);
        }
    }
}

TEST_F(AlphaWithinUnit, TheTransparentBeautysGroupMaskAtEveryDepth)
{
    atEveryDepthAndHandling([this](auto sample, Enum::AlphaHandling handling) {
        transparentBeauty<decltype(sample)>(handling);
    });
}

TEST_F(AlphaWithinUnit, PassesOwnAlphasAndMattesAtEveryDepth)
{
    atEveryDepthAndHandling([this](auto sample, Enum::AlphaHandling handling) {
        opaqueBeauty<decltype(sample)>(handling);
    });
}
