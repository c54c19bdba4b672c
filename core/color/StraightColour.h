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

// Premultiplied to straight colour, in place, on pixel-interleaved rows of `channels` samples
// a pixel: the samples at the positions `colour` divided by the pixel's alpha (the sample at
// `alpha`, taken within 0 and 1 as unitAlpha takes it; the sample itself is left as it is), 0
// where that alpha is 0. A quotient beyond the sample type's range is clamped to it. S is float
// or half.
template <typename S>
void unpremultiply(std::span<S> pixels, uint64_t channels, uint64_t width, std::size_t alpha,
                        const std::vector<std::size_t>& colour);
