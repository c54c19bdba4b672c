#pragma once

#include <cstddef>

// The five fonts compiled into the program, in Dear ImGui's compressed-font form (the build
// generates their data from the packages' font files).
namespace GUI::EmbeddedFonts
{
    struct Font
    {
        const unsigned char* data; // compressed
        std::size_t size;
    };

    extern const Font InterRegular;
    extern const Font InterSemiBold;
    extern const Font JetBrainsMonoMedium;
    extern const Font FaSolid;
    extern const Font FaRegular;
}
