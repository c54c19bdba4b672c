/*
 * Reads rows of a compressed TIFF stored in strips as parallel bands of whole strips, each band
 * through its own ImageInput on the same file. The constructor decides once whether the file
 * qualifies. A file that does not qualify keeps m_RowsPerStrip at 0, and then every read uses
 * m_Input alone. The extra readers are opened on the first read that spans more than one strip.
 */
#include "core/input/StripBands.h"

#include "shared/Parallel.h"
#include "shared/ThreadStart.h"

#include <sys/resource.h>

#include <algorithm>
#include <string_view>

namespace
{
// Readers of one file at most: more decode no faster than the cores a run has.
constexpr size_t kMostReaders = 8;

// A failing getrlimit counts as no room, so the file is read with its own reader only.
bool descriptorsToSpare()
{
    struct rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
           (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= StripBands::kBandDescriptorLimit);
}
} // namespace

StripBands::StripBands(OIIO::ImageInput& input, const std::filesystem::path& file) : m_Input(input), m_File(file)
{
    const OIIO::ImageSpec& spec = input.spec();
    const std::string compression = spec.get_string_attribute("compression", "none");
    const int64_t rowsPerStrip = spec.get_int_attribute("tiff:RowsPerStrip", 0);
    // Any of these leaves m_RowsPerStrip at 0. When rowsPerStrip is at least the height, the whole
    // image is one strip and there is nothing to split.
    if (file.empty() || std::string_view(input.format_name()) != "tiff" || spec.tile_width > 0 ||
        compression == "none" || rowsPerStrip <= 0 || rowsPerStrip >= spec.height || parallelThreads() < 2 ||
        !descriptorsToSpare())
        return;
    m_RowsPerStrip = rowsPerStrip;
}

StripBands::~StripBands() = default;

void StripBands::openReaders()
{
    // This is set before any open is tried, so a reader that fails to open is not tried again on
    // each later read.
    m_Opened = true;
    // `wanted` counts m_Input. With 12 threads it is min(12, 8) = 8, so the loop opens up to 7
    // further readers.
    const size_t wanted = std::min(parallelThreads(), kMostReaders);
    for (size_t i = 1; i < wanted; ++i)
    {
        auto reader = startingThreads([&] { return OIIO::ImageInput::open(m_File.string()); });
        if (!reader)
        {
            (void)OIIO::geterror(); // no fault of the file: its own reader reads on
            break;
        }
        (void)reader->geterror();
        m_Readers.push_back(std::move(reader));
    }
}

bool StripBands::read(int ybegin, int yend, int z, int first, int last, OIIO::TypeDesc format, void* data,
                      std::string& error)
{
    // The channel end is last + 1 because OIIO takes an exclusive end. A call that returns true
    // but leaves an error still counts as a failure.
    auto readWith = [&](OIIO::ImageInput& reader, int from, int to, void* into) {
        const bool ok = reader.read_scanlines(0, 0, from, to, z, first, last + 1, format, into);
        if (ok && !reader.has_error())
            return std::string();
        std::string message = reader.geterror();
        return message.empty() ? std::string("unknown error") : message;
    };

    // This is a rounded-up division. For example, rows 0..100 with 16 rows per strip give (100 +
    // 15) / 16 = 7 strips.
    const int64_t strips = m_RowsPerStrip > 0 ? (yend - ybegin + m_RowsPerStrip - 1) / m_RowsPerStrip : 1;
    if (strips > 1 && !m_Opened)
        openReaders();
    const size_t bands = std::min<size_t>(m_Readers.size() + 1, static_cast<size_t>(strips));
    if (bands < 2)
    {
        error = readWith(m_Input, ybegin, yend, data);
        return error.empty();
    }

    const size_t rowBytes = static_cast<size_t>(last - first + 1) * static_cast<size_t>(m_Input.spec().width) * format.size();
    std::vector<std::string> errors(bands);
    parallelForEach(bands, [&](size_t band) {
        // Band b starts at strip b * strips / bands. With 7 strips in 3 bands, the bands cover
        // strips 0–2, 2–4 and 4–7, which is rows 0–32, 32–64 and 64–100, the last one cut at yend.
        const int64_t from = ybegin + static_cast<int64_t>(band) * strips / static_cast<int64_t>(bands) * m_RowsPerStrip;
        const int64_t to = std::min<int64_t>(
            yend, ybegin + static_cast<int64_t>(band + 1) * strips / static_cast<int64_t>(bands) * m_RowsPerStrip);
        // Each reader serves exactly one band, so no ImageInput is used by two threads at once.
        OIIO::ImageInput& reader = band == 0 ? m_Input : *m_Readers[band - 1];
        errors[band] = readWith(reader, static_cast<int>(from), static_cast<int>(to),
                                static_cast<char*>(data) + static_cast<size_t>(from - ybegin) * rowBytes);
    });
    // The error reported is the first by band order, not by which band finished first.
    for (std::string& message : errors)
        if (!message.empty())
        {
            error = std::move(message);
            return false;
        }
    return true;
}
