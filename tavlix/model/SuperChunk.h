#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tavlix::Internal
{
// Defined by the tests only.
struct TestAccess;

// An in-memory list of independently compressed chunks (LZ4 at level 5 with
// byte shuffling by the sample size). Compression and decompression go through
// the context calls of the codec, so chunks may be read from many threads at once.
class SuperChunk
{
public:
    static constexpr std::size_t kChunkSize = 8 * 1024 * 1024;

    // typeSize: bytes per sample (1, 2 or 4), the unit of the shuffle filter.
    explicit SuperChunk(std::size_t typeSize);

    SuperChunk(const SuperChunk&) = delete;
    SuperChunk& operator=(const SuperChunk&) = delete;

    // Compresses bytes [src, src + size) as one new chunk (size at most kChunkSize)
    // and returns the number of chunks now held, or -1 when the codec fails.
    int64_t appendBuffer(const void* src, std::size_t size);

    // Decompresses chunk i into dest of destSize bytes. Returns the number of bytes
    // written, or a negative value when the chunk is corrupt or larger than destSize.
    int64_t decompressChunk(std::size_t i, void* dest, std::size_t destSize) const;

    // Uncompressed size of chunk i as its header states it.
    std::size_t chunkSize(std::size_t i) const;

    std::size_t numChunks() const { return m_Chunks.size(); }
    std::size_t compressedBytes() const;

private:
    friend struct TestAccess;

    std::size_t m_TypeSize;
    std::vector<std::vector<uint8_t>> m_Chunks;
};
} // namespace Tavlix::Internal
