#pragma once
// A Vulkan texture Dear ImGui can draw (through GUI::DrawImage): a sampled 2D image in device
// memory with its view, sampler and descriptor set, plus a staging buffer for uploads.
// GUI thread only, between the start of a frame and its rendering.

#include <imgui.h>
#include <vulkan/vulkan.h>

#include <cstdint>

namespace GUI
{
    enum class ImageFormat : int
    {
        RGBA8 = 1, // 4 bytes a pixel
    };

    class Image
    {
    public:
        // A width or height of 0 makes an empty texture: no Vulkan objects, uploads do nothing
        // and drawing leaves only the empty space.
        Image(uint32_t width, uint32_t height, ImageFormat format, const void* pixels = nullptr);
        ~Image();
        Image(const Image&) = delete;
        Image& operator=(const Image&) = delete;
        Image(Image&&) = delete;
        Image& operator=(Image&&) = delete;

        // Image, memory, view, sampler and descriptor set for the current size.
        void Allocate();
        // Copies width x height x 4 bytes into the texture; returns once the GPU has them.
        void Upload(const void* pixels);
        // New objects when the size changes; the pixels are undefined until the next upload.
        void Resize(uint32_t width, uint32_t height);

        uint32_t GetWidth() const { return m_Width; }
        uint32_t GetHeight() const { return m_Height; }
        ImageFormat GetFormat() const { return m_Format; }
        // Null for an empty texture.
        VkDescriptorSet GetDescriptorSet() const { return m_DescriptorSet; }
        ImTextureID GetTextureID() const { return reinterpret_cast<ImTextureID>(m_DescriptorSet); }

    private:
        void Release();

        uint32_t m_Width = 0;
        uint32_t m_Height = 0;
        VkImage m_Image = VK_NULL_HANDLE;
        VkImageView m_View = VK_NULL_HANDLE;
        VkDeviceMemory m_Memory = VK_NULL_HANDLE;
        VkSampler m_Sampler = VK_NULL_HANDLE;
        ImageFormat m_Format = ImageFormat::RGBA8;
        VkBuffer m_StagingBuffer = VK_NULL_HANDLE;
        VkDeviceMemory m_StagingMemory = VK_NULL_HANDLE;
        VkDeviceSize m_StagingSize = 0;
        VkDescriptorSet m_DescriptorSet = VK_NULL_HANDLE;
        // The texture holds pixels a submitted frame may still sample.
        bool m_Uploaded = false;
    };

    // First memory type with all `properties` whose bit is set in `typeBits`; UINT32_MAX when none.
    uint32_t FindMemoryType(VkMemoryPropertyFlags properties, uint32_t typeBits);
    uint32_t FindMemoryType(const VkPhysicalDeviceMemoryProperties& memory, VkMemoryPropertyFlags properties,
                            uint32_t typeBits);
}
