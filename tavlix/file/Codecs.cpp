/*
 * Encodes one channel plane into the bytes a document file stores. The options are raw big-endian,
 * PackBits RLE with a table of row lengths in front, zlib, or zlib after delta prediction.
 * CompressData picks the path from the channel's compression. For samples wider than a byte, each
 * path rewrites the plane in place (byte swap, prediction or de-interleave) before reading it. Zip
 * and the RLE channel path work in a caller's buffer sized for the worst case; RLE encodes rows in
 * parallel into fixed slots and then packs them.
 */
#include "tavlix/file/Codecs.h"

#include "tavlix/file/BinaryIO.h"
#include "tavlix/model/Logger.h"
#include "tavlix/model/Profiler.h"

#include "shared/Parallel.h"

#include <libdeflate.h>

#include <cstring>

namespace Tavlix
{

namespace
{
// Views a plane's samples as bytes, in whatever order memory holds them.
template <typename T>
std::span<const uint8_t> bytesOf(std::span<const T> plane)
{
    return {reinterpret_cast<const uint8_t*>(plane.data()), plane.size() * sizeof(T)};
}
template <typename T>
std::span<const uint8_t> bytesOf(std::span<T> plane)
{
    return {reinterpret_cast<const uint8_t*>(plane.data()), plane.size() * sizeof(T)};
}
} // namespace

// Encodes one row with PackBits into `slot` (sized by RleRowSlot) and returns the used prefix. A
// literal run of k bytes gets header k-1, and a run of k equal bytes gets 256-rep, that is 257-k.
// For example, A A A B gives 254 A, then 0 B.
std::span<uint8_t> CompressPackBitsRow(std::span<const uint8_t> row, std::span<uint8_t> slot)
{
    const size_t n = row.size();
    size_t out = 0;
    if (n == 0)
        return slot.first(0);
    const auto emit = [&](uint8_t value) { slot[out++] = value; };
    const auto emitRange = [&](size_t first, size_t count) {
        std::memcpy(slot.data() + out, row.data() + first, count);
        out += count;
    };

    // The loop compares each byte with the one before; lit counts literals from j-lit to j-1, and
    // a run starts at j-1.
    uint32_t rep = 0; // equal adjacent pairs in the current run
    uint32_t lit = 0; // pending literal bytes before the current position
    for (size_t j = 1; j < n; ++j)
    {
        const uint8_t a = row[j - 1];
        const uint8_t b = row[j];
        if (a == b)
        {
            // A new run flushes the pending literals that come before byte j-1.
            if (lit > 0)
            {
                emit(static_cast<uint8_t>(lit - 1));
                emitRange(j - 1 - lit, lit);
                lit = 0;
            }
            // At 128 pairs, 128 copies go out under header 0x81 (257-128). The byte at j starts
            // the next run, so none is lost or doubled.
            if (++rep == 128)
            {
                emit(0x81);
                emit(b);
                rep = 0;
            }
        }
        else
        {
            // A run ends at a; b is left uncounted and starts whatever comes next.
            if (rep > 0)
            {
                emit(static_cast<uint8_t>(256 - rep));
                emit(a);
                rep = 0;
            }
            else if (++lit == 128)
            {
                emit(0x7F);
                emitRange(j - 128, 128);
                lit = 0;
            }
        }
    }
    // The last byte always ends a run or joins the pending literals, so it is never dropped.
    if (rep > 0)
    {
        emit(static_cast<uint8_t>(256 - rep));
        emit(row[n - 1]);
    }
    else
    {
        emit(static_cast<uint8_t>(lit));
        emitRange(n - 1 - lit, lit + 1);
    }
    // Pads to an even length with 0x80, which PackBits decoders skip.
    if (out % 2 == 1)
        emit(0x80);
    return slot.first(out);
}

// Same encoding into a vector of its own; outLength repeats the size for callers that collect row
// counts.
std::vector<uint8_t> CompressPackBitsScanline(std::span<const uint8_t> row, uint32_t& outLength)
{
    std::vector<uint8_t> result(RleRowSlot(row.size()));
    const auto used = CompressPackBitsRow(row, result);
    result.resize(used.size());
    outLength = static_cast<uint32_t>(used.size());
    return result;
}

template <typename T>
std::vector<uint8_t> CompressZIP(std::span<const T> plane, std::span<uint8_t> buffer, libdeflate_compressor* compressor)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    const auto input = bytesOf(plane);
    // Raw deflate goes between a 2-byte zlib header and the Adler-32 of the input, which is stored
    // big-endian.
    std::vector<uint8_t> result{0x78, 0x5E};
    const size_t written = libdeflate_deflate_compress(compressor, input.data(), input.size(), buffer.data(), buffer.size());
    // libdeflate returns 0 when the output does not fit `buffer`.
    if (written == 0)
        Logger::getInstance().error("Zip", "Compression failed");
    {
        Tavlix::ProfileScope insert("Zip Insert buffer");
        // Reserved once for header, stream and trailer, so neither the insert nor the resize
        // reallocates.
        result.reserve(2 + written + 4);
        result.insert(result.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
    }
    const uint32_t adler = libdeflate_adler32(1, input.data(), input.size());
    result.resize(result.size() + 4);
    StoreBigEndian(result.data() + result.size() - 4, adler, 4);
    return result;
}

template <typename T>
void PredictionEncodeInteger(std::span<T> plane, std::span<uint8_t> buffer, uint32_t width, uint32_t height)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    if (buffer.size() < plane.size() * sizeof(T))
        Logger::getInstance().error("PredictionEncode", "Buffer size does not match data size, expected at least %zu bytes but got %zu instead",
                                  plane.size() * sizeof(T), buffer.size());
    // Deltas stay within a row; column 0 keeps its value.
    for (uint64_t y = 0; y < height; ++y)
    {
        T* row = plane.data() + y * width;
        // Runs right to left so each difference uses the original left neighbour. For example,
        // 8-bit 5 7 4 becomes 5 2 253, as 4-7 wraps.
        for (uint64_t x = width; x-- > 1;)
            row[x] = static_cast<T>(row[x] - row[x - 1]);
    }
}

