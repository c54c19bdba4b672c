#pragma once

#include "tests/fixtures/FixtureWriter.h"

#include <filesystem>
#include <optional>
#include <string>

namespace CliTest
{
inline constexpr int kWidth = 24;
inline constexpr int kHeight = 12;

// A small stack the factory preferences match: beauty, two light passes and a cryptomatte
// of three objects, whose manifest text `manifest` replaces when given.
inline void writeStack(const std::filesystem::path& folder, const std::string& shot,
                       const std::optional<std::string>& manifest = std::nullopt)
{
    std::filesystem::create_directories(folder);
    Fixtures::writePass(folder, shot + ".exr", kWidth, kHeight, Fixtures::Layout::RGBA, Fixtures::Sample::Half, "", 1);
    Fixtures::writePass(folder, shot + ".Diffuse.exr", kWidth, kHeight, Fixtures::Layout::RGB, Fixtures::Sample::Half,
                        "", 5);
    Fixtures::writePass(folder, shot + ".Reflect.exr", kWidth, kHeight, Fixtures::Layout::RGB, Fixtures::Sample::Half,
                        "", 9);
    Fixtures::CryptomatteLayer crypto;
    crypto.objects = {"chair", "table", "lamp"};
    crypto.rawManifest = manifest;
    Fixtures::Image image(kWidth, kHeight);
    Fixtures::addCryptomatte(image, crypto);
    Fixtures::writeImage(folder / (shot + ".Cryptomatte.exr"), image);
}
} // namespace CliTest
