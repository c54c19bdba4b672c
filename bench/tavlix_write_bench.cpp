// Writer throughput against single-core libdeflate on the same data.
//
// Writes a fixed synthetic document (8 RGBA float layers of 4096 x 2160, smooth
// content plus noise, ZIP with prediction) and prints the writer's throughput
// next to single-core libdeflate level 4 over the same predicted samples,
// measured in the same run, and the process's peak memory.
// Target: writer >= 0.8 x min(cores, layers) x single-core.

#include "tavlix/file/Codecs.h"
#include "tavlix/model/LayeredFile.h"
#include "tavlix/model/Logger.h"
#include "tavlix/model/Profiler.h"

#include "shared/Parallel.h"

#include <libdeflate.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{
constexpr uint32_t kWidth = 4096;
constexpr uint32_t kHeight = 2160;
constexpr int kLayers = 8;

// Smooth gradients and waves plus a little noise, like a render pass.
std::vector<float> makeChannel(int layer, int channel)
{
    std::vector<float> data(static_cast<size_t>(kWidth) * kHeight);
    parallelForEach(kHeight, [&](size_t y) {
        uint32_t state = static_cast<uint32_t>((layer * 7 + channel + 1) * 2654435761u + y * 40503u);
        for (uint32_t x = 0; x < kWidth; ++x)
        {
            state = state * 1664525u + 1013904223u;
            const float noise = (static_cast<float>(state >> 9) / 8388608.0f - 0.5f) * 0.02f;
            const float fx = static_cast<float>(x) / kWidth;
            const float fy = static_cast<float>(y) / kHeight;
            float v = 0.5f + 0.4f * std::sin(6.0f * fx + 2.0f * layer + channel) * std::cos(4.0f * fy - channel);
            if (channel == -1)
                v = std::clamp(2.0f - 4.0f * std::fabs(fx - 0.5f), 0.0f, 1.0f);
            data[y * kWidth + x] = v + noise;
        }
    });
    return data;
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Other work on the machine skews the ratio, so the figures come with the load.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}
} // namespace

int main()
{
    using namespace Tavlix;
    Logger::getInstance().threshold = 2;
    const double planeBytes = static_cast<double>(kWidth) * kHeight * sizeof(float);
    const double documentBytes = planeBytes * 4 * kLayers;

    // Single core: prediction and libdeflate level 4 over the channels of one layer.
    double singleCoreMBs = 0.0;
    {
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(4);
        std::vector<uint8_t> buffer(libdeflate_zlib_compress_bound(compressor, static_cast<size_t>(planeBytes)));
        double total = 0.0;
        for (int channel = -1; channel < 3; ++channel)
        {
            auto plane = makeChannel(0, channel);
            PredictionEncode(plane, buffer, kWidth, kHeight); // prepared outside the timing
            const auto start = std::chrono::steady_clock::now();
            const size_t size = libdeflate_zlib_compress(compressor, plane.data(), plane.size() * 4, buffer.data(), buffer.size());
            total += seconds(std::chrono::steady_clock::now() - start);
            if (size == 0)
                return 1;
        }
        libdeflate_free_compressor(compressor);
        singleCoreMBs = planeBytes * 4 / total / 1e6;
    }

    LayeredFile<float> document(ColorMode::RGB, kWidth, kHeight);
    for (int layer = 0; layer < kLayers; ++layer)
    {
        std::unordered_map<int16_t, std::vector<float>> data;
        for (int16_t channel = -1; channel < 3; ++channel)
            data[channel] = makeChannel(layer, channel);
        LayerParams<float> params;
        params.name = "Layer " + std::to_string(layer);
        params.width = kWidth;
        params.height = kHeight;
        params.compression = Compression::ZipPrediction;
        document.addLayer(std::make_shared<ImageLayer<float>>(std::move(data), params));
    }
    const double peakBeforeWrite = peakMegabytes();

    const auto path = std::filesystem::temp_directory_path() /
                      ("tavlix_write_bench_" + std::to_string(::getpid()) + ".psd");
    ProgressCallback progress;
    std::ostringstream trace;
    Tavlix::Profiler::getInstance().setSinkForTesting(&trace);
    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    document.write(path, progress, true);
    const double writeSeconds = seconds(std::chrono::steady_clock::now() - start);
    const double writeCpu = cpuSeconds() - cpuBefore;
    Tavlix::Profiler::getInstance().setSinkForTesting(nullptr);
    const auto fileBytes = std::filesystem::file_size(path);
    std::filesystem::remove(path);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double writerMBs = documentBytes / writeSeconds / 1e6;
    const double target = 0.8 * std::min<unsigned>(cores, kLayers) * singleCoreMBs;
    std::printf("document             %d layers x 4 channels, %u x %u float, %.0f MB uncompressed\n", kLayers, kWidth,
                kHeight, documentBytes / 1e6);
    std::printf("written file         %.0f MB in %.2f s\n", static_cast<double>(fileBytes) / 1e6, writeSeconds);
    std::printf("writer throughput    %.1f MB/s (%.1f CPU seconds, %.1f cores busy on average)\n", writerMBs, writeCpu,
                writeCpu / writeSeconds);
    std::printf("libdeflate 1 core    %.1f MB/s (level 4, predicted samples)\n", singleCoreMBs);
    std::printf("target               %.1f MB/s (0.8 x min(%u cores, %d layers) x single core): %s\n", target, cores,
                kLayers, writerMBs >= target ? "met" : "NOT met");
    // Time summed over all threads per profiled scope, from the library's trace events.
    std::map<std::string, double> busy;
    double compressFirst = 1e300, compressLast = 0.0;
    const std::string events = trace.str();
    const std::regex event(R"re("dur":(\d+),"name":"([^"]*)"[^}]*"ts":(\d+))re");
    for (std::sregex_iterator it(events.begin(), events.end(), event), end; it != end; ++it)
    {
        busy[(*it)[2]] += std::stod((*it)[1]) / 1e6;
        // Whole-function scopes all share one name; the compression spans from
        // the first buffer allocation to the end of the last zlib stream.
        const double first = std::stod((*it)[3]) / 1e6;
        if ((*it)[2] == "Allocate compression buffer")
            compressFirst = std::min(compressFirst, first);
        if ((*it)[2] == "Zip Insert buffer")
            compressLast = std::max(compressLast, first + std::stod((*it)[1]) / 1e6);
    }
    for (const char* scope : {"Allocate compression buffer", "Allocate channel buffer", "32-bit binary de-interleave",
                              "32-bit binary prediction encode", "Zip Insert buffer"})
        std::printf("  %-34s %.2f s summed over threads\n", scope, busy[scope]);
    std::printf("  concurrent compression             %.2f s wall, the rest of the write %.2f s\n",
                compressLast - compressFirst, writeSeconds - (compressLast - compressFirst));
    std::printf("load average         %s (1 and 5 minutes, on %u cores)\n", loadAverage().c_str(), cores);
    std::printf("peak memory          %.0f MB (%.0f MB before the write)\n", peakMegabytes(), peakBeforeWrite);
    return 0;
}
