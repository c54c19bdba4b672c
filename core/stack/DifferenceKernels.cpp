/*
 * Holds the per-sample arithmetic behind the difference pair. The lights' colours, premultiplied
 * by their alpha, are Screen-folded into a composite, and their alphas into a coverage. The beauty
 * minus the composite is split into add and subtract data, and coverDifference then gives that
 * pair its transparency and corrects add data where partial coverage would clip. Each kernel
 * expects width x height samples per channel and runs rows in parallel through parallelForEach,
 * each task writing only its own row.
 */
#include "core/stack/DifferenceKernels.h"

#include "core/foundation/Logger.h"
#include "shared/Parallel.h"
#include "core/foundation/Profiler.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <string_view>

// The screen values are fixed to the last bit: reassociation, contraction or
// excess precision would change them.
#if defined(__FAST_MATH__)
#error "core/stack must not be compiled with fast-math"
#endif
#if FLT_EVAL_METHOD != 0
#error "core/stack needs float expressions evaluated in float"
#endif

namespace
{
// A buffer of the wrong length would be read past its end; refuse it instead.
template <typename B>
void requireSize(const B& buffer, uint64_t height, uint64_t width, std::string_view what)
{
    // Reports a length other than height * width to the log under "Optimize", naming the buffer by
    // `what`.
    if (buffer.size() != height * width)
        Logger::getInstance().log(LogLevel::Error, "Optimize", "{} holds {} samples, expected {}", what,
                                  buffer.size(), height * width);
}
} // namespace

namespace Impl
{
template <typename T>
T screen(T s, T d)
{
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>);
    constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
    const float fs = static_cast<float>(s);
    const float fd = static_cast<float>(d);
    // Each step is rounded to float on its own. For 8-bit 128 and 128: a = 256, q = 16384 / 255 =
    // 64.25, t = 191.75, and 192.25 truncates to 192.
    const float a = fs + fd;
    const float p = fs * fd;
    const float q = p / kMax;
    const float t = a - q;
    // Non-positive results give 0. For positive t, adding 0.5 and then truncating rounds half up.
    if (!(t > 0.0f))
        return T{0};
    const float rounded = t + 0.5f;
    return static_cast<T>(static_cast<uint32_t>(rounded));
}

template <typename T>
ChannelSet<T> computeComposite(const std::vector<ChannelSet<T>>& sets, uint64_t height, uint64_t width)
{
    ProfileScope scope("Impl::computeComposite");
    ChannelSet<T> composite;
    for (const ChannelSet<T>& set : sets)
    {
        for (std::size_t c = 0; c < 3; ++c)
        {
            requireSize(set[c], height, width, "AOV channel");
            // An empty composite channel takes a copy of the first set's channel. Each later set
            // is then screened into it, with the composite as the second operand. With no sets,
            // all three channels come back empty.
            if (composite[c].empty())
            {
                composite[c] = set[c];
                continue;
            }
            ProfileScope blendScope("Impl::applyScreenBlend");
            T* dst = composite[c].data();
            const T* src = set[c].data();
            // Rows are split over threads, and each task writes only its own row of dst.
            parallelForEach(height, [&](std::size_t y) {
                const std::size_t begin = y * width;
                for (std::size_t i = begin; i < begin + width; ++i)
                    dst[i] = screen<T>(src[i], dst[i]);
            });
        }
    }
    return composite;
}

template <typename T>
std::array<std::vector<int32_t>, 3> computeDifference(const ChannelSet<T>& composite, const ChannelSet<T>& beauty,
                                                      uint64_t height, uint64_t width)
{
    ProfileScope scope("Impl::computeDifference");
    for (std::size_t c = 0; c < 3; ++c)
    {
        requireSize(composite[c], height, width, "Composite channel");
        requireSize(beauty[c], height, width, "Beauty channel");
    }
    std::array<std::vector<int32_t>, 3> difference;
    parallelForEach(difference.size(), [&](std::size_t c) { difference[c].assign(height * width, 0); });
    for (std::size_t c = 0; c < 3; ++c)
    {
        int32_t* out = difference[c].data();
        const T* b = beauty[c].data();
        const T* comp = composite[c].data();
        parallelForEach(height, [&](std::size_t y) {
            const std::size_t begin = y * width;
            for (std::size_t i = begin; i < begin + width; ++i)
                out[i] = static_cast<int32_t>(b[i]) - static_cast<int32_t>(comp[i]);
        });
    }
    return difference;
}

