#include "gui/settings/TextFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace GUI
{
    std::string WriteTextFile(const std::filesystem::path& path, std::string_view text)
    {
        errno = 0;
        std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
        if (file)
        {
            file.write(text.data(), static_cast<std::streamsize>(text.size()));
            file.close();
        }
        if (file)
            return {};
        return errno != 0 ? std::strerror(errno) : "unknown error";
    }
}
