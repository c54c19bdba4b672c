// Writes a small render folder for the sample command and the benchmark script:
// a beauty, light passes named after the factory AOV definitions, a Z depth and a
// cryptomatte with its manifest, all through the fixture writer.
//
//   pellora_make_sample <folder> [--width W] [--height H] [--lights N] [--objects N]
//                                [--rank-groups N] [--no-z] [--float]

#include "tests/fixtures/FixtureWriter.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// AOV segments that the factory preferences match exactly; the sixth repeats the
// diffuse definition under another of its match strings.
constexpr std::array<const char*, 6> kLightNames = {"Diffuse", "GI", "Reflect", "Specular", "Refract", "Diff"};

struct Options
{
    fs::path folder;
    int width = 320;
    int height = 180;
    int lights = 5;
    int objects = 6;
    int rankGroups = 1;
    bool z = true;
    Fixtures::Sample sample = Fixtures::Sample::Half;
};

int toInt(const std::string& text, const std::string& option)
{
    try
    {
        const int value = std::stoi(text);
        if (value > 0)
            return value;
    }
    catch (const std::logic_error&)
    {
    }
    throw std::invalid_argument(fmt::format("{} needs a positive number, got '{}'", option, text));
}

Options parse(int argc, char** argv)
{
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--width")
            options.width = toInt(next(), a);
        else if (a == "--height")
            options.height = toInt(next(), a);
        else if (a == "--lights")
            options.lights = toInt(next(), a);
        else if (a == "--objects")
            options.objects = toInt(next(), a);
        else if (a == "--rank-groups")
            options.rankGroups = toInt(next(), a);
        else if (a == "--no-z")
            options.z = false;
        else if (a == "--float")
            options.sample = Fixtures::Sample::Float;
        else if (options.folder.empty() && !a.starts_with("--"))
            options.folder = a;
        else
            throw std::invalid_argument("unknown argument '" + a + "'");
    }
    if (options.folder.empty())
        throw std::invalid_argument("no output folder given");
    if (options.lights > static_cast<int>(kLightNames.size()))
        throw std::invalid_argument(fmt::format("at most {} light passes", kLightNames.size()));
    return options;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        const Options o = parse(argc, argv);
        fs::create_directories(o.folder);
        const std::string shot = "shot010";

        // Beauty without an AOV segment: the discovery takes a single-pass file as the beauty.
        Fixtures::writePass(o.folder, shot + ".exr", o.width, o.height, Fixtures::Layout::RGBA, o.sample, "", 1);
        for (int i = 0; i < o.lights; ++i)
            Fixtures::writePass(o.folder, fmt::format("{}.{}.exr", shot, kLightNames[i]), o.width, o.height,
                                Fixtures::Layout::RGB, o.sample, "", 10 + 3 * i);
        if (o.z)
            Fixtures::writePass(o.folder, shot + ".Z.exr", o.width, o.height, Fixtures::Layout::Z,
                                Fixtures::Sample::Float, "", 40);

        Fixtures::CryptomatteLayer crypto;
        crypto.name = "CryptoObject";
        crypto.rankGroups = o.rankGroups;
        for (int i = 0; i < o.objects; ++i)
            crypto.objects.push_back(fmt::format("object_{:03}", i));
        const int objects = o.objects;
        const int width = o.width;
        // Each pixel is shared by its stripe's object and the next one, as at anti-aliased edges.
        crypto.coverage = [objects, width](int x, int) {
            const int a = static_cast<int>(static_cast<long long>(x) * objects / width);
            return std::vector<std::pair<int, float>>{{a, 0.75f}, {(a + 1) % objects, 0.25f}};
        };
        Fixtures::Image image(o.width, o.height);
        Fixtures::addCryptomatte(image, crypto);
        Fixtures::writeImage(o.folder / (shot + ".Cryptomatte.exr"), image);

        std::cout << fs::absolute(o.folder).string() << '\n';
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "pellora_make_sample: " << e.what() << '\n';
        return 1;
    }
}
