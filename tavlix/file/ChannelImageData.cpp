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
struct CompressorDeleter
{
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
} // namespace

uint64_t ChannelImageData::calculateSize(std::shared_ptr<FileHeader>) const
{
    Logger::getInstance().log(1, "ChannelImageData",
                              "Unable to compute size of channelImageData due to the size only being known at export time, please refrain from using this function");
    return 0;
}

template <typename T>
std::vector<std::vector<uint8_t>> ChannelImageData::compressData(const FileHeader& header,
                                                                 std::vector<LayerRecords::ChannelInformation>& lrChannelInfo,
                                                                 std::vector<Compression>& lrCompression, uint64_t numThreads)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    if (!lrChannelInfo.empty() || !lrCompression.empty())
        Logger::getInstance().error("ChannelImage",
                                  "lrChannelInfo and lrCompression vectors must both be empty as allocation occurs in compressData()");

    std::vector<std::vector<uint8_t>> result;
    result.reserve(m_ImageData.size());
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(4));
    if (!compressor)
        Logger::getInstance().error("Zip", "Compression failed");

    // One buffer of each kind, sized for the largest channel of the layer.
    uint64_t maxWidth = 0, maxHeight = 0, maxSamples = 0;
    bool anyRle = false;
    for (const auto& channel : m_ImageData)
    {
        if (!channel)
            continue;
        const auto w = static_cast<uint64_t>(std::max(channel->m_Width, 0));
        const auto h = static_cast<uint64_t>(std::max(channel->m_Height, 0));
        maxWidth = std::max(maxWidth, w);
        maxHeight = std::max(maxHeight, h);
        maxSamples = std::max(maxSamples, w * h);
        anyRle = anyRle || channel->m_Compression == Compression::Rle;
    }
    std::vector<uint8_t> compressionBuffer;
    {
        Tavlix::ProfileScope alloc("Allocate compression buffer");
        uint64_t bufferSize = libdeflate_zlib_compress_bound(compressor.get(), maxWidth * maxHeight * sizeof(T));
        if (anyRle)
        {
            bufferSize = std::max<uint64_t>(bufferSize,
                                            maxHeight * (RleRowSlot(maxWidth * sizeof(T)) + RleCountSize(header.m_Version)));
        }
        compressionBuffer.resize(bufferSize);
    }
    std::vector<T> channelBuffer;
    {
        Tavlix::ProfileScope alloc("Allocate channel buffer");
        channelBuffer.resize(maxSamples);
    }

    for (size_t i = 0; i < m_ImageData.size(); ++i)
    {
        std::unique_ptr<ImageChannel> channel = std::move(m_ImageData[i]);
        if (!channel)
        {
            Logger::getInstance().log(1, "ChannelImageData", "Channel %i no longer contains any data, was it extracted beforehand?",
                                      static_cast<int>(i));
            return {};
        }
        if constexpr (std::is_same_v<T, float>)
        {
            if (channel->m_Compression == Compression::Zip)
            {
                Logger::getInstance().log(0, "ChannelImageData",
                                          "Photoshop insists on ZipPrediction encoded data rather than Zip for 32-bit, switching to ZipPrediction");
                channel->m_Compression = Compression::ZipPrediction;
            }
        }
        const auto width = static_cast<uint32_t>(std::max(channel->m_Width, 0));
        const auto height = static_cast<uint32_t>(std::max(channel->m_Height, 0));
        std::span<T> plane(channelBuffer.data(), static_cast<size_t>(width) * height);
        if (!plane.empty())
            channel->getData(plane, numThreads);
        auto encoded = CompressData<T>(plane, compressionBuffer, compressor.get(), channel->m_Compression, header, width, height);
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
    m_ChannelOffsetsAndSizes.clear();
    for (size_t i = 0; i < compressedChannelData.size(); ++i)
    {
        m_ChannelCompression.push_back(lrCompression[i]);
        m_ChannelOffsetsAndSizes.push_back({compressedChannelData[i].size() + 2u, file.getOffset()});
        const auto code = kCompressionTable.findValue(lrCompression[i]);
        if (!code)
            Logger::getInstance().error("LayerInfo", "Could not find a match for the given compression codec");
        WriteBinaryData<uint16_t>(file, *code);
        file.write(compressedChannelData[i]);
    }
}

template std::vector<std::vector<uint8_t>> ChannelImageData::compressData<uint8_t>(
    const FileHeader&, std::vector<LayerRecords::ChannelInformation>&, std::vector<Compression>&, uint64_t);
template std::vector<std::vector<uint8_t>> ChannelImageData::compressData<uint16_t>(
    const FileHeader&, std::vector<LayerRecords::ChannelInformation>&, std::vector<Compression>&, uint64_t);
template std::vector<std::vector<uint8_t>> ChannelImageData::compressData<float>(
    const FileHeader&, std::vector<LayerRecords::ChannelInformation>&, std::vector<Compression>&, uint64_t);

} // namespace Tavlix
