/*
 * Writes zero padding and patched section lengths. PatchedLength reserves a zero length field when
 * constructed, and finish() fills it in once the block's end is known, then pads the block.
 */
#include "tavlix/file/BinaryIO.h"

namespace Tavlix
{

void WritePaddingBytes(File& file, uint64_t count)
{
    if (count == 0)
        return;
    // One fixed block of zeros, written in chunks, so no call allocates.
    static constexpr std::array<uint8_t, 256> zeros{};
    while (count > 0)
    {
        const uint64_t chunk = std::min<uint64_t>(count, zeros.size());
        file.write(std::span<const uint8_t>(zeros.data(), chunk));
        count -= chunk;
    }
}

PatchedLength::PatchedLength(File& file, Version version) : m_FieldOffset(file.getOffset()), m_Version(version)
{
    WriteBinaryDataVariadic<uint32_t, uint64_t>(file, 0u, version);
}

void PatchedLength::finish(File& file, uint64_t alignment)
{
    const uint64_t end = file.getOffset();
    // For example, a PSD field (4 bytes) at 100 with the end at 111 gives length 7; alignment 4
    // pads that to 8, writes 8, then one zero byte.
    const uint64_t length = end - m_FieldOffset - LengthFieldSize(m_Version);
    const uint64_t padded = RoundUpToMultiple(length, alignment);
    file.setOffset(m_FieldOffset);
    WriteBinaryDataVariadic<uint32_t, uint64_t>(file, padded, m_Version);
    // Returns to the end so the padding lands after the block, not after the field.
    file.setOffset(end);
    WritePaddingBytes(file, padded - length);
}

} // namespace Tavlix
