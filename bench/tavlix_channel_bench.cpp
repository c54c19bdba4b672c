// Compression and decompression throughput of the document model's channels:
// a 4096 x 4096 float RGBA image layer built (each channel compressed on its
// own task) and read back (each channel's chunks decompressed on all cores).
#include "tavlix/model/ImageLayer.h"
#include "tavlix/model/tests/TestAccess.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace Tavlix;

namespace
{
constexpr uint32_t kSize = 4096;
constexpr std::size_t kPixels = std::size_t{kSize} * kSize;

// Smooth shading plus a little grain, like a render pass.
std::vector<float> renderLikePlane(int channel)
{
    std::vector<float> plane(kPixels);
    uint32_t state = 2463534242u + static_cast<uint32_t>(channel);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const float grain = static_cast<float>(state & 0xFFFF) / 65535.0f * 0.01f;
            const float shade = 0.5f + 0.5f * std::sin(static_cast<float>(x) * 0.003f + static_cast<float>(channel)) *
                                           std::cos(static_cast<float>(y) * 0.002f);
            plane[std::size_t{y} * kSize + x] = shade + grain;
        }
    return plane;
}

const std::vector<std::vector<float>>& planes()
{
    static const std::vector<std::vector<float>> data = {renderLikePlane(0), renderLikePlane(1), renderLikePlane(2),
                                                         renderLikePlane(3)};
    return data;
}

std::unordered_map<int16_t, std::vector<float>> layerData()
{
    const auto& p = planes();
    return {{0, p[0]}, {1, p[1]}, {2, p[2]}, {-1, p[3]}};
}

LayerParams<float> layerParams()
{
    LayerParams<float> params;
    params.name = "Beauty";
    params.width = kSize;
    params.height = kSize;
    return params;
}

void BM_BuildImageLayer(benchmark::State& state)
{
    std::size_t compressed = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto data = layerData();
        auto params = layerParams();
        state.ResumeTiming();
        ImageLayer<float> layer(std::move(data), params);
        state.PauseTiming();
        compressed = 0;
        for (auto& [key, channel] : layer.m_ImageData)
            compressed += Tavlix::Internal::TestAccess::superChunk(*channel)->compressedBytes();
        state.ResumeTiming();
    }
    const double bytes = 4.0 * kPixels * sizeof(float);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["ratio"] = bytes / static_cast<double>(compressed);
}

void BM_ReadImageLayer(benchmark::State& state)
{
    auto data = layerData();
    auto params = layerParams();
    ImageLayer<float> layer(std::move(data), params);
    for (auto _ : state)
        for (int16_t index : {0, 1, 2, -1})
            benchmark::DoNotOptimize(layer.getChannel(index, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 4 * kPixels * sizeof(float)));
}

// One channel into a buffer the reader owns; argument: threads (0 = all cores).
void BM_DecompressChannel(benchmark::State& state)
{
    const ImageChannel channel(Compression::ZipPrediction, planes()[0], ChannelKey{ChannelID::Red, 0}, kSize, kSize,
                               0, 0);
    std::vector<float> buffer(kPixels);
    for (auto _ : state)
    {
        channel.getData(std::span<float>(buffer), static_cast<uint64_t>(state.range(0)));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPixels * sizeof(float)));
    state.counters["threads"] = static_cast<double>(state.range(0) == 0 ? std::thread::hardware_concurrency()
                                                                        : state.range(0));
}
} // namespace

BENCHMARK(BM_BuildImageLayer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadImageLayer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecompressChannel)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
