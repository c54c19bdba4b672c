// Decodes a UHD cryptomatte (3 rank/coverage layers = 6 ranks, 200 objects, manifest
// present) into 16-bit groups. Prints the wall time, pixels x ranks per second, the
// peak memory of the decode next to the budget the memory plan computed, and how busy
// the cores were in the row loops.
//
//   build/bin/cryptomatte_decode_bench
//   build/bin/cryptomatte_decode_bench --benchmark_filter=Chunked   (budget forced to 2 GiB)

#include "core/input/Cryptomatte.h"
#include "core/input/CryptomatteKernels.h"

#include "core/foundation/Logger.h"
#include "shared/Parallel.h"
#include "core/foundation/Platform.h"
#include "core/foundation/PlatformTestHook.h"
#include "core/foundation/Utility.h"
#include "core/input/LayerEntry.h"
#include "fixtures/FixtureWriter.h"
#include "bench/ProcessStatus.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr uint64_t kWidth = 3840;
constexpr uint64_t kHeight = 2160;
constexpr int kRankGroups = 3;
constexpr int kRanks = 2 * kRankGroups;
constexpr int kObjects = 200;

struct Scene
{
    Cryptomatte record;
    std::vector<std::vector<float>> planes;
};

// 200 objects on a 20 x 10 grid of cells; each pixel's ranks hold the objects of the
// nearest cells, ordered by distance, with coverage falling off across cell borders,
// so the first ranks are dense and the last ones sparse, as in real renders.
const Scene& scene()
{
    static const Scene s = [] {
        Scene built;
        built.record.name = "CryptoObject";
        built.record.hash = "MurmurHash3_32";
        built.record.conversion = "uint32_to_float32";
        Cryptomatte::Manifest manifest;
        std::vector<float> ids(kObjects);
        for (int i = 0; i < kObjects; ++i)
        {
            const std::string name = "object_" + std::to_string(i);
            ids[i] = Fixtures::cryptomatteIdFloat(name);
            manifest[Fixtures::cryptomatteId(name)] = name;
        }
        built.record.manifest = manifest;
        for (int p = 0; p < 2 * kRanks; ++p)
            built.record.rank_coverage_channels.push_back("CryptoObject0" + std::to_string(p / 4));

        built.planes.assign(2 * kRanks, std::vector<float>(kWidth * kHeight, 0.0f));
        const int columns = 20, rows = 10;
        const double cellW = double(kWidth) / columns, cellH = double(kHeight) / rows;
        for (uint64_t y = 0; y < kHeight; ++y)
        {
            for (uint64_t x = 0; x < kWidth; ++x)
            {
                const int cx = int(x / cellW), cy = int(y / cellH);
                // Share of the pixel's own cell, falling to 0.5 at the cell border.
                const double fx = (x - cx * cellW) / cellW - 0.5, fy = (y - cy * cellH) / cellH - 0.5;
                const double edge = std::max(std::abs(fx), std::abs(fy)) * 2.0; // 0 centre .. 1 border
                const double own = edge < 0.9 ? 1.0 : 1.0 - 5.0 * (edge - 0.9);
                const int nx = std::clamp(cx + (fx < 0 ? -1 : 1), 0, columns - 1);
                const int ny = std::clamp(cy + (fy < 0 ? -1 : 1), 0, rows - 1);
                const int neighbours[kRanks] = {cy * columns + cx, cy * columns + nx, ny * columns + cx,
                                                ny * columns + nx, (cy * columns + cx + 37) % kObjects,
                                                (cy * columns + cx + 101) % kObjects};
                double rest = 1.0 - own;
                const uint64_t i = y * kWidth + x;
                for (int r = 0; r < kRanks; ++r)
                {
                    const double coverage = r == 0 ? own : rest * 0.5;
                    if (r > 0)
                        rest -= coverage;
                    if (coverage <= 0.0)
                        break;
                    built.planes[2 * r][i] = ids[neighbours[r]];
                    built.planes[2 * r + 1][i] = float(coverage);
                }
            }
        }
        return built;
    }();
    return s;
}

// Hands freed heap memory back to the system, so that the next decode's peak is
// measured from what is really in use, and lets VmHWM start from there.
void resetPeak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The figures the memory plan works with.
struct Plan
{
    double budgetMB;
    double runMB;
};
Plan plan(uint64_t entries)
{
    const double budget = std::floor(0.9 * double(Platform::availablePhysicalMemory()));
    const double perMatte = double(kWidth * kHeight * 4);
    const double perRun = std::clamp(std::floor(budget / perMatte), 1.0, double(entries)) * perMatte;
    return {budget / 1048576.0, perRun / 1048576.0};
}

