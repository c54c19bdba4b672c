/*
 * Encodes the channels of one layer for a document file. compressData sizes one pair of work
 * buffers for the layer's largest channel. Then, for each channel, it copies the pixels into the
 * channel buffer, encodes them with that channel's compression and frees the channel. The encoded
 * blocks and the per-channel lengths and compressions it returns feed writeCompressed, which
 * writes each block behind its 2-byte code and records where it went. ScratchBuffers hands out
 * reusable buffer sets under a mutex, so layers compressed on different threads can share them.
 */
#include "tavlix/file/ChannelImageData.h"

#include "tavlix/file/BinaryIO.h"
#include "tavlix/file/Codecs.h"
#include "tavlix/model/Profiler.h"

#include <libdeflate.h>

#include <algorithm>

namespace Tavlix
{

namespace
{
// Frees the compressor on every return from compressData.
struct CompressorDeleter
{
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
} // namespace

// Takes the most recently returned set, or a new one with both capacities 0 when none is free.
std::unique_ptr<ScratchBuffers::Set> ScratchBuffers::take()
{
    std::lock_guard lock(m_Mutex);
    if (m_Free.empty())
        return std::make_unique<Set>();
    auto set = std::move(m_Free.back());
    m_Free.pop_back();
    return set;
}

// A returned set keeps its buffers and capacities for the next take.
void ScratchBuffers::giveBack(std::unique_ptr<Set> set)
{
    std::lock_guard lock(m_Mutex);
    m_Free.push_back(std::move(set));
}

namespace
{
// Grows a buffer to at least `bytes`, keeping nothing of its contents.
uint8_t* reserveBytes(std::unique_ptr<uint8_t[]>& buffer, uint64_t& capacity, uint64_t bytes)
{
    // Only grows; a smaller request reuses the buffer. The old buffer is freed before the new one
    // is allocated, so the two are never held at once.
    if (capacity < bytes)
    {
        buffer.reset();
        buffer.reset(new uint8_t[bytes]);
        capacity = bytes;
    }
    return buffer.get();
}

// Gives a taken set back on every way out of compressData.
struct ScratchLease
{
    ScratchBuffers& pool;
    std::unique_ptr<ScratchBuffers::Set> set;
    // When compressData uses its own local pool, the set goes back into that pool and is freed
    // along with it.
    ~ScratchLease() { pool.giveBack(std::move(set)); }
};
} // namespace

// Always 0, because the size depends on the encoded bytes, which exist only after compressData.
uint64_t ChannelImageData::calculateSize(std::shared_ptr<FileHeader>) const
{
    Logger::getInstance().log(1, "ChannelImageData",
                              "Unable to compute size of channelImageData due to the size only being known at export time, please refrain from using this function");
    return 0;
}

template <typename T>
std::vector<std::vector<uint8_t>> ChannelImageData::compressData(const FileHeader& header,
                                                                 std::vector<LayerRecords::ChannelInformation>& lrChannelInfo,
                                                                 std::vector<Compression>& lrCompression, uint64_t numThreads,
                                                                 ScratchBuffers* scratch)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    // Both lists are filled by push_back, one entry per channel, so earlier entries would be out
    // of step with the returned blocks.
    if (!lrChannelInfo.empty() || !lrCompression.empty())
        Logger::getInstance().error("ChannelImage",
                                  "lrChannelInfo and lrCompression vectors must both be empty as allocation occurs in compressData()");

    std::vector<std::vector<uint8_t>> result;
    result.reserve(m_ImageData.size());
    // libdeflate at level 4; one compressor serves every channel of the layer.
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(4));
    if (!compressor)
        Logger::getInstance().error("Zip", "Compression failed");

    // One buffer of each kind, sized for the largest channel of the layer.
    uint64_t maxWidth = 0, maxHeight = 0, maxSamples = 0;
    bool anyRle = false;
    // Null channels are skipped here; the encoding loop below returns when it meets one.
    for (const auto& channel : m_ImageData)
    {
        if (!channel)
            continue;
        const auto w = static_cast<uint64_t>(std::max(channel->m_Width, 0));
        const auto h = static_cast<uint64_t>(std::max(channel->m_Height, 0));
        maxWidth = std::max(maxWidth, w);
        maxHeight = std::max(maxHeight, h);
        // The width and height maxima may come from different channels, so maxWidth*maxHeight
        // bounds every plane; maxSamples is the largest single plane.
        maxSamples = std::max(maxSamples, w * h);
        anyRle = anyRle || channel->m_Compression == Compression::Rle;
    }
    // Declared before the lease, so the lease is destroyed first and can still give its set back
    // here.
    ScratchBuffers ownScratch;
    ScratchLease lease{scratch ? *scratch : ownScratch, nullptr};
    lease.set = lease.pool.take();
    std::span<uint8_t> compressionBuffer;
    {
        Tavlix::ProfileScope alloc("Allocate compression buffer");
        // Sized for zlib output of the largest plane, which is also at least the plane's byte
        // count that float prediction stages here. For example, a 1000 x 500 16-bit channel gives
        // 1,000,000 input bytes.
        uint64_t bufferSize = libdeflate_zlib_compress_bound(compressor.get(), maxWidth * maxHeight * sizeof(T));
        if (anyRle)
        {
            // RLE needs a worst-case slot for every row plus its count. The larger need wins
            // because one buffer serves zip, prediction and RLE.
            bufferSize = std::max<uint64_t>(bufferSize,
                                            maxHeight * (RleRowSlot(maxWidth * sizeof(T)) + RleCountSize(header.m_Version)));
        }
        compressionBuffer = {reserveBytes(lease.set->compression, lease.set->compressionBytes, bufferSize),
                             static_cast<size_t>(bufferSize)};
    }
    T* channelBuffer = nullptr;
    {
        Tavlix::ProfileScope alloc("Allocate channel buffer");
        // Counted in samples of T, with at least one, so the request is never zero bytes.
        channelBuffer = reinterpret_cast<T*>(
            reserveBytes(lease.set->channel, lease.set->channelBytes, std::max<uint64_t>(maxSamples, 1) * sizeof(T)));
    }

