/*
 * Writes the layer and mask section: one record per layer, then each layer's compressed channel
 * data, all wrapped in a length field. The build functions turn a LayeredFile into records and
 * channel data. For 8-bit documents these go directly in the layer info. For 16- and 32-bit
 * documents the layer info stays empty and the layers go in an Lr16 or Lr32 tagged block.
 * LayerInfo::write first writes the records with zeroed channel lengths, then streams channel data
 * as compression finishes, then seeks back and rewrites the records with the real lengths.
 */
#include "tavlix/file/LayerAndMaskInformation.h"

#include "tavlix/file/BinaryIO.h"
#include "tavlix/file/LayerCompressor.h"
#include "tavlix/file/LayerToRecords.h"
#include "tavlix/model/Profiler.h"
#include "shared/Parallel.h"

#include <string>
#include <thread>
#include <vector>

namespace Tavlix
{

// Always returns 0, because the length is known only after writing; write() emits it through
// PatchedLength instead.
uint64_t LayerInfo::calculateSize(std::shared_ptr<FileHeader>) const
{
    Logger::getInstance().log(1, "LayerInfo",
                              "Unable to compute size of LayerInfo due to the size only being known upon compressing of the image channels, please refrain from using this function");
    return 0;
}

void LayerInfo::compressLayer(size_t index, const FileHeader& header, CompressionOutput& output)
{
    // Splits the thread budget across the layers. For example, 8 threads and 3 layers give 2 each,
    // while 8 threads and 20 layers give 0, which is raised to 1. The max with 1 keeps an empty
    // layer list from dividing by zero.
    uint64_t threads = parallelThreads() / std::max<size_t>(m_ChannelImageData.size(), 1);
    if (threads == 0)
        threads = 1;
    auto& data = m_ChannelImageData[index];
    // visitSampleType picks the sample type T that matches the depth and returns false when none
    // does. Only slot index of the data, channel info and codecs is filled.
    const bool supported = visitSampleType(header.m_Depth, [&]<typename T>() {
        output.data[index] =
            data.compressData<T>(header, output.channelInfo[index], output.codecs[index], threads, &output.scratch);
    });
    if (!supported)
        Logger::getInstance().error("LayerInfo", "Unsupported BitDepth encountered, currently only 8-, 16- and 32-bit files are supported");
}

void LayerInfo::writeRecordsWithoutLengths(File& file, const FileHeader& header, ProgressCallback& callback)
{
    for (auto& record : m_LayerRecords)
    {
        // Copies the channel info so the stored one keeps its lengths, and zeroes only the copy.
        // Each placeholder record is then the same size as its final form, so it can be
        // overwritten in place later.
        auto placeholder = record.m_ChannelInformation;
        for (auto& info : placeholder)
            info.m_Size = 0;
        record.write(file, header, callback, std::move(placeholder));
    }
}

void LayerInfo::writeChannelDataInOrder(File& file, Internal::LayerCompressor& compressor, ProgressCallback& callback,
                                        CompressionOutput& output)
{
    for (size_t i = 0; i < m_LayerRecords.size(); ++i)
    {
        // Writing strictly in record order keeps the channel data in the same order as the
        // records, even when later layers finish compressing first.
        compressor.waitFor(i);
        callback.setTask("Writing Layer: " + m_LayerRecords[i].m_LayerName.getString());
        m_ChannelImageData[i].writeCompressed(file, output.data[i], output.codecs[i]);
        // Frees this layer's compressed bytes right after they are written.
        output.data[i] = {};
        callback.increment();
    }
}

void LayerInfo::patchRecordLengths(File& file, const FileHeader& header, ProgressCallback& callback,
                                   const CompressionOutput& output, uint64_t recordsStart, uint64_t recordsEnd)
{
    // Remembers where the channel data ends, rewrites the records over their placeholders with the
    // real channel lengths, then returns there so later sections follow the data.
    const uint64_t dataEnd = file.getOffset();
    file.setOffset(recordsStart);
    for (size_t i = 0; i < m_LayerRecords.size(); ++i)
        m_LayerRecords[i].write(file, header, callback, output.channelInfo[i]);
    // The rewritten records must end exactly where the placeholders did. Otherwise they would
    // overwrite the start of the channel data or leave stale bytes before it.
    if (file.getOffset() != recordsEnd)
        Logger::getInstance().error("LayerInfo", "The layer records changed size while their channel lengths were patched");
    file.setOffset(dataEnd);
}

void LayerInfo::write(File& file, const FileHeader& header, ProgressCallback& callback)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    const size_t n = m_LayerRecords.size();
    // A document with no layers: 16- and 32-bit depths write only a zero length field, whose width
    // the version selects between uint32_t and uint64_t. This is the path taken by the emptied
    // main layer info of those depths. An 8-bit document with no layers is an error.
    if (n == 0)
    {
        if (header.m_Depth == BitDepth::BitDepth16 || header.m_Depth == BitDepth::BitDepth32)
        {
            WriteBinaryDataVariadic<uint32_t, uint64_t>(file, 0u, header.m_Version);
            return;
        }
        Logger::getInstance().error("LayerInfo", "Invalid Document encountered. Photoshop files must contain at least one layer");
    }
    if (m_ChannelImageData.size() != n)
        Logger::getInstance().error("LayerInfo",
                                    "The number of layer records and channel image data instances mismatch, got %i lrRecords and %i channelImgData",
                                    static_cast<int>(n), static_cast<int>(m_ChannelImageData.size()));
    callback.setMax(2u * n + 1u);

