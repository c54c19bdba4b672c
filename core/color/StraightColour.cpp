#include "core/color/StraightColour.h"

#include "shared/Parallel.h"

#include <Imath/half.h>

#include <algorithm>
#include <limits>

template <typename S>
void unpremultiply(std::span<S> pixels, uint64_t channels, uint64_t width, std::size_t alpha,
                   const std::vector<std::size_t>& colour)
{
    if (channels == 0 || width == 0 || alpha >= channels)
        return;
    const float largest = static_cast<float>(std::numeric_limits<S>::max());
    const uint64_t rowSamples = channels * width;
    const uint64_t rows = pixels.size() / rowSamples;
    parallelForEach(rows, [&](std::size_t y) {
        S* row = pixels.data() + y * rowSamples;
        for (uint64_t x = 0; x < width; ++x)
        {
            S* pixel = row + x * channels;
            // The alpha the layer gets: colour times it gives back the render wherever it is seen.
            const float a = unitAlpha(static_cast<float>(pixel[alpha]));
            for (const std::size_t c : colour)
            {
                if (c >= channels || c == alpha)
                    continue;
                // No colour is seen where the alpha is 0.
                const float straight = a > 0.0f ? std::clamp(static_cast<float>(pixel[c]) / a, -largest, largest) : 0.0f;
                pixel[c] = static_cast<S>(straight);
            }
        }
    });
}

template void unpremultiply<float>(std::span<float>, uint64_t, uint64_t, std::size_t, const std::vector<std::size_t>&);
template void unpremultiply<Imath::half>(std::span<Imath::half>, uint64_t, uint64_t, std::size_t,
                                         const std::vector<std::size_t>&);