void PredictionEncode(std::span<float> plane, std::span<uint8_t> buffer, uint32_t width, uint32_t height)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    const uint64_t byteCount = plane.size() * 4;
    if (buffer.size() < byteCount)
        Logger::getInstance().error("PredictionEncode", "Buffer size does not match data size, expected at least %zu bytes but got %zu instead",
                                  static_cast<size_t>(byteCount), buffer.size());
    // Works on the float bits as bytes; plane and buffer each need width*height*4 bytes.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(plane.data());
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 4;
    {
        Tavlix::ProfileScope deinterleave("32-bit binary de-interleave");
        // Splits each row into four byte planes, most significant first, through the buffer row.
        // For example, width 2 with bytes a0..a3, b0..b3 becomes a3 b3 a2 b2 a1 b1 a0 b0. Rows
        // touch only their own bytes, so they run in parallel.
        parallelForEach(height, [&](size_t y) {
            const uint8_t* src = bytes + y * rowBytes;
            uint8_t* dst = buffer.data() + y * rowBytes;
            // Samples are little-endian in memory: plane 0 takes byte 3.
            for (uint64_t x = 0; x < width; ++x)
            {
                dst[x] = src[4 * x + 3];
                dst[width + x] = src[4 * x + 2];
                dst[2 * width + x] = src[4 * x + 1];
                dst[3 * width + x] = src[4 * x];
            }
            // Copied back so the zip step reads the reordered bytes from the plane.
            std::memcpy(bytes + y * rowBytes, dst, rowBytes);
        });
    }
    {
        Tavlix::ProfileScope predict("32-bit binary prediction encode");
        parallelForEach(height, [&](size_t y) {
            uint8_t* row = bytes + y * rowBytes;
            // Deltas run across the whole reordered row, so each byte plane's first byte is
            // differenced against the last byte of the plane before.
            for (uint64_t i = rowBytes; i-- > 1;)
                row[i] = static_cast<uint8_t>(row[i] - row[i - 1]);
        });
    }
}

template <typename T>
std::vector<uint8_t> CompressRLEChannel(std::span<T> plane, std::span<uint8_t> buffer, const FileHeader& header,
                                        uint32_t width, uint32_t height)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    // PackBits runs on big-endian bytes, so wider samples are swapped first.
    if constexpr (sizeof(T) > 1)
        EndianSwap(plane);
    const uint64_t n = static_cast<uint64_t>(width) * sizeof(T);
    // A fixed worst-case slot per row lets rows encode in parallel without knowing one another's
    // lengths.
    const uint64_t s = RleRowSlot(n);
    if (buffer.size() < height * s)
        Logger::getInstance().error("RLE", "Was passed incorrectly sized buffer, expected at least %zu bytes but instead got %zu bytes",
                                  static_cast<size_t>(height * s), buffer.size());
    const auto* rows = reinterpret_cast<const uint8_t*>(plane.data());
    const uint64_t c = RleCountSize(header.m_Version);
    std::vector<uint64_t> lengths(height);
    parallelForEach(height, [&](size_t r) {
        const auto encoded = CompressPackBitsRow({rows + r * n, n}, buffer.subspan(r * s, s));
        // A PSD counts each row in 16 bits: a longer row cannot be written.
        if (c == 2 && encoded.size() > 0xFFFF)
            Logger::getInstance().error("RLE", "Scanline size would exceed the size of a uint16_t, this is not valid");
        lengths[r] = encoded.size();
    });

    std::vector<uint64_t> starts(height);
    // The counts come first, c bytes each. For example, 3 PSD rows of 10, 4 and 6 bytes start at
    // 6, 16 and 20, for 26 bytes in total.
    uint64_t total = height * c;
    for (uint32_t r = 0; r < height; ++r)
    {
        starts[r] = total;
        total += lengths[r];
    }
    std::vector<uint8_t> result(total);
    parallelForEach(height, [&](size_t r) { std::memcpy(result.data() + starts[r], buffer.data() + r * s, lengths[r]); });
    // Each count is big-endian: 2 bytes in a PSD, 4 in a PSB.
    for (uint32_t r = 0; r < height; ++r)
        StoreBigEndian(result.data() + r * c, lengths[r], c);
    return result;
}

