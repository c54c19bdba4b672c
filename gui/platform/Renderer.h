#pragma once
// The GUI's window and Vulkan renderer: one GLFW window, one device and one swap chain per
// process, with Dear ImGui's GLFW and Vulkan back ends on top. The application owns the
// sequence: InitWindow once, then per frame FrameBegin ... FrameEnd, ReloadFontsTexture after
// every font rebuild, and ShutdownRenderer once at the end. Everything runs on the GUI thread.

#include <imgui.h>
#include <backends/imgui_impl_vulkan.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace GUI
{
    // What InitWindow hands back to the application.
    struct WindowInit
    {
        VkResult surfaceResult = VK_SUCCESS;
        ImGui_ImplVulkanH_Window* mainWindow = nullptr;
        GLFWwindow* window = nullptr;
    };

    // Creates the window, the Vulkan instance, device, swap chain, our texture pipeline and
    // starts both Dear ImGui back ends. The Dear ImGui context must exist. `onWindowCreated`
    // runs right after the window exists (the window icon is set there).
    // Raises an Error (logged, thrown) when GLFW cannot start, Vulkan is missing, or there is
    // no usable device.
    WindowInit InitWindow(const std::string& title, uint64_t width, uint64_t height,
                          const std::function<void(GLFWwindow*)>& onWindowCreated = {});

    // Instance, physical device, graphics queue family, device, queue and descriptor pool.
    void SetupVulkan(std::vector<const char*> instanceExtensions);

    // Back ends' new frame and Dear ImGui's NewFrame; rebuilds the swap chain first when asked
    // for and uploads the font atlas when it has no GPU copy yet.
    void FrameBegin();
    // Dear ImGui's Render, then RenderFrame and PresentFrame unless the window is minimised.
    void FrameEnd(const ImVec4& clearColour);

    // The frame loop draws while this count moves: input and window events (keys, characters,
    // buttons, wheel, pointer, focus, size, position, uncovering), RequestFrame and GPU uploads.
    // Any thread.
    uint64_t ActivityCount();
    // Any thread: moves the count and ends a WaitForEvents under way. Not while
    // ShutdownRenderer runs; does nothing to GLFW before InitWindow or after ShutdownRenderer.
    void RequestFrame();
    // Handles the window's events, waiting at most `seconds` for the first one when positive.
    void WaitForEvents(double seconds);
    // The renderer needs frames of its own: a swap chain to rebuild or deferred releases that
    // wait for frames. False while the window is minimised.
    bool RendererWantsFrames();

    // Records and submits one frame of `drawData` into the next swap-chain image.
    void RenderFrame(ImGui_ImplVulkanH_Window* wd, ImDrawData* drawData);
    // Presents the image of the last RenderFrame.
    void PresentFrame(ImGui_ImplVulkanH_Window* wd);
    // Recreates the swap chain for the current framebuffer size; does nothing while minimised.
    void RebuildSwapChain();
    bool SwapChainRebuildRequested();

    // Font reload hook: call after the font atlas was rebuilt. Waits for the device, restarts the
    // Vulkan back end on its own descriptor pool and uploads the new atlas.
    void ReloadFontsTexture();

    // Waits for the device, runs every deferred release, stops both back ends, destroys the
    // Vulkan objects, the window and GLFW. The Dear ImGui context is the caller's.
    void ShutdownRenderer();

    GLFWwindow* GetGlfwWindow();
    ImGui_ImplVulkanH_Window* GetMainWindow();

    // Services of the GPU textures.
    VkInstance GetVkInstance();
    VkDevice GetVkDevice();
    VkPhysicalDevice GetVkPhysicalDevice();
    VkQueue GetVkQueue();
    VkDescriptorPool GetVkDescriptorPool();
    // The longest side of a 2D image the device takes (its maxImageDimension2D); 0 before
    // SetupVulkan has chosen a device.
    uint32_t GetMaxImageDimension2D();
    // A primary command buffer, already recording, from the current frame's pool.
    VkCommandBuffer BeginSingleTimeCommands();
    // Ends, submits and waits for the buffer, then frees it.
    void EndSingleTimeCommands(VkCommandBuffer commandBuffer);
    // Runs `release` once no submitted frame can still use what it destroys.
    void DeferRelease(std::function<void()> release);
    // Blocks until the queue has finished everything submitted to it.
    void WaitQueueIdle();

    // Prints a non-zero result to standard error; a negative one ends the process.
    void CheckVkResult(VkResult result);
    void GlfwErrorCallback(int error, const char* description);
}
