/*
 * Writes a layered document out as a PSD or PSB file. LayeredFile::write first checks the document
 * against the format's limits. It then opens a File on the path and has buildDocumentFile gather
 * five sections: the header, colour mode data, image resources, layer and mask information, and a
 * blank merged image. DocumentFile::write emits those sections in file order, and commit() moves
 * the finished bytes onto the target. The header's version is taken from the path's extension when
 * it is written, and the later sections read the header, so the header must be written first.
 */
#include "tavlix/file/DocumentFile.h"

#include "tavlix/file/BinaryIO.h"
#include "tavlix/file/Codecs.h"
#include "tavlix/model/Logger.h"
#include "tavlix/model/Profiler.h"

#include <array>

namespace Tavlix
{

namespace
{
// Colour mode data of 32-bit documents.
constexpr std::array<uint8_t, 112> k32BitColorModeData{
    0x68, 0x64, 0x72, 0x74, 0x00, 0x00, 0x00, 0x03, 0x3E, 0x6B, 0x85, 0x1F, 0x00, 0x00, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x08, 0x00, 0x44, 0x00, 0x65, 0x00, 0x66, 0x00, 0x61, 0x00, 0x75, 0x00, 0x6C,
    0x00, 0x74, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xFF,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x68, 0x64, 0x72, 0x61, 0x00, 0x00,
    0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x41, 0xA0, 0x00, 0x00, 0x41, 0xF0, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Largest width or height accepted for a .psd document.
constexpr uint64_t kMaxPsdSide = 30000;
// Largest width or height accepted for a .psb document.
constexpr uint64_t kMaxPsbSide = 300000;
// Most layer records a file may hold, as counted by flattenLayers; the error message says groups
// count twice.
constexpr size_t kMaxLayerRecords = 32767;
} // namespace

// The comparison is exact and case-sensitive, so ".PSD" or ".Psb" gives nullopt.
std::optional<Version> versionFromExtension(const std::filesystem::path& path)
{
    const std::string extension = path.extension().string();
    if (extension == ".psb")
        return Version::Psb;
    if (extension == ".psd")
        return Version::Psd;
    return std::nullopt;
}

Version requireVersionFromExtension(const std::filesystem::path& path)
{
    const auto version = versionFromExtension(path);
    if (!version)
        Logger::getInstance().error("FileHeader", "Unable to deduce header version from extension, expected '.psb' or '.psd' but instead got %s",
                                  path.extension().string().c_str());
    return *version;
}

// The header is always 26 bytes at offset 0: a 4-byte signature, 2-byte version, 6 padding bytes,
// 2-byte channel count, 4-byte height, 4-byte width, 2-byte depth and 2-byte colour mode.
void FileHeader::write(File& file)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    offset = 0;
    size = 26;
    m_Signature.write(file);
    // The path decides the version, replacing whatever the header held, so a header built as Psd
    // is written as Psb for a ".psb" path.
    m_Version = requireVersionFromExtension(file.getPath());
    WriteBinaryData<uint16_t>(file, *kVersionTable.findValue(m_Version));
    WritePaddingBytes(file, 6u);
    WriteBinaryData<uint16_t>(file, m_NumChannels);
    WriteBinaryData<uint32_t>(file, m_Height);
    WriteBinaryData<uint32_t>(file, m_Width);
    WriteBinaryData<uint16_t>(file, *kBitDepthTable.findValue(m_Depth));
    WriteBinaryData<uint16_t>(file, *kColorModeTable.findValue(m_ColorMode));
}

// The section always starts at 26, right after the header; its size is a 4-byte length plus the
// data.
void ColorModeData::write(File& file, const FileHeader& header)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    offset = 26;
    if (header.m_ColorMode == ColorMode::Indexed)
    {
        WriteBinaryData<uint32_t>(file, static_cast<uint32_t>(m_Data.size()));
        file.write(m_Data);
        size = m_Data.size() + 4u;
        return;
    }
    // 32-bit documents always get the fixed table above, whatever m_Data held, so the size is 4 +
    // 112 = 116.
    if (header.m_Depth == BitDepth::BitDepth32)
    {
        m_Data.assign(k32BitColorModeData.begin(), k32BitColorModeData.end());
        WriteBinaryData<uint32_t>(file, static_cast<uint32_t>(m_Data.size()));
        file.write(m_Data);
        size = 116;
        return;
    }
    // Only the indexed and 32-bit cases may carry data; any other mode with data is reported, and
    // otherwise a zero length alone is written.
    if (!m_Data.empty())
        Logger::getInstance().error("ColorModeData",
                                  "Invalid size for ColorMode data detected, only indexed colours have data in this \t\t\t\tsection (32-bit files get handled internally)");
    WriteBinaryData<uint32_t>(file, 0u);
    size = 4;
}

