#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Premultiplied to straight colour, in place, on pixel-interleaved rows of `channels` samples
// a pixel: the samples at the positions `colour` divided by the pixel's sample at `alpha`, 0
// where that alpha is not above 0. A quotient beyond the sample type's range is clamped to it.
// S is float or half.
template <typename S>
void unpremultiply(std::span<S> pixels, uint64_t channels, uint64_t width, std::size_t alpha,
                   const std::vector<std::size_t>& colour);
