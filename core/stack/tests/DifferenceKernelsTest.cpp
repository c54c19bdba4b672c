/*
 * Tests the difference kernels one by one and then together: the Screen blend, the Screen fold of
 * several channel sets, the signed difference from a composite to a beauty and its split into add
 * and subtract parts. Screen is checked against a table and against a double-precision reference
 * over every 8-bit pair and a 16-bit grid. Later tests chain composite, difference and split to
 * show that composite plus add minus subtract restores the beauty, and that mismatched buffer
 * lengths throw. The last test runs the premultiply, coverage, composite, difference, split and
 * cover steps in order. It then composites the result with a float model of straight-alpha
 * blending to check the beauty's transparency.
 */
#include "core/stack/DifferenceKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{
struct ScreenCase
{
    int bits;
    uint32_t s;
    uint32_t d;
    uint32_t expected;
};

// Any width other than 8 is treated as 16 bits; the casts narrow, so s and d must already fit the
// chosen width.
uint32_t screenAt(int bits, uint32_t s, uint32_t d)
{
    if (bits == 8)
        return Impl::screen<uint8_t>(static_cast<uint8_t>(s), static_cast<uint8_t>(d));
    return Impl::screen<uint16_t>(static_cast<uint16_t>(s), static_cast<uint16_t>(d));
}

// A set of three channels, each holding n copies of one value.
template <typename T>
ChannelSet<T> flat(T r, T g, T b, std::size_t n = 1)
{
    return {std::vector<T>(n, r), std::vector<T>(n, g), std::vector<T>(n, b)};
}
} // namespace

TEST(DifferenceKernels, ScreenValuesTable)
{
    // Expected values are s + d - s*d/max rounded. For example, 100 and 200 at 8 bits give 300 -
    // 78.43 = 221.57, which rounds to 222, and 32768 twice at 16 bits gives 65536 - 16384.25,
    // which rounds to 49152. Swapped pairs check that the result does not depend on operand order.
    const std::vector<ScreenCase> cases = {
        {8, 0, 0, 0},         {8, 0, 77, 77},       {8, 77, 0, 77},         {8, 255, 0, 255},
        {8, 255, 13, 255},    {8, 255, 255, 255},   {8, 100, 200, 222},     {8, 200, 100, 222},
        {8, 128, 128, 192},   {8, 1, 1, 2},         {8, 127, 1, 128},       {8, 3, 250, 250},
        {16, 32768, 32768, 49152}, {16, 65535, 65535, 65535}, {16, 1000, 60000, 60084},
        {16, 60000, 1000, 60084},  {16, 0, 0, 0},             {16, 0, 12345, 12345},
    };
    for (const ScreenCase& c : cases)
        EXPECT_EQ(screenAt(c.bits, c.s, c.d), c.expected) << c.bits << "-bit screen(" << c.s << ", " << c.d << ")";
}

// The same float steps computed in double and rounded to float after each one: for +, -, *
// and / the double intermediate rounds to the same float, so this is an independent check of
// the library's float code over the whole range.
template <typename T>
uint32_t referenceScreen(uint32_t s, uint32_t d)
{
    const double max = std::numeric_limits<T>::max();
    const float a = static_cast<float>(double(s) + double(d));
    const float p = static_cast<float>(double(s) * double(d));
    const float q = static_cast<float>(double(p) / max);
    const float t = static_cast<float>(double(a) - double(q));
    // A result that is not positive maps to 0 before rounding.
    if (!(t > 0.0f))
        return 0;
    // Rounds half up by adding 0.5 and truncating.
    return static_cast<uint32_t>(static_cast<float>(double(t) + 0.5));
}

TEST(DifferenceKernels, ScreenMatchesFloatReferenceEverywhere)
{
    // Every pair at 8 bits; at 16 bits a grid that includes both ends.
    for (uint32_t s = 0; s < 256; ++s)
        for (uint32_t d = 0; d < 256; ++d)
        {
            const uint32_t r = Impl::screen<uint8_t>(static_cast<uint8_t>(s), static_cast<uint8_t>(d));
            ASSERT_EQ(r, referenceScreen<uint8_t>(s, d)) << s << "," << d;
            ASSERT_GE(r, std::max(s, d)) << s << "," << d; // never darker than either input
        }
    std::vector<uint32_t> grid;
    // Multiples of 251 stop at 65511, so both ends and the values around the midpoint are added
    // below.
    for (uint32_t v = 0; v < 65536; v += 251)
        grid.push_back(v);
    for (uint32_t v : {1u, 2u, 32767u, 32768u, 65534u, 65535u})
        grid.push_back(v);
    for (uint32_t s : grid)
        for (uint32_t d : grid)
        {
            const uint32_t r = Impl::screen<uint16_t>(static_cast<uint16_t>(s), static_cast<uint16_t>(d));
            ASSERT_EQ(r, referenceScreen<uint16_t>(s, d)) << s << "," << d;
            ASSERT_LE(r, 65535u);
        }
}

