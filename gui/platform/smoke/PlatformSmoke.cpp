// Smoke run of the platform layer on a real X server: opens the window, uploads a texture of
// known colours, draws it with ImGui::Image, reads the window back and checks those pixels,
// rebuilds the program's fonts at another scaling, re-sizes the texture and the window, then
// prints "READY <window id>" and renders until the window is asked to close (WM_DELETE_WINDOW).
// Exit status 0 on success; every wait has a time-out.
//
// pellora_gui_smoke [--screenshot file.ppm]

#include "gui/platform/Image.h"
#include "gui/platform/Renderer.h"
#include "gui/platform/TextureDraw.h"
#include "gui/settings/Fonts.h"
#include "gui/settings/GUISettings.h"
#include "gui/settings/Theme.h"
#include "gui/settings/WindowIcon.h"

#include <imgui.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// GLFW's X11 accessors; its native header would also want the XRandR headers.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

#include <array>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    using Rgb = std::array<int, 3>;

    // The image's place and edge in window pixels. showsQuadrants samples at these same positions,
    // so they must stay in step with the frame lambda.
    constexpr int kWindowWidth = 480;
    constexpr int kWindowHeight = 320;
    constexpr float kImageX = 40.0f;
    constexpr float kImageY = 40.0f;
    constexpr float kImageSize = 160.0f;

    // A texture of four flat quadrants: top-left, top-right, bottom-left, bottom-right.
    std::vector<unsigned char> quadrants(uint32_t edge, const std::array<Rgb, 4>& colours)
    {
        // Four bytes per pixel (RGBA), each alpha fully opaque.
        std::vector<unsigned char> pixels(size_t(edge) * edge * 4);
        for (uint32_t y = 0; y < edge; ++y)
            for (uint32_t x = 0; x < edge; ++x)
            {
                // The top half picks 0 or 1 and the bottom half 2 or 3, the right half adding 1.
                // With edge 8, pixel x=5, y=2 gives 0 + 1 = 1, the top-right colour.
                const Rgb& c = colours[(y < edge / 2 ? 0 : 2) + (x < edge / 2 ? 0 : 1)];
                unsigned char* p = &pixels[(size_t(y) * edge + x) * 4];
                p[0] = static_cast<unsigned char>(c[0]);
                p[1] = static_cast<unsigned char>(c[1]);
                p[2] = static_cast<unsigned char>(c[2]);
                p[3] = 255;
            }
        return pixels;
    }

    // Row-major RGB samples of a window, indexed as y × width + x.
    struct Capture
    {
        int width = 0;
        int height = 0;
        std::vector<Rgb> pixels;
        Rgb at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    };

    // Scales a masked field to 0..255. For mask 0xF800 the shift is 11 and the maximum 31, so a
    // field of 16 gives 16 × 255 / 31 = 131. A zero mask yields 0.
    int channel(unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return 0;
        int shift = 0;
        while (!((mask >> shift) & 1ul))
            ++shift;
        const unsigned long max = mask >> shift;
        return static_cast<int>(((pixel & mask) >> shift) * 255ul / max);
    }

    // The window's contents as the X server shows them.
    bool capture(GLFWwindow* window, Capture& out)
    {
        Display* display = glfwGetX11Display();
        const Window xwindow = glfwGetX11Window(window);
        XWindowAttributes attributes{};
        // XGetImage of a window that is not viewable would fail, so unmapped or hidden windows
        // report no capture.
        if (!XGetWindowAttributes(display, xwindow, &attributes) || attributes.map_state != IsViewable)
            return false;
        XImage* image = XGetImage(display, xwindow, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image)
            return false;
        out.width = attributes.width;
        out.height = attributes.height;
        out.pixels.resize(size_t(out.width) * out.height);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
            {
                // Each pixel is split by the image's own masks, so any TrueColor depth gives
                // 0..255 channels.
                const unsigned long pixel = XGetPixel(image, x, y);
                out.pixels[size_t(y) * out.width + x] = {channel(pixel, image->red_mask),
                                                         channel(pixel, image->green_mask),
                                                         channel(pixel, image->blue_mask)};
            }
        XDestroyImage(image);
        return true;
    }

    void writePpm(const Capture& shot, const std::string& path)
    {
        std::ofstream file(path, std::ios::binary);
        // Binary PPM: a text header, then three raw bytes per pixel in row order.
        file << "P6\n" << shot.width << " " << shot.height << "\n255\n";
        for (const Rgb& p : shot.pixels)
            file.put(char(p[0])).put(char(p[1])).put(char(p[2]));
    }

    // A tolerance of 3 per channel. (200,40,10) against (202,38,13) passes; a difference of 4 in
    // any channel fails.
    bool near(const Rgb& a, const Rgb& b)
    {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > 3)
                return false;
        return true;
    }

    // The centres of the four quadrants show their colours.
    bool showsQuadrants(const Capture& shot, const std::array<Rgb, 4>& colours, std::string& why)
    {
        // q is 40, so the probes sit at x and y of 80 and 160: the centres of the four quadrants
        // of the 160-pixel image at (40,40). The order i = 0..3 is TL, TR, BL, BR, matching
        // `quadrants`.
        const float q = kImageSize / 4.0f;
        const int xs[2] = {int(kImageX + q), int(kImageX + 3 * q)};
        const int ys[2] = {int(kImageY + q), int(kImageY + 3 * q)};
        for (int i = 0; i < 4; ++i)
        {
            const int x = xs[i % 2];
            const int y = ys[i / 2];
            if (x >= shot.width || y >= shot.height)
            {
                why = "capture too small";
                return false;
            }
            const Rgb got = shot.at(x, y);
            if (!near(got, colours[i]))
            {
                char text[160];
                std::snprintf(text, sizeof(text), "pixel (%d, %d) is (%d, %d, %d), expected (%d, %d, %d)", x, y,
                              got[0], got[1], got[2], colours[i][0], colours[i][1], colours[i][2]);
                why = text;
                return false;
            }
        }
        return true;
    }

    // Bright pixels inside a rectangle: drawn text.
    int brightPixels(const Capture& shot, ImVec2 min, ImVec2 max)
    {
        int count = 0;
        // Clamped to the capture, so a rectangle reaching past the window counts only what is
        // inside it. Bright means every channel is above 180.
        for (int y = std::max(0, int(min.y)); y < std::min(shot.height, int(max.y)); ++y)
            for (int x = std::max(0, int(min.x)); x < std::min(shot.width, int(max.x)); ++x)
            {
                const Rgb p = shot.at(x, y);
                if (p[0] > 180 && p[1] > 180 && p[2] > 180)
                    ++count;
            }
        return count;
    }

    // The program's fonts at a display scaling, then the renderer's copy of the atlas.
    void rebuildFonts(float scaling)
    {
        // Scaling must be set before LoadFonts reads it, and ReloadFontsTexture must follow the
        // rebuild, or the renderer keeps the old atlas.
        GUI::GUISettings::get().Scaling = scaling;
        GUI::Theme theme;
        GUI::LoadFonts(theme);
        GUI::ReloadFontsTexture();
    }

    // Width and height at the start of the window's _NET_WM_ICON property; 0 x 0 when absent.
    std::array<long, 2> iconSize(GLFWwindow* window)
    {
        Display* display = glfwGetX11Display();
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::array<long, 2> size{0, 0};
        // Only the first two values are asked for: the icon's width and height. Xlib returns
        // format-32 data as an array of long, hence the cast below.
        if (XGetWindowProperty(display, glfwGetX11Window(window), XInternAtom(display, "_NET_WM_ICON", False), 0, 2,
                               False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
            data && format == 32 && count == 2)
        {
            const long* values = reinterpret_cast<const long*>(data);
            size = {values[0], values[1]};
        }
        // XGetWindowProperty may return data even when the checks above fail, so it is freed in
        // every case.
        if (data)
            XFree(data);
        return size;
    }

    int failWith(const std::string& message)
    {
        std::fprintf(stderr, "smoke: %s\n", message.c_str());
        return 1;
    }
}

