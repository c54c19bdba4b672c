// Reads the header of a cryptomatte whose manifest names 200,000 objects (about 6 MB of JSON), as
// a render of a large scene writes it. Prints the wall time of the whole header parse.
//
//   build/bin/cryptomatte_manifest_bench

#include "core/input/Cryptomatte.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <OpenImageIO/imageio.h>

#include <string>

namespace
{
constexpr int kObjects = 200000;

OIIO::ImageSpec header()
{
    std::string manifest = "{";
    for (int i = 0; i < kObjects; ++i)
        // Ids spread over the 32 bits as hashes are; names as a scene's outliner gives them.
        fmt::format_to(std::back_inserter(manifest), "{}\"set_{}/object_{:06}\":\"{:08x}\"", i ? "," : "", i / 1000,
                       i, static_cast<uint32_t>(i) * 2654435761u);
    manifest += "}";
    OIIO::ImageSpec spec(4, 4, 4, OIIO::TypeDesc::FLOAT);
    spec.channelnames = {"CryptoObject00.r", "CryptoObject00.g", "CryptoObject00.b", "CryptoObject00.a"};
    spec.attribute("cryptomatte/abc1234/name", "CryptoObject");
    spec.attribute("cryptomatte/abc1234/hash", "MurmurHash3_32");
    spec.attribute("cryptomatte/abc1234/conversion", "uint32_to_float32");
    spec.attribute("cryptomatte/abc1234/manifest", manifest);
    return spec;
}

void BM_ParseManifest(benchmark::State& state)
{
    const OIIO::ImageSpec spec = header();
    for (auto _ : state)
    {
        auto records = parse_cryptomattes(spec);
        state.counters["objects"] = records.empty() || !records[0].manifest ? 0.0 : double(records[0].manifest->size());
        benchmark::DoNotOptimize(records);
    }
}
} // namespace

BENCHMARK(BM_ParseManifest)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