    for (size_t i = 0; i < m_ImageData.size(); ++i)
    {
        // Moving the channel out leaves null in m_ImageData, so a second call to compressData
        // stops at the null check below.
        std::unique_ptr<ImageChannel> channel = std::move(m_ImageData[i]);
        if (!channel)
        {
            Logger::getInstance().log(1, "ChannelImageData", "Channel %i no longer contains any data, was it extracted beforehand?",
                                      static_cast<int>(i));
            // Channels before this one are already encoded into the lists and freed.
            return {};
        }
        if constexpr (std::is_same_v<T, float>)
        {
            // For float data, Zip is replaced by ZipPrediction, and that replaced value is what
            // lrCompression records.
            if (channel->m_Compression == Compression::Zip)
            {
                Logger::getInstance().log(0, "ChannelImageData",
                                          "Photoshop insists on ZipPrediction encoded data rather than Zip for 32-bit, switching to ZipPrediction");
                channel->m_Compression = Compression::ZipPrediction;
            }
        }
        // Negative sizes count as 0, which makes the channel raw with no bytes.
        const auto width = static_cast<uint32_t>(std::max(channel->m_Width, 0));
        const auto height = static_cast<uint32_t>(std::max(channel->m_Height, 0));
        // A channel without pixels is stored raw, as nothing: readers refuse a zlib stream of nothing.
        if (width == 0 || height == 0)
            channel->m_Compression = Compression::Raw;
        // A view of exactly this channel's samples in the shared buffer. getData fills it and
        // CompressData rewrites it in place, so earlier contents never matter.
        std::span<T> plane(channelBuffer, static_cast<size_t>(width) * height);
        if (!plane.empty())
            channel->getData(plane, numThreads);
        // The result is a copy out of the work buffers, so the next channel can reuse them.
        auto encoded = CompressData<T>(plane, compressionBuffer, compressor.get(), channel->m_Compression, header, width, height);
        // The length includes the 2-byte code that writeCompressed puts first; for example, 998
        // encoded bytes give 1000.
        lrChannelInfo.push_back({channel->m_ChannelKey, encoded.size() + 2u});
        lrCompression.push_back(channel->m_Compression);
        result.push_back(std::move(encoded));
        channel.reset(); // frees the in-memory copy right away
    }
    return result;
}

void ChannelImageData::writeCompressed(File& file, const std::vector<std::vector<uint8_t>>& compressedChannelData,
                                       const std::vector<Compression>& lrCompression)
{
    // Only the offsets are cleared; m_ChannelCompression keeps appending.
    m_ChannelOffsetsAndSizes.clear();
    for (size_t i = 0; i < compressedChannelData.size(); ++i)
    {
        // lrCompression needs at least as many entries as compressedChannelData, as compressData's
        // paired outputs have.
        m_ChannelCompression.push_back(lrCompression[i]);
        // The offset is taken before the code, so each entry points at the code and its size spans
        // the code plus the block.
        m_ChannelOffsetsAndSizes.push_back({compressedChannelData[i].size() + 2u, file.getOffset()});
        // The stored 2-byte code comes from kCompressionTable for this compression.
        const auto code = kCompressionTable.findValue(lrCompression[i]);
        if (!code)
            Logger::getInstance().error("LayerInfo", "Could not find a match for the given compression codec");
        WriteBinaryData<uint16_t>(file, *code);
        file.write(compressedChannelData[i]);
    }
}

// Instances for 8-bit, 16-bit and float channels, the sample types other files can call this
// definition with.
template std::vector<std::vector<uint8_t>> ChannelImageData::compressData<uint8_t>(
    const FileHeader&, std::vector<LayerRecords::ChannelInformation>&, std::vector<Compression>&, uint64_t,
    ScratchBuffers*);
template std::vector<std::vector<uint8_t>> ChannelImageData::compressData<uint16_t>(
    const FileHeader&, std::vector<LayerRecords::ChannelInformation>&, std::vector<Compression>&, uint64_t,
    ScratchBuffers*);
template std::vector<std::vector<uint8_t>> ChannelImageData::compressData<float>(
    const FileHeader&, std::vector<LayerRecords::ChannelInformation>&, std::vector<Compression>&, uint64_t,
    ScratchBuffers*);

} // namespace Tavlix