void report(benchmark::State& state, double seconds, uint64_t baselineKb, uint64_t peakKb, const Plan& figures)
{
    const double pixelRanks = double(kWidth * kHeight) * kRanks;
    state.counters["wall_s"] = seconds;
    state.counters["Mpx_x_ranks_per_s"] = pixelRanks / seconds / 1e6;
    state.counters["peak_MB"] = double(peakKb - baselineKb) / 1024.0;
    state.counters["budget_MB"] = figures.budgetMB;
    state.counters["planned_run_MB"] = figures.runMB;
    state.counters["peak_within_budget"] = double(peakKb - baselineKb) / 1024.0 <= figures.budgetMB * 1.1;
}

void decodeIntoLayers(benchmark::State& state, std::optional<uint64_t> available)
{
    Logger::getInstance().threshold = 1; // chunk messages would flood the output
    const Scene& s = scene();
    const AOVKey key{Enum::AOVType::LrCryptomatte, "Cryptomatte"};
    Platform::TestHook::setAvailablePhysicalMemory(available);
    for (auto _ : state)
    {
        const Plan figures = plan(s.record.manifest->size());
        resetPeak();
        const uint64_t baseline = statusKiB("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        auto layers = s.record.decode_into_layers<uint16_t>(s.planes, key, kWidth, kHeight);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const uint64_t peak = statusKiB("VmHWM");
        state.SetIterationTime(seconds);
        report(state, seconds, baseline, peak, figures);
        state.counters["groups"] = double(layers.size());
        benchmark::DoNotOptimize(layers);
    }
    Platform::TestHook::setAvailablePhysicalMemory(std::nullopt);
}

// The whole decode with the memory at hand (one run when 7.5 GB are free).
void BM_DecodeIntoLayers(benchmark::State& state)
{
    decodeIntoLayers(state, std::nullopt);
}

// The same with 2.2 GiB reported available: about 60 mattes per run, 4 runs.
void BM_DecodeIntoLayersChunked(benchmark::State& state)
{
    decodeIntoLayers(state, uint64_t{2252} << 20);
}

// The row loops alone, over masks made beforehand: how busy the cores are.
void BM_RowLoops(benchmark::State& state)
{
    const Scene& s = scene();
    const auto rows = makeIndexRange(kHeight);
    Cryptomatte::MatteMap masks;
    CoverageTotals totals;
    for (const auto& [id, box] : findMatteBoxes(s.planes, kWidth, kHeight, &*s.record.manifest))
    {
        masks.emplace(id, Cryptomatte::Matte{box, std::vector<float>(box.area(), 0.0f)});
        totals.emplace(id, 0.0);
    }
    for (auto _ : state)
    {
        const double cpuStart = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; 2 * k + 1 < s.planes.size(); ++k)
            parallelForEachItem(rows, [&](uint64_t y) {
                decodeChunkedRow(y, kWidth, s.planes[2 * k], masks, s.planes[2 * k + 1], totals);
            });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["wall_s"] = seconds;
        state.counters["Mpx_x_ranks_per_s"] = double(kWidth * kHeight) * kRanks / seconds / 1e6;
        state.counters["busy_cores"] = (cpuSeconds() - cpuStart) / seconds;
        state.counters["hardware_threads"] = double(std::thread::hardware_concurrency());
    }
}

// The decoder alone (preallocation and row loops).
void BM_DecodeWithManifest(benchmark::State& state)
{
    const Scene& s = scene();
    for (auto _ : state)
    {
        const double cpuStart = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto masks = s.record.decodeWithManifest(s.planes, *s.record.manifest, kWidth, kHeight);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds() - cpuStart;
        state.SetIterationTime(seconds);
        state.counters["wall_s"] = seconds;
        state.counters["Mpx_x_ranks_per_s"] = double(kWidth * kHeight) * kRanks / seconds / 1e6;
        state.counters["busy_cores"] = cpu / seconds;
        state.counters["hardware_threads"] = double(std::thread::hardware_concurrency());
        benchmark::DoNotOptimize(masks);
    }
}
} // namespace

BENCHMARK(BM_DecodeIntoLayers)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeIntoLayersChunked)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowLoops)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWithManifest)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
