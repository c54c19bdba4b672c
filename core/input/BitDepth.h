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

template <typename S>
std::vector<std::vector<S>> deinterleavePixels(const std::vector<S>& data, uint64_t channels, uint64_t width,
                                               uint64_t height)
{
    return deinterleavePixels(std::span<const S>(data), channels, width, height);
}