TEST(DifferenceKernels, CompositeFoldsInListOrder)
{
    struct FoldCase
    {
        std::vector<uint8_t> order;
        uint8_t expected;
    };
    // Rounding after each step makes the order matter. Screen of 11 onto 7 gives 18, then 104 onto
    // 18 gives 114.66, which rounds to 115. Screen of 104 onto 7 gives 108, then 11 onto 108 gives
    // 114.34, which rounds to 114.
    const std::vector<FoldCase> cases = {{{7, 11, 104}, 115}, {{7, 104, 11}, 114}, {{7, 11}, 18}, {{7, 104}, 108}};
    for (const FoldCase& c : cases)
    {
        std::vector<ChannelSet<uint8_t>> sets;
        for (uint8_t v : c.order)
            sets.push_back(flat<uint8_t>(v, v, v));
        // The arguments after the sets are height then width.
        const ChannelSet<uint8_t> composite = Impl::computeComposite(sets, 1, 1);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(composite[ch][0], c.expected) << "fold of " << c.order.size() << " starting 7, channel " << ch;
    }
}

TEST(DifferenceKernels, CompositeKeepsChannelsApartAndCoversEveryRow)
{
    const uint64_t width = 5, height = 7;
    // Per channel the expected results are screen(32768, 32768) = 49152, screen(0, 500) = 500 and
    // screen(1000, 60000) = 60084.
    std::vector<ChannelSet<uint16_t>> sets = {flat<uint16_t>(32768, 0, 1000, width * height),
                                              flat<uint16_t>(32768, 500, 60000, width * height)};
    const ChannelSet<uint16_t> composite = Impl::computeComposite(sets, height, width);
    for (std::size_t i = 0; i < width * height; ++i)
    {
        EXPECT_EQ(composite[0][i], 49152);
        EXPECT_EQ(composite[1][i], 500);
        EXPECT_EQ(composite[2][i], 60084);
    }
    // The inputs are not changed by the in-place fold.
    EXPECT_EQ(sets[0][0][0], 32768);
}

TEST(DifferenceKernels, SplitOfDifferenceTable)
{
    struct SplitCase
    {
        uint16_t beauty;
        uint16_t composite;
        uint16_t add;
        uint16_t sub;
    };
    // Each row is beauty, composite, add, subtract. A beauty below the composite goes to subtract
    // and one above goes to add, and the full ±255 range survives the split.
    const std::vector<SplitCase> cases8 = {{200, 222, 0, 22}, {230, 222, 8, 0}, {222, 222, 0, 0}, {255, 0, 255, 0},
                                           {0, 255, 0, 255}};
    for (const SplitCase& c : cases8)
    {
        const auto b = flat<uint8_t>(c.beauty, c.beauty, c.beauty);
        const auto comp = flat<uint8_t>(c.composite, c.composite, c.composite);
        // The composite comes first and the beauty second; the difference is beauty minus
        // composite.
        const auto diff = Impl::computeDifference(comp, b, 1, 1);
        const DifferenceChannels<uint8_t> split = Impl::splitDifference<uint8_t>(diff, 1, 1);
        for (int ch = 0; ch < 3; ++ch)
        {
            EXPECT_EQ(split.positive[ch][0], c.add) << c.beauty << " over " << c.composite;
            EXPECT_EQ(split.negative[ch][0], c.sub) << c.beauty << " over " << c.composite;
        }
    }
    // Channel 0 holds the largest possible positive difference and channel 2 the smallest non-zero
    // one.
    const auto diff16 = Impl::computeDifference(flat<uint16_t>(0, 0, 0), flat<uint16_t>(65535, 0, 1), 1, 1);
    const DifferenceChannels<uint16_t> split16 = Impl::splitDifference<uint16_t>(diff16, 1, 1);
    EXPECT_EQ(split16.positive[0][0], 65535);
    EXPECT_EQ(split16.positive[2][0], 1);
    EXPECT_EQ(split16.negative[0][0], 0);
}

