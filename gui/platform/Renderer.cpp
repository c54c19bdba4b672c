/*
 * Drives a single process-wide Vulkan and GLFW renderer for Dear ImGui, with every handle held in
 * one RendererState reached through state(). InitWindow creates the window, calls SetupVulkan,
 * builds the swap chain and per-slot lists, installs the activity callbacks and starts both back
 * ends. Each frame, FrameBegin polls events, rebuilds the swap chain when flagged and uploads
 * fonts when needed. FrameEnd then calls RenderFrame, which waits on the acquired slot's fence,
 * runs that slot's releases, records and submits, and hands pending releases to the slot, and
 * presents unless a rebuild was flagged. An atomic activity count, bumped by input callbacks,
 * wake-ups and uploads, tells the loop when to draw, and ShutdownRenderer tears everything down in
 * reverse.
 */
#include "gui/platform/Renderer.h"

#include "core/foundation/Logger.h"
#include "gui/platform/DeviceChoice.h"
#include "gui/platform/ReleaseQueues.h"
#include "gui/platform/TextureDraw.h"

#include <backends/imgui_impl_glfw.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace GUI
{
    namespace
    {
        // Minimum swap-chain image count given to both swap-chain creation and the back end; the
        // real count in mainWindow.ImageCount may be higher, and it is that count which sizes the
        // per-slot lists.
        constexpr uint32_t kMinImageCount = 2;
        // 100 seconds in nanoseconds, the bound on the fence wait in EndSingleTimeCommands.
        constexpr uint64_t kOneShotTimeoutNs = 100'000'000'000ull;

        // A buffer from BeginSingleTimeCommands kept with the pool it came from, so
        // EndSingleTimeCommands frees it from that pool.
        struct OneShot
        {
            VkCommandBuffer buffer = VK_NULL_HANDLE;
            VkCommandPool pool = VK_NULL_HANDLE;
        };

        struct RendererState
        {
            VkAllocationCallbacks* allocator = nullptr;
            VkInstance instance = VK_NULL_HANDLE;
            VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
            // UINT32_MAX means no family chosen yet; dropInstance puts it back.
            uint32_t queueFamily = UINT32_MAX;
            VkDevice device = VK_NULL_HANDLE;
            VkQueue queue = VK_NULL_HANDLE;
            VkPipelineCache pipelineCache = VK_NULL_HANDLE;
            VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
            // The Vulkan back end's own pool: it holds the font atlas' set, which the back end never
            // frees, so the pool is reset whenever the back end restarts.
            VkDescriptorPool backendDescriptorPool = VK_NULL_HANDLE;
            // Dear ImGui's helper for the surface, swap chain, render pass and per-image frames
            // and semaphores.
            ImGui_ImplVulkanH_Window mainWindow;
            GLFWwindow* window = nullptr;
            // Set when acquire or present reports out of date or suboptimal, or when the window
            // starts with a zero side; FrameBegin rebuilds while it is set and FrameEnd skips
            // presenting.
            bool rebuildSwapChain = false;
            // These two flags record which back ends are running, so shutdown only stops those.
            bool glfwBackend = false;
            bool vulkanBackend = false;
            // False after every back-end start; FrameBegin uploads the atlas while it is false.
            bool fontsUploaded = false;
            // Indexed by frame slot and sized to the swap chain's image count.
            std::vector<std::vector<OneShot>> oneShots;
            FrameReleaseQueues releases;
        };

        RendererState& state()
        {
            // Function-local static, built on the first call.
            static RendererState s;
            return s;
        }

        // Events, wake-ups and uploads so far: the frame loop draws when the count moves. Read
        // and written from any thread, as is whether GLFW may take an empty event.
        std::atomic<uint64_t> g_Activity{0};
        // True only from InitWindow's back-end setup until shutdown begins, so RequestFrame posts
        // GLFW events only while GLFW is running.
        std::atomic<bool> g_AcceptsWakeUps{false};

        void noteActivity()
        {
            // Relaxed order is enough: readers only compare the count, and no data is published
            // through it.
            g_Activity.fetch_add(1, std::memory_order_relaxed);
        }

        // Set before Dear ImGui's GLFW back end installs its own, which call these in turn.
        void installActivityCallbacks(GLFWwindow* window)
        {
            // Each callback only bumps the count; the input itself reaches Dear ImGui through the
            // back end's own callbacks.
            glfwSetKeyCallback(window, [](GLFWwindow*, int, int, int, int) { noteActivity(); });
            glfwSetCharCallback(window, [](GLFWwindow*, unsigned int) { noteActivity(); });
            glfwSetMouseButtonCallback(window, [](GLFWwindow*, int, int, int) { noteActivity(); });
            glfwSetScrollCallback(window, [](GLFWwindow*, double, double) { noteActivity(); });
            glfwSetCursorPosCallback(window, [](GLFWwindow*, double, double) { noteActivity(); });
            glfwSetCursorEnterCallback(window, [](GLFWwindow*, int) { noteActivity(); });
            glfwSetWindowFocusCallback(window, [](GLFWwindow*, int) { noteActivity(); });
            glfwSetWindowSizeCallback(window, [](GLFWwindow*, int, int) { noteActivity(); });
            glfwSetFramebufferSizeCallback(window, [](GLFWwindow*, int, int) { noteActivity(); });
            glfwSetWindowPosCallback(window, [](GLFWwindow*, int, int) { noteActivity(); });
            glfwSetWindowIconifyCallback(window, [](GLFWwindow*, int) { noteActivity(); });
            glfwSetWindowMaximizeCallback(window, [](GLFWwindow*, int) { noteActivity(); });
            glfwSetWindowContentScaleCallback(window, [](GLFWwindow*, float, float) { noteActivity(); });
            // Uncovered parts of the window hold nothing until the next frame.
            glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { noteActivity(); });
        }

        [[noreturn]] void raise(std::string_view message)
        {
            // The message is logged before the throw, and [[noreturn]] lets callers omit any
            // return after a call.
            Logger::getInstance().log(LogLevel::Error, "GUI", message);
            throw LoggedError(std::string(message)); // only reached below the threshold
        }

        bool offered(const std::vector<VkExtensionProperties>& properties, const char* name)
        {
            // Exact name match against the enumerated extensions.
            return std::any_of(properties.begin(), properties.end(),
                               [&](const VkExtensionProperties& p) { return std::strcmp(p.extensionName, name) == 0; });
        }

        void dropInstance()
        {
            // May run with no instance; the instance, device choice and family are reset either
            // way.
            RendererState& s = state();
            if (s.instance)
                vkDestroyInstance(s.instance, s.allocator);
            s.instance = VK_NULL_HANDLE;
            s.physicalDevice = VK_NULL_HANDLE;
            s.queueFamily = UINT32_MAX;
        }

        void sizeFrameLists(uint32_t imageCount)
        {
            RendererState& s = state();
            // assign empties every one-shot list; resize moves releases of dropped slots to the
            // pending list.
            s.oneShots.assign(imageCount, {});
            s.releases.resize(imageCount);
        }

        void startVulkanBackend()
        {
            RendererState& s = state();
            // The back end's pool is created once and, after a stop, reused after its reset.
            if (!s.backendDescriptorPool)
            {
                // Room for two sets with one combined image sampler each, the only kind this pool
                // hands out.
                VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
                VkDescriptorPoolCreateInfo info{};
                info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
                info.maxSets = 2;
                info.poolSizeCount = 1;
                info.pPoolSizes = &size;
                CheckVkResult(vkCreateDescriptorPool(s.device, &info, s.allocator, &s.backendDescriptorPool));
            }
            ImGui_ImplVulkan_InitInfo info{};
            info.Instance = s.instance;
            info.PhysicalDevice = s.physicalDevice;
            info.Device = s.device;
            info.QueueFamily = s.queueFamily;
            info.Queue = s.queue;
            info.PipelineCache = s.pipelineCache;
            info.DescriptorPool = s.backendDescriptorPool;
            info.Subpass = 0;
            info.MinImageCount = kMinImageCount;
            // Taken from the swap chain as it stands, so this runs only after it has been built.
            info.ImageCount = s.mainWindow.ImageCount;
            info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
            info.Allocator = s.allocator;
            info.CheckVkResultFn = CheckVkResult;
            ImGui_ImplVulkan_Init(&info, s.mainWindow.RenderPass);
            s.vulkanBackend = true;
            // Set false so the next FrameBegin, or the caller, uploads the atlas for this fresh
            // back end.
            s.fontsUploaded = false;
        }

        void stopVulkanBackend()
        {
            RendererState& s = state();
            // A no-op when the back end never started or was already stopped.
            if (!s.vulkanBackend)
                return;
            ImGui_ImplVulkan_Shutdown();
            s.vulkanBackend = false;
            s.fontsUploaded = false;
            // Resetting frees the font set the back end leaves behind, so the next start finds the
            // pool empty.
            if (s.backendDescriptorPool)
                CheckVkResult(vkResetDescriptorPool(s.device, s.backendDescriptorPool, 0));
        }

        void uploadFonts()
        {
            // The upload goes into a one-shot buffer on the current slot's pool and is waited for
            // inside EndSingleTimeCommands before the staging objects are freed.
            VkCommandBuffer commandBuffer = BeginSingleTimeCommands();
            ImGui_ImplVulkan_CreateFontsTexture(commandBuffer);
            EndSingleTimeCommands(commandBuffer);
            ImGui_ImplVulkan_DestroyFontUploadObjects();
            state().fontsUploaded = true;
        }

        void waitDeviceIdle()
        {
            RendererState& s = state();
            // A no-op before a device exists or after shutdown.
            if (s.device)
                CheckVkResult(vkDeviceWaitIdle(s.device));
        }
    }

    void CheckVkResult(VkResult result)
    {
        // Positive codes such as VK_SUBOPTIMAL_KHR or VK_TIMEOUT are printed and return; only
        // negative error codes abort.
        if (result == VK_SUCCESS)
            return;
        std::fprintf(stderr, "[vulkan] Error: VkResult = %d\n", static_cast<int>(result));
        if (result < 0)
            std::abort();
    }

    void GlfwErrorCallback(int error, const char* description)
    {
        std::fprintf(stderr, "GLFW Error %d: %s\n", error, description ? description : "");
    }

    // Failures before the device exists leave no instance behind and throw through raise; the
    // caller's extensions are taken by value so the optional ones can be appended.
    void SetupVulkan(std::vector<const char*> extensions)
    {
        RendererState& s = state();

        uint32_t count = 0;
        CheckVkResult(vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr));
        std::vector<VkExtensionProperties> properties(count);
        // Two-call enumeration: the second call may report fewer entries, hence the resize.
        CheckVkResult(vkEnumerateInstanceExtensionProperties(nullptr, &count, properties.data()));
        properties.resize(count);

        VkInstanceCreateInfo createInfo{};

        createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        // Optional extensions are added only when offered, so instance creation does not fail
        // where they are missing.
        if (offered(properties, VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME))
            extensions.push_back(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME);
        if (offered(properties, VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME))
        {
            extensions.push_back(VK_KHR_PORTABILITY_ENUMERATION_EXTENSION_NAME);
            // Portability drivers are only listed when this flag accompanies the extension.
            createInfo.flags |= VK_INSTANCE_CREATE_ENUMERATE_PORTABILITY_BIT_KHR;
        }
        createInfo.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
        createInfo.ppEnabledExtensionNames = extensions.data();
        VkResult result = vkCreateInstance(&createInfo, s.allocator, &s.instance);
        if (result == VK_ERROR_INCOMPATIBLE_DRIVER)
        {
            // The loader found no driver at all.
            s.instance = VK_NULL_HANDLE;
            raise("No Vulkan device found");
        }
        CheckVkResult(result);

        uint32_t deviceCount = 0;
        CheckVkResult(vkEnumeratePhysicalDevices(s.instance, &deviceCount, nullptr));
        std::vector<VkPhysicalDevice> devices(deviceCount);
        // With no devices the second call is skipped, and PickPhysicalDevice gets an empty list.
        if (deviceCount > 0)
            CheckVkResult(vkEnumeratePhysicalDevices(s.instance, &deviceCount, devices.data()));
        devices.resize(deviceCount);
        std::vector<VkPhysicalDeviceType> types;
        for (VkPhysicalDevice device : devices)
        {
            VkPhysicalDeviceProperties deviceProperties{};
            vkGetPhysicalDeviceProperties(device, &deviceProperties);
            // Types stay in the same order as devices, so the index returned picks from devices.
            types.push_back(deviceProperties.deviceType);
        }
        const std::optional<size_t> chosen = PickPhysicalDevice(types);
        // No usable device: the instance is dropped before throwing so no handle is left.
        if (!chosen)
        {
            dropInstance();
            raise("No Vulkan device found");
        }
        s.physicalDevice = devices[*chosen];

        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(s.physicalDevice, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(s.physicalDevice, &familyCount, families.data());
        families.resize(familyCount);
        const std::optional<uint32_t> family = FindGraphicsQueueFamily(families);
        if (!family)
        {
            dropInstance();
            raise("No graphics queue family on the Vulkan device");
        }
        s.queueFamily = *family;

        // Priority of the single queue requested from the chosen family.
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = s.queueFamily;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        // The swap-chain extension is the only device extension enabled.
        const char* deviceExtensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
        VkDeviceCreateInfo deviceInfo{};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        deviceInfo.enabledExtensionCount = 1;
        deviceInfo.ppEnabledExtensionNames = deviceExtensions;
        CheckVkResult(vkCreateDevice(s.physicalDevice, &deviceInfo, s.allocator, &s.device));
        vkGetDeviceQueue(s.device, s.queueFamily, 0, &s.queue);

        const VkDescriptorType types11[] = {
            VK_DESCRIPTOR_TYPE_SAMPLER,
            VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
            VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
            VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
            VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
            VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,
            VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
            VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
            VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
            VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC,
            VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT,
        };
        // Eleven types with 1000 descriptors each; maxSets below is 11 × 1000 = 11000.
        std::vector<VkDescriptorPoolSize> sizes;
        for (VkDescriptorType type : types11)
            sizes.push_back({type, 1000});
        VkDescriptorPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // Lets individual sets be freed back to this pool.
        poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
        poolInfo.maxSets = 1000 * static_cast<uint32_t>(sizes.size());
        poolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
        poolInfo.pPoolSizes = sizes.data();
        CheckVkResult(vkCreateDescriptorPool(s.device, &poolInfo, s.allocator, &s.descriptorPool));
    }

    // Order matters: GLFW and the window, then Vulkan, surface and swap chain, then frame lists
    // and texture pipeline, then callbacks and back ends, since each step uses handles from the
    // earlier ones.
    WindowInit InitWindow(const std::string& title, uint64_t width, uint64_t height,
                          const std::function<void(GLFWwindow*)>& onWindowCreated)
    {
        RendererState& s = state();
        glfwSetErrorCallback(GlfwErrorCallback);
        if (!glfwInit())
            raise("Unable to initialize glfw context");

        // No OpenGL context: Vulkan draws into the window.
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        // A requested side of 0 becomes 1.
        s.window = glfwCreateWindow(static_cast<int>(std::max<uint64_t>(width, 1)),
                                    static_cast<int>(std::max<uint64_t>(height, 1)), title.c_str(), nullptr, nullptr);
        if (!s.window)
        {
            glfwTerminate();
            raise("Unable to create the window");
        }
        // The hook runs before any Vulkan setup, with only the GLFW window available.
        if (onWindowCreated)
            onWindowCreated(s.window);

        if (!glfwVulkanSupported())
            raise("GLFW: Vulkan Not Supported");

        uint32_t extensionCount = 0;
        // The instance extensions GLFW needs for surfaces, copied into a vector that SetupVulkan
        // extends.
        const char** glfwExtensions = glfwGetRequiredInstanceExtensions(&extensionCount);
        SetupVulkan(std::vector<const char*>(glfwExtensions, glfwExtensions + extensionCount));

        VkSurfaceKHR surface = VK_NULL_HANDLE;
        const VkResult surfaceResult = glfwCreateWindowSurface(s.instance, s.window, s.allocator, &surface);
        CheckVkResult(surfaceResult);
        int framebufferWidth = 0;
        int framebufferHeight = 0;
        glfwGetFramebufferSize(s.window, &framebufferWidth, &framebufferHeight);

        ImGui_ImplVulkanH_Window* wd = &s.mainWindow;
        wd->Surface = surface;
        VkBool32 presentable = VK_FALSE;
        // Presenting must be possible from the same family used for drawing.
        vkGetPhysicalDeviceSurfaceSupportKHR(s.physicalDevice, s.queueFamily, surface, &presentable);
        if (presentable != VK_TRUE)
        {
            std::fprintf(stderr, "Error no WSI support on physical device 0\n");
            std::exit(-1);
        }

        // Formats in order of preference; the 4 passed below is this array's length.
        const VkFormat formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8_UNORM,
                                    VK_FORMAT_R8G8B8_UNORM};
        wd->SurfaceFormat = ImGui_ImplVulkanH_SelectSurfaceFormat(s.physicalDevice, surface, formats, 4,
                                                                   VK_COLORSPACE_SRGB_NONLINEAR_KHR);
        // FIFO waits for vertical blank, and Vulkan requires every surface to offer it.
        const VkPresentModeKHR presentModes[] = {VK_PRESENT_MODE_FIFO_KHR};
        wd->PresentMode = ImGui_ImplVulkanH_SelectPresentMode(s.physicalDevice, surface, presentModes, 1);

        // Never an extent of 0: a window that starts minimised is rebuilt once it has a size.
        ImGui_ImplVulkanH_CreateOrResizeWindow(s.instance, s.physicalDevice, s.device, wd, s.queueFamily, s.allocator,
                                               std::max(framebufferWidth, 1), std::max(framebufferHeight, 1),
                                               kMinImageCount);
        // A zero side means the 1×1 chain does not match the window, so it is rebuilt once the
        // window has a size.
        s.rebuildSwapChain = framebufferWidth <= 0 || framebufferHeight <= 0;
        // Sized only now, because the image count is known only after the swap chain exists.
        sizeFrameLists(wd->ImageCount);
        CreateTexturePipeline(wd->RenderPass);

        installActivityCallbacks(s.window);
        ImGui_ImplGlfw_InitForVulkan(s.window, true);
        s.glfwBackend = true;
        // Empty events may be posted from here on, now that GLFW has a window.
        g_AcceptsWakeUps = true;
        // Last, because the back end needs the render pass and image count built above.
        startVulkanBackend();

        return WindowInit{surfaceResult, wd, s.window};
    }

    void FrameBegin()
    {
        RendererState& s = state();
        glfwPollEvents();
        // The rebuild comes before the upload so the upload's one-shot buffer comes from the new
        // command pools.
        if (s.rebuildSwapChain)
            RebuildSwapChain();
        if (!s.fontsUploaded)
            uploadFonts();
        ImGui_ImplVulkan_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
    }

    uint64_t ActivityCount()
    {
        return g_Activity.load(std::memory_order_relaxed);
    }

    void RequestFrame()
    {
        // Counted first, so even without a GLFW wake-up the loop sees the count move on its next
        // check.
        noteActivity();
        if (g_AcceptsWakeUps)
            glfwPostEmptyEvent();
    }

    void WaitForEvents(double seconds)
    {
        // Zero or negative time polls without blocking.
        if (seconds > 0.0)
            glfwWaitEventsTimeout(seconds);
        else
            glfwPollEvents();
    }

    bool RendererWantsFrames()
    {
        RendererState& s = state();
        // False before InitWindow or after shutdown, when no window exists.
        if (!s.window)
            return false;
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(s.window, &width, &height);
        if (width <= 0 || height <= 0)
            return false; // minimised: the restore is an event of its own
        // A pending rebuild or pending releases need further frames to happen.
        if (s.rebuildSwapChain || s.releases.pendingCount() > 0)
            return true;
        // Queued releases run only from RenderFrame's fence wait, so frames must keep coming until
        // every slot is empty.
        for (uint32_t slot = 0; slot < s.releases.slots(); ++slot)
            if (s.releases.queuedCount(slot) > 0)
                return true;
        return false;
    }

    void FrameEnd(const ImVec4& clearColour)
    {
        RendererState& s = state();
        // Render is called even when minimised, so Dear ImGui's frame always ends.
        ImGui::Render();
        ImDrawData* drawData = ImGui::GetDrawData();
        // For example, a 0 × 600 display counts as minimised and nothing is drawn or presented.
        const bool minimised = drawData->DisplaySize.x <= 0.0f || drawData->DisplaySize.y <= 0.0f;
        ImGui_ImplVulkanH_Window* wd = &s.mainWindow;
        wd->ClearValue.color.float32[0] = clearColour.x;
        wd->ClearValue.color.float32[1] = clearColour.y;
        wd->ClearValue.color.float32[2] = clearColour.z;
        wd->ClearValue.color.float32[3] = clearColour.w;
        if (!minimised)
            RenderFrame(wd, drawData);
        // Checked again after RenderFrame: a failed acquire sets the flag and submits nothing, so
        // there is nothing to present.
        if (!minimised && !s.rebuildSwapChain)
            PresentFrame(wd);
    }

    void RenderFrame(ImGui_ImplVulkanH_Window* wd, ImDrawData* drawData)
    {
        RendererState& s = state();
        // The semaphore index rotates on each present, while the image index comes from the
        // acquire below; the two can differ.
        VkSemaphore imageAcquired = wd->FrameSemaphores[wd->SemaphoreIndex].ImageAcquiredSemaphore;
        VkSemaphore renderComplete = wd->FrameSemaphores[wd->SemaphoreIndex].RenderCompleteSemaphore;
        VkResult result =
            vkAcquireNextImageKHR(s.device, wd->Swapchain, UINT64_MAX, imageAcquired, VK_NULL_HANDLE, &wd->FrameIndex);
        // Either result ends the frame here and leaves the rebuild to the next FrameBegin.
        if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR)
        {
            s.rebuildSwapChain = true;
            return;
        }
        CheckVkResult(result);

        ImGui_ImplVulkanH_Frame* fd = &wd->Frames[wd->FrameIndex];
        // UINT64_MAX waits with no timeout for the slot's previous submission.
        CheckVkResult(vkWaitForFences(s.device, 1, &fd->Fence, VK_TRUE, UINT64_MAX));
        // That slot's last frame, and everything submitted before it, has finished.
        s.releases.runSlot(wd->FrameIndex);
        // The fence is reset only after the wait and the releases; the submit below signals it
        // again.
        CheckVkResult(vkResetFences(s.device, 1, &fd->Fence));
        // Resetting the whole pool returns the slot's command buffer to the initial state for
        // recording.
        CheckVkResult(vkResetCommandPool(s.device, fd->CommandPool, 0));
        VkCommandBufferBeginInfo beginInfo{};
        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        beginInfo.flags |= VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        CheckVkResult(vkBeginCommandBuffer(fd->CommandBuffer, &beginInfo));

        VkRenderPassBeginInfo passInfo{};

        passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        passInfo.renderPass = wd->RenderPass;
        passInfo.framebuffer = fd->Framebuffer;
        // The render area covers the whole swap-chain image from its origin.
        passInfo.renderArea.extent.width = static_cast<uint32_t>(wd->Width);
        passInfo.renderArea.extent.height = static_cast<uint32_t>(wd->Height);
        passInfo.clearValueCount = 1;
        passInfo.pClearValues = &wd->ClearValue;
        vkCmdBeginRenderPass(fd->CommandBuffer, &passInfo, VK_SUBPASS_CONTENTS_INLINE);

        // The texture-draw target is given only for the back end's recording and cleared to null
        // right after.
        SetTextureRecordTarget(fd->CommandBuffer, drawData);
        ImGui_ImplVulkan_RenderDrawData(drawData, fd->CommandBuffer);
        SetTextureRecordTarget(VK_NULL_HANDLE, nullptr);

        vkCmdEndRenderPass(fd->CommandBuffer);
        CheckVkResult(vkEndCommandBuffer(fd->CommandBuffer));

        // Only colour output waits for the acquired image; earlier stages may start before it is
        // ready.
        const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        VkSubmitInfo submitInfo{};
        submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submitInfo.waitSemaphoreCount = 1;
        submitInfo.pWaitSemaphores = &imageAcquired;
        submitInfo.pWaitDstStageMask = &waitStage;
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &fd->CommandBuffer;
        submitInfo.signalSemaphoreCount = 1;
        submitInfo.pSignalSemaphores = &renderComplete;
        // This fence is what the wait above covers when the same image comes back.
        CheckVkResult(vkQueueSubmit(s.queue, 1, &submitInfo, fd->Fence));
        // Releases queued while this frame was built may be used by it: they wait for its fence.
        s.releases.attachPending(wd->FrameIndex);
    }

    void PresentFrame(ImGui_ImplVulkanH_Window* wd)
    {
        RendererState& s = state();
        // Nothing is presented once a rebuild is flagged.
        if (s.rebuildSwapChain)
            return;
        VkSemaphore renderComplete = wd->FrameSemaphores[wd->SemaphoreIndex].RenderCompleteSemaphore;
        VkPresentInfoKHR info{};
        info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &renderComplete;
        info.swapchainCount = 1;
        info.pSwapchains = &wd->Swapchain;
        info.pImageIndices = &wd->FrameIndex;
        const VkResult result = vkQueuePresentKHR(s.queue, &info);
        if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR)
        {
            s.rebuildSwapChain = true;
            return;
        }
        // SemaphoreIndex advances only after a successful present; with 3 images it runs 0, 1, 2,
        // 0.
        CheckVkResult(result);
        wd->SemaphoreIndex = (wd->SemaphoreIndex + 1) % wd->ImageCount;
    }

    void RebuildSwapChain()
    {
        RendererState& s = state();
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(s.window, &width, &height);
        // An early return leaves rebuildSwapChain set, so FrameBegin tries again.
        if (width <= 0 || height <= 0)
            return; // minimised: tried again next frame
        // The swap chain takes the surface's own extent where it has one; that may still be 0.
        VkSurfaceCapabilitiesKHR capabilities{};
        CheckVkResult(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.physicalDevice, s.mainWindow.Surface, &capabilities));
        if (capabilities.currentExtent.width == 0 || capabilities.currentExtent.height == 0)
            return;

        // Nothing is in flight once the device is idle, so every queued release can run now.
        waitDeviceIdle();
        s.releases.runAll();
        // The back end learns the minimum image count before the chain is rebuilt.
        ImGui_ImplVulkan_SetMinImageCount(kMinImageCount);
        ImGui_ImplVulkanH_CreateOrResizeWindow(s.instance, s.physicalDevice, s.device, &s.mainWindow, s.queueFamily,
                                               s.allocator, width, height, kMinImageCount);
        // Slot 0 of the new chain is used by BeginSingleTimeCommands until the next acquire.
        s.mainWindow.FrameIndex = 0;
        s.mainWindow.SemaphoreIndex = 0; // the image count may have shrunk
        // The one-shot buffers went with the old command pools.
        sizeFrameLists(s.mainWindow.ImageCount);
        // Cleared only once the rebuild went through.
        s.rebuildSwapChain = false;
    }

    bool SwapChainRebuildRequested()
    {
        return state().rebuildSwapChain;
    }

    // Restarts the back end so its font objects are rebuilt, then uploads at once rather than
    // waiting for FrameBegin; a no-op without a device.
    void ReloadFontsTexture()
    {
        RendererState& s = state();
        if (!s.device)
            return;
        // The old atlas texture and the back end's buffers may still be read by frames in flight.
        waitDeviceIdle();
        s.releases.runAll();
        stopVulkanBackend();
        startVulkanBackend();
        uploadFonts();
    }

    // Most steps check their handle or flag first, so this also undoes a setup that stopped
    // partway.
    void ShutdownRenderer()
    {
        RendererState& s = state();
        // Wake-ups stop first, so RequestFrame posts no event to a GLFW being terminated.
        g_AcceptsWakeUps = false;
        waitDeviceIdle();
        // Releases run before the back end, pools and device are destroyed, since they may free
        // objects of this device.
        s.releases.runAll();
        stopVulkanBackend();
        if (s.glfwBackend)
            ImGui_ImplGlfw_Shutdown();
        s.glfwBackend = false;
        DestroyTexturePipeline();
        s.oneShots.clear();
        // After runAll every queue is empty, so nothing is moved to the pending list here.
        s.releases.resize(0);
        if (s.device)
        {
            // The swap chain and frames go before the pools and the device they were made from.
            ImGui_ImplVulkanH_DestroyWindow(s.instance, s.device, &s.mainWindow, s.allocator);
            if (s.backendDescriptorPool)
                vkDestroyDescriptorPool(s.device, s.backendDescriptorPool, s.allocator);
            if (s.descriptorPool)
                vkDestroyDescriptorPool(s.device, s.descriptorPool, s.allocator);
            vkDestroyDevice(s.device, s.allocator);
        }
        s.backendDescriptorPool = VK_NULL_HANDLE;
        s.descriptorPool = VK_NULL_HANDLE;
        s.device = VK_NULL_HANDLE;
        s.queue = VK_NULL_HANDLE;
        dropInstance();
        // Reset to a default value so no stale handles remain in the helper.
        s.mainWindow = ImGui_ImplVulkanH_Window();
        if (s.window)
            glfwDestroyWindow(s.window);
        s.window = nullptr;
        glfwTerminate();
        s.rebuildSwapChain = false;
    }

    GLFWwindow* GetGlfwWindow()
    {
        return state().window;
    }

    ImGui_ImplVulkanH_Window* GetMainWindow()
    {
        return &state().mainWindow;
    }

    VkInstance GetVkInstance()
    {
        return state().instance;
    }

    VkDevice GetVkDevice()
    {
        return state().device;
    }

    VkPhysicalDevice GetVkPhysicalDevice()
    {
        return state().physicalDevice;
    }

    VkQueue GetVkQueue()
    {
        return state().queue;
    }

    VkDescriptorPool GetVkDescriptorPool()
    {
        return state().descriptorPool;
    }

    uint32_t GetMaxImageDimension2D()
    {
        // Zero before a physical device is chosen.
        if (state().physicalDevice == VK_NULL_HANDLE)
            return 0;
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(state().physicalDevice, &properties);
        return properties.limits.maxImageDimension2D;
    }

    // Needs a built swap chain: FrameIndex picks the slot's pool from Frames and the matching
    // oneShots list, both one entry per image.
    VkCommandBuffer BeginSingleTimeCommands()
    {
        RendererState& s = state();
        ImGui_ImplVulkanH_Window* wd = &s.mainWindow;
        VkCommandPool pool = wd->Frames[wd->FrameIndex].CommandPool;
        VkCommandBufferAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocateInfo.commandPool = pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        CheckVkResult(vkAllocateCommandBuffers(s.device, &allocateInfo, &commandBuffer));
        s.oneShots[wd->FrameIndex].push_back({commandBuffer, pool});

        VkCommandBufferBeginInfo beginInfo{};

        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        beginInfo.flags |= VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        CheckVkResult(vkBeginCommandBuffer(commandBuffer, &beginInfo));
        return commandBuffer;
    }

    // Submits with its own fence and blocks until the work finishes or 100 seconds pass, then
    // frees the buffer.
    void EndSingleTimeCommands(VkCommandBuffer commandBuffer)
    {
        RendererState& s = state();
        CheckVkResult(vkEndCommandBuffer(commandBuffer));
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence fence = VK_NULL_HANDLE;
        CheckVkResult(vkCreateFence(s.device, &fenceInfo, s.allocator, &fence));
        VkSubmitInfo submitInfo{};
        submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &commandBuffer;
        CheckVkResult(vkQueueSubmit(s.queue, 1, &submitInfo, fence));
        const VkResult waited = vkWaitForFences(s.device, 1, &fence, VK_TRUE, kOneShotTimeoutNs);
        // VK_TIMEOUT is positive, so CheckVkResult only prints it and the queue wait below
        // follows.
        CheckVkResult(waited);
        if (waited != VK_SUCCESS)
            WaitQueueIdle(); // never free a buffer the GPU may still run
        vkDestroyFence(s.device, fence, s.allocator);
        noteActivity(); // an upload: what it filled shows from the next frame on

        // Every slot's list is searched, not only the current one, and the search stops at the
        // first match.
        for (std::vector<OneShot>& list : s.oneShots)
        {
            auto it = std::find_if(list.begin(), list.end(),
                                   [&](const OneShot& oneShot) { return oneShot.buffer == commandBuffer; });
            if (it != list.end())
            {
                vkFreeCommandBuffers(s.device, it->pool, 1, &it->buffer);
                list.erase(it);
                break;
            }
        }
    }

    // With a device, the release waits for the next submission's fence; empty functions are
    // dropped by defer.
    void DeferRelease(std::function<void()> release)
    {
        RendererState& s = state();
        if (!s.device)
        {
            // No device, so no frame can use anything.
            if (release)
                release();
            return;
        }
        s.releases.defer(std::move(release));
    }

    void WaitQueueIdle()
    {
        RendererState& s = state();
        // A no-op when no queue exists.
        if (s.queue)
            CheckVkResult(vkQueueWaitIdle(s.queue));
    }
}
