#pragma once

#include "tavlix/file/File.h"
#include "tavlix/file/FileSection.h"
#include "tavlix/file/StringTypes.h"
#include "tavlix/model/Enum.h"

#include <filesystem>
#include <optional>

namespace Tavlix
{

// The document's header; every later section reads its version and depth.
struct FileHeader : FileSection
{
    Signature m_Signature{"8BPS"};
    Version m_Version = Version::Psd; // set from the file name when written
    uint16_t m_NumChannels = 0;
    uint32_t m_Height = 0;
    uint32_t m_Width = 0;
    BitDepth m_Depth = BitDepth::BitDepth8;
    ColorMode m_ColorMode = ColorMode::RGB;

    uint64_t calculateSize(std::shared_ptr<FileHeader> = nullptr) const override { return 26; }
    void write(File& file);
};

// ".psd" gives Psd and ".psb" Psb (exact, case-sensitive); anything else none.
std::optional<Version> versionFromExtension(const std::filesystem::path& path);

// The same, raising the header's error for any other extension.
Version requireVersionFromExtension(const std::filesystem::path& path);

} // namespace Tavlix
