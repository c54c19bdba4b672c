#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace GUI
{
    // Writes `text` to `path`, created or truncated; anything but a regular file (a FIFO that
    // would hold the close) is refused. Returns "" once every byte is written, else the reason.
    std::string WriteTextFile(const std::filesystem::path& path, std::string_view text);
}
