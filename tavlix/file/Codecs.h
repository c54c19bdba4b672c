#pragma once

#include "tavlix/file/FileHeader.h"
#include "tavlix/model/Enum.h"

#include <cstdint>
#include <span>
#include <vector>

struct libdeflate_compressor;

namespace Tavlix
{

// One plane of samples in, the bytes the format stores after the 2-byte
// compression code out. Planes are scratch: the codecs convert them in place.

// Largest PackBits encoding of an n-byte row by CompressPackBitsRow (always even).
constexpr uint64_t RleRowSlot(uint64_t n)
{
    const uint64_t slot = n + (n + 2) / 3;
    return slot % 2 == 1 ? slot + 1 : slot;
}

template <typename T>
std::vector<uint8_t> CompressData(std::span<T> plane, std::span<uint8_t> buffer, libdeflate_compressor* compressor,
                                  Compression compression, const FileHeader& header, uint32_t width, uint32_t height);

// zlib stream (78 5E, raw DEFLATE, Adler-32) of the plane's bytes as they stand.
template <typename T>
std::vector<uint8_t> CompressZIP(std::span<const T> plane, std::span<uint8_t> buffer, libdeflate_compressor* compressor);

// 32-bit prediction in place: per row, bytes regrouped most significant plane first, then a byte delta.
void PredictionEncode(std::span<float> plane, std::span<uint8_t> buffer, uint32_t width, uint32_t height);

// Row delta of 8- and 16-bit samples in machine order, in place.
template <typename T>
void PredictionEncodeInteger(std::span<T> plane, std::span<uint8_t> buffer, uint32_t width, uint32_t height);

// Row byte counts (2 bytes PSD, 4 bytes PSB) then every row's PackBits encoding.
template <typename T>
std::vector<uint8_t> CompressRLEChannel(std::span<T> plane, std::span<uint8_t> buffer, const FileHeader& header,
                                        uint32_t width, uint32_t height);

// Encodes one row into `slot` (at least RleRowSlot(row.size()) bytes); returns the used part.
std::span<uint8_t> CompressPackBitsRow(std::span<const uint8_t> row, std::span<uint8_t> slot);

// The same row encoder into a vector of its own.
std::vector<uint8_t> CompressPackBitsScanline(std::span<const uint8_t> row, uint32_t& outLength);

// Merged image: every row's encoding concatenated; the counts are appended to `counts`.
template <typename T, typename TCount>
std::vector<uint8_t> CompressRLE(std::span<T> plane, uint32_t width, uint32_t height, std::vector<TCount>& counts);

} // namespace Tavlix
