// Every alpha that becomes a transparency or a mask (a pass's own, a grey pass's, the
// transparent beauty's group mask, a cryptomatte matte) lies within 0 and 1 at every depth,
// whatever the render's alpha holds (infinities, NaN, a filter's ringing).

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

TEST_F(AlphaWithinUnit, TheTransparentBeautysGroupMaskAtEveryDepth)
{
    for (const Enum::AlphaHandling handling : {Enum::AlphaHandling::Alpha, Enum::AlphaHandling::Mask})
    {
        SCOPED_TRACE(kAlphaHandlingToName.at(handling));
        {
            SCOPED_TRACE("8 bits");
            transparentBeauty<uint8_t>(handling);
        }
        {
            SCOPED_TRACE("16 bits");
            transparentBeauty<uint16_t>(handling);
        }
        {
            SCOPED_TRACE("32 bits");
            transparentBeauty<float>(handling);
        }
    }
}

TEST_F(AlphaWithinUnit, PassesOwnAlphasAndMattesAtEveryDepth)
{
    for (const Enum::AlphaHandling handling : {Enum::AlphaHandling::Alpha, Enum::AlphaHandling::Mask})
    {
        SCOPED_TRACE(kAlphaHandlingToName.at(handling));
        {
            SCOPED_TRACE("8 bits");
            opaqueBeauty<uint8_t>(handling);
        }
        {
            SCOPED_TRACE("16 bits");
            opaqueBeauty<uint16_t>(handling);
        }
        {
            SCOPED_TRACE("32 bits");
            opaqueBeauty<float>(handling);
        }
    }
}