int main(int argc, char** argv)
{
    std::string screenshotPath;
    // `--screenshot` needs a following argument. When it is given more than once, the last path
    // wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--screenshot")
            screenshotPath = argv[i + 1];

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // No imgui.ini is read or written, so a run does not depend on earlier runs.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();

    // SetWindowIcon runs as the window-created hook, and the 64 × 64 check below verifies it.
    const GUI::WindowInit init =
        GUI::InitWindow("Pellora platform smoke", kWindowWidth, kWindowHeight, GUI::SetWindowIcon);
    if (init.surfaceResult != VK_SUCCESS || !init.window || !init.mainWindow)
        return failWith("window set-up failed");
    if (iconSize(init.window) != std::array<long, 2>{64, 64})
        return failWith("the window has no 64 x 64 icon");
    // Fonts are loaded before the first frame, which pushes Theme::regularFont.
    rebuildFonts(1.0f);

    const std::array<Rgb, 4> first{Rgb{200, 40, 10}, Rgb{20, 180, 60}, Rgb{30, 60, 220}, Rgb{250, 230, 20}};
    const std::array<Rgb, 4> second{Rgb{90, 10, 160}, Rgb{240, 120, 0}, Rgb{0, 140, 140}, Rgb{120, 120, 120}};
    const std::vector<unsigned char> firstPixels = quadrants(8, first);
    // A second texture, smaller than the first and with other colours, so a stale 8 × 8 image
    // would fail the later check.
    const std::vector<unsigned char> secondPixels = quadrants(4, second);
    auto texture = std::make_unique<GUI::Image>(8, 8, GUI::ImageFormat::RGBA8, firstPixels.data());

    ImVec2 textMin;
    ImVec2 textMax;
    auto frame = [&] {
        GUI::FrameBegin();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        // A window without padding at (0,0), so SetCursorPos positions equal screen positions in
        // the capture.
        ImGui::Begin("Smoke", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
        ImGui::SetCursorPos(ImVec2(kImageX, kImageY));
        GUI::DrawImage(*texture, ImVec2(kImageSize, kImageSize));
        ImGui::SetCursorPos(ImVec2(kImageX + kImageSize + 20.0f, kImageY));
        ImGui::PushFont(GUI::Theme::regularFont);
        ImGui::TextUnformatted("Smoke");
        ImGui::PopFont();
        // The rectangle of the "Smoke" text, later used to count its bright pixels.
        textMin = ImGui::GetItemRectMin();
        textMax = ImGui::GetItemRectMax();
        ImGui::End();
        ImGui::PopStyleVar();
        GUI::FrameEnd(ImVec4(0.07f, 0.07f, 0.07f, 1.0f));
    };

    // Renders frames until `check` holds or the time-out passes.
    std::string why = "nothing captured";
    Capture shot;
    // Early frames may not show on the X server yet, so a frame is rendered and captured on every
    // pass. A failed capture simply tries again until the deadline.
    auto renderUntil = [&](const std::function<bool()>& check, std::chrono::seconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (Clock::now() < deadline)
        {
            frame();
            if (capture(init.window, shot) && check())
                return true;
        }
        return false;
    };

    if (!renderUntil([&] { return showsQuadrants(shot, first, why); }, std::chrono::seconds(90)))
        return failWith("first texture not shown: " + why);
    // Baseline text pixel count and height at scaling 1.0, compared after the rebuild at 2.0.
    const int smallText = brightPixels(shot, textMin, textMax);
    const float smallTextHeight = textMax.y - textMin.y;

    // Fonts at twice the size, and a texture of another size (new objects, old ones released).
    rebuildFonts(2.0f);
    texture->Resize(4, 4);
    texture->Upload(secondPixels.data());
    // Text taller than 1.5 × its first height shows the 2.0-scale atlas is in use. For example, 13
    // pixels must grow past 19.5.
    if (!renderUntil([&] { return showsQuadrants(shot, second, why) && textMax.y - textMin.y > smallTextHeight * 1.5f; },
                     std::chrono::seconds(90)))
        return failWith("second texture or larger text not shown: " + why);
    const int largeText = brightPixels(shot, textMin, textMax);

    // A resized window: the swap chain is rebuilt and the texture still shows.
    glfwSetWindowSize(init.window, kWindowWidth + 80, kWindowHeight + 40);
    // The main window's Width reaching 560 shows the swap chain was rebuilt for the new size.
    if (!renderUntil([&] { return init.mainWindow->Width == kWindowWidth + 80 && showsQuadrants(shot, second, why); },
                     std::chrono::seconds(90)))
        return failWith("swap chain not rebuilt for the new window size: " + why);
    // The saved image is the last capture, taken after the resize.
    if (!screenshotPath.empty())
        writePpm(shot, screenshotPath);

    // Checked only after the resize so that a screenshot is still written, even when this check
    // fails.
    if (smallText == 0 || largeText <= smallText)
        return failWith("text not drawn with the rebuilt fonts (" + std::to_string(smallText) + " then " +
                        std::to_string(largeText) + " bright pixels)");

    // The X window id in hex, printed once every check has passed.
    std::printf("READY 0x%lx\n", static_cast<unsigned long>(glfwGetX11Window(init.window)));
    std::fflush(stdout);

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
    while (!glfwWindowShouldClose(init.window))
    {
        if (Clock::now() > deadline)
            return failWith("no request to close the window");
        // Waits at most 50 ms, so the deadline and the close flag are checked often. GLFW sets the
        // close flag when WM_DELETE_WINDOW arrives.
        glfwWaitEventsTimeout(0.05);
        frame();
    }

    // The texture's GPU objects go before ShutdownRenderer destroys the device.
    texture.reset();
    GUI::ShutdownRenderer();
    // The Dear ImGui context belongs to the caller, so it is destroyed only after the renderer is
    // gone.
    ImGui::DestroyContext();
    return 0;
}
