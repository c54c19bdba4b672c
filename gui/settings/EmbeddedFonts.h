#pragma once

#include <cstddef>

// The five fonts compiled into the program (the build generates their data from the packages'
// font files).
namespace GUI::EmbeddedFonts
{
    struct Font
    {
        const unsigned char* data;
        std::size_t size;
    };

    extern const Font InterRegular;
    extern const Font InterSemiBold;
    extern const Font JetBrainsMonoMedium;
    extern const Font FaSolid;
    extern const Font FaRegular;
}
