#pragma once
// Which physical device and queue family the renderer takes, apart from the Vulkan calls.

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace GUI
{
    // The first discrete GPU, else the first device; none when the list is empty.
    std::optional<size_t> PickPhysicalDevice(std::span<const VkPhysicalDeviceType> types);
    // The first family with graphics support.
    std::optional<uint32_t> FindGraphicsQueueFamily(std::span<const VkQueueFamilyProperties> families);
}
