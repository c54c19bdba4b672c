/*
 * Tests the colour manager singleton against the shipped OpenColorIO configuration and the shipped
 * ICC profiles. A fixture resets the manager and reinstalls the shipped configuration before and
 * after each test, so a test that breaks or swaps the configuration leaves nothing behind.
 * Conversions are checked against known sRGB encodings of a linear grey, and the test comments
 * show that the first template argument, the document type, picks the target space: 8 and 16 bits
 * give sRGB, float gives sRGB-linear. The failure tests separate files that cannot be loaded,
 * which leave the previous configuration, from files that load but fail a check, which leave none.
 * Two threaded tests check that a conversion sees one whole configuration and matches its
 * single-threaded result.
 */
#include "core/color/ColorManager.h"
#include "TestHelpers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <Imath/half.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace testing_support;
using PelloraTest::errorOf;
using PelloraTest::LogCapture;
using PelloraTest::TempDir;
using ::testing::HasSubstr;

namespace
{
// The linear input value used throughout; kSRGB is the same value under the sRGB encoding.
constexpr float kLinear = 0.18f;
constexpr float kSRGB = 0.46135613f; // 1.055 * 0.18^(1/2.4) - 0.055

// The shipped configuration with one line replaced.
std::filesystem::path variantConfig(const TempDir& dir, const std::string& name, const std::string& from,
                                    const std::string& to)
{
    // Only the first occurrence of the text is replaced, and the EXPECT reports a missing one by
    // name.
    std::string text = readText(shippedConfig());
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    writeText(dir / name, text);
    return dir / name;
}

class ColorManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Resetting before installing gives each test the same clean state even after a test that
        // left the manager without a configuration.
        manager().reset_for_testing();
        manager().set_config_and_input_space(shippedConfig(), "scene-linear Rec.709-sRGB");
    }
    void TearDown() override
    {
        manager().reset_for_testing();
        manager().set_config_and_input_space(shippedConfig(), "scene-linear Rec.709-sRGB");
    }
    static ColorManager& manager() { return ColorManager::get_instance(); }
};
} // namespace

TEST(ShippedColorConfiguration, PassesOciocheck)
{
    // The external validator runs only where it is installed at that fixed path; elsewhere the
    // test is skipped rather than failed.
    if (!std::filesystem::exists("/usr/bin/ociocheck"))
        GTEST_SKIP() << "ociocheck is not installed";
    // stderr is merged into the pipe so that the validator's complaints appear in the failure
    // message.
    const std::string command = "/usr/bin/ociocheck --iconfig '" + shippedConfig().string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    // pclose returns the command's exit status, and a non-zero value means the validator rejected
    // the file.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_THAT(output, HasSubstr("** Validation **\npassed"));
}

TEST_F(ColorManagerTest, ShippedConfigurationLoadsWithItsSpaces)
{
    const auto config = manager().config();
    ASSERT_TRUE(config);
    EXPECT_NO_THROW(config->validate());
    EXPECT_GE(config->getNumDisplays(), 1);
    for (const char* space : {"sRGB", "sRGB-linear", "scene-linear Rec.709-sRGB"})
        EXPECT_TRUE(config->getColorSpace(space)) << space;
    EXPECT_EQ(manager().input_space(), "scene-linear Rec.709-sRGB");
}

