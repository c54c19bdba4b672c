#include "tavlix/file/BinaryIO.h"

namespace Tavlix
{

void WritePaddingBytes(File& file, uint64_t count)
{
    if (count == 0)
        return;
    static constexpr std::array<uint8_t, 256> zeros{};
    while (count > 0)
    {
        const uint64_t chunk = std::min<uint64_t>(count, zeros.size());
        file.write(std::span<const uint8_t>(zeros.data(), chunk));
        count -= chunk;
    }
}

} // namespace Tavlix