template <typename T>
DifferenceChannels<T> splitDifference(const std::array<std::vector<int32_t>, 3>& difference, uint64_t height,
                                      uint64_t width)
{
    for (std::size_t c = 0; c < 3; ++c)
        requireSize(difference[c], height, width, "Difference channel");
    DifferenceChannels<T> result;
    parallelForEach(3, [&](std::size_t c) {
        result.positive[c].assign(height * width, T{0});
        result.negative[c].assign(height * width, T{0});
    });
    ProfileScope scope("Impl::applyDifference");
    for (std::size_t c = 0; c < 3; ++c)
    {
        const int32_t* diff = difference[c].data();
        T* pos = result.positive[c].data();
        T* neg = result.negative[c].data();
        parallelForEach(height, [&](std::size_t y) {
            const std::size_t begin = y * width;
            for (std::size_t i = begin; i < begin + width; ++i)
            {
                const int32_t d = diff[i];
                // Each sample lands in at most one of the two outputs, the other staying 0. Since
                // |d| is at most MAX, it fits T.
                if (d > 0)
                    pos[i] = static_cast<T>(d);
                else if (d < 0)
                    neg[i] = static_cast<T>(-d);
            }
        });
    }
    return result;
}

template <typename T>
void premultiply(ChannelSet<T>& colour, const std::vector<T>& alpha, uint64_t height, uint64_t width)
{
    // Held as uint32 so that the product fits: at 16 bits, 65535 * 65535 = 4294836225 < 2^32. In
    // 8-bit, a sample of 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    constexpr uint32_t kMax = std::numeric_limits<T>::max();
    requireSize(alpha, height, width, "Alpha channel");
    for (std::size_t c = 0; c < 3; ++c)
    {
        requireSize(colour[c], height, width, "Colour channel");
        T* samples = colour[c].data();
        parallelForEach(height, [&](std::size_t y) {
            for (std::size_t i = y * width; i < (y + 1) * width; ++i)
                if (alpha[i] != kMax)
                    samples[i] = static_cast<T>((static_cast<uint32_t>(samples[i]) * alpha[i] + kMax / 2) / kMax);
        });
    }
}

template <typename T>
std::vector<T> computeCoverage(const std::vector<const std::vector<T>*>& alphas, uint64_t height, uint64_t width)
{
    constexpr T kMax = std::numeric_limits<T>::max();
    // Starts at 0, and screen(x, 0) returns x, so the first alpha passes through unchanged.
    std::vector<T> coverage(height * width, T{0});
    for (const std::vector<T>* alpha : alphas)
    {
        requireSize(*alpha, height, width, "Alpha channel");
        parallelForEach(height, [&](std::size_t y) {
            for (std::size_t i = y * width; i < (y + 1) * width; ++i)
            {
                // Only an opaque layer makes the composite opaque; rounding up to MAX does not.
                const T united = screen<T>((*alpha)[i], coverage[i]);
                // In 8-bit, 254 screened with 254 gives t = 254.996, rounded to 255. It is held at
                // 254 so that MAX marks only pixels under an opaque layer, which is the case
                // coverDifference treats as fully covered.
                coverage[i] = united == kMax && (*alpha)[i] != kMax && coverage[i] != kMax ? kMax - 1 : united;
            }
        });
    }
    return coverage;
}

