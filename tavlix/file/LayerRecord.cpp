/*
 * Computes sizes for, and writes the binary layout of, a layer record and its parts: blending
 * ranges, the mask block and the record itself. LayerRecord::write emits the fixed fields and one
 * id/length pair per channel taken from the channelInfo it is given. It then writes the blend
 * signature and key, and an extra-data block whose length it sums from the mask, ranges, name and
 * extra blocks and rounds to even. Lengths are announced from calculateSize, so each writer and
 * its size function must describe the same bytes.
 */
#include "tavlix/file/LayerRecord.h"

#include "tavlix/file/BinaryIO.h"

namespace Tavlix
{

namespace LayerRecords
{

LayerBlendingRanges::LayerBlendingRanges()
    : m_SourceRanges(5, 0x0000FFFFu), m_DestinationRanges(5, 0x0000FFFFu)
{
    // Matches calculateSize for the defaults: (5 + 5) * 4 + 4 = 44.
    size = 44;
}

uint64_t LayerBlendingRanges::calculateSize(std::shared_ptr<FileHeader>) const
{
    // Four bytes of length field plus four per range entry.
    return (m_SourceRanges.size() + m_DestinationRanges.size()) * 4u + 4u;
}

void LayerBlendingRanges::write(File& file) const
{
    // The length excludes its own field, so the default ranges announce 40.
    WriteBinaryData<uint32_t>(file, getSize<uint32_t>() - 4u);
    if (m_SourceRanges.size() != m_DestinationRanges.size())
        Logger::getInstance().error("LayerBlendingRanges",
                                  "Source and Destination ranges must have the exact same size, source range size : %i, destination range size : %i",
                                  static_cast<int>(m_SourceRanges.size()), static_cast<int>(m_DestinationRanges.size()));
    // Entries are interleaved as source then destination for each index.
    for (size_t i = 0; i < m_SourceRanges.size(); ++i)
    {
        WriteBinaryData<uint32_t>(file, m_SourceRanges[i]);
        WriteBinaryData<uint32_t>(file, m_DestinationRanges[i]);
    }
}

uint64_t LayerMask::calculateSize(std::shared_ptr<FileHeader>) const
{
    // Two bytes of padding after the 18 bytes of fields: some readers accept only 20
    // (or 36) for a mask without parameters.
    if (!m_HasMaskParams)
        return 20u;
    // 18 bytes of fields plus the parameter byte, then each present parameter's width; density and
    // feather together give 19 + 1 + 8 = 28.
    uint64_t total = 19u;
    total += m_HasUserMaskDensity ? 1u : 0u;
    total += m_HasUserMaskFeather ? 8u : 0u;
    total += m_HasVectorMaskDensity ? 1u : 0u;
    total += m_HasVectorMaskFeather ? 8u : 0u;
    return total;
}

uint64_t LayerMaskData::calculateSize(std::shared_ptr<FileHeader> header) const
{
    // Four bytes for the length field; with no mask at all the block is just a zero length.
    uint64_t total = 4u;
    if (m_VectorMask)
        total += m_VectorMask->calculateSize(header);
    if (m_LayerMask)
        total += m_LayerMask->calculateSize(header);
    return total;
}

void LayerMaskData::write(File& file) const
{
    const uint64_t total = calculateSize();
    // One mask without parameters gives 24 - 4 = 20.
    WriteBinaryData<uint32_t>(file, static_cast<uint32_t>(total - 4u));
    uint64_t written = 0;
    // With both masks, or only a vector mask, no fields are written here and the padding below
    // fills the whole announced length.
    if (m_LayerMask && m_VectorMask)
        Logger::getInstance().log(1, "LayerMaskData",
                                  "Having two masks is currently unsupported by the Tavlix, currently only pixel masks are supported.");
    else if (m_LayerMask)
    {
        const LayerMask& mask = *m_LayerMask;
        WriteBinaryData<int32_t>(file, mask.m_Top);
        WriteBinaryData<int32_t>(file, mask.m_Left);
        WriteBinaryData<int32_t>(file, mask.m_Bottom);
        WriteBinaryData<int32_t>(file, mask.m_Right);
        WriteBinaryData<uint8_t>(file, mask.m_DefaultColor);
        // Bit values 1, 2, 8 and 16; value 4 is left clear.
        const uint8_t flags = static_cast<uint8_t>((mask.m_PositionRelativeToLayer ? 1 : 0) | (mask.m_Disabled ? 2 : 0) |
                                                   (mask.m_IsVectorMask ? 8 : 0) | (mask.m_HasMaskParams ? 16 : 0));
        WriteBinaryData<uint8_t>(file, flags);
        // Four int32 edges, the colour byte and the flag byte.
        written = 18;
        if (mask.m_HasMaskParams)
        {
            const uint8_t params =
                static_cast<uint8_t>((mask.m_HasUserMaskDensity ? 1 : 0) | (mask.m_HasUserMaskFeather ? 2 : 0) |
                                     (mask.m_HasVectorMaskDensity ? 4 : 0) | (mask.m_HasVectorMaskFeather ? 8 : 0));
            WriteBinaryData<uint8_t>(file, params);
            written += 1;
            if (mask.m_HasUserMaskDensity)
            {
                // When a Has flag is set but its value is empty, zero is written, so the byte
                // count still equals calculateSize.
                WriteBinaryData<uint8_t>(file, mask.m_UserMaskDensity.value_or(0));
                written += 1;
            }
            if (mask.m_HasUserMaskFeather)
            {
                WriteBinaryData<double>(file, mask.m_UserMaskFeather.value_or(0.0));
                written += 8;
            }
            if (mask.m_HasVectorMaskDensity)
            {
                WriteBinaryData<uint8_t>(file, mask.m_VectorMaskDensity.value_or(0));
                written += 1;
            }
            if (mask.m_HasVectorMaskFeather)
            {
                WriteBinaryData<double>(file, mask.m_VectorMaskFeather.value_or(0.0));
                written += 8;
            }
        }
    }
    // Fills up to the announced length; a mask without parameters gets 20 - 18 = 2 bytes here.
    if (written < total - 4u)
        WritePaddingBytes(file, total - 4u - written);
}

} // namespace LayerRecords

LayerRecord::LayerRecord(PascalString name, int32_t top, int32_t left, int32_t bottom, int32_t right,
                         uint16_t channelCount, std::vector<LayerRecords::ChannelInformation> channelInfo,
                         BlendMode blendMode, uint8_t opacity, uint8_t clipping, LayerRecords::BitFlags bitFlags,
                         std::optional<LayerRecords::LayerMaskData> layerMaskData,
                         LayerRecords::LayerBlendingRanges blendingRanges,
                         std::optional<AdditionalLayerInfo> additionalLayerInfo)
    : m_LayerName(std::move(name)), m_Top(top), m_Left(left), m_Bottom(bottom), m_Right(right),
      m_ChannelCount(channelCount), m_ChannelInformation(std::move(channelInfo)), m_BlendMode(blendMode),
      m_Opacity(opacity), m_Clipping(clipping), m_BitFlags(bitFlags), m_LayerMaskData(std::move(layerMaskData)),
      m_LayerBlendingRanges(std::move(blendingRanges)), m_AdditionalLayerInfo(std::move(additionalLayerInfo))
{
}

uint64_t LayerRecord::calculateSize(std::shared_ptr<FileHeader> header) const
{
    if (!header)
        Logger::getInstance().error("LayerRecord", "calculateSize() function requires the header to be passed");
    // Each channel entry is an int16 id plus a length whose width depends on the file version.
    const uint64_t entry = 2u + LengthFieldSize(header->m_Version);
    // 34 fixed bytes: 16 for the rectangle, 2 for the count, 4 + 4 for signature and blend key,
    // four single bytes and the 4-byte extra-data length.
    uint64_t total = 34u + m_ChannelInformation.size() * entry;
    // A missing mask still costs its 4-byte zero length.
    total += m_LayerMaskData ? m_LayerMaskData->calculateSize(header) : 4u;
    total += m_LayerBlendingRanges.calculateSize(header);
    total += m_LayerName.calculateSize(header);
    if (m_AdditionalLayerInfo)
        total += m_AdditionalLayerInfo->calculateSize(header);
    return total;
}

void LayerRecord::write(File& file, const FileHeader& header, ProgressCallback& callback,
                        std::vector<LayerRecords::ChannelInformation> channelInfo)
{
    WriteBinaryData<int32_t>(file, m_Top);
    WriteBinaryData<int32_t>(file, m_Left);
    WriteBinaryData<int32_t>(file, m_Bottom);
    WriteBinaryData<int32_t>(file, m_Right);

    if (m_ChannelCount > 56)
        Logger::getInstance().error("LayerRecord", "Maximum channel count is 56 for a given layer, got %i",
                                  static_cast<int>(m_ChannelCount));
    WriteBinaryData<uint16_t>(file, m_ChannelCount);
    // The count written above comes from m_ChannelCount, so the list must agree with it or readers
    // misparse the record.
    if (channelInfo.size() != m_ChannelCount)
        Logger::getInstance().error("LayerRecord",
                                  "The provided channelInfo vec does not have the same amount of channels as m_ChanneCount, expected %i but got %i instead",
                                  static_cast<int>(m_ChannelCount), static_cast<int>(channelInfo.size()));
    // Lengths come from the argument; m_ChannelInformation is not read here.
    for (const auto& info : channelInfo)
    {
        WriteBinaryData<int16_t>(file, info.m_ChannelID.index);
        WriteBinaryDataVariadic<uint32_t, uint64_t>(file, info.m_Size, header.m_Version);
    }

    Signature("8BIM").write(file);
    const auto key = kBlendModeKeys.findValue(m_BlendMode);
    if (!key)
        Logger::getInstance().error("LayerRecord", "Could not identify a blend mode string from the given key");
    Signature(std::string(*key)).write(file);

    WriteBinaryData<uint8_t>(file, m_Opacity);
    if (m_Clipping > 1)
        Logger::getInstance().error("LayerRecord", "'Clipping' variable must be 0 or 1, not %u", static_cast<unsigned>(m_Clipping));
    WriteBinaryData<uint8_t>(file, m_Clipping);
    WriteBinaryData<uint8_t>(file, m_BitFlags.toByte());
    // Filler byte that completes the four single-byte fields.
    WriteBinaryData<uint8_t>(file, 0u);

    uint64_t extra = m_LayerMaskData ? m_LayerMaskData->calculateSize() : 4u;
    extra += m_LayerBlendingRanges.calculateSize();
    extra += m_LayerName.calculateSize();
    if (m_AdditionalLayerInfo)
        extra += m_AdditionalLayerInfo->calculateSize();
    // The extra-data length is made even: 61 bytes are announced as 62, and one padding byte
    // follows at the end.
    const uint64_t rounded = RoundUpToMultiple(extra, 2);
    WriteBinaryData<uint32_t>(file, static_cast<uint32_t>(rounded));

    if (m_LayerMaskData)
        m_LayerMaskData->write(file);
    else
        WriteBinaryData<uint32_t>(file, 0u);
    m_LayerBlendingRanges.write(file);
    m_LayerName.write(file);
    if (m_AdditionalLayerInfo)
        m_AdditionalLayerInfo->write(file, header, callback, 1u);
    // Zero or one byte, so the bytes written match the rounded length announced.
    WritePaddingBytes(file, rounded - extra);
}

} // namespace Tavlix