// Serial variant that appends each row's length to `counts` (not cleared first) and returns only
// the row data.
template <typename T, typename TCount>
std::vector<uint8_t> CompressRLE(std::span<T> plane, uint32_t width, uint32_t height, std::vector<TCount>& counts)
{
    Tavlix::ProfileScope scope("__FUNCTION__");
    if constexpr (sizeof(T) > 1)
        EndianSwap(plane);
    const uint64_t n = static_cast<uint64_t>(width) * sizeof(T);
    const auto* rows = reinterpret_cast<const uint8_t*>(plane.data());
    std::vector<uint8_t> result;
    for (uint32_t r = 0; r < height; ++r)
    {
        uint32_t length = 0;
        const auto encoded = CompressPackBitsScanline({rows + r * n, n}, length);
        // Only a 16-bit count type limits a row's length.
        if constexpr (sizeof(TCount) == 2)
        {
            if (length > 0xFFFF)
                Logger::getInstance().error("CompressRLE", "Scanline size would exceed the size of a uint16_t, this is not valid");
        }
        counts.push_back(static_cast<TCount>(length));
        result.insert(result.end(), encoded.begin(), encoded.end());
    }
    return result;
}

template <typename T>
std::vector<uint8_t> CompressData(std::span<T> plane, std::span<uint8_t> buffer, libdeflate_compressor* compressor,
                                  Compression compression, const FileHeader& header, uint32_t width, uint32_t height)
{
    switch (compression)
    {
    case Compression::Raw:
    {
        // Raw output is a copy of the big-endian plane.
        if constexpr (sizeof(T) > 1)
            EndianSwap(plane);
        const auto bytes = bytesOf(plane);
        return {bytes.begin(), bytes.end()};
    }
    case Compression::Rle:
        return CompressRLEChannel(plane, buffer, header, width, height);
    case Compression::Zip:
    {
        Tavlix::ProfileScope scope("__FUNCTION__");
        // Plain zip compresses the big-endian bytes.
        if constexpr (sizeof(T) > 1)
            EndianSwap(plane);
        return CompressZIP(std::span<const T>(plane), buffer, compressor);
    }
    case Compression::ZipPrediction:
    {
        Tavlix::ProfileScope scope("__FUNCTION__");
        // De-interleaving already puts each float's most significant byte first, so floats are not
        // swapped.
        if constexpr (std::is_same_v<T, float>)
            PredictionEncode(plane, buffer, width, height);
        else
        {
            // Integer deltas are taken on the values in machine order and only then swapped to
            // big-endian.
            PredictionEncodeInteger(plane, buffer, width, height);
            if constexpr (sizeof(T) > 1)
                EndianSwap(plane);
        }
        return CompressZIP(std::span<const T>(plane), buffer, compressor);
    }
    }
    // Reached only for a compression outside the four cases, which gives an empty block.
    return {};
}

// Instances for the three sample types; CompressRLE gets both 2- and 4-byte count types.
#define TAVLIX_CODEC_INSTANCES(T)                                                                                            \
    template std::vector<uint8_t> CompressData<T>(std::span<T>, std::span<uint8_t>, libdeflate_compressor*, Compression,   \
                                                  const FileHeader&, uint32_t, uint32_t);                                  \
    template std::vector<uint8_t> CompressZIP<T>(std::span<const T>, std::span<uint8_t>, libdeflate_compressor*);          \
    template std::vector<uint8_t> CompressRLEChannel<T>(std::span<T>, std::span<uint8_t>, const FileHeader&, uint32_t,     \
                                                        uint32_t);                                                         \
    template std::vector<uint8_t> CompressRLE<T, uint16_t>(std::span<T>, uint32_t, uint32_t, std::vector<uint16_t>&);      \
    template std::vector<uint8_t> CompressRLE<T, uint32_t>(std::span<T>, uint32_t, uint32_t, std::vector<uint32_t>&);

TAVLIX_CODEC_INSTANCES(uint8_t)
TAVLIX_CODEC_INSTANCES(uint16_t)
TAVLIX_CODEC_INSTANCES(float)
template void PredictionEncodeInteger<uint8_t>(std::span<uint8_t>, std::span<uint8_t>, uint32_t, uint32_t);
// There is no float instance, since float prediction goes through the PredictionEncode overload.
template void PredictionEncodeInteger<uint16_t>(std::span<uint16_t>, std::span<uint8_t>, uint32_t, uint32_t);

} // namespace Tavlix
