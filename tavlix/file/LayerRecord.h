/*
 * Holds the in-memory form of one layer record and its nested parts. Each part is a FileSection
 * that reports its byte size, so lengths can be announced before the bytes are written. BitFlags
 * packs layer state into a byte, and ChannelInformation pairs a channel key with a length.
 * LayerMask and LayerMaskData describe a pixel mask with optional density and feather parameters.
 * LayerRecord gathers the rectangle, channels, blend settings, mask, ranges, name and extra tagged
 * blocks.
 */
#pragma once

#include "tavlix/file/File.h"
#include "tavlix/file/FileHeader.h"
#include "tavlix/file/FileSection.h"
#include "tavlix/file/StringTypes.h"
#include "tavlix/file/TaggedBlock.h"
#include "tavlix/model/ChannelID.h"
#include "tavlix/model/Enum.h"
#include "tavlix/model/ProgressCallback.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Tavlix
{

namespace LayerRecords
{

struct BitFlags
{
    bool m_isTransparencyProtected = false;
    bool m_isHidden = false;
    bool m_isBit4Useful = false;
    bool m_isPixelDataIrrelevant = false;

    BitFlags() = default;
    // The third flag sets both "bit 4 is meaningful" and "pixel data irrelevant".
    BitFlags(bool isTransparencyProtected, bool isHidden, bool isPixelDataIrrelevant)
        : m_isTransparencyProtected(isTransparencyProtected), m_isHidden(isHidden),
          m_isBit4Useful(isPixelDataIrrelevant), m_isPixelDataIrrelevant(isPixelDataIrrelevant)
    {
    }
    // Bit values 1, 2, 8 and 16; value 4 is never set here.
    uint8_t toByte() const
    {
        return static_cast<uint8_t>((m_isTransparencyProtected ? 1 : 0) | (m_isHidden ? 2 : 0) |
                                    (m_isBit4Useful ? 8 : 0) | (m_isPixelDataIrrelevant ? 16 : 0));
    }
};

struct ChannelInformation
{
    ChannelKey m_ChannelID;
    // Bytes of the channel's data in the file (compressed + 2); the uncompressed
    // size in a record's own list.
    uint64_t m_Size = 0;
};

struct LayerBlendingRanges : FileSection
{
    // Must have as many entries as m_DestinationRanges, since write pairs them by index.
    std::vector<uint32_t> m_SourceRanges;
    std::vector<uint32_t> m_DestinationRanges;

    // Five channels, each black 0..0 and white 255..255.
    LayerBlendingRanges();
    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;
    void write(File& file) const;
};

struct LayerMask : FileSection
{
    int32_t m_Top = 0;
    int32_t m_Left = 0;
    int32_t m_Bottom = 0;
    int32_t m_Right = 0;
    uint8_t m_DefaultColor = 255;
    bool m_PositionRelativeToLayer = false;
    bool m_Disabled = false;
    bool m_IsVectorMask = false; // "rendered from other data"
    // Gates the parameter byte and every Has flag below; when false the mask is sized and written
    // as 20 bytes.
    bool m_HasMaskParams = false;
    // Each Has flag decides whether its value is counted and written; the matching optional may be
    // empty and is then written as zero.
    bool m_HasUserMaskDensity = false;
    bool m_HasUserMaskFeather = false;
    bool m_HasVectorMaskDensity = false;
    bool m_HasVectorMaskFeather = false;
    std::optional<uint8_t> m_UserMaskDensity;
    std::optional<double> m_UserMaskFeather;
    std::optional<uint8_t> m_VectorMaskDensity;
    std::optional<double> m_VectorMaskFeather;

    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;
};

struct LayerMaskData : FileSection
{
    // write emits fields only for m_LayerMask; m_VectorMask only adds to the size.
    std::optional<LayerMask> m_LayerMask;
    std::optional<LayerMask> m_VectorMask;

    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;
    void write(File& file) const;
};

} // namespace LayerRecords

struct LayerRecord : FileSection
{
    PascalString m_LayerName;
    int32_t m_Top = 0;
    int32_t m_Left = 0;
    int32_t m_Bottom = 0;
    int32_t m_Right = 0;
    // Written as the record's channel count. LayerRecord::write expects the list it is given to
    // have this many entries, at most 56.
    uint16_t m_ChannelCount = 0;
    std::vector<LayerRecords::ChannelInformation> m_ChannelInformation;
    BlendMode m_BlendMode = BlendMode::Normal;
    uint8_t m_Opacity = 255;
    // Must be 0 or 1.
    uint8_t m_Clipping = 0;
    LayerRecords::BitFlags m_BitFlags;
    std::optional<LayerRecords::LayerMaskData> m_LayerMaskData;
    LayerRecords::LayerBlendingRanges m_LayerBlendingRanges;
    // Counted and written only when present.
    std::optional<AdditionalLayerInfo> m_AdditionalLayerInfo;

    LayerRecord() = default;
    LayerRecord(PascalString name, int32_t top, int32_t left, int32_t bottom, int32_t right, uint16_t channelCount,
                std::vector<LayerRecords::ChannelInformation> channelInfo, BlendMode blendMode, uint8_t opacity,
                uint8_t clipping, LayerRecords::BitFlags bitFlags, std::optional<LayerRecords::LayerMaskData> layerMaskData,
                LayerRecords::LayerBlendingRanges blendingRanges, std::optional<AdditionalLayerInfo> additionalLayerInfo);

    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;

    // Writes the record with the channel lengths known after compression.
    void write(File& file, const FileHeader& header, ProgressCallback& callback,
               std::vector<LayerRecords::ChannelInformation> channelInfo);
};

} // namespace Tavlix