TEST_F(ColorManagerTest, LinearToSRGBKnownValues)
{
    // RGB, float samples, 8-bit document: target sRGB.
    std::vector<float> rgb = {kLinear, kLinear, kLinear, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.002f, 0.5f, 0.18f};
    // The arguments are the samples, the channel count and two image dimensions whose product with
    // the channels is the sample count: 3 × 2 × 2 = 12.
    manager().apply_color_transform<uint8_t, float>(rgb, 3, 2, 2);
    const std::vector<float> expected = {kSRGB, kSRGB, kSRGB, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f,
                                         0.002f * 12.92f, 0.7353570f, kSRGB};
    for (size_t i = 0; i < rgb.size(); ++i)
        EXPECT_NEAR(rgb[i], expected[i], 1e-4f) << i;

    // RGBA half samples, 16-bit document: alpha untouched, half strides.
    std::vector<Imath::half> rgba = {Imath::half(kLinear), Imath::half(kLinear), Imath::half(kLinear), Imath::half(0.25f),
                                     Imath::half(1.0f),    Imath::half(0.0f),    Imath::half(kLinear), Imath::half(1.0f)};
    manager().apply_color_transform<uint16_t, Imath::half>(rgba, 4, 2, 1);
    // The wider tolerance allows for half precision on the converted channels.
    EXPECT_NEAR(float(rgba[0]), kSRGB, 2e-3f);
    // Indices 3 and 7 are the alpha samples of the two pixels and must come back unchanged.
    EXPECT_NEAR(float(rgba[3]), 0.25f, 1e-6f);
    EXPECT_NEAR(float(rgba[4]), 1.0f, 2e-3f);
    EXPECT_NEAR(float(rgba[6]), kSRGB, 2e-3f);
    EXPECT_NEAR(float(rgba[7]), 1.0f, 1e-6f);

    // 32-bit documents target sRGB-linear: the input space is the same light.
    std::vector<float> linear = {kLinear, 0.5f, 2.0f};
    manager().apply_color_transform<float, float>(linear, 3, 1, 1);
    EXPECT_NEAR(linear[0], kLinear, 1e-6f);
    EXPECT_NEAR(linear[2], 2.0f, 1e-5f);
}

TEST_F(ColorManagerTest, OverridesAndPreview)
{
    // Both overrides known: used whatever the document type.
    std::vector<float> data = {kSRGB, kSRGB, kSRGB};
    // Converting from sRGB to sRGB-linear removes the encoding and turns kSRGB back into the
    // linear value.
    manager().apply_color_transform<float, float>(data, 3, 1, 1, "sRGB", "sRGB-linear");
    EXPECT_NEAR(data[0], kLinear, 1e-4f);

    // One override alone: the defaults, silently.
    LogCapture log;
    data = {kLinear, kLinear, kLinear};
    // With only one override the 8-bit default, input space to sRGB, applies.
    manager().apply_color_transform<uint8_t, float>(data, 3, 1, 1, "sRGB-linear", std::nullopt);
    EXPECT_NEAR(data[0], kSRGB, 1e-4f);
    EXPECT_EQ(log.count(LogLevel::Warning), 0);

    // An unknown override: warning naming both, defaults used.
    data = {kLinear, kLinear, kLinear};
    manager().apply_color_transform<uint8_t, float>(data, 3, 1, 1, "Nope", "sRGB");
    EXPECT_TRUE(log.has(LogLevel::Warning, "Unable to find color space 'Nope' or 'sRGB'"));
    EXPECT_NEAR(data[0], kSRGB, 1e-4f);

    // apply_preview_color_transform takes any type with these four members; the result below shows
    // an sRGB target and an untouched fourth channel.
    struct Preview
    {
        uint64_t width = 1, height = 1, channels = 4;
        std::span<float> data;
    };
    std::vector<float> pixels = {kLinear, kLinear, kLinear, 0.5f};
    Preview preview{1, 1, 4, pixels};
    apply_preview_color_transform(preview);
    EXPECT_NEAR(pixels[0], kSRGB, 1e-4f);
    EXPECT_EQ(pixels[3], 0.5f);
}

TEST_F(ColorManagerTest, RefusedConversions)
{
    // Fifteen samples cover the largest case, five channels of one pixel; the check after the loop
    // shows each refusal happens before any sample is changed.
    std::vector<float> data(15, kLinear);
    for (uint64_t channels : {1u, 2u, 5u})
        EXPECT_THAT(errorOf([&] { manager().apply_color_transform<uint8_t, float>(data, channels, 1, 1); }),
                    HasSubstr("Unable to apply color transforms to non-rgb/rgba image data"));
    EXPECT_EQ(data, std::vector<float>(15, kLinear));
    // An image with a zero dimension and an empty span is accepted and does nothing.
    EXPECT_NO_THROW((manager().apply_color_transform<uint8_t, float>(std::span<float>(), 3, 4, 0)));

    // After a reset there is neither a configuration nor an input space.
    manager().reset_for_testing();
    EXPECT_THAT(errorOf([&] { manager().apply_color_transform<uint8_t, float>(data, 3, 1, 1); }),
                HasSubstr("Cannot perform color space conversion without having set both source space"));
    // No configuration: set_input_space refuses instead of looking into nothing.
    EXPECT_THAT(errorOf([&] { manager().set_input_space("sRGB"); }),
                HasSubstr("Color Space 'sRGB' is not a valid color space for the given config"));
    EXPECT_FALSE(manager().input_space());
}

