// Build step: draws the program's 64x64 RGBA window icon.
//   pellora_draw_icon <output.png>
// Three stacked layer sheets on a rounded green tile, anti-aliased by 4x4 supersampling.

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
    // Edge length of the square icon in pixels; the output holds kSize*kSize RGBA pixels.
    constexpr int kSize = 64;
    // Samples per axis inside each pixel, so each pixel averages 16 samples and its alpha takes
    // one of 17 coverage steps.
    constexpr int kSamples = 4;

    // Channels run 0..1 and are scaled to 0..255 only when written.
    struct Colour
    {
        float r, g, b;
    };

    // Inside a rectangle with rounded corners.
    bool inRoundedRect(float x, float y, float x0, float y0, float x1, float y1, float radius)
    {
        // Points outside the bounding box are rejected at once; inside it, clamping finds the
        // nearest point of the rectangle shrunk by radius on each side, and the point counts as
        // inside when it lies within radius of that point. Example for the tile (2..62, radius
        // 12): (3,30) clamps to (14,30), 11 away, inside; (3,3) clamps to (14,14), about 15.6
        // away, so the corner is cut off.
        if (x < x0 || x > x1 || y < y0 || y > y1)
            return false;
        const float cx = std::clamp(x, x0 + radius, x1 - radius);
        const float cy = std::clamp(y, y0 + radius, y1 - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    }

    // A sheet seen at an angle: a rhombus centred at (cx, cy).
    bool inSheet(float x, float y, float cx, float cy)
    {
        // Half-width 20 and half-height 9: centred at x 32 a sheet spans x 12..52, and at 10
        // pixels off centre it reaches only 4.5 rows up or down.
        return std::abs(x - cx) / 20.0f + std::abs(y - cy) / 9.0f <= 1.0f;
    }
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output.png>\n", argv[0]);
        return 2;
    }
    const Colour tile{0.16f, 0.31f, 0.18f};
    const std::array<Colour, 3> sheets{{{0.55f, 0.75f, 0.58f}, {0.35f, 0.65f, 0.42f}, {0.92f, 0.95f, 0.92f}}};
    // Centre rows from bottom to top; with half-height 9 the sheets span rows 33..51, 23..41 and
    // 13..31, so neighbours overlap.
    const std::array<float, 3> sheetY{42.0f, 32.0f, 22.0f};

    // Row-major, top row first, four bytes per pixel.
    std::vector<unsigned char> pixels(kSize * kSize * 4);
    for (int py = 0; py < kSize; ++py)
        for (int px = 0; px < kSize; ++px)
        {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                {
                    // Sample points sit at the centres of a 4x4 grid of sub-cells: offsets 0.125,
                    // 0.375, 0.625 and 0.875.
                    const float x = px + (sx + 0.5f) / kSamples;
                    const float y = py + (sy + 0.5f) / kSamples;
                    // Samples outside the tile add neither colour nor alpha, so the rounded
                    // corners fade to transparent.
                    if (!inRoundedRect(x, y, 2, 2, 62, 62, 12))
                        continue;
                    Colour c = tile;
                    // Later sheets overwrite earlier ones, so the top sheet covers the two below
                    // where they overlap.
                    for (int s = 0; s < 3; ++s)
                        if (inSheet(x, y, 32, sheetY[s]))
                            c = sheets[s];
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    a += 1;
                }
            unsigned char* out = &pixels[(py * kSize + px) * 4];
            const float n = kSamples * kSamples;
            // Straight (not premultiplied) alpha, as PNG stores it.
            out[0] = static_cast<unsigned char>(std::lround(a > 0 ? 255 * r / a : 0));
            out[1] = static_cast<unsigned char>(std::lround(a > 0 ? 255 * g / a : 0));
            out[2] = static_cast<unsigned char>(std::lround(a > 0 ? 255 * b / a : 0));
            // Colour is divided by the covered count a and alpha by all 16 samples. So an edge
            // pixel keeps the full tile colour and only loses alpha: 8 of 16 covered gives
            // lround(127.5) = 128. Uncovered pixels get zero RGB.
            out[3] = static_cast<unsigned char>(std::lround(255 * a / n));
        }

    // OpenImageIO chooses the writer from the file name's extension; a null result is handled
    // below.
    auto output = OIIO::ImageOutput::create(argv[1]);
    OIIO::ImageSpec spec(kSize, kSize, 4, OIIO::TypeDesc::UINT8);
    // Marks channel 3 as alpha and declares it unassociated, to match the straight alpha computed
    // above.
    spec.alpha_channel = 3;
    spec.attribute("oiio:UnassociatedAlpha", 1);
    // Stops at the first step that fails, and any failure exits with 1.
    if (!output || !output->open(argv[1], spec) || !output->write_image(OIIO::TypeDesc::UINT8, pixels.data()) ||
        !output->close())
    {
        std::fprintf(stderr, "cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
