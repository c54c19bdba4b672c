#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace GUI
{
    // Writes `text` to `path`, created or truncated. Returns "" once every byte is written,
    // else the system's reason.
    std::string WriteTextFile(const std::filesystem::path& path, std::string_view text);
}
