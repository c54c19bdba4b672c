/*
 * Checks convertDepth and deinterleavePixels. Float and half samples going to 8 or 16 bits must
 * clamp to [0, 1], send NaN to 0 and truncate. 16 bits go to 8 bits, and float output keeps its
 * values, with a Debug line whenever half is widened. A plane whose length does not match width ×
 * height must raise, and interleaved pixels must split into one plane per channel.
 */
#include "core/input/BitDepth.h"

#include "core/input/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One input sample with its expected 8-bit and 16-bit results.
struct UnitCase
{
    float in;
    uint8_t to8;
    uint16_t to16;
};

// Worked values, saturation above 1, and the clamp of negatives and NaN to 0.
const UnitCase kUnitCases[] = {
    {0.0f, 0, 0},     {0.5f, 127, 32767}, {0.999f, 254, 65469}, {1.0f, 255, 65535}, {1.5f, 255, 65535},
    {kInf, 255, 65535}, {-0.25f, 0, 0},   {-kInf, 0, 0},        {kNaN, 0, 0},       {-0.0f, 0, 0},
};
} // namespace

TEST(ConvertDepth, FloatAndHalfToIntegerTable)
{
    for (const auto& c : kUnitCases)
    {
        SCOPED_TRACE(c.in);
        // Each case is a 1 × 1 plane.
        const std::vector<float> f{c.in};
        EXPECT_EQ((convertDepth<uint8_t, float>(f, 1, 1)[0]), c.to8);
        EXPECT_EQ((convertDepth<uint16_t, float>(f, 1, 1)[0]), c.to16);

        // The half rules see the value rounded to half first.
        const half h(c.in);
        const float hv = static_cast<float>(h);
        // The expectations are built from the half-rounded value. Positive values are clamped to
        // 1, scaled and truncated. Zero, negatives and NaN give 0, since NaN > 0 is false. For
        // example, 0.5 gives 0.5 × 255 = 127.5, which truncates to 127, as in the table.
        const uint8_t h8 = hv > 0.0f ? static_cast<uint8_t>(std::min(hv, 1.0f) * 255.0f) : 0;
        const uint16_t h16 = hv > 0.0f ? static_cast<uint16_t>(std::min(hv, 1.0f) * 65535.0f) : 0;
        EXPECT_EQ((convertDepth<uint8_t, half>(std::vector<half>{h}, 1, 1)[0]), h8);
        EXPECT_EQ((convertDepth<uint16_t, half>(std::vector<half>{h}, 1, 1)[0]), h16);
    }
    // Exact half values hit the same results as floats.
    EXPECT_EQ((convertDepth<uint8_t, half>(std::vector<half>{half(0.5f), half(2.0f), half(-1.0f)}, 3, 1)),
              (std::vector<uint8_t>{127, 255, 0}));
}

TEST(ConvertDepth, SixteenToEightBits)
{
    // The expected values match truncating v / 257: 256 → 0, 257 → 1, 65534 → 254 and 65535 → 255.
    const std::vector<uint16_t> in{0, 256, 257, 65534, 65535};
    EXPECT_EQ((convertDepth<uint8_t, uint16_t>(in, 5, 1)), (std::vector<uint8_t>{0, 0, 1, 254, 255}));
}

TEST(ConvertDepth, ToFloatKeepsValues)
{
    const std::vector<float> in{-1.0f, 0.25f, 7.0f, kInf};
    EXPECT_EQ((convertDepth<float, float>(in, 99, 99)), in); // plain copy, size not checked

    // Log lines are captured only while `log` lives, so the Debug line is checked before it goes
    // out of scope.
    LogCapture log;
    const std::vector<half> h{half(-1.0f), half(0.25f), half(7.0f), half(kInf), half(kNaN)};
    const auto out = convertDepth<float, half>(h, 5, 1);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[2], 7.0f);
    // Infinity and NaN survive the widening from half to float.
    EXPECT_TRUE(std::isinf(out[3]));
    EXPECT_TRUE(std::isnan(out[4]));
    EXPECT_TRUE(log.has(LogLevel::Debug, "Casting from 16 to 32 bits, leading to gaps in precision."));

    // The Debug line comes even for an empty plane.
    LogCapture empty;
    EXPECT_TRUE((convertDepth<float, half>({}, 0, 0)).empty());
    // Exactly one Debug line is expected, even when there are no samples.
    EXPECT_EQ(empty.count(LogLevel::Debug, "Casting from 16 to 32 bits"), 1);
}

TEST(ConvertDepth, SizeMismatchRaisesWithPlaneLengthFirst)
{
    const std::vector<float> in(5, 0.5f);
    try
    {
        (void)convertDepth<uint16_t, float>(in, 2, 2);
        FAIL() << "expected an error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("Invalid size passed, expected 5 but got 4"), std::string::npos) << e.what();
    }
    // A width of 0 gives 0 × 7 = 0 samples, which matches the empty plane, so this returns empty
    // instead of raising.
    EXPECT_TRUE((convertDepth<uint8_t, float>({}, 0, 7)).empty());
}

TEST(ConvertDepth, RowsOfLargePlaneAllConverted)
{
    // Odd sizes leave a remainder in any split of the plane into rows or blocks, so a conversion
    // that misses the last rows or columns would fail here.
    const uint32_t w = 513, h = 257;
    std::vector<float> in(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i % 256) / 255.0f;
    const auto out = convertDepth<uint8_t, float>(in, w, h);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], static_cast<uint8_t>(in[i] * 255.0f)) << i;
}

TEST(DeinterleavePixels, SplitsChannelsInOrder)
{
    const std::vector<float> rgb{1, 2, 3, 4, 5, 6}; // R0 G0 B0 R1 G1 B1
    const auto planes = deinterleavePixels(rgb, 3, 2, 1);
    ASSERT_EQ(planes.size(), 3u);
    EXPECT_EQ(planes[0], (std::vector<float>{1, 4}));
    EXPECT_EQ(planes[1], (std::vector<float>{2, 5}));
    EXPECT_EQ(planes[2], (std::vector<float>{3, 6}));

    const std::vector<half> ab{half(1), half(2), half(3), half(4)}; // a0 b0 a1 b1
    const auto halves = deinterleavePixels(ab, 2, 2, 1);
    EXPECT_EQ(static_cast<float>(halves[0][1]), 3.0f);
    EXPECT_EQ(static_cast<float>(halves[1][0]), 2.0f);

    // 4 channels at 2 × 1 pixels ask for 8 samples, but there are 6, so this raises.
    EXPECT_THROW(deinterleavePixels(rgb, 4, 2, 1), std::runtime_error);
}