TEST_F(ColorManagerTest, FailedConfigurations)
{
    TempDir dir;
    std::vector<float> data = {kLinear, kLinear, kLinear};

    // A path that does not exist keeps the previous configuration working.
    EXPECT_THAT(errorOf([&] { manager().set_config(dir / "none.ocio"); }),
                HasSubstr("Invalid config path '" + (dir / "none.ocio").string() + "' provided"));
    manager().apply_color_transform<uint8_t, float>(data, 3, 1, 1);
    EXPECT_NEAR(data[0], kSRGB, 1e-4f);

    // Nothing but a regular file is handed to OpenColorIO, which would wait on a FIFO.
    std::filesystem::create_directory(dir / "folder.ocio");
    {
        PelloraTest::Fifo fifo(dir / "fifo.ocio");
        for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
                 {"fifo.ocio", "is a FIFO, not a regular file"}, {"folder.ocio", "is a folder, not a regular file"}})
            EXPECT_THAT(errorOf([&] { manager().set_config(dir / name); }),
                        HasSubstr("Invalid config path '" + (dir / name).string() + "' provided: it " + reason));
        // The FIFO was refused without being opened for reading, which would block until a writer
        // appeared.
        EXPECT_FALSE(fifo.waitedOn());
    }
    EXPECT_TRUE(manager().config());

    // OpenColorIO's own load error passes through; the configuration stays.
    writeText(dir / "garbage.ocio", "ocio_profile_version: [");
    // A file that exists but does not parse raises a std::runtime_error and keeps the previous
    // configuration.
    EXPECT_THROW(manager().set_config(dir / "garbage.ocio"), std::runtime_error);
    EXPECT_TRUE(manager().config());

    // A configuration without "sRGB-linear": refused, the manager has none afterwards.
    const auto noLinear = variantConfig(dir, "nolinear.ocio", "name: sRGB-linear", "name: Linear-other");
    std::string text = readText(noLinear);
    // Renaming the space alone would leave three roles naming a missing space; repointing them
    // lets the file load, so only the required-space check refuses it.
    for (const std::string role : {"default: sRGB-linear", "scene_linear: sRGB-linear", "reference: sRGB-linear"})
    {
        const size_t at = text.find(role);
        // The "key: " prefix is kept by cutting after the colon and the space that follows it.
        text.replace(at, role.size(), role.substr(0, role.find(':') + 2) + "Linear-other");
    }
    writeText(noLinear, text);
    EXPECT_THAT(errorOf([&] { manager().set_config(noLinear); }),
                HasSubstr("Config file must have both 'sRGB' and 'sRGB-linear' colour spaces defined"));
    // Unlike a load failure, a failed check leaves no configuration, and conversions then throw.
    EXPECT_FALSE(manager().config());
    EXPECT_THAT(errorOf([&] { manager().apply_color_transform<uint8_t, float>(data, 3, 1, 1); }),
                HasSubstr("No OCIO config detected, skipping color management of image"));

    // A configuration that does not validate: refused the same way.
    manager().set_config(shippedConfig());
    // The role points at a space that is not defined, so the file loads but validate() fails.
    const auto invalid = variantConfig(dir, "invalid.ocio", "color_picking: sRGB", "color_picking: Missing-space");
    EXPECT_THAT(errorOf([&] { manager().set_config(invalid); }), HasSubstr("Unable to validate config: "));
    EXPECT_FALSE(manager().config());
}

