#pragma once

#include "tavlix/file/File.h"
#include "tavlix/file/FileHeader.h"
#include "tavlix/file/FileSection.h"
#include "tavlix/file/LayerRecord.h"
#include "tavlix/model/Enum.h"
#include "tavlix/model/ImageChannel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Tavlix
{

// Work buffers of channel compression, shared by the layers of one write: a layer
// takes a set, grows it when its channels need more and gives it back, so each
// compressing thread reuses buffers instead of allocating and clearing its own.
// Nothing in them is cleared: every use writes what it later reads.
class ScratchBuffers
{
public:
    struct Set
    {
        std::unique_ptr<uint8_t[]> channel;
        uint64_t channelBytes = 0;
        std::unique_ptr<uint8_t[]> compression;
        uint64_t compressionBytes = 0;
    };

    std::unique_ptr<Set> take();
    void giveBack(std::unique_ptr<Set> set);

private:
    std::mutex m_Mutex;
    std::vector<std::unique_ptr<Set>> m_Free;
};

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
    // Work buffers come from `scratch` when given, else from a set of its own.
    template <typename T>
    std::vector<std::vector<uint8_t>> compressData(const FileHeader& header,
                                                   std::vector<LayerRecords::ChannelInformation>& lrChannelInfo,
                                                   std::vector<Compression>& lrCompression, uint64_t numThreads,
                                                   ScratchBuffers* scratch = nullptr);

    void writeCompressed(File& file, const std::vector<std::vector<uint8_t>>& compressedChannelData,
                         const std::vector<Compression>& lrCompression);
};

} // namespace Tavlix
