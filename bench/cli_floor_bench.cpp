// The floor of the console benchmark: what any tool doing PelloraCLI's job must
// spend at least. Every render file of a folder decoded at once (all files in
// parallel, whole images in their own sample type), then the given number of
// bytes of 16-bit channel data deflated at level 4 on all cores, one channel per
// task. Prints "<decode seconds> <deflate seconds> <total seconds>".
//
//   cli_floor_bench <folder> <raw channel bytes> <bytes per channel>

#include "shared/Parallel.h"

#include <OpenImageIO/imageio.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s <folder> <raw channel bytes> <bytes per channel>\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file() && entry.path().extension() == ".exr")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    const uint64_t rawBytes = std::stoull(argv[2]);
    const uint64_t channelBytes = std::max<uint64_t>(std::stoull(argv[3]), 2);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::vector<uint8_t>> pixels(files.size());
    std::atomic<bool> failed{false};
    parallelForEach(files.size(), [&](size_t i) {
        auto input = OIIO::ImageInput::open(files[i].string());
        if (!input)
        {
            failed = true;
            return;
        }
        const OIIO::ImageSpec& spec = input->spec();
        pixels[i].resize(spec.image_bytes(true));
        if (!input->read_image(0, 0, 0, spec.nchannels, OIIO::TypeUnknown, pixels[i].data()))
            failed = true;
    });
    if (failed)
    {
        std::fprintf(stderr, "could not read every file of %s\n", argv[1]);
        return 1;
    }
    const double decode = secondsSince(start);

    // Real samples to deflate: the first file's bytes as 16-bit words, repeated.
    const std::vector<uint8_t>& sample = pixels.front();
    std::vector<uint8_t> channel(channelBytes);
    for (uint64_t i = 0; i < channelBytes; ++i)
        channel[i] = sample.empty() ? 0 : sample[i % sample.size()];
    pixels.clear();

    const auto deflateStart = std::chrono::steady_clock::now();
    const uint64_t channels = (rawBytes + channelBytes - 1) / channelBytes;
    std::atomic<uint64_t> written{0};
    parallelForEach(channels, [&](size_t) {
        std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
            libdeflate_alloc_compressor(4), libdeflate_free_compressor);
        std::vector<uint8_t> out(libdeflate_deflate_compress_bound(compressor.get(), channel.size()));
        written += libdeflate_deflate_compress(compressor.get(), channel.data(), channel.size(), out.data(), out.size());
    });
    const double deflate = secondsSince(deflateStart);
    std::printf("%.3f %.3f %.3f\n", decode, deflate, decode + deflate);
    return written > 0 || channels == 0 ? 0 : 1;
}
