#pragma once

#include "tavlix/model/ChannelID.h"
#include "tavlix/model/Enum.h"
#include "tavlix/model/SuperChunk.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Tavlix
{
// The most pixels a channel holds on a side.
inline constexpr uint32_t kMaxChannelSize = 300000;

// The pixels of one channel of one layer, held compressed in chunks of 8 MiB
// until somebody reads them. The channel remembers the byte size of its samples,
// not their type: a read must use the element type it was built with.
class ImageChannel
{
public:
    // Compresses width x height samples of data (row by row); keeps nothing of data.
    template <typename T>
    ImageChannel(Compression compression, const std::vector<T>& data, ChannelKey key, int32_t width,
                 int32_t height, float centerX, float centerY);

    ImageChannel(const ImageChannel&) = delete;
    ImageChannel& operator=(const ImageChannel&) = delete;
    ~ImageChannel();

    // Decompresses the whole channel into buffer, which must hold exactly
    // m_OrigByteSize / sizeof(T) elements; numThreads 0 means all hardware threads.
    template <typename T>
    void getData(std::span<T> buffer, uint64_t numThreads = 0) const;

    template <typename T>
    std::vector<T> getData(uint64_t numThreads = 0) const;

    // Returns the pixels and releases the compressed data (unless the channel is empty).
    template <typename T>
    std::vector<T> extractData(uint64_t numThreads = 0);

    std::size_t numChunks() const { return m_NumChunks; }
    bool isFreed() const { return m_IsFreed; }

    // Codec the writer uses for this channel in the file.
    Compression m_Compression = Compression::Raw;
    ChannelKey m_ChannelKey;
    // width x height x sizeof(T)
    uint64_t m_OrigByteSize = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    // Centre relative to the document's centre.
    float m_CenterX = 0.0f;
    float m_CenterY = 0.0f;

private:
    friend struct Internal::TestAccess;
    void getBytes(std::span<uint8_t> buffer, uint64_t numThreads) const;

    std::unique_ptr<Internal::SuperChunk> m_Data;
    std::size_t m_NumChunks = 0;
    bool m_IsFreed = false;
};
} // namespace Tavlix
