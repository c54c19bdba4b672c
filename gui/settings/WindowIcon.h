#pragma once

#include <filesystem>
#include <vector>

struct GLFWwindow;

namespace GUI
{
    // An icon as 8-bit RGBA pixels, rows from the top.
    struct IconImage
    {
        int width = 0;
        int height = 0;
        std::vector<unsigned char> pixels;
    };

    // The window icon beside the executable.
    std::filesystem::path WindowIconPath();

    // Reads an image as RGBA: an image with fewer than four channels keeps 255 in the missing
    // ones. A file that cannot be opened logs an Error (which raises).
    IconImage ReadIconImage(const std::filesystem::path& path);

    // Gives the window the icon "PelloraLogo_64.png".
    void SetWindowIcon(GLFWwindow* window);
}
