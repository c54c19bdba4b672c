#pragma once

#include "core/input/Cryptomatte.h"

#include <bit>
#include <cstdint>
#include <unordered_map>
#include <vector>

// Coverage added to each matte; a matte whose total stays 0 received nothing.
using CoverageTotals = std::unordered_map<uint32_t, double>;

// The id of a rank sample: its 32 bits read as an unsigned integer.
inline uint32_t matteIdOf(float rank)
{
    return std::bit_cast<uint32_t>(rank);
}

// The box of every id named by a rank plane (only the ids of `only` when given), in
// one parallel pass over the rows. A pair whose planes do not hold width x height
// samples is passed over: the decoders refuse it before they decode.
Cryptomatte::MatteBoxes findMatteBoxes(const std::vector<std::vector<float>>& planes, uint64_t width,
                                       uint64_t height, const Cryptomatte::Manifest* only);

// Adds the coverage of row y of one rank/coverage pair to the masks and totals.
// Ids without a mask are skipped; neither map gains or loses an entry, so rows
// may run concurrently on the same maps. Each row writes only its own row of each
// box, and totals are added atomically, once per run of equal ids. Every pixel of
// an id lies in its box (findMatteBoxes over the same planes).
void decodeChunkedRow(uint64_t y, uint64_t width, const std::vector<float>& rank, Cryptomatte::MatteMap& masks,
                      const std::vector<float>& coverage, CoverageTotals& totals);
