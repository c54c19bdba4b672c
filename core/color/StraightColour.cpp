/*
 * Converts premultiplied colour samples to straight colour in place by dividing each listed colour
 * channel by the pixel's alpha, held within 0 and 1. Rows run in parallel, and each row keeps its
 * own LostLight tally so no two tasks write the same counter; the tallies are merged once all rows
 * are done. Where alpha is 0, the colour is cleared, and any positive samples cleared there are
 * counted and their largest value is kept.
 */
#include "core/color/StraightColour.h"

#include "shared/Parallel.h"

#include <Imath/half.h>

#include <algorithm>
#include <limits>

template <typename S>
LostLight unpremultiply(std::span<S> pixels, uint64_t channels, uint64_t width, std::size_t alpha,
                        const std::vector<std::size_t>& colour)
{
    // Nothing is touched and an empty tally is returned when there is no pixel to walk or the
    // alpha index lies outside the pixel.
    if (channels == 0 || width == 0 || alpha >= channels)
        return {};
    const float largest = static_cast<float>(std::numeric_limits<S>::max());
    const uint64_t rowSamples = channels * width;
    // Samples past the last whole row are left as they are: with 4 channels and width 3 a row is
    // 12 samples, so 30 samples make 2 rows and the last 6 are skipped.
    const uint64_t rows = pixels.size() / rowSamples;
    // Each row counts its own; summed once the rows are done.
    std::vector<LostLight> lost(rows);
    parallelForEach(rows, [&](std::size_t y) {
        S* row = pixels.data() + y * rowSamples;
        LostLight& rowLost = lost[y];
        for (uint64_t x = 0; x < width; ++x)
        {
            S* pixel = row + x * channels;
            // The alpha the layer gets: colour times it gives back the render wherever it is seen.
            const float a = unitAlpha(static_cast<float>(pixel[alpha]));
            bool lit = false;
            for (const std::size_t c : colour)
            {
                // Positions outside the pixel are skipped, and so is the alpha position, so alpha
                // is never divided by itself.
                if (c >= channels || c == alpha)
                    continue;
                const float value = static_cast<float>(pixel[c]);
                if (a > 0.0f)
                {
                    // For example, 0.25 at alpha 0.5 becomes 0.5; a quotient past the type's
                    // maximum (65504 for half) is held at it.
                    pixel[c] = static_cast<S>(std::clamp(value / a, -largest, largest));
                    continue;
                }
                // No colour is seen where the alpha is 0.
                if (value > 0.0f)
                {
                    // Only samples above 0 count as lost; a pixel with several lit channels still
                    // counts once.
                    lit = true;
                    rowLost.largest = std::max(rowLost.largest, value);
                }
                pixel[c] = static_cast<S>(0.0f);
            }
            rowLost.pixels += lit ? 1 : 0;
        }
    });
    // Pixel counts add up and the largest sample is the maximum over the rows.
    LostLight total;
    for (const LostLight& row : lost)
        total.add(row);
    return total;
}

template LostLight unpremultiply<float>(std::span<float>, uint64_t, uint64_t, std::size_t,
                                        const std::vector<std::size_t>&);
template LostLight unpremultiply<Imath::half>(std::span<Imath::half>, uint64_t, uint64_t, std::size_t,
                                              const std::vector<std::size_t>&);
