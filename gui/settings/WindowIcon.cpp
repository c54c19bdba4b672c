/*
 * Loads the icon image beside the executable as 8-bit RGBA with OpenImageIO and gives it to GLFW.
 * SetWindowIcon leaves the window's icon unchanged when ReadIconImage returns no pixels.
 */
#include "gui/settings/WindowIcon.h"

#include "core/foundation/Logger.h"
#include "core/foundation/Utility.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>

namespace GUI
{
    std::filesystem::path WindowIconPath()
    {
        return getExecutableDirectory() / "PelloraLogo_64.png";
    }

    IconImage ReadIconImage(const std::filesystem::path& path)
    {
        IconImage icon;
        auto input = OIIO::ImageInput::open(path.string());
        if (!input)
        {
            Logger::getInstance().log(LogLevel::Error, "FileIO", "Unable to open icon file, was this file moved or deleted?");
            return icon;
        }
        const OIIO::ImageSpec& spec = input->spec();
        icon.width = spec.width;
        icon.height = spec.height;
        // Every byte starts at 255, so channels the file lacks stay opaque.
        icon.pixels.assign(static_cast<size_t>(spec.width) * spec.height * 4, 255);
        // Four bytes per pixel whatever the file holds, so RGB and grey icons are not sheared.
        const int channels = std::min(spec.nchannels, 4);
        // The last argument is a stride of 4 bytes per pixel, so an RGB file fills bytes 0 to 2 of
        // each pixel and leaves byte 3. For example, 10,20,30 becomes 10,20,30,255.
        if (!input->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8, icon.pixels.data(), 4))
        {
            input->close();
            Logger::getInstance().log(LogLevel::Error, "FileIO", "Unable to open icon file, was this file moved or deleted?");
            // Returns a fresh empty image rather than the partly filled one, so the caller sees no
            // pixels.
            return IconImage{};
        }
        input->close();
        return icon;
    }

    void SetWindowIcon(GLFWwindow* window)
    {
        IconImage icon = ReadIconImage(WindowIconPath());
        if (icon.pixels.empty())
            return;
        GLFWimage image{icon.width, icon.height, icon.pixels.data()};
        glfwSetWindowIcon(window, 1, &image);
    }
}