TEST(DifferenceKernels, FoldPlusAddMinusSubRestoresBeauty)
{
    // Every 8-bit beauty value over a spread of two-AOV composites.
    const uint64_t width = 256, height = 3;
    // Each row runs through every beauty value 0..255, over composites from two patterned inputs.
    ChannelSet<uint8_t> beauty, first, second;
    for (int c = 0; c < 3; ++c)
        for (uint64_t y = 0; y < height; ++y)
            for (uint64_t x = 0; x < width; ++x)
            {
                beauty[c].push_back(static_cast<uint8_t>(x));
                first[c].push_back(static_cast<uint8_t>((x * 37 + y * 11 + c) % 256));
                second[c].push_back(static_cast<uint8_t>((x * 91 + y * 5 + c * 3) % 200));
            }
    const ChannelSet<uint8_t> composite = Impl::computeComposite<uint8_t>({first, second}, height, width);
    const DifferenceChannels<uint8_t> split =
        Impl::splitDifference<uint8_t>(Impl::computeDifference(composite, beauty, height, width), height, width);
    for (int c = 0; c < 3; ++c)
        for (uint64_t i = 0; i < width * height; ++i)
        {
            // A sample never has both an add part and a subtract part.
            ASSERT_TRUE(split.positive[c][i] == 0 || split.negative[c][i] == 0);
            // The uint8_t operands promote to int, so the sum and difference cannot wrap.
            ASSERT_EQ(composite[c][i] + split.positive[c][i] - split.negative[c][i], beauty[c][i]);
        }
}

TEST(DifferenceKernels, WrongBufferLengthRaisesInsteadOfReadingPastTheEnd)
{
    // The second set holds 3 samples where 2 x 2 needs 4; an empty beauty must throw in the same
    // way.
    std::vector<ChannelSet<uint8_t>> sets = {flat<uint8_t>(1, 1, 1, 4), flat<uint8_t>(1, 1, 1, 3)};
    EXPECT_THROW(Impl::computeComposite(sets, 2, 2), std::runtime_error);
    EXPECT_THROW(Impl::computeDifference(flat<uint8_t>(1, 1, 1, 4), ChannelSet<uint8_t>{}, 2, 2), std::runtime_error);
}

namespace
{
// One pixel as a layer shows it: straight colour and alpha, in 0..1.
struct Shown
{
    float colour;
    float alpha;
};

// The separable compositing of the document's reader for one channel: the source over the
// backdrop with blend function `blend`, colours unpremultiplied.
template <typename Blend>
Shown over(Shown backdrop, Shown source, Blend blend)
{
    // Union of the two coverages.
    const float alpha = backdrop.alpha + source.alpha - backdrop.alpha * source.alpha;
    // A fully clear result has no colour to divide out.
    if (alpha == 0.0f)
        return {0.0f, 0.0f};
    // Premultiplied result: the backdrop where the source is clear, the source where the backdrop
    // is clear, and the blend where both are present. It is divided by alpha and clamped to give
    // straight colour.
    const float premultiplied = (1.0f - source.alpha) * backdrop.alpha * backdrop.colour +
                                source.alpha * ((1.0f - backdrop.alpha) * source.colour +
                                                backdrop.alpha * blend(backdrop.colour, source.colour));
    return {std::clamp(premultiplied / alpha, 0.0f, 1.0f), alpha};
}
} // namespace

