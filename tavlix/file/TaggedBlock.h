/*
 * Declares the tagged blocks of a layer's additional information and the containers that hold
 * them. Each concrete block sets m_Key, m_TotalSize and m_Length in its constructor and overrides
 * write, which emits the header through writeHeader and then its body. TaggedBlockStorage keeps
 * shared pointers to the blocks, adds up their total sizes and writes them in order, and
 * AdditionalLayerInfo forwards both calls to its storage.
 */
#pragma once

#include "tavlix/file/File.h"
#include "tavlix/file/FileHeader.h"
#include "tavlix/file/FileSection.h"
#include "tavlix/file/StringTypes.h"
#include "tavlix/model/Enum.h"
#include "tavlix/model/ProgressCallback.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tavlix
{

// Base of the tagged blocks: "8BIM", a four-character key, a 32-bit length, the body.
struct TaggedBlock
{
    // Every block starts with this signature.
    Signature m_Signature{"8BIM"};
    uint64_t m_Offset = 0;
    // The body length, which each constructor keeps equal to m_TotalSize - 12.
    uint32_t m_Length = 0;
    std::string m_Key;
    // Bytes in the file, the 12-byte header included.
    uint64_t m_TotalSize = 0;

    virtual ~TaggedBlock() = default;
    // Must write exactly getTotalSize() bytes, or section lengths summed from the stored sizes
    // disagree with the file.
    virtual void write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t padding = 1u) = 0;

    uint64_t getTotalSize() const { return m_TotalSize; }

protected:
    // "8BIM", the key and the 32-bit length (total size - 12).
    void writeHeader(File& file, const char* key) const;
};

struct LrSectionTaggedBlock : TaggedBlock
{
    SectionDividerType m_Type = SectionDividerType::AnyOther;
    // When present, it selects the 24-byte form that appends the blend mode key.
    std::optional<BlendMode> m_BlendMode;

    LrSectionTaggedBlock(SectionDividerType type, std::optional<BlendMode> blendMode);
    void write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t padding = 1u) override;
};

struct ProtectedSettingTaggedBlock : TaggedBlock
{
    // Written as the top bit of a 32-bit word.
    bool m_IsLocked = false;

    explicit ProtectedSettingTaggedBlock(bool isLocked);
    void write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t padding = 1u) override;
};

struct ReferencePointTaggedBlock : TaggedBlock
{
    double m_ReferenceX = 0.0;
    double m_ReferenceY = 0.0;

    ReferencePointTaggedBlock(double x, double y);
    void write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t padding = 1u) override;
};

struct UnicodeLayerNameTaggedBlock : TaggedBlock
{
    // Its padding is fixed when the name is built, and the padding argument of write does not
    // change it.
    UnicodeString m_Name;

    UnicodeLayerNameTaggedBlock(std::string name, uint8_t padding);
    void write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t padding = 1u) override;
};

struct TaggedBlockStorage : FileSection
{
    // Vector order is write order.
    std::vector<std::shared_ptr<TaggedBlock>> m_TaggedBlocks;

    TaggedBlockStorage() = default;
    explicit TaggedBlockStorage(std::vector<std::shared_ptr<TaggedBlock>> blocks) : m_TaggedBlocks(std::move(blocks)) {}

    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;
    void write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t padding);
};

struct AdditionalLayerInfo : FileSection
{
    TaggedBlockStorage m_TaggedBlocks;

    AdditionalLayerInfo() = default;
    explicit AdditionalLayerInfo(TaggedBlockStorage storage) : m_TaggedBlocks(std::move(storage)) {}

    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override
    {
        return m_TaggedBlocks.calculateSize(header);
    }
    void write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t padding)
    {
        m_TaggedBlocks.write(file, header, callback, padding);
    }
};

} // namespace Tavlix
