/*
 * Helpers for the writer tests: raw byte file input and output, reproducible sample buffers, image
 * layers filled from them, and a scope guard over the logger singleton's threshold. makeImageLayer
 * seeds each channel's makeSamples call differently, so equal arguments give equal pixels.
 */
#pragma once

#include "tavlix/model/LayeredFile.h"
#include "tavlix/model/Logger.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace WriterTest
{

// A file that cannot be opened yields an empty vector, not an error.
inline std::vector<uint8_t> readBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Deterministic samples with runs and noise, so every codec has work to do.
template <typename T>
std::vector<T> makeSamples(uint32_t width, uint32_t height, uint32_t seed)
{
    std::vector<T> result(static_cast<size_t>(width) * height);
    // Every sample advances the generator, runs included, so the noise at index i depends only on
    // seed and i.
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < result.size(); ++i)
    {
        state = state * 1664525u + 1013904223u;
        const size_t x = i % width;
        // With width 20, columns 0–6 form a run and columns 7–19 are noise; a run holds seed * 31
        // plus the row index.
        const bool run = (x / 7) % 3 == 0; // stretches of equal samples
        const uint32_t value = run ? (seed * 31u + static_cast<uint32_t>(i / width)) : (state >> 8);
        if constexpr (std::is_same_v<T, float>)
            result[i] = run ? 0.25f * static_cast<float>(seed) : (static_cast<float>(value % 100000u) / 997.0f - 20.0f);
        else
            result[i] = static_cast<T>(value);
    }
    return result;
}

template <typename T>
std::shared_ptr<Tavlix::ImageLayer<T>> makeImageLayer(const std::string& name, uint32_t width, uint32_t height,
                                                      int32_t centerX, int32_t centerY, Tavlix::Compression compression,
                                                      uint32_t seed, bool withAlpha = true)
{
    std::unordered_map<int16_t, std::vector<T>> data;
    // Seed 7 gives alpha (-1) seed 7 and channels 0, 1 and 2 seeds 8, 9 and 10.
    for (int16_t ch = withAlpha ? -1 : 0; ch < 3; ++ch)
        data[ch] = makeSamples<T>(width, height, seed + static_cast<uint32_t>(ch + 1));
    Tavlix::LayerParams<T> params;
    params.name = name;
    params.width = width;
    params.height = height;
    params.centerX = centerX;
    params.centerY = centerY;
    params.compression = compression;
    return std::make_shared<Tavlix::ImageLayer<T>>(std::move(data), params);
}

// Keeps the library's logger to errors while a test runs.
struct QuietLogger
{
    // Read before the constructor body runs, so the destructor restores the caller's threshold.
    int saved = Tavlix::Logger::getInstance().threshold;
    QuietLogger() { Tavlix::Logger::getInstance().threshold = 2; }
    ~QuietLogger() { Tavlix::Logger::getInstance().threshold = saved; }
};

} // namespace WriterTest
