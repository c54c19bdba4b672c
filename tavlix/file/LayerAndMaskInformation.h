/*
 * Declares the layer-and-mask section of a written file. LayerInfo pairs one LayerRecord per layer
 * with that layer's ChannelImageData. LayerAndMaskInformation bundles LayerInfo with a fixed
 * four-byte global mask block and optional extra tagged blocks, and Lr16 and Lr32 tagged blocks
 * wrap a LayerInfo under their own key. LayerInfo::write is split into private steps that share
 * one CompressionOutput: per-layer compression driven through a LayerCompressor, record writing,
 * channel data written layer by layer, and a pass over the records' byte range once the output is
 * complete. The two templates build these sections from a LayeredFile.
 */
#pragma once

#include "tavlix/file/ChannelImageData.h"
#include "tavlix/file/File.h"
#include "tavlix/file/FileHeader.h"
#include "tavlix/file/FileSection.h"
#include "tavlix/file/LayerRecord.h"
#include "tavlix/file/TaggedBlock.h"
#include "tavlix/model/LayeredFile.h"
#include "tavlix/model/ProgressCallback.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Tavlix
{
namespace Internal
{
class LayerCompressor;
}

// Layer count, the records and then every layer's channel data.
struct LayerInfo : FileSection
{
    // Paired by index with m_ChannelImageData: toFileRecords yields one record and one channel set
    // for each layer.
    std::vector<LayerRecord> m_LayerRecords;
    std::vector<ChannelImageData> m_ChannelImageData;

    LayerInfo() = default;
    LayerInfo(std::vector<LayerRecord> records, std::vector<ChannelImageData> channelData)
        : m_LayerRecords(std::move(records)), m_ChannelImageData(std::move(channelData))
    {
    }

    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;

    // Compresses every layer concurrently, then writes the block with its length patched.
    void write(File& file, const FileHeader& header, ProgressCallback& callback);

private:
    // Filled by compressLayer, one index at a time, and read by the writing and patching steps;
    // each outer vector is indexed by layer.
    struct CompressionOutput
    {
        std::vector<std::vector<std::vector<uint8_t>>> data;
        // Per layer, a channel list in the form LayerRecord::write takes as its separate
        // channelInfo argument, apart from the record's own m_ChannelInformation.
        std::vector<std::vector<LayerRecords::ChannelInformation>> channelInfo;
        std::vector<std::vector<Compression>> codecs;
        // Work buffers shared by the layers' compressions.
        ScratchBuffers scratch;
    };
    // The steps of write().
    void compressLayer(size_t index, const FileHeader& header, CompressionOutput& output);
    void writeRecordsWithoutLengths(File& file, const FileHeader& header, ProgressCallback& callback);
    void writeChannelDataInOrder(File& file, Internal::LayerCompressor& compressor, ProgressCallback& callback,
                                 CompressionOutput& output);
    // Takes the finished output together with the start and end offsets of the records written
    // earlier.
    void patchRecordLengths(File& file, const FileHeader& header, ProgressCallback& callback,
                            const CompressionOutput& output, uint64_t recordsStart, uint64_t recordsEnd);
};

struct GlobalLayerMaskInfo : FileSection
{
    // Always four bytes; the header argument is ignored.
    uint64_t calculateSize(std::shared_ptr<FileHeader> = nullptr) const override { return 4u; }
};

struct Lr16TaggedBlock : TaggedBlock
{
    LayerInfo m_Data;

    // The key is fixed by the constructor, so only the wrapped LayerInfo differs between
    // instances.
    explicit Lr16TaggedBlock(LayerInfo data) : m_Data(std::move(data)) { m_Key = "Lr16"; }
    void write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t padding = 1u) override;
};

struct Lr32TaggedBlock : TaggedBlock
{
    LayerInfo m_Data;

    explicit Lr32TaggedBlock(LayerInfo data) : m_Data(std::move(data)) { m_Key = "Lr32"; }
    void write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t padding = 1u) override;
};

struct LayerAndMaskInformation : FileSection
{
    LayerInfo m_LayerInfo;
    GlobalLayerMaskInfo m_GlobalLayerMaskInfo;
    std::optional<AdditionalLayerInfo> m_AdditionalLayerInfo;

    LayerAndMaskInformation() = default;
    LayerAndMaskInformation(LayerInfo layerInfo, GlobalLayerMaskInfo globalInfo, std::optional<AdditionalLayerInfo> additional)
        : m_LayerInfo(std::move(layerInfo)), m_GlobalLayerMaskInfo(globalInfo), m_AdditionalLayerInfo(std::move(additional))
    {
    }

    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;
    void write(File& file, const FileHeader& header, ProgressCallback& callback);
};

// Takes the document by non-const reference.
template <typename T>
LayerInfo buildLayerInfo(LayeredFile<T>& document, const FileHeader& header);

template <typename T>
LayerAndMaskInformation buildLayerAndMaskInformation(LayeredFile<T>& document, const FileHeader& header);

} // namespace Tavlix
