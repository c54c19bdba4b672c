#pragma once
// Rectangles of pixels as an image file gives them (its data window and display window), and
// the one conversion between such a rectangle and a document layer's centre offsets.

#include <cstdint>
#include <string>

// A rectangle of pixels: its top left corner and its size.
struct PixelWindow
{
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;

    int64_t right() const { return x + width; }
    int64_t bottom() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelWindow&) const = default;
};

// The size and the corner: "256 x 256 at (8, -4)".
std::string windowText(const PixelWindow& window);

// The part of `window` that lies in `bounds`; of size 0 when they do not overlap.
PixelWindow clipWindow(const PixelWindow& window, const PixelWindow& bounds);

// Where a layer lies from the centre of its canvas, in pixels: a document layer's centre offsets
// (halves where the sizes of `window` and `canvas` differ by an odd count).
struct LayerCentre
{
    float x = 0.0f;
    float y = 0.0f;
};

// The centre offsets of a layer covering `window` on a canvas covering `canvas`.
LayerCentre layerCentre(const PixelWindow& window, const PixelWindow& canvas);

// The inverse: the rectangle of a width x height layer centred at `centre` on a canvas of
// canvasWidth x canvasHeight whose corner is (0, 0). The near edges are floored and the far ones
// are near + size, so the rectangle always spans the layer's data exactly.
PixelWindow layerWindow(int64_t canvasWidth, int64_t canvasHeight, int64_t width, int64_t height, LayerCentre centre);
