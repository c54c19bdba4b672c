#pragma once

#include "fixtures/RenderStack.h"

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
    Fixtures::RenderStack stack = Fixtures::shotStack(shot, {"Diffuse", "Reflect"});
    stack.width = kWidth;
    stack.height = kHeight;
    stack.cryptomatte.emplace();
    stack.cryptomatte->objects = {"chair", "table", "lamp"};
    stack.cryptomatte->rawManifest = manifest;
    Fixtures::writeStack(folder, stack);
}
} // namespace CliTest