// Ten fixed bytes (4 signature, 2 id, 4 size) plus the name, matching
// ResourceBlock::calculateSize.
void ResourceBlock::writeBlockHeader(File& file) const
{
    Signature("8BIM").write(file);
    WriteBinaryData<uint16_t>(file, *kImageResourceTable.findValue(m_UniqueId));
    m_Name.write(file);
    WriteBinaryData<uint32_t>(file, m_DataSize);
}

ResolutionInfoBlock::ResolutionInfoBlock(float dpi, ResolutionUnit resolutionUnit, DisplayUnit displayUnit)
    : m_HorizontalRes(dpi), m_HorizontalResUnit(resolutionUnit), m_WidthUnit(displayUnit), m_VerticalRes(dpi),
      m_VerticalResUnit(resolutionUnit), m_HeightUnit(displayUnit)
{
    m_UniqueId = ImageResource::ResolutionInfo;
    // Eight 2-byte fields follow the block header in write(): an integer and a fraction for each
    // axis, plus two units per axis, giving 16 bytes.
    m_DataSize = 16;
    size = calculateSize();
}

void ResolutionInfoBlock::write(File& file)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    writeBlockHeader(file);
    WriteBinaryData<uint16_t>(file, m_HorizontalRes.m_Integer);
    WriteBinaryData<uint16_t>(file, m_HorizontalRes.m_Fraction);
    WriteBinaryData<uint16_t>(file, *kResolutionUnitTable.findValue(m_HorizontalResUnit));
    WriteBinaryData<uint16_t>(file, *kDisplayUnitTable.findValue(m_WidthUnit));
    WriteBinaryData<uint16_t>(file, m_VerticalRes.m_Integer);
    WriteBinaryData<uint16_t>(file, m_VerticalRes.m_Fraction);
    WriteBinaryData<uint16_t>(file, *kResolutionUnitTable.findValue(m_VerticalResUnit));
    WriteBinaryData<uint16_t>(file, *kDisplayUnitTable.findValue(m_HeightUnit));
}

ICCProfileBlock::ICCProfileBlock(std::vector<uint8_t> iccProfile) : m_RawICCProfile(std::move(iccProfile))
{
    m_UniqueId = ImageResource::IccProfile;
    // Resource data is padded to even length; a 3001-byte profile is stored as 3002, and write()
    // adds the one padding byte after it.
    m_DataSize = static_cast<uint32_t>(RoundUpToMultiple(m_RawICCProfile.size(), 2u));
    size = calculateSize();
}

void ICCProfileBlock::write(File& file)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    writeBlockHeader(file);
    file.write(m_RawICCProfile);
    WritePaddingBytes(file, m_DataSize - m_RawICCProfile.size());
}

VersionInfoBlock::VersionInfoBlock()
{
    m_UniqueId = ImageResource::VersionInfo;
    // Made up of 4 bytes version, 1 flag byte, the two Unicode strings and 4 bytes file version;
    // left unrounded here, with calculateSize and write adding the pad.
    m_DataSize = static_cast<uint32_t>(4u + 1u + m_WriterName.calculateSize() + m_ReaderName.calculateSize() + 4u);
    size = calculateSize();
}

uint64_t VersionInfoBlock::calculateSize(std::shared_ptr<FileHeader> header) const
{
    // For example, a data size of 27 counts as 28 bytes of data plus 10 header bytes plus the
    // name.
    return m_Name.calculateSize(header) + RoundUpToMultiple(m_DataSize, 2u) + 10u;
}

void VersionInfoBlock::write(File& file)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    writeBlockHeader(file);
    WriteBinaryData<uint32_t>(file, m_Version);
    WriteBinaryData<uint8_t>(file, m_HasRealMergedData ? 1u : 0u);
    m_WriterName.write(file);
    m_ReaderName.write(file);
    WriteBinaryData<uint32_t>(file, m_FileVersion);
    // Pads an odd data size by one byte so the next block starts on an even offset.
    WritePaddingBytes(file, RoundUpToMultiple(m_DataSize, 2u) - m_DataSize);
}

ImageResources::ImageResources(std::vector<std::unique_ptr<ResourceBlock>> blocks) : m_ResourceBlocks(std::move(blocks))
{
    size = calculateSize();
}

uint64_t ImageResources::calculateSize(std::shared_ptr<FileHeader> header) const
{
    // The 4 bytes of the section's own length field.
    uint64_t total = 4u;
    for (const auto& block : m_ResourceBlocks)
        total += block->calculateSize(header);
    return total;
}

void ImageResources::write(File& file)
{
    // The size computed when the blocks were set, rounded to even below.
    const auto sectionSize = getSize<uint32_t>();
    offset = file.getOffset();
    size = RoundUpToMultiple(sectionSize, 2u);
    // The stored length excludes its own 4 bytes.
    WriteBinaryData<uint32_t>(file, static_cast<uint32_t>(size - 4u));
    for (const auto& block : m_ResourceBlocks)
        block->write(file);
}

