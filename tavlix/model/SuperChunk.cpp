#include "tavlix/model/SuperChunk.h"

#include <blosc.h>

#include <memory>
#include <numeric>

namespace Tavlix::Internal
{
namespace
{
constexpr int kCompressionLevel = 5;
constexpr const char* kCodec = BLOSC_LZ4_COMPNAME;
} // namespace

SuperChunk::SuperChunk(std::size_t typeSize) : m_TypeSize(typeSize)
{
}

int64_t SuperChunk::appendBuffer(const void* src, std::size_t size)
{
    if (size > kChunkSize)
        return -1;
    // The codec never needs more than the input plus its header; compress into
    // uninitialised scratch space and keep only the bytes used.
    const std::size_t scratchSize = size + BLOSC_MAX_OVERHEAD;
    auto scratch = std::make_unique_for_overwrite<uint8_t[]>(scratchSize);
    const int compressed = blosc_compress_ctx(kCompressionLevel, BLOSC_SHUFFLE, m_TypeSize, size, src, scratch.get(),
                                              scratchSize, kCodec, 0, 1);
    if (compressed <= 0)
        return -1;
    m_Chunks.emplace_back(scratch.get(), scratch.get() + compressed);
    return static_cast<int64_t>(m_Chunks.size());
}

int64_t SuperChunk::decompressChunk(std::size_t i, void* dest, std::size_t destSize) const
{
    if (i >= m_Chunks.size())
        return -1;
    const std::vector<uint8_t>& chunk = m_Chunks[i];
    std::size_t nbytes = 0;
    // Refuse a chunk whose header does not fit its bytes before decompressing it.
    if (blosc_cbuffer_validate(chunk.data(), chunk.size(), &nbytes) != 0)
        return -1;
    if (nbytes > destSize)
        return -1;
    if (nbytes == 0)
        return 0;
    return blosc_decompress_ctx(chunk.data(), dest, destSize, 1);
}

std::size_t SuperChunk::chunkSize(std::size_t i) const
{
    const std::vector<uint8_t>& chunk = m_Chunks.at(i);
    std::size_t nbytes = 0;
    if (blosc_cbuffer_validate(chunk.data(), chunk.size(), &nbytes) != 0)
        return 0;
    return nbytes;
}

std::size_t SuperChunk::compressedBytes() const
{
    return std::accumulate(m_Chunks.begin(), m_Chunks.end(), std::size_t{0},
                           [](std::size_t sum, const std::vector<uint8_t>& chunk) { return sum + chunk.size(); });
}
} // namespace Tavlix::Internal