template <typename T>
void coverDifference(DifferenceChannels<T>& split, const ChannelSet<T>& composite, const std::vector<T>& coverage,
                     const PassChannels<T>& beauty, uint64_t height, uint64_t width)
{
    constexpr T kMax = std::numeric_limits<T>::max();
    constexpr float kMaxF = static_cast<float>(kMax);
    requireSize(coverage, height, width, "Coverage");
    requireSize(beauty.alpha, height, width, "Beauty alpha");
    for (std::size_t c = 0; c < 3; ++c)
    {
        requireSize(composite[c], height, width, "Composite channel");
        requireSize(beauty.colour[c], height, width, "Beauty channel");
        requireSize(split.positive[c], height, width, "Add channel");
        requireSize(split.negative[c], height, width, "Subtract channel");
    }
    // The pair starts opaque everywhere. The cases below are tested in order: lights opaque,
    // beauty not opaque, no lights at all.
    split.alpha.assign(height * width, kMax);
    parallelForEach(height, [&](std::size_t y) {
        for (std::size_t i = y * width; i < (y + 1) * width; ++i)
        {
            const T covered = coverage[i];
            if (covered == kMax)
                continue;
            if (beauty.alpha[i] != kMax)
            {
                split.alpha[i] = T{0};
                for (std::size_t c = 0; c < 3; ++c)
                    split.positive[c][i] = split.negative[c][i] = T{0};
                continue;
            }
            // With no lights at all, nothing sits under the add layer to clip against, so the
            // plain difference stands. Skipping here also keeps `a` non-zero below.
            if (covered == 0)
                continue;
            // Over lights of alpha A and colour C (unpremultiplied), an opaque add layer of P
            // shows (1 - A) P + A min(C + P, 1): the plain difference unless C + P clips.
            const float a = static_cast<float>(covered) / kMaxF;
            for (std::size_t c = 0; c < 3; ++c)
            {
                const T add = split.positive[c][i];
                if (add == 0)
                    continue;
                // Dividing the premultiplied composite by `a` recovers the lights' own colour C.
                const float lights = static_cast<float>(composite[c][i]) / kMaxF / a;
                if (lights + static_cast<float>(add) / kMaxF <= 1.0f)
                    continue;
                const float b = static_cast<float>(beauty.colour[c][i]) / kMaxF;
                // With C + P clipped to 1, the stack shows (1 - a) P + a; solving for the beauty
                // gives P = (b - a) / (1 - a), and a < 1 because coverage MAX was skipped. In
                // 8-bit, with coverage 128 and beauty 230: (102/255) / (127/255) = 0.803, times
                // 255 plus 0.5 gives 205.
                const float wanted = std::clamp((b - a) / (1.0f - a), 0.0f, 1.0f) * kMaxF + 0.5f;
                split.positive[c][i] = static_cast<T>(static_cast<uint32_t>(wanted));
            }
        }
    });
}

// Instantiates every kernel for uint8_t and uint16_t only.
#define PELLORA_INSTANTIATE_KERNELS(T)                                                                        \
    template T screen<T>(T, T);                                                                               \
    template ChannelSet<T> computeComposite<T>(const std::vector<ChannelSet<T>>&, uint64_t, uint64_t);       \
    template std::array<std::vector<int32_t>, 3> computeDifference<T>(const ChannelSet<T>&, const ChannelSet<T>&, \
                                                                      uint64_t, uint64_t);                    \
    template DifferenceChannels<T> splitDifference<T>(const std::array<std::vector<int32_t>, 3>&, uint64_t, uint64_t); \
    template void premultiply<T>(ChannelSet<T>&, const std::vector<T>&, uint64_t, uint64_t);                       \
    template std::vector<T> computeCoverage<T>(const std::vector<const std::vector<T>*>&, uint64_t, uint64_t);      \
    template void coverDifference<T>(DifferenceChannels<T>&, const ChannelSet<T>&, const std::vector<T>&,          \
                                     const PassChannels<T>&, uint64_t, uint64_t);

PELLORA_INSTANTIATE_KERNELS(uint8_t)
PELLORA_INSTANTIATE_KERNELS(uint16_t)
#undef PELLORA_INSTANTIATE_KERNELS
} // namespace Impl