    // Opened before the layer count is written, so the patched length covers the count, the
    // records and all channel data.
    PatchedLength length(file, header.m_Version);
    WriteBinaryData<uint16_t>(file, static_cast<uint16_t>(n));

    // A record's size does not depend on its channel lengths, so the records go out
    // first with zero lengths and are written again once the lengths are known.
    // Meanwhile the layers are compressed concurrently while this thread writes each
    // layer's channels as soon as it and every layer before it are done: compression
    // and writing overlap, and each layer's bytes are released once written.
    const uint64_t recordsStart = file.getOffset();
    writeRecordsWithoutLengths(file, header, callback);
    const uint64_t recordsEnd = file.getOffset();

    CompressionOutput output;
    output.data.resize(n);
    output.channelInfo.resize(n);
    output.codecs.resize(n);
    std::vector<std::string> names;
    names.reserve(n);
    for (const auto& record : m_LayerRecords)
        names.push_back(record.m_LayerName.getString());
    {
        Internal::LayerCompressor compressor(std::move(names), callback,
                                             [&](size_t i) { compressLayer(i, header, output); });
        writeChannelDataInOrder(file, compressor, callback, output);
    }

    patchRecordLengths(file, header, callback, output, recordsStart, recordsEnd);
    length.finish(file, 4u);
}

void Lr16TaggedBlock::write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t)
{
    m_Signature.write(file);
    // Writes the block's signature, then the Lr16 key, then the nested layer info with its own
    // length field.
    Signature("Lr16").write(file);
    m_Data.write(file, header, callback);
}

void Lr32TaggedBlock::write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t)
{
    m_Signature.write(file);
    Signature("Lr32").write(file);
    m_Data.write(file, header, callback);
}

uint64_t LayerAndMaskInformation::calculateSize(std::shared_ptr<FileHeader>) const
{
    Logger::getInstance().log(1, "LayerAndMaskInformation",
                              "Unable to compute size of LayerAndMaskInformation due to the size only being known upon compressing of the image channels, please refrain from using this function");
    return 0;
}

void LayerAndMaskInformation::write(File& file, const FileHeader& header, ProgressCallback& callback)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    PatchedLength length(file, header.m_Version);
    m_LayerInfo.write(file, header, callback);
    WriteBinaryData<uint32_t>(file, 0u); // global layer mask info: no data
    // Present only for 16- and 32-bit documents, where it holds the Lr16 or Lr32 block that
    // carries the layers.
    if (m_AdditionalLayerInfo)
        m_AdditionalLayerInfo->write(file, header, callback, 4u);
    length.finish(file, 4u);
}

template <typename T>
LayerInfo buildLayerInfo(LayeredFile<T>& document, const FileHeader& header)
{
    const auto layers = document.flattenLayers(std::nullopt, LayerOrder::reverse);
    // Each layer is looked up in this set, and the result is passed to toFileRecords for that
    // layer.
    const auto overEmptyBackdrop = groupsOverEmptyBackdrop(document);
    std::vector<LayerRecord> records;
    std::vector<ChannelImageData> channelData;
    records.reserve(layers.size());
    channelData.reserve(layers.size());
    for (const auto& layer : layers)
    {
        auto [record, data] =
            toFileRecords(*layer, document.m_ColorMode, header, overEmptyBackdrop.contains(layer.get()));
        records.push_back(std::move(record));
        channelData.push_back(std::move(data));
    }
    return LayerInfo(std::move(records), std::move(channelData));
}

template <typename T>
LayerAndMaskInformation buildLayerAndMaskInformation(LayeredFile<T>& document, const FileHeader& header)
{
    LayerInfo info = buildLayerInfo(document, header);
    // 8-bit documents keep the layers in the main layer info. 16- and 32-bit documents leave the
    // main layer info empty, which LayerInfo::write turns into a zero length, and carry the layers
    // in a tagged block.
    if constexpr (std::is_same_v<T, uint8_t>)
        return LayerAndMaskInformation(std::move(info), GlobalLayerMaskInfo{}, std::nullopt);
    else
    {
        // Readers refuse an "Lr16"/"Lr32" block of zero length: a document
        // without layers carries no such block at all.
        if (info.m_LayerRecords.empty())
            return LayerAndMaskInformation(LayerInfo{}, GlobalLayerMaskInfo{}, std::nullopt);
        std::shared_ptr<TaggedBlock> block;
        if constexpr (std::is_same_v<T, uint16_t>)
            block = std::make_shared<Lr16TaggedBlock>(std::move(info));
        else
            block = std::make_shared<Lr32TaggedBlock>(std::move(info));
        AdditionalLayerInfo additional(TaggedBlockStorage({block}));
        return LayerAndMaskInformation(LayerInfo{}, GlobalLayerMaskInfo{}, std::move(additional));
    }
}

// Explicit instantiations for 8-bit, 16-bit and float documents.
template LayerInfo buildLayerInfo<uint8_t>(LayeredFile<uint8_t>&, const FileHeader&);
template LayerInfo buildLayerInfo<uint16_t>(LayeredFile<uint16_t>&, const FileHeader&);
template LayerInfo buildLayerInfo<float>(LayeredFile<float>&, const FileHeader&);
template LayerAndMaskInformation buildLayerAndMaskInformation<uint8_t>(LayeredFile<uint8_t>&, const FileHeader&);
template LayerAndMaskInformation buildLayerAndMaskInformation<uint16_t>(LayeredFile<uint16_t>&, const FileHeader&);
template LayerAndMaskInformation buildLayerAndMaskInformation<float>(LayeredFile<float>&, const FileHeader&);

} // namespace Tavlix
