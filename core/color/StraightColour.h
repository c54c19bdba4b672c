#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// An alpha as a layer's transparency or mask holds it: within 0 and 1, NaN as 0.
inline float unitAlpha(float alpha)
{
    return alpha > 0.0f ? (alpha < 1.0f ? alpha : 1.0f) : 0.0f;
}

// Light that straight colour cannot show: pixels whose alpha is 0 (or below, or NaN) and whose
// colour is above 0 somewhere, and their largest colour sample.
struct LostLight
{
    uint64_t pixels = 0;
    float largest = 0.0f;

    void add(const LostLight& other)
    {
        pixels += other.pixels;
        if (other.largest > largest)
            largest = other.largest;
    }
};

// Premultiplied to straight colour, in place, on pixel-interleaved rows of `channels` samples
// a pixel: the samples at the positions `colour` divided by the pixel's alpha (the sample at
// `alpha`, taken within 0 and 1 as unitAlpha takes it; the sample itself is left as it is), 0
// where that alpha is 0. A quotient beyond the sample type's range is clamped to it. Returns the
// light cleared where the alpha is 0. S is float or half.
template <typename S>
LostLight unpremultiply(std::span<S> pixels, uint64_t channels, uint64_t width, std::size_t alpha,
                        const std::vector<std::size_t>& colour);
