#pragma once

#include <Imath/half.h>

#include <cstdint>
#include <span>
#include <vector>

// Converts one plane of width * height samples of S to the document sample type T.
// Instances: uint16_t -> uint8_t; float and half -> uint8_t, uint16_t and float.
// Integer targets clamp to [0, 1] (NaN counts as 0) before scaling and truncating.
template <typename T, typename S>
std::vector<T> convertDepth(const std::vector<S>& data, uint32_t width, uint32_t height);

// Splits a pixel-interleaved image of `channels` samples per pixel into one plane per channel.
// Instances for half and float.
template <typename S>
std::vector<std::vector<S>> deinterleavePixels(std::span<const S> data, uint64_t channels, uint64_t width,
                                               uint64_t height);

// Copies `rows` pixel-interleaved rows (`channels` samples per pixel, starting at `data`)
// into rows firstRow .. firstRow + rows - 1 of the planes, one plane per channel, each
// holding width * height samples. Rows run in parallel. Instances for half and float.
template <typename S>
void deinterleaveRows(const S* data, uint64_t channels, uint64_t width, uint64_t firstRow, uint64_t rows,
                      std::vector<std::vector<S>>& planes);

// Replaces every NaN by 0 and every infinity by the nearest finite value of S (its largest
// or its lowest) in pixel-interleaved samples of `channels` per pixel, in the channels
// first, first + step, ...; returns how many it replaced. Instances for half and float.
template <typename S>
uint64_t replaceNonFinite(std::span<S> samples, uint64_t channels, uint64_t first = 0, uint64_t step = 1);

template <typename S>
std::vector<std::vector<S>> deinterleavePixels(const std::vector<S>& data, uint64_t channels, uint64_t width,
                                               uint64_t height)
{
    return deinterleavePixels(std::span<const S>(data), channels, width, height);
}
