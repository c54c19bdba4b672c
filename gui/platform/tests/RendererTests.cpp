// The parts of the renderer that need no GPU: device and queue choice, memory types, result
// checks, deferred releases, and the refusal to go on without a Vulkan device.

#include "gui/platform/DeviceChoice.h"
#include "gui/platform/Image.h"
#include "gui/platform/ReleaseQueues.h"
#include "gui/platform/Renderer.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{
    // Picks the first discrete GPU, otherwise index 0; an empty list gives no device. With two
    // discrete GPUs the first wins (1). A virtual GPU is not preferred over an integrated one.
    TEST(DeviceChoice, DiscreteGpuFirstElseFirstDevice)
    {
        struct Case
        {
            std::vector<VkPhysicalDeviceType> types;
            std::optional<size_t> chosen;
        };
        const std::vector<Case> cases{
            {{}, std::nullopt},
            {{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}, 0},
            {{VK_PHYSICAL_DEVICE_TYPE_CPU}, 0},
            {{VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}, 1},
            {{VK_PHYSICAL_DEVICE_TYPE_CPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}, 1},
            {{VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}, 0},
        };
        for (size_t i = 0; i < cases.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(GUI::PickPhysicalDevice(cases[i].types), cases[i].chosen);
        }
    }

    TEST(DeviceChoice, FirstFamilyWithGraphics)
    {
        // Builds a family with the given flags and one queue.
        auto family = [](VkQueueFlags flags) {
            VkQueueFamilyProperties p{};
            p.queueFlags = flags;
            p.queueCount = 1;
            return p;
        };
        struct Case
        {
            std::vector<VkQueueFamilyProperties> families;
            std::optional<uint32_t> chosen;
        };
        // The first family with the graphics bit wins (1), even though family 2 offers graphics
        // alone.
        const std::vector<Case> cases{
            {{}, std::nullopt},
            {{family(VK_QUEUE_TRANSFER_BIT), family(VK_QUEUE_COMPUTE_BIT)}, std::nullopt},
            {{family(VK_QUEUE_COMPUTE_BIT), family(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT),
              family(VK_QUEUE_GRAPHICS_BIT)},
             1},
        };
        for (size_t i = 0; i < cases.size(); ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(GUI::FindGraphicsQueueFamily(cases[i].families), cases[i].chosen);
        }
    }

    TEST(FindMemoryType, FirstTypeWithAllFlagsAmongTheAllowedBits)
    {
        VkPhysicalDeviceMemoryProperties memory{};
        memory.memoryTypeCount = 4;
        memory.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        memory.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        memory.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        memory.memoryTypes[3].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        struct Case
        {
            VkMemoryPropertyFlags flags;
            uint32_t bits;
            uint32_t index;
        };
        // `bits` is the allowed-type mask. 0xE excludes type 0, so device-local falls to type 3.
        // Host-visible with 0xF picks type 1, the first match, over type 2. Mask 0x1 allows only
        // type 0, which is not host-visible. Mask 0x10 allows only index 4, past the four types.
        const std::vector<Case> cases{
            {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0xF, 0},
            {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0xE, 3},
            {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0xF, 1},
            {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0xF, 2},
            {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0x1, UINT32_MAX},
            {VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT, 0xF, UINT32_MAX},
            {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0x10, UINT32_MAX}, // bit beyond the type count
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "flags " << c.flags << " bits " << c.bits);
            EXPECT_EQ(GUI::FindMemoryType(memory, c.flags, c.bits), c.index);
        }
    }

    TEST(CheckVkResult, PrintsEveryNonSuccessAndEndsOnErrors)
    {
        testing::internal::CaptureStderr();
        GUI::CheckVkResult(VK_SUCCESS);
        GUI::CheckVkResult(VK_TIMEOUT);
        GUI::CheckVkResult(VK_SUBOPTIMAL_KHR);
        // VK_SUCCESS prints nothing. The positive codes VK_TIMEOUT (2) and VK_SUBOPTIMAL_KHR
        // (1000001003) are printed, and the process goes on.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[vulkan] Error: VkResult = 2\n[vulkan] Error: VkResult = 1000001003\n");

        // A negative code prints its message and ends the process; EXPECT_DEATH runs the call in a
        // child process.
        EXPECT_DEATH(GUI::CheckVkResult(VK_ERROR_DEVICE_LOST), "\\[vulkan\\] Error: VkResult = -4");
    }

    TEST(GlfwErrorCallback, PrintsCodeAndDescription)
    {
        testing::internal::CaptureStderr();
        // The code and the text are printed as given, in one line.
        GUI::GlfwErrorCallback(65544, "X11: Failed to open display");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "GLFW Error 65544: X11: Failed to open display\n");
    }

    TEST(FrameReleaseQueues, ReleaseWaitsForTheFenceOfTheFrameSubmittedAfterIt)
    {
        GUI::FrameReleaseQueues queues;
        // One slot per frame in flight, each paired with that frame's fence.
        queues.resize(3);
        std::vector<std::string> ran;

        // A deferred release stays pending, bound to no slot, until attachPending moves it into
        // the slot of the next submitted frame.
        queues.defer([&] { ran.push_back("a"); });
        // Frame slots whose fences were waited before the release's frame was submitted run nothing.
        queues.runSlot(0);
        queues.runSlot(1);
        EXPECT_TRUE(ran.empty());
        EXPECT_EQ(queues.pendingCount(), 1u);

        queues.attachPending(1); // the next frame went to slot 1
        queues.defer([&] { ran.push_back("b"); });
        queues.attachPending(2);
        // Slot 0 is empty now and slot 2 holds only "b", so "a" waits for slot 1.
        queues.runSlot(0);
        queues.runSlot(2);
        EXPECT_EQ(ran, std::vector<std::string>{"b"});
        queues.runSlot(1);
        EXPECT_EQ(ran, (std::vector<std::string>{"b", "a"}));
        // Running a slot empties it.
        queues.runSlot(1);
        EXPECT_EQ(ran.size(), 2u); // each release runs once
    }

    TEST(FrameReleaseQueues, RunAllKeepsOrderAndNothingIsLost)
    {
        GUI::FrameReleaseQueues queues;
        queues.resize(2);
        std::vector<int> ran;
        queues.defer([&] { ran.push_back(1); });
        queues.defer([&] { ran.push_back(2); });
        queues.attachPending(1);
        queues.defer([&] { ran.push_back(3); });
        queues.attachPending(0);
        queues.defer([&] {
            ran.push_back(4);
            queues.defer([&] { ran.push_back(5); }); // queued while releases run
        });
        queues.runAll();
        // runAll runs the slots in index order (slot 0 holds 3, slot 1 holds 1 and 2) and then the
        // pending releases (4). Release 5, deferred while they ran, stays pending until the next
        // runAll.
        EXPECT_EQ(ran, (std::vector<int>{3, 1, 2, 4}));
        queues.runAll();
        EXPECT_EQ(ran, (std::vector<int>{3, 1, 2, 4, 5}));

        // A swap chain with fewer images keeps the releases of the dropped slots.
        queues.resize(3);
        queues.defer([&] { ran.push_back(6); });
        queues.attachPending(2);
        // Shrinking to one slot drops slots 1 and 2. Release 6 from slot 2 is still counted as
        // pending and runs on the next runAll.
        queues.resize(1);
        EXPECT_EQ(queues.pendingCount(), 1u);
        queues.runAll();
        EXPECT_EQ(ran.back(), 6);
    }

    TEST(Renderer, WithoutDeviceReleasesRunAtOnceAndEmptyTexturesNeedNoVulkan)
    {
        // The precondition is that no Vulkan device exists yet in this process.
        ASSERT_EQ(GUI::GetVkDevice(), VK_NULL_HANDLE);
        bool ran = false;
        // With no device, DeferRelease runs the release at once instead of queueing it.
        GUI::DeferRelease([&] { ran = true; });
        EXPECT_TRUE(ran);

        // Vulkan has no empty extent: such textures make no objects (no device is needed).
        const unsigned char pixel[4] = {1, 2, 3, 4};
        // A width of 0 makes no Vulkan objects, so the descriptor set is null. After Resize to
        // 16×0 it is still empty and Upload does nothing, yet the size getters report the new
        // size.
        GUI::Image empty(0, 16, GUI::ImageFormat::RGBA8, pixel);
        EXPECT_EQ(empty.GetDescriptorSet(), VK_NULL_HANDLE);
        empty.Resize(16, 0);
        empty.Upload(pixel);
        EXPECT_EQ(empty.GetDescriptorSet(), VK_NULL_HANDLE);
        EXPECT_EQ(empty.GetWidth(), 16u);
        EXPECT_EQ(empty.GetHeight(), 0u);
    }

    TEST(Renderer, NoVulkanDriverRaisesAnErrorInsteadOfLeavingNullState)
    {
        // A driver list naming only a missing file: the loader finds no device at all.
        PelloraTest::TempDir dir("pellora-vulkan");
        const char* old = std::getenv("VK_ICD_FILENAMES");
        // The variable's old value is saved so it can be restored, or unset if it was absent.
        const std::string saved = old ? old : "";
        // VK_ICD_FILENAMES is the Vulkan loader's list of driver manifests; naming a missing file
        // leaves the loader with no driver.
        setenv("VK_ICD_FILENAMES", (dir / "missing_icd.json").c_str(), 1);

        PelloraTest::LogCapture log;
        // errorOf runs the call and returns the message of the std::runtime_error it throws. The
        // environment is restored before any check, so a failing expectation cannot leak the fake
        // driver list.
        const std::string error = PelloraTest::errorOf<std::runtime_error>([] { GUI::SetupVulkan({}); });
        if (old)
            setenv("VK_ICD_FILENAMES", saved.c_str(), 1);
        else
            unsetenv("VK_ICD_FILENAMES");

        EXPECT_NE(error.find("No Vulkan device found"), std::string::npos) << error;
        EXPECT_TRUE(log.has(LogLevel::Error, "No Vulkan device found"));
        // After the failure, SetupVulkan leaves the instance and both device handles null rather
        // than partly set up.
        EXPECT_EQ(GUI::GetVkInstance(), VK_NULL_HANDLE);
        EXPECT_EQ(GUI::GetVkDevice(), VK_NULL_HANDLE);
        EXPECT_EQ(GUI::GetVkPhysicalDevice(), VK_NULL_HANDLE);
    }
}
