#pragma once

#include "tavlix/file/File.h"
#include "tavlix/file/FileHeader.h"
#include "tavlix/file/FileSection.h"
#include "tavlix/file/LayerRecord.h"
#include "tavlix/model/Enum.h"
#include "tavlix/model/ImageChannel.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tavlix
{

// The channel blocks of one layer: owns the layer's channels until they are
// compressed, then writes each as a 2-byte code and its encoded bytes.
struct ChannelImageData : FileSection
{
    struct WrittenChannel
    {
        uint64_t size = 0;   // encoded bytes + 2
        uint64_t offset = 0; // file offset of the compression code
    };

    std::vector<WrittenChannel> m_ChannelOffsetsAndSizes;
    std::vector<Compression> m_ChannelCompression;
    std::vector<std::unique_ptr<ImageChannel>> m_ImageData;

    ChannelImageData() = default;
    explicit ChannelImageData(std::vector<std::unique_ptr<ImageChannel>> data) : m_ImageData(std::move(data)) {}

    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;

    // Decompresses, encodes and frees every channel; fills one entry per channel
    // into both (empty) lists and returns the encoded bytes in channel order.
    template <typename T>
    std::vector<std::vector<uint8_t>> compressData(const FileHeader& header,
                                                   std::vector<LayerRecords::ChannelInformation>& lrChannelInfo,
                                                   std::vector<Compression>& lrCompression, uint64_t numThreads);

    void writeCompressed(File& file, const std::vector<std::vector<uint8_t>>& compressedChannelData,
                         const std::vector<Compression>& lrCompression);
};

} // namespace Tavlix