// Per pixel, two lights and a beauty (8-bit straight colour and alpha, one channel used), the
// pair the kernels make, composited as the document's reader does: the beauty where it is
// opaque, and never more opaque than the lights where it is not.
TEST(DifferenceKernels, PairKeepsTheBeautysTransparency)
{
    struct Case
    {
        const char* label;
        Shown first, second, beauty; // in 0..255
    };
    // Each case becomes one pixel column, so the image is one row as wide as the number of cases.
    const std::vector<Case> cases = {
        {"all opaque", {100, 255}, {50, 255}, {200, 255}},
        {"all opaque, beauty darker", {200, 255}, {150, 255}, {20, 255}},
        {"one light opaque, one partly clear", {100, 255}, {180, 90}, {120, 255}},
        {"lights partly clear, beauty opaque", {90, 128}, {0, 0}, {200, 255}},
        {"bright lights partly clear: the add layer clips", {250, 128}, {240, 128}, {255, 255}},
        {"lights partly clear, beauty opaque and darker", {200, 200}, {150, 100}, {30, 255}},
        {"no lights, beauty opaque", {0, 0}, {0, 0}, {140, 255}},
        {"all clear", {0, 0}, {0, 0}, {0, 0}},
        {"soft edge", {80, 128}, {60, 128}, {100, 128}},
        {"lights opaque, beauty clear", {40, 255}, {30, 255}, {0, 0}},
        {"lights opaque, beauty soft", {40, 255}, {30, 255}, {70, 100}},
    };
    const uint64_t width = cases.size();
    // Truncates the 0..255 floats to 8-bit samples.
    const auto at = [](float v) { return static_cast<uint8_t>(v); };
    std::vector<PassChannels<uint8_t>> lights(2);
    PassChannels<uint8_t> beauty;
    for (const Case& c : cases)
    {
        for (std::size_t l = 0; l < 2; ++l)
        {
            const Shown& light = l == 0 ? c.first : c.second;
            for (auto& channel : lights[l].colour)
                channel.push_back(at(light.colour));
            lights[l].alpha.push_back(at(light.alpha));
        }
        for (auto& channel : beauty.colour)
            channel.push_back(at(c.beauty.colour));
        beauty.alpha.push_back(at(c.beauty.alpha));
    }
    // The steps of Impl::applyDifference.
    std::vector<ChannelSet<uint8_t>> colours;
    // Each light is taken by value, so premultiplying its colour leaves lights unchanged for the
    // coverage step.
    for (PassChannels<uint8_t> light : lights)
    {
        Impl::premultiply(light.colour, light.alpha, 1, width);
        colours.push_back(light.colour);
    }
    const std::vector<uint8_t> coverage =
        Impl::computeCoverage<uint8_t>({&lights[0].alpha, &lights[1].alpha}, 1, width);
    const ChannelSet<uint8_t> composite = Impl::computeComposite(colours, 1, width);
    DifferenceChannels<uint8_t> pair =
        Impl::splitDifference<uint8_t>(Impl::computeDifference(composite, beauty.colour, 1, width), 1, width);
    // Adjusts the pair against the composite, the lights' coverage and the beauty, and gives the
    // pair the alpha used below.
    Impl::coverDifference(pair, composite, coverage, beauty, 1, width);

    // Separable blend functions in 0..1; linear dodge and subtract clamp at the ends of the range.
    const auto screen = [](float b, float s) { return b + s - b * s; };
    const auto linearDodge = [](float b, float s) { return std::min(1.0f, b + s); };
    const auto subtract = [](float b, float s) { return std::max(0.0f, b - s); };
    for (std::size_t i = 0; i < width; ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        const auto norm = [](Shown s) { return Shown{s.colour / 255.0f, s.alpha / 255.0f}; };
        // The lights screened in order over a clear backdrop.
        const Shown lit = over(over({0, 0}, norm(c.first), screen), norm(c.second), screen);
        const float pairAlpha = pair.alpha[i] / 255.0f;
        // The add layer and then the subtract layer, both at the pair's alpha, are composited over
        // the lit result.
        const Shown added = over(lit, {pair.positive[0][i] / 255.0f, pairAlpha}, linearDodge);
        const Shown shown = over(added, {pair.negative[0][i] / 255.0f, pairAlpha}, subtract);
        // An opaque beauty must come back opaque and within one step of its colour. Otherwise the
        // result may be no more opaque than the lights alone, with a small float tolerance.
        if (c.beauty.alpha == 255)
        {
            EXPECT_FLOAT_EQ(shown.alpha, 1.0f);
            EXPECT_NEAR(shown.colour * 255.0f, c.beauty.colour, 1.0f);
        }
        else
            EXPECT_LE(shown.alpha, lit.alpha + 1e-6f);
        // Where the lights are opaque the pair is the plain split of the difference.
        if (coverage[i] == 255)
        {
            EXPECT_EQ(pair.alpha[i], 255);
            EXPECT_EQ(static_cast<int>(pair.positive[0][i]) - pair.negative[0][i],
                      static_cast<int>(beauty.colour[0][i]) - composite[0][i]);
        }
    }
}