template <typename T>
void ImageData::writeBlankImage(File& file, const FileHeader& header, uint16_t numChannels, std::vector<T>& row)
{
    // Every row of the blank image is the same: encode one and repeat it.
    const uint32_t height = header.m_Height;
    // Width of each row byte count, which CompressRLEChannel documents as 2 for PSD and 4 for PSB;
    // header.m_Version is the one FileHeader::write took from the path.
    const uint64_t c = RleCountSize(header.m_Version);
    std::vector<uint8_t> encodedRow;
    uint32_t rowLength = 0;
    if (c == 4)
    {
        std::vector<uint32_t> counts;
        // Encodes the single zero row as a one-row image; counts then holds exactly that row's
        // encoded length.
        encodedRow = CompressRLE<T, uint32_t>(row, static_cast<uint32_t>(row.size()), 1u, counts);
        rowLength = counts.front();
    }
    else
    {
        std::vector<uint16_t> counts;
        encodedRow = CompressRLE<T, uint16_t>(row, static_cast<uint32_t>(row.size()), 1u, counts);
        rowLength = counts.front();
    }
    // One big-endian count per row, all equal. With height 3 and c 2, this gives 6 bytes holding
    // the same length three times.
    std::vector<uint8_t> table(static_cast<size_t>(height) * c);
    for (uint64_t r = 0; r < height; ++r)
        StoreBigEndian(table.data() + r * c, rowLength, c);
    std::vector<uint8_t> rows;
    // Holds height copies of the encoded row in memory at once, shared by all channels.
    rows.reserve(static_cast<size_t>(height) * encodedRow.size());
    for (uint32_t r = 0; r < height; ++r)
        rows.insert(rows.end(), encodedRow.begin(), encodedRow.end());
    // Every channel's count table comes first, then every channel's rows, matching the layout
    // where all row counts precede all row data.
    for (uint16_t ch = 0; ch < numChannels; ++ch)
        file.write(table);
    for (uint16_t ch = 0; ch < numChannels; ++ch)
        file.write(rows);
}

void ImageData::write(File& file, const FileHeader& header)
{
    // Compression code 1, meaning RLE, as described for ImageData.
    WriteBinaryData<uint16_t>(file, 1u);
    visitSampleType(header.m_Depth, [&]<typename T>() {
        // A row of width zero samples of the document's depth; writeBlankImage repeats its
        // encoding for every row.
        std::vector<T> row(header.m_Width, T(0));
        writeBlankImage(file, header, m_NumChannels, row);
    });
}

void DocumentFile::write(File& file, ProgressCallback& callback)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    callback.resetCount();
    // Must come first, because it sets m_Version from the path, which the layer and image data
    // sections then read.
    m_Header.write(file);
    m_ColorModeData.write(file, m_Header);
    m_ImageResources.write(file);
    m_LayerMaskInfo.write(file, m_Header, callback);
    callback.setTask("Writing ImageData section");
    m_ImageData.write(file, m_Header);
    // A single progress step covers the whole merged image.
    callback.increment();
}

ImageResources buildImageResources(const std::vector<uint8_t>& iccProfile, float dpi)
{
    std::vector<std::unique_ptr<ResourceBlock>> blocks;
    // No ICC block is written when there is no profile; the resolution and version info blocks are
    // always present.
    if (!iccProfile.empty())
        blocks.push_back(std::make_unique<ICCProfileBlock>(iccProfile));
    blocks.push_back(std::make_unique<ResolutionInfoBlock>(dpi, ResolutionUnit::PixelsPerInch, DisplayUnit::Cm));
    blocks.push_back(std::make_unique<VersionInfoBlock>());
    return ImageResources(std::move(blocks));
}

template <typename T>
std::unique_ptr<DocumentFile> buildDocumentFile(LayeredFile<T>& document)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    FileHeader header;
    // A starting value only; FileHeader::write replaces it from the output path.
    header.m_Version = Version::Psd;
    header.m_NumChannels = document.getNumChannels();
    header.m_Height = static_cast<uint32_t>(document.m_Height);
    header.m_Width = static_cast<uint32_t>(document.m_Width);
    header.m_Depth = document.m_BitDepth;
    header.m_ColorMode = document.m_ColorMode;

    ColorModeData colorModeData;
    // Preset to the size of an empty section; ColorModeData::write recomputes both values.
    colorModeData.offset = 26;
    colorModeData.size = 4;
    ImageResources resources = buildImageResources(document);
    LayerAndMaskInformation layerMaskInfo = buildLayerAndMaskInformation(document, header);
    ImageData imageData(document.getNumChannels());
    return std::make_unique<DocumentFile>(std::move(header), std::move(colorModeData), std::move(resources),
                                          std::move(layerMaskInfo), std::move(imageData));
}

