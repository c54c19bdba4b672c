#pragma once

#include "tavlix/file/File.h"
#include "tavlix/file/FileHeader.h"
#include "tavlix/file/FileSection.h"
#include "tavlix/file/LayerAndMaskInformation.h"
#include "tavlix/file/StringTypes.h"
#include "tavlix/model/Enum.h"
#include "tavlix/model/LayeredFile.h"
#include "tavlix/model/ProgressCallback.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace Tavlix
{

struct ColorModeData : FileSection
{
    std::vector<uint8_t> m_Data;

    uint64_t calculateSize(std::shared_ptr<FileHeader> = nullptr) const override { return m_Data.size() + 4u; }
    void write(File& file, const FileHeader& header);
};

// Base of the image-resource blocks: "8BIM", id, empty name, data size, data.
struct ResourceBlock : FileSection
{
    ImageResource m_UniqueId = ImageResource::NotImplemented;
    PascalString m_Name{"", 2};
    uint32_t m_DataSize = 0;

    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override
    {
        return m_Name.calculateSize(header) + m_DataSize + 10u;
    }
    virtual void write(File& file) = 0;

protected:
    void writeBlockHeader(File& file) const;
};

struct ResolutionInfoBlock : ResourceBlock
{
    FixedFloat4 m_HorizontalRes;
    ResolutionUnit m_HorizontalResUnit = ResolutionUnit::PixelsPerInch;
    DisplayUnit m_WidthUnit = DisplayUnit::Inches;
    FixedFloat4 m_VerticalRes;
    ResolutionUnit m_VerticalResUnit = ResolutionUnit::PixelsPerInch;
    DisplayUnit m_HeightUnit = DisplayUnit::Inches;

    ResolutionInfoBlock(float dpi, ResolutionUnit resolutionUnit, DisplayUnit displayUnit);
    void write(File& file) override;
};

struct ICCProfileBlock : ResourceBlock
{
    std::vector<uint8_t> m_RawICCProfile;

    explicit ICCProfileBlock(std::vector<uint8_t> iccProfile);
    void write(File& file) override;
};

// Version info (id 1057). Its flag tells readers that the merged image is blank, so
// that they composite the layers instead of showing it.
struct VersionInfoBlock : ResourceBlock
{
    uint32_t m_Version = 1;
    bool m_HasRealMergedData = false;
    UnicodeString m_WriterName{"Tavlix", 1};
    UnicodeString m_ReaderName{"Tavlix", 1};
    uint32_t m_FileVersion = 1;

    VersionInfoBlock();
    // The data size is stored as it is; the data is padded to even.
    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;
    void write(File& file) override;
};

struct ImageResources : FileSection
{
    std::vector<std::unique_ptr<ResourceBlock>> m_ResourceBlocks;

    ImageResources() = default;
    explicit ImageResources(std::vector<std::unique_ptr<ResourceBlock>> blocks);
    uint64_t calculateSize(std::shared_ptr<FileHeader> header = nullptr) const override;
    void write(File& file);
};

// The merged image, always blank: one RLE-compressed zero plane per channel.
struct ImageData : FileSection
{
    uint16_t m_NumChannels = 0;

    ImageData() = default;
    explicit ImageData(uint16_t numChannels) : m_NumChannels(numChannels) {}
    uint64_t calculateSize(std::shared_ptr<FileHeader> = nullptr) const override { return 0; }
    void write(File& file, const FileHeader& header);

    template <typename T>
    void writeBlankImage(File& file, const FileHeader& header, uint16_t numChannels, std::vector<T>& plane);
};

struct DocumentFile
{
    FileHeader m_Header;
    ColorModeData m_ColorModeData;
    ImageResources m_ImageResources;
    LayerAndMaskInformation m_LayerMaskInfo;
    ImageData m_ImageData;

    DocumentFile(FileHeader header, ColorModeData colorModeData, ImageResources imageResources,
                 LayerAndMaskInformation layerMaskInfo, ImageData imageData)
        : m_Header(std::move(header)), m_ColorModeData(std::move(colorModeData)),
          m_ImageResources(std::move(imageResources)), m_LayerMaskInfo(std::move(layerMaskInfo)),
          m_ImageData(std::move(imageData))
    {
    }

    void write(File& file, ProgressCallback& callback);
};

template <typename T>
std::unique_ptr<DocumentFile> buildDocumentFile(LayeredFile<T>& document);

ImageResources buildImageResources(const std::vector<uint8_t>& iccProfile, float dpi);

template <typename T>
ImageResources buildImageResources(const LayeredFile<T>& document)
{
    return buildImageResources(document.m_ICCProfile, document.m_DotsPerInch);
}

// Refuses a path that no document can be written to: an extension other than
// ".psd"/".psb", then whatever checkWritable() finds. For callers that check the output
// before a long load; nothing is left at the path or beside it. Returns the temporary
// files of gone writers it removed from beside the target.
std::vector<RemovedTemporary> checkDocumentTarget(const std::filesystem::path& path);

// Refuses, with the write's own errors, a document the format chosen by `path`'s extension
// cannot hold: a side beyond the format's limit or more layer records than a file takes.
// Reads only the document's size and tree; nothing is written.
template <typename T>
void checkDocumentFits(const LayeredFile<T>& document, const std::filesystem::path& path);

// The bytes of an ICC profile file.
struct ICCProfile
{
    explicit ICCProfile(const std::filesystem::path& path);
    const std::vector<uint8_t>& getData() const { return m_Data; }
    std::vector<uint8_t> m_Data;
};

} // namespace Tavlix
