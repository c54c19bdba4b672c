#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The image library's own threads are off, so a compressed TIFF in strips decodes one strip
// after another in its reader. Its rows are read in bands of whole strips instead, each band by
// a reader of its own on the file, in parallel through the project's helper (shared/Parallel.h).
// Any other file, a run on one thread, or a descriptor limit below kBandDescriptorLimit reads
// with the file's own reader alone; a further reader that cannot be opened leaves its bands to
// the others.
class StripBands
{
public:
    static constexpr uint64_t kBandDescriptorLimit = 256;

    // `input` is open on `file`; an empty `file` reads with `input` alone.
    StripBands(OIIO::ImageInput& input, const std::filesystem::path& file);
    ~StripBands();
    StripBands(const StripBands&) = delete;
    StripBands& operator=(const StripBands&) = delete;

    // The rows a read keeps together when it is read in bands (the file's strip), else 0.
    int64_t rowsPerStrip() const { return m_RowsPerStrip; }

    // As `input.read_scanlines` of subimage 0, rows [ybegin, yend) of channels [first, last]
    // as `format` into `data`. False when a reader failed or reported an error (a reader may
    // report one over rows it returned), with the reader's message in `error`.
    bool read(int ybegin, int yend, int z, int first, int last, OIIO::TypeDesc format, void* data, std::string& error);

private:
    void openReaders();

    OIIO::ImageInput& m_Input;
    std::filesystem::path m_File;
    int64_t m_RowsPerStrip = 0;
    bool m_Opened = false;
    std::vector<std::unique_ptr<OIIO::ImageInput>> m_Readers; // besides m_Input
};
