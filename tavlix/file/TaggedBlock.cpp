/*
 * Writes the individual tagged blocks. Each constructor fixes the key and the total size of its
 * block, and write emits the shared header through writeHeader, followed by a body of m_TotalSize
 * - 12 bytes. TaggedBlockStorage adds up those stored sizes for the section length and then writes
 * the blocks in vector order.
 */
#include "tavlix/file/TaggedBlock.h"

#include "tavlix/file/BinaryIO.h"

#include <limits>

namespace Tavlix
{

void TaggedBlock::writeHeader(File& file, const char* key) const
{
    // The total size must fit the 32-bit length field before the 12 header bytes are subtracted.
    if (m_TotalSize > std::numeric_limits<uint32_t>::max())
        Logger::getInstance().error("TaggedBlock", "Unable to access tagged block size with template argument T as it would overflow it");
    m_Signature.write(file);
    Signature(key).write(file);
    WriteBinaryData<uint32_t>(file, static_cast<uint32_t>(m_TotalSize - 12u));
}

LrSectionTaggedBlock::LrSectionTaggedBlock(SectionDividerType type, std::optional<BlendMode> blendMode)
    : m_Type(type), m_BlendMode(blendMode)
{
    m_Key = "lsct";
    // 12 header bytes and the 4-byte divider type make 16; a blend mode adds "8BIM" and its
    // 4-character key, giving 24.
    m_TotalSize = blendMode ? 24u : 16u;
    m_Length = static_cast<uint32_t>(m_TotalSize - 12u);
}

void LrSectionTaggedBlock::write(File& file, const FileHeader&, ProgressCallback&, uint16_t)
{
    // Both lookups run before writeHeader, so a missing type or blend key is reported before any
    // header byte is written.
    const auto code = kSectionDividerTable.findValue(m_Type);
    if (!code)
        Logger::getInstance().error("TaggedBlock", "Could not find Layer Section Divider type by value");
    std::optional<std::string_view> key;
    if (m_BlendMode)
    {
        key = kBlendModeKeys.findValue(*m_BlendMode);
        if (!key)
            Logger::getInstance().error("LayerRecord", "Could not identify a blend mode string from the given key");
    }
    writeHeader(file, "lsct");
    WriteBinaryData<uint32_t>(file, *code);
    if (key)
    {
        Signature("8BIM").write(file);
        Signature(std::string(*key)).write(file);
    }
}

ProtectedSettingTaggedBlock::ProtectedSettingTaggedBlock(bool isLocked) : m_IsLocked(isLocked)
{
    m_Key = "lspf";
    m_TotalSize = 16u;
    m_Length = 4u;
}

void ProtectedSettingTaggedBlock::write(File& file, const FileHeader&, ProgressCallback&, uint16_t)
{
    writeHeader(file, "lspf");
    // Only the top bit carries the lock state, and the other bits stay zero.
    WriteBinaryData<uint32_t>(file, m_IsLocked ? 0x80000000u : 0u);
}

ReferencePointTaggedBlock::ReferencePointTaggedBlock(double x, double y) : m_ReferenceX(x), m_ReferenceY(y)
{
    m_Key = "fxrp";
    // 12 header bytes plus two 8-byte doubles.
    m_TotalSize = 28u;
    m_Length = 16u;
}

void ReferencePointTaggedBlock::write(File& file, const FileHeader&, ProgressCallback&, uint16_t)
{
    writeHeader(file, "fxrp");
    WriteBinaryData<double>(file, m_ReferenceX);
    WriteBinaryData<double>(file, m_ReferenceY);
}

UnicodeLayerNameTaggedBlock::UnicodeLayerNameTaggedBlock(std::string name, uint8_t padding)
    : m_Name(std::move(name), padding)
{
    m_Key = "luni";
    // The body is the padded Unicode string: the name "a" with padding 4 is 8 bytes, so the block
    // totals 20.
    m_TotalSize = m_Name.calculateSize() + 12u;
    m_Length = static_cast<uint32_t>(m_Name.calculateSize());
}

void UnicodeLayerNameTaggedBlock::write(File& file, const FileHeader&, ProgressCallback&, uint16_t)
{
    writeHeader(file, "luni");
    m_Name.write(file);
}

uint64_t TaggedBlockStorage::calculateSize(std::shared_ptr<FileHeader>) const
{
    uint64_t total = 0;
    // This relies on each block's stored total, so it matches write only while every constructor
    // sizes its block to what its write emits.
    for (const auto& block : m_TaggedBlocks)
        total += block->getTotalSize();
    return total;
}

void TaggedBlockStorage::write(File& file, const FileHeader& header, ProgressCallback& callback, uint16_t padding)
{
    for (const auto& block : m_TaggedBlocks)
        block->write(file, header, callback, padding);
}

} // namespace Tavlix
