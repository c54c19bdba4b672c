/*
 * Picks indexes from plain lists the caller fills from Vulkan: the first discrete GPU or else
 * device 0, and the first queue family with the graphics bit set.
 */
#include "gui/platform/DeviceChoice.h"

namespace GUI
{
    std::optional<size_t> PickPhysicalDevice(std::span<const VkPhysicalDeviceType> types)
    {
        if (types.empty())
            return std::nullopt;
        for (size_t i = 0; i < types.size(); ++i)
            if (types[i] == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU)
                return i;
        // Devices without a discrete GPU, such as one integrated and one virtual, give index 0.
        return 0;
    }

    std::optional<uint32_t> FindGraphicsQueueFamily(std::span<const VkQueueFamilyProperties> families)
    {
        for (size_t i = 0; i < families.size(); ++i)
            if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)
                return static_cast<uint32_t>(i);
        return std::nullopt;
    }
}
