// Loads a folder of 4K render passes into 16-bit layers and compares the time with
// reading the same files through OpenImageIO alone, in the same run.
//
//   input_load_bench [width height repeats]      (medians of the runs)
#include "core/foundation/Logger.h"
#include "core/input/ImageFile.h"
#include "core/preferences/Preferences.h"
#include "fixtures/RenderStack.h"
#include "tests/support/TestSupport.h"

#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

namespace fs = std::filesystem;

namespace
{
double seconds(const std::function<void()>& run)
{
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    const int width = argc > 2 ? std::atoi(argv[1]) : 3840;
    const int height = argc > 2 ? std::atoi(argv[2]) : 2160;
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    Logger::getInstance().threshold = 1; // keep the per-pass Info lines out of the figures
    Preferences::getInstance().loadDefaults();

    PelloraTest::TempDir folder;
    fmt::print("Writing 7 passes of {}x{} (half, ZIP) to {}\n", width, height, folder.path().string());
    Fixtures::RenderStack stack = Fixtures::shotStack("shot", {"Diffuse", "GI", "Refl", "Spec", "Refr", "GlobalIllum"});
    stack.width = width;
    stack.height = height;
    stack.beautySeed = 0;
    stack.lightSeed = 13;
    stack.lightSeedStep = 3;
    Fixtures::writeStack(folder.path(), stack);

    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());

    const auto files = collect_image_files<uint16_t>(folder.path(), false);
    auto bareRead = [&] {
        for (const auto& path : paths)
        {
            auto input = OIIO::ImageInput::open(path.string());
            const OIIO::ImageSpec& spec = input->spec();
            std::vector<half> pixels(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
            if (!input->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::HALF, pixels.data()))
                throw std::runtime_error(input->geterror());
        }
    };
    size_t layerCount = 0;
    auto loadAll = [&] {
        layerCount = 0;
        for (const auto& file : files)
            layerCount += file->load_children().size();
    };

    // The runs alternate, so both sides see the same load of a shared machine.
    std::vector<double> bareTimes, loadTimes, rawTimes;
    auto& aovs = Preferences::getInstance().aovs;
    for (int i = 0; i < repeats; ++i)
    {
        bareTimes.push_back(seconds(bareRead));
        for (auto& [name, aov] : aovs)
            aov.ColorManage = true;
        loadTimes.push_back(seconds(loadAll));
        for (auto& [name, aov] : aovs)
            aov.ColorManage = false;
        rawTimes.push_back(seconds(loadAll));
    }
    const double bare = median(bareTimes);
    const double load = median(loadTimes);
    const double loadRaw = median(rawTimes);

    fmt::print("OpenImageIO read alone:              {:8.1f} ms\n", bare * 1000.0);
    fmt::print("load_children, 16 bits, colour:      {:8.1f} ms  ({} layers)  ratio {:.2f} (target <= 1.50)\n",
               load * 1000.0, layerCount, load / bare);
    fmt::print("load_children, 16 bits, no colour:   {:8.1f} ms  ratio {:.2f}\n", loadRaw * 1000.0, loadRaw / bare);
    return 0;
}