template <typename T>
void checkDocumentFits(const LayeredFile<T>& document, const std::filesystem::path& path)
{
    const Version version = requireVersionFromExtension(path);
    const auto width = static_cast<unsigned long long>(document.m_Width);
    const auto height = static_cast<unsigned long long>(document.m_Height);
    // Each side is checked on its own, so a document 30,000 by 30,001 pixels is refused as PSD but
    // fits as PSB.
    if (version == Version::Psd && (document.m_Width > kMaxPsdSide || document.m_Height > kMaxPsdSide))
        Logger::getInstance().error("LayeredFile",
                                  "A PSD document can be at most 30,000 pixels wide and high, got %llu x %llu; write it as .psb instead",
                                  width, height);
    if (version == Version::Psb && (document.m_Width > kMaxPsbSide || document.m_Height > kMaxPsbSide))
        Logger::getInstance().error("LayeredFile", "A PSB document can be at most 300,000 pixels wide and high, got %llu x %llu",
                                  width, height);
    // Counts every record the layer tree flattens to, including those of groups.
    const size_t recordCount = document.flattenLayers(std::nullopt, LayerOrder::forward).size();
    if (recordCount > kMaxLayerRecords)
        Logger::getInstance().error("LayeredFile",
                                  "The document has %zu layer records (groups count twice), but a file can hold at most 32767",
                                  recordCount);
}

template <typename T>
void LayeredFile<T>::write(std::filesystem::path path, ProgressCallback& progress, bool forceOverwrite)
{
    if (m_ICCProfile.empty() && m_ColorMode == ColorMode::CMYK)
        Logger::getInstance().log(1, "LayeredFile",
                                  "Writing out a CMYK file without an embedded ICC Profile. The output image data will likely look very wrong");
    // Limits of the format, checked before anything is written or moved.
    checkDocumentFits(*this, path);

    // Opened in write mode, so the bytes go to a temporary file beside the target. If anything
    // below throws, the File destructor removes it and the target is left untouched.
    File file(std::move(path), File::FileParams{false, forceOverwrite});
    auto document = buildDocumentFile(*this);
    document->write(file, progress);
    // Frees the assembled sections before commit() closes the stream, copies the target's
    // permissions and renames the temporary file onto it.
    document.reset();
    file.commit();
}

std::vector<RemovedTemporary> checkDocumentTarget(const std::filesystem::path& path)
{
    // Refuses a bad extension before any stale temporary file is removed.
    requireVersionFromExtension(path);
    // Swept here, not by the write's own open, so that the caller hears of what went.
    std::vector<RemovedTemporary> removed = sweepStaleTemporaries(path.parent_path());
    checkWritable(path);
    return removed;
}

ICCProfile::ICCProfile(const std::filesystem::path& path)
{
    if (path.extension().string() != ".icc")
        Logger::getInstance().error("ICCProfile", "Must pass a valid .icc file into the ctor. Got a %s",
                                  path.extension().string().c_str());
    // Read mode: the file must exist, and its full size is read into m_Data.
    File file(path, File::FileParams{true, false});
    m_Data.resize(file.getSize());
    file.read(m_Data);
}

// Instantiated for the three sample types, 8-bit, 16-bit and 32-bit float.
template std::unique_ptr<DocumentFile> buildDocumentFile<uint8_t>(LayeredFile<uint8_t>&);
template std::unique_ptr<DocumentFile> buildDocumentFile<uint16_t>(LayeredFile<uint16_t>&);
template std::unique_ptr<DocumentFile> buildDocumentFile<float>(LayeredFile<float>&);
template void ImageData::writeBlankImage<uint8_t>(File&, const FileHeader&, uint16_t, std::vector<uint8_t>&);
template void ImageData::writeBlankImage<uint16_t>(File&, const FileHeader&, uint16_t, std::vector<uint16_t>&);
template void ImageData::writeBlankImage<float>(File&, const FileHeader&, uint16_t, std::vector<float>&);
template void checkDocumentFits<uint8_t>(const LayeredFile<uint8_t>&, const std::filesystem::path&);
template void checkDocumentFits<uint16_t>(const LayeredFile<uint16_t>&, const std::filesystem::path&);
template void checkDocumentFits<float>(const LayeredFile<float>&, const std::filesystem::path&);
template void LayeredFile<uint8_t>::write(std::filesystem::path, ProgressCallback&, bool);
template void LayeredFile<uint16_t>::write(std::filesystem::path, ProgressCallback&, bool);
template void LayeredFile<float>::write(std::filesystem::path, ProgressCallback&, bool);

} // namespace Tavlix
