#pragma once

#include <cstddef>
#include <vector>

namespace GUI::FontCompression
{
    // Compresses data into the stream format that Dear ImGui's compressed-TTF loader reads:
    // a 16-byte header with the original size, literal and back-reference tokens, an end
    // marker and the Adler-32 of the original.
    std::vector<unsigned char> compress(const unsigned char* data, std::size_t size);
}
