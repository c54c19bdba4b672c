/*
 * Formats and clips pixel windows, and converts between a window's corner and the offset of its
 * centre from the canvas centre. For a canvas at the origin, layerWindow gives back the corner
 * that layerCentre started from, up to float rounding.
 */
#include "shared/PixelWindow.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

std::string windowText(const PixelWindow& window)
{
    return fmt::format("{} x {} at ({}, {})", window.width, window.height, window.x, window.y);
}

PixelWindow clipWindow(const PixelWindow& window, const PixelWindow& bounds)
{
    const int64_t x0 = std::max(window.x, bounds.x);
    const int64_t y0 = std::max(window.y, bounds.y);
    // Clamping the far edge to at least the near edge gives a width or height of zero, never a
    // negative one, when the windows do not overlap.
    const int64_t x1 = std::max(std::min(window.right(), bounds.right()), x0);
    const int64_t y1 = std::max(std::min(window.bottom(), bounds.bottom()), y0);
    return {x0, y0, x1 - x0, y1 - y0};
}

LayerCentre layerCentre(const PixelWindow& window, const PixelWindow& canvas)
{
    const auto offset = [](int64_t corner, int64_t canvasCorner, int64_t size, int64_t canvasSize) {
        // Example: a 100-wide window at x 10 on a 400-wide canvas at 0 gives 10 + 0.5 * (100 -
        // 400) = -140.
        return static_cast<float>(static_cast<double>(corner - canvasCorner) +
                                  0.5 * static_cast<double>(size - canvasSize));
    };
    return {offset(window.x, canvas.x, window.width, canvas.width),
            offset(window.y, canvas.y, window.height, canvas.height)};
}

PixelWindow layerWindow(int64_t canvasWidth, int64_t canvasHeight, int64_t width, int64_t height, LayerCentre centre)
{
    const auto nearEdge = [](int64_t canvasSize, int64_t size, float offset) {
        const double middle = static_cast<double>(canvasSize) * 0.5 + static_cast<double>(offset);
        // Continuing the example: floor(200 - 140 - 50) = 10, the corner it came from.
        return static_cast<int64_t>(std::floor(middle - static_cast<double>(size) * 0.5));
    };
    return {nearEdge(canvasWidth, width, centre.x), nearEdge(canvasHeight, height, centre.y), width, height};
}