TEST_F(ColorManagerTest, ConversionsSeeWholePairsWhileConfigurationsChange)
{
    // In the variant the input space holds twice the light: 0.36 -> sRGB.
    TempDir dir;
    const auto doubled = variantConfig(
        dir, "doubled.ocio",
        "description: Scene-linear render output with Rec. 709 / sRGB primaries; the same as sRGB-linear.",
        "description: doubled\n    to_scene_reference: !<MatrixTransform> {matrix: [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, "
        "0, 0, 0, 1]}");
    // The same sRGB formula applied to twice the light, 0.36, the value the doubled variant
    // produces.
    const float doubledSRGB = 1.055f * std::pow(0.36f, 1.0f / 2.4f) - 0.055f;

    std::atomic<bool> stop{false};
    // Alternates the two configurations as fast as possible while the main thread converts for 300
    // ms.
    std::thread swapper([&] {
        for (int i = 0; !stop; ++i)
            manager().set_config_and_input_space(i % 2 ? doubled : shippedConfig(), "scene-linear Rec.709-sRGB");
    });
    int mixed = 0, runs = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until)
    {
        std::vector<float> rows(3 * 8 * 8, kLinear);
        manager().apply_color_transform<uint8_t, float>(rows, 3, 8, 8);
        // All 64 pixels must match one configuration; a mix would mean one conversion used parts
        // of two configurations.
        const bool allPlain = std::all_of(rows.begin(), rows.end(), [](float v) { return std::abs(v - kSRGB) < 1e-4f; });
        const bool allDoubled =
            std::all_of(rows.begin(), rows.end(), [&](float v) { return std::abs(v - doubledSRGB) < 1e-4f; });
        mixed += !(allPlain || allDoubled);
        ++runs;
    }
    stop = true;
    swapper.join();
    // runs above zero keeps a loop that never ran from passing with mixed at zero.
    EXPECT_GT(runs, 0);
    EXPECT_EQ(mixed, 0);
}

// Files loaded at once convert their passes from several threads; each conversion gives what
// it gives alone. A race-detector test: the lock that serialises OpenColorIO's configuration
// calls guards the library's shared environment text, whose race changes no result a normal run
// can see, so without the lock this passes in a normal run and fails only in the race
// detector's build (scripts/sanitize.sh tsan), where any report fails the run.
TEST_F(ColorManagerTest, RaceDetectorConversionsFromManyThreadsAtOnce)
{
    // kind mod 3 picks an 8-bit float, a 16-bit half, or a float conversion with both overrides;
    // half results are widened to float so all three kinds compare alike.
    auto convert = [](int kind) {
        std::vector<float> rows(4 * 16 * 4, kLinear);
        std::vector<Imath::half> halves(rows.begin(), rows.end());
        switch (kind % 3)
        {
        case 0:
            manager().apply_color_transform<uint8_t, float>(rows, 4, 16, 4);
            return rows;
        case 1:
            manager().apply_color_transform<uint16_t, Imath::half>(halves, 4, 16, 4);
            return std::vector<float>(halves.begin(), halves.end());
        default:
            manager().apply_color_transform<float, float>(rows, 4, 16, 4, "sRGB-linear", "sRGB");
            return rows;
        }
    };
    // Reference results come from one thread before any concurrency starts.
    std::vector<std::vector<float>> alone;
    for (int kind = 0; kind < 3; ++kind)
        alone.push_back(convert(kind));

    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i)
                differing += convert(t + i) != alone[static_cast<size_t>((t + i) % 3)] ? 1 : 0;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(differing.load(), 0);
}

TEST(ShippedIccProfiles, AreRGBWithTheirToneCurves)
{
    // The ICC profiles are looked up beside the executable, not in the working directory.
    const auto folder = getExecutableDirectory() / "colormanagement/icc";
    cmsHPROFILE srgb = cmsOpenProfileFromFile((folder / "sRGB2014.icc").string().c_str(), "r");
    cmsHPROFILE linear = cmsOpenProfileFromFile((folder / "sRGB-linear.icc").string().c_str(), "r");
    ASSERT_TRUE(srgb);
    ASSERT_TRUE(linear);
    EXPECT_EQ(cmsGetColorSpace(srgb), cmsSigRgbData);
    EXPECT_EQ(cmsGetDeviceClass(linear), cmsSigDisplayClass);

    cmsHTRANSFORM transform =
        cmsCreateTransform(srgb, TYPE_RGB_FLT, linear, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_TRUE(transform);
    const float in[3] = {kSRGB, 1.0f, 0.0f};
    float out[3] = {};
    cmsDoTransform(transform, in, out, 1);
    EXPECT_NEAR(out[0], kLinear, 2e-3f);
    EXPECT_NEAR(out[1], 1.0f, 2e-3f);
    EXPECT_NEAR(out[2], 0.0f, 2e-3f);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(linear);
}
